import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, ApiError, getApiToken, getBaseUrl, setApiToken, setBaseUrl } from '../../core/api';
import { authStore } from '../../core/authStore';
import { shellBridge } from '../../core/bridge';
import { appStore } from '../../core/store';
import { jsonResponse } from '../../core/testing/fakes';
import { checkForUpdate } from '../../core/updates';
import { drafts } from '../drafts';
import { providerWorking } from '../format';
import { keyInfo, onboardingChip, SettingsView } from './SettingsView';

vi.mock('../../core/updates', () => ({ checkForUpdate: vi.fn() }));

const initialApp = appStore.getState();
const initialAuth = authStore.getState();
const unreachable = () => new ApiError('BACKEND_UNREACHABLE', "Nimra's backend is not reachable at http://127.0.0.1:8756. Is it running?", true);

const keyList = {
  keys: [
    { id: 'nebius', kind: 'secret', set: true, masked: '••••••••k3y9' },
    { id: 'tavily', kind: 'secret', set: false, masked: '' },
    { id: 'zilliz_uri', kind: 'uri', set: false, masked: '' },
    { id: 'brand_new', kind: 'secret', set: false, masked: '' },
  ],
  operator: [
    { id: 'mongodb_uri', set: true, why: 'Durable memory.' },
    { id: 'odd_one', set: false, why: 'Something else.' },
  ],
};

let onboarding: ReturnType<typeof vi.fn>;
let calls: string[];
let connect: ReturnType<typeof vi.fn<() => void>>;
let disconnect: ReturnType<typeof vi.fn<() => void>>;

function track<K extends keyof typeof api>(name: K, impl: (...args: never[]) => unknown) {
  return vi.spyOn(api, name).mockImplementation(((...args: never[]) => {
    calls.push(name);
    return impl(...args);
  }) as never);
}

beforeEach(() => {
  drafts.getState().clear();
  calls = [];
  localStorage.clear();
  setBaseUrl('http://127.0.0.1:8756');
  setApiToken('');
  track('settings', async () => ({ models: { primary: 'nemo-70b' }, agent: { runtime: 'hermes' }, sandbox: { provider: 'local' } }));
  onboarding = vi.fn(async (url: string) => {
    calls.push(`fetch ${url}`);
    return jsonResponse(
      {
        steps: [
          { id: 'a', title: 'Models', done: true, state: 'key_rejected', detail: 'all good' },
          { id: 'b', title: 'Search', done: false, state: 'key_rejected', detail: 'Tavily refused the key' },
          { id: 'c', title: 'Memory', done: false, detail: 'no store' },
        ],
      },
      503,
    );
  });
  vi.stubGlobal('fetch', onboarding);
  track('voice', async () => ({ enabled: false, engine: 'piper', available: true, probe: { fix: '' } }));
  track('authStatus', async () => ({ multi_user: false, required: true }));
  track('keyList', async () => keyList);
  connect = vi.fn<() => void>();
  disconnect = vi.fn<() => void>();
  appStore.setState({
    providers: { local: 'connected', cloud: 'unavailable', search: 'available via proxy', other: 'missing key' },
    refreshProviders: vi.fn(async () => {
      calls.push('refreshProviders');
    }),
    connect,
    disconnect,
    setShadowMode: vi.fn(async (on: boolean) => appStore.setState({ shadowMode: on })),
    setDotEnabled: vi.fn(async (on: boolean) => appStore.setState({ dotEnabled: on })),
    setSpeakAnswers: vi.fn(async (on: boolean) => appStore.setState({ speakAnswers: on })),
  });
});

afterEach(() => {
  act(() => {
    appStore.setState(initialApp, true);
    authStore.setState(initialAuth, true);
  });
  shellBridge.isNative = false;
  setApiToken('');
});

async function loaded() {
  const view = render(<SettingsView />);
  await waitFor(() => expect(calls).toContain('keyList'));
  await screen.findByText('Nebius API key');
  return view;
}

const row = (label: string) => screen.getByText(label).closest('.keys__row') as HTMLElement;

describe('helpers', () => {
  it.each([
    [{ done: true, state: 'key_rejected' }, 'ready'],
    [{ done: false, state: 'key_rejected' }, 'key rejected'],
    [{ done: false, state: 'unreachable' }, 'unreachable'],
    [{ done: false, state: 'whatever' }, 'not configured'],
    [{ done: false }, 'not configured'],
  ])('onboarding step %j reads %s', (step, text) => {
    expect(onboardingChip(step)).toBe(text);
  });

  it.each([
    ['connected', true],
    ['available', true],
    ['ready, connected to eu-west', true],
    ['model available (cached)', true],
    ['unavailable', false],
    ['disconnected', false],
    ['not connected', false],
    ['missing key', false],
    ['', false],
  ])('provider status %s looks working: %s', (status, working) => {
    expect(providerWorking(status)).toBe(working);
  });

  it('shows an unknown key id by itself with the generic hint and placeholder', () => {
    expect(keyInfo('brand_new')).toEqual({ label: 'brand_new', hint: 'Backend credential.', placeholder: 'paste value' });
    expect(keyInfo('toString').label).toBe('toString');
  });
});

describe('SettingsView loading', () => {
  it('loads in order and shows steps, keys, operator credentials, providers and the summary', async () => {
    await loaded();
    expect(calls).toEqual(['settings', 'fetch http://127.0.0.1:8756/settings/onboarding', 'voice', 'authStatus', 'refreshProviders', 'keyList']);
    // the plain request carries only the bearer header
    expect(onboarding.mock.calls[0][1]).toEqual({ headers: {} });

    const chips = ['Models', 'Search', 'Memory'].map((t) => screen.getByText(t).parentElement!.querySelector('.chip'));
    expect(chips.map((c) => [c?.textContent, c?.className])).toEqual([
      ['ready', 'chip chip--ok'],
      ['key rejected', 'chip chip--warn'],
      ['not configured', 'chip chip--warn'],
    ]);

    const nebius = row('Nebius API key');
    const nebiusInput = within(nebius).getByLabelText('Nebius API key') as HTMLInputElement;
    expect([nebiusInput.type, nebiusInput.placeholder, nebiusInput.value]).toEqual(['password', '••••••••k3y9', '']);
    expect(within(nebius).getByText('set').className).toBe('chip chip--ok');
    expect(within(nebius).getByText('where to get one ↗').getAttribute('target')).toBe('_blank');
    expect(within(nebius).getByRole('button', { name: 'Clear' })).toBeTruthy();

    const tavily = row('Tavily API key');
    expect(within(tavily).getByText('empty').className).toBe('chip chip--warn');
    expect((within(tavily).getByLabelText('Tavily API key') as HTMLInputElement).placeholder).toBe('tvly-…');
    expect(within(tavily).queryByRole('button', { name: 'Clear' })).toBeNull();

    const uri = within(row('Zilliz URL')).getByLabelText('Zilliz URL') as HTMLInputElement;
    expect(uri.type).toBe('text');
    expect(within(row('Zilliz URL')).queryByText('where to get one ↗')).toBeNull();

    const unknown = screen.getAllByText('brand_new')[0].closest('.keys__row') as HTMLElement;
    expect(within(unknown).getByText('Backend credential.')).toBeTruthy();
    expect((within(unknown).getByLabelText('brand_new') as HTMLInputElement).placeholder).toBe('paste value');

    const managed = screen.getByText('Durable memory database').closest('.keys__row') as HTMLElement;
    expect(managed.className).toBe('keys__row keys__row--readonly');
    expect(within(managed).getByText('provided').className).toBe('chip chip--ok');
    expect(within(managed).getByText('🔒').getAttribute('aria-hidden')).toBe('true');
    expect(within(managed).queryByRole('textbox')).toBeNull();
    const odd = screen.getAllByText('odd_one')[0].closest('.keys__row') as HTMLElement;
    expect(within(odd).getByText('not set').className).toBe('chip chip--idle');

    const looks = [...document.querySelectorAll('table .status')].map((s) => [s.textContent, s.className]);
    expect(looks).toEqual([
      ['connected', 'status status--COMPLETED'],
      ['unavailable', 'status status--WAITING_USER'],
      ['available via proxy', 'status status--COMPLETED'],
      ['missing key', 'status status--WAITING_USER'],
    ]);

    expect([...document.querySelectorAll('.notice .mono')].map((e) => e.textContent).slice(-4)).toEqual([
      'reasoning model: nemo-70b',
      'agent runtime: hermes',
      'sandbox: local',
      'research: undefined',
    ]);
    expect(screen.getByText(/This backend requires a token\./)).toBeTruthy();
  });

  it('stops at the first step when the backend is unreachable', async () => {
    track('settings', async () => {
      throw unreachable();
    });
    render(<SettingsView />);
    await waitFor(() => expect(calls).toEqual(['settings']));
    await new Promise((r) => setTimeout(r, 20));
    expect(calls).toEqual(['settings']);
    expect(screen.getByText('Key management needs the Nimra backend running.')).toBeTruthy();
    expect(screen.queryByText(/reasoning model:/)).toBeNull();
    expect(document.querySelectorAll('.card .chip--ok, .card .chip--warn').length).toBe(0);
    expect(screen.getByText(/The connected backend is not asking for a token right now\./)).toBeTruthy();
  });

  it('sends nothing more once the view is left during its load', async () => {
    let answer!: (value: unknown) => void;
    track('settings', () => new Promise((r) => (answer = r)));
    const { unmount } = render(<SettingsView />);
    await waitFor(() => expect(calls).toEqual(['settings']));
    unmount();
    answer({});
    await new Promise((r) => setTimeout(r, 20));
    expect(calls).toEqual(['settings']);
    expect(onboarding).not.toHaveBeenCalled();
  });

  it('ends the load when the onboarding body is not JSON', async () => {
    onboarding.mockImplementationOnce(async (url: string) => {
      calls.push(`fetch ${url}`);
      return new Response('<html>proxy error</html>', { status: 502 });
    });
    render(<SettingsView />);
    await waitFor(() => expect(calls).toContain('fetch http://127.0.0.1:8756/settings/onboarding'));
    await new Promise((r) => setTimeout(r, 20));
    expect(calls).not.toContain('voice');
    // step 1 had answered: its summary is shown
    expect(screen.getByText('reasoning model: nemo-70b')).toBeTruthy();
  });

  it('falls back to no keys and no token requirement when those two requests fail', async () => {
    const failBoth = () => {
      for (const name of ['keyList', 'authStatus'] as const) {
        track(name, async () => {
          throw new Error('boom');
        });
      }
    };
    failBoth();
    render(<SettingsView />);
    await waitFor(() => expect(calls).toContain('keyList'));
    expect(await screen.findByText('Key management needs the Nimra backend running.')).toBeTruthy();
    expect(screen.getByText(/not asking for a token right now/)).toBeTruthy();
    expect(screen.getByText('reasoning model: nemo-70b')).toBeTruthy();

    // Empty is also where the view starts, so only a reload after a load that showed keys, operator
    // entries and a token requirement tells whether the fallbacks really replace them.
    track('authStatus', async () => ({ multi_user: false, required: true }));
    track('keyList', async () => keyList);
    calls = [];
    fireEvent.click(screen.getByRole('button', { name: 'Save token' }));
    await screen.findByText('Nebius API key');
    expect(screen.getByText('Managed for you')).toBeTruthy();
    expect(screen.getByText(/This backend requires a token\./)).toBeTruthy();

    failBoth();
    calls = [];
    fireEvent.click(screen.getByRole('button', { name: 'Save token' }));
    await waitFor(() => expect(calls).toContain('keyList'));
    expect(await screen.findByText('Key management needs the Nimra backend running.')).toBeTruthy();
    expect(screen.queryByText('Nebius API key')).toBeNull();
    expect(screen.queryByText('Managed for you')).toBeNull();
    expect(screen.getByText(/not asking for a token right now/)).toBeTruthy();
    expect(screen.queryByText(/This backend requires a token\./)).toBeNull();
    expect(screen.getByText('reasoning model: nemo-70b')).toBeTruthy();
    // three whole loads of the view: room for a loaded machine
  }, 20000);
});

describe('SettingsView keys', () => {
  it('sends a pending value as typed, forgets it, says so and reloads; blank values cannot be saved', async () => {
    const keySet = vi.spyOn(api, 'keySet').mockResolvedValue(undefined);
    await loaded();
    const tavily = row('Tavily API key');
    const input = within(tavily).getByLabelText('Tavily API key') as HTMLInputElement;
    const save = within(tavily).getByRole('button', { name: 'Save' });
    expect(save).toHaveProperty('disabled', true);
    fireEvent.change(input, { target: { value: '    ' } });
    expect(save).toHaveProperty('disabled', true);
    fireEvent.change(input, { target: { value: '  tvly-secret  ' } });
    expect(save).toHaveProperty('disabled', false);
    calls = [];
    fireEvent.click(save);
    await screen.findByText('Tavily API key saved and applied live.');
    expect(keySet).toHaveBeenCalledWith('tavily', '  tvly-secret  ');
    await waitFor(() => expect(calls).toContain('keyList'));
    expect((within(row('Tavily API key')).getByLabelText('Tavily API key') as HTMLInputElement).value).toBe('');
    expect(document.body.textContent).not.toContain('tvly-secret');
  });

  it('keeps a typed key that is not saved yet while the view is left and opened again, until it is saved', async () => {
    const keySet = vi.spyOn(api, 'keySet').mockRejectedValueOnce(new ApiError('HTTP_500', 'disk full')).mockResolvedValue(undefined);
    const field = () => within(row('Tavily API key')).getByLabelText('Tavily API key') as HTMLInputElement;
    const view = await loaded();
    fireEvent.change(field(), { target: { value: 'tvly-typed' } });
    // Another section (or the dashboard hotkey's route to Overview) unmounts the view.
    view.unmount();
    calls = [];
    await loaded();
    expect(field().value).toBe('tvly-typed');
    fireEvent.click(within(row('Tavily API key')).getByRole('button', { name: 'Save' }));
    await screen.findByText('disk full');
    expect(field().value).toBe('tvly-typed');
    fireEvent.click(within(row('Tavily API key')).getByRole('button', { name: 'Save' }));
    await screen.findByText('Tavily API key saved and applied live.');
    expect(keySet).toHaveBeenLastCalledWith('tavily', 'tvly-typed');
    expect(field().value).toBe('');
    expect(drafts.getState().keys).toEqual({});
  });

  it('clears a stored key, and shows the message of a failed change', async () => {
    const keyClear = vi.spyOn(api, 'keyClear').mockResolvedValueOnce(undefined).mockRejectedValueOnce(new ApiError('HTTP_500', 'disk full'));
    await loaded();
    fireEvent.click(within(row('Nebius API key')).getByRole('button', { name: 'Clear' }));
    await screen.findByText('Nebius API key cleared.');
    expect(keyClear).toHaveBeenCalledWith('nebius');
    fireEvent.click(within(row('Nebius API key')).getByRole('button', { name: 'Clear' }));
    await screen.findByText('disk full');
  });
});

describe('SettingsView backend', () => {
  it('Test connection stores the typed token first and reports the health', async () => {
    const health = vi.spyOn(api, 'health').mockResolvedValue({ status: 'ok', degraded: ['voice', 'memory'] });
    await loaded();
    fireEvent.change(screen.getByLabelText('Access token'), { target: { value: '  hf_typed  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Test connection' }));
    const line = await screen.findByText(/Connected — backend ok/);
    expect(line.textContent).toBe('✓ Connected — backend ok, degraded: voice, memory.');
    expect((line as HTMLElement).style.color).toBe('var(--ok, #3ecf8e)');
    expect(getApiToken()).toBe('hf_typed');
    expect(localStorage.getItem('nimra.apiToken')).toBe('hf_typed');
    expect(health).toHaveBeenCalledTimes(1);
    expect((screen.getByLabelText('Access token') as HTMLInputElement).type).toBe('password');

    health.mockResolvedValue({ status: 'ok', degraded: [] });
    fireEvent.click(screen.getByRole('button', { name: 'Test connection' }));
    expect((await screen.findByText('✓ Connected — backend ok.')).textContent).toBe('✓ Connected — backend ok.');
  });

  it('a failed health shows its message; a failed reload after a good one replaces the result', async () => {
    const health = vi.spyOn(api, 'health').mockRejectedValueOnce(new ApiError('HTTP_401', 'token refused'));
    await loaded();
    fireEvent.click(screen.getByRole('button', { name: 'Test connection' }));
    const failed = await screen.findByText('✕ token refused');
    expect((failed as HTMLElement).style.color).toBe('var(--warn, #e5484d)');

    health.mockResolvedValue({ status: 'ok' });
    vi.mocked(api.settings).mockRejectedValue(unreachable());
    fireEvent.click(screen.getByRole('button', { name: 'Test connection' }));
    await screen.findByText(/✕ Nimra's backend is not reachable/);
  });

  it('Save and reconnect stores the address and token and reconnects the channel', async () => {
    await loaded();
    fireEvent.change(screen.getByLabelText('Backend address'), { target: { value: 'http://127.0.0.1:9000/' } });
    fireEvent.change(screen.getByLabelText('Access token'), { target: { value: 'tok' } });
    calls = [];
    fireEvent.click(screen.getByRole('button', { name: 'Save and reconnect' }));
    expect(getBaseUrl()).toBe('http://127.0.0.1:9000');
    expect(getApiToken()).toBe('tok');
    expect(disconnect).toHaveBeenCalledTimes(1);
    expect(connect).toHaveBeenCalledTimes(1);
    expect(disconnect.mock.invocationCallOrder[0]).toBeLessThan(connect.mock.invocationCallOrder[0]);
    await waitFor(() => expect(calls).toContain('keyList'));
    expect(calls).toContain('fetch http://127.0.0.1:9000/settings/onboarding');

    fireEvent.change(screen.getByLabelText('Access token'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save token' }));
    expect(localStorage.getItem('nimra.apiToken')).toBeNull();
    expect(connect).toHaveBeenCalledTimes(2);
  });
});

describe('SettingsView account and updates', () => {
  const signIn = (role: string) => act(() => authStore.setState({ phase: 'signed-in', user: { name: 'ada', role } }));

  it('the owner creates an invite code; Copy & clear removes it once copied', async () => {
    signIn('owner');
    const createInvite = vi.spyOn(api, 'createInvite').mockResolvedValue({ invite_code: 'AB12CD34' });
    const writeText = vi.fn().mockRejectedValueOnce(new Error('denied')).mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await loaded();
    expect(screen.getByText('ada').parentElement?.textContent).toBe('ada  ·  owner');
    fireEvent.click(screen.getByRole('button', { name: 'Create invite code' }));
    const code = await screen.findByText('AB12CD34');
    expect(code.className).toBe('invite-code');
    expect(createInvite).toHaveBeenCalledTimes(1);
    const copy = screen.getByRole('button', { name: 'Copy & clear' });
    expect(copy.getAttribute('title')).toBe('Copies the code and clears it from this screen');
    fireEvent.click(copy);
    await waitFor(() => expect(writeText).toHaveBeenCalledTimes(1));
    expect(screen.getByText('AB12CD34')).toBeTruthy();
    fireEvent.click(copy);
    await waitFor(() => expect(screen.queryByText('AB12CD34')).toBeNull());
    expect(writeText).toHaveBeenLastCalledWith('AB12CD34');
  });

  it('an invite failure shows in the danger colour; other roles see no invite section', async () => {
    signIn('owner');
    vi.spyOn(api, 'createInvite').mockRejectedValue(new ApiError('HTTP_403', 'Only the owner may invite.'));
    const { unmount } = render(<SettingsView />);
    fireEvent.click(screen.getByRole('button', { name: 'Create invite code' }));
    expect(((await screen.findByText('Only the owner may invite.')) as HTMLElement).style.color).toBe('var(--danger)');
    unmount();

    signIn('member');
    render(<SettingsView />);
    expect(screen.queryByText('Invite someone')).toBeNull();
    expect(screen.getByText('ada').parentElement?.textContent).toBe('ada  ·  member');
  });

  it('Sign out signs out and closes the channel; signed out, the token line shows', async () => {
    signIn('member');
    const signOut = vi.fn();
    act(() => authStore.setState({ signOut }));
    render(<SettingsView />);
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(signOut).toHaveBeenCalled();
    expect(disconnect).toHaveBeenCalled();
    act(() => authStore.setState({ phase: 'off', user: { name: 'stale', role: 'owner' } }));
    expect(screen.getByText(/This backend has no account session/)).toBeTruthy();
    expect(screen.queryByText('stale')).toBeNull();
  });

  it('the update check is off in a plain browser and reports its three outcomes in the shell', async () => {
    const { unmount } = render(<SettingsView />);
    expect(screen.getByRole('button', { name: 'Check for updates' })).toHaveProperty('disabled', true);
    expect(screen.getByText(/only in the installed desktop app/)).toBeTruthy();
    unmount();

    shellBridge.isNative = true;
    const check = vi.mocked(checkForUpdate);
    check.mockResolvedValueOnce({ version: '0.3.0', currentVersion: '0.2.0', downloadAndInstall: vi.fn() });
    check.mockResolvedValueOnce(null);
    check.mockRejectedValueOnce(new Error('signature mismatch'));
    render(<SettingsView />);
    expect(screen.getByText('Updates arrive from GitHub Releases, are signature-checked, and install here.')).toBeTruthy();
    const button = screen.getByRole('button', { name: 'Check for updates' });
    fireEvent.click(button);
    await screen.findByText('Nimra 0.3.0 is available — the banner offers Update now.');
    fireEvent.click(button);
    await screen.findByText('You are on the latest version.');
    fireEvent.click(button);
    await screen.findByText('signature mismatch');
  });
});

describe('SettingsView preferences', () => {
  it('binds the switches to the store and tests the voice', async () => {
    const speak = vi.spyOn(api, 'speak').mockResolvedValueOnce({ spoken_chars: 32, engine: 'piper' }).mockRejectedValueOnce(new Error('no audio device'));
    await loaded();
    fireEvent.click(screen.getByLabelText('Shadow mode (plan without executing)'));
    expect(appStore.getState().setShadowMode).toHaveBeenCalledWith(true);
    fireEvent.click(screen.getByText('Always-on floating dot'));
    expect(appStore.getState().setDotEnabled).toHaveBeenCalledWith(true);
    const speakSwitch = screen.getByText('Speak answers aloud').closest('label')!;
    expect(speakSwitch.getAttribute('title')).toBe('piper — uses the engine already on this machine, offline');
    fireEvent.click(screen.getByText('Speak answers aloud'));
    expect(appStore.getState().setSpeakAnswers).toHaveBeenCalledWith(true);

    fireEvent.click(screen.getByRole('button', { name: 'Test voice' }));
    await screen.findByText('Spoke 32 characters via piper.');
    expect(speak).toHaveBeenCalledWith('Voice is working. This is Nimra.', true);
    fireEvent.click(screen.getByRole('button', { name: 'Test voice' }));
    await screen.findByText('no audio device');
  });

  it('names the fix when no speech engine is available', async () => {
    vi.mocked(api.voice).mockResolvedValue({ enabled: false, engine: '', available: false, probe: { fix: 'apt install espeak-ng' } });
    await loaded();
    expect(screen.getByText('No engine found: apt install espeak-ng')).toBeTruthy();
    expect(screen.getByText('Speak answers aloud').closest('label')!.getAttribute('title')).toBe('no speech engine detected');
  });
});
