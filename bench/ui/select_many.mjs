// Selecting 20,000 listed items at once (Ctrl+A) against selecting one (a click), in Debian's
// Chromium: the built document against the real reference service, whose answer to the root's
// listing is replaced on its way to the page by a synthetic one of 20,000 items (listingData.mjs).
// Each run times, in the page, one click and one Ctrl+A in turns, each from nothing selected: from
// the event to the end of its work (the update drawn and laid out), and to the second animation
// frame after it (the frame that shows it painted; a whole number of frames at the display's rate).
// Usage: node bench/ui/select_many.mjs [runs]   (REDAR_SERVICE_BIN names the service executable)
import { startEnvironment } from '../../tests/e2e/harness/environment.mjs';
import { signIn, waitForListing } from '../../tests/e2e/harness/page-actions.mjs';
import { listingBody } from './listingData.mjs';

const RUNS = Number(process.argv[2] ?? 15);
const COUNT = 20000;
const GOAL = 1.5;
const account = { email: 'selezione-bench@nuvora.test', password: 'Ventimila-righe-30' };
const body = JSON.stringify(listingBody(COUNT));

const env = await startEnvironment(account);
const { page } = env;
try {
  await page.route((url) => url.origin === env.serviceOrigin && url.pathname === '/api/redar/files' && url.search === '', async (route) => {
    if (route.request().method() !== 'GET') return route.continue();
    const response = await route.fetch();
    return route.fulfill({ response, body, headers: { ...response.headers(), 'content-type': 'application/json' } });
  });
  await page.goto(env.pageOrigin);
  await signIn(page, account.email, account.password);
  await waitForListing(page, COUNT);

  /** ms from dispatching `kind` on the first row to its work done and to the second frame after it; then nothing selected again. */
  const time = (kind) => page.evaluate(async (kind) => {
    const row = document.querySelector('tbody tr[data-row-index="0"]');
    row.focus();
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const start = performance.now();
    if (kind === 'one') row.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    else row.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true }));
    await Promise.resolve(); // the update React flushes at the event's end
    void document.body.offsetHeight; // laid out
    const work = performance.now() - start;
    await frame();
    await frame();
    const painted = performance.now() - start;
    const selected = document.querySelectorAll('tbody tr[aria-selected=true]').length;
    const said = [...document.querySelectorAll('[role=status]')].some((el) => /selezionat/.test(el.textContent));
    row.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await frame();
    if (selected === 0 || !said) throw new Error(`${kind}: nothing was selected`);
    return { work, painted };
  }, kind);

  const times = { one: [], all: [], oneWork: [], allWork: [] };
  await time('one');
  await time('all');
  for (let i = 0; i < RUNS; i += 1) {
    for (const kind of i % 2 === 0 ? ['one', 'all'] : ['all', 'one']) {
      const { work, painted } = await time(kind);
      times[kind].push(painted);
      times[`${kind}Work`].push(work);
    }
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const [one, all] = [median(times.one), median(times.all)];
  const [oneWork, allWork] = [median(times.oneWork), median(times.allWork)];
  console.log(`select 1 of ${COUNT} (click):  work ${oneWork.toFixed(2)} ms, painted after ${one.toFixed(1)} ms`);
  console.log(`select all ${COUNT} (Ctrl+A):  work ${allWork.toFixed(2)} ms, painted after ${all.toFixed(1)} ms`);
  console.log(`ratio all / one: work ${(allWork / oneWork).toFixed(2)}, painted ${(all / one).toFixed(2)} (goal: at most ${GOAL})`);
} finally {
  await env.teardown();
}
