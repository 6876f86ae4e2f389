// Fills a fresh account of the reference service for the listing benchmark: one folder per size
// given, holding that many small files, uploaded through the service's API a few at a time.
// Usage: node populate.mjs <origin> <email> <password> <size>... (the password may be read from
// the environment variable REDAR_BENCH_PASSWORD instead, when given as "-")
import { ServiceApi } from '../../tests/e2e/harness/service.mjs';

const [origin, email, passwordArg, ...sizes] = process.argv.slice(2);
const password = passwordArg === '-' ? process.env.REDAR_BENCH_PASSWORD : passwordArg;
const PARALLEL = 4;

const api = new ServiceApi(origin);
await api.signIn(email, password);

for (const size of sizes.map(Number)) {
  const { uid } = await api.createFolder(`Cartella ${size}`);
  let next = 0;
  const worker = async () => {
    while (next < size) {
      const i = next++;
      await api.upload(`file-${String(i).padStart(5, '0')}.txt`, `file ${i}\n`, uid);
    }
  };
  await Promise.all(Array.from({ length: PARALLEL }, worker));
  console.log(`Cartella ${size}: ${size} files`);
}
