#!/usr/bin/env python3
"""A stand-in of Alfresco's public REST API (v1) and its OAuth 2 endpoints on 127.0.0.1 for tests: nodes, children
(skipCount and maxItems paging), content, the user's sites and their document libraries, multipart uploads with
properties, content replace, rename, delete; error bodies as the API gives them; 401 once a token expires. Commands
on stdin, one JSON object a line:
  {"op": "token", "access": a, "refresh": r}   {"op": "expire"}
  {"op": "app", "client_id": c, "secret": s, "deny": false}   deny: the sign-in page answers access_denied
  {"op": "add", "name": n, "parent": id, "folder": false, "title": t, "data": base64, "id": optional}
                                        answers {"id": ...}; the root folder is "root-id"
  {"op": "site", "id": short name, "title": t, "library": false to leave it without one}   answers {"library": id}
  {"op": "get", "id": i}                the node, with "data", "mimeType" and "title"
  {"op": "tokens"}                      every access and refresh token given out
  {"op": "fault", ...} and {"op": "requests"} (standin_common)
Usage: alfresco_standin.py [--tls CERT KEY]"""

import base64
import json
import os
import re
import secrets
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin_common import OAuth2Grants, Standin, json_answer, serve  # noqa: E402

API = "/-default-/public/alfresco/versions/1"
AUTH = "/auth/oauth/versions/2"
STAMP = "2026-01-02T03:04:05.000+0000"


def error(status, key, summary):
    return json_answer(status, {"error": {"errorKey": key, "statusCode": status, "briefSummary": summary,
                                          "stackTrace": "For security reasons the stack trace is no longer displayed",
                                          "descriptionURL": "https://api-explorer.alfresco.com"}})


class Alfresco(OAuth2Grants, Standin):
    def __init__(self):
        super().__init__()
        self.nodes = {"root-id": {"id": "root-id", "name": "Company Home", "parent": None, "folder": True,
                                  "title": "", "data": b"", "mimeType": ""}}
        self.sites = []
        self.tokens = {}
        self.refresh_tokens = set()
        self.app = {"client_id": "", "secret": "", "deny": False}
        self.codes = {}

    def entry(self, node):
        record = {"id": node["id"], "name": node["name"], "isFolder": node["folder"], "isFile": not node["folder"],
                  "nodeType": "cm:folder" if node["folder"] else "cm:content", "createdAt": STAMP,
                  "modifiedAt": STAMP, "parentId": node["parent"]}
        if node["title"]:
            record["properties"] = {"cm:title": node["title"]}
        if not node["folder"]:
            record["content"] = {"mimeType": node["mimeType"], "sizeInBytes": len(node["data"])}
        return record

    def add_node(self, name, parent, folder, title="", data=b"", mime="text/plain", identifier=None):
        identifier = identifier or "n" + secrets.token_hex(5)
        self.nodes[identifier] = {"id": identifier, "name": name, "parent": parent, "folder": folder, "title": title,
                                  "data": data, "mimeType": "" if folder else mime}
        return identifier

    def service_command(self, request):
        op = request["op"]
        with self.lock:
            answer = self.grants_command(request)
            if answer is not None:
                return answer
            if op == "add":
                return {"id": self.add_node(request["name"], request.get("parent", "root-id"),
                                            request.get("folder", False), request.get("title", ""),
                                            base64.b64decode(request.get("data", "")),
                                            request.get("mimeType", "text/plain"), request.get("id"))}
            if op == "site":
                library = None
                if request.get("library", True):
                    library = self.add_node("documentLibrary", None, True)
                self.sites.append({"id": request["id"], "title": request.get("title", request["id"]),
                                   "library": library})
                return {"library": library}
            if op == "get":
                node = self.nodes.get(request["id"])
                if not node:
                    return {"missing": True}
                return dict(self.entry(node), data=base64.b64encode(node["data"]).decode(), mimeType=node["mimeType"],
                            title=node["title"])
        raise KeyError(op)

    def authorized(self, headers):
        if not self.bearer_valid(headers):
            return error(401, "framework.exception.ApiDefault", "Authentication failed")
        return None

    def page(self, entries, params):
        skip = int(params.get("skipCount", 0) or 0)
        size = min(int(params.get("maxItems", 100) or 100), 1000)
        chosen = entries[skip:skip + size]
        pagination = {"count": len(chosen), "hasMoreItems": skip + size < len(entries), "totalItems": len(entries),
                      "skipCount": skip, "maxItems": size}
        return json_answer(200, {"list": {"pagination": pagination,
                                          "entries": [{"entry": entry} for entry in chosen]}})

    def route(self, method, path, query, headers, body):
        with self.lock:
            params = {key: values[0] for key, values in urllib.parse.parse_qs(query).items()}
            if path == AUTH + "/authorize" and method == "GET":
                return self.authorize(params)
            if path == AUTH + "/token" and method == "POST":
                return self.token({k: v[0] for k, v in urllib.parse.parse_qs(body.decode()).items()})
            if not path.startswith(API + "/"):
                return error(404, "framework.exception.UnsupportedResourceOperation", "Not found")
            failure = self.authorized(headers)
            if failure:
                return failure
            rest = path[len(API):]
            if rest == "/people/-me-" and method == "GET":
                return json_answer(200, {"entry": {"id": "user@example.test", "firstName": "Stand", "lastName": "In"}})
            if rest == "/people/-me-/sites" and method == "GET":
                return self.page([{"id": site["id"], "role": "SiteManager",
                                   "site": {"id": site["id"], "title": site["title"], "visibility": "PRIVATE"}}
                                  for site in self.sites], params)
            match = re.fullmatch(r"/sites/([^/]+)/containers/documentLibrary", rest)
            if match and method == "GET":
                site = next((s for s in self.sites if s["id"] == urllib.parse.unquote(match.group(1))), None)
                if not site or not site["library"]:
                    return error(404, "framework.exception.EntityNotFound", "The entity was not found")
                return json_answer(200, {"entry": {"id": site["library"], "folderId": "documentLibrary"}})
            match = re.fullmatch(r"/nodes/([^/]+)(/children|/content)?", rest)
            if not match:
                return error(404, "framework.exception.UnsupportedResourceOperation", "Not found")
            node = self.nodes.get(urllib.parse.unquote(match.group(1)))
            if not node:
                return error(404, "framework.exception.EntityNotFound",
                             "The entity with id: %s was not found" % match.group(1))
            part = match.group(2)
            if part is None and method == "GET":
                return json_answer(200, {"entry": self.entry(node)})
            if part is None and method == "PUT":
                return self.update(node, body)
            if part is None and method == "DELETE":
                self.delete(node["id"])
                return 204, {}, b""
            if part == "/children" and method == "GET":
                if not node["folder"]:
                    return error(400, "framework.exception.InvalidArgument", "Not a folder")
                children = [self.entry(n) for n in self.nodes.values() if n["parent"] == node["id"]]
                return self.page(children, params)
            if part == "/children" and method == "POST":
                return self.upload(node, headers, body)
            if part == "/content" and method == "GET":
                if node["folder"]:
                    return error(400, "framework.exception.InvalidArgument", "A folder has no content")
                return 200, {"Content-Type": node["mimeType"] or "application/octet-stream"}, node["data"]
            if part == "/content" and method == "PUT":
                if node["folder"]:
                    return error(400, "framework.exception.InvalidArgument", "A folder has no content")
                node["data"] = body
                node["mimeType"] = headers.get("Content-Type", node["mimeType"])
                return json_answer(200, {"entry": self.entry(node)})
            return error(405, "framework.exception.UnsupportedResourceOperation", "Method not allowed")

    def token_fields(self, grant_type, refresh):
        return {"refresh_token": refresh, "scope": "public_api"}

    def sibling_named(self, parent, name, other=None):
        return any(n["parent"] == parent and n["name"] == name and n["id"] != other for n in self.nodes.values())

    def update(self, node, body):
        try:
            change = json.loads(body or b"{}")
        except ValueError:
            return error(400, "framework.exception.InvalidArgument", "Could not read content from HTTP request body")
        name = change.get("name")
        if name is not None:
            if not name or "/" in name:
                return error(422, "framework.exception.InvalidArgument", "Invalid name")
            if self.sibling_named(node["parent"], name, node["id"]):
                return error(409, "framework.exception.NameClash", "Duplicate child name not allowed: %s" % name)
            node["name"] = name
        title = change.get("properties", {}).get("cm:title")
        if title is not None:
            node["title"] = title
        return json_answer(200, {"entry": self.entry(node)})

    def delete(self, identifier):
        for child in [n["id"] for n in self.nodes.values() if n["parent"] == identifier]:
            self.delete(child)
        self.nodes.pop(identifier, None)

    def upload(self, folder, headers, body):
        match = re.match(r'multipart/form-data; boundary="?([^";]+)"?', headers.get("Content-Type", ""))
        if not match:
            return error(415, "framework.exception.UnsupportedMediaType", "Expected multipart/form-data")
        boundary = b"--" + match.group(1).encode()
        fields, data, mime = {}, None, "application/octet-stream"
        for part in body.split(boundary)[1:]:
            if part.startswith(b"--"):
                break
            head, _, content = part.partition(b"\r\n\r\n")
            content = content[:-2] if content.endswith(b"\r\n") else content
            disposition = re.search(rb'name="([^"]*)"', head)
            if not disposition:
                continue
            name = urllib.parse.unquote(disposition.group(1).decode())
            if name == "filedata":
                data = content
                typed = re.search(rb"Content-Type: ([^\r\n]+)", head)
                if typed:
                    mime = typed.group(1).decode()
            else:
                fields[name] = content.decode()
        if data is None:
            return error(400, "framework.exception.InvalidArgument", "No filedata")
        name = fields.get("name", "")
        if not name or "/" in name:
            return error(422, "framework.exception.InvalidArgument", "Invalid name")
        if self.sibling_named(folder["id"], name):
            return error(409, "framework.exception.NameClash", "Duplicate child name not allowed: %s" % name)
        identifier = self.add_node(name, folder["id"], False, fields.get("cm:title", ""), data, mime)
        return json_answer(201, {"entry": self.entry(self.nodes[identifier])})


if __name__ == "__main__":
    serve(Alfresco(), sys.argv[1:])
