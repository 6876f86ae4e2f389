#!/usr/bin/env python3
"""The service on a network, two builds side by side, run by hand:

    bench/service/network.py BASELINE_SERVICE SERVICE [--reference SERVICE] [--only NAME ...] [--tls]

Each part starts a fresh service of each executable on loopback (data in a new directory under
/var/tmp; one account with a folder of 150 files and one 16 MiB file) and prints the figures of both
and their ratio; --reference adds a third executable (e.g. the build of today's main branch between an
old baseline and a change), measured in the same turns and shown with its own ratio to the baseline. Parts:
  slowloris   1,000 connections whose heads never end (slowhttptest -H)
  slow-body   1,000 sign-ins whose head comes at once and whose body a few bytes every 10 s (-B)
  slow-read   1,000 downloads of the 16 MiB file through its signed link, read through a tiny
              receive window (-X)
  caps        1,000 idle connections from one address against a service started with small
              connection caps (--max-connections-per-address, --max-connections); skipped for an
              executable that does not start with them. The other attacks start a service that
              caps connections per address with room for all 1,000 (--max-connections-per-address
              2000), so that their connections are held open
  throughput  listings of the 150-file folder on 200 kept-alive connections (h2load --h1)
  latency     a small answer on one kept-alive connection, p50 and p99 (scale.py keepalive)
  upload      a 1 GiB upload against cp + fsync of the same file on the same disk (upload.sh), and the
              client's own ceiling: the same upload into a server that reads and discards
During each attack another client, from 127.0.0.2, asks for the listing on a new connection every
0.25 s: its p50, p99 and failures (no answer within 10 s counts as one), and the service's RSS with
the attack's connections open. With --tls, throughput and upload run again over HTTPS with a
throwaway CA and certificate ("n/a" for an executable that does not start with --tls-cert).
Throughput, latency and upload take turns between the two services, round by round, so that a busy
machine weighs on both alike. Environment: BENCH_SECONDS (the listing client's time per attack,
default 25), BENCH_UPLOAD_MIB (default 1024), BENCH_ROUNDS (upload rounds per service, default 3),
BENCH_TURNS (throughput and latency runs per service, default 3), BENCH_SERVICE_CPUS (e.g. "0,1": the
services run under taskset on those CPUs, the clients anywhere).
Needs slowhttptest, h2load (nghttp2-client), openssl and curl.
"""
import contextlib, http.client, itertools, json, math, os, re, resource, select, signal, socket, ssl, statistics, subprocess
import sys, tempfile, threading, time, types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostile import MIB, Service, exchange, percentile, upload  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SECONDS = float(os.environ.get("BENCH_SECONDS", "25"))
UPLOAD_MIB = int(os.environ.get("BENCH_UPLOAD_MIB", "1024"))
UPLOAD_ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
TURNS = int(os.environ.get("BENCH_TURNS", "3"))  # throughput and latency runs per service
ATTACKERS = 1000
PROBE_SOURCE = "127.0.0.2"
PROBE_EVERY = 0.25
PROBE_TIMEOUT = 10.0
RAMP_LIMIT = 30.0  # longest wait for the attack's connections to be up
CAPS = ["--max-connections-per-address", "100", "--max-connections", "500"]
# The other attacks come from one address too: a service that caps connections per address is
# started with room for all of them, so that the attack's connections are really held open.
ROOM = ["--max-connections-per-address", "2000"]


class Drive(Service):
    """A fresh service with the benchmark's account: a folder of 150 files and a 16 MiB file."""

    def __init__(self, binary, args=(), ca=None, label="", storage=(), email="bench@bench.local"):
        self.ca, self.label, self.email = ca, label, email
        super().__init__(binary, list(args), storage=storage)
        try:
            self.fill()
        except BaseException:
            self.close()
            raise

    def fill(self):
        self.url = f"{'https' if self.ca else 'http'}://127.0.0.1:{self.port}"
        self.token = self.account(self.email, quota="64G")
        self.auth = {"Authorization": f"Bearer {self.token}"}
        _, body, _ = self.request("POST", "/api/redar/files", json.dumps({"name": "Bench", "parentId": None}),
                                  {**self.auth, "Content-Type": "application/json"})
        folder = json.loads(body)["uid"]
        for i in range(150):
            status, _ = upload(self, self.token, f"relazione {i:04d}.pdf", 1000 + i, parent=folder)
            assert status == 201, status
        self.listing_path = f"/api/redar/files?parentId={folder}"
        status, body = upload(self, self.token, "video.mp4", 16 * MIB)
        assert status == 201, (status, body[:200])
        _, body, _ = self.request("GET", f"/api/redar/files/{json.loads(body)['uid']}", headers=self.auth)
        self.download_path = "/" + json.loads(body)["downloadUrl"].split("/", 3)[3]

    def request(self, method, path, body=None, headers=None, timeout=30, source=None):
        if not self.ca:
            return super().request(method, path, body, headers, timeout, source)
        c = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout,
                                        source_address=(source, 0) if source else None,
                                        context=ssl.create_default_context(cafile=self.ca))
        return exchange(c, method, path, body, headers)

    def memory(self):
        """(VmRSS, VmHWM) in MiB, or None once the process is gone."""
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                fields = dict(line.split(":", 1) for line in f)
            return tuple(int(fields[k].split()[0]) / 1024 for k in ("VmRSS", "VmHWM"))
        except (OSError, KeyError):
            return None


def accepts(binary, args):
    """Whether `serve` starts with these flags on a throwaway data directory (older builds refuse flags
    they do not know, with a usage error)."""
    with tempfile.TemporaryDirectory(prefix="redar-network-probe-", dir="/var/tmp") as data:
        proc = subprocess.Popen([binary, "serve", "--data-dir", data, "--listen", "127.0.0.1:0", *args],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            ready, _, _ = select.select([proc.stdout], [], [], 10)
            return bool(ready) and proc.stdout.readline().startswith("listening on")
        finally:
            proc.kill()
            proc.wait()


def run_group(cmd, timeout, env=None):
    """Runs a command in its own process group and returns its output; the group is killed on any way out."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True,
                            env=env)
    try:
        out, _ = proc.communicate(timeout=timeout)
        return proc.returncode, out
    finally:
        stop_group(proc)


def stop_group(proc):
    """Kills the process group a command of run_group or an attack started (its leader may be gone)."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


# ---- attacks ----------------------------------------------------------------------------------------

def established(port, source="127.0.0.1"):
    """Open TCP connections from `source` to the service's port, counted from the client side."""
    local = "%08X" % int.from_bytes(bytes(map(int, source.split("."))), "little")
    count = 0
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[3] == "01" and fields[1].startswith(local + ":") and int(fields[2].split(":")[1], 16) == port:
                count += 1
    return count


def wait_for_attack(port):
    """Waits until the attack's connections are up: all of them, or none more for 3 s."""
    end = time.monotonic() + RAMP_LIMIT
    best, since = 0, time.monotonic()
    while time.monotonic() < end:
        n = established(port)
        if n >= ATTACKERS:
            return n
        if n > best:
            best, since = n, time.monotonic()
        elif time.monotonic() - since > 3 and best > 0:
            return n
        time.sleep(0.25)
    return established(port)


def probe_listings(drive, seconds):
    """A listing on a new connection from PROBE_SOURCE every PROBE_EVERY s: (times in ms, failures, peak RSS)."""
    times, failures, threads, rss = [], [], [], [0.0]

    def ask():
        t0 = time.monotonic()
        try:
            status, _, _ = drive.request("GET", drive.listing_path, headers=drive.auth, timeout=PROBE_TIMEOUT,
                                         source=PROBE_SOURCE)
            elapsed = time.monotonic() - t0
            if status == 200 and elapsed <= PROBE_TIMEOUT:
                times.append(elapsed * 1000)
            else:
                failures.append(str(status) if status != 200 else "timeout")
        except OSError as e:
            failures.append(type(e).__name__)

    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t = threading.Thread(target=ask, daemon=True)
        t.start()
        threads.append(t)
        mem = drive.memory()
        rss[0] = max(rss[0], mem[0] if mem else 0.0)
        time.sleep(PROBE_EVERY)
    for t in threads:
        t.join()
    return times, failures, rss[0]


def slowhttptest(mode, path, *options):
    """The arguments of a slowhttptest run of 1,000 connections that ends by itself after the measurement."""
    length = int(RAMP_LIMIT + SECONDS + 15)

    def build(drive):
        return ["slowhttptest", mode, "-c", str(ATTACKERS), "-r", "200", "-l", str(length), "-p", "10",
                "-u", f"{drive.url}{path(drive)}", *options]
    return build


ATTACKS = {
    # name: (slowhttptest arguments for a drive, the service's flags for the attack; those of the
    # caps are required, the others used where the executable takes them)
    "slowloris": (slowhttptest("-H", lambda d: d.listing_path, "-i", "10", "-x", "24"), ROOM),
    "slow-body": (slowhttptest("-B", lambda d: "/api/auth/login", "-i", "10", "-x", "4", "-s", "4096",
                               "-f", "application/json"), ROOM),
    "slow-read": (slowhttptest("-X", lambda d: d.download_path, "-w", "1", "-y", "512", "-n", "5", "-z", "32",
                               "-k", "1"), ROOM),
    "caps": (slowhttptest("-H", lambda d: d.listing_path, "-i", "10", "-x", "24"), CAPS),
}


def attack(name, binary, work):
    command, flags = ATTACKS[name]
    if flags and not accepts(binary, flags):
        if flags is CAPS:
            return None, f"skipped: the executable does not take {' '.join(flags[::2])}"
        flags = []
    with Drive(binary, flags) as drive:
        log = open(os.path.join(work, f"{name}.log"), "w")
        proc = subprocess.Popen(command(drive), stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            opened = wait_for_attack(drive.port)
            times, failures, rss = probe_listings(drive, SECONDS)
            still = established(drive.port)
            mem = drive.memory()
        finally:
            stop_group(proc)
            log.close()
        asked = len(times) + len(failures)
        p50, p99 = percentile(times, 0.5), percentile(times, 0.99)
        peak = f"{mem[1]:.1f}" if mem else "gone"
        kinds = ", ".join(f"{k} x{failures.count(k)}" for k in sorted(set(failures)))
        row = [f"{opened}/{still}", shown(p50), shown(p99), f"{len(failures)}/{asked}", f"{rss:.1f}", peak]
        note = f"failures: {kinds}" if failures else ""
        return (p99, row), note


def shown(ms):
    return "-" if math.isnan(ms) else f"{ms:.1f}"


def attacks(names, services, work):
    for name in names:
        print(f"== {name}: {ATTACKERS} connections (slowhttptest), a listing from {PROBE_SOURCE} every "
              f"{PROBE_EVERY} s for {SECONDS:.0f} s" + (f"; service flags {' '.join(CAPS)}" if name == "caps" else ""),
              flush=True)
        header = ["", "open start/end", "p50 ms", "p99 ms", "failed", "RSS MiB", "peak MiB"]
        table([header])
        figures = {}
        for label, binary in services:
            try:
                result, note = attack(name, binary, work)
            except Exception as e:  # a service that fails to start or answer is a result too
                result, note = None, f"failed: {e!r}"
            if result:
                figures[label] = result[0]
                table([[label, *result[1]]])
            else:
                table([[label, "-", "-", "-", "-", "-", "-"]])
            if note:
                print(f"    {label}: {note}")
        for label, _ in services[1:]:
            if {label, "baseline"} <= figures.keys() and not math.isnan(figures[label] + figures["baseline"]):
                print(f"ratio {label}/baseline p99: {figures[label] / figures['baseline']:.2f}")
            else:
                print(f"ratio {label}/baseline p99: n/a (a side answered nothing or was skipped)")
        print("(aim for the service: p99 <= 100 ms, none failing, RSS <= 64 MiB)", flush=True)


# ---- throughput, latency, upload ------------------------------------------------------------------

def side_by_side(pair, measure, rounds=TURNS):
    """`measure` on each drive in turn, `rounds` times, so that a busy machine weighs on both alike:
    {label: [result of each round]}."""
    runs = {label: [] for label, _ in pair}
    for _ in range(rounds):
        for label, drive in pair:
            runs[label].append(measure(drive))
    return runs


def throughput_once(drive):
    """Listings/s over 20,000 requests on 200 kept-alive connections: (rate, requests not answered 2xx)."""
    code, out = run_group(["h2load", "--h1", "-t", "2", "-c", "200", "-n", "20000",
                           "-H", f"Authorization: Bearer {drive.token}", drive.url + drive.listing_path], timeout=300)
    rate = re.search(r"finished in [\d.]+m?s, ([\d.]+) req/s", out)
    codes = re.search(r"status codes: (\d+) 2xx", out)
    if code != 0 or not rate or not codes:
        raise RuntimeError(f"h2load: {out[-500:]}")
    return float(rate.group(1)), 20000 - int(codes.group(1))


def throughput(pair, _work):
    return {("throughput", label): (statistics.median(r for r, _ in runs), sum(f for _, f in runs))
            for label, runs in side_by_side(pair, throughput_once).items()}


def latency_once(drive):
    code, out = run_group([sys.executable, os.path.join(HERE, "scale.py"), "keepalive", drive.url, drive.token,
                           "500"], timeout=300)
    if code != 0:
        raise RuntimeError(out[-500:])
    return [float(x) for x in out.split()]


def latency(pair, _work):
    return {("latency", label): [statistics.median(column) for column in zip(*runs)]
            for label, runs in side_by_side(pair, latency_once).items()}


class Discard:
    """A server on loopback that takes an upload and throws its bytes away: what the client (curl) reaches
    by itself, which no service can pass with it. Answers a POST with 201 and anything else with 204."""

    label = "client ceiling"

    def __init__(self):
        self.ca, self.token = None, "none"
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self.sock.getsockname()[1]}"
        self.proc = types.SimpleNamespace(pid=os.getpid())  # upload.sh reads a peak RSS, meaningless here
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        view = memoryview(bytearray(MIB))
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                head = b""
                while b"\r\n\r\n" not in head:
                    got = conn.recv(65536)
                    if not got:
                        break
                    head += got
                fields, _, rest = head.partition(b"\r\n\r\n")
                lines = fields.split(b"\r\n")
                named = {k.strip().lower(): v.strip() for k, _, v in (line.partition(b":") for line in lines[1:])}
                if named.get(b"expect", b"").lower() == b"100-continue":
                    conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
                left = int(named.get(b"content-length", b"0")) - len(rest)
                while left > 0:
                    n = conn.recv_into(view, min(left, MIB))
                    if n == 0:
                        break
                    left -= n
                post = lines[0].startswith(b"POST ")
                body = b'{"uid": "discarded"}' if post else b""
                conn.sendall(b"HTTP/1.1 " + (b"201 Created" if post else b"204 No Content") +
                             b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)

    def close(self):
        self.sock.close()


def uploads(pair, work):
    """One upload.sh round per service in turn, BENCH_ROUNDS times, on one file made here; over plain HTTP the
    client's own ceiling (curl into a server that discards what it reads) takes its turn too."""
    with open(os.path.join(work, "big.bin"), "wb") as f:
        for _ in range(UPLOAD_MIB):
            f.write(os.urandom(MIB))
    discard = None if any(drive.ca for _, drive in pair) else Discard()
    try:
        turns = pair + ([(discard.label, discard)] if discard else [])
        runs = side_by_side(turns, lambda drive: upload_once(drive, work), UPLOAD_ROUNDS)
    finally:
        os.remove(os.path.join(work, "big.bin"))
        if discard:
            discard.close()
    return {("upload", label): (statistics.median(up for up, _, _ in rs), statistics.median(cp for _, cp, _ in rs),
                                statistics.median(up / cp for up, cp, _ in rs), max(peak for _, _, peak in rs))
            for label, rs in runs.items()}


def upload_once(drive, work, mib=UPLOAD_MIB):
    """One round of upload.sh against the drive: (MiB/s, cp + fsync MiB/s, the service's peak RSS MiB)."""
    extra = ["--cacert", drive.ca] if drive.ca else []
    code, out = run_group([os.path.join(HERE, "upload.sh"), drive.url, drive.token, str(drive.proc.pid), work, *extra],
                          timeout=3600, env={**os.environ, "BENCH_ROUNDS": "1", "BENCH_UPLOAD_MIB": str(mib)})
    if code != 0:
        raise RuntimeError(f"upload.sh: {out[-500:]}")
    service = float(re.search(r"redar-service upload\s+([\d.]+)", out).group(1))
    copy = float(re.search(r"cp \+ fsync \(baseline\)\s+([\d.]+)", out).group(1))
    peak = float(re.search(r"service peak RSS: ([\d.]+)", out).group(1))
    print(f"    {drive.label}: {mib / service:.0f} MiB/s, cp + fsync {mib / copy:.0f} MiB/s", flush=True)
    return mib / service, mib / copy, peak


def make_certificate(work):
    """A throwaway CA and a certificate for 127.0.0.1 signed by it: (ca, cert, key) paths."""
    def path(name):
        return os.path.join(work, name)

    def openssl(*args):
        code, out = run_group(["openssl", *args], timeout=60)
        if code != 0:
            raise RuntimeError(f"openssl {args[0]}: {out}")
    with open(path("san.ext"), "w") as f:
        f.write("subjectAltName = IP:127.0.0.1\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "1",
            "-subj", "/CN=redar bench CA")
    openssl("req", *ec, "-keyout", path("server.key"), "-out", path("server.csr"), "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
            "-CAcreateserial", "-out", path("server.pem"), "-days", "1", "-extfile", path("san.ext"))
    return path("ca.pem"), path("server.pem"), path("server.key")


# The parts that run on one pair of services; the upload first, so that its peak RSS is its own.
STEADY = {"upload": uploads, "throughput": throughput, "latency": latency}


def steady(names, services, work, tls):
    """The parts of STEADY in `names`, on a baseline and a service (and a reference) side by side, plain and (with
    tls) over HTTPS."""
    transports = [("", [], None)]
    if tls:
        ca, cert, key = tls
        transports.append((" TLS", ["--tls-cert", cert, "--tls-key", key], ca))
    results = {}
    for suffix, args, ca in transports:
        parts = [n for n in STEADY if n in names and not (ca and n == "latency")]
        if not parts:
            continue
        print(f"== {', '.join(parts)}{suffix}", flush=True)
        with contextlib.ExitStack() as stack:
            pair = []
            flags = args + ["--max-upload", f"{UPLOAD_MIB + 64}M"]
            for label, binary in ((name + suffix, binary) for name, binary in services):
                if ca and not accepts(binary, args):
                    results.update({(n, label): "n/a" for n in parts})
                    continue
                try:
                    pair.append((label, stack.enter_context(Drive(binary, flags, ca, label))))
                except Exception as e:  # one service failing leaves the other's figures
                    print(f"    {label}: failed to start: {e!r}", flush=True)
            if not pair:
                print(f"    neither executable started with {' '.join(args[::2]) or 'these flags'}", flush=True)
            for n in parts:
                try:
                    results.update(STEADY[n](pair, work))
                except Exception as e:
                    print(f"    {n}: failed: {e!r}", flush=True)
    labels = [label + suffix for suffix, _, _ in transports for label, _ in services]
    if "throughput" in names:
        print(f"== throughput: h2load --h1 -t 2 -c 200 -n 20000, listing of 150 files; median of {TURNS} runs, taken "
              "in turns")
        report(results, "throughput", labels, ["listings/s", "failed"], lambda r: [f"{r[0]:.0f}", str(r[1])],
               lambda r: r[0], "higher is better")
    if "latency" in names:
        print("== latency: a small answer (404), 500 on one kept-alive connection (and on a new connection each); "
              f"medians of {TURNS} runs, taken in turns")
        report(results, "latency", labels, ["kept p50 ms", "kept p99 ms", "new p50 ms", "new p99 ms"],
               lambda r: [f"{x:.3f}" for x in r], lambda r: r[0], "p50; lower is better")
    if "upload" in names:
        print(f"== upload: {UPLOAD_MIB} MiB with curl, each round beside cp + fsync of the same file on the same "
              f"disk (upload.sh); medians of {UPLOAD_ROUNDS} rounds, taken in turns")
        report(results, "upload", labels, ["MiB/s", "cp+fsync MiB/s", "vs cp+fsync", "peak RSS MiB"],
               lambda r: [f"{r[0]:.0f}", f"{r[1]:.0f}", f"{r[2]:.2f}", f"{r[3]:.1f}"],
               lambda r: r[2], "of upload/(cp + fsync); aim for each >= 0.8, peak RSS < 64 MiB")
        ceiling = results.get(("upload", Discard.label))
        if ceiling:
            print(f"client ceiling (curl into a server that discards what it reads, in the same turns): "
                  f"{ceiling[0]:.0f} MiB/s = {ceiling[2]:.2f} of cp + fsync; no service can show more with this client\n",
                  flush=True)


def report(results, part, labels, columns, cells, figure, what):
    table([["", *columns]])
    for label in labels:
        r = results.get((part, label))
        if r is None:
            continue
        table([[label, *(["n/a"] * len(columns) if r == "n/a" else cells(r))]])
    def ratio(text, over, under):
        a, b = results.get((part, over)), results.get((part, under))
        if isinstance(a, tuple | list) and isinstance(b, tuple | list):
            print(f"ratio {text}: {figure(a) / figure(b):.2f} ({what})")
    for side in ("reference", "service"):
        ratio(f"{side}/baseline", side, "baseline")
        ratio(f"{side}/baseline over TLS", f"{side} TLS", "baseline TLS")
    ratio("service over TLS/plain", "service TLS", "service")
    print(flush=True)


def table(rows):
    for row in rows:
        print(f"  {row[0]:14}" + "".join(f"{c:>16}" for c in row[1:]), flush=True)


def raise_open_file_limit(want=16384):
    """Raises this process's (and so its children's) limit of open files to `want`, within the hard limit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = want if hard == resource.RLIM_INFINITY else min(hard, want)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, want), hard))


def interrupted(*_):
    raise KeyboardInterrupt


def main():
    args = sys.argv[1:]
    if len(args) < 2 or args[0].startswith("-"):
        sys.exit(__doc__)
    base, new = (os.path.abspath(a) for a in args[:2])
    services = [("baseline", base), ("service", new)]
    if "--reference" in args:
        services.insert(1, ("reference", os.path.abspath(args[args.index("--reference") + 1])))
    parts = list(ATTACKS) + list(STEADY)
    only = args[args.index("--only") + 1:] if "--only" in args else []
    names = list(itertools.takewhile(lambda a: not a.startswith("--"), only)) if only else parts
    unknown = set(names) - set(parts)
    if unknown:
        sys.exit(f"network.py: unknown part {', '.join(sorted(unknown))}; parts: {' '.join(parts)}")
    # 1,000 attack connections and the service's side of them: well above the usual 1,024 descriptors.
    raise_open_file_limit()
    # SIGINT and SIGTERM end the run through every cleanup on the way out (SIGINT too when started in
    # the background, where it would otherwise be ignored).
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, interrupted)
    with tempfile.TemporaryDirectory(prefix="redar-network-", dir="/var/tmp") as work:
        attacks([n for n in names if n in ATTACKS], services, work)
        tls = make_certificate(work) if "--tls" in args else None
        steady(names, services, work, tls)


if __name__ == "__main__":
    main()
