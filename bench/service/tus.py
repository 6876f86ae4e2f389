#!/usr/bin/env python3
"""Resumable uploads (tus 1.0.0 at /api/redar/uploads) against the plain upload, run by hand:

    bench/service/tus.py SERVICE [--backends DIR] [--only local remote]

The client is this script's own, speaking tus with large PATCHes (not tus-js-client): one creation
request, then PATCHes of BENCH_TUS_PATCH_MIB MiB each (default 0: the whole rest of the file in one
PATCH, as tus-js-client sends it by default), every body sent from the file with sendfile(). The plain
upload is the single multipart POST of /api/redar/files, sent the same way, so the two differ only in
the protocol. For each storage it prints, in turns of BENCH_ROUNDS rounds (default 3 on the local
storage, 1 on PostgreSQL + S3):
  - the throughput of a BENCH_UPLOAD_MIB MiB upload (default 1024) by tus and by the plain upload, and
    their ratio (aim >= 0.8);
  - the service's peak RSS over each kind of upload (VmHWM, reset between them; aim < 64 MiB);
  - after a SIGKILL of the service once half of the file has been sent and a restart on the same
    storage: the offset HEAD gives, the bytes the client had to send again, and the bytes sent after
    the restart against those that had not been sent before the kill (aim <= 1.05); the finished
    file's content hash is checked against the file's.
Parts: `local` (SQLite + a data directory under /var/tmp) and `remote` (PostgreSQL + S3 from
`scripts/backends up`: started in a new directory under /var/tmp and stopped at the end, or those of
`--backends DIR`, left running). BENCH_SERVICE_CPUS (e.g. 0,1) runs the service under taskset on those
CPUs, as in the other service benchmarks.
"""
import base64, hashlib, http.client, itertools, json, os, shutil, signal, statistics, sys, tempfile, time, urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from hostile import MIB, Service  # noqa: E402
from network import interrupted  # noqa: E402

UPLOAD_MIB = int(os.environ.get("BENCH_UPLOAD_MIB", "1024"))
PATCH_MIB = int(os.environ.get("BENCH_TUS_PATCH_MIB", "0"))
ROUNDS = {"local": int(os.environ.get("BENCH_ROUNDS", "3")), "remote": int(os.environ.get("BENCH_ROUNDS", "1"))}
# sendfile() is called this much at a time: a kill comes between two pieces, and the bytes of a body cut
# off by a refusal are counted to within a piece.
PIECE = MIB
RETRY_SECONDS = 0.25
EMAIL = f"tus-{os.getpid()}-{int(time.time())}@bench.local"  # one per run: a given database keeps its accounts


class Killed(Exception):
    """The sender stopped because the service was killed under it."""


class Client:
    """One kept-alive connection to a service, signed in; `sent` counts every byte of every body."""

    def __init__(self, svc, token):
        self.svc, self.token, self.sent = svc, token, 0
        self.conn = http.client.HTTPConnection("127.0.0.1", svc.port, timeout=600)

    def reconnect(self, svc):
        self.conn.close()
        self.svc = svc
        self.conn = http.client.HTTPConnection("127.0.0.1", svc.port, timeout=600)

    def request(self, method, path, headers=None, body=b""):
        self.conn.request(method, path, body=body, headers={"Authorization": f"Bearer {self.token}", **(headers or {})})
        r = self.conn.getresponse()
        return r.status, r.read(), r

    def send_file(self, method, path, headers, f, offset, count, prefix=b"", suffix=b"", kill_at=None):
        """Sends prefix + count bytes of f from offset + suffix as one body. With kill_at, the service is
        killed with SIGKILL once the file's bytes sent reach that offset, and Killed is raised."""
        length = len(prefix) + count + len(suffix)
        self.conn.putrequest(method, path, skip_accept_encoding=True)
        for name, value in {"Authorization": f"Bearer {self.token}", **headers, "Content-Length": str(length)}.items():
            self.conn.putheader(name, value)
        self.conn.endheaders()
        sock = self.conn.sock
        sock.sendall(prefix)
        position, end = offset, offset + count
        while position < end:
            piece = min(PIECE, end - position)
            if kill_at is not None and position + piece > kill_at:
                piece = max(0, kill_at - position)
            if piece:
                sock.sendfile(f, position, piece)
                position += piece
                self.sent += piece
            if kill_at is not None and position >= kill_at:
                os.kill(self.svc.proc.pid, signal.SIGKILL)
                self.svc.proc.wait()
                raise Killed(position)
        sock.sendall(suffix)
        r = self.conn.getresponse()
        return r.status, r.read(), r


def plain_upload(client, f, size):
    boundary = "redar-bench-tus-boundary"
    prefix = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"plain.bin\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n").encode()
    suffix = f"\r\n--{boundary}--\r\n".encode()
    status, body, _ = client.send_file("POST", "/api/redar/files", {"Content-Type": f"multipart/form-data; boundary={boundary}"},
                                       f, 0, size, prefix, suffix)
    if status != 201:
        raise RuntimeError(f"the plain upload answered {status}: {body[:300]!r}")
    return json.loads(body)["uid"]


def create_upload(client, size, name):
    metadata = f"filename {base64.b64encode(name.encode()).decode()}"
    status, body, r = client.request("POST", "/api/redar/uploads",
                                     {"Tus-Resumable": "1.0.0", "Upload-Length": str(size), "Upload-Metadata": metadata})
    if status != 201:
        raise RuntimeError(f"the tus creation answered {status}: {body[:300]!r}")
    # Location is absolute and names the instance that answered; a restarted one listens elsewhere.
    return urllib.parse.urlsplit(r.getheader("Location")).path


def head_offset(client, path):
    status, body, r = client.request("HEAD", path, {"Tus-Resumable": "1.0.0"})
    if status != 200:
        raise RuntimeError(f"HEAD answered {status}: {body[:300]!r}")
    return int(r.getheader("Upload-Offset"))


def patch_from(client, f, size, path, offset, kill_at=None, refusals=None):
    """PATCHes from `offset` to the end; answers the uid the last answer names. With `refusals` (a list),
    a PATCH refused with 409 or cut off is recorded there and retried, as a client does, from the offset
    HEAD then gives."""
    while offset < size:
        count = size - offset if PATCH_MIB == 0 else min(PATCH_MIB * MIB, size - offset)
        try:
            status, body, r = client.send_file("PATCH", path, {"Tus-Resumable": "1.0.0", "Upload-Offset": str(offset),
                                                               "Content-Type": "application/offset+octet-stream"},
                                               f, offset, count, kill_at=kill_at)
        except (OSError, http.client.HTTPException) as e:
            if refusals is None:
                raise
            status, body = None, str(e).encode()
        if status == 204:
            offset = int(r.getheader("Upload-Offset"))
            if offset == size:
                return r.getheader("Redar-Item")
            continue
        if refusals is None or status not in (409, None):
            raise RuntimeError(f"PATCH at {offset} answered {status}: {body[:300]!r}")
        refusals.append((status, body[:200]))
        time.sleep(RETRY_SECONDS)
        client.reconnect(client.svc)
        offset = head_offset(client, path)
    raise RuntimeError("the upload ended without an answer naming its file")


def tus_upload(client, f, size, name="tus.bin"):
    return patch_from(client, f, size, create_upload(client, size, name), 0)


def reset_peak(svc):
    with open(f"/proc/{svc.proc.pid}/clear_refs", "w") as c:
        c.write("5")


def peak_mib(svc):
    with open(f"/proc/{svc.proc.pid}/status") as s:
        return next(int(line.split()[1]) for line in s if line.startswith("VmHWM:")) / 1024


def timed(svc, upload):
    """(seconds, uid, peak RSS MiB during the upload)."""
    reset_peak(svc)
    t0 = time.monotonic()
    uid = upload()
    return time.monotonic() - t0, uid, peak_mib(svc)


def throughput(svc, client, f, size, rounds):
    runs = {"plain": [], "tus": []}
    for n in range(rounds):
        for kind, upload in (("plain", lambda: plain_upload(client, f, size)), ("tus", lambda: tus_upload(client, f, size))):
            seconds, uid, peak = timed(svc, upload)
            runs[kind].append((size / MIB / seconds, peak))
            print(f"    round {n + 1} {kind:5}: {size / MIB / seconds:7.0f} MiB/s, peak RSS {peak:5.1f} MiB", flush=True)
            status, _, _ = client.request("DELETE", f"/api/redar/files/{uid}")
            if status != 204:
                raise RuntimeError(f"deleting {uid} answered {status}")
    return {k: (statistics.median(r for r, _ in v), max(p for _, p in v)) for k, v in runs.items()}


def kill_at_half(start, client, f, size, digest):
    """Kills the service once half of the file is sent, restarts it on the same storage, resumes."""
    path = create_upload(client, size, "ripresa.bin")
    half = size // 2
    try:
        patch_from(client, f, size, path, 0, kill_at=half)
        raise RuntimeError("the upload finished before the kill")
    except Killed:
        pass
    sent_before = client.sent
    svc = start()
    client.reconnect(svc)
    offset = head_offset(client, path)
    refusals = []
    uid = patch_from(client, f, size, path, offset, refusals=refusals)
    sent_after = client.sent - sent_before
    status, body, _ = client.request("GET", f"/api/redar/files/{uid}")
    stored = json.loads(body).get("contentHash")
    return {"sent before the kill": sent_before, "offset after the restart": offset,
                 "sent again": sent_before - offset, "sent after the restart": sent_after,
                 "ratio": sent_after / (size - sent_before), "hash": stored == digest, "refused": len(refusals),
            "first refusal": refusals[0] if refusals else None}


def bench(part, binary, storage, work):
    size = UPLOAD_MIB * MIB
    big = os.path.join(work, "big.bin")
    digest = hashlib.sha256()
    with open(big, "wb") as out:
        for _ in range(UPLOAD_MIB):
            block = os.urandom(MIB)
            digest.update(block)
            out.write(block)
    os.sync()
    data = os.path.join(work, f"data-{part}")
    os.makedirs(data)
    started = []

    def start():
        started.append(Service(binary, data=data, storage=storage))
        return started[-1]

    try:
        svc = start()
        client = Client(svc, svc.account(EMAIL, quota="64G"))
        with open(big, "rb") as f:
            print(f"== {part}: {UPLOAD_MIB} MiB, tus PATCHes of "
                  f"{'the whole rest' if PATCH_MIB == 0 else f'{PATCH_MIB} MiB'}, {ROUNDS[part]} round(s) in turns",
                  flush=True)
            figures = throughput(svc, client, f, size, ROUNDS[part])
            client.sent = 0
            kill = kill_at_half(start, client, f, size, digest.hexdigest())
        (plain, plain_peak), (tus, tus_peak) = figures["plain"], figures["tus"]
        print(f"  {'':28}{'MiB/s':>10}{'peak RSS MiB':>14}")
        print(f"  {'plain upload (baseline)':28}{plain:10.0f}{plain_peak:14.1f}")
        print(f"  {'tus':28}{tus:10.0f}{tus_peak:14.1f}")
        print(f"  ratio tus/plain: {tus / plain:.2f} (aim >= 0.8); tus peak RSS {tus_peak:.1f} MiB (aim < 64)")
        print(f"  SIGKILL at half: {kill['sent before the kill'] / MIB:.1f} MiB sent, HEAD then gave "
              f"{kill['offset after the restart'] / MIB:.1f} MiB, {kill['sent again'] / MIB:.1f} MiB sent again; "
              f"{kill['refused']} PATCH(es) refused (409) or cut off after the restart; "
              f"sent after the restart / missing at the kill: {kill['ratio']:.3f} (aim <= 1.05); "
              f"content hash {'right' if kill['hash'] else 'WRONG'}", flush=True)
        if kill["first refusal"]:
            status, text = kill["first refusal"]
            print(f"  the first refusal after the restart: {status or 'cut off'} {text.decode(errors='replace')}")
    finally:
        for svc in started:
            svc.close()
        os.remove(big)


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        sys.exit(__doc__)
    binary = os.path.abspath(args[0])
    parts = (list(itertools.takewhile(lambda a: not a.startswith("--"), args[args.index("--only") + 1:]))
             if "--only" in args else ["local", "remote"])
    if set(parts) - {"local", "remote"}:
        sys.exit(f"tus.py: parts are local and remote, not {' '.join(parts)}")
    given = args[args.index("--backends") + 1] if "--backends" in args else None
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, interrupted)
    with tempfile.TemporaryDirectory(prefix="redar-tus-", dir="/var/tmp") as work:
        if "local" in parts:
            bench("local", binary, [], work)
        if "remote" in parts:
            from distributed import Backends
            backends = Backends(given)
            try:
                bench("remote", binary, backends.storage, work)
            finally:
                backends.close()
                shutil.rmtree(os.path.join(work, "data-remote"), ignore_errors=True)


if __name__ == "__main__":
    main()
