// axe-core's WCAG 2.1 A and AA rules run in the page as it stands. The script goes in through the
// debugging protocol, which the document's content security policy does not govern.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
let axeSource = null;

/**
 * The violations of WCAG 2.1 AA in the page now, each as "rule: target, …" (none: []): within the
 * elements that `include` selects (CSS selectors; the whole document without it), and without the
 * rules named in `skip`.
 */
export async function wcagViolations(page, { include = null, skip = [] } = {}) {
  axeSource ??= await readFile(axePath, 'utf8');
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  return page.evaluate(async ({ include, skip }) => {
    const context = include ? { include: include.map((selector) => [selector]) } : document;
    const rules = Object.fromEntries(skip.map((id) => [id, { enabled: false }]));
    const result = await window.axe.run(context, { runOnly: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'], rules });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  }, { include, skip });
}
