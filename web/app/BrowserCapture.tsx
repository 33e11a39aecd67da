// In a plain browser the chat and dashboard pages select a region of a shared screen
// themselves; inside the shell the overlay window does it and this shows nothing.
import { RegionOverlay } from '../capture/RegionOverlay';
import { appStore } from '../core/store';
import type { Selection } from '../core/types';

export function BrowserCapture() {
  const capturing = appStore((s) => s.capturing);
  if (!capturing) return null;
  return (
    <RegionOverlay
      onDone={(selection: Selection) => appStore.getState().finishBrowserSelection(selection)}
      onCancel={() => appStore.getState().setCapturing(false)}
    />
  );
}
