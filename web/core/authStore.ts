// The account store: whether the backend has accounts, whether this window's stored account
// token still names one, and signing in, registering and signing out. Each window has its own.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { api as defaultApi, ApiError, errorText, getUserToken, setUserToken, type Api } from './api';
import type { User } from './types';

export type AuthPhase = 'probing' | 'off' | 'signed-out' | 'signed-in';

export interface AuthState {
  phase: AuthPhase;
  user: User | null;
  accounts: number | null;
  openRegistration: boolean;
  busy: boolean;
  error: string | null;
  /**
   * False while no probe has had an answer from the backend (it may still be starting):
   * the gate probes again when the channel reports in, until one has.
   */
  probeAnswered: boolean;

  probe(): Promise<void>;
  login(name: string, password: string): Promise<boolean>;
  register(name: string, password: string, inviteCode: string): Promise<boolean>;
  signOut(): void;
  clearError(): void;
}

export interface AuthDeps {
  api: Pick<Api, 'authStatus' | 'me' | 'login' | 'register'>;
  getUserToken: () => string;
  setUserToken: (token: string) => void;
}

function unreachable(error: unknown): boolean {
  return error instanceof ApiError && error.code === 'BACKEND_UNREACHABLE';
}

/** An answer that says the token names no account: the token may be forgotten. */
function refusedToken(error: unknown): boolean {
  return error instanceof ApiError && (error.status === 401 || error.status === 403);
}

export function createAuthStore(deps: AuthDeps): UseBoundStore<StoreApi<AuthState>> {
  let inFlight: Promise<void> | null = null;

  return create<AuthState>()((set, get) => {
    const runProbe = async () => {
      let status;
      try {
        status = await deps.api.authStatus();
      } catch (error) {
        set({ phase: 'off', user: null, accounts: null, error: null, probeAnswered: !unreachable(error) });
        return;
      }
      if (!status || status.multi_user !== true) {
        set({ phase: 'off', user: null, accounts: null, error: null, probeAnswered: true });
        return;
      }
      const accounts = typeof status.accounts === 'number' ? status.accounts : null;
      const openRegistration = status.open_registration === true;
      if (!deps.getUserToken()) {
        set({ phase: 'signed-out', user: null, error: null, accounts, openRegistration, probeAnswered: true });
        return;
      }
      try {
        const me = await deps.api.me();
        if (me && me.user) {
          set({ phase: 'signed-in', user: me.user, accounts, openRegistration, error: null, probeAnswered: true });
          return;
        }
        deps.setUserToken('');
        set({ phase: 'signed-out', user: null, accounts, openRegistration, error: null, probeAnswered: true });
      } catch (error) {
        // Only a definite refusal forgets the token; a backend that is briefly away keeps it
        // and is asked again.
        const definite = refusedToken(error);
        if (definite) deps.setUserToken('');
        set({ phase: 'signed-out', user: null, accounts, openRegistration, error: null, probeAnswered: definite });
      }
    };

    return {
      phase: 'probing',
      user: null,
      accounts: null,
      openRegistration: false,
      busy: false,
      error: null,
      probeAnswered: false,

      probe() {
        // One probe at a time: a channel report during a probe does not start a second.
        if (!inFlight) {
          inFlight = runProbe().finally(() => {
            inFlight = null;
          });
        }
        return inFlight;
      },

      async login(name, password) {
        set({ busy: true, error: null });
        try {
          const answer = await deps.api.login(name, password);
          deps.setUserToken(answer.token);
          set({ phase: 'signed-in', user: answer.user, busy: false, probeAnswered: true });
          return true;
        } catch (error) {
          set({ busy: false, error: errorText(error) });
          return false;
        }
      },

      async register(name, password, inviteCode) {
        set({ busy: true, error: null });
        try {
          const answer = await deps.api.register(name, password, inviteCode);
          deps.setUserToken(answer.token);
          set({
            phase: 'signed-in',
            user: answer.user,
            busy: false,
            accounts: (get().accounts ?? 0) + 1,
            probeAnswered: true,
          });
          return true;
        } catch (error) {
          set({ busy: false, error: errorText(error) });
          return false;
        }
      },

      signOut() {
        deps.setUserToken('');
        set({ phase: 'signed-out', user: null, error: null });
      },

      clearError() {
        set({ error: null });
      },
    };
  });
}

export const authStore = createAuthStore({ api: defaultApi, getUserToken, setUserToken });
export const useAuthStore = authStore;
export { errorText };
