"""What the service stand-ins share: a threaded HTTP server on 127.0.0.1 (optionally TLS), a command channel on
stdin (one JSON object a line, answered "OK <json>" on stdout), recorded requests and fault switches."""

import json
import select
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 64 * 1024 * 1024


class Faults:
    """Faults by path: {"status": n, "retry_after": s, "body": {...}} answers that status; {"cut": true} closes the
    connection before any answer; {"delay": s} waits first, and a client that hangs up meanwhile gets no answer and
    its request is marked "aborted" (plain http only; over TLS the wait just passes). Each has a count (default
    1)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.by_path = {}

    def add(self, path, fault):
        with self.lock:
            self.by_path.setdefault(path, []).append(dict(fault, count=fault.get("count", 1)))

    def take(self, path):
        with self.lock:
            pending = self.by_path.get(path) or []
            while pending:
                fault = pending[0]
                if fault["count"] <= 0:
                    pending.pop(0)
                    continue
                fault["count"] -= 1
                return fault
        return None


class StandinHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "StandIn/1.0"

    def log_message(self, *args):
        pass

    # Services implement route(method, path, query, headers, body) -> (status, headers dict, body bytes)
    def handle_any(self, method):
        standin = self.server.standin
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY:
            self.send_error(413)
            return
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        recorded = standin.record(method, path, self.headers)
        fault = standin.faults.take(path)
        if fault:
            if fault.get("delay") and self.wait_unless_gone(fault["delay"]):
                with standin.lock:
                    recorded["aborted"] = True
                self.close_connection = True
                return
            if fault.get("cut"):
                # Lost mid-answer: the head promises more than ever comes.
                self.close_connection = True
                self.send_response(200)
                self.send_header("Content-Length", "100000")
                self.end_headers()
                self.wfile.write(b"{")
                self.wfile.flush()
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            if fault.get("status"):
                headers = {"Content-Type": "application/json"}
                if "retry_after" in fault:
                    headers["Retry-After"] = str(fault["retry_after"])
                payload = json.dumps(fault.get("body", {"error_summary": "fault/"})).encode()
                self.answer(fault["status"], headers, payload)
                return
        status, headers, payload = standin.route(method, path, query, self.headers, body)
        self.answer(status, headers, payload)

    def wait_unless_gone(self, seconds):
        """Waits `seconds`; answers True as soon as the client closes its connection instead."""
        deadline = time.monotonic() + seconds
        plain = not isinstance(self.connection, ssl.SSLSocket)
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            if not plain:
                time.sleep(left)
                continue
            readable, _, _ = select.select([self.connection], [], [], min(left, 0.05))
            if not readable:
                continue
            try:
                if not self.connection.recv(1, socket.MSG_PEEK):
                    return True
            except OSError:
                return True
            # Something else came on the connection: not a hang-up.
            time.sleep(min(left, 0.05))

    def answer(self, status, headers, payload):
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_PATCH(self):
        self.handle_any("PATCH")

    def do_DELETE(self):
        self.handle_any("DELETE")


class Standin:
    def __init__(self):
        self.lock = threading.RLock()
        self.faults = Faults()
        self.requests = []

    def record(self, method, path, headers):
        entry = {"method": method, "path": path, "authorization": headers.get("Authorization", "")}
        with self.lock:
            self.requests.append(entry)
        return entry

    def command(self, request):
        op = request.get("op")
        if op == "fault":
            self.faults.add(request["path"], request)
            return {}
        if op == "requests":
            with self.lock:
                return {"requests": [dict(entry) for entry in self.requests]}
        return self.service_command(request)

    def service_command(self, request):
        raise KeyError(request.get("op"))

    def route(self, method, path, query, headers, body):
        raise NotImplementedError


def json_answer(status, value, extra=None):
    headers = {"Content-Type": "application/json"}
    if extra:
        headers.update(extra)
    return status, headers, json.dumps(value).encode()


def serve(standin, argv):
    """Arguments: [--tls CERT KEY]. Prints "PORT <n>", then answers commands until stdin closes."""
    server = ThreadingHTTPServer(("127.0.0.1", 0), StandinHandler)
    server.daemon_threads = True
    server.standin = standin
    if "--tls" in argv:
        at = argv.index("--tls")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(argv[at + 1], argv[at + 2])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    standin.port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % standin.port, flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            answer = standin.command(json.loads(line))
            print("OK " + json.dumps(answer), flush=True)
        except Exception as error:  # the test reads the failure
            print("ERROR " + repr(error), flush=True)
    server.shutdown()
