#!/usr/bin/env python3
"""One change at a time reaching the other side while `redar-sync run` follows both, run by hand:

    bench/sync/one_change.py SERVICE SYNC [--changes N] [--files N]

A fresh service of SERVICE (SQLite + local files, data under BENCH_DIR, default /var/tmp), an account
whose folder of 100 small files was synced by `run --once`, then `redar-sync run` (it stays, following
the folder through inotify and the drive through the feed's long-poll). N times each (default 50),
one after the other:
  local edit  a file of the folder rewritten with new content: the seconds until the drive's listing
              of its folder shows the new content's hash;
  drive edit  a file's content replaced through the API (`PUT .../content`): the seconds until the
              local file holds the new content.
The baseline, in the same turns: the same edit made by this script through the API alone (a local
file's new content sent as `PUT .../content` and seen in the listing; the drive's new content read
back from a download link onto the disk), which is what a client that knew at once would still
spend. Printed: p50 and p99 of each (aims: p50 <= 1 s, p99 <= 3 s).
"""
import hashlib, os, shutil, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from syncbench import Service, arguments, signed_in  # noqa: E402
from hostile import percentile  # noqa: E402

BENCH_DIR = os.environ.get("BENCH_DIR", "/var/tmp")
POLL = 0.005
LIMIT = 30.0


def wait_for(check, what):
    """Seconds until `check()` holds, polling; raises after LIMIT."""
    t0 = time.perf_counter()
    while not check():
        if time.perf_counter() - t0 > LIMIT:
            raise SystemExit(f"{what}: not seen within {LIMIT:.0f} s")
        time.sleep(POLL)
    return time.perf_counter() - t0


def timed(change, seen, what):
    """Seconds from making `change` until `seen()` holds."""
    t0 = time.perf_counter()
    change()
    wait_for(seen, what)
    return time.perf_counter() - t0


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def file_hash(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return None


def main():
    args = arguments(__doc__, ("--changes", int, 50), ("--files", int, 100))
    scratch = tempfile.mkdtemp(prefix="redar-one-change-", dir=BENCH_DIR)
    home = None
    times = {k: [] for k in ("local edit", "local edit, API alone", "drive edit", "drive edit, API alone")}
    try:
        with Service(args.service, ["--threads", "8"]) as svc:
            api, home = signed_in(svc, args.sync, "change@bench.local")
            folder = home.folder()
            os.makedirs(os.path.join(folder, "Lavoro"))
            for i in range(args.files):
                with open(os.path.join(folder, "Lavoro", f"nota {i:03d}.txt"), "w") as f:
                    f.write(f"nota {i}\n")
            home.run_once(folder)
            parent = next(i["uid"] for i in api.listing() if i["name"] == "Lavoro")
            uids = {i["name"]: i["uid"] for i in api.listing(parent)}
            follower = home.follow(folder)
            time.sleep(1.0)  # its first pass and its first long-poll

            def listed_hash(name):
                return next((i["contentHash"] for i in api.listing(parent) if i["name"] == name), None)

            for k in range(args.changes):
                name = f"nota {k % args.files:03d}.txt"
                local = os.path.join(folder, "Lavoro", name)
                # A local edit until the drive lists it.
                data = f"local edit {k}\n".encode()
                want = hashlib.sha256(data).hexdigest()
                times["local edit"].append(timed(lambda: write(local, data), lambda: listed_hash(name) == want,
                                                 f"local edit {k}"))
                # The same through the API alone, on another file.
                other = f"nota {(k + 1) % args.files:03d}.txt"
                data = f"api edit {k}\n".encode()
                want_other = hashlib.sha256(data).hexdigest()
                times["local edit, API alone"].append(
                    timed(lambda: api.replace_content(uids[other], data), lambda: listed_hash(other) == want_other,
                          f"API edit {k}"))
                # Let the follower bring that one down before the drive edit is timed.
                wait_for(lambda: file_hash(os.path.join(folder, "Lavoro", other)) == want_other, f"API edit {k} down")
                # A drive edit until the local file holds it.
                data = f"drive edit {k}\n".encode()
                want = hashlib.sha256(data).hexdigest()
                times["drive edit"].append(timed(lambda: api.replace_content(uids[name], data),
                                                 lambda: file_hash(local) == want, f"drive edit {k}"))
                # The same content read back through a download link onto the disk.
                t0 = time.perf_counter()
                link = api.call("GET", f"/api/redar/files/{uids[name]}")["downloadUrl"]
                subprocess.run(["curl", "-s", "-o", os.path.join(scratch, "down"), link], check=True)
                times["drive edit, API alone"].append(time.perf_counter() - t0)
            if follower.poll() is not None:
                raise SystemExit(f"redar-sync run ended: {follower.stderr.read()[-300:]}")
    finally:
        if home:
            home.close()
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"\n{'':28}{'p50 s':>8}{'p99 s':>8}")
    for what, xs in times.items():
        print(f"{what:28}{statistics.median(xs):>8.3f}{percentile(xs, 0.99):>8.3f}")


if __name__ == "__main__":
    main()
