// The service out of reach and the session over: a drive request that gets no answer raises the
// lasting banner and changes the title bar's status until a request is answered again; a 401 to
// any drive request ends the session as the start-up probe's refusal does.
import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { file, FILES, startSignedIn } from './app';
import type { Recorder } from './recorder';

type Recorded = Recorder['requests'][0];

const row = (name: string) => screen.getByText(name).closest('tr')!;
const banner = () => screen.queryAllByRole('alert').find((el) => el.textContent?.startsWith('Servizio non raggiungibile'));
const titleStatus = () => screen.getByText('Nuvora Redar').closest('[data-redar-drag-region]')!.textContent;
const txt = (name: string) => new File(['x'], name, { type: 'text/plain' });
const onSignInView = () => screen.queryByRole('button', { name: 'Accedi' }) !== null;

const listing = { files: [file('f1')] };
// Each starts one drive request of a different kind from the main view showing f1.txt.
const starts: [string, () => void][] = [
  ['a listing ("Aggiorna")', () => fireEvent.click(screen.getByTitle('Aggiorna'))],
  ['a change ("Cestina")', () => fireEvent.click(within(row('f1.txt')).getByTitle('Cestina'))],
  ['a download', () => fireEvent.click(within(row('f1.txt')).getByTitle('Scarica'))],
  ['an upload', () => {
    const input = document.querySelector('input[type=file]') as HTMLInputElement;
    fireEvent.change(input, { target: { files: [txt('a.txt')] } });
  }],
];

describe('the service out of reach', () => {
  it.each(starts)('%s that gets no answer: the banner, and the title bar no longer reads "Aggiornato"', async (_, start) => {
    vi.spyOn(window, 'open').mockReturnValue(null);
    const { rec } = await startSignedIn(listing);
    expect(banner()).toBeUndefined();
    expect(titleStatus()).toContain('Aggiornato');
    start();
    await rec.requests[0].fail();
    expect(banner()).toBeDefined();
    expect(titleStatus()).not.toContain('Aggiornato');
    expect(titleStatus()).toContain('Non raggiungibile');
  });

  it('the banner lasts past the short message, and "Riprova" lists again; an answer removes it', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { rec } = await startSignedIn(listing);
      fireEvent.click(within(row('f1.txt')).getByTitle('Cestina'));
      await rec.requests[0].fail();
      vi.advanceTimersByTime(60000);
      fireEvent.click(within(banner()!).getByRole('button', { name: 'Riprova' }));
      expect(rec.last()).toMatchObject({ url: `${FILES}?`, method: 'GET' });
      await rec.last().fail();
      expect(banner()).toBeDefined(); // still out of reach
      fireEvent.click(within(banner()!).getByRole('button', { name: 'Riprova' }));
      await rec.last().reply(200, listing);
      expect(banner()).toBeUndefined();
      expect(titleStatus()).toContain('Aggiornato');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the session over', () => {
  it.each(starts)('a 401 to %s: token removed, the sign-in view with its message, no listing after', async (_, start) => {
    const { rec } = await startSignedIn(listing);
    start();
    await rec.requests[0].reply(401);
    expect(localStorage.getItem('nuvora_token')).toBeNull();
    expect(onSignInView()).toBe(true);
    expect(screen.getByRole('alert').textContent).toBe('Sessione scaduta: accedi di nuovo');
    expect(rec.requests).toHaveLength(1);
  });

  it('a 401 to a request sent with an older token leaves the new session alone', async () => {
    const { rec } = await startSignedIn(listing);
    fireEvent.click(within(row('f1.txt')).getByTitle('Preferiti'));
    const stale: Recorded = rec.requests[0];
    fireEvent.click(screen.getByRole('button', { name: 'Esci' }));
    fireEvent.change(screen.getByPlaceholderText('Email'), { target: { value: 'a@b.c' } });
    fireEvent.change(screen.getByPlaceholderText('Password'), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Accedi' }));
    await rec.last().reply(200, { token: 'tok-2' });
    await rec.last().reply(200, listing);
    await stale.reply(401);
    expect(onSignInView()).toBe(false);
    expect(localStorage.getItem('nuvora_token')).toBe('tok-2');
  });
});
