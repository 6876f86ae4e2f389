// A long listing in Debian's Chromium against the real reference service: the table draws a
// window of rows in one scrollbar sized for all of them, shows the right rows at any offset,
// reaches and acts on rows far down, counts every item, keeps its offset across the listing
// that follows an operation or "Aggiorna", starts at the top in another folder, and is walked
// with the keyboard into rows not drawn yet.
// Run: node tests/e2e/big-listing.test.mjs (REDAR_SERVICE_BIN names the service executable).
import { describe, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { suiteEnvironment } from './harness/suite.mjs';
import { row, eventually, waitForListing, signIn, search, nextOpenedUrl } from './harness/page-actions.mjs';

const ACCOUNT = { email: 'lunga@nuvora.test', password: 'Elenco-lungo-77' };
const FOLDERS = 12;
const FILES = 420;
const TOTAL = FOLDERS + FILES;

let env;
let page;
let listed; // the root's items in the service's order

/** The content area (the scrolling container) and what it shows, read in the page. */
function viewState() {
  return page.evaluate(() => {
    const table = document.querySelector('table');
    const area = table.parentElement;
    const box = area.getBoundingClientRect();
    const visible = [...table.querySelectorAll('tbody > tr[aria-rowindex]')]
      .map((tr) => ({ tr, rect: tr.getBoundingClientRect() }))
      .filter(({ rect }) => rect.bottom > box.top && rect.top < box.top + area.clientHeight);
    const hit = (y) => document.elementFromPoint(box.left + 40, y)?.closest('tr')?.getAttribute('aria-rowindex') ?? null;
    return {
      scrollTop: area.scrollTop,
      scrollHeight: area.scrollHeight,
      clientHeight: area.clientHeight,
      drawn: table.querySelectorAll('tbody > tr[aria-rowindex]').length,
      // The name is the cell's first text; a search listing shows the item's location under it.
      visible: visible.map(({ tr }) => [Number(tr.getAttribute('aria-rowindex')) - 2, tr.cells[0].querySelector('span').textContent]),
      // What lies under the view's bottom edge and just below the header: a drawn row, never a spacer.
      bottomRow: hit(box.top + area.clientHeight - 2),
      rowHeight: visible[0]?.rect.height ?? 0,
    };
  });
}

async function scrollArea(top) {
  await page.evaluate((y) => { document.querySelector('table').parentElement.scrollTop = y; }, top);
  // Two frames: the scroll event is handled, then the new window of rows is laid out.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

/** Checks that the rows in view are consecutive items of the listing in its order, filling the view. */
function assertRightRows(state, what) {
  assert.ok(state.visible.length > 3, `${what}: hardly any rows in view`);
  const [first] = state.visible[0];
  state.visible.forEach(([index, name], k) => {
    assert.equal(index, first + k, `${what}: rows in view are not consecutive`);
    assert.equal(name, listed[index].name, `${what}: row ${index} shows the wrong item`);
  });
  assert.notEqual(state.bottomRow, null, `${what}: a blank gap at the bottom of the view`);
}

/** Resolves when the next folder listing has been answered. */
const nextListing = () =>
  page.waitForResponse((r) => r.request().method() === 'GET' && r.url().includes('/api/redar/files?'));

describe('a long listing in Chromium against the reference service', () => {
  suiteEnvironment(ACCOUNT, {}, (started) => {
    env = started;
    page = started.page;
    page.setDefaultTimeout(15000);
  });

  before(async () => {
    for (let i = 0; i < FOLDERS; i += 1) await env.api.createFolder(`Cartella ${String(i).padStart(2, '0')}`);
    let next = 0;
    const worker = async () => {
      while (next < FILES) {
        const i = next++;
        await env.api.upload(`voce-${String(i).padStart(4, '0')}.txt`, `contenuto ${i}\n`);
      }
    };
    await Promise.all([worker(), worker(), worker(), worker()]);
    listed = (await env.api.list()).files;
    assert.equal(listed.length, TOTAL);
    await page.goto(env.pageOrigin);
    await signIn(page, ACCOUNT.email, ACCOUNT.password);
    await waitForListing(page, TOTAL);
  }, { timeout: 200000 });

  test('draws a window of rows under a scrollbar sized for all, the right ones at any offset', async () => {
    const top = await viewState();
    assert.ok(top.drawn < 100, `${top.drawn} rows drawn for ${TOTAL} items`);
    assert.ok(top.scrollHeight >= TOTAL * top.rowHeight, `scroll height ${top.scrollHeight} is short of every row`);
    assertRightRows(top, 'at the top');
    assert.equal(top.visible[0][0], 0);

    const max = top.scrollHeight - top.clientHeight;
    for (const offset of [1, 777, Math.round(max / 2) + 13, max - 5, max]) {
      await scrollArea(offset);
      assertRightRows(await viewState(), `at offset ${offset}`);
    }
    const end = await viewState();
    assert.equal(end.visible.at(-1)[0], TOTAL - 1, 'the last item cannot be reached');
    await page.getByText(`${TOTAL} elementi`, { exact: true }).waitFor();
  });

  test('acts on rows far down the list, and the listing after each operation keeps the offset', async () => {
    const favourite = listed[TOTAL - 8];
    const trashed = listed[TOTAL - 5];
    await scrollArea(1e6);
    const bottom = (await viewState()).scrollTop;

    // The count does not change: wait for the listing that follows the change itself.
    const favouriteListing = nextListing();
    await row(page, favourite.name).getByTitle('Preferiti').click();
    await favouriteListing;
    await waitForListing(page, TOTAL);
    await eventually(async () => {
      const item = (await env.api.list()).files.find((f) => f.uid === favourite.uid);
      assert.equal(item.isFavorite, true);
    });
    const afterFavourite = await viewState();
    assert.equal(afterFavourite.scrollTop, bottom, 'the favourite\'s listing moved the view');
    assertRightRows(afterFavourite, 'after the favourite');

    await row(page, trashed.name).getByTitle('Cestina').click();
    await waitForListing(page, TOTAL - 1);
    listed = (await env.api.list()).files;
    assert.ok(!listed.some((f) => f.uid === trashed.uid), 'the trashed file is still listed');
    const afterTrash = await viewState();
    // One row fewer: the same offset clamped to the shorter table.
    assert.ok(Math.abs(afterTrash.scrollTop - Math.min(bottom, afterTrash.scrollHeight - afterTrash.clientHeight)) <= 1,
      `offset ${afterTrash.scrollTop} after the trash listing, was ${bottom}`);
    assertRightRows(afterTrash, 'after the trash');

    const far = listed[listed.length - 3];
    await row(page, far.name).dblclick();
    const link = await nextOpenedUrl(page);
    assert.equal(await (await fetch(link)).text(), `contenuto ${Number(far.name.slice(5, 9))}\n`);
  });

  test('"Aggiorna" keeps the offset; another folder starts at the top', async () => {
    await scrollArea(4000);
    const kept = (await viewState()).scrollTop;
    const refreshed = nextListing();
    await page.getByTitle('Aggiorna').click();
    await refreshed;
    await waitForListing(page, TOTAL - 1);
    const after = await viewState();
    assert.equal(after.scrollTop, kept);
    assertRightRows(after, 'after "Aggiorna"');

    // The folders come first: the last of them is in view a little way down.
    const folder = listed[FOLDERS - 1];
    await scrollArea(200);
    assert.ok((await viewState()).scrollTop > 0);
    await row(page, folder.name).dblclick();
    await page.getByText('Nessun file', { exact: true }).waitFor();
    await page.getByTitle('Home').click();
    await waitForListing(page, TOTAL - 1);
    const home = await viewState();
    assert.equal(home.scrollTop, 0, 'back in the root the view did not start at the top');
    assert.equal(home.visible[0][0], 0);

    await scrollArea(4000);
    await search(page, 'voce-03');
    await waitForListing(page, 100);
    const found = await viewState();
    assert.equal(found.scrollTop, 0, 'a search did not start at the top');
    assert.equal(found.visible[0][1], 'voce-0300.txt');
  });

  test('the keyboard reaches rows not drawn yet: End, Home, and the Tab stop after scrolling away', async () => {
    await page.getByTitle('Home').click();
    await waitForListing(page, TOTAL - 1);
    listed = (await env.api.list()).files;
    const focused = () => page.evaluate(() => {
      const row = document.activeElement?.closest('tr');
      const area = document.querySelector('table').parentElement.getBoundingClientRect();
      const rect = row?.getBoundingClientRect();
      return row ? {
        index: Number(row.getAttribute('aria-rowindex')) - 2,
        name: row.cells[0].textContent,
        inView: rect.top >= area.top - 1 && rect.bottom <= area.bottom + 1,
      } : null;
    });

    await page.locator('tbody > tr[tabindex="0"]').focus();
    await page.keyboard.press('End');
    let now = await focused();
    assert.deepEqual(now, { index: listed.length - 1, name: listed.at(-1).name, inView: true });
    await page.keyboard.press('ArrowUp');
    now = await focused();
    assert.equal(now.index, listed.length - 2);
    assert.ok(now.inView);
    await page.keyboard.press('Home');
    assert.deepEqual(await focused(), { index: 0, name: listed[0].name, inView: true });

    // The stop's row scrolled out of the drawn window: Tab still lands on a row of the listing.
    await page.getByTitle('Aggiorna').focus();
    await scrollArea(6000);
    await page.keyboard.press('Tab');
    now = await focused();
    assert.ok(now && now.index > 0, `Tab after scrolling away reached ${JSON.stringify(now)}`);
    await page.keyboard.press('ArrowDown');
    const next = await focused();
    assert.equal(next.index, now.index + 1);
    assert.ok(next.inView);
  });
});
