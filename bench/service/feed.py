#!/usr/bin/env python3
"""The change feed (GET /api/redar/changes) at scale, run by hand:

    bench/service/feed.py SERVICE [--backends DIR] [--sqlite-only] [--polls N] [--rounds N]

For SQLite + a local directory, then PostgreSQL + S3 (scripts/backends: started here and stopped at the
end, or those of `scripts/backends up DIR` given with --backends; --sqlite-only leaves them out), one
service (listing cache off, so that listings are built as the feed is) with two accounts written
straight into the database (scale.py): 100 items, and 100,000 items, both in folders of 100 (a folder
and its 99 files). Prints, with the ratio to the baseline measured in the same run, in turns:
  poll        p50 and p99 of a poll with nothing new (the cursor at the feed's end) on one kept-alive
              connection, --polls per turn (default 300), at 100,000 items against 100 items
              (aim: x1.2 or less)
  first feed  items per second of the whole feed from no cursor at limit 1000, against listing the same
              items folder by folder (the root's listing, then each folder's), --rounds rounds
              (default 3), medians (aim: x0.5 or more)
Needs psql for PostgreSQL.
"""
import contextlib, http.client, io, json, os, statistics, sys, time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import scale  # noqa: E402
from distributed import Backends  # noqa: E402
from hostile import Service, percentile  # noqa: E402

SMALL, LARGE = 100, 100_000


def folders_of_100(items):
    """`items` rows for scale.populate: folders at the root, each with 99 files."""
    exts = [("pdf", "application/pdf"), ("jpg", "image/jpeg"), ("txt", "text/plain")]
    folder = None
    for n in range(1, items + 1):
        if (n - 1) % 100 == 0:
            folder = n
            yield n, None, f"Cartella {n // 100:05d}", True, 0, None
        else:
            ext, mime = exts[n % 3]
            yield n, folder, f"documento {n:06d}.{ext}", False, 1000 + n % 1000, mime


def populate(dialect, svc, backends, email, items):
    with contextlib.redirect_stdout(io.StringIO()) as out:
        if dialect == "sqlite":
            scale.populate(os.path.join(svc.dir, "redar.db"), email, items, folders_of_100(items))
        else:
            scale.populate_postgres(backends.database, email, items, folders_of_100(items))
    return int(out.getvalue().split()[-1])


class Client:
    """One kept-alive connection with an account's token."""

    def __init__(self, svc, token):
        self.conn = http.client.HTTPConnection("127.0.0.1", svc.port, timeout=120)
        self.headers = {"Authorization": f"Bearer {token}"}

    def get(self, path):
        self.conn.request("GET", path, headers=self.headers)
        r = self.conn.getresponse()
        body = r.read()
        if r.status != 200:
            raise RuntimeError(f"GET {path}: {r.status} {body[:200]!r}")
        return json.loads(body)

    def feed(self, cursor=None, limit=1000):
        """Follows the feed to its end: (entries, cursor at the end)."""
        entries = 0
        while True:
            page = self.get(f"/api/redar/changes?limit={limit}" + (f"&cursor={cursor}" if cursor else ""))
            entries += len(page["changes"])
            cursor = page["cursor"]
            if not page["hasMore"]:
                return entries, cursor

    def listed(self):
        """Every item through the listings: the root's, then each folder's."""
        items, folders = 0, [None]
        while folders:
            folder = folders.pop()
            listing = self.get("/api/redar/files" + (f"?parentId={folder}" if folder else ""))
            items += len(listing["files"])
            folders += [f["uid"] for f in listing["files"] if f["type"] == "folder"]
        return items

    def close(self):
        self.conn.close()


def timed(f):
    t = time.perf_counter()
    result = f()
    return result, time.perf_counter() - t


def run(dialect, binary, backends, polls, rounds):
    storage = backends.storage if dialect == "postgres" else []
    with Service(binary, ["--listing-cache", "0"], storage=storage) as svc:
        clients = {}
        for n in (SMALL, LARGE):
            email = f"feed{n}-{os.getpid()}-{int(time.time())}@bench.local"
            token = svc.account(email, quota="64G")
            made = populate(dialect, svc, backends, email, n)
            assert made == n, (made, n)
            clients[n] = Client(svc, token)
        ends = {n: c.feed()[1] for n, c in clients.items()}  # warm-up, and the cursors at the ends

        poll_times = {SMALL: [], LARGE: []}
        for _ in range(3):  # in turns
            for n, c in clients.items():
                for _ in range(polls):
                    page, seconds = timed(lambda: c.get(f"/api/redar/changes?cursor={ends[n]}"))
                    assert not page["changes"], page
                    poll_times[n].append(seconds * 1000)

        big = clients[LARGE]
        feed_rates, listing_rates = [], []
        for _ in range(rounds):
            (count, _), seconds = timed(big.feed)
            assert count == LARGE, count
            feed_rates.append(count / seconds)
            count, seconds = timed(big.listed)
            assert count == LARGE, count
            listing_rates.append(count / seconds)
        for c in clients.values():
            c.close()

    name = "SQLite + local files" if dialect == "sqlite" else "PostgreSQL + S3"
    print(f"== {name}")
    small_p50, large_p50 = percentile(poll_times[SMALL], 0.5), percentile(poll_times[LARGE], 0.5)
    small_p99, large_p99 = percentile(poll_times[SMALL], 0.99), percentile(poll_times[LARGE], 0.99)
    print(f"poll with nothing new  {SMALL:>7} items (baseline): p50 {small_p50:.3f} ms, p99 {small_p99:.3f} ms")
    print(f"                       {LARGE:>7} items: p50 {large_p50:.3f} ms x{large_p50 / small_p50:.2f}, "
          f"p99 {large_p99:.3f} ms x{large_p99 / small_p99:.2f}   (aim: p50 x1.2 or less)")
    listing, feed = statistics.median(listing_rates), statistics.median(feed_rates)
    print(f"first feed of {LARGE} items: listings folder by folder (baseline) {listing:,.0f} items/s, "
          f"the feed {feed:,.0f} items/s x{feed / listing:.2f}   (aim: x0.5 or more)", flush=True)


def option(args, name, default=None):
    if name in args:
        i = args.index(name)
        value = args[i + 1]
        del args[i:i + 2]
        return value
    return default


def main():
    args = sys.argv[1:]
    backends_dir = option(args, "--backends")
    polls = int(option(args, "--polls", "300"))
    rounds = int(option(args, "--rounds", "3"))
    sqlite_only = "--sqlite-only" in args
    if sqlite_only:
        args.remove("--sqlite-only")
    if len(args) != 1:
        sys.exit(__doc__)
    binary = os.path.abspath(args[0])
    run("sqlite", binary, None, polls, rounds)
    if not sqlite_only:
        backends = Backends(backends_dir)
        try:
            run("postgres", binary, backends, polls, rounds)
        finally:
            backends.close()


if __name__ == "__main__":
    main()
