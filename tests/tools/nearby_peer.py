"""A peer of the nearby exchange written from the wire format alone, for the tests.

client PORT: reads {"chunks": [hex...], "pause": seconds} on stdin, connects to 127.0.0.1:PORT, sends each chunk
(pausing between them), reads until the server closes and prints {"reply": hex, "decoded": plist or null}.
server MODE: prints "PORT n", accepts one connection on 127.0.0.1:n, reads the 4-byte length and the body, and answers as
MODE says ("reply": one CR byte, "list": a group list, "none": closes without a reply), then prints what it read.
peer GROUPS: a device offering GROUPS (a JSON list of {"uuidString", "name"}) until killed (see peer()).
"""

import json
import plistlib
import socket
import struct
import sys
import time


def as_json(value):
    if isinstance(value, dict):
        return {k: as_json(v) for k, v in value.items()}
    if isinstance(value, list):
        return [as_json(v) for v in value]
    if isinstance(value, (bytes, bytearray)):
        return {"data": bytes(value).hex()}
    if isinstance(value, (str, int, float, bool)) or value is None:
        return value
    return str(value)


def client(port):
    spec = json.load(sys.stdin)
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    for chunk in spec["chunks"]:
        sock.sendall(bytes.fromhex(chunk))
        if spec.get("pause"):
            time.sleep(spec["pause"])
    if spec.get("shutdown"):
        sock.shutdown(socket.SHUT_WR)
    reply = b""
    reset = False
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                break
            reply += data
    except ConnectionResetError:
        reset = True
    decoded = None
    if reply[:6] == b"bplist":
        decoded = as_json(plistlib.loads(reply))
    print(json.dumps({"reply": reply.hex(), "decoded": decoded, "reset": reset}))


def read_exactly(conn, count):
    data = b""
    while len(data) < count:
        more = conn.recv(min(65536, count - len(data)))
        if not more:
            break
        data += more
    return data


def server(mode):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.settimeout(30)
    header = read_exactly(conn, 4)
    (length,) = struct.unpack(">I", header)
    body = read_exactly(conn, length)
    # Whatever follows the body: a writer that repeats the length shows up here.
    conn.settimeout(0.3)
    extra = b""
    try:
        while True:
            more = conn.recv(65536)
            if not more:
                break
            extra += more
    except socket.timeout:
        pass
    request = plistlib.loads(body)
    if mode == "reply":
        conn.sendall(b"\r")
    elif mode == "list":
        conn.sendall(plistlib.dumps([{"uuidString": "G-1", "name": "First"}, {"uuidString": "G-2", "name": "Zweite"}],
                                    fmt=plistlib.FMT_BINARY))
    conn.close()
    print(json.dumps({"length": length, "received": len(body), "extra": len(extra), "binary": body[:8] == b"bplist00",
                      "request": as_json(request)}), flush=True)


def peer(groups):
    """Serves until killed: a group list of `groups` (JSON), and the reply byte for everything else; prints each
    request as a JSON line."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        conn.settimeout(30)
        (length,) = struct.unpack(">I", read_exactly(conn, 4))
        request = plistlib.loads(read_exactly(conn, length))
        if request.get("_po") == 2:
            conn.sendall(plistlib.dumps(groups, fmt=plistlib.FMT_BINARY))
        else:
            conn.sendall(b"\r")
        conn.close()
        print(json.dumps(as_json(request)), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "client":
        client(int(sys.argv[2]))
    elif sys.argv[1] == "peer":
        peer(json.loads(sys.argv[2]))
    else:
        server(sys.argv[2])
