#!/usr/bin/env python3
"""A stand-in of Dropbox's HTTP API (v2) on 127.0.0.1 for tests: the documented paths of files, OAuth 2 (code flow
with PKCE, refresh, revoke), error bodies, 401 once a token expires. Commands on stdin, one JSON object a line:
  {"op": "token", "uid": u, "access": a, "refresh": r, "expires_in": s}   a signed-in account
  {"op": "expire"}                     every access token expires
  {"op": "put", "path": p, "data": base64, "modified": "2026-01-01T00:00:00Z" (optional: the file's date)}
  {"op": "mkdir", "path": p}   {"op": "remove", "path": p}
  {"op": "get", "path": p}             {"op": "page_size", "size": n}      {"op": "reset_cursors"}
  {"op": "app", "key": k, "secret": s, "uid": u}   the application allowed to sign in, and who signs in
  {"op": "fault", "path": "/2/files/...", "status": 429, "retry_after": 1} (or "cut", "delay"; standin_common)
  {"op": "clear_faults"}                drops the faults not yet taken (standin_common)
  {"op": "requests"}                   what was asked so far
Usage: dropbox_standin.py [--tls CERT KEY]"""

import base64
import hashlib
import json
import secrets
import sys
import time
import urllib.parse
from datetime import datetime, timezone

import os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin_common import Standin, json_answer, serve  # noqa: E402


def conflict(summary, error):
    return json_answer(409, {"error_summary": summary, "error": error})


def bad_request(text):
    return 400, {"Content-Type": "text/plain; charset=utf-8"}, text.encode()


def parent_of(path):
    return path.rsplit("/", 1)[0]


class Dropbox(Standin):
    def __init__(self):
        super().__init__()
        # Entries by lower-case path, in the order they were made: Dropbox lists in an order of its own, not by
        # name.
        self.entries = {}
        self.changes = []  # (sequence, folder lower-case path, entry or deleted entry)
        self.sequence = 0
        self.epoch = 0
        self.page_size = 500
        self.tokens = {}  # access token -> {"uid", "expires"}
        self.refresh_tokens = {}  # refresh token -> uid
        self.app = {"key": "", "secret": "", "uid": "dbid:standin"}
        self.codes = {}
        self.next_rev = 1

    # --- the tree

    def now(self):
        return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")

    def record_change(self, entry):
        self.sequence += 1
        self.changes.append((self.sequence, parent_of(entry["path_lower"]), dict(entry)))

    def ensure_folder(self, path):
        if path in ("", "/"):
            return
        lower = path.lower()
        if lower in self.entries:
            return
        self.ensure_folder(parent_of(path))
        name = path.rsplit("/", 1)[1]
        entry = {".tag": "folder", "name": name, "id": "id:" + secrets.token_hex(6), "path_lower": lower,
                 "path_display": path}
        self.entries[lower] = entry
        self.record_change(entry)

    def write_file(self, path, data, modified=None):
        self.ensure_folder(parent_of(path))
        rev = "%09x" % self.next_rev
        self.next_rev += 1
        old = self.entries.get(path.lower())
        entry = {".tag": "file", "name": path.rsplit("/", 1)[1], "id": old["id"] if old else "id:" +
                 secrets.token_hex(6), "path_lower": path.lower(), "path_display": old["path_display"] if old else
                 path, "rev": rev, "size": len(data), "server_modified": modified or self.now(), "client_modified": self.now(),
                 "content_hash": hashlib.sha256(data).hexdigest()}
        entry["_data"] = data
        self.entries[path.lower()] = entry
        self.record_change(entry)
        return entry

    def remove(self, path):
        lower = path.lower()
        gone = [key for key in self.entries if key == lower or key.startswith(lower + "/")]
        for key in gone:
            entry = self.entries.pop(key)
            deleted = {".tag": "deleted", "name": entry["name"], "path_lower": entry["path_lower"],
                       "path_display": entry["path_display"]}
            self.record_change(deleted)
            self.deleted[key] = deleted
        return bool(gone)

    deleted = {}

    @staticmethod
    def public(entry):
        return {key: value for key, value in entry.items() if not key.startswith("_")}

    # --- commands

    def service_command(self, request):
        op = request["op"]
        with self.lock:
            if op == "token":
                self.tokens[request["access"]] = {"uid": request["uid"],
                                                  "expires": time.time() + request.get("expires_in", 14400)}
                if request.get("refresh"):
                    self.refresh_tokens[request["refresh"]] = request["uid"]
                return {}
            if op == "expire":
                for token in self.tokens.values():
                    token["expires"] = 0
                return {}
            if op == "put":
                return self.public(self.write_file(request["path"], base64.b64decode(request.get("data", "")),
                                                   request.get("modified")))
            if op == "mkdir":
                self.ensure_folder(request["path"])
                return {}
            if op == "remove":
                return {"removed": self.remove(request["path"])}
            if op == "get":
                entry = self.entries.get(request["path"].lower())
                if not entry:
                    return {"missing": True}
                answer = self.public(entry)
                if entry[".tag"] == "file":
                    answer["data"] = base64.b64encode(entry["_data"]).decode()
                return answer
            if op == "list":
                return {"paths": [entry["path_display"] for entry in self.entries.values()]}
            if op == "page_size":
                self.page_size = request["size"]
                return {}
            if op == "reset_cursors":
                self.epoch += 1
                return {}
            if op == "app":
                self.app.update({key: request[key] for key in ("key", "secret", "uid") if key in request})
                return {}
            if op == "tokens":
                return {"access": sorted(self.tokens), "refresh": sorted(self.refresh_tokens)}
        raise KeyError(op)

    # --- HTTP

    def authorized(self, headers):
        value = headers.get("Authorization", "")
        if not value.startswith("Bearer "):
            return None, json_answer(400, {"error_summary": "missing Authorization header"})
        token = self.tokens.get(value[7:])
        if not token:
            return None, json_answer(401, {"error_summary": "invalid_access_token/",
                                           "error": {".tag": "invalid_access_token"}})
        if token["expires"] <= time.time():
            return None, json_answer(401, {"error_summary": "expired_access_token/",
                                           "error": {".tag": "expired_access_token"}})
        return token["uid"], None

    def route(self, method, path, query, headers, body):
        with self.lock:
            if path == "/oauth2/authorize" and method == "GET":
                return self.authorize(urllib.parse.parse_qs(query))
            if path == "/oauth2/token" and method == "POST":
                return self.token(urllib.parse.parse_qs(body.decode()))
            if method != "POST" or not path.startswith("/2/"):
                return 404, {"Content-Type": "text/plain"}, b"Unknown API function"
            _, failure = self.authorized(headers)
            if failure:
                return failure
            if path == "/2/auth/token/revoke":
                self.tokens.pop(headers["Authorization"][7:], None)
                return json_answer(200, None)
            if path in ("/2/files/download", "/2/files/upload"):
                raw = headers.get("Dropbox-API-Arg", "")
                try:
                    raw.encode("ascii")
                    arg = json.loads(raw)
                except (UnicodeEncodeError, ValueError):
                    return bad_request("Error in call to API function: could not decode Dropbox-API-Arg")
                if path == "/2/files/download":
                    return self.download(arg)
                if headers.get("Content-Type") != "application/octet-stream":
                    return bad_request("Bad HTTP \"Content-Type\" header")
                return self.upload(arg, body)
            if headers.get("Content-Type", "").split(";")[0] != "application/json":
                return bad_request("Bad HTTP \"Content-Type\" header")
            try:
                arg = json.loads(body or b"null")
            except ValueError:
                return bad_request("could not decode input as JSON")
            handler = {"/2/files/get_metadata": self.get_metadata, "/2/files/list_folder": self.list_folder,
                       "/2/files/list_folder/continue": self.list_continue,
                       "/2/files/create_folder_v2": self.create_folder, "/2/files/delete_v2": self.delete}.get(path)
            if not handler:
                return 404, {"Content-Type": "text/plain"}, b"Unknown API function"
            return handler(arg)

    def get_metadata(self, arg):
        path = arg.get("path", "")
        if path in ("", "/"):
            return bad_request('Error in call to API function "files/get_metadata": request body: path: The root '
                               'folder is unsupported.')
        entry = self.entries.get(path.lower())
        if not entry and arg.get("include_deleted") and path.lower() in self.deleted:
            entry = self.deleted[path.lower()]
        if not entry:
            return conflict("path/not_found/..", {".tag": "path", "path": {".tag": "not_found"}})
        return json_answer(200, self.public(entry))

    def cursor(self, folder, sequence):
        return base64.urlsafe_b64encode(json.dumps([folder, sequence, self.epoch]).encode()).decode()

    def page(self, folder, items, start, sequence):
        chunk = items[start:start + self.page_size]
        more = start + self.page_size < len(items)
        # A page's cursor names where the next page starts; the last one the state the listing reached.
        state = [folder, sequence, self.epoch, start + self.page_size] if more else [folder, sequence, self.epoch]
        cursor = base64.urlsafe_b64encode(json.dumps(state).encode()).decode()
        if more:
            self.pages[cursor] = items
        return json_answer(200, {"entries": chunk, "cursor": cursor, "has_more": more})

    pages = {}

    def list_folder(self, arg):
        folder = arg.get("path", "").lower()
        if folder and (folder not in self.entries or self.entries[folder][".tag"] != "folder"):
            return conflict("path/not_found/..", {".tag": "path", "path": {".tag": "not_found"}})
        items = [self.public(entry) for entry in self.entries.values() if parent_of(entry["path_lower"]) == folder]
        return self.page(folder, items, 0, self.sequence)

    def list_continue(self, arg):
        try:
            state = json.loads(base64.urlsafe_b64decode(arg.get("cursor", "")))
        except ValueError:
            return bad_request("Invalid \"cursor\" parameter")
        if state[2] != self.epoch:
            return conflict("reset/", {".tag": "reset"})
        folder, since = state[0], state[1]
        if len(state) == 4:
            items = self.pages.get(arg["cursor"])
            if items is None:
                return conflict("reset/", {".tag": "reset"})
            return self.page(folder, items, state[3], since)
        items = [self.public(entry) for sequence, parent, entry in self.changes
                 if sequence > since and parent == folder]
        return self.page(folder, items, 0, self.sequence)

    def create_folder(self, arg):
        path = arg.get("path", "")
        if path.lower() in self.entries:
            return conflict("path/conflict/folder/..", {".tag": "path", "path": {".tag": "conflict",
                                                                                 "conflict": {".tag": "folder"}}})
        self.ensure_folder(path)
        return json_answer(200, {"metadata": {key: value for key, value in self.entries[path.lower()].items()
                                              if key != ".tag"}})

    def delete(self, arg):
        path = arg.get("path", "")
        entry = self.entries.get(path.lower())
        if not entry:
            return conflict("path_lookup/not_found/..", {".tag": "path_lookup", "path_lookup": {".tag": "not_found"}})
        metadata = self.public(entry)
        self.remove(path)
        return json_answer(200, {"metadata": metadata})

    def download(self, arg):
        entry = self.entries.get(arg.get("path", "").lower())
        if not entry or entry[".tag"] != "file":
            return conflict("path/not_found/..", {".tag": "path", "path": {".tag": "not_found"}})
        return 200, {"Content-Type": "application/octet-stream",
                     "Dropbox-API-Result": json.dumps(self.public(entry))}, entry["_data"]

    def upload(self, arg, body):
        path = arg.get("path", "")
        mode = arg.get("mode", "add")
        mode_tag = mode if isinstance(mode, str) else mode.get(".tag")
        existing = self.entries.get(path.lower())
        taken = existing is not None
        if taken and existing[".tag"] == "file":
            if mode_tag == "overwrite":
                taken = False
            elif mode_tag == "update" and existing["rev"] == mode.get("update"):
                taken = False
            elif mode_tag == "add" and existing["_data"] == body:
                return json_answer(200, self.public(existing))
        if taken:
            if not arg.get("autorename"):
                return conflict("path/conflict/file/..", {".tag": "path", "reason": {".tag": "conflict"}})
            stem, dot, extension = path.rpartition(".")
            if not dot or "/" in extension:
                stem, extension = path, ""
            number = 1
            while True:
                candidate = "%s (%d)%s" % (stem, number, "." + extension if extension else "")
                if candidate.lower() not in self.entries:
                    path = candidate
                    break
                number += 1
        return json_answer(200, self.public(self.write_file(path, body)))

    # --- OAuth 2

    def authorize(self, params):
        one = {key: values[0] for key, values in params.items()}
        redirect = one.get("redirect_uri", "")
        parsed = urllib.parse.urlparse(redirect)
        if one.get("client_id") != self.app["key"] or parsed.hostname not in ("127.0.0.1", "localhost"):
            return 400, {"Content-Type": "text/plain"}, b"Invalid client_id or redirect_uri"
        if one.get("response_type") != "code" or one.get("code_challenge_method") != "S256":
            return 400, {"Content-Type": "text/plain"}, b"Invalid response_type or code_challenge_method"
        code = secrets.token_urlsafe(16)
        self.codes[code] = {"challenge": one.get("code_challenge", ""), "redirect": redirect}
        query = urllib.parse.urlencode({"code": code, "state": one.get("state", "")})
        return 302, {"Location": redirect + ("&" if "?" in redirect else "?") + query}, b""

    def token(self, params):
        one = {key: values[0] for key, values in params.items()}
        if one.get("client_id") != self.app["key"] or one.get("client_secret", self.app["secret"]) != self.app["secret"]:
            return json_answer(400, {"error": "invalid_client"})
        grant = one.get("grant_type")
        if grant == "authorization_code":
            code = self.codes.pop(one.get("code", ""), None)
            verifier = one.get("code_verifier", "").encode()
            challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()).rstrip(b"=").decode()
            if not code or code["challenge"] != challenge or code["redirect"] != one.get("redirect_uri"):
                return json_answer(400, {"error": "invalid_grant"})
            uid = self.app["uid"]
            refresh = "r-" + secrets.token_urlsafe(12)
            self.refresh_tokens[refresh] = uid
        elif grant == "refresh_token":
            refresh = one.get("refresh_token", "")
            uid = self.refresh_tokens.get(refresh)
            if not uid:
                return json_answer(400, {"error": "invalid_grant"})
        else:
            return json_answer(400, {"error": "unsupported_grant_type"})
        access = "a-" + secrets.token_urlsafe(12)
        self.tokens[access] = {"uid": uid, "expires": time.time() + 14400}
        answer = {"access_token": access, "token_type": "bearer", "expires_in": 14400, "uid": uid,
                  "account_id": uid}
        if grant == "authorization_code":
            answer["refresh_token"] = refresh
        return json_answer(200, answer)


if __name__ == "__main__":
    serve(Dropbox(), sys.argv[1:])
