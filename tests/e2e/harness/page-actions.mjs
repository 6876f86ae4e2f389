// What a user does in the page, expressed with the texts and tooltips the views show.

/** The listing row whose name cell reads exactly `name`. */
export function row(page, name) {
  return page.locator('tr').filter({ has: page.getByText(name, { exact: true }) });
}

/** Retries `check` (which throws while unmet) until it passes or `timeoutMs` runs out. */
export async function eventually(check, timeoutMs = 8000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > deadline) throw e;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

/** Waits until no listing is under way and the status bar shows `count` items. */
export async function waitForListing(page, count) {
  await page.getByText('Caricamento...').waitFor({ state: 'hidden' });
  await page.getByText(`${count} elementi`, { exact: true }).waitFor();
}

export async function signIn(page, email, password) {
  await page.getByPlaceholder('Email').fill(email);
  await page.getByPlaceholder('Password').fill(password);
  await page.getByRole('button', { name: 'Accedi' }).click();
}

export async function createFolder(page, name) {
  await page.getByTitle('Nuova cartella').click();
  const field = page.getByPlaceholder('Nome cartella');
  await field.fill(name);
  await field.press('Enter');
  await field.waitFor({ state: 'detached' });
}

export async function search(page, text) {
  await page.getByPlaceholder('Cerca...').fill(text);
}

/**
 * Drags files over the window and drops them, the way the host delivers a drop from the
 * desktop: dragover on whatever lies under the pointer, then the drop on what lies there once
 * the overlay is shown. `files` are { name, mimeType, buffer }.
 */
export async function dropFiles(page, files) {
  const payload = files.map((f) => ({ name: f.name, type: f.mimeType, bytes: [...f.buffer] }));
  await page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const f of list) transfer.items.add(new File([new Uint8Array(f.bytes)], f.name, { type: f.type }));
    window.__e2eDrop = transfer;
    const under = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
    under.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: transfer }));
  }, payload);
  await page.getByText('Rilascia per caricare').waitFor();
  await page.evaluate(() => {
    const under = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
    under.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: window.__e2eDrop }));
  });
  await page.getByText('Rilascia per caricare').waitFor({ state: 'detached' });
}

/**
 * Drops files and folders from the disk (`paths`) on the window through Chromium's own drag
 * handling, as a drop from the desktop: enter, move until the overlay is shown, then drop on it.
 */
export async function dropFromDesktop(page, paths) {
  const cdp = await page.context().newCDPSession(page);
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  const drag = (type) => cdp.send('Input.dispatchDragEvent', { type, x: 550, y: 400, data });
  await drag('dragEnter');
  await drag('dragOver');
  await page.getByText('Rilascia per caricare').waitFor();
  // The first move over the overlay leaves the element below it; the next one is over the
  // overlay alone, which takes the drop.
  await drag('dragOver');
  await page.waitForTimeout(100);
  await drag('dragOver');
  await drag('drop');
  await cdp.detach();
}

/** The address that the page handed to `window.open` (replaced by the browser harness). */
export async function nextOpenedUrl(page) {
  await page.waitForFunction(() => window.__openedUrls.length > 0);
  return page.evaluate(() => window.__openedUrls.shift());
}

export function storedToken(page) {
  return page.evaluate(() => localStorage.getItem('nuvora_token'));
}
