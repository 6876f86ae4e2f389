#!/usr/bin/env python3
"""Helpers of the service benchmark (bench/service/run) for accounts of different sizes.

  scale.py populate DB EMAIL ITEMS   fills the account straight in the database (service stopped):
                                     a folder "Bench" of 150 files, then ITEMS - 151 more items in
                                     folders of 100 (ITEMS = 0: only the Bench folder)
  scale.py populate-postgres URL EMAIL ITEMS
                                     the same in a PostgreSQL database (with psql; the URL holds no
                                     password: it comes from PGPASSWORD or a password file)
  scale.py measure URL TOKEN ROUNDS  fresh listing of Bench, search for one name, upload of a small
                                     file; prints "listing_p50 search_p50 upload_p50" in ms
  scale.py keepalive URL TOKEN N     a small answer (an unknown item, 404) N times: on one kept-alive
                                     connection, then on a new connection each; prints
                                     "keep_p50 keep_p99 fresh_p50 fresh_p99" in ms

The items are written with SQL because a hundred thousand uploads one by one would take long: the
rows are those the service itself writes (every trigger of its schema runs as usual). Files made
this way have no content; nothing here downloads them.
"""
import http.client
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import time
import urllib.parse

BENCH_FILES = 150
SEARCHED = "relazione 0042.pdf"


def uid(n):
    return f"bench{n:011d}x{os.getpid():05d}"[:22]


def bench_rows(items):
    """The items of a benchmark account, parents first: (n, parent's n or None, name, is folder, size, mime)."""
    exts = [("pdf", "application/pdf"), ("jpg", "image/jpeg"), ("txt", "text/plain"),
            ("docx", "application/octet-stream"), ("mp4", "video/mp4")]
    yield 1, None, "Bench", True, 0, None
    n = 1
    for i in range(BENCH_FILES):
        ext, mime = exts[i % 5]
        n += 1
        yield n, 1, f"relazione {i:04d}.{ext}", False, 1000 + i, mime
    left = max(0, items - BENCH_FILES - 1)
    folder = None
    for i in range(left):
        n += 1
        if i % 100 == 0:
            folder = n
            yield n, None, f"Cartella {i // 100:05d}", True, 0, None
            continue
        ext, mime = exts[i % 5]
        stem = "foto vacanze" if ext in ("jpg", "mp4") else "documento"
        yield n, folder, f"{stem} {i:06d}.{ext}", False, 2000 + i % 1000, mime


def populate(db_path, email, items, rows=None):
    """`rows` (as bench_rows gives them) instead of the benchmark account's, when given."""
    db = sqlite3.connect(db_path)
    db.execute("PRAGMA journal_mode = WAL")
    owner = db.execute("SELECT id FROM users WHERE email = ?", (email,)).fetchone()[0]
    now = int(time.time() * 1000)
    ids = {}
    with db:
        for n, parent, name, folder, size, mime in rows or bench_rows(items):
            cur = db.execute(
                "INSERT INTO items(uid, owner_id, parent_id, name, name_folded, is_folder, mime_type, size, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                (uid(owner * 10_000_000 + n), owner, ids.get(parent), name, name.lower(), 1 if folder else 0, mime,
                 size, now))
            ids[n] = cur.lastrowid
    total = db.execute("SELECT COUNT(*) FROM items WHERE owner_id = ?", (owner,)).fetchone()[0]
    db.close()
    print(total)


def psql(url, script, email):
    """Runs an SQL script with psql on `url` (no password in it: libpq takes it from PGPASSWORD or a
    password file), the e-mail given as the variable :'email'; returns what it printed."""
    out = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-v", f"email={email}", "-d", url],
                         input=script, text=True, capture_output=True)
    if out.returncode != 0:
        sys.exit(f"psql: {out.stderr.strip()}")
    return out.stdout


def populate_postgres(url, email, items, rows=None):
    """The same rows as `populate`, through PostgreSQL's schema: copied into a temporary table, given ids
    from the items' own sequence, then inserted in one statement (whose triggers add up the owner's
    bytes as for any insert); then vacuumed and analysed, as a database in use would be, so that no
    autovacuum of these rows runs during the measurement."""
    owner = int(psql(url, "SELECT id FROM users WHERE email = :'email';\n", email))
    now = int(time.time() * 1000)

    def field(v):
        return "\\N" if v is None else str(v)
    rows = "".join("\t".join(field(v) for v in (n, parent, uid(owner * 10_000_000 + n), name, name.lower(),
                                                   "t" if folder else "f", mime, size)) + "\n"
                   for n, parent, name, folder, size, mime in rows or bench_rows(items))
    script = f"""BEGIN;
CREATE TEMPORARY TABLE bench_rows (n integer, parent integer, uid text, name text, name_folded text,
  is_folder boolean, mime_type text, size bigint) ON COMMIT DROP;
COPY bench_rows FROM STDIN;
{rows}\\.
CREATE TEMPORARY TABLE bench_ids ON COMMIT DROP AS
  SELECT n, nextval(pg_get_serial_sequence('items', 'id')) AS id FROM bench_rows;
INSERT INTO items(id, uid, owner_id, parent_id, name, name_folded, is_folder, mime_type, size, updated_at)
  SELECT i.id, r.uid, {owner}, p.id, r.name, r.name_folded, r.is_folder, r.mime_type, r.size, {now}
  FROM bench_rows r JOIN bench_ids i ON i.n = r.n LEFT JOIN bench_ids p ON p.n = r.parent ORDER BY r.n;
COMMIT;
VACUUM (ANALYZE) items;
SELECT COUNT(*) FROM items WHERE owner_id = {owner};
"""
    print(int(psql(url, script, email)))


def request(conn, method, path, token, body=None, headers=None):
    h = {"Authorization": f"Bearer {token}"}
    h.update(headers or {})
    t0 = time.perf_counter()
    conn.request(method, path, body=body, headers=h)
    r = conn.getresponse()
    data = r.read()
    t1 = time.perf_counter()
    return r.status, data, (t1 - t0) * 1000


def fresh(url):
    u = urllib.parse.urlsplit(url)
    return http.client.HTTPConnection(u.hostname, u.port)


def once(url, method, path, token, body=None, headers=None):
    c = fresh(url)
    try:
        return request(c, method, path, token, body, headers)
    finally:
        c.close()


def measure(url, token, rounds):
    # Each request on a new connection, so that these figures are about the work of the request
    # (the keep-alive figures are separate).
    status, data, _ = once(url, "GET", "/api/redar/files", token)
    assert status == 200, status
    bench = next(f["uid"] for f in json.loads(data)["files"] if f["name"] == "Bench")
    listing, search, upload = [], [], []
    query = urllib.parse.quote(SEARCHED[:-4].upper())
    for _ in range(10):  # warm-up: the service's connections and caches, the first requests' costs
        once(url, "GET", f"/api/redar/files?parentId={bench}", token)
        once(url, "GET", f"/api/redar/files?search={query}", token)
    for _ in range(rounds):
        status, data, ms = once(url, "GET", f"/api/redar/files?parentId={bench}", token)
        assert status == 200, status
        listing.append(ms)
        status, data, ms = once(url, "GET", f"/api/redar/files?search={query}", token)
        assert status == 200 and len(json.loads(data)["files"]) == 1, (status, data[:200])
        search.append(ms)
    boundary = "benchboundary"
    for i in range(rounds):
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"nuovo {i:05d}.txt\"\r\n"
                f"Content-Type: text/plain\r\n\r\n" + "x" * 1024 +
                f"\r\n--{boundary}\r\nContent-Disposition: form-data; name=\"parentId\"\r\n\r\n{bench}\r\n"
                f"--{boundary}--\r\n").encode()
        status, data, ms = once(url, "POST", "/api/redar/files", token, body,
                                {"Content-Type": f"multipart/form-data; boundary={boundary}"})
        assert status == 201, (status, data[:200])
        upload.append(ms)
    print(" ".join(f"{statistics.median(x):.3f}" for x in (listing, search, upload)))


def keepalive(url, token, n):
    def p(xs, q):
        xs = sorted(xs)
        return xs[min(len(xs) - 1, int(q * len(xs)))]
    conn = fresh(url)
    kept = []
    for _ in range(n):
        status, _, ms = request(conn, "GET", "/api/redar/files/no-such-item", token)
        assert status == 404, status
        kept.append(ms)
    conn.close()
    new = [once(url, "GET", "/api/redar/files/no-such-item", token)[2] for _ in range(n)]
    print(f"{p(kept, 0.5):.3f} {p(kept, 0.99):.3f} {p(new, 0.5):.3f} {p(new, 0.99):.3f}")


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "populate":
        populate(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif cmd == "populate-postgres":
        populate_postgres(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif cmd == "measure":
        measure(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif cmd == "keepalive":
        keepalive(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        sys.exit(f"unknown command {cmd}")
