// Steps of a flow that builds on itself: once a step fails the later ones are skipped, and a step
// fails on any problem the page logged meanwhile (console errors, page errors, policy violations).
import { test } from 'node:test';
import assert from 'node:assert/strict';

/**
 * Returns `step(name, body)`. `recorder()` gives the environment's problem recorder (undefined
 * before the environment started); `problems` names what the recorder collects in the message.
 */
export function flowSteps(recorder, { timeout = 60000, problems = 'console errors, page errors or policy violations' } = {}) {
  let failed = false;
  return function step(name, body) {
    test(name, { timeout }, async (t) => {
      if (failed) {
        t.skip('an earlier step failed');
        return;
      }
      try {
        await body();
        assert.deepEqual(recorder().take(), [], problems);
      } catch (e) {
        failed = true;
        const seen = recorder()?.take() ?? [];
        if (seen.length) e.message += `\npage problems meanwhile:\n${seen.join('\n')}`;
        throw e;
      }
    });
  };
}
