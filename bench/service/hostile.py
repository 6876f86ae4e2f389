#!/usr/bin/env python3
"""Hostile clients against two builds of the service side by side, run by hand:

    bench/service/hostile.py BASELINE_SERVICE SERVICE [--only NAME ...]

Each attack runs against a fresh service of each build (on loopback, data in a new directory under
/var/tmp) and prints what it did to both. The baseline is typically the service built from an
earlier commit. Attacks:
  chunked-body    a 400 MiB chunked body to a path no route takes: the service's peak RSS
  header-lines    200,000 header lines: the answer and the RSS growth
  tricklers       64 connections trickling a byte a second: other clients' listing latency
  sign-in-flood   48 clients signing in with unknown e-mails, each from its own loopback address
                  (127.0.1.x, so that no per-address limit helps): other users' listing latency
  wrong-passwords 32 simultaneous wrong passwords for one e-mail: how many were checked
  quota           8 concurrent 40 MiB uploads into a 64 MiB quota: the most bytes on disk at once
  full-disk       an upload onto a full 4 MiB tmpfs (needs root): the answer
The rightful user's side of the defences:
  quota-fit       11 concurrent 1 MB uploads with 6 MiB free (6 fit), then 16 clients of mixed small
                  work (uploads of at most 1 KiB, folders, listings) for 2 x BENCH_SECONDS: uploads
                  refused for the quota while they fit
  lockout         a stranger at 127.0.0.2 sends a wrong password every second for 3 x BENCH_SECONDS;
                  from the sixth second the owner, signed in before from 127.0.0.1, signs in there
                  every 2 s: the owner's refusals
Environment: BENCH_SECONDS (length of each latency run, default 10); BENCH_SERVICE_CPUS (e.g. "0,1":
every service runs under taskset on those CPUs, to see a small machine on a large one).
"""
import http.client, json, os, shutil, signal, socket, subprocess, sys, tempfile, threading, time

SECONDS = float(os.environ.get("BENCH_SECONDS", "10"))
# The services only (not the clients) run on these CPUs when set.
PINNED = ["taskset", "-c", os.environ["BENCH_SERVICE_CPUS"]] if os.environ.get("BENCH_SERVICE_CPUS") else []
MIB = 1024 * 1024
PASSWORD = "bench password 1"


def exchange(c, method, path, body=None, headers=None):
    """One request on connection `c`, which it closes: (status, body, response)."""
    try:
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        return r.status, r.read(), r
    finally:
        c.close()


class Service:
    """A service on a data directory of its own; `storage` (e.g. --database URL --content s3://BUCKET) puts
    its metadata and content elsewhere, for serve and for the accounts made here alike."""

    def __init__(self, binary, args=(), data=None, storage=()):
        self.binary = binary
        self.dir = data or tempfile.mkdtemp(prefix="redar-hostile-", dir="/var/tmp")
        self.owned = data is None
        self.storage = list(storage)
        self.proc = subprocess.Popen([*PINNED, binary, "serve", "--data-dir", self.dir, *self.storage,
                                      "--listen", "127.0.0.1:0", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("listening on "):
            # Not started (e.g. a back end refused it): nothing of it is left behind.
            self.close()
            raise RuntimeError(f"{binary} serve did not start (exit status {self.proc.returncode})")
        self.port = int(line.rsplit(":", 1)[1])

    def account(self, email, quota="5G"):
        subprocess.run([self.binary, "create-account", "--data-dir", self.dir, *self.storage, "--email", email,
                        "--quota", quota],
                       input=PASSWORD + "\n", text=True, check=True, capture_output=True)
        status, body, _ = self.request("POST", "/api/auth/login", json.dumps({"email": email, "password": PASSWORD}),
                                       {"Content-Type": "application/json"})
        return json.loads(body)["token"]

    def request(self, method, path, body=None, headers=None, timeout=30, source=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout,
                                       source_address=(source, 0) if source else None)
        return exchange(c, method, path, body, headers)

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        if self.owned:
            shutil.rmtree(self.dir, ignore_errors=True)


def connect(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def listing_latency(svc, token, seconds, clients=4):
    """Listings by a few clients for `seconds`: (p50 ms, p99 ms, unanswered)."""
    times, failed = [], [0]
    end = time.monotonic() + seconds

    def run():
        while time.monotonic() < end:
            t = time.monotonic()
            try:
                status, _, _ = svc.request("GET", "/api/redar/files", headers={"Authorization": f"Bearer {token}"},
                                           timeout=5)
                if status != 200:
                    failed[0] += 1
                else:
                    times.append((time.monotonic() - t) * 1000)
            except OSError:
                failed[0] += 1
    threads = [threading.Thread(target=run) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return f"listing p50 {percentile(times, 0.5):.1f} ms, p99 {percentile(times, 0.99):.1f} ms, " \
           f"{len(times)} answered, {failed[0]} unanswered (5 s timeout)"


def chunked_body(binary):
    with Service(binary) as svc:
        before = svc.rss_kib()
        peak = [before]
        done = threading.Event()

        def watch():
            while not done.is_set():
                peak[0] = max(peak[0], svc.rss_kib())
                time.sleep(0.05)
        threading.Thread(target=watch, daemon=True).start()
        s = connect(svc.port)
        sent = 0
        chunk = b"100000\r\n" + b"x" * MIB + b"\r\n"
        try:
            s.sendall(b"POST /nowhere HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")
            while sent < 400 * MIB:
                s.sendall(chunk)
                sent += MIB
            s.sendall(b"0\r\n\r\n")
            s.settimeout(30)
            answer = s.recv(200).split(b"\r\n")[0].decode()
        except OSError as e:
            answer = f"connection ended ({e.strerror or e})"
        time.sleep(0.3)
        done.set()
        return f"{sent // MIB} MiB sent, answer: {answer}; RSS {before // 1024} -> peak {peak[0] // 1024} MiB"


def header_lines(binary):
    with Service(binary) as svc:
        before = svc.rss_kib()
        s = connect(svc.port)
        s.settimeout(60)
        answer = "none"
        try:
            s.sendall(b"GET /api/redar/files HTTP/1.1\r\nHost: x\r\n")
            for i in range(0, 200000, 1000):
                s.sendall(b"".join(b"X-Field-%d: v\r\n" % j for j in range(i, i + 1000)))
            s.sendall(b"\r\n")
            answer = s.recv(200).split(b"\r\n")[0].decode()
        except OSError as e:
            try:
                answer = s.recv(200).split(b"\r\n")[0].decode() or f"closed ({e})"
            except OSError:
                answer = f"connection ended ({e})"
        time.sleep(0.3)
        return f"answer: {answer}; RSS +{(svc.rss_kib() - before) / 1024:.1f} MiB"


def tricklers(binary):
    with Service(binary, ["--threads", "32"]) as svc:
        token = svc.account("user@bench.local")
        socks = [connect(svc.port) for _ in range(64)]
        stop = threading.Event()
        head = b"GET /api/redar/files HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"s" * 100 + b"\r\n\r\n"

        def trickle():
            for i in range(len(head)):
                if stop.is_set():
                    return
                for s in socks:
                    try:
                        s.send(head[i:i + 1])
                    except OSError:
                        pass
                stop.wait(1.0)
        threading.Thread(target=trickle, daemon=True).start()
        time.sleep(1)
        result = listing_latency(svc, token, SECONDS)
        stop.set()
        return result


def sign_in_flood(binary):
    with Service(binary) as svc:
        token = svc.account("user@bench.local")
        stop = threading.Event()
        counts = {}

        def flood(i):
            n = 0
            while not stop.is_set():
                try:
                    status, _, _ = svc.request("POST", "/api/auth/login",
                                               json.dumps({"email": f"nobody{i}-{n}@bench.local", "password": "x" * 12}),
                                               {"Content-Type": "application/json"}, timeout=10,
                                               source=f"127.0.1.{i + 1}")
                    counts[status] = counts.get(status, 0) + 1
                except OSError:
                    counts["error"] = counts.get("error", 0) + 1
                n += 1
        threads = [threading.Thread(target=flood, args=(i,), daemon=True) for i in range(48)]
        for t in threads:
            t.start()
        time.sleep(1)
        result = listing_latency(svc, token, SECONDS)
        stop.set()
        for t in threads:
            t.join()
        return f"{result}; sign-in answers {dict(sorted(counts.items(), key=str))}"


def wrong_passwords(binary):
    with Service(binary) as svc:
        svc.account("user@bench.local")
        statuses = []
        barrier = threading.Barrier(32)

        def attempt(i):
            barrier.wait()
            status, _, _ = svc.request("POST", "/api/auth/login",
                                       json.dumps({"email": "user@bench.local", "password": f"guess {i}"}),
                                       {"Content-Type": "application/json"})
            statuses.append(status)
        threads = [threading.Thread(target=attempt, args=(i,)) for i in range(32)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return f"{statuses.count(401)} checked (401), {statuses.count(429)} refused unchecked (429)"


def disk_bytes(root):
    total = 0
    for sub in ("content", "tmp"):
        for dirpath, _, files in os.walk(os.path.join(root, sub)):
            for f in files:
                try:
                    total += os.stat(os.path.join(dirpath, f)).st_size
                except OSError:
                    pass
    return total


def multipart(name, parent=None):
    """The parts of an upload around the file's bytes: (head, tail, content type); into `parent`'s folder."""
    b = "benchboundary"
    head = (f"--{b}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode()
    field = f"\r\n--{b}\r\nContent-Disposition: form-data; name=\"parentId\"\r\n\r\n{parent}" if parent else ""
    return head, f"{field}\r\n--{b}--\r\n".encode(), f"multipart/form-data; boundary={b}"


def upload(svc, token, name, size, timeout=60, parent=None):
    head, tail, ctype = multipart(name, parent)
    body = head + os.urandom(size) + tail
    try:
        status, payload, _ = svc.request("POST", "/api/redar/files", body,
                                         {"Authorization": f"Bearer {token}", "Content-Type": ctype}, timeout=timeout)
        return status, payload
    except OSError as e:
        return f"error ({e})", b""


def quota(binary):
    with Service(binary, ["--max-upload", "1G"]) as svc:
        token = svc.account("user@bench.local", quota="64M")
        peak = [0]
        done = threading.Event()

        def watch():
            while not done.is_set():
                peak[0] = max(peak[0], disk_bytes(svc.dir))
                time.sleep(0.01)
        threading.Thread(target=watch, daemon=True).start()
        statuses = []
        threads = [threading.Thread(target=lambda i=i: statuses.append(upload(svc, token, f"f{i}.bin", 40 * MIB)[0]))
                   for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        done.set()
        time.sleep(0.05)
        return f"most on disk at once {peak[0] / MIB:.0f} MiB (quota 64 MiB); answers {sorted(map(str, statuses))}"


def quota_fit(binary):
    with Service(binary) as svc:
        token = svc.account("user@bench.local", quota="8M")
        upload(svc, token, "stored.bin", 2 * MIB)
        statuses = []
        threads = [threading.Thread(target=lambda i=i: statuses.append(upload(svc, token, f"f{i}.bin", 1000 * 1000)[0]))
                   for i in range(11)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        burst = f"11 uploads of 1 MB into 6 MiB free (6 fit): {statuses.count(201)} taken"
        # Clear the room again, then mixed small work.
        auth = {"Authorization": f"Bearer {token}"}
        _, listing, _ = svc.request("GET", "/api/redar/files", headers=auth)
        for f in json.loads(listing)["files"]:
            if f["name"] != "stored.bin":
                svc.request("DELETE", f"/api/redar/files/{f['uid']}", headers=auth)
        end = time.monotonic() + 2 * SECONDS
        counts = {"requests": 0, "refused for the quota": 0, "other failures": 0}
        lock = threading.Lock()

        def work(seed):
            n = 0
            while time.monotonic() < end:
                n += 1
                kind = (seed + n) % 3
                if kind == 0:
                    status, _ = upload(svc, token, f"s{seed}-{n}.txt", (seed * 31 + n) % 1024 + 1)
                elif kind == 1:
                    status, _, _ = svc.request("POST", "/api/redar/files", json.dumps({"name": f"d{seed}-{n}"}),
                                               {**auth, "Content-Type": "application/json"})
                else:
                    status, _, _ = svc.request("GET", "/api/redar/files", headers=auth)
                with lock:
                    counts["requests"] += 1
                    if status == 413:
                        counts["refused for the quota"] += 1
                    elif status not in (200, 201):
                        counts["other failures"] += 1
        threads = [threading.Thread(target=work, args=(i,)) for i in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        _, listing, _ = svc.request("GET", "/api/redar/files", headers=auth)
        used = json.loads(listing)["storage"]["used"]
        return f"{burst}; mixed work: {counts}, {used / MIB:.2f} MiB of 8 used at the end"


def lockout(binary):
    with Service(binary) as svc:
        svc.account("owner@bench.local")  # signs in once from 127.0.0.1
        end = time.monotonic() + 3 * SECONDS
        owner = []

        def sign_in(password, source):
            status, _, _ = svc.request("POST", "/api/auth/login",
                                       json.dumps({"email": "owner@bench.local", "password": password}),
                                       {"Content-Type": "application/json"}, source=source)
            return status

        def stranger():
            n, next_at = 0, time.monotonic()
            while time.monotonic() < end:
                n += 1
                sign_in(f"guess {n}", "127.0.0.2")
                next_at += 1
                time.sleep(max(0.0, next_at - time.monotonic()))
        attacker = threading.Thread(target=stranger)
        attacker.start()
        time.sleep(5)  # the owner comes once the stranger's failures have built up
        while time.monotonic() < end:
            owner.append(sign_in(PASSWORD, "127.0.0.1"))
            time.sleep(2)
        attacker.join()
        return f"the owner refused {len([s for s in owner if s != 200])} times out of {len(owner)} ({owner.count(429)} x 429)"


def full_disk(binary):
    if os.geteuid() != 0:
        return "skipped: needs root to mount a tmpfs"
    mount = tempfile.mkdtemp(prefix="redar-full-", dir="/var/tmp")
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", mount]).returncode != 0:
        return "skipped: cannot mount a tmpfs"
    try:
        with Service(binary, data=os.path.join(mount, "data")) as svc:
            token = svc.account("user@bench.local")
            status, payload = upload(svc, token, "big.bin", 8 * MIB)
            _, listing, _ = svc.request("GET", "/api/redar/files", headers={"Authorization": f"Bearer {token}"})
            listed = len(json.loads(listing)["files"])
            left = sum(len(f) for _, _, f in os.walk(os.path.join(svc.dir, "tmp")))
            after, _ = upload(svc, token, "small.bin", 1000)
            return f"answer {status} {payload[:80].decode(errors='replace')}; listed {listed}, temporary files " \
                   f"left {left}; a small upload after it: {after}"
    finally:
        subprocess.run(["umount", "-l", mount])
        os.rmdir(mount)


ATTACKS = {"chunked-body": chunked_body, "header-lines": header_lines, "tricklers": tricklers,
           "sign-in-flood": sign_in_flood, "wrong-passwords": wrong_passwords, "quota": quota,
           "full-disk": full_disk, "quota-fit": quota_fit, "lockout": lockout}


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    base, new = args[0], args[1]
    only = args[args.index("--only") + 1:] if "--only" in args else list(ATTACKS)
    for name in only:
        print(f"== {name}", flush=True)
        for label, binary in (("baseline", base), ("service ", new)):
            try:
                print(f"  {label}: {ATTACKS[name](binary)}", flush=True)
            except Exception as e:  # a failed attack is a result too
                print(f"  {label}: failed: {e!r}", flush=True)


if __name__ == "__main__":
    main()
