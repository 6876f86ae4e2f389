#!/usr/bin/env python3
"""The service on PostgreSQL and S3, with one or two instances, run by hand:

    bench/service/distributed.py SERVICE [--backends DIR] [--cores LIST] [--only NAME ...]

Without --backends it starts throwaway back ends (scripts/backends up, a new directory under /var/tmp,
REDAR_CEPH_MEMSTORE_BYTES 4 GiB unless set) and stops them at the end; with it, it uses those that
`scripts/backends up DIR` started (their DIR/env) and leaves them running. Every part starts its own
instances of SERVICE on loopback, each with a data directory of its own beside the shared database and
bucket, and prints its figures beside a baseline measured in the same run, with their ratio. Parts:
  growth     p50 of a fresh listing of a 150-file folder (listing cache off), of a search for one name
             and of a 1 KiB upload in an account of 20,000 items, against an account of 151 items,
             on PostgreSQL + S3 (scale.py; the accounts are written straight into the database)
  instances  listings of a 150-file folder on 200 kept-alive connections (h2load --h1): two instances
             behind HAProxy (round-robin, keep-alive to the servers), against one instance behind the
             same HAProxy and one instance asked directly; medians of 3 runs, in turns
  upload     a 100 MiB upload to PostgreSQL + S3, against the same to SQLite + a local directory;
             medians of 3 rounds, in turns (upload.sh, beside cp + fsync)
  memory     the instance's peak RSS (VmHWM) over a 1 GiB upload to S3, against the same upload to
             a local directory
--cores LIST (e.g. 0,1) runs everything on those cores: this script and all it starts (the
instances, HAProxy, h2load, curl) and the back ends' processes, which get their own affinity back
at the end. Environment: BENCH_GROWTH_ITEMS (default 20000), BENCH_SCALE_ROUNDS (requests of each
kind in growth, default 100). Needs h2load (nghttp2-client), haproxy, psql and curl.
"""
import contextlib, itertools, json, os, resource, shutil, signal, socket, statistics, subprocess, sys, tempfile
import time, types, urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from hostile import MIB, Service  # noqa: E402
from network import (Drive, interrupted, raise_open_file_limit, run_group, side_by_side, table,  # noqa: E402
                     throughput_once, upload_once)

GROWTH_ITEMS = int(os.environ.get("BENCH_GROWTH_ITEMS", "20000"))
SCALE_ROUNDS = int(os.environ.get("BENCH_SCALE_ROUNDS", "100"))
UPLOAD_MIB = 100
MEMORY_MIB = 1024
MEMSTORE_BYTES = str(4 << 30)  # the OSD keeps objects in memory: room for the 1 GiB upload and the rest


class Backends:
    """PostgreSQL and Ceph from scripts/backends: started here (and stopped at the end) or given."""

    def __init__(self, given):
        self.owned = given is None
        self.dir = given or tempfile.mkdtemp(prefix="redar-distributed-be-", dir="/var/tmp")
        if self.owned:
            print(f"== starting PostgreSQL and Ceph in {self.dir}", flush=True)
            env = {**os.environ, "REDAR_CEPH_MEMSTORE_BYTES": os.environ.get("REDAR_CEPH_MEMSTORE_BYTES",
                                                                               MEMSTORE_BYTES)}
            # Its standard output repeats the export lines, secrets included: not kept.
            done = subprocess.run([os.path.join(ROOT, "scripts", "backends"), "up", self.dir], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                self.close()
                sys.exit(f"distributed.py: scripts/backends up failed: {done.stderr[-2000:]}")
        exports = {}
        with open(os.path.join(self.dir, "env")) as f:
            for line in f:
                key, _, value = line.removeprefix("export ").strip().partition("=")
                exports[key] = value
        # The password goes to every program in PGPASSWORD; the URL on their command lines holds none.
        url = urllib.parse.urlsplit(exports.pop("REDAR_DATABASE_URL"))
        os.environ["PGPASSWORD"] = urllib.parse.unquote(url.password or "")
        self.database = url._replace(netloc=f"{url.username}@{url.hostname}:{url.port}").geturl()
        for key in ("AWS_ENDPOINT_URL", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_REGION"):
            os.environ[key] = exports[key]
        # A bucket of this run's own (the service makes it), so that runs on the same back ends do not mix.
        self.bucket = f"redar-bench-{os.getpid()}-{int(time.time())}"
        self.storage = ["--database", self.database, "--content", f"s3://{self.bucket}"]

    def pids(self, names=None):
        """The back ends' processes (those named, e.g. "postgres", or all): those kept in DIR/pids and
        all their descendants."""
        roots = set()
        for name in names or os.listdir(os.path.join(self.dir, "pids")):
            with open(os.path.join(self.dir, "pids", name)) as f:
                text = f.read().strip()
            if text.isdigit():
                roots.add(int(text))
        parents = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
                except (OSError, IndexError, ValueError):
                    pass
        found, grown = set(roots), True
        while grown:
            more = {pid for pid, parent in parents.items() if parent in found} - found
            found |= more
            grown = bool(more)
        return found

    def close(self):
        if self.owned:
            subprocess.run([os.path.join(ROOT, "scripts", "backends"), "down", self.dir], stdout=subprocess.DEVNULL)
            shutil.rmtree(self.dir, ignore_errors=True)


@contextlib.contextmanager
def pinned(cores, backends):
    """This process (so all it starts) and every thread of the back ends on `cores`; the back ends'
    threads get their own affinity back on the way out."""
    if not cores:
        yield
        return
    os.sched_setaffinity(0, cores)
    kept = []
    for pid in backends.pids():
        for tid in os.listdir(f"/proc/{pid}/task") if os.path.isdir(f"/proc/{pid}/task") else []:
            with contextlib.suppress(OSError):
                kept.append((int(tid), os.sched_getaffinity(int(tid))))
                os.sched_setaffinity(int(tid), cores)
    print(f"== on cores {','.join(map(str, sorted(cores)))}: this run and {len(kept)} threads of the back ends",
          flush=True)
    try:
        yield
    finally:
        for tid, mask in kept:
            with contextlib.suppress(OSError):
                os.sched_setaffinity(tid, mask)


def scale(*args):
    code, out = run_group([sys.executable, os.path.join(HERE, "scale.py"), *map(str, args)], timeout=600)
    if code != 0:
        raise RuntimeError(f"scale.py {args[0]}: {out[-500:]}")
    return out.split()


# ---- growth -----------------------------------------------------------------------------------------

def growth(ctx):
    print(f"== growth on PostgreSQL + S3: p50 of {SCALE_ROUNDS} requests each, a new connection per request, "
          "listing cache off", flush=True)
    with Service(ctx.binary, ["--threads", "4", "--listing-cache", "0"], storage=ctx.backends.storage) as svc:
        url = f"http://127.0.0.1:{svc.port}"
        accounts = {}
        for n in (0, GROWTH_ITEMS):  # both filled before either is measured
            email = ctx.email(f"growth{n}")
            token = svc.account(email, quota="64G")
            accounts[n] = (scale("populate-postgres", ctx.backends.database, email, n)[0], token)
        figures = {n: (items, [float(x) for x in scale("measure", url, token, SCALE_ROUNDS)])
                   for n, (items, token) in accounts.items()}
    table([["items", "listing ms", "search ms", "upload ms"]])
    base = figures[0][1]
    table([[f"{figures[0][0]} (baseline)", *(f"{x:.3f}" for x in base)]])
    items, big = figures[GROWTH_ITEMS]
    table([[items, *(f"{x:.3f} x{x / b:.2f}" for x, b in zip(big, base))]])
    print("(aim: x1.5 or less)\n", flush=True)


# ---- two instances behind HAProxy ----------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Proxy:
    """HAProxy with two front ends: one across all `servers` (round-robin), one to the first alone."""

    def __init__(self, work, servers):
        self.two, self.one = free_port(), free_port()
        self.socket = os.path.join(work, "haproxy.sock")
        health = ("    option httpchk GET /api/redar/files\n"
                  "    http-check expect status 401\n")  # signed out: answered without the database
        lines = "".join(f"    server s{i} 127.0.0.1:{port} check inter 2s\n" for i, port in enumerate(servers))
        config = f"""global
    maxconn 4096
    stats socket {self.socket} mode 600 level user
defaults
    mode http
    option http-keep-alive
    http-reuse safe
    timeout connect 5s
    timeout client 60s
    timeout server 60s
frontend two
    bind 127.0.0.1:{self.two}
    default_backend two
frontend one
    bind 127.0.0.1:{self.one}
    default_backend one
backend two
    balance roundrobin
{health}{lines}backend one
{health}    server s0 127.0.0.1:{servers[0]} check inter 2s
"""
        path = os.path.join(work, "haproxy.cfg")
        with open(path, "w") as f:
            f.write(config)
        self.log = open(os.path.join(work, "haproxy.log"), "w")
        self.proc = subprocess.Popen(["haproxy", "-db", "-f", path], stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        end = time.monotonic() + 10
        while not all(map(self.listening, (self.two, self.one))):
            if self.proc.poll() is not None or time.monotonic() > end:
                self.close()
                raise RuntimeError(f"haproxy did not start; see {self.log.name}")
            time.sleep(0.1)

    @staticmethod
    def listening(port):
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
        return False

    def answered(self, backend):
        """{server: (its state, 2xx answers it gave)} for a back end, from HAProxy's statistics."""
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.socket)
            s.sendall(b"show stat\n")
            data = b"".join(iter(lambda: s.recv(65536), b"")).decode()
        rows = [line.split(",") for line in data.splitlines() if line]
        col = {name.lstrip("# "): i for i, name in enumerate(rows[0])}
        return {r[col["svname"]]: (r[col["status"]], int(r[col["hrsp_2xx"]] or 0)) for r in rows[1:]
                if r[col["pxname"]] == backend and r[col["svname"]] not in ("FRONTEND", "BACKEND")}

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def cpu_seconds(pids):
    """The processor time (user and system) the live processes among `pids` have used."""
    total = 0
    for pid in pids:
        with contextlib.suppress(OSError, IndexError, ValueError):
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / os.sysconf("SC_CLK_TCK")


def children_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def instances(ctx):
    print("== instances: h2load --h1 -t 2 -c 200 -n 20000, listing of a 150-file folder on PostgreSQL + S3; "
          "median of 3 runs, taken in turns", flush=True)
    with contextlib.ExitStack() as stack:
        # Every connection of HAProxy comes from one address, as do h2load's: the instances take more
        # than the default 256 from one address, so that HAProxy's idle kept-alive connections to the
        # first instance do not use up the room of the next run's direct connections.
        room = ["--max-connections-per-address", "2000"]
        first = stack.enter_context(Drive(ctx.binary, room, label="first", storage=ctx.backends.storage,
                                          email=ctx.email("instances")))
        second = stack.enter_context(Service(ctx.binary, room, storage=ctx.backends.storage))
        # The second instance knows the first one's sign-in and folder: both work on the same database.
        status, body, _ = second.request("GET", first.listing_path, headers=first.auth)
        assert status == 200 and len(json.loads(body)["files"]) == 150, (status, body[:200])
        proxy = stack.enter_context(Proxy(ctx.work, [first.port, second.port]))

        def target(port):
            return types.SimpleNamespace(url=f"http://127.0.0.1:{port}", token=first.token,
                                         listing_path=first.listing_path)
        targets = [("two, HAProxy", target(proxy.two)), ("one, HAProxy", target(proxy.one)),
                   ("one, direct", target(first.port))]
        for _, t in targets:  # a first run each, not counted: connections, caches, the first requests' costs
            throughput_once(t)
        # Where the processor time of each run goes: the instances, HAProxy, PostgreSQL (its processes
        # are those the instances' pooled connections made at their start) and h2load (a child).
        groups = {"instances": [first.proc.pid, second.proc.pid], "HAProxy": [proxy.proc.pid],
                  "PostgreSQL": sorted(ctx.backends.pids(["postgres"]))}
        spent = {label: dict.fromkeys([*groups, "h2load"], 0.0) for label, _ in targets}

        def measured(t):
            before = {name: cpu_seconds(pids) for name, pids in groups.items()}
            h2load = children_cpu_seconds()
            result = throughput_once(t)
            for name, pids in groups.items():
                spent[t.label][name] += cpu_seconds(pids) - before[name]
            spent[t.label]["h2load"] += children_cpu_seconds() - h2load
            return result
        for label, t in targets:
            t.label = label
        runs = side_by_side(targets, measured)
        shares = proxy.answered("two")
    rates = {label: statistics.median(r for r, _ in rs) for label, rs in runs.items()}
    table([["", "listings/s", "failed"]])
    for label, rs in runs.items():
        table([[label, f"{rates[label]:.0f}", str(sum(f for _, f in rs))]])
    print("runs: " + "; ".join(f"{label} {' '.join(f'{r:.0f}' for r, _ in rs)}" for label, rs in runs.items()))
    print(f"ratio two/one behind HAProxy: {rates['two, HAProxy'] / rates['one, HAProxy']:.2f}; "
          f"two behind HAProxy/one direct: {rates['two, HAProxy'] / rates['one, direct']:.2f}; "
          f"one behind HAProxy/direct: {rates['one, HAProxy'] / rates['one, direct']:.2f}")
    print("processor time per listing, µs (all runs of each):")
    table([["", *spent[targets[0][0]], "all"]])
    for label, rs in runs.items():
        answered = len(rs) * 20000 - sum(f for _, f in rs)
        per = [spent[label][name] / answered * 1e6 for name in spent[label]]
        table([[label, *(f"{x:.0f}" for x in per), f"{sum(per):.0f}"]])
    total = sum(n for _, n in shares.values()) or 1
    print("answers of the two instances behind HAProxy (health, 2xx answers): " +
          ", ".join(f"{name} {state} {n} ({n / total:.0%})" for name, (state, n) in sorted(shares.items())) + "\n",
          flush=True)


# ---- uploads and memory ----------------------------------------------------------------------------

def put_direct(path, bucket):
    """The file PUT straight into the bucket with curl (one request, SigV4; the keys reach curl in a
    config on its standard input, not on its command line): seconds taken."""
    url = f"{os.environ['AWS_ENDPOINT_URL']}/{bucket}/bench-direct-put-{os.getpid()}"
    config = f'user = "{os.environ["AWS_ACCESS_KEY_ID"]}:{os.environ["AWS_SECRET_ACCESS_KEY"]}"\n'

    def curl(*args):
        out = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-K", "-",
                              "--aws-sigv4", f"aws:amz:{os.environ['AWS_REGION']}:s3",
                              "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD", *args, url],
                             input=config, text=True, capture_output=True)
        if not out.stdout.startswith("2"):
            raise RuntimeError(f"curl {' '.join(args)}: {out.stdout} {out.stderr.strip()}")
    t0 = time.monotonic()
    curl("-T", path)
    seconds = time.monotonic() - t0
    curl("-X", "DELETE")
    print(f"    PUT to the bucket: {os.path.getsize(path) / MIB / seconds:.0f} MiB/s", flush=True)
    return seconds


def upload_rounds(ctx, mib, rounds, direct):
    """`rounds` uploads of a `mib` MiB file to PostgreSQL + S3 and to SQLite + a local directory (and,
    with `direct`, PUT straight into the bucket), in turns: {label: [result of each round]}, a
    service's result (MiB/s, cp + fsync MiB/s, peak RSS MiB) from upload.sh, the PUT's MiB/s."""
    path = os.path.join(ctx.work, "big.bin")
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(MIB))
    try:
        with contextlib.ExitStack() as stack:
            s3 = stack.enter_context(Drive(ctx.binary, label="PostgreSQL + S3", storage=ctx.backends.storage,
                                           email=ctx.email(f"upload{mib}")))
            local = stack.enter_context(Drive(ctx.binary, label="SQLite + local"))
            steps = [("s3", lambda: upload_once(s3, ctx.work, mib)),
                     ("local", lambda: upload_once(local, ctx.work, mib))]
            if direct:
                steps.append(("direct", lambda: mib / put_direct(path, ctx.backends.bucket)))
            return side_by_side(steps, lambda step: step(), rounds)
    finally:
        os.remove(path)


def upload(ctx):
    print(f"== upload: {UPLOAD_MIB} MiB with curl (upload.sh, each round beside cp + fsync of the same file on the "
          "same disk) and the same file PUT straight into the bucket; medians of 3 rounds, taken in turns", flush=True)
    runs = upload_rounds(ctx, UPLOAD_MIB, 3, direct=True)
    r = {label: [statistics.median(column) for column in zip(*rs)] for label, rs in runs.items() if label != "direct"}
    put = statistics.median(runs["direct"])
    table([["", "MiB/s", "cp+fsync MiB/s", "peak RSS MiB"]])
    for label, name in (("local", "local (base)"), ("s3", "PostgreSQL+S3")):
        up, copy, peak = r[label]
        table([[name, f"{up:.0f}", f"{copy:.0f}", f"{peak:.1f}"]])
    table([["PUT to bucket", f"{put:.0f}", "", ""]])
    print(f"ratio S3/local: {r['s3'][0] / r['local'][0]:.2f}; S3/PUT straight to the bucket: {r['s3'][0] / put:.2f} "
          "(higher is better)\n", flush=True)


def memory(ctx):
    print(f"== memory: the instance's peak RSS (VmHWM) over a {MEMORY_MIB} MiB upload", flush=True)
    runs = upload_rounds(ctx, MEMORY_MIB, 1, direct=False)
    table([["", "MiB/s", "peak RSS MiB"]])
    for label, name in (("local", "local (base)"), ("s3", "PostgreSQL+S3")):
        up, _, peak = runs[label][0]
        table([[name, f"{up:.0f}", f"{peak:.1f}"]])
    print(f"ratio S3/local peak RSS: {runs['s3'][0][2] / runs['local'][0][2]:.2f} (aim for S3: < 64 MiB)\n", flush=True)


PARTS = {"growth": growth, "instances": instances, "upload": upload, "memory": memory}


def option(args, name):
    if name not in args:
        return None
    i = args.index(name)
    if i + 1 >= len(args):
        sys.exit(f"distributed.py: {name} needs a value")
    return args[i + 1]


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        sys.exit(__doc__)
    binary = os.path.abspath(args[0])
    names = (list(itertools.takewhile(lambda a: not a.startswith("--"), args[args.index("--only") + 1:]))
             if "--only" in args else list(PARTS))
    unknown = set(names) - set(PARTS)
    if unknown:
        sys.exit(f"distributed.py: unknown part {', '.join(sorted(unknown))}; parts: {' '.join(PARTS)}")
    cores = option(args, "--cores")
    cores = {int(c) for c in cores.split(",")} if cores else None
    for tool in ("h2load", "haproxy", "psql", "curl"):
        if not shutil.which(tool):
            sys.exit(f"distributed.py: {tool} is needed")
    # 200 client connections, HAProxy's two sides of them and the instances' own.
    raise_open_file_limit()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, interrupted)
    backends = Backends(option(args, "--backends"))
    try:
        with tempfile.TemporaryDirectory(prefix="redar-distributed-", dir="/var/tmp") as work, \
                pinned(cores, backends):
            # Accounts of this run's own, so that runs on the same back ends do not meet.
            ctx = types.SimpleNamespace(binary=binary, backends=backends, work=work,
                                        email=lambda what: f"{what}-{os.getpid()}-{int(time.time())}@bench.local")
            for name in names:
                PARTS[name](ctx)
    finally:
        backends.close()


if __name__ == "__main__":
    main()
