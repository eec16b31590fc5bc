#!/usr/bin/env python3
"""Fills in the fill-in form that another process shows in its browser engine, through the engine's remote debugging
(a program started with QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:PORT), and submits it as the form's Done does.

    devtools_fill.py PORT FIELD VALUE [--timeout SECONDS]

Waits for a page whose form has a field named FIELD, sets its value, submits the form and prints one JSON line
{"filled": true, "url": the page's URL}; exits 1 with {"filled": false, "error": why} when no such page came in time.
Only the standard library: a WebSocket client small enough for the debugging protocol's short messages."""

import argparse
import base64
import json
import os
import socket
import struct
import sys
import time
import urllib.parse
import urllib.request


class DebugSocket:
    """One WebSocket connection to a page target."""

    def __init__(self, url, timeout):
        parts = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET {parts.path} HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the engine closed the connection during the handshake")
            head += chunk
        if not head.startswith(b"HTTP/1.1 101"):
            raise ConnectionError(head.split(b"\r\n", 1)[0].decode(errors="replace"))
        self.buffer = head.split(b"\r\n\r\n", 1)[1]
        self.next_id = 0

    def close(self):
        self.sock.close()

    def _read(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the engine closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def _send_text(self, text):
        payload = text.encode()
        header = bytearray([0x81])
        if len(payload) < 126:
            header.append(0x80 | len(payload))
        elif len(payload) < 65536:
            header.append(0x80 | 126)
            header += struct.pack(">H", len(payload))
        else:
            header.append(0x80 | 127)
            header += struct.pack(">Q", len(payload))
        mask = os.urandom(4)
        header += mask
        self.sock.sendall(bytes(header) + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _receive_text(self):
        message = b""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            mask = self._read(4) if second & 0x80 else None
            payload = self._read(length)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("the engine closed the connection")
            if opcode in (0x9, 0xA):
                continue
            message += payload
            if first & 0x80:
                return message.decode()

    def call(self, method, params):
        self.next_id += 1
        self._send_text(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            answer = json.loads(self._receive_text())
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(json.dumps(answer["error"]))
                return answer.get("result", {})

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        return result.get("result", {}).get("value")


def fill(port, field, value, deadline):
    field_literal = json.dumps(field)
    ready = (f"document.readyState === 'complete' && document.forms.length === 1 && "
             f"!!document.forms[0].querySelector('[name=' + JSON.stringify({field_literal}) + ']')")
    filled = (f"(function() {{ var e = document.forms[0].querySelector('[name=' + JSON.stringify({field_literal}) "
              f"+ ']'); e.focus(); e.value = {json.dumps(value)}; return e.value; }})()")
    last_error = "no page with the form"
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5) as answer:
                targets = json.loads(answer.read())
        except OSError as error:
            last_error = f"remote debugging not answering: {error}"
            time.sleep(0.2)
            continue
        for target in targets:
            if target.get("type") != "page" or "webSocketDebuggerUrl" not in target:
                continue
            try:
                page = DebugSocket(target["webSocketDebuggerUrl"], 10)
            except OSError as error:
                last_error = str(error)
                continue
            try:
                if not page.evaluate(ready):
                    continue
                if page.evaluate(filled) != value:
                    last_error = "the field did not take the value"
                    continue
                # As the screen's Done: the page's own submission, caught by the screen.
                page.evaluate("setTimeout(function() { document.forms[0].submit(); }, 0); true")
                return {"filled": True, "url": target.get("url", "")}
            except (OSError, RuntimeError) as error:
                last_error = str(error)
            finally:
                page.close()
        time.sleep(0.2)
    return {"filled": False, "error": last_error}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("field")
    parser.add_argument("value")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()
    result = fill(args.port, args.field, args.value, time.monotonic() + args.timeout)
    print(json.dumps(result), flush=True)
    return 0 if result["filled"] else 1


if __name__ == "__main__":
    sys.exit(main())
