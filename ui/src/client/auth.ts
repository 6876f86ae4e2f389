// The authenticated request helper: every drive request goes through it.

export type AuthFetch = (url: string, init?: RequestInit) => Promise<Response>;

/**
 * Returns an `authFetch` bound to one token: it copies the caller's headers, sets
 * `Authorization: Bearer <token>` when the token is not empty (replacing any the caller gave), and
 * sends the request with the caller's other options unchanged. It never looks at the outcome.
 */
export function authFetchWith(token: string): AuthFetch {
  return (url, init = {}) => {
    const headers = new Headers(init.headers);
    if (token !== '') headers.set('Authorization', `Bearer ${token}`);
    return fetch(url, { ...init, headers });
  };
}
