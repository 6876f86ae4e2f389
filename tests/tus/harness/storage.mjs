// Where the service instances of a test keep their data: a data directory (SQLite and local files),
// or the PostgreSQL database and S3 gateway of the `backends` fixture, in a schema and key prefix of
// this run's own, so that several test processes share the fixture without meeting. The database
// password and the S3 keys reach the service in its environment, never on its command line.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';

const PSQL = '/usr/lib/postgresql/15/bin/psql';
const BUCKET = 'redar-tus-tests';

/** The `export NAME=value` lines of the fixture's env file as an object. */
async function readExports(file) {
  const values = {};
  for (const line of (await readFile(file, 'utf8')).split('\n')) {
    const match = /^(?:export )?([A-Z_]+)=(.*)$/.exec(line.trim());
    if (!match) continue;
    let value = match[2];
    if (value.length >= 2 && (value[0] === "'" || value[0] === '"') && value.at(-1) === value[0]) value = value.slice(1, -1);
    values[match[1]] = value;
  }
  return values;
}

function run(command, args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve(output) : reject(new Error(`${command} exited with ${code}:\n${output}`))));
  });
}

/**
 * One data directory under `root`, the same for every instance (they run one after the other).
 * A storage gives `args` (for every command) and `serveArgs` (for `serve`).
 */
export async function localStorage(root) {
  const dataDir = path.join(root, 'data');
  await mkdir(dataDir, { recursive: true });
  const args = ['--data-dir', dataDir];
  return { name: 'SQLite + local files', shared: false, args, serveArgs: args, env: process.env, cleanup: async () => {} };
}

/**
 * PostgreSQL and S3 from the fixture's env file: a new schema (dropped by `cleanup`), a prefix of
 * the same name in one bucket, and one link key for every instance, as instances behind one
 * address must share. Instances keep nothing locally (no data directory).
 */
export async function remoteStorage(envFile, root) {
  const exports = await readExports(envFile);
  const url = new URL(exports.REDAR_DATABASE_URL);
  const password = decodeURIComponent(url.password);
  url.password = '';
  const schema = `tus_${randomBytes(6).toString('hex')}`;
  const env = {
    ...process.env,
    PGPASSWORD: password,
    AWS_ENDPOINT_URL: exports.AWS_ENDPOINT_URL,
    AWS_ACCESS_KEY_ID: exports.AWS_ACCESS_KEY_ID,
    AWS_SECRET_ACCESS_KEY: exports.AWS_SECRET_ACCESS_KEY,
    AWS_REGION: exports.AWS_REGION,
  };
  const psql = (sql) => run(PSQL, ['-X', '-q', '-v', 'ON_ERROR_STOP=1', url.href, '-c', sql], env);
  try {
    await psql('CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA public');
  } catch {
    // Another test process created it at the same moment; it is there now.
    await psql('CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA public');
  }
  await psql(`CREATE SCHEMA ${schema}`);
  const linkKey = path.join(root, 'link.key');
  await writeFile(linkKey, randomBytes(32), { mode: 0o600 });
  const database = new URL(url.href);
  database.searchParams.set('options', `-csearch_path=${schema},public`);
  const args = ['--database', database.href, '--content', `s3://${BUCKET}/${schema}/`];
  return {
    name: 'PostgreSQL + S3',
    shared: true,
    args,
    serveArgs: [...args, '--link-key', linkKey],
    env,
    cleanup: () => psql(`DROP SCHEMA ${schema} CASCADE`),
  };
}
