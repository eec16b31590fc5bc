#!/usr/bin/python3
"""A stand-in of Evernote's API on 127.0.0.1 for tests, on Debian's python3-thrift (run it with /usr/bin/python3).

OAuth 1.0a (HMAC-SHA1 signatures checked, in the Authorization header or the query):
  GET|POST /oauth                 temporary credentials (oauth_callback on 127.0.0.1 or localhost), answers
                                  oauth_token, oauth_token_secret, oauth_callback_confirmed=true
  GET /OAuth.action?oauth_token=  the user's approval: 302 to the callback with oauth_token and oauth_verifier
  GET|POST /oauth                 with oauth_token and oauth_verifier: the token, answered as oauth_token,
                                  oauth_token_secret (empty), edam_shard, edam_userId, edam_expires (ms),
                                  edam_noteStoreUrl, edam_webApiUrlPrefix
  A bad consumer, signature, token or verifier answers 401 with a text body.
NoteStore: POST /shard/s1/notestore, one Thrift binary message (Content-Type application/x-thrift): listNotebooks,
  findNotes (title order, at most "page_size" notes a page), getNote, createNote, updateNote, getResource. An
  expired token answers HTTP 401; an unknown one EDAMUserException INVALID_AUTH (8); a missing record
  EDAMNotFoundException; ENML whose en-media hashes name no resource of the note, or a resource whose bodyHash is not
  the MD5 of its body, EDAMUserException ENML_VALIDATION (11) or BAD_DATA_FORMAT (2).
Commands on stdin, one JSON object a line:
  {"op": "app", "key": k, "secret": s}        the consumer allowed to sign in
  {"op": "token", "token": t, "expires_in": s}   a signed-in user's token     {"op": "expire"}
  {"op": "notebook", "name": n}               answers {"guid": g}
  {"op": "note", "notebook": g, "title": t, "content": c, "resources": [{"fileName": f, "data": base64,
   "mime": m}], "raw": true (ENML left unchecked), "author": a, "tagNames": [t]}   answers {"guid": g, "resources": [guids]}
  {"op": "get_note", "guid": g}               the note: title, content, updated, sourceApplication, author, tagNames,
                                              resources
                                              ({"guid", "fileName", "mime", "hash" (hex), "data" (base64)})
  {"op": "page_size", "size": n}              {"op": "calls"}: the NoteStore calls so far, with their offsets
  {"op": "tokens"}                            every token issued or set, as {"access": [...], "refresh": []}
  {"op": "fault", "path": "/shard/s1/notestore", "status": 429, "retry_after": 0} (or "cut", "delay";
   standin_common)                            {"op": "requests"}
Usage: evernote_standin.py [--tls CERT KEY]"""

import base64
import hashlib
import hmac
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from standin_common import Standin, serve  # noqa: E402

# The messages as our IDL has them, generated for this run.
GENERATED = tempfile.mkdtemp(prefix="evernote-standin-")
sys.dont_write_bytecode = True
subprocess.run(["thrift", "--gen", "py", "-out", GENERATED,
                os.path.join(HERE, "..", "..", "..", "Platform", "Services", "Evernote", "Thrift", "NoteStore.thrift")],
               check=True)
sys.path.insert(0, GENERATED)
from evernote_edam import NoteStore  # noqa: E402
from evernote_edam.ttypes import (Data, EDAMNotFoundException, EDAMUserException, Note, Notebook,  # noqa: E402
                                  NoteAttributes, NoteList, Resource, ResourceAttributes)
from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.Thrift import TType  # noqa: E402
from thrift.transport import TTransport  # noqa: E402

# Loaded: nothing of the run stays behind, however it ends.
shutil.rmtree(GENERATED, ignore_errors=True)

NOTESTORE = "/shard/s1/notestore"
INVALID_AUTH, BAD_DATA_FORMAT, ENML_VALIDATION = 8, 2, 11


def enc(value):
    return urllib.parse.quote(value, safe="~-._")


def text(status, body):
    return status, {"Content-Type": "text/plain"}, body.encode()


def form(values):
    return 200, {"Content-Type": "application/x-www-form-urlencoded"}, urllib.parse.urlencode(values).encode()


class Expired(Exception):
    pass


class Evernote(Standin):
    scheme = "http"

    def __init__(self):
        super().__init__()
        self.app = {"key": "", "secret": ""}
        self.temporary = {}
        self.tokens = {}
        self.notebooks = {}
        self.notes = {}
        self.resources = {}
        self.page_size = 100
        self.calls = []
        self.usn = 0

    @property
    def base(self):
        return "%s://127.0.0.1:%d" % (self.scheme, self.port)

    def next_usn(self):
        self.usn += 1
        return self.usn

    # Commands

    def service_command(self, request):
        op = request["op"]
        with self.lock:
            if op == "app":
                self.app.update({key: request[key] for key in ("key", "secret") if key in request})
                return {}
            if op == "token":
                self.tokens[request["token"]] = time.time() + request.get("expires_in", 3600)
                return {}
            if op == "expire":
                for token in self.tokens:
                    self.tokens[token] = 0
                return {}
            if op == "notebook":
                guid = "nb-" + secrets.token_hex(4)
                self.notebooks[guid] = Notebook(guid=guid, name=request["name"], updateSequenceNum=self.next_usn())
                return {"guid": guid}
            if op == "note":
                resources = []
                for entry in request.get("resources", []):
                    body = base64.b64decode(entry.get("data", ""))
                    resource = Resource(data=Data(body=body, bodyHash=hashlib.md5(body).digest(), size=len(body)),
                                        mime=entry.get("mime", "application/pdf"))
                    if "fileName" in entry:
                        resource.attributes = ResourceAttributes(fileName=entry["fileName"])
                    resources.append(resource)
                note = Note(title=request["title"], notebookGuid=request["notebook"], resources=resources,
                            content=request.get("content"), tagNames=request.get("tagNames"))
                if "author" in request:
                    note.attributes = NoteAttributes(author=request["author"])
                if note.content is None:
                    note.content = ('<?xml version="1.0" encoding="UTF-8"?><en-note>' + "".join(
                        '<en-media type="%s" hash="%s"/>' % (r.mime, r.data.bodyHash.hex()) for r in resources) +
                        "</en-note>")
                stored = self.store_note(note, created=True, check=not request.get("raw"))
                return {"guid": stored.guid, "resources": [r.guid for r in stored.resources or []]}
            if op == "get_note":
                note = self.notes.get(request["guid"])
                if not note:
                    return {"missing": True}
                return {"title": note.title, "content": note.content, "updated": note.updated,
                        "notebookGuid": note.notebookGuid,
                        "sourceApplication": note.attributes.sourceApplication if note.attributes else None,
                        "author": note.attributes.author if note.attributes else None,
                        "tagNames": note.tagNames,
                        "resources": [{"guid": r.guid, "mime": r.mime,
                                       "fileName": r.attributes.fileName if r.attributes else None,
                                       "hash": r.data.bodyHash.hex(),
                                       "data": base64.b64encode(r.data.body).decode()}
                                      for r in note.resources or []]}
            if op == "page_size":
                self.page_size = request["size"]
                return {}
            if op == "calls":
                return {"calls": list(self.calls)}
            if op == "tokens":
                return {"access": sorted(self.tokens), "refresh": []}
        raise KeyError(op)

    # OAuth 1.0a

    def oauth_parameters(self, method, path, query, headers, body):
        params = [(k, v) for k, v in urllib.parse.parse_qsl(query, keep_blank_values=True)]
        authorization = headers.get("Authorization", "")
        if authorization.startswith("OAuth "):
            for part in re.findall(r'(\w+)="([^"]*)"', authorization):
                if part[0] != "realm":
                    params.append((part[0], urllib.parse.unquote(part[1])))
        if "application/x-www-form-urlencoded" in headers.get("Content-Type", "") and body:
            params += urllib.parse.parse_qsl(body.decode(), keep_blank_values=True)
        return params

    def signature_valid(self, method, path, params, token_secret):
        given = dict(params).get("oauth_signature", "")
        if dict(params).get("oauth_signature_method") != "HMAC-SHA1":
            return False
        pairs = sorted((enc(k), enc(v)) for k, v in params if k != "oauth_signature")
        normalized = "&".join("%s=%s" % pair for pair in pairs)
        base_string = "&".join([method.upper(), enc(self.base + path), enc(normalized)])
        key = (enc(self.app["secret"]) + "&" + enc(token_secret)).encode()
        expected = base64.b64encode(hmac.new(key, base_string.encode(), hashlib.sha1).digest()).decode()
        return hmac.compare_digest(expected, given)

    def oauth(self, method, path, query, headers, body):
        params = self.oauth_parameters(method, path, query, headers, body)
        values = dict(params)
        if values.get("oauth_consumer_key") != self.app["key"] or not self.app["key"]:
            return text(401, "oauth_problem=consumer_key_rejected")
        token = values.get("oauth_token")
        if not token:
            if not self.signature_valid(method, path, params, ""):
                return text(401, "oauth_problem=signature_invalid")
            callback = urllib.parse.urlparse(values.get("oauth_callback", ""))
            if callback.hostname not in ("127.0.0.1", "localhost"):
                return text(401, "oauth_problem=parameter_rejected")
            temporary = "t-" + secrets.token_hex(8)
            secret = secrets.token_hex(8)
            self.temporary[temporary] = {"secret": secret, "callback": values["oauth_callback"], "verifier": None}
            return form({"oauth_token": temporary, "oauth_token_secret": secret, "oauth_callback_confirmed": "true"})
        entry = self.temporary.get(token)
        if not entry or not entry["verifier"] or values.get("oauth_verifier") != entry["verifier"]:
            return text(401, "oauth_problem=token_rejected")
        if not self.signature_valid(method, path, params, entry["secret"]):
            return text(401, "oauth_problem=signature_invalid")
        del self.temporary[token]
        issued = "S=s1:U=2a:E=%x:C=%s:H=%s" % (int(time.time() * 1000) + 3600000, secrets.token_hex(6),
                                               secrets.token_hex(16))
        self.tokens[issued] = time.time() + 3600
        return form({
            "oauth_token": issued, "oauth_token_secret": "", "edam_shard": "s1", "edam_userId": "42",
            "edam_expires": str(int((time.time() + 3600) * 1000)), "edam_noteStoreUrl": self.base + NOTESTORE,
            "edam_webApiUrlPrefix": self.base + "/shard/s1/"})

    def approve(self, query):
        token = dict(urllib.parse.parse_qsl(query)).get("oauth_token", "")
        entry = self.temporary.get(token)
        if not entry:
            return text(400, "Unknown request token")
        entry["verifier"] = secrets.token_hex(8)
        separator = "&" if "?" in entry["callback"] else "?"
        return 302, {"Location": entry["callback"] + separator + urllib.parse.urlencode(
            {"oauth_token": token, "oauth_verifier": entry["verifier"]})}, b""

    # NoteStore

    def route(self, method, path, query, headers, body):
        with self.lock:
            if path == "/oauth" and method in ("GET", "POST"):
                return self.oauth(method, path, query, headers, body)
            if path == "/OAuth.action" and method == "GET":
                return self.approve(query)
            if path == NOTESTORE and method == "POST":
                return self.notestore(body)
            return text(404, "Not Found")

    def notestore(self, body):
        name, token = peek(body)
        if token in self.tokens and self.tokens[token] <= time.time():
            return text(401, "Authentication token expired")
        self.current_token = token
        reader = TBinaryProtocol.TBinaryProtocol(TTransport.TMemoryBuffer(body))
        out = TTransport.TMemoryBuffer()
        NoteStore.Processor(self).process(reader, TBinaryProtocol.TBinaryProtocol(out))
        return 200, {"Content-Type": "application/x-thrift"}, out.getvalue()

    def record_call(self, name, **details):
        self.calls.append(dict(details, call=name))
        if self.current_token not in self.tokens:
            raise EDAMUserException(errorCode=INVALID_AUTH, parameter="authenticationToken")

    def listed(self, note, content=False, data=False):
        copy = Note(**note.__dict__)
        if not content:
            copy.content = None
        copy.resources = [self.listed_resource(r, data) for r in note.resources or []]
        return copy

    def listed_resource(self, resource, data):
        copy = Resource(**resource.__dict__)
        copy.data = Data(bodyHash=resource.data.bodyHash, size=resource.data.size,
                         body=resource.data.body if data else None)
        return copy

    def listNotebooks(self, authenticationToken):
        self.record_call("listNotebooks")
        return list(self.notebooks.values())

    def findNotes(self, authenticationToken, filter, offset, maxNotes):
        self.record_call("findNotes", offset=offset, maxNotes=maxNotes)
        notes = [n for n in self.notes.values() if not filter.notebookGuid or n.notebookGuid == filter.notebookGuid]
        if filter.order == 5:
            notes.sort(key=lambda n: n.title, reverse=not filter.ascending)
        page = notes[offset:offset + min(maxNotes, self.page_size)]
        return NoteList(startIndex=offset, totalNotes=len(notes), notes=[self.listed(n) for n in page])

    def getNote(self, authenticationToken, guid, withContent, withResourcesData, withResourcesRecognition,
                withResourcesAlternateData):
        self.record_call("getNote", guid=guid)
        note = self.notes.get(guid)
        if not note:
            raise EDAMNotFoundException(identifier="Note.guid", key=guid)
        return self.listed(note, content=withContent, data=withResourcesData)

    def getResource(self, authenticationToken, guid, withData, withRecognition, withAttributes, withAlternateData):
        self.record_call("getResource", guid=guid)
        resource = self.resources.get(guid)
        if not resource:
            raise EDAMNotFoundException(identifier="Resource.guid", key=guid)
        copy = self.listed_resource(resource, withData)
        if not withAttributes:
            copy.attributes = None
        return copy

    def createNote(self, authenticationToken, note):
        self.record_call("createNote", title=note.title)
        if note.guid:
            raise EDAMUserException(errorCode=BAD_DATA_FORMAT, parameter="Note.guid")
        if note.notebookGuid not in self.notebooks:
            raise EDAMNotFoundException(identifier="Note.notebookGuid", key=note.notebookGuid)
        return self.listed(self.store_note(note, created=True))

    def updateNote(self, authenticationToken, note):
        self.record_call("updateNote", guid=note.guid)
        existing = self.notes.get(note.guid)
        if not existing:
            raise EDAMNotFoundException(identifier="Note.guid", key=note.guid)
        return self.listed(self.store_note(note, created=False, existing=existing))

    def store_note(self, note, created, existing=None, check=True):
        resources = []
        for resource in note.resources or []:
            if resource.guid:
                known = self.resources.get(resource.guid)
                if not known or (existing and known.noteGuid != existing.guid):
                    raise EDAMNotFoundException(identifier="Resource.guid", key=resource.guid)
                resources.append(known)
                continue
            data = resource.data
            if not data or data.body is None or hashlib.md5(data.body).digest() != data.bodyHash:
                raise EDAMUserException(errorCode=BAD_DATA_FORMAT, parameter="Resource.data.bodyHash")
            stored = Resource(**resource.__dict__)
            stored.guid = "r-" + secrets.token_hex(6)
            stored.data = Data(body=data.body, bodyHash=data.bodyHash, size=len(data.body))
            resources.append(stored)
        content = note.content if note.content is not None else (existing.content if existing else None)
        if check:
            check_enml(content, resources)
        stored = existing or Note(guid="n-" + secrets.token_hex(6), created=int(time.time() * 1000))
        for field in ("title", "notebookGuid", "attributes", "updated", "tagGuids", "tagNames"):
            if getattr(note, field) is not None:
                setattr(stored, field, getattr(note, field))
        stored.content = content
        stored.contentLength = len(content.encode())
        stored.contentHash = hashlib.md5(content.encode()).digest()
        stored.resources = resources
        stored.updateSequenceNum = self.next_usn()
        for resource in resources:
            resource.noteGuid = stored.guid
            self.resources[resource.guid] = resource
        self.notes[stored.guid] = stored
        return stored


def check_enml(content, resources):
    if content is None:
        raise EDAMUserException(errorCode=ENML_VALIDATION, parameter="Note.content")
    try:
        root = ElementTree.fromstring(re.sub(r"<!DOCTYPE[^>]*>", "", content, count=1).encode())
    except ElementTree.ParseError:
        raise EDAMUserException(errorCode=ENML_VALIDATION, parameter="Note.content")
    hashes = {r.data.bodyHash.hex() for r in resources}
    if root.tag != "en-note" or any(media.get("hash", "").lower() not in hashes for media in root.iter("en-media")):
        raise EDAMUserException(errorCode=ENML_VALIDATION, parameter="Note.content")


def peek(body):
    """The call's name and its first argument, the authentication token."""
    protocol = TBinaryProtocol.TBinaryProtocol(TTransport.TMemoryBuffer(body))
    try:
        name, _, _ = protocol.readMessageBegin()
        protocol.readStructBegin()
        _, kind, fid = protocol.readFieldBegin()
        if fid == 1 and kind == TType.STRING:
            return name, protocol.readString()
        return name, None
    except Exception:
        return None, None


if __name__ == "__main__":
    standin = Evernote()
    if "--tls" in sys.argv:
        standin.scheme = "https"
    serve(standin, sys.argv[1:])
