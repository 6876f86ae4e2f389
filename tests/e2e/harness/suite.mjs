// The environment a suite of flow steps runs in: started before its first step with the account
// signed in on the service, torn down after its last; the suite fails on any problem the page
// logged after the last step.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnvironment } from './environment.mjs';

/**
 * Registers the suite's hooks; `onStart(env)` receives the started environment. With
 * `recordDialogs`, a dialog the page opens is recorded as a problem.
 */
export function suiteEnvironment(account, { proxy = false, recordDialogs = false } = {}, onStart) {
  let env;
  before(async () => {
    env = await startEnvironment(account, { proxy });
    env.page.setDefaultTimeout(10000);
    if (recordDialogs) env.page.on('dialog', (d) => env.recorder.add('dialog', d.message()));
    await env.api.signIn(account.email, account.password);
    onStart(env);
  }, { timeout: 150000 });

  after(async () => {
    if (!env) return;
    const late = env.recorder.take();
    await env.teardown();
    assert.deepEqual(late, [], 'problems logged after the last step');
  });
}
