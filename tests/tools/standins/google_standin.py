#!/usr/bin/env python3
"""A stand-in of Google Drive's HTTP API (v2) and Google's OAuth 2 endpoints on 127.0.0.1 for tests: files.get,
children.list, files.list (q, maxResults up to 1000, pageToken), downloads and PDF exports, multipart
insert and update, error bodies, 401 once a token expires. Commands on stdin, one JSON object a line:
  {"op": "token", "access": a, "refresh": r}   {"op": "expire"}   {"op": "app", "client_id": c, "secret": s}
  {"op": "add", "title": t, "mimeType": m, "parents": [ids], "trashed": false, "shared": false, "data": base64,
   "id": optional}                      answers {"id": ...}
  {"op": "get", "id": i}                the record, with "data"
  {"op": "list"}                        every record
  {"op": "fault", ...} and {"op": "requests"} (standin_common)
Usage: google_standin.py [--tls CERT KEY]"""

import base64
import json
import os
import re
import secrets
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin_common import OAuth2Grants, Standin, json_answer, serve  # noqa: E402

FOLDER = "application/vnd.google-apps.folder"
GOOGLE_DOCS = ("application/vnd.google-apps.document", "application/vnd.google-apps.drawing",
               "application/vnd.google-apps.presentation", "application/vnd.google-apps.spreadsheet")


def error(status, reason, message):
    return json_answer(status, {"error": {"errors": [{"domain": "global", "reason": reason, "message": message}],
                                          "code": status, "message": message}})


class Drive(OAuth2Grants, Standin):
    def __init__(self):
        super().__init__()
        self.files = {"root-id": {"id": "root-id", "title": "My Drive", "mimeType": FOLDER, "parents": [],
                                  "trashed": False, "shared": False, "_data": b""}}
        self.tokens = {}
        self.refresh_tokens = set()
        self.app = {"client_id": "", "secret": ""}
        self.codes = {}

    def resolve(self, identifier):
        return "root-id" if identifier == "root" else identifier

    def resource(self, entry):
        record = {"kind": "drive#file", "id": entry["id"], "title": entry["title"], "mimeType": entry["mimeType"],
                  "labels": {"trashed": entry["trashed"]},
                  "parents": [{"id": parent, "isRoot": parent == "root-id"} for parent in entry["parents"]]}
        if entry["mimeType"] in GOOGLE_DOCS:
            record["exportLinks"] = {"application/pdf": self.base + "/export/%s?exportFormat=pdf" % entry["id"]}
        elif entry["mimeType"] != FOLDER:
            record["downloadUrl"] = self.base + "/download/%s?alt=media" % entry["id"]
            record["fileSize"] = str(len(entry["_data"]))
        return record

    @property
    def base(self):
        return "%s://127.0.0.1:%d" % (self.scheme, self.port)

    scheme = "http"

    def service_command(self, request):
        op = request["op"]
        with self.lock:
            answer = self.grants_command(request)
            if answer is not None:
                return answer
            if op == "add":
                identifier = request.get("id") or "f" + secrets.token_hex(5)
                self.files[identifier] = {"id": identifier, "title": request["title"],
                                          "mimeType": request.get("mimeType", "text/plain"),
                                          "parents": [self.resolve(p) for p in request.get("parents", ["root"])],
                                          "trashed": request.get("trashed", False),
                                          "shared": request.get("shared", False),
                                          "_data": base64.b64decode(request.get("data", ""))}
                return {"id": identifier}
            if op == "get":
                entry = self.files.get(request["id"])
                if not entry:
                    return {"missing": True}
                return dict(self.resource(entry), data=base64.b64encode(entry["_data"]).decode())
            if op == "list":
                return {"files": [self.resource(entry) for entry in self.files.values()]}
        raise KeyError(op)

    def authorized(self, headers):
        if not self.bearer_valid(headers):
            return error(401, "authError", "Invalid Credentials")
        return None

    def route(self, method, path, query, headers, body):
        with self.lock:
            params = {key: values[0] for key, values in urllib.parse.parse_qs(query).items()}
            if path == "/o/oauth2/auth" and method == "GET":
                return self.authorize(params)
            if path == "/token" and method == "POST":
                return self.token({k: v[0] for k, v in urllib.parse.parse_qs(body.decode()).items()})
            failure = self.authorized(headers)
            if failure:
                return failure
            match = re.fullmatch(r"/drive/v2/files/([^/]+)", path)
            if match and method == "GET":
                entry = self.files.get(self.resolve(urllib.parse.unquote(match.group(1))))
                if not entry:
                    return error(404, "notFound", "File not found: %s" % match.group(1))
                return json_answer(200, self.resource(entry))
            match = re.fullmatch(r"/drive/v2/files/([^/]+)/children", path)
            if match and method == "GET":
                folder = self.resolve(urllib.parse.unquote(match.group(1)))
                if folder not in self.files:
                    return error(404, "notFound", "File not found: %s" % match.group(1))
                children = [entry for entry in self.files.values() if folder in entry["parents"]]
                if "trashed=false" in params.get("q", ""):
                    children = [entry for entry in children if not entry["trashed"]]
                return self.page([{"kind": "drive#childReference", "id": entry["id"]} for entry in children], params)
            if path == "/drive/v2/files" and method == "GET":
                return self.files_list(params)
            match = re.fullmatch(r"/(download|export)/([^/]+)", path)
            if match and method == "GET":
                entry = self.files.get(match.group(2))
                if not entry:
                    return error(404, "notFound", "File not found")
                if match.group(1) == "export":
                    return 200, {"Content-Type": "application/pdf"}, b"%PDF-1.4 " + entry["title"].encode()
                return 200, {"Content-Type": entry["mimeType"]}, entry["_data"]
            if path == "/upload/drive/v2/files" and method == "POST" and params.get("uploadType") == "multipart":
                return self.upload(None, headers, body)
            match = re.fullmatch(r"/upload/drive/v2/files/([^/]+)", path)
            if match and method == "PUT" and params.get("uploadType") == "multipart":
                return self.upload(match.group(1), headers, body)
            return error(404, "notFound", "Not Found")

    def page(self, items, params):
        size = min(int(params.get("maxResults", 100)), 1000)
        start = int(params.get("pageToken", "0") or 0)
        answer = {"items": items[start:start + size]}
        if start + size < len(items):
            answer["nextPageToken"] = str(start + size)
        return json_answer(200, answer)

    def files_list(self, params):
        q = params.get("q", "")
        entries = list(self.files.values())
        if q == "sharedWithMe and trashed=false":
            entries = [entry for entry in entries if entry["shared"] and not entry["trashed"]]
        else:
            match = re.fullmatch(r"'([^']+)' in parents and trashed=false", q)
            if not match:
                return error(400, "invalid", "Invalid query")
            folder = self.resolve(match.group(1))
            entries = [entry for entry in entries if folder in entry["parents"] and not entry["trashed"]]
        return self.page([self.resource(entry) for entry in entries], params)

    def upload(self, identifier, headers, body):
        match = re.match(r'multipart/related; boundary="?([^";]+)"?', headers.get("Content-Type", ""))
        if not match:
            return error(400, "badContent", "Expected multipart/related")
        boundary = b"--" + match.group(1).encode()
        parts = [part for part in body.split(boundary)[1:] if not part.startswith(b"--")]
        if len(parts) != 2:
            return error(400, "badContent", "Expected two parts")
        decoded = []
        for part in parts:
            head, _, content = part.partition(b"\r\n\r\n")
            decoded.append(content[:-2] if content.endswith(b"\r\n") else content)
        metadata = json.loads(decoded[0])
        if identifier:
            entry = self.files.get(identifier)
            if not entry:
                return error(404, "notFound", "File not found: %s" % identifier)
        else:
            identifier = "f" + secrets.token_hex(5)
            entry = {"id": identifier, "parents": [self.resolve(p["id"]) for p in metadata.get("parents", [])] or
                     ["root-id"], "trashed": False, "shared": False}
            self.files[identifier] = entry
        entry.update({"title": metadata.get("title", entry.get("title", "Untitled")),
                      "mimeType": metadata.get("mimeType", entry.get("mimeType", "application/octet-stream")),
                      "_data": decoded[1]})
        return json_answer(200, self.resource(entry))


if __name__ == "__main__":
    drive = Drive()
    if "--tls" in sys.argv:
        drive.scheme = "https"
    serve(drive, sys.argv[1:])
