// Accessibility checks with axe-core in the page under test: WCAG 2.1 A and AA rules by default,
// and each violation printed with its rule, impact, the elements it was found on and axe's reason.
// axe-core is evaluated through the browser's debugging channel, so the page's content security
// policy (no inline scripts) does not stand in its way, and it is loaded once per document.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE_SOURCE_PATH = require.resolve('axe-core/axe.min.js');
let axeSource;

/** The rule tags of WCAG 2.0 and 2.1, levels A and AA. */
export const WCAG21_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

/**
 * Runs axe in `page` and returns its violations as plain records: { id, impact, help, helpUrl,
 * nodes: [{ target, html, summary }] }. `context` is what to check: a CSS selector, or axe's
 * { include, exclude } of selectors (the whole document by default); `disableRules` names rules
 * left out.
 */
export async function axeViolations(page, { context = null, tags = WCAG21_AA, disableRules = [] } = {}) {
  axeSource ??= await readFile(AXE_SOURCE_PATH, 'utf8');
  if (!(await page.evaluate(() => typeof window.axe?.run === 'function'))) await page.evaluate(axeSource);
  return page.evaluate(async ({ scope, values, disabled }) => {
    const results = await window.axe.run(scope ?? document, {
      runOnly: { type: 'tag', values },
      rules: Object.fromEntries(disabled.map((id) => [id, { enabled: false }])),
      resultTypes: ['violations'],
    });
    return results.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      helpUrl: v.helpUrl,
      nodes: v.nodes.map((n) => ({ target: n.target.join(' '), html: n.html, summary: n.failureSummary })),
    }));
  }, { scope: context, values: tags, disabled: disableRules });
}

/** One block of text per violation: the rule and its help, then every element with axe's reason. */
export function formatViolations(violations) {
  return violations.map((v) => {
    const nodes = v.nodes.map((n) => {
      const html = n.html.length > 200 ? `${n.html.slice(0, 200)}…` : n.html;
      const reason = (n.summary ?? '').split('\n').map((line) => `      ${line.trim()}`).join('\n');
      return `    at ${n.target}\n      ${html}\n${reason}`;
    });
    return `  [${v.impact ?? 'n/a'}] ${v.id}: ${v.help} (${v.helpUrl})\n${nodes.join('\n')}`;
  }).join('\n');
}

/** Fails, naming `state` and listing each violation readably, unless axe finds none. */
export async function assertAccessible(page, state, options = {}) {
  const violations = await axeViolations(page, options);
  if (violations.length > 0) {
    assert.fail(`${state}: ${violations.length} WCAG 2.1 AA violation(s) found by axe-core\n${formatViolations(violations)}`);
  }
}
