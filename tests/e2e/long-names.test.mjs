// Long names in Debian's Chromium against the real reference service: a name too long for its
// column ends in an ellipsis inside it, its row keeps the height of a short name's row, the marks
// after the name stay in view, the whole name is the row's tooltip and the cell's accessible name,
// and the listing never scrolls sideways, at any window width. Search and trash rows show the
// item's folder under its name.
// Run: node tests/e2e/long-names.test.mjs (REDAR_SERVICE_BIN names the service executable).
// The steps share one page and account and run in order; after a failure the rest are skipped.
import { describe } from 'node:test';
import assert from 'node:assert/strict';
import { suiteEnvironment } from './harness/suite.mjs';
import { flowSteps } from './harness/steps.mjs';
import { row, waitForListing, signIn, search } from './harness/page-actions.mjs';

const ACCOUNT = { email: 'nomi-lunghi@nuvora.test', password: 'Nomi-lunghi-91' };
const LONG_FOLDER = `Cartella ${'con un nome davvero lunghissimo '.repeat(6).trim()}`;
const LONG_FILE = `${'documento-senza-spazi-'.repeat(10)}fine.txt`;
const SHORT_FILE = 'breve.txt';

let env;
let page;

const step = flowSteps(() => env?.recorder);

/** What the listing lays out for the row whose name is `name`, read in the page. */
function layoutOf(name) {
  return page.evaluate((wanted) => {
    const table = document.querySelector('table');
    const area = table.parentElement;
    const tr = [...table.querySelectorAll('tbody > tr[data-row-index]')].find((r) => r.cells[0].textContent === wanted);
    const label = [...tr.cells[0].querySelectorAll('span')].find((s) => s.textContent === wanted);
    const cell = tr.cells[0].getBoundingClientRect();
    const marks = [...tr.cells[0].querySelectorAll('svg')].slice(1).map((svg) => svg.getBoundingClientRect());
    return {
      areaOverflow: area.scrollWidth - area.clientWidth,
      pageOverflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      cut: label.scrollWidth > label.clientWidth,
      textOverflow: getComputedStyle(label).textOverflow,
      labelInCell: label.getBoundingClientRect().right <= cell.right + 0.5,
      marksInCell: marks.every((m) => m.width > 0 && m.left >= cell.left && m.right <= cell.right + 0.5),
      marks: marks.length,
      height: tr.getBoundingClientRect().height,
      tooltip: tr.title,
      actionsRight: tr.cells[3].getBoundingClientRect().right,
      areaRight: area.getBoundingClientRect().right,
    };
  }, name);
}

describe('long names in Chromium against the reference service', () => {
  suiteEnvironment(ACCOUNT, { recordDialogs: true }, (started) => {
    env = started;
    page = started.page;
  });

  step('set-up: a long folder name with spaces, a long file name without, a short one; the long file a favourite', async () => {
    const folder = await env.api.createFolder(LONG_FOLDER);
    await env.api.upload('dentro.txt', 'dentro\n', folder.uid);
    await env.api.upload(LONG_FILE, 'lungo\n');
    await env.api.upload(SHORT_FILE, 'breve\n');
    await page.goto(env.pageOrigin);
    await signIn(page, ACCOUNT.email, ACCOUNT.password);
    await waitForListing(page, 3);
    await row(page, LONG_FILE).getByTitle('Preferiti').click();
    await waitForListing(page, 3);
  });

  for (const [width, height] of [[1280, 800], [760, 600], [480, 600]]) {
    step(`at ${width}×${height}: cut with an ellipsis in its column, one row height, no sideways scroll`, async () => {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const short = await layoutOf(SHORT_FILE);
      for (const [name, marks] of [[LONG_FOLDER, 0], [LONG_FILE, 1]]) {
        const seen = await layoutOf(name);
        assert.ok(seen.cut, `${name.slice(0, 20)}…: shown whole at ${width}px`);
        assert.equal(seen.textOverflow, 'ellipsis');
        assert.ok(seen.labelInCell, 'the name runs past its column');
        assert.equal(seen.marks, marks, 'the marks after the name');
        assert.ok(seen.marksInCell, 'a mark after the name is pushed out of its column');
        assert.ok(Math.abs(seen.height - short.height) < 1, `a long name's row is ${seen.height}px, a short one's ${short.height}px`);
        assert.equal(seen.tooltip, name);
        assert.ok(seen.areaOverflow <= 0, `the listing scrolls sideways by ${seen.areaOverflow}px`);
        assert.ok(seen.pageOverflow <= 0, `the page scrolls sideways by ${seen.pageOverflow}px`);
        assert.ok(seen.actionsRight <= seen.areaRight + 0.5, 'the row buttons lie outside the listing');
      }
    });
  }

  step('the whole name is the cell\'s accessible name, and the row\'s tooltip on hover', async () => {
    await page.setViewportSize({ width: 480, height: 600 });
    for (const name of [LONG_FOLDER, LONG_FILE]) {
      await page.getByRole('cell', { name, exact: true }).waitFor();
    }
    await row(page, LONG_FILE).hover();
    assert.equal(await row(page, LONG_FILE).getAttribute('title'), LONG_FILE);
  });

  step('search and trash rows show the folder under the name, "Home" at the root', async () => {
    const locationOf = (name) => row(page, name).locator('td').first().locator('span').nth(1).innerText();
    await search(page, 'dentro');
    await waitForListing(page, 1);
    assert.equal(await locationOf('dentro.txt'), LONG_FOLDER);
    await search(page, 'breve');
    await waitForListing(page, 1);
    assert.equal(await locationOf(SHORT_FILE), 'Home');
    await search(page, '');
    await waitForListing(page, 3);
    assert.equal(await row(page, SHORT_FILE).locator('td').first().locator('span').count(), 1, 'a folder listing shows a location');
    await row(page, SHORT_FILE).getByTitle('Cestina', { exact: true }).click();
    await waitForListing(page, 2);
    await page.getByTitle('Cestino', { exact: true }).click();
    await waitForListing(page, 1);
    assert.equal(await locationOf(SHORT_FILE), 'Home');
  });
});
