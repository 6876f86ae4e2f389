// Drives the real UI in the host for the listing benchmark. Expects window.__drive with
// { email, password, sizes, runs, stayIn }: signs in when the sign-in view shows, then for each
// run and each size opens the folder "Cartella <size>" and times "Aggiorna" until the listing is
// drawn; then opens "Cartella <stayIn>" and reports { times: { size: [ms...] } } through the title.
(async () => {
  const { until, byText, row, type, report } = window.__hostServiceHelpers;
  const { email, password, sizes, runs, stayIn } = window.__drive;
  const result = { times: {} };
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const statusCount = () => [...document.querySelectorAll('span')].find((s) => /^\d+ elementi$/.test(s.textContent));
  // The area holds the table beside its live region; "Caricamento..." takes the table's place.
  const contentArea = () => document.querySelector('table')?.parentElement;
  const hasTable = (area) => area.querySelector(':scope > table') !== null;
  const drawn = (count) => {
    const area = contentArea();
    return area && hasTable(area) && statusCount()?.textContent === `${count} elementi`;
  };
  async function open(size) {
    document.querySelector('button[title="Home"]').click();
    const folder = await until('the folder row', () => row(`Cartella ${size}`));
    folder.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    await until(`the listing of ${size}`, () => drawn(size), 60000);
  }
  async function timeRefresh(size) {
    const area = contentArea();
    let sawLoading = false;
    const watcher = new MutationObserver(() => {
      if (!hasTable(area)) sawLoading = true;
    });
    watcher.observe(area, { childList: true });
    const started = performance.now();
    document.querySelector('button[title="Aggiorna"]').click();
    for (;;) {
      await frame();
      if (sawLoading && drawn(size)) break;
      if (performance.now() - started > 120000) throw new Error(`the listing of ${size} was not drawn`);
    }
    await new Promise((resolve) => setTimeout(resolve, 0)); // after the frame that shows it is painted
    watcher.disconnect();
    return performance.now() - started;
  }
  try {
    const emailField = await until('a view', () =>
      document.querySelector('input[placeholder="Email"]') || statusCount());
    if (emailField instanceof HTMLInputElement) {
      await type(emailField, email);
      await type(document.querySelector('input[placeholder="Password"]'), password);
      byText('button', 'Accedi').click();
    }
    await until('the main view', () => statusCount());
    for (let run = -1; run < runs; run += 1) {
      for (let i = 0; i < sizes.length; i += 1) {
        const size = sizes[(i + Math.max(run, 0)) % sizes.length];
        await open(size);
        const ms = await timeRefresh(size);
        if (run >= 0) (result.times[size] ??= []).push(Math.round(ms));
      }
    }
    await open(stayIn);
  } catch (error) {
    result.error = String(error);
  }
  report(result);
})();
