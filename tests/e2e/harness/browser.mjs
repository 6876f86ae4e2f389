// Debian's Chromium driven by playwright-core, with a fresh profile, and a recorder of every
// console error, uncaught page error, failed request and content-security-policy violation.
import { chromium } from 'playwright-core';

const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run'];

/** Collects page problems; a test may allow a given message once (an expected 401, say). */
export class ProblemRecorder {
  constructor() {
    this.problems = [];
    this.allowances = [];
  }

  /** Tolerates one problem matching `pattern` until `take()` is next called. */
  allowOnce(pattern) {
    this.allowances.push(pattern);
  }

  add(kind, text) {
    const i = this.allowances.findIndex((p) => p.test(text));
    if (i >= 0) this.allowances.splice(i, 1);
    else this.problems.push(`${kind}: ${text}`);
  }

  /** Returns the problems seen since the last call and forgets unused allowances. */
  take() {
    const seen = this.problems;
    this.problems = [];
    this.allowances = [];
    return seen;
  }
}

/**
 * Launches Chromium with a profile in `userDataDir` and opens one page; `window.open` in every
 * document is replaced by a recorder (`window.__openedUrls`), so a download's address can be
 * fetched by the test instead of opening a second browsing context.
 */
export async function launchBrowser({ userDataDir, serviceOrigin }) {
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1100, height: 720 },
    locale: 'it-IT',
  });
  const recorder = new ProblemRecorder();
  const serviceRequests = [];

  await context.exposeBinding('__redarE2eViolation', (_source, v) =>
    recorder.add('csp violation', `${v.directive} blocked ${v.blocked || '(inline)'} ${v.sample || ''}`.trim()));
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__redarE2eViolation({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample });
    });
    window.__openedUrls = [];
    window.open = (url) => { window.__openedUrls.push(String(url)); return null; };
  });

  const page = context.pages()[0] ?? await context.newPage();
  page.on('console', (m) => { if (m.type() === 'error') recorder.add('console error', m.text()); });
  page.on('pageerror', (e) => recorder.add('page error', e.stack || String(e)));
  page.on('requestfailed', (r) => recorder.add('request failed', `${r.method()} ${r.url()}: ${r.failure()?.errorText}`));
  page.on('request', (r) => {
    if (r.url().startsWith(serviceOrigin)) serviceRequests.push({ method: r.method(), url: r.url() });
  });

  return { context, page, recorder, serviceRequests, close: () => context.close() };
}
