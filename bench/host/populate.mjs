// Fills a fresh account of the reference service for the listing benchmark: one folder per size
// given, holding that many small files, uploaded through the service's API a few at a time.
// Usage: node populate.mjs <origin> <email> <password> <size>... (the password may be read from
// the environment variable REDAR_BENCH_PASSWORD instead, when given as "-")
const [origin, email, passwordArg, ...sizes] = process.argv.slice(2);
const password = passwordArg === '-' ? process.env.REDAR_BENCH_PASSWORD : passwordArg;
const PARALLEL = 4;

const login = await fetch(`${origin}/api/auth/login`, {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ email, password }),
});
if (!login.ok) throw new Error(`sign-in answered ${login.status}`);
const { token } = await login.json();
const auth = { Authorization: `Bearer ${token}` };

for (const size of sizes.map(Number)) {
  const made = await fetch(`${origin}/api/redar/files`, {
    method: 'POST',
    headers: { ...auth, 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: `Cartella ${size}`, parentId: null }),
  });
  if (!made.ok) throw new Error(`creating the folder answered ${made.status}`);
  const { uid } = await made.json();
  let next = 0;
  const worker = async () => {
    while (next < size) {
      const i = next++;
      const form = new FormData();
      form.append('file', new Blob([`file ${i}\n`], { type: 'text/plain' }), `file-${String(i).padStart(5, '0')}.txt`);
      form.append('parentId', uid);
      const sent = await fetch(`${origin}/api/redar/files`, { method: 'POST', headers: auth, body: form });
      if (!sent.ok) throw new Error(`upload ${i} answered ${sent.status}`);
      await sent.arrayBuffer();
    }
  };
  await Promise.all(Array.from({ length: PARALLEL }, worker));
  console.log(`Cartella ${size}: ${size} files`);
}
