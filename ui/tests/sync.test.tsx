// The desktop's sync in the document: the host's status read and shown in the title bar, the session
// handed over at sign-in and ended at sign-out, the held pass and the stopped sync with what to do,
// and the sync panel with its calls. The host is the bridge the page sees: its commands recorded,
// its events sent by the test.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import {
  errorAdvice,
  heldQuestion,
  heldRemovals,
  readSyncStatus,
  titleStatus,
  type SyncStatus,
} from '../src/client/sync';
import { FILES, startApp } from './app';
import { settle } from './recorder';

const idle: SyncStatus = {
  available: true,
  state: 'idle',
  message: '',
  folder: '/home/prova/Nuvora Redar',
  enabled: true,
  lastPass: Date.UTC(2027, 0, 2, 9, 30),
  conflicts: 2,
  problem: '',
};

describe('the host status as read', () => {
  it('takes a whole status', () => {
    expect(readSyncStatus({ ...idle })).toEqual(idle);
  });

  it.each([
    ['not an object', 'idle'],
    ['null', null],
    ['an unknown state', { ...idle, state: 'paused' }],
    ['availability missing', { ...idle, available: undefined }],
    ['enabled as text', { ...idle, enabled: 'true' }],
    ['a negative last pass', { ...idle, lastPass: -1 }],
    ['conflicts as text', { ...idle, conflicts: '2' }],
    ['no folder', { ...idle, folder: undefined }],
    ['a problem that is no text', { ...idle, problem: 3 }],
  ])('refuses %s', (_, value) => {
    expect(readSyncStatus(value)).toBeNull();
  });
});

describe('what the title bar says', () => {
  const withState = (state: SyncStatus['state'], extra: Partial<SyncStatus> = {}) => ({ ...idle, state, ...extra });
  it.each([
    ['syncing', withState('syncing'), 'cloud', 'Sincronizzazione...'],
    ['idle', withState('idle'), 'check', 'Aggiornato'],
    ['offline', withState('offline'), 'cloud', 'Non in linea'],
    ['held', withState('held'), 'cloud', 'Sincronizzazione in attesa: conferma le rimozioni'],
    ['error', withState('error'), 'cloud', 'Sincronizzazione ferma: vedi i dettagli'],
    ['off', withState('off'), 'cloud', 'Sincronizzazione disattivata'],
    ['signed out', withState('signed-out'), 'cloud', 'Sincronizzazione non collegata'],
  ])('with the service %s', (_, sync, icon, text) => {
    // The service's state wins over what the document knows by itself.
    expect(titleStatus(sync, false, true)).toMatchObject({ icon, text });
  });

  it.each([
    ['no host', null, false, false, 'check', 'Aggiornato'],
    ['no host, listing', null, true, false, 'cloud', 'Sincronizzazione...'],
    ['no host, drive out of reach', null, false, true, 'cloud', 'Non raggiungibile'],
    ['the service gone', { ...idle, available: false, state: '' as const }, false, true, 'cloud', 'Non raggiungibile'],
    ['the service gone, listing', { ...idle, available: false }, true, false, 'cloud', 'Sincronizzazione...'],
  ])('with %s it says what the document knows', (_, sync, syncing, unreachable, icon, text) => {
    expect(titleStatus(sync, syncing, unreachable)).toMatchObject({ icon, text });
  });
});

describe('a held pass and a stopped sync in words', () => {
  it.each([
    ['held: this pass would remove 42 of the 50 synced files', 42, 'Rimuovere 42 file?'],
    [
      'held: this pass would remove 12 of the 14 synced files (more than half); to let it, run redar-sync run --folder /home/p/Foto 2024 --once --allow-mass-removal',
      12,
      'Rimuovere 12 file?',
    ],
    ['held: it would remove 1 synced file', 1, 'Rimuovere 1 file?'],
    ['held: 17 files would be removed', 17, 'Rimuovere 17 file?'],
    ['held: this pass would remove more than half of the synced files', null, 'Rimuovere più della metà dei file sincronizzati?'],
  ])('%s', (message, count, question) => {
    expect(heldRemovals(message)).toBe(count);
    expect(heldQuestion(message)).toBe(question);
  });

  it.each([
    ['/home/p/Nuvora Redar: the folder is missing; the sync stopped', /cartella esista/],
    ['/home/p/Nuvora Redar: the marker .redar-sync is missing', /cartella esista/],
    ['no space left on device', /Libera spazio/],
    ['the session was refused (401)', /accedi di nuovo/],
    ['something else', /Sincronizza ora/],
  ])('%s', (message, advice) => {
    expect(errorAdvice(message)).toMatch(advice);
  });
});

// The host as the page sees it: `sync:state` answers the status; `sync-state` events are sent by the test.
function installHost(initial: SyncStatus | null) {
  let status = initial;
  const handlers = new Map<string, (detail: unknown) => void>();
  const unlisten = vi.fn();
  const invoke = vi.fn(async (...[command]: [string, unknown?]) => (command === 'sync:state' ? status : null));
  const listen = vi.fn(async (event: string, handler: (detail: unknown) => void) => {
    handlers.set(event, handler);
    return () => {
      unlisten(event);
      if (handlers.get(event) === handler) handlers.delete(event);
    };
  });
  window.__REDAR_BRIDGE__ = { invoke, listen };
  return {
    invoke,
    listen,
    unlisten,
    calls: (name: string) => invoke.mock.calls.filter(([command]) => command === name),
    tell(next: SyncStatus) {
      status = next;
      act(() => handlers.get('sync-state')?.({ event: 'sync-state', id: 1, payload: next }));
    },
    emit(event: string) {
      act(() => handlers.get(event)?.({ event, id: 2, payload: null }));
    },
  };
}

async function signedInWith(host: ReturnType<typeof installHost>) {
  const { rec, view } = await startApp('tok-1');
  await rec.requests[0].reply(200);
  await rec.last().reply(200, { files: [] });
  rec.clear();
  await settle();
  return { rec, view, host };
}

const statusButton = () => screen.getByRole('button', { name: /Aggiornato|Sincronizzazione|Non in linea/ });

describe('the title bar follows the sync service', () => {
  it('follows every state the host tells, and offers the panel', async () => {
    const host = installHost(idle);
    await signedInWith(host);
    expect(statusButton().textContent).toBe('Aggiornato');
    expect(statusButton().querySelector('.lucide-check')).not.toBeNull();
    host.tell({ ...idle, state: 'syncing' });
    expect(statusButton().textContent).toBe('Sincronizzazione...');
    expect(statusButton().querySelector('.lucide-cloud')).not.toBeNull();
    host.tell({ ...idle, state: 'offline' });
    expect(statusButton().textContent).toBe('Non in linea');
    host.tell({ ...idle, available: false, state: '' });
    // Without the service the bar is as it always was: no button, "Aggiornato".
    expect(screen.queryByRole('button', { name: 'Aggiornato' })).toBeNull();
    expect(screen.getByText('Aggiornato')).toBeTruthy();
  });

  it('a host without the desktop sync is not listened to for it', async () => {
    const host = installHost(null);
    await signedInWith(host);
    expect(host.listen.mock.calls.map(([event]) => event)).not.toContain('sync-state');
    expect(screen.queryByRole('button', { name: 'Aggiornato' })).toBeNull();
  });

  it('stops listening when the document goes', async () => {
    const host = installHost(idle);
    const { view } = await signedInWith(host);
    view.unmount();
    const listened = host.listen.mock.calls.map(([event]) => event);
    expect(host.unlisten.mock.calls.map(([event]) => event).sort()).toEqual(listened.sort());
  });
});

function signInThroughView(password: string) {
  fireEvent.change(screen.getByPlaceholderText('Email'), { target: { value: 'prova@example.test' } });
  fireEvent.change(screen.getByPlaceholderText('Password'), { target: { value: password } });
  fireEvent.click(screen.getByRole('button', { name: 'Accedi' }));
}

describe('the session reaches the sync service', () => {
  it('sign-in hands the e-mail and the token; sign-out ends the session', async () => {
    const host = installHost(idle);
    const { rec } = await startApp();
    signInThroughView('pw');
    expect(host.calls('sync:set-session')).toHaveLength(0);
    await rec.last().reply(200, { token: 'tok-new' });
    expect(host.calls('sync:set-session')).toEqual([['sync:set-session', { email: 'prova@example.test', token: 'tok-new' }]]);
    expect(host.calls('sync:end-session')).toHaveLength(0);
    await rec.last().reply(200, { files: [] });
    fireEvent.click(screen.getByRole('button', { name: /Esci/ }));
    expect(host.calls('sync:end-session')).toHaveLength(1);
  });

  it('a refused sign-in hands nothing', async () => {
    const host = installHost(idle);
    const { rec } = await startApp();
    signInThroughView('wrong');
    await rec.last().reply(401, {});
    expect(screen.getByText('Email o password errati')).toBeTruthy();
    expect(host.calls('sync:set-session')).toHaveLength(0);
  });
});

describe('a held pass and a stopped sync', () => {
  const held = { ...idle, state: 'held' as const, message: 'held: this pass would remove 42 of the 50 synced files' };

  it('a held pass goes on only after the question, which names the count', async () => {
    const host = installHost(held);
    await signedInWith(host);
    expect(screen.getByRole('alert').textContent).toContain('rimuoverebbe 42 file');
    fireEvent.click(screen.getByRole('button', { name: 'Consenti la rimozione' }));
    const question = screen.getByRole('alertdialog');
    expect(within(question).getByText('Rimuovere 42 file?')).toBeTruthy();
    fireEvent.click(within(question).getByRole('button', { name: 'Annulla' }));
    expect(host.calls('sync:allow-mass-removal')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Consenti la rimozione' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Rimuovi' }));
    expect(host.calls('sync:allow-mass-removal')).toHaveLength(1);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('a stopped sync says why and what to check; the bar goes once it runs again', async () => {
    const host = installHost({ ...idle, state: 'error', message: '/home/p/Nuvora Redar: the folder is missing' });
    await signedInWith(host);
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain('the folder is missing');
    expect(alert.textContent).toContain('Controlla che la cartella esista');
    host.tell(idle);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('a call the service refused', () => {
  it('is said in the bar until a call goes through', async () => {
    const refused = "La cartella è già sincronizzata con un altro account: scegline un'altra con «Cambia…».";
    const host = installHost({ ...idle, state: 'signed-out', problem: refused });
    await signedInWith(host);
    expect(screen.getByRole('alert').textContent).toBe(refused);
    host.tell({ ...idle, problem: '' });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the sync panel', () => {
  it('shows the folder, the last pass and the conflicts, and holds the focus', async () => {
    const host = installHost(idle);
    await signedInWith(host);
    const opener = statusButton();
    opener.focus();
    fireEvent.click(opener);
    const panel = screen.getByRole('dialog', { name: 'Sincronizzazione' });
    expect(panel.getAttribute('aria-modal')).toBe('true');
    expect(within(panel).getByText('/home/prova/Nuvora Redar')).toBeTruthy();
    expect(within(panel).getByText('Copie in conflitto').nextElementSibling!.textContent).toBe('2');
    expect(within(panel).getByText('Ultima sincronizzazione').nextElementSibling!.textContent).not.toBe('Mai');
    expect(document.activeElement).toBe(within(panel).getByRole('button', { name: 'Cambia…' }));

    // Tab goes round the panel's controls only, both ways.
    const order = ['Cambia…', 'Sincronizzazione attiva', 'Sincronizza ora', 'Apri cartella', 'Chiudi', 'Cambia…'];
    for (const name of order.slice(1)) {
      fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
      expect((document.activeElement as HTMLElement).closest('label')?.textContent ?? document.activeElement!.textContent).toBe(name);
    }
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(document.activeElement!.textContent).toBe('Chiudi');

    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(statusButton());
  });

  it.each([
    ['Cambia…', 'sync:choose-folder', undefined],
    ['Apri cartella', 'sync:open-folder', undefined],
  ])('"%s" asks the host', async (label, command, payload) => {
    const host = installHost(idle);
    await signedInWith(host);
    fireEvent.click(statusButton());
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(host.calls(command)).toEqual([[command, payload]]);
  });

  it('the switch turns sync off and on', async () => {
    const host = installHost(idle);
    await signedInWith(host);
    fireEvent.click(statusButton());
    fireEvent.click(screen.getByRole('checkbox', { name: 'Sincronizzazione attiva' }));
    expect(host.calls('sync:set-enabled')).toEqual([['sync:set-enabled', { enabled: false }]]);
    host.tell({ ...idle, enabled: false, state: 'off' });
    const box = screen.getByRole('checkbox', { name: 'Sincronizzazione attiva' }) as HTMLInputElement;
    expect(box.checked).toBe(false);
    expect((screen.getByRole('button', { name: 'Sincronizza ora' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(box);
    expect(host.calls('sync:set-enabled')[1]).toEqual(['sync:set-enabled', { enabled: true }]);
  });

  it('"Sincronizza ora" asks for a pass and lists again; the tray\'s asks the host itself', async () => {
    const host = installHost(idle);
    const { rec } = await signedInWith(host);
    fireEvent.click(statusButton());
    fireEvent.click(screen.getByRole('button', { name: 'Sincronizza ora' }));
    expect(host.calls('sync:sync-now')).toHaveLength(1);
    expect(rec.requests.map((r) => r.url)).toEqual([`${FILES}?`]);
    await rec.last().reply(200, { files: [] });
    rec.clear();
    // The status-bar menu's event reaches the host's own listener; the page only lists again.
    host.emit('sync-now');
    expect(rec.requests.map((r) => r.url)).toEqual([`${FILES}?`]);
    expect(host.calls('sync:sync-now')).toHaveLength(1);
  });

  it('says what the service refused, and a first pass not yet made', async () => {
    const host = installHost({ ...idle, lastPass: 0, problem: 'Questa cartella non si può sincronizzare: scegline un\'altra.' });
    await signedInWith(host);
    fireEvent.click(statusButton());
    const panel = screen.getByRole('dialog');
    expect(within(panel).getByRole('alert').textContent).toContain('non si può sincronizzare');
    expect(within(panel).getByText('Ultima sincronizzazione').nextElementSibling!.textContent).toBe('Mai');
  });
});
