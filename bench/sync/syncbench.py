"""What the sync benchmarks share: a fresh service with accounts, trees of small files on disk and on
the drive, redar-sync run as a user runs it (its own home, state and trash, no session bus), and
curl runs as the baselines."""
import argparse, hashlib, http.client, json, os, resource, shutil, signal, subprocess, sys, tempfile, threading, \
    time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "service"))
from hostile import PASSWORD, Service, multipart  # noqa: E402,F401


def folder_name(i):
    return f"cartella {i:03d}"


def file_name(j):
    return f"file {j:03d}.bin"


def make_tree(root, folders, per_folder, size, seed=1):
    """`folders` folders of `per_folder` files of `size` bytes each under `root`; returns {relative path:
    SHA-256 hex}. The bytes come from a seeded generator, so that two runs make the same tree."""
    import random
    rnd = random.Random(seed)
    hashes = {}
    for i in range(folders):
        d = os.path.join(root, folder_name(i))
        os.makedirs(d, exist_ok=True)
        for j in range(per_folder):
            data = rnd.randbytes(size)
            rel = f"{folder_name(i)}/{file_name(j)}"
            with open(os.path.join(root, rel), "wb") as f:
                f.write(data)
            hashes[rel] = hashlib.sha256(data).hexdigest()
    return hashes


def local_hashes(root):
    """{relative path: SHA-256 hex} of every file under `root` but the sync's own marker."""
    out = {}
    for dirpath, _, files in os.walk(root):
        for name in files:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            if rel == ".redar-sync":
                continue
            with open(full, "rb") as f:
                out[rel] = hashlib.sha256(f.read()).hexdigest()
    return out


class Api:
    """One kept-alive connection to the service with an account's token."""

    def __init__(self, port, token):
        self.port = port
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        self.auth = {"Authorization": f"Bearer {token}"}

    def call(self, method, path, body=None, expect=(200, 201)):
        headers = dict(self.auth)
        if body is not None:
            headers["Content-Type"] = "application/json"
            body = json.dumps(body)
        self.conn.request(method, path, body=body, headers=headers)
        r = self.conn.getresponse()
        data = r.read()
        if r.status not in expect:
            raise RuntimeError(f"{method} {path}: {r.status} {data[:300]!r}")
        return json.loads(data) if data else None

    def folder(self, name, parent=None):
        return self.call("POST", "/api/redar/files", {"name": name, "parentId": parent})["uid"]

    def listing(self, parent=None):
        return self.call("GET", "/api/redar/files" + (f"?parentId={parent}" if parent else ""))["files"]

    def tree(self):
        """{path: item} of every live item, walked folder by folder."""
        out, todo = {}, [(None, "")]
        while todo:
            parent, prefix = todo.pop()
            for item in self.listing(parent):
                path = prefix + item["name"]
                out[path] = item
                if item["type"] == "folder":
                    todo.append((item["uid"], path + "/"))
        return out

    def replace_content(self, uid, data):
        """`PUT .../content`: the file's content replaced by `data`."""
        self.conn.request("PUT", f"/api/redar/files/{uid}/content", body=data, headers=self.auth)
        r = self.conn.getresponse()
        body = r.read()
        if r.status != 200:
            raise RuntimeError(f"replacing {uid}: {r.status} {body[:300]!r}")

    def upload(self, name, data, parent=None):
        head, tail, ctype = multipart(name, parent)
        headers = dict(self.auth)
        headers["Content-Type"] = ctype
        self.conn.request("POST", "/api/redar/files", body=head + data + tail, headers=headers)
        r = self.conn.getresponse()
        body = r.read()
        if r.status != 201:
            raise RuntimeError(f"upload {name}: {r.status} {body[:300]!r}")
        return json.loads(body)


def fill_drive(port, token, root, threads=8):
    """Uploads the tree under `root` (folders of files, one level) to the drive through the API, on
    `threads` kept-alive connections at once."""
    api = Api(port, token)
    folders = sorted(os.listdir(root))
    uids = {name: api.folder(name) for name in folders if os.path.isdir(os.path.join(root, name))}
    work = [(d, f) for d in uids for f in sorted(os.listdir(os.path.join(root, d)))]
    errors = []

    def worker(part):
        try:
            mine = Api(port, token)
            for d, f in part:
                with open(os.path.join(root, d, f), "rb") as fh:
                    mine.upload(f, fh.read(), uids[d])
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    pool = [threading.Thread(target=worker, args=(work[k::threads],)) for k in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    if errors:
        raise errors[0]
    return uids


class Home:
    """A user's home of its own for redar-sync: state, data (the desktop's trash) and runtime folders,
    the session kept in the file store (no session bus)."""

    def __init__(self, sync_binary, origin, email):
        self.binary = sync_binary
        self.origin = origin
        self.email = email
        self.dir = tempfile.mkdtemp(prefix="redar-sync-bench-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
        for sub in ("state", "data", "runtime", "home"):
            os.makedirs(os.path.join(self.dir, sub))
        self.env = dict(os.environ)
        self.env.update(XDG_STATE_HOME=f"{self.dir}/state", XDG_DATA_HOME=f"{self.dir}/data",
                        XDG_RUNTIME_DIR=f"{self.dir}/runtime", HOME=f"{self.dir}/home")
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.ran = False
        self.follower = None
        subprocess.run([self.binary, "login", "--service", origin, "--email", email], input=PASSWORD + "\n",
                       text=True, check=True, capture_output=True, env=self.env)

    def folder(self, name="Sync"):
        return os.path.join(self.dir, name)

    def run_once(self, folder, extra=()):
        """One `run --once`: (seconds, stdout); raises when it fails."""
        args = [self.binary, "run", "--folder", folder, "--once", *extra]
        if not self.ran:
            args += ["--service", self.origin, "--email", self.email]
        self.ran = True
        t0 = time.perf_counter()
        p = subprocess.run(args, capture_output=True, text=True, env=self.env)
        took = time.perf_counter() - t0
        if p.returncode != 0:
            raise RuntimeError(f"{' '.join(args)}: exit {p.returncode}: {p.stderr.strip()}")
        return took, p.stdout.strip()

    def follow(self, folder):
        """Starts `run` on the folder (it stays, following both sides); close() ends it."""
        self.follower = subprocess.Popen([self.binary, "run", "--folder", folder], env=self.env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        return self.follower

    def close(self):
        if self.follower and self.follower.poll() is None:
            self.follower.send_signal(signal.SIGTERM)
            self.follower.wait(timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)


def curl_parallel(config_lines, max_parallel=8):
    """Runs curl once over a config of many transfers, `max_parallel` at a time: seconds taken."""
    with tempfile.NamedTemporaryFile("w", suffix=".curl", delete=False) as f:
        # Each transfer's lines end with "next"; after the last one it would start an empty one.
        lines = config_lines[:-1] if config_lines and config_lines[-1] == "next" else config_lines
        f.write("\n".join(lines) + "\n")
        config = f.name
    try:
        t0 = time.perf_counter()
        subprocess.run(["curl", "--silent", "--show-error", "--fail", "--parallel", "--parallel-max",
                        str(max_parallel), "--config", config], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return time.perf_counter() - t0
    finally:
        os.unlink(config)


def quoted(text):
    """A value for a curl config file."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def arguments(doc, *options, many_files=False):
    """The command line every sync benchmark takes (SERVICE SYNC) and its own `options`, each a tuple of
    flag, type and default; with `many_files`, room for a descriptor per file a pass may hold open."""
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("service")
    ap.add_argument("sync")
    for flag, kind, default in options:
        ap.add_argument(flag, type=kind, default=default)
    if many_files:
        resource.setrlimit(resource.RLIMIT_NOFILE, (4096, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    return ap.parse_args()


def signed_in(svc, binary, email):
    """A new account on the service: (an Api with its token, a Home for `binary` signed in to it)."""
    token = svc.account(email, quota="64G")
    return Api(svc.port, token), Home(binary, f"http://127.0.0.1:{svc.port}", email)
