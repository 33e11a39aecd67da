// The sign-in and registration form of a multi-user backend.
import { useState, type FormEvent } from 'react';
import { getBaseUrl } from './api';
import { authStore } from './authStore';

type Tab = 'signin' | 'signup';

export function SignInScreen() {
  const accounts = authStore((s) => s.accounts);
  const openRegistration = authStore((s) => s.openRegistration);
  const busy = authStore((s) => s.busy);
  const error = authStore((s) => s.error);
  const [tab, setTab] = useState<Tab>(() => (authStore.getState().accounts === 0 ? 'signup' : 'signin'));
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const [inviteCode, setInviteCode] = useState('');

  // Only a reported count of 0 makes the next account the owner; a backend that reports no count
  // may well have accounts already, so it gets the ordinary texts (but no invite demand).
  const noAccountsYet = accounts === 0;
  const inviteRequired = (accounts ?? 0) > 0 && !openRegistration;
  const canSend =
    name.trim() !== '' && password.length >= 8 && (tab === 'signin' || !inviteRequired || inviteCode.trim() !== '');

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!canSend || busy) return;
    if (tab === 'signin') void authStore.getState().login(name.trim(), password);
    else void authStore.getState().register(name.trim(), password, inviteCode.trim());
  };

  const choose = (next: Tab) => {
    setTab(next);
    authStore.getState().clearError();
  };

  let submitText = 'Sign in';
  if (busy) submitText = 'Working…';
  else if (tab === 'signup') submitText = noAccountsYet ? 'Create owner account' : 'Create account';

  return (
    <div className="auth-shell">
      <form className="auth-card" onSubmit={submit}>
        <div className="auth-brand">Nimra</div>
        <div className="dim" style={{ marginTop: 0 }}>
          {tab === 'signin' ? 'Sign in to your account' : 'Create your account'}
        </div>
        <div className="auth-tabs">
          <button type="button" className={tab === 'signin' ? 'auth-tab active' : 'auth-tab'} onClick={() => choose('signin')}>
            Sign in
          </button>
          <button type="button" className={tab === 'signup' ? 'auth-tab active' : 'auth-tab'} onClick={() => choose('signup')}>
            Create account
          </button>
        </div>
        <label className="auth-field">
          Name
          <input
            type="text"
            autoComplete="username"
            autoFocus
            placeholder="your name"
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <label className="auth-field">
          Password
          <input
            type="password"
            autoComplete={tab === 'signin' ? 'current-password' : 'new-password'}
            placeholder="at least 8 characters"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        {tab === 'signup' && inviteRequired && (
          <label className="auth-field">
            Invite code
            <input
              type="text"
              autoComplete="off"
              placeholder="ask the owner for an invite"
              value={inviteCode}
              onChange={(e) => setInviteCode(e.target.value)}
            />
          </label>
        )}
        {tab === 'signup' && !inviteRequired && (
          <div className="dim" style={{ marginTop: 4, marginBottom: 0 }}>
            {noAccountsYet
              ? 'No accounts exist yet — the first account becomes the owner of this Nimra.'
              : 'Anyone can create an account on this Nimra.'}
          </div>
        )}
        {error && <div className="auth-error">{error}</div>}
        <button type="submit" className="primary auth-submit" disabled={!canSend || busy}>
          {submitText}
        </button>
        <div className="subtle auth-backend">Backend: {getBaseUrl()}</div>
      </form>
    </div>
  );
}
