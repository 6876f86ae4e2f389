// Builds the UI document into a temporary folder, bound to the given service origin.
import { spawn } from 'node:child_process';
import { readFile, readdir } from 'node:fs/promises';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { STYLE_NONCE_PLACEHOLDER } from './page-server.mjs';

/**
 * Runs the project's `build:ui` script with the service origin of this run and returns the
 * document text, the module's key and the CSP hash source of the module's bytes.
 */
export async function buildUiBundle({ repoRoot, serviceOrigin, outDir }) {
  await runNpmBuild(repoRoot, {
    ...process.env,
    REDAR_SERVICE_ORIGIN: serviceOrigin,
    REDAR_STORAGE_ORIGIN: serviceOrigin,
    REDAR_DIST_DIR: outDir,
  });
  const documentText = await readFile(path.join(outDir, 'index.html'), 'utf8');
  if (!documentText.includes(STYLE_NONCE_PLACEHOLDER)) throw new Error(`the built document carries no ${STYLE_NONCE_PLACEHOLDER}`);
  const modules = (await readdir(path.join(outDir, 'assets'))).filter((f) => /^index-.*\.js$/.test(f));
  if (modules.length !== 1) throw new Error(`expected one script module in ${outDir}/assets, found ${modules.join(', ') || 'none'}`);
  const moduleKey = `/assets/${modules[0]}`;
  if (!documentText.includes(moduleKey)) throw new Error(`the built document does not load ${moduleKey}`);
  const moduleBytes = await readFile(path.join(outDir, moduleKey));
  const moduleHashSource = `'sha256-${createHash('sha256').update(moduleBytes).digest('base64')}'`;
  return { outDir, documentText, moduleKey, moduleHashSource };
}

function runNpmBuild(cwd, env) {
  return new Promise((resolve, reject) => {
    const child = spawn('npm', ['run', '--silent', 'build:ui'], { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    child.on('error', reject);
    child.on('exit', (code) => {
      if (code === 0) resolve();
      else reject(new Error(`npm run build:ui failed with status ${code}:\n${output}`));
    });
  });
}
