#!/usr/bin/env python3
"""Soak benchmark, run by hand: mixed load from several clients for a while, with the service killed
(SIGKILL) and restarted at a fixed interval. The data set is held at about 400 files and 100
folders (uploads give way to deletions above that), so that memory is compared on like terms.
It reports:
  - acknowledged data: every upload answered 201 and not deleted since is listed at the end with
    its exact content, and every deletion answered 204 stays deleted;
  - orphans: content files that no item records, counted on disk right after each kill (what the
    start-up sweep then removes) and after the final clean restart (must be none);
  - memory: the service's peak resident memory in each interval between restarts (flat means the
    last intervals peak no higher than the first ones).

    bench/service/soak.py SERVICE [--minutes 10] [--clients 6] [--restart-every 60]

SERVICE is the redar-service executable (e.g. build/service/redar-service). Data goes to a new
directory under /var/tmp, removed at the end.
"""
import argparse, hashlib, http.client, json, os, random, shutil, signal, socket, sqlite3, subprocess, sys
import tempfile, threading, time

PASSWORD = "soak password 1"
EMAIL = "soak@bench.local"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Service:
    def __init__(self, binary, data, port):
        self.binary, self.data, self.port = binary, data, port
        self.proc = None
        self.lock = threading.Lock()

    def start(self):
        log = open(os.path.join(self.data, "..", "service.log"), "a")
        for _ in range(50):
            self.proc = subprocess.Popen([self.binary, "serve", "--data-dir", self.data, "--listen",
                                         f"127.0.0.1:{self.port}"], stdout=subprocess.PIPE, stderr=log, text=True)
            line = self.proc.stdout.readline()
            if line.startswith("listening on"):
                return
            self.proc.wait()
            time.sleep(0.2)  # the port may still be held for a moment
        raise RuntimeError("the service did not start")

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def rss_kib(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    def request(self, method, path, body=None, headers=None, timeout=30):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, r.read()
        finally:
            c.close()


def multipart(name, content):
    b = "soakboundary"
    return (f"--{b}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode() + content + f"\r\n--{b}--\r\n".encode(), \
        f"multipart/form-data; boundary={b}"


class Ledger:
    """What the service acknowledged."""
    def __init__(self):
        self.lock = threading.Lock()
        self.files = {}  # uid -> (sha256, size)
        self.deleted = set()
        self.mismatches = []
        self.counts = {}

    def count(self, what):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + 1


# The data set stays about this large (files kept, folders made), so that memory can be compared
# across the run: uploads give way to deletions above it.
KEEP_FILES = 400
MAX_FOLDERS = 100


def client(svc, token, ledger, stop, seed):
    rnd = random.Random(seed)
    auth = {"Authorization": f"Bearer {token}"}
    n = 0
    while not stop.is_set():
        n += 1
        op = rnd.random()
        with ledger.lock:
            full = len(ledger.files) >= KEEP_FILES
            folders = ledger.counts.get("folder 201", 0)
        if full and op < 0.45:
            op = 0.9  # a deletion instead of an upload
        if op >= 0.95 and folders >= MAX_FOLDERS:
            op = 0.5  # a listing instead of a folder
        try:
            if op < 0.45:
                content = rnd.randbytes(rnd.choice([1000, 30000, 300000, 2000000]))
                body, ctype = multipart(f"c{seed}-{n}.bin", content)
                status, payload = svc.request("POST", "/api/redar/files", body, {**auth, "Content-Type": ctype})
                if status == 201:
                    uid = json.loads(payload)["uid"]
                    with ledger.lock:
                        ledger.files[uid] = (hashlib.sha256(content).hexdigest(), len(content))
                ledger.count(f"upload {status}")
            elif op < 0.70:
                status, _ = svc.request("GET", "/api/redar/files", headers=auth)
                ledger.count(f"list {status}")
            elif op < 0.85:
                with ledger.lock:
                    uid = rnd.choice(list(ledger.files)) if ledger.files else None
                    sha = ledger.files[uid][0] if uid else None
                if uid:
                    # Another client may delete it meanwhile (then 404), but never change it.
                    status, payload = svc.request("GET", f"/api/redar/files/{uid}", headers=auth)
                    if status == 200:
                        url = json.loads(payload)["downloadUrl"]
                        status, data = svc.request("GET", url[url.index("/api/"):])
                        if status == 200 and hashlib.sha256(data).hexdigest() != sha:
                            ledger.mismatches.append(uid)
                    ledger.count(f"download {status}")
            elif op < 0.95:
                with ledger.lock:
                    uid = rnd.choice(list(ledger.files)) if ledger.files else None
                    if uid:
                        del ledger.files[uid]  # unknown until answered
                if uid:
                    status, _ = svc.request("DELETE", f"/api/redar/files/{uid}", headers=auth)
                    with ledger.lock:
                        if status == 204:
                            ledger.deleted.add(uid)
                    ledger.count(f"delete {status}")
            else:
                status, _ = svc.request("POST", "/api/redar/files", json.dumps({"name": f"d{seed}-{n}", "parentId": None}),
                                        {**auth, "Content-Type": "application/json"})
                ledger.count(f"folder {status}")
        except (OSError, http.client.HTTPException):
            ledger.count("connection failed (restart)")
            time.sleep(0.1)


def orphans(data):
    """Content files no item records, and recorded blobs without a file."""
    db = sqlite3.connect(f"file:{os.path.join(data, 'redar.db')}?mode=ro", uri=True)
    try:
        blobs = {row[0] for row in db.execute("SELECT blob_id FROM items WHERE blob_id IS NOT NULL")}
    finally:
        db.close()
    files = set(os.listdir(os.path.join(data, "content")))
    return len(files - blobs), len(blobs - files), len(os.listdir(os.path.join(data, "tmp")))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("service")
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--clients", type=int, default=6)
    ap.add_argument("--restart-every", type=float, default=60)
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix="redar-soak-", dir="/var/tmp")
    data = os.path.join(work, "data")
    os.mkdir(data)
    svc = Service(os.path.abspath(a.service), data, free_port())
    try:
        svc.start()
        subprocess.run([svc.binary, "create-account", "--data-dir", data, "--email", EMAIL, "--quota", "64G"],
                       input=PASSWORD + "\n", text=True, check=True, capture_output=True)
        _, payload = svc.request("POST", "/api/auth/login", json.dumps({"email": EMAIL, "password": PASSWORD}),
                                 {"Content-Type": "application/json"})
        token = json.loads(payload)["token"]

        ledger, stop = Ledger(), threading.Event()
        threads = [threading.Thread(target=client, args=(svc, token, ledger, stop, i)) for i in range(a.clients)]
        for t in threads:
            t.start()
        end = time.monotonic() + a.minutes * 60
        peaks, after_kill = [], []
        print(f"soak: {a.minutes} min, {a.clients} clients, SIGKILL and restart every {a.restart_every:.0f} s", flush=True)
        while time.monotonic() < end:
            interval_end = min(end, time.monotonic() + a.restart_every)
            peak = 0
            while time.monotonic() < interval_end:
                peak = max(peak, svc.rss_kib())
                time.sleep(0.5)
            peaks.append(peak)
            svc.kill()
            after_kill.append(orphans(data))
            print(f"  interval {len(peaks)}: peak RSS {peak / 1024:.1f} MiB; after the kill: "
                  f"{after_kill[-1][0]} unrecorded content file(s), {after_kill[-1][1]} recorded blob(s) missing, "
                  f"{after_kill[-1][2]} temporary file(s)", flush=True)
            svc.start()
        stop.set()
        for t in threads:
            t.join()

        # The final check, on a clean restart: everything acknowledged is there with its content.
        svc.kill()
        svc.start()
        auth = {"Authorization": f"Bearer {token}"}
        _, payload = svc.request("GET", "/api/redar/files", headers=auth, timeout=120)
        listed = {f["uid"]: f for f in json.loads(payload)["files"]}
        lost = [uid for uid in ledger.files if uid not in listed]
        wrong_size = [uid for uid, (_, size) in ledger.files.items() if uid in listed and listed[uid]["size"] != size]
        resurrected = [uid for uid in ledger.deleted if uid in listed]
        bad_content = list(ledger.mismatches)
        for uid, (sha, _) in list(ledger.files.items()):
            if uid not in listed:
                continue
            _, item = svc.request("GET", f"/api/redar/files/{uid}", headers=auth)
            url = json.loads(item)["downloadUrl"]
            status, content = svc.request("GET", url[url.index("/api/"):])
            if status != 200 or hashlib.sha256(content).hexdigest() != sha:
                bad_content.append(uid)
        svc.kill()
        unrecorded, missing, temporary = orphans(data)

        print("operations:", dict(sorted(ledger.counts.items())))
        print(f"acknowledged uploads kept: {len(ledger.files)}; lost {len(lost)}, wrong size {len(wrong_size)}, "
              f"wrong content {len(bad_content)}; acknowledged deletions {len(ledger.deleted)}, back again "
              f"{len(resurrected)}")
        print(f"after the final restart: {unrecorded} unrecorded content file(s), {missing} recorded blob(s) missing, "
              f"{temporary} temporary file(s)")
        half = max(1, len(peaks) // 2)
        first, last = max(peaks[:half]) / 1024, max(peaks[half:] or peaks[:half]) / 1024
        print(f"peak RSS per interval (MiB): {' '.join(f'{p / 1024:.1f}' for p in peaks)}; first half {first:.1f}, "
              f"second half {last:.1f}, ratio {last / first:.2f}")
        ok = not (lost or wrong_size or bad_content or resurrected or unrecorded or missing) and last <= first * 1.25 + 8
        print("soak:", "PASS" if ok else "FAIL")
        sys.exit(0 if ok else 1)
    finally:
        if svc.proc and svc.proc.poll() is None:
            svc.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
