#!/usr/bin/env python3
"""The SQLI test server: a scripted database-server peer for the SQL client,
the replication API and the command-line front end.

It is written from the protocol's formats and tables (the connection request
and its replies, the SQLI request and reply messages, the replication
command message, the replication catalog), not from the client's code, so
that a misreading on one side is caught by the other.  The connection
request's first exchange is testing/asf_peer's (imported from there).

  python3 sqli_server.py [--script FILE.json] [--log FILE] [--port-file FILE]
                         [--state-dir DIR]

It listens on 127.0.0.1 at a port of the system's choice, prints the port on
the first line of standard output (and writes it to --port-file), serves
every client on its own thread until it is terminated, and writes one JSON
line per exchange to --log: the connection request decoded, each request
decoded with its bytes in hex, each reply in hex.  README.md gives the
script format.  Bad input (truncated messages, counts the bytes cannot hold,
unknown codes) is answered with an error reply where the stream can still be
followed, and otherwise the client is dropped; the server goes on.
"""
import argparse
import hashlib
import json
import os
import re
import signal
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "asf_peer"))

import asf_peer  # noqa: E402
import sqli_wire as W  # noqa: E402
import vrx_message  # noqa: E402

# Error numbers the server answers with when the script names none.
ERR_UNKNOWN_STATEMENT = -201
ERR_BAD_REQUEST = -408
ERR_NO_STATEMENT = -410
ERR_NO_CURSOR = -400


class Log:
    """Exchanges as JSON lines in a file and in memory, under one lock."""

    def __init__(self, path=None):
        self.lock = threading.Lock()
        self.entries = []
        self.f = open(path, "a") if path else None

    def write(self, entry):
        with self.lock:
            self.entries.append(entry)
            if self.f:
                self.f.write(json.dumps(entry, default=_jsonable) + "\n")
                self.f.flush()

    def close(self):
        with self.lock:
            if self.f:
                self.f.close()
                self.f = None


def _jsonable(v):
    if isinstance(v, (bytes, bytearray)):
        return v.hex()
    return str(v)


def load_script(script):
    if script is None:
        return {}
    if isinstance(script, dict):
        return script
    with open(script) as f:
        return json.load(f)


class Rules:
    """The script's "rules": each names the request message it answers
    ("on", a message name or code), conditions on that message's fields
    ("when"; texts match as regular expressions), how often it may fire
    ("times", unlimited when absent), and the reply."""

    def __init__(self, rules):
        self.lock = threading.Lock()
        self.rules = [dict(r) for r in (rules or [])]

    def find(self, msgs):
        with self.lock:
            for r in self.rules:
                if r.get("times", 1) <= 0:
                    continue
                for m in msgs:
                    if not _rule_names(r, m):
                        continue
                    if all(_field_matches(m.get(k), v) for k, v in r.get("when", {}).items()):
                        if "times" in r:
                            r["times"] -= 1
                        return r, m
        return None, None


def _rule_names(rule, m):
    on = rule.get("on")
    return on == m["code"] or on == W.REQUEST_NAMES.get(m["code"])


def _field_matches(have, want):
    if isinstance(want, str) and isinstance(have, str):
        return re.search(want, have) is not None
    return have == want


class Stream:
    """The client's bytes after the connection request: raw, or framed per
    session when multiplexing was agreed.  Keeps a copy of what it read since
    the last mark for the log."""

    def __init__(self, sock, buf=b"", mux=False, session=0):
        self.s = sock
        # What the connection request's reader read past the request: data,
        # or frame bytes when multiplexing.
        self.buf = bytearray() if mux else bytearray(buf)
        self.raw_buf = bytearray(buf) if mux else bytearray()
        self.mux = mux
        self.session = session
        self.seen = bytearray()

    def _fill(self):
        while True:
            if not self.mux:
                chunk = self.s.recv(65536)
                if not chunk:
                    raise EOFError("client closed")
                self.buf += chunk
                return
            hdr = self._raw(6)
            length, ftype, byte, _ = struct.unpack(">HBBH", hdr)
            if length < 6:
                raise W.BadInput("frame length %d" % length)
            payload = self._raw(length - 6)
            if ftype == 6:
                self.session = byte & 0x7F
                self.buf += payload
                return
            if ftype == 10:
                self.s.sendall(asf_peer.frame(11, 0x80 | byte, struct.pack(">H", 100)
                                              + asf_peer.body() + b"\x00\x7f", 4096))
                continue
            raise EOFError("frame type %d ends the session" % ftype)

    def _raw(self, n):
        # Frame bytes are read straight from the socket past any data buffer.
        while len(self.raw_buf) < n:
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError("client closed")
            self.raw_buf += chunk
        b = bytes(self.raw_buf[:n])
        del self.raw_buf[:n]
        return b

    def take(self, n):
        if n < 0:
            raise W.BadInput("negative length")
        while len(self.buf) < n:
            self._fill()
        b = bytes(self.buf[:n])
        del self.buf[:n]
        self.seen += b
        return b

    def mark(self):
        b = bytes(self.seen)
        self.seen = bytearray()
        return b

    def send(self, data):
        if not self.mux:
            self.s.sendall(data)
            return
        for i in range(0, len(data), 32000):
            self.s.sendall(asf_peer.frame(6, self.session, data[i:i + 32000]))


def connect_reply_body(version, error=0, secondary=0, warnings=0, messages=()):
    """A status reply body: asf_peer's 'e', 'l' and 'f' sections with the
    warning bits and message items filled in, then the identity."""
    b = asf_peer.body(version=version, error=error, secondary=secondary, identity=False)
    b = b[:-4] + struct.pack(">HH", warnings & 0xFFFF, len(messages))
    for value, txt in messages:
        t = txt.encode("latin-1")
        b += struct.pack(">HH", value & 0xFFFF, len(t)) + t
    full = asf_peer.body(version=version)
    ident = full[len(asf_peer.body(version=version, identity=False)):]
    return b + ident


class Column:
    def __init__(self, d, offset):
        self.name = d["name"]
        t = d.get("type", "char")
        if isinstance(t, str) and t.lower() not in W.SQL_TYPES:
            raise ValueError("column %s: no type %r" % (self.name, t))
        self.type = W.SQL_TYPES[t.lower()] if isinstance(t, str) else int(t)
        if "precision" in d:
            self.length = d["precision"] << 8 | d.get("scale", 0)
        elif "length" in d:
            self.length = d["length"]
        else:
            # Fixed types carry their storage size; TEXT and BYTE columns
            # are described with the descriptor's 56 bytes.
            self.length = {0: 1, 1: 2, 2: 4, 3: 8, 4: 4, 5: 16 << 8 | 2, 6: 4, 7: 4,
                           8: 16 << 8 | 2, 10: W.YEAR_TO_SECOND, 11: 56, 12: 56,
                           13: 255, 15: 1, 16: 255}.get(self.type & 0x1F, 0)
        self.notnull = bool(d.get("notnull"))
        self.offset = offset
        self.size = W.col_size(self.type, self.length)


class Statement:
    """A statement the server holds under an id: its text, its definition
    (from the script or the catalog), its rows and cursor position."""

    def __init__(self, sid, text, definition):
        self.id = sid
        self.text = text
        self.d = definition
        self.kind = definition.get("kind", 2)
        self.columns = []
        off = 0
        for c in definition.get("columns", []):
            col = Column(c, off)
            self.columns.append(col)
            off += col.size
        if off > 32767:
            raise ValueError("row of %d bytes: a row size travels as a 16-bit value" % off)
        self.rowsize = off
        self.params = []
        self.cursor = None
        self.scroll = False
        self.open = False
        self.pos = 0          # rows handed out by sequential fetches
        self.first_sent = 0   # first row number of the last scroll batch
        self.last_sent = 0
        self.rows = []
        self.inserted = []
        self.blob_inputs = []

    def names(self):
        b = bytearray()
        offs = []
        for c in self.columns:
            offs.append(len(b))
            b += c.name.encode("latin-1") + b"\x00"
        return offs, bytes(b)

    def describe(self):
        offs, names = self.names()
        cols = [(o, c.offset, c.type | (W.NOT_NULL if c.notnull else 0), c.length)
                for o, c in zip(offs, self.columns)]
        return W.rep_describe(self.kind, self.id, self.d.get("counter3", 0),
                              self.rowsize, cols, names)


class Failed(Exception):
    """The request failed; the reply so far ends with the end code."""


class Drop(Exception):
    """Close the connection at once."""


class Session:
    def __init__(self, server, sock, cid):
        self.srv = server
        self.sock = sock
        self.cid = cid
        self.script = server.script
        self.stmts = {}
        self.next_id = 1
        self.current = None
        self.blobs = {}
        self.blob_inputs = []
        self.blob_bytes = 0
        self.next_blob = 1
        self.exit_sent = False
        self.database = None
        self.out = bytearray()
        self.pending_blob = None

    def log(self, entry):
        entry["conn"] = self.cid
        self.srv.log.write(entry)

    # ---- connection request ------------------------------------------
    def first_exchange(self):
        c = asf_peer.Conn(self.sock)
        rec = {"form": "connect"}
        first = c.take(2)
        if first == b"db":
            hdr = asf_peer.r64_decode(c.take(8).decode("latin-1"))
            if len(hdr) < 6:
                raise W.BadInput("short text-form header")
            length, ftype, byte, value = struct.unpack(">HBBH", hdr[:6])
            if length < 7:
                raise W.BadInput("text request of length %d" % length)
            txt = c.take(length - 6)
            rec["request"] = "text"
            asf_peer.parse_text(txt.rstrip(b"\x00").decode("latin-1"), rec)
        else:
            length, ftype, byte, value = struct.unpack(">HBBH", first + c.take(4))
            if length < 8:
                raise W.BadInput("binary request of length %d" % length)
            payload = c.take(length - 6)
            rec["request"] = "binary"
            rec["code"] = struct.unpack(">H", payload[:2])[0]
            asf_peer.parse_body(payload[2:], rec)
        # The password is the client's secret: the log keeps only whether
        # one came.
        if rec.get("password") is not None:
            rec["password"] = "<given>"
            rec["line_words"] = [w if not w.startswith("-p") else "-p<given>"
                                 for w in rec.get("line_words", [])]
        rec.update({"length": length, "type": ftype, "byte": byte})
        self.connect = rec
        self.log(rec)
        cs = self.script.get("connect", {})
        mux = bool(byte & 0x80) and bool(cs.get("mux"))
        vbyte = 61 | (0x80 if mux else 0)
        msgs = [(m.get("value", 0), m.get("text", "")) for m in cs.get("messages", [])]
        body = connect_reply_body(61, cs.get("error", 0), cs.get("secondary", 0),
                                  cs.get("warnings", 0), msgs)
        if cs.get("refuse"):
            self.sock.sendall(asf_peer.frame(3, 61, struct.pack(">H", 100) + body + b"\x00\x7f", 4096))
            raise Drop("refused")
        self.sock.sendall(asf_peer.frame(2, vbyte, struct.pack(">H", 100) + body + b"\x00\x7f", 4096))
        self.stream = Stream(self.sock, c.buf, mux, byte & 0x7F)

    # ---- request loop ------------------------------------------------
    def run(self):
        self.first_exchange()
        while True:
            msgs = []
            try:
                while True:
                    m = W.get_request(self.stream)
                    if m["code"] == W.REPL and not msgs:
                        self.replication(m, self.stream.mark())
                        break
                    if m["code"] == W.EXIT and not msgs:
                        self.exit(self.stream.mark())
                        break
                    if m["code"] in (W.REPL, W.EXIT):
                        raise W.BadInput("message %d inside a request" % m["code"])
                    msgs.append(m)
                    if m["code"] == W.END:
                        break
            except W.BadInput as e:
                self.log({"form": "bad-request", "error": str(e), "messages": msgs,
                          "hex": self.stream.mark().hex()})
                self.stream.send(W.rep_error(ERR_BAD_REQUEST) + W.i16(W.END))
                raise Drop(str(e))
            if not msgs:
                continue
            self.log({"form": "request", "codes": [m["code"] for m in msgs],
                      "messages": [_loggable(m) for m in msgs],
                      "hex": self.stream.mark().hex()})
            self.answer(msgs)

    def send(self, data, label="reply"):
        self.log({"form": label, "hex": bytes(data).hex()})
        self.stream.send(bytes(data))

    def exit(self, raw):
        self.log({"form": "request", "codes": [56], "messages": [{"code": 56, "name": "exit"}],
                  "hex": raw.hex()})
        if self.exit_sent:
            # The client's answer to our own exit reply needs none.
            self.exit_sent = False
            return
        self.send(W.i16(self.script.get("exit_reply", 56)))
        # The client releases the association next: whatever else comes is
        # logged, not taken for a request.
        rest = bytearray()
        try:
            while True:
                rest += self.stream.take(1)
        except (EOFError, OSError):
            pass
        self.stream.mark()
        self.log({"form": "after-exit", "hex": bytes(rest).hex()})
        raise EOFError("client released after exit")

    def replication(self, m, raw):
        entry = {"form": "replication", "command": m["command"], "hex": raw.hex()}
        try:
            decoded = vrx_message.decode_payload(m["command"], m["payload"])
        except W.BadInput as e:
            decoded = None
            entry["error"] = str(e)
        entry["decoded"] = decoded
        self.log(entry)
        rule, _ = self.srv.rules.find([dict(m, **(decoded or {}))])
        if rule is not None:
            result, index = rule.get("result", 0), rule.get("index", 0)
            if rule.get("apply") and decoded and self.srv.catalog:
                self.srv.catalog.apply(decoded)
            for item in rule.get("reply", []):
                if "drop" in item:
                    raise Drop("script")
                if "stall" in item:
                    time.sleep(item["stall"])
        elif decoded is None:
            result, index = self.script.get("bad_payload_result", 101), 0
        elif self.srv.catalog:
            result, index = self.srv.catalog.apply(decoded)
        else:
            result, index = 0, 0
        self.send(vrx_message.reply(result, index))

    def answer(self, msgs):
        self.out = bytearray()
        rule, m = self.srv.rules.find(msgs)
        end = True
        if rule is not None:
            for item in rule.get("reply", []):
                end = self.reply_item(item) and end
        else:
            try:
                for msg in msgs:
                    getattr(self, "on_" + msg["name"], self.on_other)(msg)
            except Failed:
                pass
            if self.exit_sent:
                end = False
        if end:
            self.out += W.i16(W.END)
        self.send(self.out)

    def reply_item(self, item):
        """One scripted reply item; False when the reply must not be ended
        with the end code."""
        if "raw" in item:
            self.out += bytes.fromhex(item["raw"])
        if "error" in item:
            e = item["error"] if isinstance(item["error"], dict) else {"code": item["error"]}
            self.out += W.rep_error(e["code"], e.get("isam", 0), e.get("offset", 0),
                                    e.get("message", ""))
        if "counted_error" in item:
            e = item["counted_error"]
            self.out += W.rep_counted_error(e.get("rows", 0), e["code"], e.get("isam", 0),
                                            e.get("offset", 0), e.get("message", ""))
        if "done" in item:
            d = item["done"] or {}
            self.out += W.rep_done(d.get("warnings", 0), d.get("rows", 0),
                                   d.get("rowid", 0), d.get("serial", 0))
        if "version" in item:
            self.out += W.rep_version(item["version"])
        if "dormant" in item:
            self.out += W.rep_dormant(item["dormant"])
        if "counters" in item:
            self.out += W.rep_counters(*item["counters"])
        if "position" in item:
            self.out += W.rep_position(item["position"])
        if "statement_done" in item:
            self.out += W.i16(10)
        if "redirect" in item:
            r = item["redirect"]
            self.out += W.rep_redirect(r.get("server", ""), r.get("database", ""),
                                       r.get("kind", 2), r.get("flags", 3),
                                       r.get("third", ""), r.get("fourth", ""))
        if "words" in item:
            self.out += b"".join(W.i16(w) for w in item["words"])
        if "stall" in item:
            time.sleep(item["stall"])
        if "drop" in item:
            self.stream.send(bytes(self.out))
            raise Drop("script")
        if "exit" in item:
            self.out += W.i16(W.EXIT)
            self.exit_sent = True
            return False
        return item.get("end", True)

    # ---- built-in answers, one per request message -------------------
    def on_other(self, m):
        self.out += W.rep_error(ERR_BAD_REQUEST)
        raise Failed()

    def on_end(self, m):
        pass

    def on_prepare_end(self, m):
        pass

    def on_server_version(self, m):
        self.out += W.rep_version(self.script.get("version", "7.30.UC1"))

    def on_environment(self, m):
        self.env = dict(m["env"])

    def on_dormant_check(self, m):
        self.out += W.rep_dormant(self.script.get("dormant", 0))

    def on_database(self, m):
        dbs = self.script.get("databases", {})
        d = dbs.get(m["database"], dbs.get("*", {}))
        if "error" in d:
            self.reply_item({"error": d["error"]})
            raise Failed()
        if "redirect" in d:
            self.reply_item({"redirect": d["redirect"]})
        self.database = m["database"]
        self.stmts.clear()
        self.out += W.rep_done(d.get("warnings", self.script.get("database_warnings", 0)))

    def new_statement(self, text):
        definition = None
        if self.srv.catalog:
            definition = self.srv.catalog.statement(text)
        if definition is None:
            for d in self.script.get("statements", []):
                if re.search(d["match"], text, re.S):
                    definition = d
                    break
        if definition is None:
            self.out += W.rep_error(self.script.get("unknown_statement_error",
                                                    ERR_UNKNOWN_STATEMENT), 0, 0, text[:40])
            raise Failed()
        st = Statement(self.next_id, text, definition)
        self.next_id = self.next_id % 32000 + 1
        self.stmts[st.id] = st
        self.current = st
        return st

    def on_command(self, m):
        self.new_statement(m["text"])

    on_prepare = on_command

    def statement(self):
        if self.current is None:
            self.out += W.rep_error(ERR_NO_STATEMENT)
            raise Failed()
        return self.current

    def fail_at(self, st, stage):
        e = st.d.get("error")
        if e is not None and st.d.get("error_at", "describe") == stage:
            self.reply_item({"error": e})
            raise Failed()

    def on_describe(self, m):
        st = self.statement()
        self.fail_at(st, "describe")
        self.out += st.describe()

    on_deferred_describe = on_describe

    def on_statement_id(self, m):
        st = self.stmts.get(m["id"])
        if st is None and m["id"] <= 0 and self.current is not None:
            st = self.current  # the statement this request prepared
        if st is None:
            self.out += W.rep_error(ERR_NO_STATEMENT)
            raise Failed()
        self.current = st

    def on_cursor_name(self, m):
        self.statement().cursor = m["cursor"]

    def on_values(self, m):
        self.statement().params = [v["value"] for v in m["values"]]

    def on_blob_values(self, m):
        st = self.statement()
        self.pending_blob = {"count": m["count"], "values": [], "cur": bytearray()}
        st.blob_inputs = self.pending_blob["values"]

    def on_blob_segment(self, m):
        p = self.pending_blob
        if p is None:
            self.out += W.rep_error(ERR_BAD_REQUEST)
            raise Failed()
        if m["data"]:
            # The values a connection sends are kept for the rows that send
            # them back; their sum is bounded so no client exhausts memory.
            self.blob_bytes += len(m["data"])
            if self.blob_bytes > W.MAX_BLOB_BYTES:
                raise Drop("TEXT/BYTE values above %d bytes" % W.MAX_BLOB_BYTES)
            p["cur"] += m["data"]
            return
        value = bytes(p["cur"])
        p["values"].append(value)
        self.blob_inputs.append(value)
        self.log({"form": "blob-in", "length": len(value),
                  "sha256": hashlib.sha256(value).hexdigest(),
                  "hex": value.hex() if len(value) <= 4096 else None})
        p["cur"] = bytearray()

    def on_blob_abort(self, m):
        if self.pending_blob is not None:
            self.log({"form": "blob-abort", "received": len(self.pending_blob["cur"])})
            self.pending_blob["cur"] = bytearray()

    def on_scroll_cursor(self, m):
        self.statement().scroll = True

    def on_hold_cursor(self, m):
        pass

    def on_auto_free(self, m):
        pass

    def on_open(self, m):
        st = self.statement()
        self.fail_at(st, "open")
        st.rows = self.result_rows(st)
        st.open = True
        st.pos = 0
        st.first_sent = st.last_sent = 0

    on_open_option = on_open

    def result_rows(self, st):
        if st.d.get("echo_values"):
            return echo_row(st)
        if st.d.get("catalog") and self.srv.catalog:
            return self.srv.catalog.rows(st.d, st.params)
        return [list(r) for r in st.d.get("rows", [])]

    def encode_row(self, st, values):
        b = bytearray()
        for col, v in zip(st.columns, list(values) + [None] * (len(st.columns) - len(values))):
            if col.type & 0x1F in (11, 12):
                b += self.blob_descriptor(v)
            else:
                b += W.encode_column(col.type, col.length, v)
        return bytes(b)

    def blob_descriptor(self, v):
        layout = self.script.get("blob_layout")
        if v is None:
            return W.blob_desc(0, 0, null=True, layout=layout)
        data = blob_value(v, self.blob_inputs)
        bid = self.next_blob
        self.next_blob += 1
        self.blobs[bid] = data
        flag10 = isinstance(v, dict) and v.get("flag10", False)
        return W.blob_desc(bid, len(data), flag10=flag10, layout=layout)

    def send_rows(self, st, first, size):
        """Rows from index first that fit size bytes (at least one)."""
        n = max(1, size // st.rowsize) if st.rowsize > 0 else 1
        batch = st.rows[first:first + n]
        for r in batch:
            self.out += W.rep_row(self.encode_row(st, r))
        return len(batch)

    def on_fetch(self, m):
        st = self.statement()
        if not st.open:
            self.out += W.rep_error(ERR_NO_CURSOR)
            raise Failed()
        self.fail_at(st, "fetch")
        st.pos += self.send_rows(st, st.pos, m["size"])
        if st.pos >= len(st.rows):
            self.out += W.rep_done(0, st.pos)

    def on_scroll_fetch(self, m):
        st = self.statement()
        if not st.open:
            self.out += W.rep_error(ERR_NO_CURSOR)
            raise Failed()
        t, pos, size = m["type"], m["position"], m["size"]
        total = len(st.rows)
        n = max(1, size // st.rowsize) if st.rowsize > 0 else 1
        if t == 1:
            start = st.last_sent + 1
        elif t == 2:
            end_row = st.first_sent - 1
            start = max(1, end_row - n + 1)
            n = end_row - start + 1
        elif t == 3:
            start = 1
        elif t == 4:
            start = total
        elif t == 5:
            start = st.first_sent if st.first_sent else 1
        elif t == 6:
            start = pos
        elif t == 7:
            start = st.first_sent + pos
        else:
            start = 0
        if start < 1 or start > total or n < 1:
            return
        batch = st.rows[start - 1:start - 1 + n]
        for r in batch:
            self.out += W.rep_row(self.encode_row(st, r))
        st.first_sent, st.last_sent = start, start + len(batch) - 1
        self.out += W.rep_position(start)

    def on_execute(self, m):
        st = self.statement()
        self.fail_at(st, "execute")
        if st.kind == 2:
            rows = self.result_rows(st)
            if rows:
                self.out += W.rep_row(self.encode_row(st, rows[0]))
            self.out += W.rep_done(0, min(1, len(rows)))
        else:
            self.out += W.rep_done(0, st.d.get("rows_processed", 0),
                                   st.d.get("rowid", 0), st.d.get("serial", 0))

    def on_put_rows(self, m):
        st = self.statement()
        if st.rowsize != m["rowsize"] and m["rowsize"]:
            self.out += W.rep_error(self.script.get("row_size_error", -403))
            raise Failed()
        rows = []
        for r in m.get("rows", []):
            vals = []
            for col in st.columns:
                raw = r[col.offset:col.offset + col.size]
                v = W.decode_column(col.type, col.length, raw)
                vals.append(v)
            rows.append(vals)
        st.inserted.extend(rows)
        self.log({"form": "rows-in", "statement": st.id, "rows": rows})
        self.out += W.rep_done(0, len(rows))

    def on_close(self, m):
        self.statement().open = False

    def on_release(self, m):
        st = self.statement()
        self.stmts.pop(st.id, None)

    def on_fetch_blob(self, m):
        data = self.blobs.get(m["desc"]["id"])
        if data is None:
            self.out += W.rep_error(self.script.get("unknown_blob_error", -608))
            raise Failed()
        self.out += W.segments(data, self.script.get("segment_size", 1024))

    def on_blob_array(self, m):
        pass


def echo_row(st):
    """The one row of an "echo_values" statement: the input values of its
    values message in order, each as the server decoded it (NULL as None,
    a packed decimal as its text); columns beyond the values are NULL."""
    return [[p if not isinstance(p, dict) else None for p in st.params]]


def blob_value(v, inputs):
    """The bytes of a TEXT/BYTE value in a script row: a text, or a dict
    with "hex", "repeat" and "times", or "input" (the n-th value this
    connection sent, so a value can travel both ways)."""
    if isinstance(v, str):
        return v.encode("latin-1")
    if "hex" in v:
        return bytes.fromhex(v["hex"])
    if "repeat" in v:
        return v["repeat"].encode("latin-1") * v.get("times", 1)
    if "input" in v:
        k = v["input"]
        return inputs[k] if -len(inputs) <= k < len(inputs) else b""
    return b""


def _loggable(m):
    out = {}
    for k, v in m.items():
        if k == "payload":
            out[k] = v.hex()
        elif k == "data":
            out[k] = v.hex() if len(v) <= 64 else {"length": len(v)}
        elif k == "rows":
            out[k] = [r.hex() for r in v]
        else:
            out[k] = v
    return out


class Server:
    """The listener: one thread accepting, one per client."""

    def __init__(self, script=None, log_path=None, state_dir=None):
        self.script = load_script(script)
        self.rules = Rules(self.script.get("rules"))
        # A script's statement that cannot be described is refused at start.
        for i, d in enumerate(self.script.get("statements", [])):
            try:
                re.compile(d["match"])
                Statement(0, "", d)
            except (KeyError, ValueError, TypeError, re.error) as e:
                raise ValueError("statement %d of the script: %s" % (i, e))
        self.log = Log(log_path)
        self.catalog = None
        if state_dir is not None or self.script.get("catalog") is not None:
            import catalog
            self.catalog = catalog.Catalog(state_dir, self.script.get("catalog") or {},
                                           self.script.get("catalog_results"))
        self.ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.ls.bind(("127.0.0.1", 0))
        self.ls.listen(16)
        self.port = self.ls.getsockname()[1]
        self.threads = []
        self.stopping = False
        self.count = 0
        self.count_lock = threading.Lock()
        self.timeout = self.script.get("client_timeout", 60)

    def start(self):
        t = threading.Thread(target=self.accept_loop, daemon=True)
        t.start()
        self.acceptor = t
        return self

    def accept_loop(self):
        while not self.stopping:
            try:
                conn, _ = self.ls.accept()
            except OSError:
                return
            with self.count_lock:
                self.count += 1
                cid = self.count
            t = threading.Thread(target=self.serve, args=(conn, cid), daemon=True)
            t.start()
            self.threads.append(t)

    def serve(self, conn, cid):
        conn.settimeout(self.timeout)
        s = Session(self, conn, cid)
        try:
            s.run()
        except EOFError as e:
            s.log({"form": "closed", "reason": str(e)})
        except Drop as e:
            s.log({"form": "dropped", "reason": str(e)})
        except (W.BadInput, ValueError, struct.error, KeyError, IndexError) as e:
            s.log({"form": "dropped", "reason": "bad input: %s" % e})
        except (socket.timeout, OSError) as e:
            s.log({"form": "dropped", "reason": "socket: %s" % e})
        except Exception as e:  # a fault of the server itself: logged, the others go on
            s.log({"form": "dropped", "reason": "internal: %r" % e})
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def stop(self):
        self.stopping = True
        try:
            self.ls.close()
        except OSError:
            pass
        for t in self.threads:
            t.join(2)
        if self.catalog:
            self.catalog.close()
        self.log.close()


def main():
    ap = argparse.ArgumentParser(description="SQLI test server")
    ap.add_argument("--script", help="JSON script (README.md)")
    ap.add_argument("--log", help="JSON-lines log of every exchange")
    ap.add_argument("--port-file", help="file that receives the port")
    ap.add_argument("--state-dir", help="folder of the replication catalog database")
    args = ap.parse_args()
    try:
        srv = Server(args.script, args.log, args.state_dir).start()
    except (OSError, ValueError) as e:
        print("sqli_server: %s" % e, file=sys.stderr)
        sys.exit(2)
    if args.port_file:
        # Written whole under a temporary name, so a reader never sees half.
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % srv.port)
        os.replace(tmp, args.port_file)
    print(srv.port, flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: done.set())
    signal.signal(signal.SIGINT, lambda *a: done.set())
    done.wait()
    srv.stop()


if __name__ == "__main__":
    main()
