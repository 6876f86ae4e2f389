// Many items at once, in Debian's Chromium against the real reference service (through the
// recording proxy, which also counts the requests under way at once): selecting by the mouse and
// by the keys, a selection kept across the listing that follows a change, moving by dragging onto
// a folder row and onto Home, by Ctrl+X / Ctrl+V, copying through the folder chooser worked by
// the keys and by dropping with Ctrl held, a folder refused inside itself, a name taken (keep both, then skip for all), a bulk
// move to the trash with one item gone meanwhile, "Svuota cestino", a target trashed meanwhile and
// a copy over the quota; axe-core's WCAG 2.1 AA
// rules in the new states (a selection, the chooser, the name-taken question).
// Run: node tests/e2e/selection.test.mjs (REDAR_SERVICE_BIN names the service executable).
// The steps share one page and account and run in order; after a failure the rest are skipped.
import { describe } from 'node:test';
import assert from 'node:assert/strict';
import { suiteEnvironment } from './harness/suite.mjs';
import { flowSteps } from './harness/steps.mjs';
import { row, waitForListing, signIn, eventually } from './harness/page-actions.mjs';
import { assertAccessible as assertAxe } from './harness/axe.mjs';

const ACCOUNT = { email: 'selezione@nuvora.test', password: 'Molti-insieme-44' };
const REFUSED_LOG = /Failed to load resource: the server responded with a status of 40[49]/;

let env;
let page;
const folders = {};

const step = flowSteps(() => env?.recorder);
const messageArea = () => page.locator('[role=status]').last();
const selectedNames = () => page.locator('tbody tr[aria-selected=true]').evaluateAll((rows) => rows.map((r) => r.title));
const namesIn = async (parentId) => (await env.api.list({ parentId })).files.map((f) => f.name).sort();
const focusedText = () => page.evaluate(() => document.activeElement?.textContent);
const openFolder = async (name, count) => {
  await row(page, name).dblclick();
  await waitForListing(page, count);
};
const goHome = async (count) => {
  await page.getByTitle('Home', { exact: true }).click();
  await waitForListing(page, count);
};
/**
 * WCAG 2.1 AA in a new state: every rule within `include` (what the state adds); with `rowsToo`,
 * also every rule but the colours' contrast on the whole page (whose listing keeps the colours
 * it had before, selected or not).
 */
async function assertAccessible(state, include, { rowsToo = false } = {}) {
  await assertAxe(page, `${state}, what it adds`, { context: { include: include.map((selector) => [selector]) } });
  if (rowsToo) await assertAxe(page, `${state}, the whole view`, { disableRules: ['color-contrast'] });
}

describe('selection, move, copy and bulk actions, in Chromium against the reference service', () => {
  suiteEnvironment(ACCOUNT, { proxy: true, recordDialogs: true }, (started) => {
    env = started;
    page = started.page;
  });

  step('set-up: two folders (one with a subfolder) and four files, signed in', async () => {
    folders.archivio = (await env.api.createFolder('Archivio')).uid;
    folders.progetti = (await env.api.createFolder('Progetti')).uid;
    folders.anno = (await env.api.createFolder('2026', folders.progetti)).uid;
    for (const name of ['a.txt', 'b.txt', 'c.txt', 'd.txt']) await env.api.upload(name, `${name}\n`);
    await page.goto(env.pageOrigin);
    await signIn(page, ACCOUNT.email, ACCOUNT.password);
    await waitForListing(page, 6);
  });

  step('the mouse: click, Shift+click, Ctrl+click; Ctrl+A selects the rows and no text; the count is said', async () => {
    await row(page, 'a.txt').click();
    await row(page, 'c.txt').click({ modifiers: ['Shift'] });
    assert.deepEqual(await selectedNames(), ['a.txt', 'b.txt', 'c.txt']);
    await page.getByRole('status').filter({ hasText: '3 elementi selezionati' }).waitFor();
    await row(page, 'b.txt').click({ modifiers: ['Control'] });
    assert.deepEqual(await selectedNames(), ['a.txt', 'c.txt']);
    await row(page, 'd.txt').click();
    assert.deepEqual(await selectedNames(), ['d.txt']);
    await page.getByRole('status').filter({ hasText: '1 elemento selezionato' }).waitFor();

    await page.keyboard.press('Control+a');
    assert.equal((await selectedNames()).length, 6);
    assert.equal(await page.evaluate(() => window.getSelection().toString()), '', 'Ctrl+A selected the page text');
    await assertAccessible('every row selected', ['tr[aria-selected=true] td:first-child'], { rowsToo: true });
    await page.keyboard.press('Escape');
    assert.deepEqual(await selectedNames(), []);
  });

  step('the keys: Shift+arrows select a range from the focused row, Space adds and takes out', async () => {
    await row(page, 'Archivio').focus();
    await page.keyboard.press('Shift+ArrowDown');
    await page.keyboard.press('Shift+ArrowDown');
    assert.deepEqual(await selectedNames(), ['Archivio', 'Progetti', 'a.txt']);
    await page.keyboard.press('Shift+ArrowUp');
    assert.deepEqual(await selectedNames(), ['Archivio', 'Progetti']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Space');
    assert.deepEqual(await selectedNames(), ['Archivio', 'Progetti', 'b.txt']);
    await page.keyboard.press('Space');
    assert.deepEqual(await selectedNames(), ['Archivio', 'Progetti']);
    await page.keyboard.press('Escape');
  });

  step('a selection of two marked by the menu stays selected across the listing that follows', async () => {
    await row(page, 'a.txt').click();
    await row(page, 'b.txt').click({ modifiers: ['Control'] });
    await row(page, 'b.txt').click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Azioni per 2 elementi' });
    await menu.waitFor();
    assert.deepEqual(await menu.locator('[role^=menuitem]').allInnerTexts(), ['Sposta in…', 'Copia in…', 'Preferiti', 'Cestina']);
    await menu.getByText('Preferiti', { exact: true }).click();
    await eventually(async () => {
      const marked = (await env.api.list()).files.filter((f) => f.isFavorite).map((f) => f.name).sort();
      assert.deepEqual(marked, ['a.txt', 'b.txt']);
    });
    await waitForListing(page, 6);
    assert.deepEqual(await selectedNames(), ['a.txt', 'b.txt']);
  });

  step('dragging the selection onto a folder row moves both, never more than 6 requests at once', async () => {
    env.proxy.takePeakInFlight();
    await row(page, 'a.txt').dragTo(row(page, 'Archivio'));
    await waitForListing(page, 4);
    assert.deepEqual(await namesIn(folders.archivio), ['a.txt', 'b.txt']);
    assert.equal(await row(page, 'a.txt').count(), 0);
    assert.ok(env.proxy.takePeakInFlight() <= 6);
  });

  step('Ctrl+X, then Ctrl+V in another folder moves the file there', async () => {
    await row(page, 'c.txt').click();
    await page.keyboard.press('Control+x');
    await openFolder('Progetti', 1);
    await page.keyboard.press('Control+v');
    await row(page, 'c.txt').waitFor();
    await waitForListing(page, 2);
    assert.deepEqual(await namesIn(folders.progetti), ['2026', 'c.txt']);
  });

  step('"Copia in…" opens the chooser: a tree worked by the keys; Enter copies into the folder chosen', async () => {
    await row(page, 'c.txt').click({ button: 'right' });
    await page.getByRole('menu').getByText('Copia in…', { exact: true }).click();
    const chooser = page.getByRole('dialog', { name: 'Copia in…' });
    const tree = chooser.getByRole('tree', { name: 'Cartelle' });
    await tree.getByRole('treeitem', { name: 'Progetti' }).waitFor();
    assert.equal(await focusedText(), 'Home');
    await assertAccessible('the folder chooser open', ['[role=dialog]'], { rowsToo: true });
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedText(), 'Progetti');
    assert.equal(await tree.getByRole('treeitem', { name: 'Progetti' }).getAttribute('aria-expanded'), 'false');
    await page.keyboard.press('ArrowRight');
    await tree.getByRole('treeitem', { name: '2026' }).waitFor();
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedText(), '2026');
    assert.equal(await tree.getByRole('treeitem', { name: '2026' }).getAttribute('aria-level'), '3');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await focusedText(), 'Progetti');
    // The focus stays in the dialog.
    for (const expected of ['Annulla', 'Copia qui', 'Progetti']) {
      await page.keyboard.press('Tab');
      assert.equal(await focusedText(), expected);
    }
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedText(), 'Archivio');
    await page.keyboard.press('Enter');
    await chooser.waitFor({ state: 'detached' });
    await eventually(async () => assert.deepEqual(await namesIn(folders.archivio), ['a.txt', 'b.txt', 'c.txt']));
    assert.deepEqual(await namesIn(folders.progetti), ['2026', 'c.txt']);
  });

  step('a folder into itself: barred in the chooser, and refused in Italian when pasted below itself', async () => {
    await goHome(3);
    await row(page, 'Progetti').click({ button: 'right' });
    await page.getByRole('menu').getByText('Sposta in…', { exact: true }).click();
    const chooser = page.getByRole('dialog', { name: 'Sposta in…' });
    const own = chooser.getByRole('treeitem', { name: 'Progetti' });
    await own.waitFor();
    assert.equal(await own.getAttribute('aria-disabled'), 'true');
    await own.click({ force: true }); // a barred row takes the focus all the same
    assert.equal(await chooser.getByRole('button', { name: 'Sposta qui' }).isDisabled(), true);
    await page.keyboard.press('Escape');
    await chooser.waitFor({ state: 'detached' });

    await row(page, 'Progetti').click();
    await page.keyboard.press('Control+x');
    await openFolder('Progetti', 2);
    await openFolder('2026', 0);
    env.recorder.allowOnce(REFUSED_LOG);
    await page.keyboard.press('Control+v');
    await messageArea().getByText('«Progetti»: Una cartella non può andare dentro se stessa', { exact: true }).waitFor();
    assert.deepEqual(await namesIn(null), ['Archivio', 'Progetti', 'd.txt']);
  });

  step('a name taken when dragging onto Home asks: "Mantieni entrambi" numbers the one that arrives', async () => {
    await env.api.upload('a.txt', 'another a\n');
    await goHome(4);
    await openFolder('Archivio', 3);
    await row(page, 'a.txt').click();
    await row(page, 'b.txt').click({ modifiers: ['Control'] });
    await row(page, 'a.txt').dragTo(page.getByTitle('Home', { exact: true }));
    const question = page.getByRole('alertdialog', { name: '«a.txt» esiste già in «Home»' });
    await question.waitFor();
    assert.equal(await focusedText(), 'Salta');
    await assertAccessible('the name-taken question', ['[role=alertdialog]'], { rowsToo: true });
    await question.getByRole('button', { name: 'Mantieni entrambi' }).click();
    await waitForListing(page, 1);
    assert.deepEqual(await namesIn(null), ['Archivio', 'Progetti', 'a (1).txt', 'a.txt', 'b.txt', 'd.txt']);
  });

  step('Ctrl+C, Ctrl+V with names taken: "Applica a tutti" with "Salta" skips them all after one question', async () => {
    await env.api.upload('b.txt', 'another b\n', folders.archivio);
    await env.api.upload('d.txt', 'another d\n', folders.archivio);
    await goHome(6);
    await row(page, 'b.txt').click();
    await row(page, 'd.txt').click({ modifiers: ['Control'] });
    await page.keyboard.press('Control+c');
    await openFolder('Archivio', 3);
    await page.keyboard.press('Control+v');
    const question = page.getByRole('alertdialog', { name: '«b.txt» esiste già in «Archivio»' });
    await question.getByRole('checkbox', { name: 'Applica a tutti' }).check();
    await question.getByRole('button', { name: 'Salta' }).click();
    await question.waitFor({ state: 'detached' });
    await waitForListing(page, 3);
    assert.equal(await page.getByRole('alertdialog').count(), 0);
    assert.deepEqual(await namesIn(folders.archivio), ['b.txt', 'c.txt', 'd.txt']);
  });

  step('Ctrl held while dropping onto Home copies: the file stays and a copy arrives', async () => {
    await row(page, 'c.txt').click();
    await page.keyboard.down('Control');
    await row(page, 'c.txt').dragTo(page.getByTitle('Home', { exact: true }));
    await page.keyboard.up('Control');
    await waitForListing(page, 3);
    await eventually(async () => assert.ok((await namesIn(null)).includes('c.txt')));
    assert.deepEqual(await namesIn(folders.archivio), ['b.txt', 'c.txt', 'd.txt']);
  });

  step('Delete on a selection of three, one deleted elsewhere meanwhile: two in the trash, one message for the third', async () => {
    await goHome(7);
    await row(page, 'a.txt').click();
    await row(page, 'b.txt').click({ modifiers: ['Control'] });
    await row(page, 'd.txt').click({ modifiers: ['Control'] });
    const gone = (await env.api.list()).files.find((f) => f.name === 'b.txt');
    const res = await fetch(`${env.directOrigin}/api/redar/files/${gone.uid}`, {
      method: 'DELETE', headers: { Authorization: `Bearer ${env.api.token}` },
    });
    assert.equal(res.status, 204);
    env.recorder.allowOnce(REFUSED_LOG);
    env.proxy.takePeakInFlight();
    await page.keyboard.press('Delete');
    await messageArea().getByText("«b.txt»: L'elemento non esiste più", { exact: true }).waitFor();
    await waitForListing(page, 4);
    assert.deepEqual((await env.api.list({ deleted: true })).files.map((f) => f.name).sort(), ['a.txt', 'd.txt']);
    assert.ok(env.proxy.takePeakInFlight() <= 6);
  });

  step('"Svuota cestino" asks first, then deletes every trashed item for good', async () => {
    await page.getByTitle('Cestino', { exact: true }).click();
    await waitForListing(page, 2);
    await page.getByRole('button', { name: 'Svuota cestino' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Eliminare definitivamente?' });
    await dialog.getByText('Non si potrà annullare.', { exact: true }).waitFor();
    await dialog.getByRole('button', { name: 'Annulla' }).click();
    assert.equal((await env.api.list({ deleted: true })).files.length, 2);
    await page.getByRole('button', { name: 'Svuota cestino' }).click();
    await dialog.getByRole('button', { name: 'Elimina' }).click();
    await page.getByText('Cestino vuoto', { exact: true }).waitFor();
    assert.deepEqual((await env.api.list({ deleted: true })).files, []);
  });

  step('refusals told in Italian: a target trashed while the chooser was open, a copy over the quota', async () => {
    await page.getByTitle('Cestino', { exact: true }).click();
    await waitForListing(page, 4);
    const old = (await env.api.createFolder('Vecchia')).uid;
    const { used } = (await env.api.list()).storage;
    // [menu entry, its button, the folder chosen, what happens meanwhile, the message, items listed before]
    const cases = [
      ['Sposta in…', 'Sposta qui', 'Vecchia', async () => {
        const res = await fetch(`${env.directOrigin}/api/redar/files/${old}`, {
          method: 'PUT',
          headers: { Authorization: `Bearer ${env.api.token}`, 'Content-Type': 'application/json' },
          body: JSON.stringify({ isDeleted: true }),
        });
        assert.equal(res.status, 200);
      }, "«a (1).txt»: L'elemento o la cartella di destinazione è nel cestino", 5],
      ['Copia in…', 'Copia qui', 'Archivio', () => env.setQuota(Number(used)), '«a (1).txt»: Spazio esaurito', 4],
    ];
    for (const [entry, confirm, folder, meanwhile, message, before] of cases) {
      await page.getByTitle('Aggiorna', { exact: true }).click();
      await waitForListing(page, before);
      await row(page, 'a (1).txt').click({ button: 'right' });
      await page.getByRole('menu').getByText(entry, { exact: true }).click();
      const chooser = page.getByRole('dialog', { name: entry });
      await chooser.getByRole('treeitem', { name: folder }).click();
      await meanwhile();
      env.recorder.allowOnce(/Failed to load resource: the server responded with a status of 4(09|13)/);
      await chooser.getByRole('button', { name: confirm }).click();
      await messageArea().getByText(message, { exact: true }).waitFor();
      await waitForListing(page, 4);
    }
    await env.setQuota(10 * 2 ** 30);
    assert.deepEqual(await namesIn(null), ['Archivio', 'Progetti', 'a (1).txt', 'c.txt']);
    assert.deepEqual(await namesIn(old), []);
    assert.deepEqual(await namesIn(folders.archivio), ['b.txt', 'c.txt', 'd.txt']);
  });
});
