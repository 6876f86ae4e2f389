#!/usr/bin/env python3
"""The first sync of a folder of many small files, down and up, against curl, run by hand:

    bench/sync/first_sync.py SERVICE SYNC [--reference SYNC] [--folders N] [--files N] [--size BYTES]

On a fresh service of SERVICE (SQLite + local files, data under BENCH_DIR, default /var/tmp), each
round (BENCH_ROUNDS, default 3) uses fresh accounts for a tree of 100 folders of 100 files of 4 KiB
(10,000 files; the same seeded bytes every round):
  up    `redar-sync run --once` of a folder that holds the tree into an empty account, against
        `curl --parallel --parallel-max 8` making the 100 folders and uploading the files as forms
        (`POST /api/redar/files`) into another empty account;
  down  `redar-sync run --once` of an empty folder for the account curl filled, against
        `curl --parallel --parallel-max 8` fetching the same files from their download links (taken
        from `GET /api/redar/files/<uid>` before the clock starts) into an empty folder.
Each side is checked afterwards: the drive's tree, or the local folder, holds every file with its
content. The order of curl and the builds turns every round. Nothing is removed before the end (about 40 MB a step), since ext4 makes new files slowly
in a folder's group for a minute after many were removed there. With --reference SYNC a second build of redar-sync (e.g. of an earlier commit) runs the same
steps in the same rounds, in turns. Printed: the median seconds of each, and its ratio to curl's
(aim <= 1.5).
"""
import argparse, functools, json, os, shutil, statistics, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from syncbench import Api, Home, Service, curl_parallel, local_hashes, make_tree, quoted  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
BENCH_DIR = os.environ.get("BENCH_DIR", "/var/tmp")


def curl_up(svc, token, source):
    """The folders, then every file as a form, through curl --parallel: seconds."""
    origin = f"http://127.0.0.1:{svc.port}"
    auth = f"header = {quoted('Authorization: Bearer ' + token)}"
    folders = sorted(os.listdir(source))
    lines = []
    for name in folders:
        body = json.dumps({"name": name})
        lines += [f"url = {quoted(origin + '/api/redar/files')}", auth, 'header = "Content-Type: application/json"',
                  f"data = {quoted(body)}", "output = /dev/null", "next"]
    took = curl_parallel(lines)
    uids = {item["name"]: item["uid"] for item in Api(svc.port, token).listing()}
    lines = []
    for name in folders:
        for f in sorted(os.listdir(os.path.join(source, name))):
            path = os.path.join(source, name, f)
            lines += [f"url = {quoted(origin + '/api/redar/files')}", auth,
                      f"form = {quoted('file=@' + path + ';filename=' + f)}",
                      f"form = {quoted('parentId=' + uids[name])}", "output = /dev/null", "next"]
    return took + curl_parallel(lines)


def curl_down(svc, token, target):
    """Every file's download link first (not timed), then curl --parallel into `target`: seconds."""
    api = Api(svc.port, token)
    lines = []
    for path, item in sorted(api.tree().items()):
        if item["type"] != "file":
            continue
        link = api.call("GET", f"/api/redar/files/{item['uid']}")["downloadUrl"]
        lines += [f"url = {quoted(link)}", f"output = {quoted(os.path.join(target, path))}", "create-dirs", "next"]
    return curl_parallel(lines)


def drive_hashes(svc, token):
    return {path: item["contentHash"] for path, item in Api(svc.port, token).tree().items() if item["type"] == "file"}


def check(what, got, want):
    if got != want:
        missing = sorted(set(want) - set(got))[:3]
        wrong = sorted(p for p in want if p in got and got[p] != want[p])[:3]
        raise SystemExit(f"{what}: {len(got)} files of {len(want)}; missing {missing}, wrong {wrong}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("service")
    ap.add_argument("sync")
    ap.add_argument("--reference", help="another build of redar-sync, run in the same rounds")
    ap.add_argument("--folders", type=int, default=100)
    ap.add_argument("--files", type=int, default=100, help="files in each folder")
    ap.add_argument("--size", type=int, default=4096)
    args = ap.parse_args()
    syncs = [("redar-sync", args.sync)] + ([("reference", args.reference)] if args.reference else [])
    scratch = tempfile.mkdtemp(prefix="redar-first-sync-", dir=BENCH_DIR)
    # Every tree stays until the end: ext4 passes over the inodes of files removed in the last minute
    # when it makes new ones, so a tree removed between two steps would slow down the next one.
    homes = []
    times = {(side, who): [] for side in ("up", "down") for who in ["curl"] + [n for n, _ in syncs]}
    try:
        source = os.path.join(scratch, "source")
        want = make_tree(source, args.folders, args.files, args.size)
        print(f"tree: {len(want)} files of {args.size} bytes in {args.folders} folders", flush=True)
        with Service(args.service, ["--threads", "8"]) as svc:
            origin = f"http://127.0.0.1:{svc.port}"
            for r in range(ROUNDS):
                # Up: curl into one account, each sync build into an account of its own.
                email = f"curl{r}@bench.local"
                token = svc.account(email, quota="64G")

                def curl_up_step():
                    took = curl_up(svc, token, source)
                    check("curl up", drive_hashes(svc, token), want)
                    return took

                def sync_up_step(name, binary):
                    mail = f"up-{name}{r}@bench.local"
                    up_token = svc.account(mail, quota="64G")
                    homes.append(Home(binary, origin, mail))
                    folder = homes[-1].folder()
                    shutil.copytree(source, folder)
                    took, _ = homes[-1].run_once(folder)
                    check(f"{name} up", drive_hashes(svc, up_token), want)
                    return took

                # Down: everything from the account curl filled.
                def curl_down_step():
                    target = os.path.join(scratch, f"curl-down{r}")
                    took = curl_down(svc, token, target)
                    check("curl down", local_hashes(target), want)
                    return took

                def sync_down_step(name, binary):
                    homes.append(Home(binary, origin, email))
                    folder = homes[-1].folder()
                    os.makedirs(folder)
                    took, _ = homes[-1].run_once(folder)
                    check(f"{name} down", local_hashes(folder), want)
                    return took

                for side, curl_step, sync_step in (("up", curl_up_step, sync_up_step),
                                                   ("down", curl_down_step, sync_down_step)):
                    steps = [("curl", curl_step)] + [(n, functools.partial(sync_step, n, b)) for n, b in syncs]
                    # In turns: what ran just before (the disk's state, the caches) weighs on each alike.
                    for who, step in (steps if r % 2 == 0 else steps[::-1]):
                        times[(side, who)].append(step())
                print(f"round {r + 1}: " + ", ".join(f"{side} {who} {xs[-1]:.2f} s" for (side, who), xs in
                                                     times.items()), flush=True)
    finally:
        for home in homes:
            home.close()
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"\n{'':32}{'median s':>10}{'ratio to curl':>15}")
    for side in ("up", "down"):
        base = statistics.median(times[(side, "curl")])
        for who in ["curl"] + [n for n, _ in syncs]:
            m = statistics.median(times[(side, who)])
            print(f"{'first sync ' + side + ', ' + who:32}{m:>10.2f}{m / base:>15.2f}")


if __name__ == "__main__":
    main()
