// The quick-ask panel's view; its main view fails on its own.
import { ViewBoundary } from '../../core/ViewBoundary';
import { PanelWindow } from '../../surfaces/panel/PanelWindow';

export default function PanelView() {
  return (
    <ViewBoundary what="the quick-ask panel">
      <PanelWindow />
    </ViewBoundary>
  );
}
