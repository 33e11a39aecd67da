// The update checker: the framework's release check, the download and install with progress
// in percent, and the restart that follows. Nothing happens in a plain browser.
import * as native from './native';
import type { DownloadEvent, UpdateInfo } from './native';

/** An update the release check offered, with the operation that installs it. */
export interface FoundUpdate extends UpdateInfo {
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

/** The update offered, null when the running version is current; nothing in a plain browser. */
export async function checkForUpdate(): Promise<FoundUpdate | null | undefined> {
  if (!native.isNative) return undefined;
  const info = await native.checkUpdate();
  if (!info) return null;
  return { ...info, downloadAndInstall: (onEvent) => native.downloadAndInstall(onEvent) };
}

/** Downloads and installs, reporting whole percents, or no value while the size is unknown. */
export async function installUpdate(update: FoundUpdate, onPercent: (percent?: number) => void): Promise<void> {
  let downloaded = 0;
  let total: number | undefined;
  await update.downloadAndInstall((event) => {
    switch (event.event) {
      case 'Started':
        total = event.data?.contentLength || undefined;
        onPercent(total ? 0 : undefined);
        break;
      case 'Progress':
        downloaded += event.data?.chunkLength ?? 0;
        onPercent(total ? Math.min(100, Math.round((downloaded / total) * 100)) : undefined);
        break;
      case 'Finished':
        onPercent(100);
        break;
    }
  });
}

export async function relaunchApp(): Promise<void> {
  if (native.isNative) await native.restart();
}
