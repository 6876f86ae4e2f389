// Brings up the whole end-to-end setup in a temporary folder and tears it down again:
// UI bundle bound to a free service port, the service with a fresh account, the page server
// with the host's content security policy, and Chromium.
import { mkdtemp, mkdir, rm, access } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { freeLoopbackPort } from './ports.mjs';
import { buildUiBundle } from './ui-bundle.mjs';
import { createAccount, startService, ServiceApi } from './service.mjs';
import { startPageServer } from './page-server.mjs';
import { launchBrowser } from './browser.mjs';

const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

async function serviceBinary() {
  const bin = process.env.REDAR_SERVICE_BIN || path.join(REPO_ROOT, 'build/service/redar-service');
  try {
    await access(bin);
  } catch {
    throw new Error(`no service executable at ${bin} (set REDAR_SERVICE_BIN)`);
  }
  return bin;
}

/** Starts everything for `account` ({ email, password, quota }); returns the pieces and `teardown`. */
export async function startEnvironment(account) {
  const root = await mkdtemp(path.join(tmpdir(), 'redar-e2e-'));
  const cleanups = [() => rm(root, { recursive: true, force: true })];
  const teardown = async () => {
    const errors = [];
    for (const cleanup of cleanups.reverse()) {
      try { await cleanup(); } catch (e) { errors.push(e); }
    }
    if (errors.length) throw errors[0];
  };
  try {
    const serviceBin = await serviceBinary();
    const [servicePort, pagePort] = await Promise.all([freeLoopbackPort(), freeLoopbackPort()]);
    const serviceOrigin = `http://127.0.0.1:${servicePort}`;
    const pageOrigin = `http://127.0.0.1:${pagePort}`;

    const dataDir = path.join(root, 'data');
    await mkdir(dataDir);
    const [bundle] = await Promise.all([
      buildUiBundle({ repoRoot: REPO_ROOT, serviceOrigin, outDir: path.join(root, 'dist') }),
      createAccount({ serviceBin, dataDir, ...account }),
    ]);

    const service = await startService({ serviceBin, dataDir, port: servicePort, allowOrigin: pageOrigin });
    cleanups.push(service.stop);
    const pages = await startPageServer({ bundle, serviceOrigin, port: pagePort });
    cleanups.push(pages.close);
    const browser = await launchBrowser({ userDataDir: path.join(root, 'profile'), serviceOrigin });
    cleanups.push(browser.close);

    return { serviceOrigin, pageOrigin, api: new ServiceApi(serviceOrigin), service, ...browser, teardown };
  } catch (e) {
    await teardown().catch(() => {});
    throw e;
  }
}
