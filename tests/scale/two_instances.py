#!/usr/bin/python3
"""Two service instances on one PostgreSQL database and one S3 bucket, behind HAProxy (round-robin).

  two_instances.py SERVICE_BINARY ENV_FILE HAPROXY

ENV_FILE is the exports file of scripts/backends (the backends CTest fixture). Both instances run
remote-only (--database, --content, no data directory), with the database password in PGPASSWORD
and the S3 keys in AWS_*: never on a command line. HAProxy runs in the foreground as this script's
child with a configuration in a temporary folder, and names the instance that served each answer in
X-Served-By.

  1. Sign-in, upload, listing, download, favourite, trash, restore and delete each go through the
     proxy twice in a row, so each is served once by each instance; what one changes, the other
     shows. Deleting the items for good leaves no object in the bucket.
  2. The instance that takes a 100 MiB upload through the proxy is killed with SIGKILL once the
     upload is streaming to S3: the client sees a failure, nothing is listed, `gc` after the grace
     leaves no object and no multipart upload (read with signed S3 requests of this script's own),
     and `check` is clean. Meanwhile a poller asks the other instance for the listing every 0.1 s:
     every request is answered.
"""
import datetime
import hashlib
import hmac
import http.client
import json
import os
import secrets
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PSQL = "/usr/lib/postgresql/15/bin/psql"
BUCKET = "redar-two-instances"
EMAIL = "two@instances.test"
PASSWORD = "correct horse battery"
GRACE = 1  # seconds, for gc and check
BIG = 100 * 1024 * 1024
MiB = 1024 * 1024


START = time.monotonic()


def say(message):
    print(f"[{time.monotonic() - START:5.1f} s] {message}", flush=True)


def fail(message):
    raise AssertionError(message)


def wait_for(what, condition, timeout=20.0, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"timed out waiting for {what}")
        time.sleep(step)


def read_env(path):
    values = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line.startswith("export ") or "=" not in line:
                continue
            name, value = line[len("export "):].split("=", 1)
            if len(value) >= 2 and value[0] == value[-1] and value[0] in "'\"":
                value = value[1:-1]
            values[name] = value
    return values


def split_password(url):
    """postgresql://user:password@host... -> (postgresql://user@host..., password)."""
    parts = urllib.parse.urlsplit(url)
    if parts.password is None:
        return url, ""
    netloc = parts.netloc.rsplit("@", 1)
    user = netloc[0].split(":", 1)[0]
    return urllib.parse.urlunsplit(parts._replace(netloc=user + "@" + netloc[1])), urllib.parse.unquote(parts.password)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class S3:
    """Just enough signed S3 (SigV4, path-style) to look at the bucket apart from the service."""

    def __init__(self, env):
        self.endpoint = urllib.parse.urlsplit(env["AWS_ENDPOINT_URL"])
        self.key_id = env["AWS_ACCESS_KEY_ID"]
        self.secret = env["AWS_SECRET_ACCESS_KEY"]
        self.region = env["AWS_REGION"]

    def get(self, path, query):
        now = datetime.datetime.now(datetime.timezone.utc)
        stamp, day = now.strftime("%Y%m%dT%H%M%SZ"), now.strftime("%Y%m%d")
        quote = lambda s: urllib.parse.quote(s, safe="-_.~")
        canonical_query = "&".join(f"{quote(k)}={quote(v)}" for k, v in sorted(query.items()))
        payload = hashlib.sha256(b"").hexdigest()
        host = self.endpoint.netloc
        headers = {"host": host, "x-amz-content-sha256": payload, "x-amz-date": stamp}
        signed = ";".join(sorted(headers))
        canonical = "\n".join(["GET", urllib.parse.quote(path), canonical_query,
                               "".join(f"{k}:{headers[k]}\n" for k in sorted(headers)), signed, payload])
        scope = f"{day}/{self.region}/s3/aws4_request"
        to_sign = "\n".join(["AWS4-HMAC-SHA256", stamp, scope, hashlib.sha256(canonical.encode()).hexdigest()])
        key = ("AWS4" + self.secret).encode()
        for part in (day, self.region, "s3", "aws4_request"):
            key = hmac.new(key, part.encode(), hashlib.sha256).digest()
        signature = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
        headers["authorization"] = (f"AWS4-HMAC-SHA256 Credential={self.key_id}/{scope}, "
                                    f"SignedHeaders={signed}, Signature={signature}")
        conn = http.client.HTTPConnection(host, timeout=10)
        conn.request("GET", path + "?" + canonical_query, headers=headers)
        r = conn.getresponse()
        body = r.read().decode()
        conn.close()
        if r.status != 200:
            fail(f"S3 GET {path} {sorted(query)}: HTTP {r.status}")
        return body

    def objects(self, prefix):
        return self.get("/" + BUCKET, {"list-type": "2", "prefix": prefix}).count("<Contents>")

    def multipart_uploads(self, prefix):
        return self.get("/" + BUCKET, {"uploads": "", "prefix": prefix}).count("<Upload>")


class Instance:
    def __init__(self, name, binary, storage, env, folder):
        self.name = name
        self.log = os.path.join(folder, name + ".log")
        self.out = os.path.join(folder, name + ".out")
        with open(self.out, "w") as out, open(self.log, "w") as log:
            # Both sign download links with one key file, as instances behind one address must.
            command = [binary, "serve", *storage, "--link-key", os.path.join(folder, "link.key"),
                       "--listen", "127.0.0.1:0"]
            self.process = subprocess.Popen(command, stdout=out, stderr=log, env=env, stdin=subprocess.DEVNULL,
                                            cwd=folder)  # whatever an instance writes stays in there

        def listening():
            if self.process.poll() is not None:
                fail(f"{name} ended at start: {self.log_text()}")
            with open(self.out) as f:
                for line in f:
                    if line.startswith("listening on "):
                        return urllib.parse.urlsplit(line.split()[2]).port
            return None

        self.port = wait_for(f"{name} to listen", listening)

    def log_text(self):
        with open(self.log) as f:
            return f.read()[-2000:]

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            self.process.wait(timeout=20)


class Client:
    """Requests to one address, each on a connection of its own; answers carry who served them."""

    def __init__(self, port):
        self.port = port
        self.token = None
        self.served = {}  # operation -> set of X-Served-By values

    def request(self, op, method, path, body=None, headers=None, expect=200):
        h = dict(headers or {})
        if self.token:
            h["Authorization"] = "Bearer " + self.token
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        conn.request(method, path, body=body, headers=h)
        r = conn.getresponse()
        data = r.read()
        conn.close()
        self.served.setdefault(op, set()).add(r.getheader("X-Served-By"))
        if r.status != expect:
            fail(f"{op}: {method} {path}: HTTP {r.status} (expected {expect}): {data[:300]!r}")
        return data

    def json(self, op, method, path, body=None, expect=200):
        headers = {"Content-Type": "application/json"} if body is not None else {}
        data = self.request(op, method, path, json.dumps(body) if body is not None else None, headers, expect)
        return json.loads(data) if data else None

    def listing(self, op="listing", query=""):
        answer = self.json(op, "GET", "/api/redar/files" + query)
        return {item["name"]: item for item in answer["files"]}


def multipart_head(boundary, name, size):
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode()
    tail = f"\r\n--{boundary}--\r\n".encode()
    return head, tail, len(head) + size + len(tail)


def upload(client, op, name, content):
    boundary = "b" + secrets.token_hex(12)
    head, tail, _ = multipart_head(boundary, name, len(content))
    return json.loads(client.request(op, "POST", "/api/redar/files", head + content + tail,
                                     {"Content-Type": f"multipart/form-data; boundary={boundary}"}, expect=201))


def run_flows(proxy, s3, prefix):
    """Every operation twice in a row through the proxy: once on each instance."""
    tokens = [proxy.json("sign-in", "POST", "/api/auth/login", {"email": EMAIL, "password": PASSWORD})["token"]
              for _ in range(2)]
    proxy.token = tokens[0]
    small = os.urandom(1000)
    large = os.urandom(9 * MiB + 17)  # past one S3 part: a multipart upload
    upload(proxy, "upload", "small.bin", small)
    upload(proxy, "upload", "large.bin", large)
    for token in tokens:  # a token made by either instance works on both
        proxy.token = token
        listed = proxy.listing()
        if sorted(listed) != ["large.bin", "small.bin"]:
            fail(f"listing after the uploads: {sorted(listed)}")
    uids = {name: item["uid"] for name, item in listed.items()}

    item = proxy.json("item", "GET", "/api/redar/files/" + uids["large.bin"])
    link = urllib.parse.urlsplit(item["downloadUrl"])
    for _ in range(2):  # the link one instance signed is valid on the other
        got = proxy.request("download", "GET", link.path + ("?" + link.query if link.query else ""))
        if got != large:
            fail(f"download: {len(got)} bytes, not the {len(large)} uploaded")

    for name in uids:
        proxy.json("favourite", "PUT", "/api/redar/files/" + uids[name], {"isFavorite": True})
    if not all(i["isFavorite"] for i in proxy.listing().values()):
        fail("favourites not listed as such")
    for name in uids:
        proxy.json("trash", "PUT", "/api/redar/files/" + uids[name], {"isDeleted": True})
    if proxy.listing() or sorted(proxy.listing("listing", "?deleted=true")) != ["large.bin", "small.bin"]:
        fail("trashed items are not (only) in the trash")
    for name in uids:
        proxy.json("restore", "PUT", "/api/redar/files/" + uids[name], {"isDeleted": False})
    if sorted(proxy.listing()) != ["large.bin", "small.bin"]:
        fail("restored items are not listed")
    for name in uids:
        proxy.request("delete", "DELETE", "/api/redar/files/" + uids[name], expect=204)
    if proxy.listing() or proxy.listing("listing", "?deleted=true"):
        fail("deleted items are still listed")
    if s3.objects(prefix) != 0:
        fail("deleting the items left objects in the bucket")

    for op, servers in sorted(proxy.served.items()):
        if op != "item" and servers != {"one", "two"}:
            fail(f"{op} was served by {sorted(s for s in servers if s)}, not by both instances")


def kill_during_upload(proxy, instances, s3, prefix):
    # HAProxy's round-robin alternates: the instance after the one that answers now takes the upload.
    proxy.listing("probe")
    last = next(iter(proxy.served.pop("probe")))
    victim = instances["two" if last == "one" else "one"]
    survivor = instances[last]
    watcher = Client(survivor.port)
    watcher.token = proxy.token

    answers, stop_polling = [], threading.Event()  # (when, "ok" or the failure)

    def poll():
        while not stop_polling.is_set():
            try:
                watcher.listing()
                answers.append((time.monotonic(), "ok"))
            except Exception as e:  # noqa: BLE001 - every failure is counted and reported
                answers.append((time.monotonic(), repr(e)))
            time.sleep(0.1)

    boundary = "b" + secrets.token_hex(12)
    head, tail, length = multipart_head(boundary, "big.bin", BIG)
    half_sent, killed, outcome = threading.Event(), threading.Event(), {}

    def send_big():
        try:
            conn = http.client.HTTPConnection("127.0.0.1", proxy.port, timeout=30)
            conn.putrequest("POST", "/api/redar/files")
            conn.putheader("Authorization", "Bearer " + proxy.token)
            conn.putheader("Content-Type", f"multipart/form-data; boundary={boundary}")
            conn.putheader("Content-Length", str(length))
            conn.endheaders()
            conn.send(head)
            block = os.urandom(MiB)
            for i in range(BIG // MiB):
                if i == 40:
                    half_sent.set()
                    killed.wait(30)
                conn.send(block)
            conn.send(tail)
            r = conn.getresponse()
            outcome["status"] = r.status
            r.read()
        except Exception as e:  # noqa: BLE001 - a failure is what the client should see
            outcome["error"] = repr(e)
        finally:
            half_sent.set()

    poller = threading.Thread(target=poll)
    sender = threading.Thread(target=send_big)
    poller.start()
    sender.start()
    half_sent.wait(30)
    wait_for("the upload to stream to S3", lambda: s3.multipart_uploads(prefix) > 0)
    say(f"killing instance {victim.name} during the upload")
    victim.stop(signal.SIGKILL)
    killed_at = time.monotonic()
    killed.set()
    sender.join(60)
    # The poller goes on for a second past the kill, and for at least five answers after it.
    wait_for("answers after the kill", lambda: time.monotonic() > killed_at + 1.0 and
             sum(1 for when, _ in answers if when > killed_at) >= 5, timeout=60)
    stop_polling.set()
    poller.join()

    if outcome.get("status") in (200, 201):
        fail(f"the upload to the killed instance succeeded: {outcome}")
    say(f"the client saw: {outcome}")
    bad = [result for _, result in answers if result != "ok"]
    if bad:
        fail(f"the other instance answered {len(answers) - len(bad)} of {len(answers)} listings: {bad[:3]}")
    after = sum(1 for when, _ in answers if when > killed_at)
    say(f"the other instance answered all {len(answers)} listings, {after} of them after the kill")
    for who in (watcher, proxy):
        if who.listing():
            fail("the killed upload is listed")
    return killed_at


def maintenance(binary, storage, env, command):
    r = subprocess.run([binary, command, *storage, "--grace", str(GRACE)], env=env, capture_output=True, text=True,
                       timeout=60)
    for secret in (env["PGPASSWORD"], env["AWS_SECRET_ACCESS_KEY"]):
        if secret in r.stdout or secret in r.stderr:
            fail(f"{command} printed a secret")
    say(f"{command} exit {r.returncode}: {r.stdout.strip()} {r.stderr.strip()}")
    return r.returncode, r.stdout


def main():
    binary, env_file, haproxy_binary = (os.path.abspath(a) for a in sys.argv[1:4])
    settings = read_env(env_file)
    url, password = split_password(settings["REDAR_DATABASE_URL"])
    schema = "two_" + secrets.token_hex(6)
    prefix = "t-" + secrets.token_hex(8) + "/"
    # A schema of its own, so that check sees only this test's rows.
    database = url + ("&" if "?" in url else "?") + f"options=-csearch_path%3D{schema}%2Cpublic"
    storage = ["--database", database, "--content", f"s3://{BUCKET}/{prefix}"]
    env = {k: v for k, v in os.environ.items() if not k.startswith(("AWS_", "PG"))}
    env.update({k: settings[k] for k in ("AWS_ENDPOINT_URL", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY",
                                         "AWS_REGION")})
    env["PGPASSWORD"] = password
    s3 = S3(settings)

    def psql(sql):
        subprocess.run([PSQL, "-q", "-v", "ON_ERROR_STOP=1", "-d", url, "-c", sql], env=env, check=True,
                       stdout=subprocess.DEVNULL)

    psql(f"SET client_min_messages TO warning; CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA public; CREATE SCHEMA {schema}")
    folder = tempfile.mkdtemp(prefix="redar-two-instances-")
    instances, haproxy = {}, None
    try:
        r = subprocess.run([binary, "create-account", *storage, "--email", EMAIL], input=PASSWORD + "\n", env=env,
                           capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            fail(f"create-account: {r.stderr}")
        for name in ("one", "two"):
            instances[name] = Instance(name, binary, storage, env, folder)
        port = free_port()
        config = os.path.join(folder, "haproxy.cfg")
        with open(config, "w") as f:
            f.write(f"""global
    maxconn 256
defaults
    mode http
    timeout connect 2s
    timeout client 60s
    timeout server 60s
    retries 3
    option redispatch 1
frontend drive
    bind 127.0.0.1:{port}
    default_backend instances
backend instances
    balance roundrobin
    http-response set-header X-Served-By %s
    server one 127.0.0.1:{instances["one"].port}
    server two 127.0.0.1:{instances["two"].port}
""")
        haproxy_log = open(os.path.join(folder, "haproxy.log"), "w")
        haproxy = subprocess.Popen([haproxy_binary, "-f", config, "-db"], stdout=haproxy_log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL)

        def proxy_up():
            if haproxy.poll() is not None:
                fail("haproxy ended at start: " + open(haproxy_log.name).read()[-2000:])
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                return False

        wait_for("haproxy to listen", proxy_up)
        say("two instances and haproxy are up")
        proxy = Client(port)

        run_flows(proxy, s3, prefix)
        say("sign-in, upload, listing, download, favourite, trash, restore and delete each served by both")

        killed_at = kill_during_upload(proxy, instances, s3, prefix)
        # Past the grace from the last part the killed instance can have sent.
        time.sleep(max(0.0, killed_at + GRACE + 0.2 - time.monotonic()))
        status, out = maintenance(binary, storage, env, "gc")
        if status != 0 or "aborted 1 upload(s)" not in out:
            fail(f"gc did not abort the killed upload (exit {status})")
        if s3.objects(prefix) != 0 or s3.multipart_uploads(prefix) != 0:
            fail(f"after gc: {s3.objects(prefix)} object(s), {s3.multipart_uploads(prefix)} multipart upload(s)")
        status, out = maintenance(binary, storage, env, "check")
        if status != 0:
            fail(f"check is not clean after gc (exit {status})")
        say("ok")
    except AssertionError as e:
        for instance in instances.values():
            print(f"--- {instance.name} log:\n{instance.log_text()}", file=sys.stderr)
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    finally:
        if haproxy and haproxy.poll() is None:
            haproxy.terminate()
            haproxy.wait(timeout=10)
        for instance in instances.values():
            instance.stop()
        try:
            psql(f"SET client_min_messages TO warning; DROP SCHEMA {schema} CASCADE")
        except subprocess.CalledProcessError:
            pass  # left for the cluster's removal by the backends fixture
        subprocess.run(["rm", "-rf", folder], check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
