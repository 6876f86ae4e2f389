// Changes that cannot be taken back, and a service or session that goes away, in Debian's
// Chromium against the real reference service: the undo offered after a move to the trash, the
// question before a delete for good (Escape cancels, the focus held and given back), the lasting
// banner while the service is stopped and "Riprova" once it is back, and the session ended by the
// account's password changed on the service; a rename in place by F2, refused and then accepted;
// the app's own context menu by the right button, the Menu key and Shift+F10.
// Run: node tests/e2e/safe-changes.test.mjs (REDAR_SERVICE_BIN names the service executable).
// The steps share one page and account and run in order; after a failure the rest are skipped.
import { describe } from 'node:test';
import assert from 'node:assert/strict';
import { suiteEnvironment } from './harness/suite.mjs';
import { flowSteps } from './harness/steps.mjs';
import { row, waitForListing, signIn, storedToken } from './harness/page-actions.mjs';

const ACCOUNT = { email: 'prudenza@nuvora.test', password: 'Prudenza-prima-27' };
const NO_ANSWER = /ERR_(EMPTY_RESPONSE|CONNECTION_(RESET|CLOSED|REFUSED))/;
const UNAUTHORISED_LOG = /Failed to load resource: the server responded with a status of 401/;

let env;
let page;

const step = flowSteps(() => env?.recorder);
const messageArea = () => page.locator('[role=status]').last();
const dialog = () => page.getByRole('alertdialog', { name: 'Eliminare definitivamente?' });
const banner = () => page.getByRole('alert').filter({ hasText: 'Servizio non raggiungibile' });
const titleStatus = () => page.locator('[data-redar-drag-region]').innerText();
const focusedText = () => page.evaluate(() => document.activeElement?.getAttribute('title') ?? document.activeElement?.textContent);
const trashed = async () => (await env.api.list({ deleted: true })).files.map((f) => f.name);

describe('safe changes, an unreachable service and an expired session, in Chromium against the reference service', () => {
  suiteEnvironment(ACCOUNT, { recordDialogs: true }, (started) => {
    env = started;
    page = started.page;
  });

  step('set-up: two files, signed in', async () => {
    await env.api.upload('uno.txt', 'uno\n');
    await env.api.upload('due.txt', 'due\n');
    await page.goto(env.pageOrigin);
    await signIn(page, ACCOUNT.email, ACCOUNT.password);
    await waitForListing(page, 2);
  });

  step('"Cestina" says so with "Annulla", which brings the file back', async () => {
    await row(page, 'uno.txt').getByTitle('Cestina', { exact: true }).click();
    await waitForListing(page, 1);
    await messageArea().getByText('Spostato nel cestino').waitFor();
    assert.deepEqual(await trashed(), ['uno.txt']);
    await messageArea().getByRole('button', { name: 'Annulla' }).click();
    await row(page, 'uno.txt').waitFor();
    await waitForListing(page, 2);
    assert.deepEqual(await trashed(), []);
    assert.equal(await messageArea().innerText(), '');
  });

  step('a delete for good asks first: the focus held, Escape cancels and gives it back, "Elimina" deletes', async () => {
    await row(page, 'due.txt').getByTitle('Cestina', { exact: true }).click();
    await waitForListing(page, 1);
    await page.getByTitle('Cestino', { exact: true }).click();
    await waitForListing(page, 1);
    const remove = row(page, 'due.txt').getByTitle('Elimina', { exact: true });
    await remove.focus();
    await page.keyboard.press('Enter');
    await dialog().waitFor();
    assert.equal(await dialog().getByText('Non si potrà annullare.').count(), 1);
    assert.equal(await focusedText(), 'Annulla');
    for (const expected of ['Elimina', 'Annulla', 'Elimina']) {
      await page.keyboard.press('Tab');
      assert.equal(await focusedText(), expected, 'Tab leaves the question');
    }
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusedText(), 'Annulla');
    await page.keyboard.press('Escape');
    await dialog().waitFor({ state: 'detached' });
    assert.equal(await focusedText(), 'Elimina');
    assert.deepEqual(await trashed(), ['due.txt']);

    await remove.click();
    await dialog().getByRole('button', { name: 'Elimina' }).click();
    await page.getByText('Cestino vuoto', { exact: true }).waitFor();
    assert.deepEqual(await trashed(), []);
    await page.getByTitle('Cestino', { exact: true }).click();
    await waitForListing(page, 1);
  });

  step('F2 renames in place: a taken or invalid name is refused with its reason and kept, Escape gives back, Enter keeps', async () => {
    await env.api.upload('tre.txt', 'tre\n');
    await page.getByTitle('Aggiorna', { exact: true }).click();
    await waitForListing(page, 2);
    const renameField = page.getByRole('textbox', { name: 'Nuovo nome' });
    await row(page, 'uno.txt').click();
    await page.keyboard.press('F2');
    await renameField.waitFor();
    assert.equal(await renameField.inputValue(), 'uno.txt');
    await page.keyboard.press('Escape');
    await renameField.waitFor({ state: 'detached' });
    await row(page, 'uno.txt').waitFor();

    await page.keyboard.press('F2');
    for (const [typed, reason] of [
      ['tre.txt', 'Esiste già un elemento con questo nome'],
      ['a/b.txt', 'Nome non valido: non può essere vuoto, contenere "/" o essere "." o ".."'],
    ]) {
      env.recorder.allowOnce(/Failed to load resource: the server responded with a status of 40[09]/);
      await renameField.fill(typed);
      await page.keyboard.press('Enter');
      await page.getByRole('alert').getByText(reason, { exact: true }).waitFor();
      assert.equal(await renameField.inputValue(), typed, 'the typed name was lost');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Nuovo nome');
    }
    await renameField.fill('quattro.txt');
    await page.keyboard.press('Enter');
    await row(page, 'quattro.txt').waitFor();
    await waitForListing(page, 2);
    assert.deepEqual((await env.api.list()).files.map((f) => f.name).sort(), ['quattro.txt', 'tre.txt']);
    assert.equal(await page.evaluate(() => document.activeElement?.closest('tr')?.title), 'quattro.txt');
  });

  step('the app\'s context menu: right button on a row and outside, Menu key and Shift+F10, worked by the keyboard', async () => {
    const menu = page.getByRole('menu');
    const itemNames = () => menu.locator('[role^=menuitem]').allInnerTexts();
    await row(page, 'tre.txt').click({ button: 'right' });
    await page.getByRole('menu', { name: 'Azioni per tre.txt' }).waitFor();
    assert.deepEqual(await itemNames(), ['Scarica', 'Rinomina', 'Sposta in…', 'Copia in…', 'Condividi', 'Preferiti', 'Cestina']);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Scarica');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });

    const area = await page.locator('table').evaluate((t) => {
      const box = t.parentElement.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.bottom - 10 };
    });
    await page.mouse.click(area.x, area.y, { button: 'right' });
    await page.getByRole('menu', { name: 'Azioni' }).waitFor();
    assert.deepEqual(await itemNames(), ['Nuova cartella', 'Carica cartella', 'Aggiorna']);
    await page.keyboard.press('Escape');

    for (const key of ['ContextMenu', 'Shift+F10']) {
      await row(page, 'quattro.txt').focus();
      await page.keyboard.press(key);
      await page.getByRole('menu', { name: 'Azioni per quattro.txt' }).waitFor();
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Rinomina');
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => document.activeElement?.closest('tr')?.title), 'quattro.txt');
    }
    // Worked wholly by the keys: "Preferiti" through the menu marks the file.
    await page.keyboard.press('Shift+F10');
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await menu.waitFor({ state: 'detached' });
    await waitForListing(page, 2);
    const marked = (await env.api.list()).files.find((f) => f.name === 'quattro.txt');
    assert.equal(marked.isFavorite, true);
  });

  step('the service stopped: a lasting banner, no "Aggiornato"; back again, "Riprova" clears it', async () => {
    assert.match(await titleStatus(), /Aggiornato/);
    await env.stopService();
    for (let i = 0; i < 4; i += 1) env.recorder.allowOnce(NO_ANSWER);
    await page.getByTitle('Aggiorna', { exact: true }).click();
    await banner().waitFor();
    await page.waitForTimeout(5500); // past the short messages' time
    assert.equal(await banner().count(), 1);
    assert.doesNotMatch(await titleStatus(), /Aggiornato/);
    assert.match(await titleStatus(), /Non raggiungibile/);
    await row(page, 'quattro.txt').waitFor(); // the last listing stays on screen
    env.recorder.take(); // the unanswered requests, allowed above in whatever number Chromium logged them

    await env.startServiceAgain();
    await banner().getByRole('button', { name: 'Riprova' }).click();
    await banner().waitFor({ state: 'detached' });
    await waitForListing(page, 2);
    assert.match(await titleStatus(), /Aggiornato/);
  });

  step('the password changed on the service: the next request ends the session, token removed', async () => {
    assert.notEqual(await storedToken(page), null);
    await env.setPassword('Una-password-nuova-58');
    env.recorder.allowOnce(UNAUTHORISED_LOG);
    await page.getByTitle('Aggiorna', { exact: true }).click();
    await page.getByRole('alert').getByText('Sessione scaduta: accedi di nuovo', { exact: true }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Accedi' }).count(), 1);
    assert.equal(await storedToken(page), null);

    await signIn(page, ACCOUNT.email, 'Una-password-nuova-58');
    await waitForListing(page, 2);
  });
});
