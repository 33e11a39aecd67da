// The region-selection overlay's view: the drag ends in the shell, which tells every window.
import { RegionOverlay } from '../../capture/RegionOverlay';
import { resolveSelection } from '../../capture/selection';
import { shellBridge } from '../../core/bridge';
import type { Selection } from '../../core/types';

function finishOverlay(selection: Selection) {
  resolveSelection(null);
  void shellBridge.finishSelection({
    image: selection.image ?? '',
    region: selection.region ?? { x: 0, y: 0, width: 0, height: 0 },
    application: '',
    window_title: '',
  });
}

function cancelOverlay() {
  resolveSelection(null);
  void shellBridge.cancelSelection();
}

export default function OverlayView() {
  return <RegionOverlay onDone={finishOverlay} onCancel={cancelOverlay} />;
}
