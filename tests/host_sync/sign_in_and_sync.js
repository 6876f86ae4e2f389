// Drives the real UI inside the host with the real redar-sync behind it: signs in, waits for the
// title bar to follow the sync service ("Aggiornato" from its State), presses the panel's
// "Sincronizza ora" with nothing changed and waits for the pass it asked for (LastPass moves), makes
// a file through the drive's API and asks again, lets a held pass go on (the test removes most of the
// folder's files) after its question, picks another folder through "Cambia…" (the desktop's chooser,
// which the probe answers with `chosen[0]`, then `chosen[1]`) and signs out. Then another account
// signs in: the folder is the first account's, the bar says so, and the folder picked next syncs
// for it. Once the test has stopped the drive service it waits for "Non in linea" and signs out.
// Expects window.__drive with { email, password, other: { email, password }, name, text, origin,
// chosen: [two folders] }.
// Reports what the title bar showed (each status once, in the order first seen) and the SHA-256 of
// the token the session got.
(async () => {
  const { until, byText, signIn, report } = window.__hostServiceHelpers;
  const { email, password, other, name, text, origin, chosen } = window.__drive;
  const bridge = window.__REDAR_BRIDGE__;
  const result = { shown: [] };
  const statusButton = () => document.querySelector('button[aria-haspopup="dialog"]');
  const statusText = () => {
    const bar = document.querySelector('[data-redar-drag-region]');
    return bar ? bar.lastElementChild.textContent.trim() : '';
  };
  // Every status the title bar shows, as it happens (the report is a window title: kept short).
  const watch = () => {
    const now = `${statusButton() ? 'button' : 'text'}:${statusText()}`;
    if (!result.shown.includes(now)) result.shown.push(now);
  };
  new MutationObserver(watch).observe(document.body, { subtree: true, childList: true, characterData: true });
  const state = () => bridge.invoke('sync:state');
  const untilState = async (what, check, timeoutMs) => {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const s = await state();
      if (check(s)) return s;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(s)}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };
  const syncNowInPanel = async () => {
    statusButton().click();
    const panel = await until('the sync panel', () => document.querySelector('[role="dialog"]'));
    result.panelFolder = panel.querySelector('dd span').textContent;
    byText('button', 'Sincronizza ora').click();
    byText('button', 'Chiudi').click();
  };
  const chooseInPanel = async (folder) => {
    statusButton().click();
    await until('the sync panel', () => document.querySelector('[role="dialog"]'));
    byText('button', 'Cambia…').click();
    await untilState('the folder chosen', (s) => s.folder === folder, 20000);
    const shown = await until('the panel showing it', () => {
      const span = document.querySelector('[role="dialog"] dd span');
      return span && span.textContent === folder && span.textContent;
    });
    byText('button', 'Chiudi').click();
    return shown;
  };
  const signOut = async () => {
    byText('button', 'Esci').click();
    await until('the sign-in view', () => document.querySelector('input[placeholder="Email"]'));
    return (await untilState('the session ended', (s) => s.state === 'signed-out', 20000)).state;
  };
  try {
    await signIn(email, password);
    await until('the first listing', () => byText('span', '0 elementi'));
    const token = localStorage.getItem('nuvora_token') || '';
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(token));
    result.tokenSha256 = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');

    await until('the sync service idle', () => statusButton() && statusText() === 'Aggiornato', 60000);
    const first = await untilState('a first pass', (s) => s.state === 'idle' && s.lastPass > 0, 30000);

    // Nothing changed: only the asked-for pass moves LastPass.
    await syncNowInPanel();
    await untilState('the pass asked for', (s) => s.state === 'idle' && s.lastPass > first.lastPass, 30000);
    result.passAsked = true;

    const form = new FormData();
    form.append('file', new File([text], name, { type: 'text/plain' }));
    const made = await fetch(`${origin}/api/redar/files`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}` },
      body: form,
    });
    result.madeThroughApi = made.status;
    await syncNowInPanel();
    await until('the new file in the listing', () => byText('span', '1 elementi'), 20000);

    // The test removes most of the folder's files: the pass is held until the user's word.
    const allow = await until('the held pass', () => byText('button', 'Consenti la rimozione'), 90000);
    result.heldBar = allow.closest('[role="alert"]').textContent;
    await new Promise((resolve) => setTimeout(resolve, 1500)); // the test checks the drive meanwhile
    allow.click();
    const question = await until('the question', () => document.querySelector('[role="alertdialog"]'));
    result.heldQuestion = question.querySelector('h2').textContent;
    byText('button', 'Rimuovi').click();
    await untilState('the held pass gone on', (s) => s.state === 'idle', 30000);

    result.panelFolderAfter = await chooseInPanel(chosen[0]);
    await untilState('the first account syncing there', (s) => s.state === 'idle', 30000);
    result.afterSignOut = await signOut();

    // Another account, and a folder the first one syncs: refused, said, and another folder picked.
    await signIn(other.email, other.password);
    await until('the other account\'s listing', () => byText('span', '0 elementi'));
    const refused = await until('the refusal', () => {
      const bar = document.querySelector('[role="alert"]');
      return bar && bar.textContent.includes('altro account') && bar;
    }, 30000);
    result.otherAccountBar = refused.textContent;
    result.otherFolder = await chooseInPanel(chosen[1]);
    // Idle there, or already offline: the test stops the drive service as soon as it sees it idle.
    const synced = (s) => s.folder === chosen[1] && (s.state === 'idle' || s.state === 'offline');
    await untilState('the other account syncing', synced, 30000);
    result.refusalGone = document.querySelector('[role="alert"]') === null;

    // The test stops the drive service once the other account syncs.
    await until('"Non in linea"', () => statusText() === 'Non in linea', 90000);
    result.offline = true;
    result.afterSecondSignOut = await signOut();
  } catch (error) {
    result.error = String(error);
    result.page = document.body.innerText.replace(/\s+/g, ' ').slice(0, 300);
  }
  report(result);
})();
