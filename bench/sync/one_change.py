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
import argparse, hashlib, os, shutil, signal, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from syncbench import Api, Home, Service  # noqa: E402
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


def file_hash(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("service")
    ap.add_argument("sync")
    ap.add_argument("--changes", type=int, default=50)
    ap.add_argument("--files", type=int, default=100)
    args = ap.parse_args()
    scratch = tempfile.mkdtemp(prefix="redar-one-change-", dir=BENCH_DIR)
    home = follower = None
    times = {k: [] for k in ("local edit", "local edit, API alone", "drive edit", "drive edit, API alone")}
    try:
        with Service(args.service, ["--threads", "8"]) as svc:
            origin = f"http://127.0.0.1:{svc.port}"
            email = "change@bench.local"
            token = svc.account(email, quota="64G")
            api = Api(svc.port, token)
            home = Home(args.sync, origin, email)
            folder = home.folder()
            os.makedirs(os.path.join(folder, "Lavoro"))
            for i in range(args.files):
                with open(os.path.join(folder, "Lavoro", f"nota {i:03d}.txt"), "w") as f:
                    f.write(f"nota {i}\n")
            home.run_once(folder)
            parent = next(i["uid"] for i in api.listing() if i["name"] == "Lavoro")
            uids = {i["name"]: i["uid"] for i in api.listing(parent)}
            follower = subprocess.Popen([home.binary, "run", "--folder", folder], env=home.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            time.sleep(1.0)  # its first pass and its first long-poll

            def listed_hash(name):
                return next((i["contentHash"] for i in api.listing(parent) if i["name"] == name), None)

            for k in range(args.changes):
                name = f"nota {k % args.files:03d}.txt"
                local = os.path.join(folder, "Lavoro", name)
                # A local edit until the drive lists it.
                data = f"local edit {k}\n".encode()
                want = hashlib.sha256(data).hexdigest()
                t0 = time.perf_counter()
                with open(local, "wb") as f:
                    f.write(data)
                wait_for(lambda: listed_hash(name) == want, f"local edit {k}")
                times["local edit"].append(time.perf_counter() - t0)
                # The same through the API alone, on another file.
                other = f"nota {(k + 1) % args.files:03d}.txt"
                data = f"api edit {k}\n".encode()
                want_other = hashlib.sha256(data).hexdigest()
                t0 = time.perf_counter()
                api.conn.request("PUT", f"/api/redar/files/{uids[other]}/content", body=data, headers=api.auth)
                r = api.conn.getresponse()
                r.read()
                wait_for(lambda: listed_hash(other) == want_other, f"API edit {k}")
                times["local edit, API alone"].append(time.perf_counter() - t0)
                # Let the follower bring that one down before the drive edit is timed.
                wait_for(lambda: file_hash(os.path.join(folder, "Lavoro", other)) == want_other, f"API edit {k} down")

                # A drive edit until the local file holds it.
                data = f"drive edit {k}\n".encode()
                want = hashlib.sha256(data).hexdigest()
                t0 = time.perf_counter()
                api.conn.request("PUT", f"/api/redar/files/{uids[name]}/content", body=data, headers=api.auth)
                r = api.conn.getresponse()
                r.read()
                wait_for(lambda: file_hash(local) == want, f"drive edit {k}")
                times["drive edit"].append(time.perf_counter() - t0)
                # The same content read back through a download link onto the disk.
                t0 = time.perf_counter()
                link = api.call("GET", f"/api/redar/files/{uids[name]}")["downloadUrl"]
                subprocess.run(["curl", "-s", "-o", os.path.join(scratch, "down"), link], check=True)
                times["drive edit, API alone"].append(time.perf_counter() - t0)
            if follower.poll() is not None:
                raise SystemExit(f"redar-sync run ended: {follower.stderr.read()[-300:]}")
    finally:
        if follower and follower.poll() is None:
            follower.send_signal(signal.SIGTERM)
            follower.wait(timeout=30)
        if home:
            home.close()
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"\n{'':28}{'p50 s':>8}{'p99 s':>8}")
    for what, xs in times.items():
        print(f"{what:28}{statistics.median(xs):>8.3f}{percentile(xs, 0.99):>8.3f}")


if __name__ == "__main__":
    main()
