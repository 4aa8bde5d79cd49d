"""A bare client for the server's own tests: it sends request bytes the test
wrote by hand and reads back exactly the bytes it expects."""
import json
import socket
import struct
import sys
import os

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "asf_peer"))
import asf_peer  # noqa: E402


def connect_request(mux=False):
    """A binary connection request: code 100, the service body, trailer."""
    payload = struct.pack(">H", 100) + bytes.fromhex(asf_peer.GOLDEN_BODY) + b"\x00\x7f"
    return asf_peer.frame(1, 61 | (0x80 if mux else 0), payload)


class Client:
    def __init__(self, port, mux=False, timeout=10):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.mux = mux
        self.s.sendall(connect_request(mux))
        hdr = self.recv(6)
        length, self.reply_type, self.reply_byte, _ = struct.unpack(">HBBH", hdr)
        self.reply_body = self.recv(length - 6)
        self.pending = b""

    def recv(self, n):
        b = b""
        while len(b) < n:
            chunk = self.s.recv(n - len(b))
            if not chunk:
                raise EOFError("server closed after %d of %d bytes" % (len(b), n))
            b += chunk
        return b

    def send(self, data):
        if self.mux:
            data = asf_peer.frame(6, 1, data)
        self.s.sendall(data)

    def data(self, n):
        """n bytes of reply data (unframed when multiplexing)."""
        if not self.mux:
            return self.recv(n)
        while len(self.pending) < n:
            length, ftype, _, _ = struct.unpack(">HBBH", self.recv(6))
            self.pending += self.recv(length - 6)
        b, self.pending = self.pending[:n], self.pending[n:]
        return b

    def ask(self, request_hex, reply_len):
        self.send(bytes.fromhex(request_hex.replace(" ", "")))
        return self.data(reply_len).hex()

    def closed(self):
        """True when the server has closed the connection."""
        try:
            self.s.settimeout(5)
            return self.s.recv(1) == b""
        except ConnectionResetError:
            return True

    def close(self):
        self.s.close()


def read_log(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]
