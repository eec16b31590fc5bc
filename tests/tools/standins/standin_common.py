"""What the service stand-ins share: a threaded HTTP server on 127.0.0.1 (optionally TLS), a command channel on
stdin (one JSON object a line, answered "OK <json>" on stdout), recorded requests and fault switches."""

import base64
import hashlib
import json
import secrets
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 64 * 1024 * 1024


class Faults:
    """Faults by path: {"status": n, "retry_after": s, "location": url, "body": {...}} answers that status;
    {"cut": true} closes the connection before any answer; {"delay": s} waits first, and a client that hangs up
    meanwhile gets no answer and its request is marked "aborted" (plain http only; over TLS the wait just passes).
    Each has a count (default 1)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.by_path = {}

    def add(self, path, fault):
        with self.lock:
            self.by_path.setdefault(path, []).append(dict(fault, count=fault.get("count", 1)))

    def clear(self):
        with self.lock:
            self.by_path = {}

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
                if "location" in fault:
                    headers["Location"] = fault["location"]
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
        if op == "clear_faults":
            self.faults.clear()
            return {}
        if op == "requests":
            with self.lock:
                return {"requests": [dict(entry) for entry in self.requests]}
        return self.service_command(request)

    def service_command(self, request):
        raise KeyError(request.get("op"))

    def route(self, method, path, query, headers, body):
        raise NotImplementedError


class OAuth2Grants:
    """The OAuth 2 code flow with PKCE (S256) and refresh tokens, for a stand-in that keeps self.app ("client_id",
    "secret", and "deny" to refuse every sign-in), self.codes, self.tokens (access token to its end) and
    self.refresh_tokens. Subclasses may add fields to the token answer with token_fields()."""

    def token_fields(self, grant_type, refresh):
        return {"refresh_token": refresh} if grant_type == "authorization_code" else {}

    def bearer_valid(self, headers):
        """Whether the request carries an access token given out here that has not expired."""
        value = headers.get("Authorization", "")
        expires = self.tokens.get(value[7:]) if value.startswith("Bearer ") else None
        return expires is not None and expires > time.time()

    def grants_command(self, request):
        """The commands {"op": "token", "access": a, "refresh": r, "expires_in": s}, {"op": "expire"},
        {"op": "app", "client_id": c, "secret": s, "deny": d} and {"op": "tokens"}; None for any other."""
        op = request["op"]
        if op == "token":
            self.tokens[request["access"]] = time.time() + request.get("expires_in", 3600)
            if request.get("refresh"):
                self.refresh_tokens.add(request["refresh"])
            return {}
        if op == "expire":
            for token in self.tokens:
                self.tokens[token] = 0
            return {}
        if op == "app":
            self.app.update({key: request[key] for key in ("client_id", "secret", "deny") if key in request})
            return {}
        if op == "tokens":
            return {"access": sorted(self.tokens), "refresh": sorted(self.refresh_tokens)}
        return None

    def authorize(self, params):
        redirect = params.get("redirect_uri", "")
        if params.get("client_id") != self.app["client_id"] or \
                urllib.parse.urlparse(redirect).hostname not in ("127.0.0.1", "localhost"):
            return 400, {"Content-Type": "text/plain"}, b"invalid_client"
        if params.get("code_challenge_method") != "S256":
            return 400, {"Content-Type": "text/plain"}, b"invalid_request"
        if self.app.get("deny"):
            return 302, {"Location": redirect + "?" + urllib.parse.urlencode(
                {"error": "access_denied", "state": params.get("state", "")})}, b""
        code = secrets.token_urlsafe(16)
        self.codes[code] = {"challenge": params.get("code_challenge"), "redirect": redirect}
        return 302, {"Location": redirect + "?" + urllib.parse.urlencode({"code": code,
                                                                          "state": params.get("state", "")})}, b""

    def token(self, params):
        if params.get("client_id") != self.app["client_id"] or params.get("client_secret") != self.app["secret"]:
            return json_answer(401, {"error": "invalid_client"})
        if params.get("grant_type") == "authorization_code":
            code = self.codes.pop(params.get("code", ""), None)
            challenge = base64.urlsafe_b64encode(hashlib.sha256(params.get("code_verifier", "").encode())
                                                 .digest()).rstrip(b"=").decode()
            if not code or code["challenge"] != challenge or code["redirect"] != params.get("redirect_uri"):
                return json_answer(400, {"error": "invalid_grant"})
            refresh = "r-" + secrets.token_urlsafe(12)
            self.refresh_tokens.add(refresh)
        elif params.get("grant_type") == "refresh_token":
            refresh = params.get("refresh_token")
            if refresh not in self.refresh_tokens:
                return json_answer(400, {"error": "invalid_grant"})
        else:
            return json_answer(400, {"error": "unsupported_grant_type"})
        access = "a-" + secrets.token_urlsafe(12)
        self.tokens[access] = time.time() + 3600
        answer = {"access_token": access, "expires_in": 3600, "token_type": "Bearer"}
        answer.update(self.token_fields(params.get("grant_type"), refresh))
        return json_answer(200, answer)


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
