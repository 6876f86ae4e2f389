// Runs the reference drive service on loopback with a fresh data directory and one account,
// and talks to its API directly so that tests can check what the UI did.
import { spawn } from 'node:child_process';

/**
 * Creates an account through the service's command line; the password goes through stdin.
 * `storage` (by default the data directory) names where the service keeps its data, `env` the
 * environment the command runs in (the process's own when absent).
 */
export async function createAccount({ serviceBin, dataDir, storage = ['--data-dir', dataDir], env, email, password, quota }) {
  const args = ['create-account', ...storage, '--email', email];
  if (quota !== undefined) args.push('--quota', String(quota));
  const child = spawn(serviceBin, args, { stdio: ['pipe', 'pipe', 'pipe'], env });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  child.stdin.end(`${password}\n`);
  const code = await new Promise((resolve, reject) => { child.on('error', reject); child.on('exit', resolve); });
  if (code !== 0) throw new Error(`${serviceBin} create-account exited with ${code}:\n${output}`);
}

/** Runs an administration command of the service's command line; `input` goes to its stdin. */
async function runCommand(serviceBin, args, input = null) {
  const child = spawn(serviceBin, args, { stdio: [input === null ? 'ignore' : 'pipe', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  if (input !== null) child.stdin.end(input);
  const code = await new Promise((resolve, reject) => { child.on('error', reject); child.on('exit', resolve); });
  if (code !== 0) throw new Error(`${serviceBin} ${args[0]} exited with ${code}:\n${output}`);
}

/** Changes an account's quota through the service's command line (the service may be running). */
export function setQuota({ serviceBin, dataDir, email, quota }) {
  return runCommand(serviceBin, ['set-quota', '--data-dir', dataDir, '--email', email, '--quota', String(quota)]);
}

/** Changes an account's password, which signs out its sessions (the service may be running). */
export function setPassword({ serviceBin, dataDir, email, password }) {
  return runCommand(serviceBin, ['set-password', '--data-dir', dataDir, '--email', email], `${password}\n`);
}

/**
 * Starts `serve` and resolves once it prints its "listening on" line; rejects if it exits or
 * stays silent for too long. Resolves to { origin, stop, kill(signal), output() }: `kill` sends the
 * signal and resolves once the process is gone. `storage` and `env` as for `createAccount`; `args`
 * are further options of `serve`.
 */
export function startService({ serviceBin, dataDir, storage = ['--data-dir', dataDir], env, port, allowOrigin, args = [],
  timeoutMs = 20000 }) {
  const listen = `127.0.0.1:${port}`;
  const origins = allowOrigin ? ['--allow-origin', allowOrigin] : [];
  const child = spawn(serviceBin, ['serve', ...storage, '--listen', listen, ...origins, ...args],
    { stdio: ['ignore', 'pipe', 'pipe'], env });
  let output = '';
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
  };
  const kill = async (signal) => {
    if (child.exitCode === null && child.signalCode === null) child.kill(signal);
    return exited;
  };
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      stop();
      reject(new Error(`the service printed no "listening on" line within ${timeoutMs} ms:\n${output}`));
    }, timeoutMs);
    const onData = (d) => {
      output += d;
      const match = /listening on (http:\/\/\S+)/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve({ origin: `http://${listen}`, announced: match[1], stop, kill, output: () => output });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('error', (err) => { clearTimeout(timer); reject(err); });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`the service exited (${code ?? signal}) before listening:\n${output}`));
    });
  });
}

/** A small client of the service's API, signed in as one account. */
export class ServiceApi {
  constructor(origin) {
    this.origin = origin;
    this.token = '';
  }

  async signIn(email, password) {
    const res = await fetch(`${this.origin}/api/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email, password }),
    });
    if (!res.ok) throw new Error(`sign-in answered ${res.status}`);
    this.token = (await res.json()).token;
    return this.token;
  }

  /** GET under /api/redar with the bearer token; answers { status, body }. */
  async get(pathAndQuery, token = this.token) {
    const res = await fetch(`${this.origin}/api/redar${pathAndQuery}`, { headers: { Authorization: `Bearer ${token}` } });
    const text = await res.text();
    let body = null;
    try { body = JSON.parse(text); } catch { body = text; }
    return { status: res.status, body };
  }

  /** A listing: { parentId } or { search } or { deleted: true } or nothing for the root. */
  async list(query = {}) {
    const params = new URLSearchParams();
    if (query.deleted) params.set('deleted', 'true');
    else if (query.search !== undefined) params.set('search', query.search);
    else if (query.parentId) params.set('parentId', query.parentId);
    const { status, body } = await this.get(`/files?${params}`);
    if (status !== 200) throw new Error(`listing ${params} answered ${status}`);
    return body;
  }

  /** Creates a folder in `parentId` (null: the root); answers its record. */
  async createFolder(name, parentId = null) {
    const res = await fetch(`${this.origin}/api/redar/files`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${this.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ name, parentId }),
    });
    if (!res.ok) throw new Error(`creating folder ${name} answered ${res.status}`);
    return res.json();
  }

  /** Uploads one file with the given text; answers its record. */
  async upload(name, text, parentId = null) {
    const form = new FormData();
    form.append('file', new Blob([text], { type: 'text/plain' }), name);
    if (parentId) form.append('parentId', parentId);
    const res = await fetch(`${this.origin}/api/redar/files`, {
      method: 'POST', headers: { Authorization: `Bearer ${this.token}` }, body: form,
    });
    if (!res.ok) throw new Error(`uploading ${name} answered ${res.status}`);
    return res.json();
  }
}
