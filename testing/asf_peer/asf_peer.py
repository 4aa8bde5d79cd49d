#!/usr/bin/env python3
"""A scripted database-server peer for the network layer's tests.

It speaks the server's side of the first exchange of a connection, written
from the wire formats (frame header, text and binary connection requests,
replies, old replies), not from the client's code:

  frame header  6 bytes big-endian: length (header included), type, byte
                (version with bit 7 = multiplex, or session), value
  text request  "db" + 8 radix-64 characters of the header + the NUL-ended
                line "dbxserv <user> [-p<pw>] <version> <text2> <options>
                -f<format> [name=value ...] :<radix-64 tail>"
  binary        word 100, body from the 'e' tag, trailer 0x00 0x7F

It listens on 127.0.0.1 (a free port, printed on the first line of
standard output), serves --connections connections one after the other,
answers the first frame as --reply says (accept, refuse, verify, old-accept,
old-refuse), writes what it read as one JSON line per connection to --log,
and then, with --echo, sends back every data message (unframed, or framed
per session when multiplexing was agreed, answering open-session frames).

  python3 asf_peer.py --selftest   checks the encoder's golden bytes
"""
import argparse
import json
import socket
import struct
import time
import sys
import threading

ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._"


def r64_encode(data):
    out = []
    bits = 0
    nbits = 0
    for b in data:
        bits = (bits << 8) | b
        nbits += 8
        while nbits >= 6:
            nbits -= 6
            out.append(ALPHABET[(bits >> nbits) & 63])
    if nbits:
        out.append(ALPHABET[(bits << (6 - nbits)) & 63])
    return "".join(out)


def r64_decode(text):
    bits = 0
    nbits = 0
    out = bytearray()
    for c in text:
        v = ALPHABET.find(c)
        bits = (bits << 6) | (v if v >= 0 else 0)
        nbits += 6
        if nbits >= 8:
            nbits -= 8
            out.append((bits >> nbits) & 255)
    return bytes(out)


class Reader:
    def __init__(self, data):
        self.d = data
        self.p = 0

    def take(self, n):
        if n < 0 or self.p + n > len(self.d):
            raise ValueError("truncated at %d (+%d of %d)" % (self.p, n, len(self.d)))
        b = self.d[self.p:self.p + n]
        self.p += n
        return b

    def w16(self):
        return struct.unpack(">h", self.take(2))[0]

    def uw16(self):
        return struct.unpack(">H", self.take(2))[0]

    def l32(self):
        return struct.unpack(">i", self.take(4))[0]

    def text(self):
        n = self.w16()
        if n < 1:
            return None
        return self.take(n)[:-1].decode("latin-1")


def text_field(t):
    if t is None:
        return b"\x00\x00"
    b = t.encode("latin-1") + b"\x00"
    return struct.pack(">H", len(b)) + b


def parse_sections(r, out):
    while True:
        tag = r.uw16()
        if tag == 0x7F:
            return
        c = chr(tag) if tag < 128 else "?"
        if c == "h":
            out["db_kind"] = r.w16()
            out["db_flags"] = r.l32()
            names = ["db_server", "database", "third", "log", "g2", "g1"]
            for n in names:
                out[n] = r.text()
        elif c == "j":
            n = r.uw16()
            env = {}
            for _ in range(n):
                k = r.text()
                env[k] = r.text()
            out["env"] = env
        elif c == "k":
            out["id_first"] = r.l32()
            out["id_thread"] = r.l32()
            out["id_word"] = r.l32()
            out["id_host"] = r.text()
            out["id_computer"] = r.text()
            out["id_cwd"] = r.text()
        elif c == "t":
            n = r.uw16()
            body = Reader(r.take(n))
            out["id_uid"] = body.l32()
            out["id_gid"] = body.l32()
        elif c == "i":
            n = r.uw16()
            out["raw"] = r.take(n).hex()
        else:
            n = r.uw16()
            r.take(n)


def parse_body(data, out):
    """The binary body from its 'e' tag up to and with the trailer."""
    r = Reader(data)
    if r.uw16() != ord("e"):
        raise ValueError("no e tag")
    out["version"] = r.l32()
    out["format"] = r.text()
    if r.uw16() != ord("l"):
        raise ValueError("no l tag")
    out["service"] = r.take(12).split(b"\x00")[0].decode("latin-1")
    out["client_version"] = r.text()
    out["text2"] = r.text()
    out["protocol"] = r.text()
    out["words"] = [r.l32(), r.l32(), r.l32()]
    out["cred_kind"] = r.w16()
    out["user"] = r.text()
    out["password"] = r.text()
    st = r.take(8).split(b"\x00")[0].decode("latin-1")
    ver = r.l32()
    pr = r.take(8).split(b"\x00")[0].decode("latin-1")
    opt = r.l32()
    out["names"] = [st, ver, pr, opt]
    parse_sections(r, out)
    out["rest"] = len(data) - r.p


def split_words(line):
    words = []
    i = 0
    if line.startswith(" "):
        words.append("")
        i = 1
    for w in line[i:].replace("\n", " ").split(" "):
        if w:
            words.append(w)
    return words


def parse_text(line, out):
    words = split_words(line)
    out["line_words"] = list(words)
    out["user"] = words[1] if len(words) > 1 else None
    if len(words) > 2 and words[2].startswith("-p"):
        out["password"] = words[2][2:]
        del words[2]
    else:
        out["password"] = None
    out["client_version"] = words[2] if len(words) > 2 else None
    out["text2"] = words[3] if len(words) > 3 else None
    out["options"] = words[4] if len(words) > 4 else None
    env = {}
    for w in words[4:]:
        if not w.startswith("-") and not w.startswith(":") and "=" in w:
            k, v = w.split("=", 1)
            env[k] = v
    out["env"] = env
    for w in reversed(words[4:]):
        if w.startswith(":"):
            tail = r64_decode(w[1:])
            r = Reader(tail)
            tag = r.uw16()
            if tag == ord("m"):
                out["version"] = r.l32()
                st = r.take(8).split(b"\x00")[0].decode("latin-1")
                ver = r.l32()
                pr = r.take(8).split(b"\x00")[0].decode("latin-1")
                opt = r.l32()
                out["names"] = [st, ver, pr, opt]
                out["words"] = [r.l32(), r.l32(), r.l32()]
                out["service"] = r.take(12).split(b"\x00")[0].decode("latin-1")
                out["protocol"] = r.text()
                out["db_kind"] = r.w16()
                out["db_flags"] = r.l32()
                out["db_server"] = r.text()
                parse_sections(r, out)
            elif tag == ord("e"):
                parse_body(tail, out)
            break


def body(version=61, service="dbxserv", names=("kj", 61, "soctcp", 1), error=0,
         secondary=0, identity=True):
    """A server's reply body: 'e', 'l', a status reply 'f', 'k' and 't'."""
    b = struct.pack(">HiH", ord("e"), version, 6) + b"IEEEI\x00"
    b += struct.pack(">H", ord("l")) + service.encode()[:11].ljust(12, b"\x00")
    b += text_field("7.30.T    ") + text_field(None) + text_field("sqli")
    b += struct.pack(">iiih", 0, 0, 0, 0) + text_field(None) + text_field(None)
    b += names[0].encode().ljust(8, b"\x00") + struct.pack(">i", names[1])
    b += names[2].encode().ljust(8, b"\x00") + struct.pack(">i", names[3])
    b += struct.pack(">H", ord("f")) + b"\x00" * 6
    b += struct.pack(">hhHH", error, secondary, 0, 0)
    if identity:
        b += struct.pack(">Hiii", ord("k"), 0, 7, 0)
        b += text_field("peerhost") + text_field("PEERBOX") + text_field("/srv")
        b += struct.pack(">HHii", ord("t"), 8, 1000, 0)
    return b


def header(length, ftype, byte, value=0):
    return struct.pack(">HBBH", length, ftype, byte, value)


def frame(ftype, byte, payload, value=0):
    return header(len(payload) + 6, ftype, byte, value) + payload


class Conn:
    def __init__(self, sock):
        self.s = sock
        self.buf = b""

    def need(self, n):
        while len(self.buf) < n:
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError("peer closed")
            self.buf += chunk

    def take(self, n):
        self.need(n)
        b = self.buf[:n]
        self.buf = self.buf[n:]
        return b

    def take_some(self):
        if not self.buf:
            self.need(1)
        b = self.buf
        self.buf = b""
        return b


def serve(conn, args, log):
    c = Conn(conn)
    rec = {}
    first = c.take(2)
    if first == b"db":
        hdr = r64_decode(c.take(8).decode("latin-1"))
        length, ftype, byte, value = struct.unpack(">HBBH", hdr)
        text = c.take(length - 6)
        rec["form"] = "text"
        rec["prefix"] = "db" + r64_encode(hdr)
        rec["ends_nul"] = text.endswith(b"\x00") and text.count(b"\x00") == 1
        parse_text(text[:-1].decode("latin-1"), rec)
    else:
        rest = c.take(4)
        length, ftype, byte, value = struct.unpack(">HBBH", first + rest)
        payload = c.take(length - 6)
        rec["form"] = "binary"
        rec["code"] = struct.unpack(">H", payload[:2])[0]
        parse_body(payload[2:], rec)
    rec.update({"length": length, "type": ftype, "byte": byte, "value": value})
    asked_mux = bool(byte & 0x80)
    mux = asked_mux and args.mux
    log.write(json.dumps(rec) + "\n")
    log.flush()
    vbyte = 61 | (0x80 if mux else 0)
    if args.reply == "accept":
        f = frame(2, vbyte, struct.pack(">H", 100) + body() + b"\x00\x7f", 4096)
        if args.frame_length:
            f = struct.pack(">H", args.frame_length) + f[2:]
        c.s.sendall(f)
    elif args.reply == "verify":
        c.s.sendall(frame(2, vbyte, struct.pack(">H", 110) + body() + b"\x00\x7f", 4096))
        confirm = struct.pack(">HH", 111, 1 if args.error else 0) + body(error=args.error) + b"\x00\x7f"
        c.s.sendall(frame(6, 0, confirm) if mux else confirm)
    elif args.reply == "refuse":
        c.s.sendall(frame(3, 61, struct.pack(">H", 100) + body(error=args.error) + b"\x00\x7f", 4096))
        return
    elif args.reply == "old-accept":
        c.s.sendall(b"\x00\x0f\x00\x0f" + struct.pack(">HH", 15, 0) + b"\x00" * 12 + struct.pack(">H", 12))
        mux = False
    elif args.reply == "old-refuse":
        c.s.sendall(struct.pack(">Hhhhh", 13, args.error, -111, 0, 0) + struct.pack(">H", 12))
        return
    elif args.reply == "close":
        return
    if not args.echo:
        try:
            c.take_some()
        except EOFError:
            pass
        return
    try:
        if not mux:
            while True:
                data = c.take_some()
                c.s.sendall(data)
        else:
            while True:
                length, ftype, byte, value = struct.unpack(">HBBH", c.take(6))
                payload = c.take(length - 6)
                if ftype == 6 and args.close_on_data:
                    c.s.shutdown(socket.SHUT_RDWR)
                    return
                if ftype == 6 and args.stray_frame_on_data:
                    # Time for every session to wait, then a frame of no
                    # known type ahead of the echo to sessions 1 and 0.
                    time.sleep(0.3)
                    c.s.sendall(frame(99, byte, b"?") + frame(6, 1, payload) + frame(6, 0, payload))
                elif ftype == 6:
                    c.s.sendall(frame(6, byte, payload))
                elif ftype == 10 and args.refuse_sessions:
                    log.write(json.dumps({"form": "refused-session", "session": byte}) + "\n")
                    log.flush()
                    c.s.sendall(header(22, 12, 0x80, 0) + b"\x00" * 16)
                elif ftype == 10:
                    opened = {"form": "open-session", "session": byte}
                    try:
                        parse_body(payload[2:], opened)
                    except ValueError as e:
                        opened["error"] = str(e)
                    log.write(json.dumps(opened) + "\n")
                    log.flush()
                    c.s.sendall(frame(11, 0x80 | byte, struct.pack(">H", 100) + body() + b"\x00\x7f", 4096))
                else:
                    log.write(json.dumps({"form": "unexpected", "type": ftype}) + "\n")
                    log.flush()
    except EOFError:
        pass


GOLDEN_BODY = (
    "0065" "0000003d" "0006" "494545454900"
    "006c" "646278736572760000000000"
    "000b" "372e33302e5420202020" "00"
    "0000"
    "0005" "73716c6900"
    "00000000" "00000000" "00000000"
    "0000" "0000" "0000"
    "6b6a000000000000" "0000003d" "736f637463700000" "00000001"
)


def selftest():
    b = struct.pack(">HiH", ord("e"), 61, 6) + b"IEEEI\x00"
    b += struct.pack(">H", ord("l")) + b"dbxserv".ljust(12, b"\x00")
    b += text_field("7.30.T    ") + text_field(None) + text_field("sqli")
    b += struct.pack(">iiih", 0, 0, 0, 0) + text_field(None) + text_field(None)
    b += b"kj".ljust(8, b"\x00") + struct.pack(">i", 61) + b"soctcp".ljust(8, b"\x00") + struct.pack(">i", 1)
    assert b.hex() == GOLDEN_BODY, b.hex()
    out = {}
    parse_body(b + b"\x00\x7f", out)
    assert out["names"] == ["kj", 61, "soctcp", 1] and out["rest"] == 0, out
    # The text request's first frame of a 100-byte text.
    assert "db" + r64_encode(header(106, 1, 61)) == "dbAGoBPQAA"
    assert "db" + r64_encode(header(106, 1, 61 | 0x80)) == "dbAGoBvQAA"
    assert r64_decode(r64_encode(bytes(range(40)))) == bytes(range(40))
    print("selftest ok")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reply", default="accept",
                    choices=["accept", "refuse", "verify", "old-accept", "old-refuse", "close"])
    ap.add_argument("--error", type=int, default=0)
    ap.add_argument("--mux", action="store_true")
    ap.add_argument("--echo", action="store_true")
    ap.add_argument("--connections", type=int, default=1)
    ap.add_argument("--log", default="/dev/null")
    ap.add_argument("--frame-length", type=int, default=0,
                    help="write this length into the accept frame's header")
    ap.add_argument("--refuse-sessions", action="store_true",
                    help="answer open-session frames with a type-12 refusal")
    ap.add_argument("--close-on-data", action="store_true",
                    help="close the connection at the first framed data message")
    ap.add_argument("--stray-frame-on-data", action="store_true",
                    help="answer a data frame with a frame of unknown type, then echo it to sessions 1 and 0")
    ap.add_argument("--selftest", action="store_true")
    args = ap.parse_args()
    if args.selftest:
        selftest()
        return
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(8)
    ls.settimeout(30)
    print(ls.getsockname()[1], flush=True)
    lock = threading.Lock()

    class Log:
        def __init__(self, f):
            self.f = f

        def write(self, text):
            with lock:
                self.f.write(text)

        def flush(self):
            with lock:
                self.f.flush()

    def one(conn, log):
        conn.settimeout(30)
        try:
            serve(conn, args, log)
        except (EOFError, ValueError, struct.error, socket.timeout, ConnectionError) as e:
            log.write(json.dumps({"form": "error", "error": str(e)}) + "\n")
            log.flush()
        finally:
            conn.close()

    with open(args.log, "a") as f:
        log = Log(f)
        threads = []
        for _ in range(args.connections):
            try:
                conn, _ = ls.accept()
            except socket.timeout:
                break
            t = threading.Thread(target=one, args=(conn, log))
            t.start()
            threads.append(t)
        for t in threads:
            t.join()


if __name__ == "__main__":
    main()
