#!/usr/bin/env python3
"""Share links in the reference service, each figure against a baseline of the same run, by hand:

    bench/service/shares.py SERVICE [--only listing download guesses alike] [--rounds R] [--mib N]
                            [--big N] [--baseline SERVICE]

A fresh service of SERVICE on SQLite + a local directory under /var/tmp. Parts:
  listing   a folder of 1,000 items (200 folders, 800 files) of which 500 have a share link (half of
            them with an expiry, in the future) against a folder of 1,000 like items none shared, both
            listed in turns on one kept-alive connection, with the listing cache and without it
            (--listing-cache 0): p50, p99 and the ratio of p50s (aim <= 1.1); with --baseline, also
            the folder none shared on a service of the baseline build (one without share links, say
            of an earlier commit) against the same on SERVICE, both running, listed in turns
  download  a 1 GiB file (--mib) fetched through its share link (/s/<token>/download) against the
            app's own download of it (its signed link), in turns, --downloads each: median MiB/s and the
            ratio (aim >= 0.9)
  guesses   10,000 requests for random tokens from one address (8 kept-alive connections): all 404;
            meanwhile the rightful link's page, fetched on a connection of its own: p50, p99 (aim p99
            <= 100 ms), against the same page fetched with nobody guessing
  alike     the 404 of an unknown token, a revoked link, an expired link, a trashed item, a uid
            outside the shared folder, an expired link to a folder of --big items (20,000) and that
            folder's uid from inside another shared folder, in turns on one kept-alive connection:
            p50 of each and its ratio to the unknown token's (nothing should stand out)
Environment: BENCH_SERVICE_CPUS pins the service (as the other benches).
"""
import argparse, base64, http.client, json, os, statistics, sys, tempfile, threading, time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from hostile import MIB, Service, multipart, percentile, upload  # noqa: E402


class Client:
    """One kept-alive connection; `token` signs requests in when given."""

    def __init__(self, svc, token=None, timeout=600):
        self.conn = http.client.HTTPConnection("127.0.0.1", svc.port, timeout=timeout)
        self.headers = {"Authorization": f"Bearer {token}"} if token else {}

    def call(self, method, path, body=None, expect=(200, 201, 204)):
        headers = dict(self.headers)
        if body is not None:
            headers["Content-Type"] = "application/json"
        t0 = time.perf_counter()
        self.conn.request(method, path, body=None if body is None else json.dumps(body), headers=headers)
        r = self.conn.getresponse()
        data = r.read()
        ms = (time.perf_counter() - t0) * 1000
        if expect and r.status not in expect:
            raise RuntimeError(f"{method} {path}: {r.status} {data[:300]!r}")
        return r.status, data, ms

    def json(self, method, path, body=None):
        _, data, _ = self.call(method, path, body)
        return json.loads(data) if data else None


def table(title, rows, base):
    """Prints rows of (label, samples) as p50 and p99 with the ratio of each p50 to `base`'s."""
    print(f"  {title:28}{'p50 ms':>10}{'p99 ms':>10}{'ratio p50':>12}")
    reference = statistics.median(base)
    for label, xs in rows:
        p50 = statistics.median(xs)
        print(f"  {label:28}{p50:>10.3f}{percentile(xs, 0.99):>10.3f}{p50 / reference:>12.3f}")


def share(client, uid, body=None):
    link = client.json("POST", f"/api/redar/files/{uid}/shares", body or {})
    return link, "/" + link["url"].split("/", 3)[3]  # the path, /s/<token>


def iso_in(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + seconds))


def filled_folder(svc, token, client, name):
    """A folder of 200 folders and 800 small files; answers its uid and the uids of its items."""
    top = client.json("POST", "/api/redar/files", {"name": name, "parentId": None})["uid"]
    uids = []
    for i in range(200):
        uids.append(client.json("POST", "/api/redar/files", {"name": f"cartella {i:03d}", "parentId": top})["uid"])
    for i in range(800):
        status, body = upload(svc, token, f"documento {i:03d}.txt", 64, parent=top)
        assert status == 201, (status, body[:200])
        uids.append(json.loads(body)["uid"])
    return top, uids


def listing(binary, rounds):
    for label, args in (("with the listing cache", []), ("built from scratch", ["--listing-cache", "0"])):
        with Service(binary, ["--threads", "4", *args]) as svc:
            token = svc.account("listing@bench.local", quota="64G")
            client = Client(svc, token)
            shared, shared_items = filled_folder(svc, token, client, "Condivisa")
            plain, _ = filled_folder(svc, token, client, "Normale")
            for i, uid in enumerate(shared_items[::2]):
                share(client, uid, {"expiresAt": iso_in(86400)} if i % 2 else {})
            listed = client.json("GET", f"/api/redar/files?parentId={shared}")["files"]
            counted = sum(1 for it in listed if it["_count"]["shares"] == 1)
            assert counted == 500, counted
            times = {"Normale": [], "Condivisa": []}
            for turn in range(20 + rounds):
                for name, uid in (("Normale", plain), ("Condivisa", shared)):
                    _, _, ms = client.call("GET", f"/api/redar/files?parentId={uid}")
                    if turn >= 20:
                        times[name].append(ms)
            print(f"  {label}: 1,000 items, {counted} shared against none")
            table("", [("none shared", times["Normale"]), ("500 shared", times["Condivisa"])], times["Normale"])


def against_baseline(baseline, binary, rounds):
    for label, args in (("with the listing cache", []), ("built from scratch", ["--listing-cache", "0"])):
        with Service(baseline, ["--threads", "4", *args]) as old, Service(binary, ["--threads", "4", *args]) as new:
            clients = {}
            for name, svc in (("baseline", old), ("this build", new)):
                token = svc.account("baseline@bench.local", quota="64G")
                client = Client(svc, token)
                # A new connection for the listings: the first service's would sit idle while the other fills.
                clients[name] = (svc, token, filled_folder(svc, token, client, "Normale")[0])
            clients = {name: (Client(svc, token), uid) for name, (svc, token, uid) in clients.items()}
            times = {name: [] for name in clients}
            for turn in range(20 + rounds):
                for name, (client, uid) in clients.items():
                    _, _, ms = client.call("GET", f"/api/redar/files?parentId={uid}")
                    if turn >= 20:
                        times[name].append(ms)
            print(f"  {label}: 1,000 items none shared, the baseline build against this one")
            table("", list(times.items()), times["baseline"])


def fetch_rate(port, path, size):
    """GETs `path` on a new connection, reading and dropping the body: MiB/s."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    t0 = time.perf_counter()
    conn.request("GET", path)
    r = conn.getresponse()
    got = 0
    while True:
        chunk = r.read(1 << 20)
        if not chunk:
            break
        got += len(chunk)
    seconds = time.perf_counter() - t0
    conn.close()
    assert r.status == 200 and got == size, (r.status, got, size)
    return size / MIB / seconds


def big_upload(svc, token, mib):
    """A file of `mib` MiB of random bytes, streamed from a temporary file: its uid."""
    head, tail, ctype = multipart("grande.bin")
    with tempfile.TemporaryFile(dir="/var/tmp") as f:
        for _ in range(mib):
            f.write(os.urandom(MIB))
        f.seek(0)

        def body():
            yield head
            while True:
                chunk = f.read(4 * MIB)
                if not chunk:
                    break
                yield chunk
            yield tail
        conn = http.client.HTTPConnection("127.0.0.1", svc.port, timeout=600)
        conn.request("POST", "/api/redar/files", body=body(), headers={
            "Authorization": f"Bearer {token}", "Content-Type": ctype,
            "Content-Length": str(len(head) + mib * MIB + len(tail))})
        r = conn.getresponse()
        data = r.read()
        conn.close()
        assert r.status == 201, (r.status, data[:200])
        return json.loads(data)["uid"]


def download(binary, rounds, mib):
    with Service(binary, ["--threads", "4", "--max-upload", f"{mib + 16}M"]) as svc:
        token = svc.account("download@bench.local", quota="64G")
        client = Client(svc, token)
        uid = big_upload(svc, token, mib)
        _, path = share(client, uid)
        rates = {"app": [], "share": []}
        for turn in range(1 + rounds):
            app_link = client.json("GET", f"/api/redar/files/{uid}")["downloadUrl"].split("/", 3)[3]
            for name, target in (("app", "/" + app_link), ("share", path + "/download")):
                rate = fetch_rate(svc.port, target, mib * MIB)
                if turn >= 1:  # the first round warms the page cache for both
                    rates[name].append(rate)
        base = statistics.median(rates["app"])
        print(f"  a {mib} MiB file, {rounds} downloads each, in turns")
        print(f"  {'':28}{'MiB/s':>10}{'ratio':>10}")
        for name, what in (("app", "the app's download"), ("share", "through the share link")):
            rate = statistics.median(rates[name])
            print(f"  {what:28}{rate:>10.0f}{rate / base:>10.3f}")


def page_times(svc, path, stop, out):
    client = Client(svc)
    while not stop.is_set():
        status, _, ms = client.call("GET", path, expect=(200,))
        out.append(ms)


def guesses(binary, count):
    with Service(binary, ["--threads", "4"]) as svc:
        token = svc.account("guesses@bench.local", quota="64G")
        client = Client(svc, token)
        status, body = upload(svc, token, "relazione.txt", 2000)
        _, path = share(client, json.loads(body)["uid"])
        # The rightful page alone, for as long as the guesses will take (measured below), then with them.
        quiet = []
        stop = threading.Event()
        watcher = threading.Thread(target=page_times, args=(svc, path, stop, quiet))
        watcher.start()
        time.sleep(3)
        stop.set()
        watcher.join()

        busy, statuses = [], []
        stop = threading.Event()
        watcher = threading.Thread(target=page_times, args=(svc, path, stop, busy))
        lock = threading.Lock()

        def guess(n):
            c = Client(svc)
            for _ in range(n):
                token = base64.urlsafe_b64encode(os.urandom(32)).rstrip(b"=").decode()
                status, _, _ = c.call("GET", f"/s/{token}", expect=None)
                with lock:
                    statuses.append(status)
        watcher.start()
        t0 = time.perf_counter()
        workers = [threading.Thread(target=guess, args=(count // 8,)) for _ in range(8)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        seconds = time.perf_counter() - t0
        stop.set()
        watcher.join()
        not_found = sum(1 for s in statuses if s == 404)
        print(f"  {len(statuses)} guesses in {seconds:.1f} s ({len(statuses) / seconds:.0f}/s): {not_found} answered 404")
        print(f"  the rightful page: {len(quiet)} requests with nobody guessing, {len(busy)} during the guesses")
        table("the rightful page", [("nobody guessing", quiet), ("during the guesses", busy)], quiet)


def fill(svc, token, parent, count):
    """`count` empty folders in `parent`, made on 8 connections."""
    def make(start):
        c = Client(svc, token)
        for i in range(start, count, 8):
            c.json("POST", "/api/redar/files", {"name": f"voce {i:05d}", "parentId": parent})
    workers = [threading.Thread(target=make, args=(start,)) for start in range(8)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()


def alike(binary, rounds, big):
    with Service(binary, ["--threads", "4"]) as svc:
        token = svc.account("alike@bench.local", quota="64G")
        client = Client(svc, token)
        big_folder = client.json("POST", "/api/redar/files", {"name": "Grande", "parentId": None})["uid"]
        fill(svc, token, big_folder, big)
        client = Client(svc, token)  # the first connection sat idle while the folder filled
        _, big_expired_path = share(client, big_folder, {"expiresAt": iso_in(2)})

        def file(name):
            status, body = upload(svc, token, name, 100)
            return json.loads(body)["uid"]
        revoked, revoked_path = share(client, file("revocato.txt"))
        client.call("DELETE", f"/api/redar/shares/{revoked['id']}")
        trashed = file("cestinato.txt")
        _, trashed_path = share(client, trashed)
        client.call("PUT", f"/api/redar/files/{trashed}", {"isDeleted": True})
        _, expired_path = share(client, file("scaduto.txt"), {"expiresAt": iso_in(2)})
        folder = client.json("POST", "/api/redar/files", {"name": "Cartella", "parentId": None})["uid"]
        _, folder_path = share(client, folder)
        outside = file("fuori.txt")
        time.sleep(3)
        cases = [("an unknown token", "/s/" + "A" * 43), ("a revoked link", revoked_path),
                 ("an expired link", expired_path), ("a trashed item", trashed_path),
                 ("a uid outside the folder", f"{folder_path}/download/{outside}"),
                 (f"an expired folder of {big:,}", big_expired_path),
                 (f"a folder of {big:,} outside", f"{folder_path}/f/{big_folder}")]
        visitor = Client(svc)
        times = {name: [] for name, _ in cases}
        for turn in range(100 + rounds):
            for name, target in cases:
                status, _, ms = visitor.call("GET", target, expect=(404,))
                if turn >= 100:
                    times[name].append(ms)
        table("the 404 of", [(name, times[name]) for name, _ in cases], times[cases[0][0]])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("service")
    ap.add_argument("--only", nargs="+", choices=["listing", "download", "guesses", "alike"])
    ap.add_argument("--rounds", type=int, default=200, help="listings of each folder")
    ap.add_argument("--mib", type=int, default=1024)
    ap.add_argument("--baseline", help="a service of another build, for the listing none shared")
    ap.add_argument("--downloads", type=int, default=5, help="downloads of each kind")
    ap.add_argument("--guesses", type=int, default=10_000)
    ap.add_argument("--big", type=int, default=20_000, help="items of the big folder of alike")
    args = ap.parse_args()
    parts = args.only or ["listing", "download", "guesses", "alike"]
    if "listing" in parts:
        print("== a listing with 500 of 1,000 items shared, against none shared", flush=True)
        listing(args.service, args.rounds)
        if args.baseline:
            against_baseline(args.baseline, args.service, args.rounds)
    if "download" in parts:
        print("== the public download of a shared file, against the app's own", flush=True)
        download(args.service, args.downloads, args.mib)
    if "guesses" in parts:
        print(f"== {args.guesses} guesses at tokens from one address, and the rightful link meanwhile", flush=True)
        guesses(args.service, args.guesses)
    if "alike" in parts:
        print("== the one 404, whatever opens nothing", flush=True)
        alike(args.service, args.rounds * 5, args.big)


if __name__ == "__main__":
    main()
