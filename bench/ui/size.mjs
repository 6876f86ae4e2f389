// Size of the built script module, raw and Brotli (quality 11), against the reference build
// (211,070 and 61,071 bytes). Ratios below 1 are smaller than the reference.
// Usage: npm run build:ui && node bench/ui/size.mjs [dist directory]
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';

const REFERENCE_RAW = 211070;
const REFERENCE_BROTLI = 61071;

const repo = resolve(fileURLToPath(new URL('.', import.meta.url)), '..', '..');
const dist = resolve(process.argv[2] ?? process.env.REDAR_DIST_DIR ?? join(repo, 'dist'));
const modules = readdirSync(join(dist, 'assets')).filter((f) => /^index-.*\.js$/.test(f));
if (modules.length !== 1) throw new Error(`expected one script module in ${dist}/assets, found ${modules.length}`);

const bytes = readFileSync(join(dist, 'assets', modules[0]));
const brotli = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const row = (label, size, reference) =>
  `${label.padEnd(8)} ${String(size).padStart(8)} B   reference ${String(reference).padStart(8)} B   ratio ${(size / reference).toFixed(3)}`;
console.log(`script module ${modules[0]}`);
console.log(row('raw', bytes.length, REFERENCE_RAW));
console.log(row('brotli', brotli, REFERENCE_BROTLI));
