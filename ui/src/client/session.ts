// Session: the start-up probe, sign-in and sign-out. The token lives in memory and in local storage.
import { authFetchWith } from './auth';
import { requests, textField } from './protocol';
import { TOKEN_KEY, type AppState } from './state';

export interface SessionCore {
  get(): AppState;
  update(patch: Partial<AppState>): void;
  /** Told of a sign-in that succeeded (the desktop's sync is handed the session) and of a sign-out. */
  onSignedIn?(email: string, token: string): void;
  onSignedOut?(): void;
}

export interface SessionOps {
  probe(): Promise<void>;
  signIn(): Promise<void>;
  signOut(): void;
  setEmail(email: string): void;
  setPassword(password: string): void;
}

export function createSession({ get, update, onSignedIn, onSignedOut }: SessionCore): SessionOps {
  let probed = false;
  // Set by the first successful sign-in: a start-up probe still under way is then disregarded, so
  // it can neither clear the new token nor switch views.
  let signedIn = false;

  async function probe(): Promise<void> {
    if (probed) return;
    probed = true;
    const { token } = get();
    if (token === '') return;
    const { url, init } = requests.probe();
    let response: Response;
    try {
      response = await authFetchWith(token)(url, init);
    } catch {
      return; // unreachable: keep the token for the next start
    }
    if (signedIn) return;
    if (response.ok) {
      update({ view: 'main' });
    } else {
      localStorage.removeItem(TOKEN_KEY);
      update({ token: '' });
    }
  }

  async function signIn(): Promise<void> {
    update({ loginBusy: true, loginError: '' });
    const { email, password } = get();
    const { url, init } = requests.signIn(email, password);
    try {
      const response = await fetch(url, init);
      if (!response.ok) {
        update({ loginError: 'Email o password errati' });
        return;
      }
      const token = textField(await response.json(), 'token');
      if (token === '') {
        update({ loginError: 'Token non ricevuto' });
        return;
      }
      signedIn = true;
      localStorage.setItem(TOKEN_KEY, token);
      update({ token, view: 'main' });
      onSignedIn?.(email, token);
    } catch {
      update({ loginError: 'Errore di connessione' });
    } finally {
      update({ loginBusy: false });
    }
  }

  function signOut(): void {
    // One change, so that no listing goes out in between with the emptied token.
    localStorage.removeItem(TOKEN_KEY);
    update({ token: '', view: 'login' });
    onSignedOut?.();
  }

  return {
    probe,
    signIn,
    signOut,
    setEmail: (email) => update({ email }),
    setPassword: (password) => update({ password }),
  };
}
