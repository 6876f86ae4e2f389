#!/usr/bin/env python3
"""A rename of a folder of many files, on either side, run by hand:

    bench/sync/folder_rename.py SERVICE SYNC [--folders N] [--files N]

A fresh service of SERVICE (SQLite + local files, data under BENCH_DIR, default /var/tmp) with an
access log, and a folder synced by `redar-sync run --once` that holds "Grande": 100 folders of 100
files of 64 bytes (10,000 files). Then, BENCH_ROUNDS times (default 3), in turns:
  local   "Grande" renamed in the synced folder, then `redar-sync run --once` until idle;
  drive   "Grande" renamed through the API, then `redar-sync run --once` until idle.
For each: the seconds until idle (aim <= 5), the requests the run made by kind, read from the
service's access log (aim: one PUT for the local rename and no transfer on either side), and for
the drive rename that the local folder kept its inode (a rename, not a copy). Failing either check
ends the run with the requests it saw.
"""
import collections, os, re, shutil, statistics, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from syncbench import Service, arguments, make_tree, signed_in  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
BENCH_DIR = os.environ.get("BENCH_DIR", "/var/tmp")
REQUEST = re.compile(r'"([A-Z]+) (/[^ ?"]*)')


def kind(method, path):
    """A request's kind: its method and its route with uids left out."""
    parts = path.split("/")
    route = "/".join("<uid>" if i > 3 and len(p) >= 16 else p for i, p in enumerate(parts))
    return f"{method} {route}"


def requests_since(log, offset):
    with open(log) as f:
        f.seek(offset)
        text = f.read()
    counts = collections.Counter()
    for line in text.splitlines():
        m = REQUEST.search(line)
        if m:
            counts[kind(m.group(1), m.group(2))] += 1
    return counts


def transfers(counts):
    return {k: n for k, n in counts.items() if "/api/download/" in k or "/uploads" in k or
            k == "POST /api/redar/files" or k.endswith("/content")}


def main():
    args = arguments(__doc__, ("--folders", int, 100), ("--files", int, 100))
    scratch = tempfile.mkdtemp(prefix="redar-folder-rename-", dir=BENCH_DIR)
    log = os.path.join(scratch, "access.log")
    home = None
    times = {"local": [], "drive": []}
    try:
        with Service(args.service, ["--threads", "8", "--access-log", log]) as svc:
            api, home = signed_in(svc, args.sync, "rename@bench.local")
            folder = home.folder()
            make_tree(os.path.join(folder, "Grande"), args.folders, args.files, 64)
            took, line = home.run_once(folder)
            print(f"first sync up of {args.folders * args.files} files in {took:.1f} s ({line})", flush=True)
            name = "Grande"
            for r in range(ROUNDS):
                for side in ("local", "drive"):
                    new = f"Grande {side} {r}"
                    inode = os.stat(os.path.join(folder, name)).st_ino
                    if side == "local":
                        os.rename(os.path.join(folder, name), os.path.join(folder, new))
                    else:
                        uid = next(i["uid"] for i in api.listing() if i["name"] == name)
                        api.call("PUT", f"/api/redar/files/{uid}", {"name": new})
                    offset = os.path.getsize(log)
                    took, line = home.run_once(folder)
                    counts = requests_since(log, offset)
                    name = new
                    moved = transfers(counts)
                    renames = sum(n for k, n in counts.items() if k == "PUT /api/redar/files/<uid>")
                    kept = os.stat(os.path.join(folder, name)).st_ino == inode
                    times[side].append(took)
                    print(f"round {r + 1}, {side} rename: {took:.2f} s until idle ({line}); requests "
                          f"{dict(counts)}; inode kept: {kept}", flush=True)
                    if moved or not kept or renames != (1 if side == "local" else 0):
                        raise SystemExit(f"{side} rename: not one rename: transfers {moved}, renames {renames}, "
                                         f"inode kept {kept}")
    finally:
        if home:
            home.close()
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"\n{'':32}{'median s':>10}{'max s':>8}")
    for side in ("local", "drive"):
        print(f"{'folder rename, ' + side:32}{statistics.median(times[side]):>10.2f}{max(times[side]):>8.2f}")


if __name__ == "__main__":
    main()
