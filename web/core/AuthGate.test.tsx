import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeSocket } from './testing/fakes';

async function load() {
  vi.resetModules();
  const [{ AuthGate }, { SignInScreen }, { authStore }, { appStore }, { eventChannel }] = await Promise.all([
    import('./AuthGate'),
    import('./SignInScreen'),
    import('./authStore'),
    import('./store'),
    import('./channel'),
  ]);
  return { AuthGate, SignInScreen, authStore, appStore, eventChannel };
}

function route(answers: Record<string, () => Response | Promise<Response>>) {
  const fetchMock = vi.fn(async (url: string) => {
    const path = new URL(url).pathname;
    const answer = answers[path];
    if (!answer) return new Response(JSON.stringify({}), { status: 404 });
    return answer();
  });
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}
const submitButton = () => document.querySelector('.auth-submit') as HTMLButtonElement;
const ok = (body: unknown) => () => new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });

beforeEach(() => {
  localStorage.clear();
  installFakeSocket();
});
afterEach(() => vi.unstubAllGlobals());

describe('SignInScreen', () => {
  async function show(accounts: number | null, openRegistration = false) {
    route({});
    const mod = await load();
    mod.authStore.setState({ phase: 'signed-out', accounts, openRegistration });
    render(<mod.SignInScreen />);
    return mod;
  }

  it('opens on registration with the owner line when there are no accounts', async () => {
    await show(0);
    expect(screen.getByText('Create your account')).toBeTruthy();
    expect(screen.getByText('No accounts exist yet — the first account becomes the owner of this Nimra.')).toBeTruthy();
    expect(screen.queryByPlaceholderText('ask the owner for an invite')).toBeNull();
    expect(screen.getByRole('button', { name: 'Create owner account' })).toBeTruthy();
    expect(screen.getByText('Backend: http://127.0.0.1:8756')).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByPlaceholderText('your name'));
  });

  it('asks for an invite when accounts exist and registration is closed', async () => {
    const user = userEvent.setup();
    await show(3);
    expect(screen.getByText('Sign in to your account')).toBeTruthy();
    await user.type(screen.getByPlaceholderText('your name'), 'ada');
    await user.type(screen.getByPlaceholderText('at least 8 characters'), 'password1');
    expect(submitButton().textContent).toBe('Sign in');
    expect(submitButton().disabled).toBe(false);
    await user.click(screen.getByRole('button', { name: 'Create account' }));
    expect(submitButton().textContent).toBe('Create account');
    expect(submitButton().disabled).toBe(true);
    await user.type(screen.getByPlaceholderText('ask the owner for an invite'), '  ');
    expect(submitButton().disabled).toBe(true);
    await user.type(screen.getByPlaceholderText('ask the owner for an invite'), 'INV1');
    expect(submitButton().disabled).toBe(false);
  });

  it('tells that anyone may register when registration is open', async () => {
    const user = userEvent.setup();
    await show(3, true);
    await user.click(screen.getByRole('button', { name: 'Create account' }));
    expect(screen.getByText('Anyone can create an account on this Nimra.')).toBeTruthy();
    expect(screen.queryByPlaceholderText('ask the owner for an invite')).toBeNull();
  });

  it('without a reported account count, shows neither the owner line nor the owner button', async () => {
    const user = userEvent.setup();
    await show(null);
    expect(screen.getByText('Sign in to your account')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Create account' }));
    expect(screen.getByText('Anyone can create an account on this Nimra.')).toBeTruthy();
    expect(screen.queryByText('No accounts exist yet — the first account becomes the owner of this Nimra.')).toBeNull();
    expect(submitButton().textContent).toBe('Create account');
    // an unknown count asks for no invite
    expect(screen.queryByPlaceholderText('ask the owner for an invite')).toBeNull();
  });

  it.each([
    ['   ', 'password1', true],
    ['ada', 'passwor', true],
    ['ada', 'password', false],
  ])('name %j and password %j: disabled %s', async (name, password, disabled) => {
    const user = userEvent.setup();
    await show(3);
    await user.type(screen.getByPlaceholderText('your name'), name);
    await user.type(screen.getByPlaceholderText('at least 8 characters'), password);
    expect(submitButton().disabled).toBe(disabled);
  });

  it('signs in with the trimmed name on Enter, and shows the backend own refusal', async () => {
    const user = userEvent.setup();
    const fetchMock = route({
      '/auth/login': () => new Response(JSON.stringify({ error: { code: 'BAD_LOGIN', message: 'Wrong name or password' } }), { status: 401 }),
    });
    const mod = await load();
    mod.authStore.setState({ phase: 'signed-out', accounts: 2 });
    render(<mod.SignInScreen />);
    await user.type(screen.getByPlaceholderText('your name'), '  ada ');
    await user.type(screen.getByPlaceholderText('at least 8 characters'), 'password1{Enter}');
    await screen.findByText('Wrong name or password');
    const [, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(JSON.parse(String(init.body))).toEqual({ name: 'ada', password: 'password1' });
    // switching tabs clears the error and keeps what was typed
    await user.click(screen.getByRole('button', { name: 'Create account' }));
    expect(screen.queryByText('Wrong name or password')).toBeNull();
    expect((screen.getByPlaceholderText('your name') as HTMLInputElement).value).toBe('  ada ');
    expect((screen.getByPlaceholderText('at least 8 characters') as HTMLInputElement).value).toBe('password1');
  });

  it('reads Working… while a request is under way', async () => {
    const { authStore } = await show(1);
    act(() => authStore.setState({ busy: true }));
    expect(submitButton().textContent).toBe('Working…');
    expect(submitButton().disabled).toBe(true);
  });
});

describe('AuthGate', () => {
  it('shows the waiting card, then the window for a single-user backend', async () => {
    let release!: () => void;
    route({ '/auth/status': () => new Promise<Response>((r) => (release = () => r(ok({ multi_user: false })()))) });
    const { AuthGate } = await load();
    render(
      <AuthGate>
        <p>the window</p>
      </AuthGate>,
    );
    expect(screen.getByText('Connecting to the backend…')).toBeTruthy();
    await act(async () => release());
    await screen.findByText('the window');
  });

  it('shows the sign-in form for a multi-user backend without a token', async () => {
    route({ '/auth/status': ok({ multi_user: true, accounts: 0, open_registration: true }) });
    const { AuthGate } = await load();
    render(
      <AuthGate>
        <p>the window</p>
      </AuthGate>,
    );
    await screen.findByRole('button', { name: 'Create owner account' });
    expect(screen.queryByText('the window')).toBeNull();
  });

  it('reconnects the channel when the window becomes signed in', async () => {
    localStorage.setItem('nimra.userToken', 'tok');
    route({ '/auth/status': ok({ multi_user: true, accounts: 1 }), '/auth/me': ok({ user: { name: 'ada', role: 'owner' } }) });
    const { AuthGate, appStore } = await load();
    const disconnect = vi.spyOn(appStore.getState(), 'disconnect');
    const connect = vi.spyOn(appStore.getState(), 'connect');
    render(
      <AuthGate>
        <p>the window</p>
      </AuthGate>,
    );
    await screen.findByText('the window');
    expect(disconnect).toHaveBeenCalledTimes(1);
    expect(connect).toHaveBeenCalledTimes(1);
    expect(disconnect.mock.invocationCallOrder[0]).toBeLessThan(connect.mock.invocationCallOrder[0]);
  });

  it('probes again when the channel reports in, until a probe has an answer', async () => {
    let up = false;
    const fetchMock = route({
      '/auth/status': () => (up ? ok({ multi_user: true, accounts: 1 })() : Promise.reject(new TypeError('refused'))),
    });
    const { AuthGate, eventChannel } = await load();
    render(
      <AuthGate>
        <p>the window</p>
      </AuthGate>,
    );
    await screen.findByText('the window'); // unreachable: the normal view, which says so
    eventChannel.emitStatus(false, 'socket error');
    await waitFor(() => expect(fetchMock).toHaveBeenCalledTimes(2));
    up = true;
    eventChannel.emitStatus(true);
    await waitFor(() => expect(submitButton()?.textContent).toBe('Sign in'));
    eventChannel.emitStatus(true);
    await act(async () => undefined);
    expect(fetchMock.mock.calls.filter(([u]) => String(u).endsWith('/auth/status'))).toHaveLength(3);
  });
});
