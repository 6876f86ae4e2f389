#!/usr/bin/env python3
"""Helpers of the service benchmark (bench/service/run) for accounts of different sizes.

  scale.py populate DB EMAIL ITEMS   fills the account straight in the database (service stopped):
                                     a folder "Bench" of 150 files, then ITEMS - 151 more items in
                                     folders of 100 (ITEMS = 0: only the Bench folder)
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
import sys
import time
import urllib.parse

BENCH_FILES = 150
SEARCHED = "relazione 0042.pdf"


def uid(n):
    return f"bench{n:011d}x{os.getpid():05d}"[:22]


def populate(db_path, email, items):
    db = sqlite3.connect(db_path)
    db.execute("PRAGMA journal_mode = WAL")
    owner = db.execute("SELECT id FROM users WHERE email = ?", (email,)).fetchone()[0]
    now = int(time.time() * 1000)
    counter = [owner * 10_000_000]
    exts = [("pdf", "application/pdf"), ("jpg", "image/jpeg"), ("txt", "text/plain"),
            ("docx", "application/octet-stream"), ("mp4", "video/mp4")]

    def add(parent, name, folder, size=0, mime=None):
        counter[0] += 1
        cur = db.execute(
            "INSERT INTO items(uid, owner_id, parent_id, name, name_folded, is_folder, mime_type, size, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (uid(counter[0]), owner, parent, name, name.lower(), 1 if folder else 0, mime, size, now))
        return cur.lastrowid

    with db:
        bench = add(None, "Bench", True)
        for i in range(BENCH_FILES):
            ext, mime = exts[i % 5]
            add(bench, f"relazione {i:04d}.{ext}", False, 1000 + i, mime)
        left = max(0, items - BENCH_FILES - 1)
        folder = None
        for i in range(left):
            if i % 100 == 0:
                folder = add(None, f"Cartella {i // 100:05d}", True)
                continue
            ext, mime = exts[i % 5]
            stem = "foto vacanze" if ext in ("jpg", "mp4") else "documento"
            add(folder, f"{stem} {i:06d}.{ext}", False, 2000 + i % 1000, mime)
    total = db.execute("SELECT COUNT(*) FROM items WHERE owner_id = ?", (owner,)).fetchone()[0]
    db.close()
    print(total)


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
    elif cmd == "measure":
        measure(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif cmd == "keepalive":
        keepalive(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        sys.exit(f"unknown command {cmd}")
