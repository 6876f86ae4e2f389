#!/usr/bin/env python3
"""Renaming and moving a large folder against an empty one, run by hand:

    bench/service/moves.py SERVICE [--backends DIR | --postgres] [--items N] [--rounds R]

A fresh service of SERVICE (on SQLite + a local directory; with --backends DIR on the PostgreSQL + S3
that `scripts/backends up DIR` started, with --postgres on throwaway ones started and stopped here)
gets an account with two folders side by side: "Grande", holding N items (default 10,000: folders of
100 items made by server-side copies), and "Vuota", empty. Each round renames each of them and moves
each of them between two parent folders, in turns, on one kept-alive connection; the figures are the
p50 and p99 of each request and the ratio of the large folder's p50 to the empty one's (aim ≤ 2).
A rename or move touches the folder's own row only, so the ratio shows whether anything in the
service walks the subtree. Environment: BENCH_SERVICE_CPUS pins the service (as the other benches).
"""
import argparse, http.client, json, os, statistics, sys, time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from hostile import Service, percentile, upload  # noqa: E402

PART = 100  # items in each folder copied into "Grande" (the folder and its 99 files)


class Client:
    """One kept-alive connection to the service with the account's token."""

    def __init__(self, svc, token):
        self.conn = http.client.HTTPConnection("127.0.0.1", svc.port, timeout=600)
        self.auth = {"Authorization": f"Bearer {token}", "Content-Type": "application/json"}

    def call(self, method, path, body=None, expect=(200, 201)):
        t0 = time.perf_counter()
        self.conn.request(method, path, body=None if body is None else json.dumps(body), headers=self.auth)
        r = self.conn.getresponse()
        data = r.read()
        ms = (time.perf_counter() - t0) * 1000
        if r.status not in expect:
            raise RuntimeError(f"{method} {path}: {r.status} {data[:300]!r}")
        return (json.loads(data) if data else None), ms


def folder(client, name, parent=None):
    return client.call("POST", "/api/redar/files", {"name": name, "parentId": parent})[0]["uid"]


def fill(svc, token, client, items):
    """"Grande" with `items` items below it, made of copies of one folder of PART items."""
    big = folder(client, "Grande")
    part = folder(client, "Parte 0000", big)
    for i in range(PART - 1):
        status, body = upload(svc, token, f"documento {i:03d}.txt", 16, parent=part)
        assert status == 201, (status, body[:200])
    for i in range(1, max(1, items // PART)):
        client.call("POST", f"/api/redar/files/{part}/copy", {"parentId": big, "name": f"Parte {i:04d}"})
    return big


def measure(client, uid, label, parents, turn):
    """One rename of item `uid` (to a name of its own, `label`, that changes every turn) and one move
    of it to the other of the two `parents`: (rename ms, move ms)."""
    _, rename = client.call("PUT", f"/api/redar/files/{uid}", {"name": f"{label} {turn % 2}"})
    _, move = client.call("PUT", f"/api/redar/files/{uid}", {"parentId": parents[turn % 2]})
    return rename, move


def run(binary, storage, items, rounds):
    with Service(binary, ["--threads", "4"], storage=storage) as svc:
        token = svc.account("moves@bench.local", quota="64G")
        client = Client(svc, token)
        t0 = time.perf_counter()
        big = fill(svc, token, client, items)
        empty = folder(client, "Vuota")
        parents = [folder(client, "Qui"), folder(client, "Là")]
        below = client.call("GET", f"/api/redar/files?parentId={big}")[0]["files"]
        print(f"  filled: {len(below)} folders of {PART} items in \"Grande\" "
              f"({len(below) * PART} items) in {time.perf_counter() - t0:.1f} s", flush=True)
        runs = {"Grande": ([], []), "Vuota": ([], [])}
        for turn in range(10 + rounds):  # in turns, so that a busy machine weighs on both alike
            for name, uid in (("Grande", big), ("Vuota", empty)):
                rename, move = measure(client, uid, name, parents, turn)
                if turn >= 10:  # the first ten warm up the connection, the statements and the caches
                    runs[name][0].append(rename)
                    runs[name][1].append(move)
        print(f"  {'':22}{'p50 ms':>10}{'p99 ms':>10}{'ratio p50':>12}")
        for what, k in (("rename", 0), ("move", 1)):
            base = statistics.median(runs["Vuota"][k])
            for name in ("Vuota", "Grande"):
                xs = runs[name][k]
                p50 = statistics.median(xs)
                print(f"  {what + ' ' + name:22}{p50:>10.3f}{percentile(xs, 0.99):>10.3f}{p50 / base:>12.2f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("service")
    ap.add_argument("--backends", help="a directory of scripts/backends up")
    ap.add_argument("--postgres", action="store_true", help="start throwaway PostgreSQL + Ceph here")
    ap.add_argument("--items", type=int, default=10_000)
    ap.add_argument("--rounds", type=int, default=200)
    args = ap.parse_args()
    print(f"== SQLite + local files: {args.items} items", flush=True)
    run(args.service, [], args.items, args.rounds)
    if args.backends or args.postgres:
        from distributed import Backends
        backends = Backends(args.backends)
        try:
            print(f"== PostgreSQL + S3: {args.items} items", flush=True)
            run(args.service, backends.storage, args.items, args.rounds)
        finally:
            backends.close()


if __name__ == "__main__":
    main()
