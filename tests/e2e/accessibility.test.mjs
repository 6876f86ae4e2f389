// The app's states checked with axe-core for WCAG 2.1 A and AA, in Debian's Chromium against the
// real reference service: long names in the listing, search and trash rows with their location, the
// context menu open, rename in place and its refusal, the undo message, the question before a delete for good, the
// unreachable banner and the sign-in view of an expired session. Each state is entered the way a
// user gets there, checked whole, then left.
// Run: node tests/e2e/accessibility.test.mjs (REDAR_SERVICE_BIN names the service executable).
// The steps share one page and account and run in order; after a failure the rest are skipped.
import { describe } from 'node:test';
import assert from 'node:assert/strict';
import { suiteEnvironment } from './harness/suite.mjs';
import { flowSteps } from './harness/steps.mjs';
import { row, waitForListing, signIn, search } from './harness/page-actions.mjs';
import { assertAccessible, axeViolations } from './harness/axe.mjs';

const ACCOUNT = { email: 'accessibile@nuvora.test', password: 'Accessibile-per-tutti-33' };
const NEW_PASSWORD = 'Accessibile-di-nuovo-71';
const LONG_FILE = `${'un-nome-di-file-molto-lungo-'.repeat(8)}fine.txt`;
const FOLDER = 'Documenti di lavoro';
const NO_ANSWER = /ERR_(EMPTY_RESPONSE|CONNECTION_(RESET|CLOSED|REFUSED))/;
const UNAUTHORISED_LOG = /Failed to load resource: the server responded with a status of 401/;

// The views' own greys (#999, #bbb, #ccc on white and #fafaf8) are fixed by the app's design and fall
// short of WCAG's contrast ratio; the whole view is checked without that rule, while what each state
// adds is checked with it.
const SPEC_PALETTE_RULES = ['color-contrast'];

let env;
let page;

const step = flowSteps(() => env?.recorder);
const menu = () => page.getByRole('menu');
const dialog = () => page.getByRole('alertdialog', { name: 'Eliminare definitivamente?' });
const banner = () => page.getByRole('alert').filter({ hasText: 'Servizio non raggiungibile' });
const renameField = () => page.getByRole('textbox', { name: 'Nuovo nome' });
const closeMenu = async () => {
  await page.keyboard.press('Escape');
  await menu().waitFor({ state: 'detached' });
};
const locationOf = (name) => row(page, name).locator('td').first().locator('span').nth(1);

// Each state: how a user reaches it, what shows it is there, the part it adds to the view (checked
// with every rule), and how it is left for the next one.
const STATES = [
  {
    name: 'the listing with a long name cut by an ellipsis',
    part: `tr[title="${LONG_FILE}"] > td:first-child`,
    enter: async () => {},
    shown: () => row(page, LONG_FILE).waitFor(),
    leave: async () => {},
  },
  {
    name: 'search results with their location',
    part: 'tbody td:first-child',
    enter: () => search(page, 'dentro'),
    shown: async () => {
      await waitForListing(page, 1);
      assert.equal(await locationOf('dentro.txt').innerText(), FOLDER);
    },
    leave: async () => {
      await search(page, '');
      await waitForListing(page, 4);
    },
  },
  {
    name: 'the context menu open on a row',
    part: '[role=menu]',
    enter: () => row(page, 'uno.txt').click({ button: 'right' }),
    shown: () => page.getByRole('menu', { name: 'Azioni per uno.txt' }).waitFor(),
    leave: closeMenu,
  },
  {
    name: 'the context menu open on the listing',
    part: '[role=menu]',
    enter: async () => {
      const area = await page.locator('table').evaluate((t) => {
        const box = t.parentElement.getBoundingClientRect();
        return { x: box.left + box.width / 2, y: box.bottom - 10 };
      });
      await page.mouse.click(area.x, area.y, { button: 'right' });
    },
    shown: () => page.getByRole('menu', { name: 'Azioni' }).waitFor(),
    leave: closeMenu,
  },
  {
    name: 'rename in place',
    part: 'td:has(input[aria-label="Nuovo nome"])',
    enter: async () => {
      await row(page, 'uno.txt').click();
      await page.keyboard.press('F2');
    },
    shown: () => renameField().waitFor(),
    leave: async () => {},
  },
  {
    name: 'a rename refused, with its reason',
    part: 'td:has(input[aria-label="Nuovo nome"])',
    enter: async () => {
      env.recorder.allowOnce(/Failed to load resource: the server responded with a status of 409/);
      await renameField().fill('due.txt');
      await page.keyboard.press('Enter');
    },
    shown: () => page.getByRole('alert').getByText('Esiste già un elemento con questo nome', { exact: true }).waitFor(),
    leave: async () => {
      await page.keyboard.press('Escape');
      await renameField().waitFor({ state: 'detached' });
    },
  },
  {
    name: 'the undo message after a move to the trash',
    part: '[role=status]:has(button)',
    enter: () => row(page, 'due.txt').getByTitle('Cestina', { exact: true }).click(),
    shown: () => page.locator('[role=status]').last().getByRole('button', { name: 'Annulla' }).waitFor(),
    leave: () => waitForListing(page, 3),
  },
  {
    name: 'trash rows with their location',
    part: 'tbody td:first-child',
    enter: () => page.getByTitle('Cestino', { exact: true }).click(),
    shown: async () => {
      await waitForListing(page, 1);
      assert.equal(await locationOf('due.txt').innerText(), 'Home');
    },
    leave: async () => {},
  },
  {
    name: 'the question before a delete for good',
    part: '[role=alertdialog]',
    enter: () => row(page, 'due.txt').getByTitle('Elimina', { exact: true }).click(),
    shown: () => dialog().waitFor(),
    leave: async () => {
      await page.keyboard.press('Escape');
      await dialog().waitFor({ state: 'detached' });
      await page.getByTitle('Cestino', { exact: true }).click();
      await waitForListing(page, 3);
    },
  },
  {
    name: 'the unreachable banner',
    part: '[role=alert]:has(button)',
    enter: async () => {
      await env.stopService();
      for (let i = 0; i < 4; i += 1) env.recorder.allowOnce(NO_ANSWER);
      await page.getByTitle('Aggiorna', { exact: true }).click();
    },
    shown: () => banner().waitFor(),
    leave: async () => {
      env.recorder.take(); // the unanswered requests, in whatever number Chromium logged them
      await env.startServiceAgain();
      await banner().getByRole('button', { name: 'Riprova' }).click();
      await banner().waitFor({ state: 'detached' });
      await waitForListing(page, 3);
    },
  },
  {
    name: 'the sign-in view after the session expired',
    part: 'p[role=alert]',
    enter: async () => {
      await env.setPassword(NEW_PASSWORD);
      env.recorder.allowOnce(UNAUTHORISED_LOG);
      await page.getByTitle('Aggiorna', { exact: true }).click();
    },
    shown: () => page.getByRole('alert').getByText('Sessione scaduta: accedi di nuovo', { exact: true }).waitFor(),
    leave: async () => {
      await signIn(page, ACCOUNT.email, NEW_PASSWORD);
      await waitForListing(page, 3);
    },
  },
];

describe('the app\'s states are WCAG 2.1 AA clean under axe-core, in Chromium against the reference service', () => {
  suiteEnvironment(ACCOUNT, { recordDialogs: true }, (started) => {
    env = started;
    page = started.page;
  });

  step('set-up: a folder with a file inside, two files and one with a long name, signed in', async () => {
    const folder = await env.api.createFolder(FOLDER);
    await env.api.upload('dentro.txt', 'dentro\n', folder.uid);
    await env.api.upload('uno.txt', 'uno\n');
    await env.api.upload('due.txt', 'due\n');
    await env.api.upload(LONG_FILE, 'lungo\n');
    await page.goto(env.pageOrigin);
    await signIn(page, ACCOUNT.email, ACCOUNT.password);
    await waitForListing(page, 4);
  });

  step('the check sees a fault: a button without a name added to the page is reported', async () => {
    await page.evaluate(() => document.body.append(Object.assign(document.createElement('button'), { id: 'senza-nome' })));
    const found = await axeViolations(page);
    await page.evaluate(() => document.getElementById('senza-nome').remove());
    const rule = found.find((v) => v.id === 'button-name');
    assert.ok(rule, `axe did not report the nameless button: ${JSON.stringify(found.map((v) => v.id))}`);
    assert.deepEqual(rule.nodes.map((n) => n.target), ['#senza-nome']);
  });

  for (const state of STATES) {
    step(state.name, async () => {
      await state.enter();
      await state.shown();
      await assertAccessible(page, `${state.name}, what it adds`, { context: state.part });
      await assertAccessible(page, `${state.name}, the whole view`, { disableRules: SPEC_PALETTE_RULES });
      await state.leave();
    });
  }
});
