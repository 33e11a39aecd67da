// The sign-in gate around the chat and dashboard windows: a waiting card while the account
// store asks the backend, the sign-in form when an account is needed, the window otherwise.
import { useEffect, useRef, type ReactNode } from 'react';
import { authStore } from './authStore';
import { eventChannel } from './channel';
import { appStore } from './store';
import { SignInScreen } from './SignInScreen';

export function AuthGate({ children }: { children?: ReactNode }) {
  const phase = authStore((s) => s.phase);
  const wasSignedIn = useRef(false);

  useEffect(() => {
    void authStore.getState().probe();
    // The sidecar may still be starting when the window loads: ask again whenever the
    // channel reports in, until a probe has had an answer.
    return eventChannel.onStatus(() => {
      if (!authStore.getState().probeAnswered) void authStore.getState().probe();
    });
  }, []);

  useEffect(() => {
    const signedIn = phase === 'signed-in';
    if (signedIn && !wasSignedIn.current) {
      // The socket carries the account token from its address: open it anew.
      appStore.getState().disconnect();
      appStore.getState().connect();
    }
    wasSignedIn.current = signedIn;
  }, [phase]);

  if (phase === 'probing') {
    return (
      <div className="auth-shell">
        <div className="auth-card">
          <div className="auth-brand">Nimra</div>
          <div className="dim">Connecting to the backend…</div>
        </div>
      </div>
    );
  }
  if (phase === 'signed-out') return <SignInScreen />;
  return <>{children}</>;
}
