// Every drive request goes out through `driveFetch`, which watches its outcome in one place: a
// request that gets no answer marks the service unreachable (the lasting banner and the title
// bar's status), any answer marks it reachable again, and a 401 to the token still in use ends
// the session, as the start-up probe's refusal does, with a message on the sign-in view.
import { authFetchWith } from './auth';
import { TOKEN_KEY, type AppState } from './state';

export const SESSION_EXPIRED = 'Sessione scaduta: accedi di nuovo';

export interface ReachCore {
  get(): AppState;
  update(patch: Partial<AppState>): void;
}

/** Notes that a request sent with `token` was answered with `status`. */
export function noteAnswer({ get, update }: ReachCore, token: string, status: number): void {
  if (get().unreachable) update({ unreachable: false });
  if (status !== 401 || token === '' || get().token !== token) return;
  // One change, so that no listing goes out in between with the emptied token.
  localStorage.removeItem(TOKEN_KEY);
  update({ token: '', view: 'login', loginError: SESSION_EXPIRED, notice: '', undoUid: null, unreachable: false });
}

/** Notes that a request got no answer; ignored once the session is over. */
export function noteNoAnswer({ get, update }: ReachCore): void {
  if (get().view === 'main') update({ unreachable: true });
}

/** Sends a drive request with `token` and notes its outcome; rejects as fetch does. */
export function driveFetch(core: ReachCore, token: string, url: string, init?: RequestInit): Promise<Response> {
  return authFetchWith(token)(url, init).then(
    (response) => {
      noteAnswer(core, token, response.status);
      return response;
    },
    (error: unknown) => {
      noteNoAnswer(core);
      throw error;
    },
  );
}
