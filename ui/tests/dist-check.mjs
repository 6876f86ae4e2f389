// Checks the built UI: exactly index.html and one script module, and a document that runs under
// the host's policy (no inline script, no style attribute, one nonce'd style element with the
// spin keyframes, the module loaded from /assets with crossorigin, nothing else fetched).
// Usage: node ui/tests/dist-check.mjs [dist directory]
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = resolve(process.argv[2] ?? join(fileURLToPath(new URL('.', import.meta.url)), '..', '..', 'dist'));
const failures = [];
const check = (ok, message) => ok || failures.push(message);

function listFiles(dir, prefix = '') {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? listFiles(path, `${prefix}${name}/`) : [`${prefix}${name}`];
  });
}

const files = listFiles(dist).sort();
const modules = files.filter((f) => /^assets\/index-[A-Za-z0-9_-]+\.js$/.test(f));
check(files.length === 2 && files.includes('index.html') && modules.length === 1,
  `expected index.html and assets/index-<hash>.js, found: ${files.join(', ')}`);

const html = readFileSync(join(dist, 'index.html'), 'utf8');
const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
check(scripts.length === 1, `expected one script element, found ${scripts.length}`);
if (scripts.length === 1) {
  const [, attrs, body] = scripts[0];
  check(body.trim() === '', 'the script element has inline content');
  check(/\btype="module"/.test(attrs) && /\bcrossorigin\b/.test(attrs), 'the script is not a crossorigin module');
  check(attrs.includes(`src="/${modules[0]}"`), `the script does not load /${modules[0]}`);
  check(!/\bnonce=/.test(attrs), 'the module script carries a nonce');
}
check(!/\sstyle\s*=/i.test(html), 'a style attribute is present');
check(!/\son[a-z]+\s*=/i.test(html), 'an inline event handler is present');
check(!/<link\b/i.test(html), 'a link element is present (stylesheet or modulepreload)');
const styles = [...html.matchAll(/<style\b([^>]*)>([\s\S]*?)<\/style>/gi)];
check(styles.length === 1 && styles[0][1].includes('nonce="__REDAR_STYLE_NONCE__"'),
  'expected one style element with the style-nonce placeholder');
check(styles.length === 1 && /@keyframes spin\b/.test(styles[0][2]), 'the spin keyframes are missing');
check(/<html lang="it">/.test(html) && /<title>Nuvora Redar<\/title>/.test(html), 'language or title missing');
check(/<div id="root"><\/div>/.test(html), 'the root element is missing');
check(!html.includes('__REDAR_SCRIPT_NONCE__'), 'the document carries a script-nonce placeholder');

if (failures.length > 0) {
  console.error(`dist check failed for ${dist}:\n- ${failures.join('\n- ')}`);
  process.exit(1);
}
console.log(`dist check passed: ${files.join(', ')}`);
