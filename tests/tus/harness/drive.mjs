// The service as a tus client meets it: instances of `redar-service serve` on one storage, all behind
// one relay whose origin they name as their public origin (so an upload's `Location` stays valid
// whichever instance answers), and an account signed in through the relay.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { freeLoopbackPort } from '../../e2e/harness/ports.mjs';
import { serviceBinary } from '../../e2e/harness/environment.mjs';
import { createAccount, startService, ServiceApi } from '../../e2e/harness/service.mjs';
import { startRelay } from './relay.mjs';
import { localStorage, remoteStorage } from './storage.mjs';

/**
 * Starts the storage (PostgreSQL + S3 when `backendsEnv` names the fixture's env file, else a data
 * directory), instance "a" and the relay in front of it, and signs `account` in. Answers
 * { storage, relay, api, origin, instances, start(name), kill(name, signal), teardown }.
 */
export async function startDrive(account, { backendsEnv } = {}) {
  const root = await mkdtemp(path.join(tmpdir(), 'redar-tus-'));
  const cleanups = [() => rm(root, { recursive: true, force: true })];
  const teardown = async () => {
    for (const cleanup of cleanups.reverse()) await cleanup().catch(() => {});
  };
  try {
    const serviceBin = await serviceBinary();
    const storage = backendsEnv ? await remoteStorage(backendsEnv, root) : await localStorage(root);
    cleanups.push(storage.cleanup);
    await createAccount({ serviceBin, storage: storage.args, env: storage.env, ...account });
    await createAccount({ serviceBin, storage: storage.args, env: storage.env, ...account, email: `altro.${account.email}` });

    const relay = await startRelay(0);
    cleanups.push(relay.close);
    const instances = new Map();
    const ports = new Map();
    cleanups.push(async () => { for (const instance of instances.values()) await instance.stop(); });

    /** Starts instance `name` (on the port it had before, if any) and sends new connections to it. */
    const start = async (name) => {
      if (!ports.has(name)) ports.set(name, await freeLoopbackPort());
      const instance = await startService({
        serviceBin, storage: storage.serveArgs, env: storage.env, port: ports.get(name),
        args: ['--public-origin', relay.origin],
      });
      instances.set(name, instance);
      relay.retarget(ports.get(name));
      return instance;
    };
    const kill = async (name, signal = 'SIGKILL') => {
      await instances.get(name).kill(signal);
      instances.delete(name);
    };
    await start('a');
    const api = new ServiceApi(relay.origin);
    await api.signIn(account.email, account.password);
    const stranger = new ServiceApi(relay.origin);
    await stranger.signIn(`altro.${account.email}`, account.password);
    return { storage, relay, api, stranger, origin: relay.origin, instances, start, kill, teardown };
  } catch (e) {
    await teardown();
    throw e;
  }
}
