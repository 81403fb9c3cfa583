# SPDX-License-Identifier: MIT
"""nginx as a stand-in for object storage, for the tests and the benchmark.

Serves a folder on a loopback port with Range support, with a configuration
of its own (pid, logs and temporary folders in a folder of the caller's, no
root needed), and logs each request's method, path, Range header, status and
bytes sent.
"""

import os
import pwd
import shutil
import socket
import subprocess
import time
import urllib.error
import urllib.request

NGINX = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)

# The workers run as the user who runs the test (nginx ignores the user
# line when it is not started as root), so they read its temporary folders.
CONFIG = """
daemon off;
user {user};
worker_processes 1;
pid {tmp}/nginx.pid;
error_log {tmp}/error.log warn;
events {{ worker_connections 256; }}
http {{
    log_format ranges '$request_method $uri "$http_range" $status $body_bytes_sent';
    access_log {tmp}/access.log ranges;
    client_body_temp_path {tmp}/body;
    proxy_temp_path {tmp}/proxy;
    fastcgi_temp_path {tmp}/fastcgi;
    uwsgi_temp_path {tmp}/uwsgi;
    scgi_temp_path {tmp}/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {root};
    }}
}}
"""


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """nginx serving the folder root, its own files in the folder tmp.

    Raises RuntimeError when it does not start within ten seconds.
    """

    def __init__(self, root, tmp):
        self.root, self.tmp = root, tmp
        self._marks = 0
        self.port = _free_port()
        conf = tmp / "nginx.conf"
        user = pwd.getpwuid(os.getuid()).pw_name
        conf.write_text(CONFIG.format(tmp=tmp, port=self.port, root=root, user=user))
        self.proc = subprocess.Popen([NGINX, "-p", str(tmp), "-e", str(tmp / "error.log"),
                                      "-c", str(conf)], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                break
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError(f"nginx did not start: {self.proc.stderr.read().decode()}")
                time.sleep(0.05)

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"

    def _rows(self):
        rows = []
        path = self.tmp / "access.log"
        for line in path.read_text().splitlines() if path.exists() else []:
            method, uri, rest = line.split(" ", 2)
            rng, status, sent = rest.rsplit(" ", 2)
            rows.append((method, uri, rng.strip('"'), int(status), int(sent)))
        return rows

    def log(self):
        """(method, uri, range, status, bytes) of every request so far.

        nginx writes a request's line only after its response has gone out,
        so a client can be done before the line is there. One more request,
        made now, is logged after every earlier one: the rows are complete
        once its line shows, and it is left out of them.
        """
        self._marks += 1
        mark = f"/.log-mark-{self._marks}"
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{self.port}{mark}", timeout=10).close()
        except urllib.error.HTTPError:
            pass  # a 404, as expected
        deadline = time.monotonic() + 10
        while True:
            rows = self._rows()
            if any(r[1] == mark for r in rows) or time.monotonic() > deadline:
                return [r for r in rows if not r[1].startswith("/.log-mark-")]
            time.sleep(0.01)

    def clear_log(self):
        (self.tmp / "access.log").write_text("")
        # nginx keeps the file open; truncating it in place is seen at once.

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
