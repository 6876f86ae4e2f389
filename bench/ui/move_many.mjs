// Moving 1,000 selected files by dragging them onto a folder row, against moving one, in Debian's
// Chromium against the real reference service on loopback (through the recording proxy of the
// end-to-end tests). Each run times, in the page, from the drop to the painted listing that shows
// the source folder with the target folder alone; between runs the files are put back through the
// service's API. It also prints the most requests the proxy saw under way at once during the moves,
// and the floor the service sets: the same moves sent straight from Node, 6 at a time, without a
// browser, its preflights or a listing (each move is one durable commit of the service's metadata).
// Usage: node bench/ui/move_many.mjs [runs]   (REDAR_SERVICE_BIN names the service executable)
import { startEnvironment } from '../../tests/e2e/harness/environment.mjs';
import { row, signIn, waitForListing } from '../../tests/e2e/harness/page-actions.mjs';
import { runBatch } from './boundedRun.mjs';

const RUNS = Number(process.argv[2] ?? 3);
const MANY = 1000;
const GOAL = 10;
const account = { email: 'spostamenti@nuvora.test', password: 'Mille-insieme-71' };

const env = await startEnvironment(account, { proxy: true });
const { page, api, proxy, directOrigin } = env;
try {
  await api.signIn(account.email, account.password);
  const setUp = async (name, count) => {
    const source = (await api.createFolder(name)).uid;
    const target = (await api.createFolder('Destinazione', source)).uid;
    const files = await runBatch(Array.from({ length: count }, (_, i) => `file-${String(i).padStart(4, '0')}.txt`), 16,
      (fileName) => api.upload(fileName, `${fileName}\n`, source));
    return { name, source, target, files: files.map((f) => f.uid), count };
  };
  const one = await setUp('Uno', 1);
  const many = await setUp('Mille', MANY);

  const moveAll = (set, parentId, lanes) => runBatch(set.files, lanes, async (uid) => {
    const res = await fetch(`${directOrigin}/api/redar/files/${uid}`, {
      method: 'PUT',
      headers: { Authorization: `Bearer ${api.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ parentId }),
    });
    if (!res.ok) throw new Error(`moving ${uid} answered ${res.status}`);
  });
  const putBack = (set) => moveAll(set, set.source, 16);
  /** The same moves from Node, 6 at a time: ms until the last answer; then put back. */
  async function floor(set) {
    const start = performance.now();
    await moveAll(set, set.target, 6);
    const ms = performance.now() - start;
    await putBack(set);
    return ms;
  }

  page.setDefaultTimeout(120000);
  await page.goto(env.pageOrigin);
  await signIn(page, account.email, account.password);
  await waitForListing(page, 2);
  await page.evaluate(() => window.addEventListener('drop', () => { window.__dropAt = performance.now(); }, true));

  /** Opens the set's folder, selects its files, drags them onto its target row; ms from drop to the painted result. */
  async function move(set) {
    await page.getByTitle('Home', { exact: true }).click();
    await waitForListing(page, 2);
    await row(page, set.name).dblclick();
    await waitForListing(page, set.count + 1);
    await row(page, 'file-0000.txt').click();
    if (set.count > 1) {
      await page.keyboard.press('Control+a');
      await row(page, 'Destinazione').click({ modifiers: ['Control'] }); // the target is not moved
    }
    proxy.takePeakInFlight();
    await row(page, 'file-0000.txt').dragTo(row(page, 'Destinazione'));
    await page.waitForFunction(() => {
      const table = document.querySelector('table');
      const counted = [...document.querySelectorAll('div, span')].some((el) => el.textContent === '1 elementi');
      const done = table !== null && counted && !document.body.innerText.includes('Caricamento...');
      if (done) window.__doneAt = performance.now();
      return done;
    }, null, { polling: 'raf' });
    const ms = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(window.__doneAt - window.__dropAt))));
    const peak = proxy.takePeakInFlight();
    await putBack(set);
    return { ms, peak };
  }

  const times = { one: [], many: [], floorOne: [], floorMany: [] };
  let peak = 0;
  await move(one); // warm-up
  for (let i = 0; i < RUNS; i += 1) {
    for (const [key, set] of i % 2 === 0 ? [['one', one], ['many', many]] : [['many', many], ['one', one]]) {
      const run = await move(set);
      times[key].push(run.ms);
      peak = Math.max(peak, run.peak);
      times[key === 'one' ? 'floorOne' : 'floorMany'].push(await floor(set));
    }
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const [t1, tn] = [median(times.one), median(times.many)];
  console.log(`move 1 file:      median ${t1.toFixed(1)} ms  (${times.one.map((t) => t.toFixed(0)).join(', ')})`);
  console.log(`move ${MANY} files:  median ${tn.toFixed(1)} ms  (${times.many.map((t) => t.toFixed(0)).join(', ')})`);
  console.log(`ratio ${MANY} / 1: ${(tn / t1).toFixed(2)} (goal: at most ${GOAL})`);
  const [f1, fn] = [median(times.floorOne), median(times.floorMany)];
  console.log(`the service alone (Node, 6 at a time): 1 move ${f1.toFixed(1)} ms, ${MANY} moves ${fn.toFixed(1)} ms`);
  console.log(`the app's time over the service's: 1 file ${(t1 / f1).toFixed(2)}, ${MANY} files ${(tn / fn).toFixed(2)}`);
  console.log(`most requests under way at once at the proxy: ${peak} (goal: at most 6)`);
} finally {
  await env.teardown();
}
