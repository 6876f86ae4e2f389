// The main view with the keyboard in Debian's Chromium against the real reference service: the Tab
// order, the listing's keys, the keys of the whole view, the focus ring (keyboard only) and the
// names in the accessibility tree. Run: node tests/e2e/keyboard.test.mjs.
// The steps share one page and account and run in order; after a failure the rest are skipped.
import { describe } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { suiteEnvironment } from './harness/suite.mjs';
import { flowSteps } from './harness/steps.mjs';
import { row, eventually, waitForListing, signIn, createFolder, nextOpenedUrl } from './harness/page-actions.mjs';

const ACCOUNT = { email: 'tastiera@nuvora.test', password: 'corretta-Batteria-43', quota: 5 * 1024 * 1024 };
const ACCENT = 'rgb(252, 211, 77)';
const HOVER = 'rgb(250, 250, 248)';

let env;
let page;

const step = flowSteps(() => env?.recorder);

/** The focused element: a listing row as "row <name>", anything else by its name. */
function focusedName() {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    if (el instanceof HTMLTableRowElement) return `row ${el.cells[0].textContent}`;
    return el.getAttribute('aria-label') || el.getAttribute('title') || el.textContent.trim();
  });
}

/** A click on the title bar: nothing has the focus, and Tab starts from the top of the view. */
async function startAtTop() {
  await page.getByText('Nuvora Redar', { exact: true }).click();
  assert.equal(await focusedName(), null);
}

/** Presses Tab until "Esci" has the focus (at most `limit` times); answers the names passed. */
async function tabUntilSignOut(limit = 30) {
  const names = [];
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press('Tab');
    const name = await focusedName();
    names.push(name);
    if (name === 'Esci') return names;
  }
  throw new Error(`"Esci" not reached in ${limit} presses: ${names.join(', ')}`);
}

/** The focused element's ring and background as drawn. */
function focusedLook() {
  return page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return { outline: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`, background: style.backgroundColor };
  });
}

const listingRequests = () => env.serviceRequests.filter((r) => r.method === 'GET' && r.url.includes('/api/redar/files?'));

describe('the main view with the keyboard, in Chromium against the reference service', () => {
  suiteEnvironment(ACCOUNT, { recordDialogs: true }, (started) => {
    env = started;
    page = started.page;
  });

  step('set-up: two folders, one inside the first, and a file', async () => {
    await page.goto(env.pageOrigin);
    await signIn(page, ACCOUNT.email, ACCOUNT.password);
    await waitForListing(page, 0);
    await createFolder(page, 'Alfa');
    await waitForListing(page, 1);
    await createFolder(page, 'Beta');
    await waitForListing(page, 2);
    await page.locator('input[type=file]').setInputFiles({ name: 'gamma.txt', mimeType: 'text/plain', buffer: randomBytes(100) });
    await row(page, 'gamma.txt').waitFor();
    await waitForListing(page, 3);
    await row(page, 'Alfa').dblclick();
    await waitForListing(page, 0);
    await createFolder(page, 'Interna');
    await waitForListing(page, 1);
    await page.getByTitle('Home', { exact: true }).click();
    await waitForListing(page, 3);
  });

  step('Tab: toolbar, search, tools, the listing as one stop with its row\'s buttons, then "Esci"', async () => {
    await startAtTop();
    assert.deepEqual(await tabUntilSignOut(), [
      'Home', 'Cerca', 'Nuova cartella', 'Carica', 'Cestino', 'Aggiorna', 'row Alfa', 'Preferiti', 'Cestina', 'Esci',
    ]);
    // Inside a folder the breadcrumb follows Home.
    await row(page, 'Alfa').dblclick();
    await waitForListing(page, 1);
    await startAtTop();
    assert.deepEqual((await tabUntilSignOut()).slice(0, 3), ['Home', 'Alfa', 'Cerca']);
    await page.getByTitle('Home', { exact: true }).click();
    await waitForListing(page, 3);
  });

  step('the ring: 2px in the accent colour with the keyboard, none after a mouse press', async () => {
    await page.getByTitle('Aggiorna', { exact: true }).click();
    await waitForListing(page, 3);
    await page.getByTitle('Aggiorna', { exact: true }).click(); // focused by the press
    assert.equal(await focusedName(), 'Aggiorna');
    assert.match((await focusedLook()).outline, /^none /);
    await row(page, 'Beta').click();
    assert.equal(await focusedName(), 'row Beta');
    assert.match((await focusedLook()).outline, /^none /);
    await page.mouse.move(5, 5); // the pointer off the rows: no hover background

    await startAtTop();
    await page.keyboard.press('Tab');
    assert.equal(await focusedName(), 'Home');
    assert.equal((await focusedLook()).outline, `solid 2px ${ACCENT}`);
    await page.getByTitle('Aggiorna', { exact: true }).focus();
    await page.keyboard.press('Tab');
    // The row clicked before holds the listing's stop.
    assert.equal(await focusedName(), 'row Beta');
    assert.deepEqual(await focusedLook(), { outline: `solid 2px ${ACCENT}`, background: HOVER });
  });

  step('rows: arrows, Home, End; Enter opens a folder and the new listing takes the focus; Alt+ArrowUp comes back', async () => {
    const moves = [['ArrowDown', 'gamma.txt'], ['ArrowDown', 'gamma.txt'], ['Home', 'Alfa'], ['End', 'gamma.txt'], ['ArrowUp', 'Beta'], ['ArrowUp', 'Alfa']];
    for (const [key, name] of moves) {
      await page.keyboard.press(key);
      assert.equal(await focusedName(), `row ${name}`, `after ${key}`);
    }
    await page.keyboard.press('Enter');
    await waitForListing(page, 1);
    await eventually(async () => assert.equal(await focusedName(), 'row Interna'));
    await page.keyboard.press('Alt+ArrowUp');
    await waitForListing(page, 3);
    await eventually(async () => assert.equal(await focusedName(), 'row Alfa'));
  });

  step('Enter on a file downloads it; Delete moves it to the trash, and in the trash does nothing', async () => {
    await page.keyboard.press('End');
    assert.equal(await focusedName(), 'row gamma.txt');
    await page.keyboard.press('Enter');
    const url = await nextOpenedUrl(page);
    assert.equal((await fetch(url)).status, 200);

    await page.keyboard.press('Delete');
    await row(page, 'gamma.txt').waitFor({ state: 'detached' });
    await waitForListing(page, 2);
    await eventually(async () => assert.equal(await focusedName(), 'row Beta')); // the same place in the list
    const trashed = await env.api.list({ deleted: true });
    assert.deepEqual(trashed.files.map((f) => f.name), ['gamma.txt']);

    await page.getByTitle('Cestino', { exact: true }).click();
    await waitForListing(page, 1);
    await row(page, 'gamma.txt').focus();
    const before = env.serviceRequests.length;
    await page.keyboard.press('Delete');
    await page.waitForTimeout(300);
    assert.deepEqual(env.serviceRequests.slice(before), [], 'Delete in the trash sent a request');
    await page.getByTitle('Cestino', { exact: true }).click();
    await waitForListing(page, 2);
  });

  step('Ctrl+F focuses the search; Escape empties it with one listing', async () => {
    await page.keyboard.press('Control+f');
    assert.equal(await focusedName(), 'Cerca');
    await page.keyboard.insertText('alf'); // one edit, so one listing
    await row(page, 'Alfa').waitFor();
    await waitForListing(page, 1);
    const before = listingRequests().length;
    await page.keyboard.press('Escape');
    await waitForListing(page, 2);
    assert.equal(await page.getByRole('textbox', { name: 'Cerca' }).inputValue(), '');
    await page.waitForTimeout(300);
    assert.deepEqual(listingRequests().slice(before).map((r) => r.url), [`${env.serviceOrigin}/api/redar/files?`]);
  });

  step('F5 and Ctrl+R list again without reloading the document', async () => {
    await page.evaluate(() => { window.__sameDocument = true; });
    let navigations = 0;
    const onNavigation = (frame) => { if (frame === page.mainFrame()) navigations += 1; };
    page.on('framenavigated', onNavigation);
    for (const key of ['F5', 'Control+r']) {
      const before = listingRequests().length;
      await page.keyboard.press(key);
      await eventually(() => assert.equal(listingRequests().length, before + 1, `${key} did not list`));
      await waitForListing(page, 2);
    }
    page.off('framenavigated', onNavigation);
    assert.equal(navigations, 0);
    assert.equal(await page.evaluate(() => window.__sameDocument), true);
  });

  step('the new-folder bar: Escape closes it and the focus goes back to "Nuova cartella"', async () => {
    await page.getByTitle('Nuova cartella', { exact: true }).focus();
    await page.keyboard.press('Enter');
    const field = page.getByRole('textbox', { name: 'Nome cartella' });
    await field.waitFor();
    assert.equal(await focusedName(), 'Nome cartella');
    // Its close button is named in the accessibility tree.
    await page.getByRole('button', { name: 'Chiudi', exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await field.waitFor({ state: 'detached' });
    assert.equal(await focusedName(), 'Nuova cartella');
  });

  step('names: every button is named, the listing is a table with column headers', async () => {
    await page.getByTitle('Nuova cartella', { exact: true }).click();
    await waitForListing(page, 2);
    const tree = await page.locator('body').ariaSnapshot();
    const buttons = tree.split('\n').filter((line) => /^\s*- button\b/.test(line));
    assert.ok(buttons.length >= 12, tree);
    assert.deepEqual(buttons.filter((line) => !/- button "[^"]+"/.test(line)), [], 'buttons without a name');
    for (const name of ['Home', 'Nuova cartella', 'Carica', 'Cestino', 'Aggiorna', 'Crea', 'Chiudi', 'Esci', 'Preferiti', 'Cestina']) {
      assert.ok(buttons.some((line) => line.includes(`"${name}`)), `no button named ${name}:\n${tree}`);
    }
    const table = page.getByRole('table');
    for (const header of ['Nome', 'Dim.', 'Modificato', 'Azioni']) {
      await table.getByRole('columnheader', { name: header, exact: true }).waitFor();
    }
    await page.getByRole('textbox', { name: 'Cerca' }).waitFor();
    await page.getByRole('button', { name: 'Chiudi', exact: true }).click();
  });
});
