import { describe, expect, it, vi } from 'vitest';
import { ApiError } from './api';
import { createAuthStore, type AuthDeps } from './authStore';
import type { AuthStatus, MeAnswer } from './types';

const unreachable = () => new ApiError('BACKEND_UNREACHABLE', 'not reachable', true);
const httpError = (status: number, code = `HTTP_${status}`) => new ApiError(code, 'x', false, status);

function setup(status: AuthStatus | Error, me: MeAnswer | Error | undefined, token = '') {
  let stored = token;
  const api = {
    authStatus: vi.fn(async () => {
      if (status instanceof Error) throw status;
      return status;
    }),
    me: vi.fn(async () => {
      if (me instanceof Error) throw me;
      return me as MeAnswer;
    }),
    login: vi.fn(),
    register: vi.fn(),
  };
  const deps: AuthDeps = {
    api: api as unknown as AuthDeps['api'],
    getUserToken: () => stored,
    setUserToken: (t) => {
      stored = t;
    },
  };
  return { store: createAuthStore(deps), api, token: () => stored };
}

const multi = (over: Partial<AuthStatus> = {}): AuthStatus => ({ multi_user: true, accounts: 3, open_registration: false, ...over });
const ada = { name: 'ada', role: 'owner' };

describe('probe', () => {
  // [case, status answer, me answer, stored token, phase, user, token kept, answered]
  const table: [string, AuthStatus | Error, MeAnswer | Error | undefined, string, string, unknown, string, boolean][] = [
    ['single-user backend', { multi_user: false }, undefined, 'tok', 'off', null, 'tok', true],
    ['unreachable backend', unreachable(), undefined, 'tok', 'off', null, 'tok', false],
    ['backend without accounts support', httpError(404), undefined, 'tok', 'off', null, 'tok', true],
    ['multi-user, no token', multi(), undefined, '', 'signed-out', null, '', true],
    ['multi-user, token of an account', multi(), { user: ada }, 'tok', 'signed-in', ada, 'tok', true],
    ['multi-user, token that names nobody', multi(), { user: null }, 'tok', 'signed-out', null, '', true],
    ['multi-user, me without a user member', multi(), {}, 'tok', 'signed-out', null, '', true],
    ['multi-user, token refused with 401', multi(), httpError(401, 'NO_SUCH_TOKEN'), 'tok', 'signed-out', null, '', true],
    ['multi-user, token refused with 403', multi(), httpError(403), 'tok', 'signed-out', null, '', true],
    ['multi-user, me unreachable', multi(), unreachable(), 'tok', 'signed-out', null, 'tok', false],
    ['multi-user, me fails with 500', multi(), httpError(500), 'tok', 'signed-out', null, 'tok', false],
  ];

  it.each(table)('%s', async (_name, status, me, token, phase, user, kept, answered) => {
    const { store, api, token: stored } = setup(status, me, token);
    expect(store.getState().phase).toBe('probing');
    await store.getState().probe();
    expect(store.getState()).toMatchObject({ phase, user, error: null, probeAnswered: answered });
    expect(stored()).toBe(kept);
    expect(api.me).toHaveBeenCalledTimes(status instanceof Error || !status.multi_user || !token ? 0 : 1);
  });

  it.each([
    [multi({ accounts: 0, open_registration: true }), 0, true],
    [multi({ accounts: undefined, open_registration: undefined }), null, false],
  ])('takes the account count and registration flag from %j', async (status, accounts, open) => {
    const { store } = setup(status, undefined);
    await store.getState().probe();
    expect(store.getState()).toMatchObject({ accounts, openRegistration: open });
  });

  it('runs one probe at a time', async () => {
    const { store, api } = setup(multi(), undefined);
    await Promise.all([store.getState().probe(), store.getState().probe()]);
    expect(api.authStatus).toHaveBeenCalledTimes(1);
    await store.getState().probe();
    expect(api.authStatus).toHaveBeenCalledTimes(2);
  });

  it('never goes back to probing', async () => {
    const { store, api } = setup(multi(), undefined);
    await store.getState().probe();
    api.authStatus.mockRejectedValue(unreachable());
    await store.getState().probe();
    expect(store.getState().phase).toBe('off');
  });
});

describe('signing in', () => {
  it('login stores the token and the user, or shows the error', async () => {
    const { store, api, token } = setup(multi(), undefined);
    api.login.mockResolvedValueOnce({ token: 'new', user: ada });
    expect(await store.getState().login('ada', 'password1')).toBe(true);
    expect(store.getState()).toMatchObject({ phase: 'signed-in', user: ada, busy: false });
    expect(token()).toBe('new');
    api.login.mockRejectedValueOnce(new ApiError('BAD_LOGIN', 'Wrong name or password'));
    expect(await store.getState().login('ada', 'wrong')).toBe(false);
    expect(store.getState()).toMatchObject({ busy: false, error: 'Wrong name or password' });
  });

  it('register counts the new account', async () => {
    const { store, api } = setup(multi({ accounts: 0 }), undefined);
    await store.getState().probe();
    api.register.mockResolvedValue({ token: 't', user: ada });
    expect(await store.getState().register('ada', 'password1', '')).toBe(true);
    expect(store.getState().accounts).toBe(1);
  });

  it('register counts from zero when the backend gave no count', async () => {
    const { store, api } = setup(multi({ accounts: undefined }), undefined);
    await store.getState().probe();
    api.register.mockResolvedValue({ token: 't', user: ada });
    await store.getState().register('ada', 'password1', 'INV');
    expect(api.register).toHaveBeenCalledWith('ada', 'password1', 'INV');
    expect(store.getState().accounts).toBe(1);
  });

  it('signOut forgets the token', async () => {
    const { store, token } = setup(multi(), { user: ada }, 'tok');
    await store.getState().probe();
    store.setState({ error: 'x' });
    store.getState().signOut();
    expect(store.getState()).toMatchObject({ phase: 'signed-out', user: null, error: null });
    expect(token()).toBe('');
  });
});
