#!/usr/bin/env python3
"""A restart of redar-sync over a large synced folder where nothing changed, against find, run by hand:

    bench/sync/restart.py SERVICE SYNC [--reference SYNC] [--folders N] [--files N] [--size BYTES]

A fresh service of SERVICE (SQLite + local files, data under BENCH_DIR, default /var/tmp) and a folder
of 1,000 folders of 100 files of 64 bytes (100,000 files) synced up by a first `redar-sync run --once`
(not timed). Then, in turns, BENCH_ROUNDS times (default 5): `find DIR -printf '%s %T@ %i\\n'` over the
folder (to /dev/null), and `redar-sync run --once` on it, which loads the journal, reads the feed,
scans the folder (no file is hashed: nothing changed) and finds nothing to do. Printed: the medians,
the ratio of the run to find (aim <= 2), and the run's peak RSS. With --reference SYNC a second
build of redar-sync syncs a folder of its own the same way and is timed in the same turns.
"""
import os, shutil, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from syncbench import Home, Service, arguments, make_tree  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
BENCH_DIR = os.environ.get("BENCH_DIR", "/var/tmp")


def timed(args, env=None):
    """Seconds and peak RSS (KiB) of one command, which must succeed."""
    t0 = time.perf_counter()
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(p.pid, 0)
    took = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{' '.join(args)}: exit {os.waitstatus_to_exitcode(status)}: {p.stderr.read()[-300:]!r}")
    p.stderr.close()
    return took, usage.ru_maxrss


def main():
    args = arguments(__doc__, ("--reference", str, None), ("--folders", int, 1000), ("--files", int, 100),
                     ("--size", int, 64), many_files=True)
    syncs = [("redar-sync", args.sync)] + ([("reference", args.reference)] if args.reference else [])
    homes = []
    scratch = tempfile.mkdtemp(prefix="redar-restart-", dir=BENCH_DIR)
    try:
        source = os.path.join(scratch, "source")
        make_tree(source, args.folders, args.files, args.size)
        with Service(args.service, ["--threads", "8"]) as svc:
            origin = f"http://127.0.0.1:{svc.port}"
            for name, binary in syncs:
                email = f"{name}@bench.local"
                svc.account(email, quota="64G")
                home = Home(binary, origin, email)
                homes.append((name, home))
                shutil.copytree(source, home.folder())
                took, line = home.run_once(home.folder())
                print(f"{name}: first sync up of {args.folders * args.files} files in {took:.1f} s ({line})", flush=True)
            times = {"find": []}
            rss = {}
            for r in range(ROUNDS):
                for name, home in homes:
                    took, _ = timed(["find", home.folder(), "-printf", "%s %T@ %i\\n"])
                    times["find"].append(took)
                    took, peak = timed([home.binary, "run", "--folder", home.folder(), "--once"], home.env)
                    times.setdefault(name, []).append(took)
                    rss[name] = max(rss.get(name, 0), peak)
                print(f"round {r + 1}: " + ", ".join(f"{k} {v[-1]:.3f} s" for k, v in times.items()), flush=True)
    finally:
        for _, home in homes:
            home.close()
        shutil.rmtree(scratch, ignore_errors=True)
    base = statistics.median(times["find"])
    print(f"\n{'':28}{'median s':>10}{'ratio to find':>15}{'peak RSS MiB':>14}")
    for name in ["find"] + [n for n, _ in syncs]:
        m = statistics.median(times[name])
        extra = f"{rss[name] / 1024:>14.1f}" if name in rss else ""
        print(f"{'restart until idle, ' + name:28}{m:>10.3f}{m / base:>15.2f}{extra}")


if __name__ == "__main__":
    main()
