// The authenticated request helpers: every drive request goes through one of them.

export type AuthFetch = (url: string, init?: RequestInit) => Promise<Response>;

/**
 * The caller's headers with `Authorization: Bearer <token>` set when the token is not empty
 * (replacing any the caller gave).
 */
export function authHeaders(token: string, headers?: HeadersInit): Headers {
  const result = new Headers(headers);
  if (token !== '') result.set('Authorization', `Bearer ${token}`);
  return result;
}

/**
 * Returns an `authFetch` bound to one token: it sends the request with `authHeaders` and the
 * caller's other options unchanged. It never looks at the outcome.
 */
export function authFetchWith(token: string): AuthFetch {
  return (url, init = {}) => fetch(url, { ...init, headers: authHeaders(token, init.headers) });
}
