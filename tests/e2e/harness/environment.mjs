// Brings up the whole end-to-end setup in a temporary folder and tears it down again:
// UI bundle bound to a free service port, the service with a fresh account, the page server
// with the host's content security policy, and Chromium. With `{ proxy: true }` the page talks
// to the service through a recording loopback proxy (proxy.mjs) instead of directly.
import { mkdtemp, mkdir, rm, access } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { freeLoopbackPort } from './ports.mjs';
import { buildUiBundle } from './ui-bundle.mjs';
import { createAccount, setPassword, setQuota, startService, ServiceApi } from './service.mjs';
import { startProxy } from './proxy.mjs';
import { startPageServer } from './page-server.mjs';
import { launchBrowser } from './browser.mjs';

const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export async function serviceBinary() {
  const bin = process.env.REDAR_SERVICE_BIN || path.join(REPO_ROOT, 'build/service/redar-service');
  try {
    await access(bin);
  } catch {
    throw new Error(`no service executable at ${bin} (set REDAR_SERVICE_BIN)`);
  }
  return bin;
}

/**
 * Starts everything for `account` ({ email, password, quota }); returns the pieces and `teardown`.
 * `serviceOrigin` is the origin the page talks to (the proxy's, with one); `directOrigin` the
 * service's own.
 */
export async function startEnvironment(account, { proxy: withProxy = false } = {}) {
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
    const [servicePort, pagePort, proxyPort] = await Promise.all([
      freeLoopbackPort(), freeLoopbackPort(), withProxy ? freeLoopbackPort() : null]);
    const directOrigin = `http://127.0.0.1:${servicePort}`;
    const serviceOrigin = withProxy ? `http://127.0.0.1:${proxyPort}` : directOrigin;
    const pageOrigin = `http://127.0.0.1:${pagePort}`;

    const dataDir = path.join(root, 'data');
    await mkdir(dataDir);
    const [bundle] = await Promise.all([
      buildUiBundle({ repoRoot: REPO_ROOT, serviceOrigin, outDir: path.join(root, 'dist') }),
      createAccount({ serviceBin, dataDir, ...account }),
    ]);

    const serve = () => startService({ serviceBin, dataDir, port: servicePort, allowOrigin: pageOrigin });
    let service = await serve();
    cleanups.push(() => service.stop());
    let proxy = null;
    if (withProxy) {
      proxy = await startProxy({ target: directOrigin, port: proxyPort });
      cleanups.push(proxy.close);
    }
    const pages = await startPageServer({ bundle, serviceOrigin, port: pagePort });
    cleanups.push(pages.close);
    const browser = await launchBrowser({ userDataDir: path.join(root, 'profile'), serviceOrigin });
    cleanups.push(browser.close);

    return {
      serviceOrigin, directOrigin, pageOrigin, api: new ServiceApi(directOrigin), service, proxy, ...browser, teardown,
      setQuota: (bytes) => setQuota({ serviceBin, dataDir, email: account.email, quota: bytes }),
      setPassword: (password) => setPassword({ serviceBin, dataDir, email: account.email, password }),
      /** Stops the service (the page's requests then get no answer); `startServiceAgain` brings it back on its port. */
      stopService: () => service.stop(),
      startServiceAgain: async () => { service = await serve(); },
    };
  } catch (e) {
    await teardown().catch(() => {});
    throw e;
  }
}
