#!/usr/bin/env python3
"""`redar-sync run` over a large synced folder where nothing changes, run by hand:

    bench/sync/idle.py SERVICE SYNC [--folders N] [--files N] [--seconds S]

A fresh service of SERVICE (SQLite + local files, data under BENCH_DIR, default /var/tmp), a folder of
1,000 folders of 100 files of 64 bytes (100,000 files) synced up by `run --once`, then `redar-sync run`
(it stays). Once its first pass ended (the journal's state idle, through `redar-sync status`), for S
seconds (default 60): its processor time (user and system, from /proc/PID/stat) as a share of one core,
and its resident memory (VmRSS at the end, VmHWM), from /proc/PID/status. The baseline, over the same
seconds: the service's own processor time, which answers its long-poll. Aims: <= 0.5 % of one core,
RSS <= 64 MiB.
"""
import os, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from syncbench import Home, Service, arguments, make_tree  # noqa: E402

BENCH_DIR = os.environ.get("BENCH_DIR", "/var/tmp")
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def memory_kib(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                out[key] = int(value.split()[0])
    return out


def main():
    args = arguments(__doc__, ("--folders", int, 1000), ("--files", int, 100), ("--seconds", float, 60),
                     many_files=True)
    scratch = tempfile.mkdtemp(prefix="redar-idle-", dir=BENCH_DIR)
    home = None
    try:
        with Service(args.service, ["--threads", "8"]) as svc:
            origin = f"http://127.0.0.1:{svc.port}"
            email = "idle@bench.local"
            svc.account(email, quota="64G")
            home = Home(args.sync, origin, email)
            folder = home.folder()
            make_tree(folder, args.folders, args.files, 64)
            took, line = home.run_once(folder)
            print(f"first sync up of {args.folders * args.files} files in {took:.1f} s ({line})", flush=True)
            follower = home.follow(folder)
            t0 = time.perf_counter()
            time.sleep(0.5)
            while True:
                status = subprocess.run([home.binary, "status", "--folder", folder], env=home.env,
                                        capture_output=True, text=True).stdout.strip()
                if status == "idle":
                    break
                if follower.poll() is not None or time.perf_counter() - t0 > 300:
                    raise SystemExit(f"never idle ({status}): {follower.stderr.read()[-300:]}")
                time.sleep(0.2)
            print(f"first pass of `run` ended idle after {time.perf_counter() - t0:.1f} s", flush=True)
            time.sleep(2)
            start = (cpu_seconds(follower.pid), cpu_seconds(svc.proc.pid), time.perf_counter())
            time.sleep(args.seconds)
            end = (cpu_seconds(follower.pid), cpu_seconds(svc.proc.pid), time.perf_counter())
            mem = memory_kib(follower.pid)
            wall = end[2] - start[2]
            print(f"\nover {wall:.0f} s with nothing changing:")
            print(f"  redar-sync run: {100 * (end[0] - start[0]) / wall:.2f} % of one core, "
                  f"RSS {mem['VmRSS'] / 1024:.1f} MiB (peak {mem['VmHWM'] / 1024:.1f} MiB)")
            print(f"  the service (baseline): {100 * (end[1] - start[1]) / wall:.2f} % of one core")
    finally:
        if home:
            home.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
