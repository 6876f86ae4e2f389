// Start-up probe, sign-in and sign-out, driven through the sign-in view with recorded requests.
import { act, fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { FILES, ORIGIN, startApp, startSignedIn } from './app';
import { settle } from './recorder';

const LOGIN = `${ORIGIN}/api/auth/login`;
const button = () => screen.getByRole('button', { name: /^(Accedi|Accesso\.\.\.)$/ }) as HTMLButtonElement;
const emailField = () => screen.getByPlaceholderText('Email') as HTMLInputElement;
const passwordField = () => screen.getByPlaceholderText('Password') as HTMLInputElement;
const onMainView = () => screen.queryByText('Aggiornato') !== null;

function type(field: HTMLInputElement, text: string) {
  fireEvent.change(field, { target: { value: text } });
}

describe('start-up probe', () => {
  it('sends nothing without a stored token', async () => {
    const { rec } = await startApp();
    expect(rec.requests).toHaveLength(0);
    expect(button()).toBeTruthy();
  });

  it('accepted token: the main view appears and lists the root', async () => {
    const { rec } = await startApp('tok-1');
    expect(rec.requests).toHaveLength(1); // once, even under the strict-mode double effects
    expect(rec.requests[0]).toMatchObject({ url: FILES, method: 'GET', headers: { authorization: 'Bearer tok-1' }, body: null });
    expect(onMainView()).toBe(false);
    await rec.requests[0].reply(200);
    expect(onMainView()).toBe(true);
    expect(rec.requests.map((r) => r.url)).toEqual([FILES, `${FILES}?`]);
    expect(rec.requests[1].headers).toEqual({ authorization: 'Bearer tok-1' });
  });

  it.each([
    ['refused (401)', (r: { reply(s: number): Promise<void> }) => r.reply(401), null],
    ['unreachable', (r: { fail(): Promise<void> }) => r.fail(), 'tok-1'],
  ])('%s: the sign-in view stays without a message', async (_, answer, storedAfter) => {
    const { rec } = await startApp('tok-1');
    await answer(rec.requests[0]);
    expect(onMainView()).toBe(false);
    expect(localStorage.getItem('nuvora_token')).toBe(storedAfter);
    expect(screen.queryByText(/errat|Errore|Token/)).toBeNull();
    expect(rec.requests).toHaveLength(1);
  });

  it('is disregarded once a sign-in has succeeded', async () => {
    const { rec } = await startApp('old');
    const probe = rec.requests[0];
    type(emailField(), 'a@b.it');
    type(passwordField(), 'pw');
    fireEvent.click(button());
    await rec.last().reply(200, { token: 'new' });
    expect(onMainView()).toBe(true);
    await probe.reply(401);
    expect(onMainView()).toBe(true);
    expect(localStorage.getItem('nuvora_token')).toBe('new');
    expect(rec.last().headers.authorization).toBe('Bearer new');
  });
});

const GREY = '2px solid rgb(226, 225, 221)'; // #E2E1DD
const ACCENT = '2px solid rgb(252, 211, 77)'; // #FCD34D

describe('sign-in', () => {
  it('sends compact JSON, fields as typed, never with Authorization', async () => {
    const { rec } = await startApp('stale');
    await rec.requests[0].fail(); // the token stays in memory
    type(emailField(), ' a@b.it ');
    type(passwordField(), ' p w ');
    fireEvent.click(button());
    expect(rec.last()).toMatchObject({
      url: LOGIN,
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: '{"email":" a@b.it ","password":" p w "}',
    });
  });

  it.each<[string, string, (r: { reply(s: number, b?: unknown, raw?: string): Promise<void>; fail(): Promise<void> }) => Promise<void>]>([
    ['success without token', 'Token non ricevuto', (r) => r.reply(200, {})],
    ['success with an empty token', 'Token non ricevuto', (r) => r.reply(200, { token: '' })],
    ['success with a body of null', 'Token non ricevuto', (r) => r.reply(200, null, 'null')],
    ['server error', 'Email o password errati', (r) => r.reply(500, { token: 'x' })],
    ['unauthorised', 'Email o password errati', (r) => r.reply(401)],
    ['success with a body that is not JSON', 'Errore di connessione', (r) => r.reply(200, undefined, '<html>')],
    ['rejected', 'Errore di connessione', (r) => r.fail()],
  ])('%s shows "%s" and keeps the view and the fields', async (_, message, answer) => {
    const { rec } = await startApp();
    type(emailField(), 'a@b.it');
    type(passwordField(), 'pw');
    fireEvent.click(button());
    await answer(rec.last());
    expect(screen.getByText(message)).toBeTruthy();
    expect(onMainView()).toBe(false);
    expect(localStorage.getItem('nuvora_token')).toBeNull();
    expect([emailField().value, passwordField().value]).toEqual(['a@b.it', 'pw']);
    expect(button().textContent).toBe('Accedi');
  });

  it('the message stays while editing and clears when the next attempt starts', async () => {
    const { rec } = await startApp();
    type(emailField(), 'a');
    type(passwordField(), 'b');
    fireEvent.click(button());
    await rec.last().reply(401);
    type(passwordField(), 'bb');
    expect(screen.getByText('Email o password errati')).toBeTruthy();
    fireEvent.click(button());
    expect(screen.queryByText('Email o password errati')).toBeNull();
  });

  it('busy: "Accesso...", disabled at opacity 0.6; Enter still starts a second sign-in', async () => {
    const { rec } = await startApp();
    type(emailField(), 'a');
    type(passwordField(), 'b');
    fireEvent.click(button());
    expect(button().textContent).toBe('Accesso...');
    expect(button().disabled).toBe(true);
    expect(button().style.opacity).toBe('0.6');
    fireEvent.keyDown(passwordField(), { key: 'Enter' });
    expect(rec.requests).toHaveLength(2);
    await rec.requests[0].reply(401); // the first to end clears the busy state
    expect(button().textContent).toBe('Accedi');
    await rec.requests[1].reply(200, { token: 't2' });
    expect(onMainView()).toBe(true);
  });

  it('button enabled only with both fields filled (a space counts); opacity stays 1 when disabled', async () => {
    await startApp();
    expect([button().disabled, button().style.opacity]).toEqual([true, '1']);
    type(emailField(), ' ');
    expect(button().disabled).toBe(true);
    type(passwordField(), ' ');
    expect(button().disabled).toBe(false);
  });

  it('Enter in the password field sends even with empty fields; Enter in the e-mail field does nothing', async () => {
    const { rec } = await startApp();
    fireEvent.keyDown(emailField(), { key: 'Enter' });
    expect(rec.requests).toHaveLength(0);
    fireEvent.keyDown(passwordField(), { key: 'Enter' });
    expect(rec.last().body).toBe('{"email":"","password":""}');
    await rec.last().reply(400);
    expect(screen.getByText('Email o password errati')).toBeTruthy();
  });

  it('success stores the token and shows the main view, whose listing carries it', async () => {
    const { rec } = await startApp();
    type(emailField(), 'a');
    type(passwordField(), 'b');
    fireEvent.click(button());
    await rec.last().reply(200, { token: 'T' });
    expect(localStorage.getItem('nuvora_token')).toBe('T');
    expect(onMainView()).toBe(true);
    expect(rec.last()).toMatchObject({ url: `${FILES}?`, headers: { authorization: 'Bearer T' } });
  });

  it('field borders follow the focus', async () => {
    await startApp();
    const border = (f: HTMLInputElement) => f.style.border;
    expect(border(emailField())).toBe(GREY);
    act(() => emailField().focus());
    expect(border(emailField())).toBe(ACCENT);
    act(() => passwordField().focus());
    expect([border(emailField()), border(passwordField())]).toEqual([GREY, ACCENT]);
  });
});

describe('sign-out', () => {
  it('removes the token, sends nothing and shows the fields of the last sign-in', async () => {
    const { rec } = await startApp();
    type(emailField(), 'me@x.it');
    type(passwordField(), 'secret');
    fireEvent.click(button());
    await rec.last().reply(200, { token: 'T' });
    await rec.last().reply(200, {});
    const sent = rec.requests.length;
    fireEvent.click(screen.getByRole('button', { name: 'Esci' }));
    await settle();
    expect(rec.requests).toHaveLength(sent);
    expect(localStorage.getItem('nuvora_token')).toBeNull();
    expect([emailField().value, passwordField().value]).toEqual(['me@x.it', 'secret']);
  });

  it('after a start-up that went straight to the main view, both fields are empty', async () => {
    await startSignedIn();
    fireEvent.click(screen.getByRole('button', { name: 'Esci' }));
    expect([emailField().value, passwordField().value]).toEqual(['', '']);
  });
});
