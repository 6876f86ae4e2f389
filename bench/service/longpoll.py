#!/usr/bin/env python3
"""The long-poll of the change feed (GET /api/redar/changes/wait), run by hand:

    bench/service/longpoll.py SERVICE [--backends DIR] [--only NAME ...]

Without --backends it starts throwaway back ends (scripts/backends up, a new directory under /var/tmp)
and stops them at the end; with it, it uses those that `scripts/backends up DIR` started and leaves them
running. Every service runs on PostgreSQL + S3, each instance with a data directory of its own. Parts:
  wake   a change through instance A (a new folder) wakes a waiter on instance B: the time from A's
         answer (the change has committed) to B's answer, p50 and p99 of BENCH_WAKE_ROUNDS (default
         200), against the same with the waiter on A itself (woken in the process, no notification)
  many   BENCH_WAITERS (default 10,000) waiters held at once on one instance (from 50 loopback
         addresses, under the per-address cap): the service's RSS and another client's listing p50 and
         p99 over BENCH_SECONDS (default 10), against the same instance idle before the waiters came;
         then one change, and the time until every waiter has answered
Aims: wake p50 <= 100 ms and p99 <= 500 ms; many: RSS <= 64 MiB and the listing p99 <= 100 ms.
BENCH_SERVICE_CPUS (e.g. "0,1") runs the services under taskset on those CPUs.
"""
import argparse, json, os, selectors, signal, socket, sys, threading, time, types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from distributed import Backends  # noqa: E402
from hostile import Service, percentile  # noqa: E402
from network import interrupted, raise_open_file_limit, table  # noqa: E402

WAKE_ROUNDS = int(os.environ.get("BENCH_WAKE_ROUNDS", "200"))
WAITERS = int(os.environ.get("BENCH_WAITERS", "10000"))
SECONDS = float(os.environ.get("BENCH_SECONDS", "10"))
PER_ADDRESS = 200  # waiters per loopback address, under the service's default cap of 256


def bearer(token):
    return {"Authorization": f"Bearer {token}"}


def cursor_now(svc, token):
    """The cursor after every change so far: the feed followed to its end."""
    cursor = None
    while True:
        path = "/api/redar/changes?limit=1000" + (f"&cursor={cursor}" if cursor else "")
        status, body, _ = svc.request("GET", path, headers=bearer(token))
        if status != 200:
            raise RuntimeError(f"the feed answered {status}: {body[:200]!r}")
        page = json.loads(body)
        cursor = page["cursor"]
        if not page["hasMore"]:
            return cursor


def new_folder(svc, token, name):
    status, body, _ = svc.request("POST", "/api/redar/files", json.dumps({"name": name}),
                                  {**bearer(token), "Content-Type": "application/json"})
    if status != 201:
        raise RuntimeError(f"a new folder answered {status}: {body[:200]!r}")


def wait_request(token, cursor, seconds=60):
    return (f"GET /api/redar/changes/wait?cursor={cursor}&timeout={seconds} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"Authorization: Bearer {token}\r\n\r\n").encode()


def read_answer(sock, deadline):
    """The whole answer on `sock` (a small one: head and Content-Length body) as text, or None."""
    data = b""
    while True:
        head, sep, rest = data.partition(b"\r\n\r\n")
        if sep:
            length = next((int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                           if line.lower().startswith(b"content-length:")), 0)
            if len(rest) >= length:
                return (head + sep + rest[:length]).decode()
        sock.settimeout(max(0.001, deadline - time.monotonic()))
        try:
            chunk = sock.recv(65536)
        except (socket.timeout, OSError):
            return None
        if not chunk:
            return None
        data += chunk


# ---- wake -------------------------------------------------------------------------------------------

def wake_once(changer, waiter_svc, token, cursor, round_):
    """Milliseconds from sending the change to `changer` to the waiter's answer on `waiter_svc`, and to
    the change's own answer."""
    sock = socket.create_connection(("127.0.0.1", waiter_svc.port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        sock.sendall(wait_request(token, cursor))
        time.sleep(0.05)  # the waiter registers within a millisecond or two; room for a busy machine
        got = {}

        def read():
            got["answer"] = read_answer(sock, time.monotonic() + 30)
            got["at"] = time.monotonic()
        reader = threading.Thread(target=read)
        reader.start()
        sent = time.monotonic()
        new_folder(changer, token, f"wake {round_}")
        changed = time.monotonic()
        reader.join()
        if not got["answer"] or '{"changes":true}' not in got["answer"]:
            raise RuntimeError(f"round {round_}: the waiter answered {got['answer']!r}")
        return (got["at"] - sent) * 1000, (changed - sent) * 1000
    finally:
        sock.close()


def wake(ctx):
    print(f"== wake: a change through A wakes a waiter on B, {WAKE_ROUNDS} rounds, PostgreSQL + S3", flush=True)
    with Service(ctx.binary, storage=ctx.backends.storage) as a, Service(ctx.binary, storage=ctx.backends.storage) as b:
        token = a.account(ctx.email("wake"))
        runs = {"A to B": [], "A to A": []}
        changes = []
        for round_ in range(WAKE_ROUNDS):
            # In turns, so that a busy moment of the machine weighs on both alike.
            for label, waiter_svc in (("A to B", b), ("A to A", a)):
                cursor = cursor_now(waiter_svc, token)
                woken, changed = wake_once(a, waiter_svc, token, cursor, f"{label} {round_}")
                runs[label].append(woken)
                changes.append(changed)
        print("  from sending the change to A until the waiter's answer:")
        table([["", "p50 ms", "p99 ms"]] +
              [[label, f"{percentile(ms, 0.5):.1f}", f"{percentile(ms, 0.99):.1f}"] for label, ms in runs.items()] +
              [["(A's answer)", f"{percentile(changes, 0.5):.1f}", f"{percentile(changes, 0.99):.1f}"]])
        cross, same = runs["A to B"], runs["A to A"]
        print(f"  ratio A to B / A to A: p50 {percentile(cross, 0.5) / max(percentile(same, 0.5), 0.001):.1f}x, "
              f"p99 {percentile(cross, 0.99) / max(percentile(same, 0.99), 0.001):.1f}x "
              f"(aim: A to B p50 <= 100 ms, p99 <= 500 ms)", flush=True)


# ---- many -------------------------------------------------------------------------------------------

def listings(svc, token, seconds):
    """Listings, one client, one new connection each, for `seconds`: (p50 ms, p99 ms, count)."""
    times = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t = time.monotonic()
        status, _, _ = svc.request("GET", "/api/redar/files", headers=bearer(token), timeout=10)
        if status != 200:
            raise RuntimeError(f"a listing answered {status}")
        times.append((time.monotonic() - t) * 1000)
    return percentile(times, 0.5), percentile(times, 0.99), len(times)


def open_waiters(svc, token, cursor, count):
    """`count` connections, each with a wait request sent: the sockets."""
    request = wait_request(token, cursor, 90)
    socks = []
    for i in range(count):
        source = f"127.0.1.{2 + i // PER_ADDRESS}"
        s = socket.create_connection(("127.0.0.1", svc.port), source_address=(source, 0))
        s.sendall(request)
        socks.append(s)
    return socks


def all_answered(socks, seconds):
    """How many of `socks` answered {"changes": true} within `seconds`, and when the last one did (s)."""
    selector = selectors.DefaultSelector()
    for s in socks:
        s.setblocking(False)
        selector.register(s, selectors.EVENT_READ, b"")
    start = time.monotonic()
    answered, last = 0, 0.0
    pending = len(socks)
    while pending and time.monotonic() - start < seconds:
        for key, _ in selector.select(timeout=1):
            try:
                chunk = key.fileobj.recv(4096)
            except BlockingIOError:
                continue
            data = key.data + chunk
            if not chunk or data.endswith(b"}"):
                selector.unregister(key.fileobj)
                pending -= 1
                if b'{"changes":true}' in data:
                    answered += 1
                    last = time.monotonic() - start
            else:
                selector.modify(key.fileobj, selectors.EVENT_READ, data)
    selector.close()
    return answered, last


def many(ctx):
    print(f"== many: {WAITERS} waiters held on one instance, PostgreSQL + S3; listings for {SECONDS:g} s",
          flush=True)
    with Service(ctx.binary, storage=ctx.backends.storage) as svc:
        token = svc.account(ctx.email("many"))
        other = svc.account(ctx.email("other"))
        for i in range(20):
            new_folder(svc, other, f"folder {i}")
        idle_rss = svc.rss_kib()
        idle = listings(svc, other, SECONDS)
        cursor = cursor_now(svc, token)
        socks = open_waiters(svc, token, cursor, WAITERS)
        try:
            time.sleep(2)  # every request read and registered
            held = listings(svc, other, SECONDS)
            held_rss = svc.rss_kib()
            new_folder(svc, token, "news")
            answered, last = all_answered(socks, 60)
        finally:
            for s in socks:
                s.close()
        table([["", "RSS MiB", "listing p50", "listing p99", "listings"],
               ["idle", f"{idle_rss / 1024:.1f}", f"{idle[0]:.1f} ms", f"{idle[1]:.1f} ms", str(idle[2])],
               [f"{WAITERS} waiting", f"{held_rss / 1024:.1f}", f"{held[0]:.1f} ms", f"{held[1]:.1f} ms",
                str(held[2])]])
        print(f"  ratio waiting / idle: RSS {held_rss / max(idle_rss, 1):.2f}x, listing p99 "
              f"{held[1] / max(idle[1], 0.001):.2f}x (aim: RSS <= 64 MiB, p99 <= 100 ms)", flush=True)
        print(f"  after one change: {answered} of {WAITERS} answered true, the last after {last * 1000:.0f} ms",
              flush=True)


PARTS = {"wake": wake, "many": many}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("service", help="the redar-service executable")
    parser.add_argument("--backends", help="a directory where scripts/backends up started them")
    parser.add_argument("--only", nargs="+", choices=list(PARTS), default=list(PARTS), help="the parts to run")
    args = parser.parse_args()
    # The waiters' sockets here and in the service (which inherits the limit).
    raise_open_file_limit(2 * WAITERS + 1024)
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, interrupted)
    backends = Backends(args.backends)
    try:
        ctx = types.SimpleNamespace(binary=os.path.abspath(args.service), backends=backends,
                                    email=lambda what: f"{what}-{os.getpid()}-{int(time.time())}@bench.local")
        for name in args.only:
            PARTS[name](ctx)
    finally:
        backends.close()


if __name__ == "__main__":
    main()
