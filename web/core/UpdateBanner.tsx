// Offers a new version in the chat and dashboard windows and installs it on request.
import { useEffect, useState } from 'react';
import { errorText } from './api';
import { isNative } from './native';
import { checkForUpdate, installUpdate, relaunchApp, type FoundUpdate } from './updates';

type Phase = 'checking' | 'hidden' | 'available' | 'downloading' | 'installed';

export const restartFailedText = 'Installed. Restart Nimra to finish switching to the new version.';

export function UpdateBanner() {
  const [phase, setPhase] = useState<Phase>('checking');
  const [update, setUpdate] = useState<FoundUpdate | null>(null);
  const [percent, setPercent] = useState<number | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [restarting, setRestarting] = useState(false);

  useEffect(() => {
    if (!isNative) return;
    let live = true;
    checkForUpdate().then(
      (found) => {
        if (!live) return;
        if (found) {
          setUpdate(found);
          setPhase('available');
        } else setPhase('hidden');
      },
      () => {
        if (live) setPhase('hidden');
      },
    );
    return () => {
      live = false;
    };
  }, []);

  if (phase === 'checking' || phase === 'hidden' || !update) return null;

  const start = async () => {
    setPhase('downloading');
    setError(null);
    setPercent(undefined);
    try {
      await installUpdate(update, setPercent);
    } catch (failure) {
      setError(errorText(failure));
      setPhase('available');
      return;
    }
    setPhase('installed');
    setRestarting(true);
    try {
      await relaunchApp();
    } catch {
      setRestarting(false);
      setError(restartFailedText);
    }
  };

  let body;
  if (phase === 'available') {
    body = (
      <>
        <div style={{ flex: 1 }}>
          <strong>Nimra {update.version} is ready</strong>
          <span className="dim">{'  ·  '}you have {update.currentVersion}</span>
          {error && <div className="auth-error">{error}</div>}
        </div>
        <button type="button" className="primary" onClick={() => void start()}>
          Update now
        </button>
        <button type="button" className="ghost" onClick={() => setPhase('hidden')}>
          Later
        </button>
      </>
    );
  } else if (phase === 'downloading') {
    const downloading = percent !== undefined && percent < 100;
    body = (
      <>
        <div style={{ flex: 1 }}>
          <strong>{downloading ? `Downloading ${update.version}… ${percent}%` : `Installing ${update.version}…`}</strong>
          <div className="update-banner__track">
            <div className="update-banner__bar" style={{ width: percent === undefined ? '100%' : `${Math.max(4, percent)}%` }} />
          </div>
          {error && <div className="auth-error">{error}</div>}
        </div>
        <button type="button" className="ghost" disabled>
          {percent === undefined ? '…' : `${percent}%`}
        </button>
      </>
    );
  } else {
    body = (
      <div style={{ flex: 1 }}>
        <strong>{restarting ? 'Installed — restarting…' : `Installed ${update.version}`}</strong>
        {error && <div className="auth-error">{error}</div>}
      </div>
    );
  }

  return (
    <div className="update-banner" role="status">
      {body}
    </div>
  );
}
