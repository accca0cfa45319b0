"""Two instances behind HAProxy as docs/scale-out.md configures them, under load.

  scale_out_test.py DAEMON PAGE DIR BASE_PORT

DAEMON is veltra-web-serviced, PAGE docs/scale-out.md, DIR an empty folder of this run,
BASE_PORT the first of 25 free ports. The database comes from VELTRA_TEST_PG_*.
"""
import csv
import http.client
import io
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import threading
import time
import urllib.request

DAEMON, PAGE, DIR, BASE = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
ENV = os.environ
CLIENTS = 16            # concurrent clients of request 2371
TLS_CLIENTS = 4         # of them, those through the `mode tcp` section of port 443
PAUSE = 0.02            # between one client's requests, which bounds the load
MAX_REQUESTS = 20000    # and a bound on the whole run's requests
FORM = b"id=2371&Login_User_cp=1"

# The page's example addresses, and where each of its ports is on loopback here.
INSTANCES = {"a": ("10.0.0.11", BASE), "b": ("10.0.0.12", BASE + 8)}
LB_BASE = BASE + 16


def instance_port(base, page_port):
    if 8081 <= page_port <= 8087:
        return base + page_port - 8081
    if page_port == 443:  # listener 1 (plain here: two instances cannot both have 443)
        return base
    if page_port == 9090:
        return base + 7
    raise ValueError(f"port {page_port} of the page has no place in the test")


def lb_port(page_port):
    if 8081 <= page_port <= 8087:
        return LB_BASE + page_port - 8081
    return {443: LB_BASE + 7, 8404: LB_BASE + 8}[page_port]


def fail(text):
    raise AssertionError(text)


# ---- The page's blocks ---------------------------------------------------------------------

def page_blocks(language):
    with open(PAGE, encoding="utf-8") as f:
        return re.findall(r"^```" + language + r"\n(.*?)^```", f.read(), re.S | re.M)


def haproxy_config():
    """The page's HAProxy blocks (the configuration and the port-443 section), with only its
    addresses and ports moved to loopback."""
    blocks = page_blocks("haproxy")
    if len(blocks) != 2:
        fail(f"docs/scale-out.md has {len(blocks)} haproxy blocks, not 2")
    text = blocks[0] + "\n" + blocks[1]

    def server(m):
        for address, base in INSTANCES.values():
            if m.group(1) == address:
                return f"127.0.0.1:{instance_port(base, int(m.group(2)))}"
        fail(f"unknown address {m.group(1)} in the page's configuration")

    text = re.sub(r"\b(\d+\.\d+\.\d+\.\d+):(\d+)\b", server, text)
    text = re.sub(r"^(\s*bind\s+):(\d+)\s*$", lambda m: f"{m.group(1)}127.0.0.1:{lb_port(int(m.group(2)))}",
                  text, flags=re.M)
    if re.search(r"^\s*bind\s+:", text, re.M):
        fail("a bind line of the page was not moved to loopback")
    return text


def instance_keys(name, files):
    """The page's [config] keys of an instance, with its addresses, port and folder here."""
    blocks = page_blocks("ini")
    if not blocks:
        fail("docs/scale-out.md has no ini block")
    address, base = INSTANCES["a"]
    keys = dict(line.split("=", 1) for line in blocks[0].split("\n") if "=" in line)
    for key in ("Bind_Address", "Admin_Address"):
        if keys.get(key) != address:
            fail(f"the page's {key} is {keys.get(key)!r}, not instance a's address")
        keys[key] = "127.0.0.1"
    keys["Admin_Port"] = str(instance_port(INSTANCES[name][1], int(keys["Admin_Port"])))
    keys["MyFiles_Path"] = files
    return keys


# ---- The instances ---------------------------------------------------------------------------

def shifted(password):
    """The password as the configuration stores it: odd positions +2, even +1."""
    return "".join(chr(ord(c) + (2 if i % 2 == 0 else 1)) for i, c in enumerate(password))


class Instance:
    def __init__(self, name, files, app_name):
        self.name = name
        self.folder = os.path.join(DIR, name)
        self.base = INSTANCES[name][1]
        self.process = None
        self.runs = 0
        self.app_name = app_name
        os.makedirs(os.path.join(self.folder, "config"))
        exe = os.path.join(self.folder, "veltra-web-serviced")
        try:
            os.link(DAEMON, exe)
        except OSError:
            shutil.copy2(DAEMON, exe)
        lines = ["[config]", "Auto_Start=1", "ProviderName=PostgreSQL",
                 f"DataBase_Server={ENV['VELTRA_TEST_PG_HOST']},{ENV['VELTRA_TEST_PG_PORT']}",
                 f"Database_Name={ENV['VELTRA_TEST_PG_DB']}",
                 f"DataBase_Username={ENV['VELTRA_TEST_PG_USER']}",
                 f"DataBase_Password={shifted(ENV['VELTRA_TEST_PG_PASSWORD'])}",
                 "Coding_Mode=0"]
        lines += [f"Port_0{n}={self.base + n - 1}" for n in range(1, 8)]
        self.keys = instance_keys(name, files)
        lines += [f"{k}={v}" for k, v in self.keys.items()]
        with open(os.path.join(self.folder, "config", "web_service_config.ini"), "w") as f:
            f.write("\r\n".join(lines) + "\r\n")

    def port(self, listener):
        return self.base + listener - 1

    def start(self):
        self.runs += 1
        env = dict(ENV, PGAPPNAME=self.app_name,
                   PGOPTIONS="-c search_path=veltra_files_it,public")  # requests 1412, 1415
        log = open(os.path.join(DIR, f"{self.name}-{self.runs}.log"), "wb")
        self.process = subprocess.Popen([os.path.join(self.folder, "veltra-web-serviced")],
                                        cwd=self.folder, env=env, stdout=log,
                                        stderr=subprocess.STDOUT)
        log.close()

    def health(self):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.base + 7}/health", timeout=2) as r:
                return r.status
        except urllib.error.HTTPError as e:
            return e.code
        except OSError:
            return 0

    def alive(self):
        return self.process is not None and self.process.poll() is None


def wait_for(what, condition, limit, state=None):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.05)
    fail(f"{what}: not within {limit} s" + (f" ({state()})" if state else ""))


# ---- HAProxy -----------------------------------------------------------------------------------

def server_states():
    """{server: status} of the health section, from the stats page's CSV."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{lb_port(8404)}/;csv", timeout=2) as r:
            text = r.read().decode()
    except OSError:
        return {}
    rows = csv.DictReader(io.StringIO(text.lstrip("# ")))
    return {row["svname"]: row["status"] for row in rows
            if row["pxname"] == "veltra_health" and row["svname"] not in ("FRONTEND", "BACKEND")}


# ---- The load ----------------------------------------------------------------------------------

class Load:
    """CLIENTS threads posting request 2371 through the load balancer; every request's start,
    end and outcome are kept. A client of listener 1's section keeps its connection to
    HAProxy; one of the port-443 section, where HAProxy only relays the service's connection,
    which the service closes after its answer, connects for every request."""

    def __init__(self):
        self.lock = threading.Lock()  # guards everything below
        self.done = []        # (started, ended, ok, what)
        self.open = {}        # id -> started, of the requests under way
        self.next_id = 0
        self.stop = False
        self.threads = [threading.Thread(target=self.client, args=(n < TLS_CLIENTS,))
                        for n in range(CLIENTS)]

    def client(self, through_tls_section):
        port = lb_port(443 if through_tls_section else 8081)
        c = None
        while True:
            with self.lock:
                if self.stop or self.next_id >= MAX_REQUESTS:
                    return
                rid = self.next_id
                self.next_id += 1
                started = time.monotonic()
                self.open[rid] = started
            ok, what = False, ""
            try:
                if c is None:
                    c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
                c.request("POST", "/", FORM, {"Content-Type": "application/x-www-form-urlencoded"})
                r = c.getresponse()
                body = r.read()
                if through_tls_section or r.will_close:
                    c.close()
                    c = None
                ok = r.status == 200 and b"2371" in body
                what = f"{r.status} {body[:80]!r}"
            except Exception as e:  # a broken connection is a failed request
                what = repr(e)
                c.close()
                c = None
            what = ("port 443's section: " if through_tls_section else "listener 1's section: ") + what
            with self.lock:
                del self.open[rid]
                self.done.append((started, time.monotonic(), ok, what))
            time.sleep(PAUSE)

    def start(self):
        for t in self.threads:
            t.start()

    def finish(self):
        with self.lock:
            self.stop = True
        for t in self.threads:
            if t.ident is not None:
                t.join(30)

    def count(self, since=0.0, until=float("inf")):
        """Requests started in [since, until) that ended: (all, failed, first failures)."""
        with self.lock:
            chosen = [d for d in self.done if since <= d[0] < until]
        failed = [d for d in chosen if not d[2]]
        return len(chosen), len(failed), [d[3] for d in failed[:5]]


# ---- The file --------------------------------------------------------------------------------

def multipart(fields, file_field, file_name, data):
    boundary = "scale-out-" + secrets.token_hex(8)
    out = b""
    for k, v in fields:
        out += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{k}\"\r\n\r\n{v}\r\n").encode()
    out += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{file_field}\"; "
            f"filename=\"{file_name}\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()
    out += data + f"\r\n--{boundary}--\r\n".encode()
    return out, f"multipart/form-data; boundary={boundary}"


def exchange(port, method, target, body=None, headers=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    c.request(method, target, body, headers or {})
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, data


def psql(sql):
    subprocess.run(["psql", "-X", "-q", "-h", ENV["VELTRA_TEST_PG_HOST"], "-p", ENV["VELTRA_TEST_PG_PORT"],
                    "-U", ENV["VELTRA_TEST_PG_USER"], "-d", ENV["VELTRA_TEST_PG_DB"],
                    "-v", "ON_ERROR_STOP=1", "-c", sql],
                   env=dict(ENV, PGPASSWORD=ENV["VELTRA_TEST_PG_PASSWORD"]), check=True,
                   stdout=subprocess.DEVNULL)


def stored_through_one_served_by_other(store, serve, files):
    """Request 1412 on `store`'s listener 6 files a document in the shared folder; `serve`'s
    listener 7 gives it out by a link the database resolves (request 1415)."""
    name = f"scale-out-{secrets.token_hex(6)}.pdf"
    data = secrets.token_bytes(50000)
    body, content_type = multipart([("API", "1412"), ("Sp_params", f"'7','{name}'"),
                                    ("Login_User_Token", "scale-out"), ("Login_User_cp", "9")],
                                   "File_Data", "original.pdf", data)
    status, answer = exchange(store.port(6), "POST", "/", body, {"Content-Type": content_type})
    if status != 200 or b'"s_result":"1"' not in answer:
        fail(f"request 1412 on instance {store.name}: {status} {answer[:200]!r}")
    found = [os.path.join(d, name) for d, _, names in os.walk(files) if name in names]
    if len(found) != 1:
        fail(f"request 1412 stored {len(found)} files named {name} under MyFiles_Path")
    link = "scale-out-" + secrets.token_hex(8)
    path = found[0].replace("'", "''")
    psql(f"insert into veltra_files_it.link values ('{link}', '1', '{path}')")
    status, served = exchange(serve.port(7), "GET", "/" + link)
    if status != 200 or served != data:
        fail(f"listener 7 of instance {serve.name} gave {status} and {len(served)} other bytes")


# ---- The run ---------------------------------------------------------------------------------

def main():
    files = os.path.join(DIR, "files")
    os.makedirs(files)
    app_name = f"veltra-scale-out-{os.getpid()}-{secrets.token_hex(4)}"
    a, b = Instance("a", files, app_name), Instance("b", files, app_name)
    subprocess.run([os.path.join(a.folder, "veltra-web-serviced"), "--make-certificate"],
                   cwd=a.folder, check=True, stdout=subprocess.DEVNULL)
    shutil.copytree(os.path.join(a.folder, "MySSL"), os.path.join(b.folder, "MySSL"))
    drain = int(a.keys["Drain_Seconds"])
    with open(os.path.join(DIR, "haproxy.cfg"), "w") as f:
        f.write(haproxy_config())
    haproxy = None
    load = Load()
    try:
        a.start()
        b.start()
        for i in (a, b):
            wait_for(f"instance {i.name}'s /health 200", lambda i=i: i.health() == 200, 30)
        with open(os.path.join(DIR, "haproxy.log"), "wb") as log:
            haproxy = subprocess.Popen(["haproxy", "-db", "-f", os.path.join(DIR, "haproxy.cfg")],
                                       stdout=log, stderr=subprocess.STDOUT)
        wait_for("HAProxy sees a and b UP", lambda: server_states() == {"a": "UP", "b": "UP"}, 15,
                 server_states)

        load.start()
        time.sleep(1.5)

        # (a) A graceful stop of a, and its start again.
        graceful_from = time.monotonic()
        a.process.send_signal(signal.SIGTERM)
        wait_for("HAProxy takes a out while it drains",
                 lambda: server_states().get("a", "").startswith("DOWN"), drain)
        taken_out = time.monotonic() - graceful_from
        if not a.alive():
            fail(f"instance a ended before HAProxy took it out (Drain_Seconds={drain})")
        wait_for("instance a ends after its drain", lambda: not a.alive(), drain + 35)
        if a.process.returncode != 0:
            fail(f"instance a ended with {a.process.returncode}")
        a.start()
        wait_for("HAProxy takes a in again", lambda: server_states().get("a") == "UP", 30)
        time.sleep(1)
        graceful_until = time.monotonic()

        # (c) A file stored through a is served by b.
        stored_through_one_served_by_other(a, b, files)

        # (b) A kill of b, at a moment when requests are under way (the clients mostly pause):
        # at most the requests in flight then fail. No request starts between the signal and
        # the process's end, so "then" is one moment.
        busy_until = time.monotonic() + 3
        while True:
            with load.lock:
                in_flight = len(load.open)
                if in_flight >= 4 or time.monotonic() > busy_until:
                    b.process.kill()
                    b.process.wait()
                    killed_at = time.monotonic()
                    break
            time.sleep(0.001)
        wait_for("HAProxy takes b out", lambda: server_states().get("b", "").startswith("DOWN"), 10)
        time.sleep(1)
        load.finish()

        total, _, _ = load.count()
        before, before_failed, before_what = load.count(until=graceful_from)
        graceful, graceful_failed, graceful_what = load.count(graceful_from, graceful_until)
        kill, kill_failed, kill_what = load.count(graceful_until)
        after, after_failed, after_what = load.count(killed_at)
        print(f"requests {total}; graceful stop and start: {graceful_failed} failed of {graceful} "
              f"(taken out {taken_out:.1f} s after the TERM); "
              f"kill: {kill_failed} failed of {kill}, {in_flight} in flight at the kill, "
              f"{after_failed} failed of the {after} sent after it")
        if kill_failed:
            print(f"at the kill: {kill_what}")
        if before_failed:
            fail(f"{before_failed} requests failed before any stop: {before_what}")
        if graceful_failed:
            fail(f"the graceful stop lost {graceful_failed} requests: {graceful_what}")
        if kill_failed > in_flight:
            fail(f"the kill lost {kill_failed} requests, more than the {in_flight} in flight: {kill_what}")
        if after_failed:
            fail(f"{after_failed} requests sent after the kill failed: {after_what}")
        if graceful < 100 or after < 50:
            fail("too few requests to say anything")
    finally:
        for p in (haproxy, a.process, b.process):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()
        load.finish()


if __name__ == "__main__":
    # A test driver's TERM still ends the processes this run started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        main()
    except AssertionError as e:
        print(f"FAILED: {e}")
        for name in sorted(os.listdir(DIR)):
            if name.endswith(".log"):
                with open(os.path.join(DIR, name), errors="replace") as f:
                    print(f"--- {name} (last lines)\n" + "".join(f.readlines()[-15:]))
        sys.exit(1)
