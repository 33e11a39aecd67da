// The dot window's view.
import { DotWindow } from '../../surfaces/dot/DotWindow';

export default function DotView() {
  return <DotWindow />;
}
