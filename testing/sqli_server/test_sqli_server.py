"""Tests of the SQLI test server: its decoders and encoders against bytes
worked out by hand from the message tables, its script engine, several
clients at once, and bad input."""
import os
import socket
import struct
import sys
import subprocess
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import sqli_server as S  # noqa: E402
import sqli_testclient as T  # noqa: E402
import sqli_wire as W  # noqa: E402
import vrx_message as V  # noqa: E402


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


class ServerCase(unittest.TestCase):
    script = {}

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.logpath = os.path.join(self.tmp.name, "log.jsonl")
        self.srv = S.Server(self.script_for_test(), self.logpath).start()
        self.clients = []

    def script_for_test(self):
        return self.script

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.srv.stop()
        self.tmp.cleanup()

    def client(self, **kw):
        c = T.Client(self.srv.port, **kw)
        self.clients.append(c)
        return c

    def log(self, form=None):
        time.sleep(0.05)
        entries = T.read_log(self.logpath)
        return [e for e in entries if form is None or e["form"] == form]


class RequestDecoders(unittest.TestCase):
    CASES = [
        ("0035", {"code": 53}),
        ("0054", {"code": 84}),
        ("0038", {"code": 56}),
        # DATABASE "abc": odd length, pad byte, then the mode.
        ("0024 0003 616263 00 0001", {"code": 36, "database": "abc", "mode": 1}),
        # command text: 1 input, 9 bytes of text and the pad.
        ("0001 0001 0009 73656c6563742031 3f 00", {"code": 1, "inputs": 1, "text": "select 1?"}),
        ("0002 0000 0004 7365 6c31", {"code": 2, "params": 0, "text": "sel1"}),
        ("0003 0005 635f637572 00", {"code": 3, "cursor": "c_cur"}),
        ("0004 fffe", {"code": 4, "id": -2}),
        ("0009 1000", {"code": 9, "size": 4096}),
        ("0017 0006 00000019 1000", {"code": 23, "type": 6, "position": 25, "size": 4096}),
        ("0029 0002", {"code": 41, "count": 2}),
        ("005c 0002", {"code": 92, "count": 2}),
        ("0027 0003 414243 00", {"code": 39, "data": b"ABC"}),
        # put rows: row size 3, two rows, each padded to 4 bytes.
        ("0011 0003 0002 616263 00 646566 00", {"code": 17, "rowsize": 3, "rows": [b"abc", b"def"]}),
        ("0011 0000 0005", {"code": 17, "rowsize": 0, "buffered": 5}),
        ("0060 0002 0003 000461", {"code": 96, "command": 2, "payload": h("000461")}),
    ]

    def test_each_request_against_hand_bytes(self):
        for hexs, want in self.CASES:
            src = W.Bytes(h(hexs))
            got = W.get_request(src)
            for k, v in want.items():
                self.assertEqual(got[k], v, hexs)
            self.assertEqual(src.left(), 0, hexs)

    def test_values_message_by_type(self):
        # SMALLINT 7; INTEGER NULL (no data); CHAR "ab"; FLOAT 1.5 in client
        # order; DECIMAL 123.45 packed as a string; SMALLFLOAT 1.5.
        data = h("0005 0006"
                 "0001 0000 0500 0007"
                 "0002 ffff 0000"
                 "0000 0000 0000 0002 6162"
                 "0003 0000 0000 000000000000f83f"
                 "0005 0000 0502 0004 c201172d"
                 "0004 0000 0000 0000c03f")
        m = W.get_request(W.Bytes(data))
        self.assertEqual([v["value"] for v in m["values"]],
                         [7, None, "ab", 1.5, "123.45", 1.5])

    def test_environment_pairs_and_length(self):
        data = h("0051 0006 0012 0006 0002 0006 444250415448 0001 2e00 0000 0000")
        m = W.get_request(W.Bytes(data))
        self.assertEqual(m["env"], [["DBPATH", "."]])
        self.assertTrue(m["length_ok"])
        bad = h("0051 0006 0013 0006 0002 0006 444250415448 0001 2e00 0000 0000")
        self.assertFalse(W.get_request(W.Bytes(bad))["length_ok"])

    def test_bad_requests_are_refused(self):
        for hexs in ["00", "0024 0005 6162", "0001 0000 fff0", "0005 ffff",
                     "0011 7fff 7fff", "0027 ffff", "7777", "0024 0003 616263"]:
            with self.assertRaises(W.BadInput, msg=hexs):
                W.get_request(W.Bytes(h(hexs)))


class ReplyEncoders(unittest.TestCase):
    def test_against_hand_bytes(self):
        cases = [
            (W.rep_version("7.30"), "0035 0004 372e3330"),
            (W.rep_dormant(1), "0054 0001"),
            (W.rep_error(-206, -111, 3, "abc"), "000d ff32 ff91 0003 0003 616263 00"),
            (W.rep_error(-368, 1, 2, "ignored"), "000d fe90 0001 0002"),
            (W.rep_counted_error(5, -100), "0012 00000005 ff9c 0000 0000 0000"),
            (W.rep_done(0x41, 2, 3, 4), "000f 0041 00000002 00000003 00000004"),
            (W.rep_row(b"abc"), "000e 0000 0003 616263 00"),
            (W.rep_position(11), "0019 0000000b"),
            (W.rep_counters(1, 2), "0037 00000001 00000002"),
            (W.rep_segment(b"x"), "0027 0001 7800"),
            (W.rep_redirect("s", "db", 2, 3), "0056 0001 7300 0002 6462 0002 00000003 0000 0000"),
            # describe: SELECT (2), id 1, counter 0, row size 14, two
            # columns: "a" CHAR(10) at 0 NOT NULL, "bc" INTEGER at 10.
            (W.rep_describe(2, 1, 0, 14, [(0, 0, 0x100, 10), (2, 10, 2, 4)], b"a\x00bc\x00"),
             "0008 0002 0001 00000000 000e 0002 0005"
             "0000 0000 0100 000a 0002 000a 0002 0004 6100626300 00"),
        ]
        for got, want in cases:
            self.assertEqual(got.hex(), want.replace(" ", ""))

    def test_segments_split_at_1024(self):
        data = bytes(range(256)) * 10  # 2560 bytes
        b = W.segments(data)
        src = W.Bytes(b)
        lengths = []
        while src.left():
            self.assertEqual(W.get_i16(src), 39)
            lengths.append(len(W.get_padded(src, W.get_i16(src))))
        self.assertEqual(lengths, [1024, 1024, 512, 0])


class PackedValues(unittest.TestCase):
    def test_decimal_examples(self):
        for value, n, want in [("123.45", 4, "c201172d"), ("-123.45", 4, "3d624c37"),
                               ("0.5", 4, "c0320000"), ("-0.5", 4, "3f320000"),
                               ("-1", 4, "3e630000"), ("0", 4, "80000000"),
                               (None, 4, "00000000"), ("1.005", 3, "c10101")]:
            self.assertEqual(W.dec_pack(value, n).hex(), want, value)
            if value not in ("1.005",):
                back = W.dec_unpack(h(want))
                self.assertEqual(None if back is None else float(back),
                                 None if value is None else float(value))

    def test_datetime_year_to_second(self):
        b = W.encode_column(10, W.YEAR_TO_SECOND, "1998-01-02 03:04:05")
        self.assertEqual(b.hex(), "c7136201020304" "05")
        self.assertEqual(W.decode_column(10, W.YEAR_TO_SECOND, b), "1998-01-02 03:04:05")

    def test_row_storage_nulls(self):
        for t, ln, want in [(0, 3, "000000"), (1, 2, "8000"), (2, 4, "80000000"),
                            (3, 8, "ff" * 8), (4, 4, "ff" * 4), (13, 3, "01000000")]:
            self.assertEqual(W.encode_column(t, ln, None).hex(), want)
            self.assertIsNone(W.decode_column(t, ln, h(want)))


class ReplicationPayloads(unittest.TestCase):
    NAME18 = "abcdefghijklmnopqr"
    GOLDEN = [
        (2, {"name": "abc"}, "0004 0004 61626300" + "00" * 15),
        (3, {"name": "r1", "names": ["s1", "s2"]},
         "0004 0003 723100 0002 0003 733100 0003 733200" + "00" * 48),
        (38, {"name": NAME18, "mode": 2}, "0004 0013" + NAME18.encode().hex() + "00 00000002"),
        (23, {"from": "1998-01-01 00:00:00"}, "0004 0005 c713620101 0000 0000 0000"),
        (23, {"from": "1998-01-01 00:00:00", "to": "1999-12-31 23:59:59", "flag": 1},
         "0004 0005 c713620101 0001 0008 c713630c 1f173b3b 0001"),
        (1, {"name": "r", "call_flags": 2, "def_flags": 0x10100,
             "parts": [{"mode": 2, "database": "d", "server": "s", "owner": "",
                        "table": "t", "select": "select * from t"}],
             "primary": {"type": 2, "procedure": "myproc", "mode": 2},
             "schedule": {"type": 2, "minute": 30, "hour": 1}},
         "0004 0002 7200 00000002 0001"
         " 00000002 0002 6400 0002 7300 0001 00 0002 7400 0010 73656c656374202a2066726f6d207400"
         " 00010100 0002 0007 6d7970726f6300 0002 0000 0002 001e 0001 0000 0000" + "00" * 200),
        # Without the value 2 in the call flags no participant is sent.
        (1, {"name": "r", "call_flags": 0, "parts": [{"select": "x"}], "primary": {"type": 4}},
         "0004 0002 7200 00000000 0000 00000000 0004 0000" + "0000" * 5 + "00" * 17),
        (15, {"name": "g", "action": 1, "names": ["r1", "r22"]},
         "0004 0002 6700 0001 0002 0003 723100 0004 72323200"),
        (24, {"name": "srv", "seq": 12}, "0004 0004 73727600 0000000c"),
        (13, {"name": "g", "group_flags": 0x20, "names": ["r1"]},
         "0004 0002 6700 00000020 0001 0003 723100" + "0000" * 5 + "00" * 33),
        (30, {}, ""),
        # A name of 19 bytes or more goes as its first 19 bytes, no NUL.
        (39, {"name": NAME18 + "st"}, "0004 0013" + (NAME18 + "s").encode().hex()),
    ]

    def test_golden_payloads(self):
        for code, msg, want in self.GOLDEN:
            self.assertEqual(V.encode_payload(code, msg).hex(), want.replace(" ", ""), code)

    def test_whole_message(self):
        self.assertEqual(V.encode_message(2, {"name": "abc"}).hex(),
                         "0060 0002 0017 0004 0004 61626300".replace(" ", "") + "00" * 15)

    def test_reserved_lengths(self):
        full = {"name": self.NAME18, "flags": 0x5F, "high_flags": 1, "idle": 30,
                "sendq": self.NAME18, "recvq": self.NAME18, "atsdir": "a" * 128,
                "risdir": "r" * 128, "sync": self.NAME18}
        p = V.encode_payload(8, full)
        self.assertEqual(len(p), 352)
        self.assertEqual(V.decode_payload(8, p)["slack"], 0)
        two = {"type": 2, "procedure": "p", "mode": 1}
        self.assertEqual(len(V.encode_payload(36, {"name": "r", "primary": two, "secondary": two})), 309)
        self.assertEqual(len(V.encode_payload(36, {"name": "r", "primary": {"type": 1}})), 41)
        self.assertEqual(len(V.encode_payload(7, {"name": "r", "parts": [{"select": "ab"}] * 2})),
                         27 + 2 * 85)
        self.assertEqual(len(V.encode_payload(4, {"name": "r"})), 25)

    def test_every_command_decodes_what_the_encoder_wrote(self):
        part = {"mode": 1, "database": "db", "server": "s1", "owner": "own",
                "table": "tab", "select": "select a from tab"}
        sched = {"type": 4, "minute": 5, "hour": 6, "day": 7, "spare": 0}
        samples = {
            1: {"name": "r", "call_flags": 2, "parts": [part, dict(part, server="s2")],
                "def_flags": 0x1000102, "primary": {"type": 1},
                "secondary": {"type": 2, "procedure": "sp", "mode": 1}, "schedule": sched},
            7: {"name": "r", "action": 2, "parts": [part]},
            8: {"name": "s", "flags": 0x25, "high_flags": 0, "idle": 9, "recvq": "q"},
            13: {"name": "g", "group_flags": 0x40, "names": ["a", "b"], "schedule": sched},
            15: {"name": "g", "action": 2, "names": ["a"]},
            20: {"name": "g", "group_flags": 0x20, "schedule": sched},
            23: {"from": "2001-02-03 04:05:06.789", "to": "2001-02-04 00:00:00", "flag": 0},
            24: {"name": "s", "seq": 99},
            25: {"name": "t", "flag": 2},
            36: {"name": "r", "schedule": sched, "def_flags": 0x2000,
                 "primary": {"type": 2, "procedure": "p", "mode": 2}, "secondary": {"type": 0}},
            37: {"name": "r", "parts": [part]},
            38: {"name": "s", "mode": 1},
        }
        for code in V.COMMANDS:
            msg = samples.get(code) or samples.get({32: 8, 35: 24}.get(code, 0)) or \
                {"name": "x%d" % code, "names": ["s1", "s2"]}
            got = V.decode_payload(code, V.encode_payload(code, msg))
            self.assertTrue(got["slack_zero"], code)
            for k, want in msg.items():
                if k not in got:
                    continue  # a field this command does not carry
                if k == "schedule":
                    want = dict({"spare": 0}, **want)
                self.assertEqual(got[k], want, (code, k))

    def test_bad_payloads(self):
        for code, hexs in [(2, "0005 0001 61"), (2, "0004 0014" + "61" * 20), (3, "0004 0001 00 ffff"),
                           (23, "0004 0001 c7 0000 0000"), (23, "0004 0005 c713620101 0007"),
                           (99, "0004 0001 00"), (7, "0004 0001 00 0001 0001 00000000")]:
            with self.assertRaises(W.BadInput, msg=(code, hexs)):
                V.decode_payload(code, h(hexs))


class ReplicationExchange(ServerCase):
    script = {"rules": [{"on": "replication", "when": {"command": 3}, "result": 33, "index": 2},
                        {"on": "replication", "when": {"name": "^bad"}, "result": 31}]}

    def test_results_from_the_script(self):
        c = self.client()
        self.assertEqual(c.ask(V.encode_message(2, {"name": "abc"}).hex(), 4), "00000000")
        self.assertEqual(c.ask(V.encode_message(3, {"name": "r", "names": ["a", "b"]}).hex(), 4),
                         "00210002")
        self.assertEqual(c.ask(V.encode_message(5, {"name": "badrepl"}).hex(), 4), "001f0000")
        # A payload that does not decode still gets its two words.
        self.assertEqual(c.ask("0060 0002 0003 000700", 4), "00650000")
        logged = self.log("replication")
        self.assertEqual(logged[1]["decoded"]["names"], ["a", "b"])
        self.assertEqual(logged[0]["hex"], V.encode_message(2, {"name": "abc"}).hex())
        self.assertIn("error", logged[3])


def text_msg(code, txt, first=0):
    """Request 1 (first = input count) or 2 (first = '?' count) by hand."""
    b = txt.encode()
    return "%04x %04x %04x %s%s" % (code, first, len(b), b.hex(), "00" if len(b) & 1 else "")


COLUMNS = [{"name": "c", "type": "char", "length": 10}, {"name": "i", "type": "integer"},
           {"name": "f", "type": "float"}, {"name": "d", "type": "decimal", "precision": 8, "scale": 2},
           {"name": "v", "type": "varchar", "length": 20}, {"name": "s", "type": "smallint"}]
DESCRIBE = ("0008 0002 0001 00000000 0032 0006 000c"
            " 0000 0000 0000 000a  0002 000a 0002 0004  0004 000e 0003 0008"
            " 0006 0016 0005 0802  0008 001b 000d 0014  000a 0030 0001 0002"
            " 6300 6900 6600 6400 7600 7300")
ROW1 = ("000e 0000 0032 61626320202020202020 00000007 000000000000f83f c10c320000"
        " 02 6869" + "00" * 18 + " fffd")
ROW2 = "000e 0000 0032" + "00" * 10 + "80000000" + "ff" * 8 + "00" * 5 + "01" + "00" * 20 + "8000"
DONE2 = "000f 0000 00000002 00000000 00000000"
END = "000c"


def x(*parts):
    return "".join(p.replace(" ", "") for p in parts)


class Cursors(ServerCase):
    script = {"statements": [
        {"match": "^select c, i, f, d, v, s from t$", "columns": COLUMNS,
         "rows": [["abc", 7, 1.5, "12.50", "hi", -3], [None] * 6]},
        {"match": "^select n from big$", "columns": [{"name": "n", "type": "char", "length": 300}],
         "rows": [["r%d" % i] for i in range(30)]},
        {"match": "^update", "kind": 4, "rows_processed": 3},
        {"match": "^select bad", "columns": COLUMNS, "error": {"code": -244, "isam": -107},
         "error_at": "open"}]}

    def test_declare_open_fetch_close_release(self):
        c = self.client()
        sel = text_msg(1, "select c, i, f, d, v, s from t")
        self.assertEqual(c.ask(x(sel, "0016 0031 000c"), 78), x(DESCRIBE, END))
        self.assertEqual(c.ask("0004 0001 0003 0005 635f637572 00 0006 000c", 2), END)
        self.assertEqual(c.ask("0004 0001 0009 1000 000c", 56 * 2 + 18), x(ROW1, ROW2, DONE2, END))
        self.assertEqual(c.ask("0004 0001 000a 000b 000c", 2), END)
        # The released id is gone.
        self.assertEqual(c.ask("0004 0001 0006 000c", 12), x("000d fe66 0000 0000 0000", END))
        msgs = self.log("request")[1]["messages"]
        self.assertEqual([m["name"] for m in msgs], ["statement_id", "cursor_name", "open", "end"])
        self.assertEqual(msgs[1]["cursor"], "c_cur")

    def test_combined_open_and_fetch_in_one_request(self):
        c = self.client()
        req = x(text_msg(1, "select c, i, f, d, v, s from t"), "0016 0031 0004 ffff 0006 0004 ffff 0009 1000 000c")
        self.assertEqual(c.ask(req, 76 + 56 * 2 + 18), x(DESCRIBE, ROW1, ROW2, DONE2, END))

    def test_deferred_prepare_travels_with_the_open(self):
        c = self.client()
        # prepare (2), deferred describe (111), prepare end, then the open
        # naming the statement by id 0, in one request.
        req = x(text_msg(2, "select c, i, f, d, v, s from t"), "006f 0031 0004 0000",
                "0003 0001 6300 0006 000c")
        self.assertEqual(c.ask(req, 78), x(DESCRIBE, END))
        self.assertEqual(c.ask("0004 0001 0009 1000 000c", 56 * 2 + 18), x(ROW1, ROW2, DONE2, END))

    def test_fetch_size_limits_the_batch(self):
        c = self.client()
        c.ask(x(text_msg(1, "select n from big"), "0016 0031 0004 0001 0006 000c"), 28)
        # 300-byte rows: 13 fit 4096 bytes, 30 rows take three fetches.
        sizes = []
        for _ in range(3):
            c.send(h("0004 0001 0009 1000 000c"))
            n = 0
            while True:
                code = struct.unpack(">h", c.data(2))[0]
                if code == 14:
                    self.assertEqual(c.data(4).hex(), "0000012c")
                    c.data(300)
                    n += 1
                elif code == 15:
                    c.data(14)
                else:
                    self.assertEqual(code, 12)
                    break
            sizes.append(n)
        self.assertEqual(sizes, [13, 13, 4])

    def test_execute_singleton_and_non_select(self):
        c = self.client()
        req = x(text_msg(1, "select c, i, f, d, v, s from t"), "0016 0005 0001 0001 0000 0500 0007 0010 000b 000c")
        done1 = "000f 0000 00000001 00000000 00000000"
        self.assertEqual(c.ask(req, 76 + 56 + 18), x(DESCRIBE, ROW1, done1, END))
        self.assertEqual(self.log("request")[0]["messages"][2]["values"][0]["value"], 7)
        req = x(text_msg(1, "update t set a = 1"), "0016 0010 000b 000c")
        got = c.ask(req, 34)
        self.assertEqual(got[-36:], x("000f 0000 00000003 00000000 00000000", END))

    def test_errors(self):
        c = self.client()
        # An unknown text: -201 with the statement's first bytes.
        self.assertEqual(c.ask(x(text_msg(1, "select zz"), "0016 000c"), 22),
                         x("000d ff37 0000 0000 0009 73656c656374207a7a 00", END))
        # A fetch of a statement that was never opened.
        c.ask(x(text_msg(1, "select c, i, f, d, v, s from t"), "0016 000c"), 78)
        self.assertEqual(c.ask("0004 0001 0009 1000 000c", 12), x("000d fe70 0000 0000 0000", END))
        # The script's error at open, after a describe that worked.
        c.ask(x(text_msg(1, "select bad"), "0016 000c"), 78)
        self.assertEqual(c.ask("0004 0002 0006 000c", 12), x("000d ff0c ff95 0000 0000", END))


BLOB_COLUMNS = [{"name": "id", "type": "integer"}, {"name": "b", "type": "byte"}]


def segments_hex(data, size=1024):
    return W.segments(data, size).hex()


class EchoValues(ServerCase):
    script = {"statements": [{"match": "^select echo$", "columns": COLUMNS, "echo_values": True}]}

    def test_the_values_sent_come_back_as_the_row(self):
        c = self.client()
        values = ("0005 0006  0000 0000 0000 0003 616263 00  0002 0000 0a00 00000007"
                  "  0005 0000 0000 0003 c10132 00  0005 0000 0802 0003 c10c32 00"
                  "  000d 0000 0000 0002 6869  0001 0000 0500 fffd")
        done1 = "000f 0000 00000001 00000000 00000000"
        req = x(text_msg(1, "select echo", 6), "0016", values, "0010 000b 000c")
        self.assertEqual(c.ask(req, 76 + 56 + 18), x(DESCRIBE, ROW1, done1, END))
        # NULL values and fewer values than columns give NULL columns.
        req = x(text_msg(1, "select echo", 1), "0016 0005 0001 0000 ffff 0000 0010 000b 000c")
        self.assertEqual(c.ask(req, 76 + 56 + 18), x(DESCRIBE.replace("0001", "0002", 1), ROW2, done1, END))


class TextAndByte(ServerCase):
    script = {"statements": [
        {"match": "^insert into b", "kind": 4},
        {"match": "^select id, b from b$", "columns": BLOB_COLUMNS,
         "rows": [[1, {"input": 0}], [2, None], [3, ""], [4, {"input": -1}]]},
        {"match": "^select id, b from b2$", "columns": BLOB_COLUMNS,
         "rows": [[1, "one"], [2, None], [3, "three"]]}]}

    def send_value(self, c, data):
        desc = "00" * 56
        req = x(text_msg(1, "insert into b values (?)", 1), "0016",
                "0005 0001 000b 0000 0000", desc, "0029 0001", segments_hex(data), "0010 000b 000c")
        return c.ask(req, 34)

    def fetch_rows(self, c, want_rows):
        # The describe reply names the statement id the later requests use.
        self.sid = c.ask(x(text_msg(1, "select id, b from b"), "0016 0004 0000 0006 000c"), 40)[8:12]
        c.send(h("0004" + self.sid + "0009 1000 000c"))
        rows = []
        for _ in range(want_rows):
            self.assertEqual(c.data(6).hex(), "000e0000003c")
            rows.append(c.data(60))
        c.data(18)
        return rows

    def fetch_value(self, c, desc):
        c.send(h("0004" + self.sid + "0026") + desc + h("000c"))
        out = bytearray()
        while True:
            code, n = struct.unpack(">hh", c.data(4))
            self.assertEqual(code, 39)
            if n == 0:
                break
            out += c.data(n + (n & 1))[:n]
        self.assertEqual(c.data(2), b"\x00\x0c")
        return bytes(out)

    def test_values_travel_both_ways_unchanged(self):
        small = bytes(range(256)) * 9 + b"odd"     # 2307 bytes, odd last segment
        big = os.urandom(3 * 1024 * 1024 + 17)
        c = self.client()
        for v in (small, b"", big):
            self.send_value(c, v)
        ins = self.log("blob-in")
        self.assertEqual([e["length"] for e in ins], [len(small), 0, len(big)])
        rows = self.fetch_rows(c, 4)
        self.assertEqual(self.fetch_value(c, rows[0][4:]), small)
        self.assertEqual(self.fetch_value(c, rows[3][4:]), big)
        # The NULL value: the flags field carries bit 0x01; the empty one is
        # not NULL and comes back as the empty segment alone.
        self.assertEqual(struct.unpack_from(">h", rows[1], 4 + 38)[0], 1)
        self.assertEqual(struct.unpack_from(">hi", rows[2], 4 + 38), (0, 0))
        self.assertEqual(self.fetch_value(c, rows[2][4:]), b"")
        self.assertEqual(struct.unpack_from(">i", rows[0], 4 + 40)[0], len(small))

    def test_values_beyond_the_bound_drop_the_client(self):
        old = W.MAX_BLOB_BYTES
        W.MAX_BLOB_BYTES = 3000
        try:
            c = self.client()
            self.send_value(c, b"a" * 2000)
            with self.assertRaises((EOFError, ConnectionError)):
                self.send_value(c, b"b" * 2000)
            self.assertIn("TEXT/BYTE values above", self.log("dropped")[0]["reason"])
            self.assertEqual(self.client().ask("0054 000c", 6), "00540000000c")
        finally:
            W.MAX_BLOB_BYTES = old

    def test_abort_and_unknown_descriptor(self):
        c = self.client()
        req = x(text_msg(1, "insert into b values (?)", 1), "0016 0005 0001 000b 0000 0000", "00" * 56,
                "0029 0001 0027 0002 6162 0028 000c")
        c.ask(req, 10 + 6 + 2)
        self.assertEqual(self.log("blob-abort")[0]["received"], 2)
        self.assertEqual(self.log("blob-in"), [])
        self.assertEqual(c.ask(x("0004 0001 0026", "00" * 56, "000c"), 12),
                         x("000d fda0 0000 0000 0000", END))

    def test_array_fetch_of_two_values(self):
        c = self.client()
        c.ask(x(text_msg(1, "select id, b from b2"), "0016 0004 0000 0006 000c"), 40)
        c.send(h("0004 0001 0009 1000 000c"))
        rows = [c.data(66)[6:] for _ in range(3)]
        c.data(18)
        self.assertEqual(struct.unpack_from(">h", rows[1], 4 + 38)[0], 1)
        req = x("005c 0002 0004 0001 0026", rows[0][4:].hex(), "0026", rows[2][4:].hex(), "000c")
        want = x(segments_hex(b"one"), segments_hex(b"three"), END)
        self.assertEqual(c.ask(req, len(want) // 2), want)


class ScrollAndInsert(ServerCase):
    script = {"statements": [
        {"match": "^select n from s$", "columns": [{"name": "n", "type": "integer"}],
         "rows": [[i] for i in range(1, 31)]},
        {"match": "^insert into t", "kind": 6, "columns": [{"name": "a", "type": "char", "length": 3},
                                                          {"name": "b", "type": "smallint"}]}]}

    def batch(self, c, req):
        c.send(h(req))
        got = []
        while True:
            code = struct.unpack(">h", c.data(2))[0]
            if code == 14:
                c.data(4)
                got.append(struct.unpack(">i", c.data(4))[0])
            elif code == 25:
                first = struct.unpack(">i", c.data(4))[0]
                self.assertEqual(first, got[0])
            else:
                self.assertEqual(code, 12)
                return got

    def test_scroll_positions(self):
        c = self.client()
        c.ask(x(text_msg(1, "select n from s"), "0016 0004 0000 0018 0006 000c"), 28)
        # Fetch size 40 holds 10 rows of 4 bytes.
        cases = [("0006 0000000c", list(range(12, 22))),   # ABSOLUTE 12
                 ("0001 00000000", list(range(22, 31))),   # NEXT: the rest
                 ("0002 00000000", list(range(12, 22))),   # PREVIOUS: the 10 before 22
                 ("0004 00000000", [30]),                  # LAST
                 ("0006 00000001", list(range(1, 11))),    # FIRST as ABSOLUTE 1
                 ("0006 00000020", []),                    # past the end
                 ("0002 00000000", [])]                    # before row 1
        for spec, want in cases:
            self.assertEqual(self.batch(c, x("0004 0001 0017", spec, "0028 000c")), want, spec)

    def test_insert_rows_are_decoded(self):
        c = self.client()
        c.ask(x(text_msg(1, "insert into t values (?, ?)"), "0016 0004 0000 0006 000c"), 10 + 6 + 16 + 4 + 2)
        got = c.ask("0004 0001 0011 0005 0002 616263fffe 00 7a20200007 00 000c", 18)
        self.assertEqual(got, x("000f 0000 00000002 00000000 00000000", END))
        self.assertEqual(self.log("rows-in")[0]["rows"], [["abc", -2], ["z", 7]])
        # A row size other than the described one is refused.
        self.assertEqual(c.ask("0004 0001 0011 0004 0001 61626364 000c", 12),
                         x("000d fe6d 0000 0000 0000", END))


import catalog as C  # noqa: E402

PART = {"mode": 0, "database": "db", "owner": "", "table": "tab", "select": "select * from tab"}
ERRORS = [{"errornum": -100, "errorserv": "s1", "errorseqnum": 1, "errorstmnt": "insert a",
           "errortime": "1998-01-01 10:00:00", "reviewed": "N"},
          {"errornum": -201, "errorserv": "s1", "errorseqnum": 2, "errorstmnt": "insert b",
           "errortime": "1998-06-01 10:00:00", "reviewed": "N"},
          {"errornum": -239, "errorserv": "s2", "errorseqnum": 1, "errorstmnt": "update c",
           "errortime": "1999-01-01 10:00:00", "reviewed": "Y"}]


def listing(cat, text, params=()):
    return cat.rows(cat.statement(text), list(params))


class CatalogCommands(unittest.TestCase):
    REPLS = (" select replname , replstate , freqtype , freqmin , freqhour , freqday , scope ,"
             " primresolution , secresolution , storedprocname , invokerowspool , invoketranspool ,"
             " istriggerfire , iscanonical from sysvrxrepl order by replname")
    PARTS = " select servername , partstate , tabname , selectstmnt from sysvrxpart where replname = ?"
    SERVERS = " select servid , servname , cnnstate , cnnstatechg , servstate from sysvrxs order by servname"
    GROUPS = (" select sysvrxgrp . grpname , isseq , replname from sysvrxgrp , outer sysvrxrepl where"
              " sysvrxgrp . grpname = sysvrxrepl . grpname order by grpname , replname")
    ERRS = (" select errornum , errorserv , errorseqnum , errorstmnt , errortime , reviewed from"
            " sysvrxerror order by errortime")

    def setUp(self):
        self.cat = C.Catalog(None, {"sysvrxerror": ERRORS})

    def tearDown(self):
        self.cat.close()

    def do(self, code, **msg):
        return self.cat.apply(V.decode_payload(code, V.encode_payload(code, msg)))

    def servers(self, *names):
        for n in names:
            self.assertEqual(self.do(8, name=n, flags=0), (0, 0))

    def test_replicates_defined_listed_and_deleted(self):
        self.servers("s1", "s2")
        self.assertEqual(self.do(1, name="r1", call_flags=2, def_flags=0x10100 | 0x400,
                                 parts=[dict(PART, server="s1"), dict(PART, server="s2", mode=1)],
                                 primary={"type": 2, "procedure": "sp1", "mode": 1},
                                 schedule={"type": 2, "hour": 1, "minute": 30}), (0, 0))
        self.assertEqual(self.do(1, name="r0", primary={"type": 4}), (0, 0))
        self.assertEqual(listing(self.cat, self.REPLS),
                         [["r0", "Inactive", "C", 0, 0, 0, "R", "I", " ", "", "N", "N", "N", "N"],
                          ["r1", "Inactive", "I", 30, 1, 0, "T", "S", " ", "sp1", "Y", "N", "N", "N"]])
        self.assertEqual(self.do(3, name="r1", names=["s2"]), (0, 0))
        self.assertEqual([r[:2] for r in listing(self.cat, self.PARTS, ["r1   "])],
                         [["s1", "Inactive"], ["s2", "Active"]])
        # The failing element's 1-based index comes back.
        self.assertEqual(self.do(3, name="r1", names=["s1", "s9"]), (37, 2))
        self.assertEqual(self.do(1, name="r1", primary={"type": 4}), (17, 0))
        self.assertEqual(self.do(7, name="r0", action=1,
                                 parts=[dict(PART, server="s1"), dict(PART, server="s1")]), (53, 2))
        # A refused command changes nothing.
        self.assertEqual(listing(self.cat, self.PARTS, ["r0"]), [])
        self.assertEqual(self.do(2, name="r1"), (0, 0))
        self.assertEqual(self.do(2, name="r1"), (31, 0))
        self.assertEqual(listing(self.cat, self.PARTS, ["r1"]), [])
        self.assertEqual(listing(self.cat, " select max ( length ( replname ) ) from sysvrxrepl"), [[2]])

    def test_servers_and_groups(self):
        self.servers("hub1")
        self.assertEqual(self.do(8, name="leaf1", flags=0x41, high_flags=0x04, idle=5, sync="hub1"), (0, 0))
        self.assertEqual(self.do(8, name="x", flags=0x40, sync="nosuch"), (37, 0))
        self.assertEqual(self.do(10, name="leaf1", names=[]), (0, 0))
        self.assertEqual([r[:3] + r[4:] for r in listing(self.cat, self.SERVERS)],
                         [[1, "hub1", "C", "A"], [2, "leaf1", "C", "S"]])
        one = listing(self.cat, " select servid , ishub , issporadic , issparse , rootserverid , forwardnodeid ,"
                                " timeout , sendq , recvq , atsdir , risdir from sysvrxs where servname = ?",
                      ["leaf1"])
        self.assertEqual(one, [[2, "N", "Y", "N", 1, 1, 5, "", "", "", ""]])
        self.assertEqual(self.do(1, name="r1", primary={"type": 4}), (0, 0))
        self.assertEqual(self.do(13, name="g1", group_flags=0x20, names=["r1"]), (0, 0))
        self.assertEqual(self.do(13, name="g2", group_flags=0x40, names=[]), (0, 0))
        self.assertEqual(self.do(15, name="g2", action=1, names=["zz"]), (31, 1))
        self.assertEqual(listing(self.cat, self.GROUPS), [["g1", "Y", "r1"], ["g2", "N", None]])
        self.assertEqual(self.do(14, name="g1"), (0, 0))
        self.assertEqual(self.do(14, name="g1"), (11, 0))
        self.assertEqual(self.do(9, name="leaf1"), (0, 0))
        self.assertEqual(self.do(9, name="leaf1"), (37, 0))

    def test_error_table_actions(self):
        self.assertEqual(self.do(24, name="s1", seq=1), (0, 0))
        self.assertEqual([r[5] for r in listing(self.cat, self.ERRS)], ["Y", "N", "Y"])
        self.assertEqual(self.do(35, name="s1", seq=2), (0, 0))
        self.assertEqual([r[2] for r in listing(self.cat, self.ERRS)], [1, 1])
        self.assertEqual(self.do(23, **{"from": "1998-12-31 00:00:00", "to": "1999-01-01 10:00:00"}), (0, 0))
        self.assertEqual([r[1] for r in listing(self.cat, self.ERRS)], ["s1"])
        self.assertEqual(self.do(25, name="errarc", flag=1), (0, 0))
        self.assertEqual(listing(self.cat, self.ERRS), [])
        self.assertEqual(self.cat.query("select target, flag, errorserv from vrxerror_moved"),
                         [["errarc", 1, "s1"]])

    def test_names_are_bound_not_pasted(self):
        self.servers("s1")
        self.do(1, name="r1", call_flags=2, parts=[dict(PART, server="s1")], primary={"type": 4})
        for evil in ["r1' or '1'='1", "r1'; delete from sysvrxpart; --"]:
            self.assertEqual(listing(self.cat, self.PARTS, [evil]), [])
        self.assertEqual(len(listing(self.cat, self.PARTS, ["r1"])), 1)


class CatalogOverTheWire(ServerCase):
    def script_for_test(self):
        return {"catalog": {"sysvrxerror": ERRORS[:1]}}

    def test_define_then_list(self):
        c = self.client()
        self.assertEqual(c.ask(V.encode_message(8, {"name": "s1", "flags": 0}).hex(), 4), "00000000")
        msg = {"name": "r1", "call_flags": 2, "parts": [dict(PART, server="s1")], "primary": {"type": 4}}
        self.assertEqual(c.ask(V.encode_message(1, msg).hex(), 4), "00000000")
        self.assertEqual(c.ask("0024 0009 7379736d6173746572 00 0000 000c", 18)[:4], "000f")
        # The participants cursor: the name travels as a CHAR value of the
        # open's values message.
        text = CatalogCommands.PARTS
        d = c.ask(x(text_msg(1, text, 1), "0016 0031 000c"), 10 + 6 + 32 + 42 + 2)
        self.assertEqual(d[:12], "000800020001")
        self.assertEqual(d[20:24], "202e")  # row size 18 + 10 + 18 + 8192
        self.assertEqual(c.ask("0004 0001 0003 0005 705f637572 00 0005 0001 0000 0000 0000 0002 7231"
                               " 0006 000c", 2), END)
        c.send(h("0004 0001 0009 4000 000c"))
        self.assertEqual(c.data(6).hex(), "000e0000202e")
        row = c.data(0x202e)
        self.assertEqual(row[:18], b"s1".ljust(18))
        self.assertEqual(row[18:28], b"Inactive  ")
        self.assertEqual(row[46:46 + 17], b"select * from tab")
        self.assertEqual(c.data(18)[:2].hex(), "000f")
        # The error listing's DATETIME column.
        et = CatalogCommands.ERRS
        d = c.ask(x(text_msg(1, et), "0016 0004 0000 0006 0004 0000 0009 1000 000c"), 10 + 6 + 48 + 62 + 6 + 290 + 18)
        self.assertIn(W.encode_column(10, W.YEAR_TO_SECOND, "1998-01-01 10:00:00").hex(), d)


class KilledAndRestarted(unittest.TestCase):
    """The catalog survives a server killed between commands: each command
    is committed before its reply goes out."""

    def start(self, state, port_file):
        if os.path.exists(port_file):
            os.unlink(port_file)
        p = subprocess.Popen([sys.executable, os.path.join(HERE, "sqli_server.py"),
                              "--state-dir", state, "--port-file", port_file],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        port = int(p.stdout.readline())
        return p, port

    def test_kill_between_commands_and_rerun(self):
        with tempfile.TemporaryDirectory() as tmp:
            state, pf = os.path.join(tmp, "state"), os.path.join(tmp, "port")
            p, port = self.start(state, pf)
            try:
                with open(pf) as f:
                    self.assertEqual(int(f.read()), port)
                c = T.Client(port)
                for n in ("a", "b"):
                    self.assertEqual(c.ask(V.encode_message(8, {"name": n}).hex(), 4), "00000000")
                c.close()
            finally:
                p.kill()
                p.wait()
            p, port = self.start(state, pf)
            try:
                c = T.Client(port)
                # Defined before the kill: refused as existing now.
                self.assertEqual(c.ask(V.encode_message(8, {"name": "b"}).hex(), 4), "001c0000")
                self.assertEqual(c.ask(V.encode_message(8, {"name": "c"}).hex(), 4), "00000000")
                c.close()
            finally:
                p.terminate()
                p.wait()
            cat = C.Catalog(state)
            self.assertEqual(cat.query("select servid, servname from sysvrxs order by servid"),
                             [[1, "a"], [2, "b"], [3, "c"]])
            cat.close()


class ConnectExchange(ServerCase):
    script = {"version": "AB7.30", "dormant": 0,
              "connect": {"warnings": 0x22},
              "databases": {"nosuch": {"error": {"code": -329, "isam": -111, "message": "nosuch"}},
                            "*": {"warnings": 0x02}},
              "rules": [{"on": "dormant_check", "times": 1, "reply": [{"dormant": 1}]}]}

    def test_connect_version_dormant_database_exit(self):
        c = self.client()
        self.assertEqual(c.reply_type, 2)
        # The warning bits word of the status reply section.
        i = c.reply_body.index(b"\x00f") + 2 + 6
        self.assertEqual(struct.unpack(">hhHH", c.reply_body[i:i + 8]), (0, 0, 0x22, 0))
        self.assertEqual(c.ask("0035 000c", 12), "0035 0006 414237 2e3330 000c".replace(" ", ""))
        # The first dormant check is refused by the rule, the next accepted.
        self.assertEqual(c.ask("0054 000c", 6), "00540001000c")
        self.assertEqual(c.ask("0054 000c", 6), "00540000000c")
        self.assertEqual(c.ask("0024 0006 6e6f73756368 0000 000c", 18),
                         "000d feb7 ff91 0000 0006 6e6f73756368 000c".replace(" ", ""))
        self.assertEqual(c.ask("0024 0003 616263 00 0000 000c", 18),
                         "000f 0002 00000000 00000000 00000000 000c".replace(" ", ""))
        self.assertEqual(c.ask("0038", 2), "0038")
        c.send(h("ffff"))
        c.close()
        self.clients.remove(c)
        self.assertEqual(self.log("after-exit")[0]["hex"], "ffff")
        connect = self.log("connect")[0]
        self.assertEqual((connect["service"], connect["protocol"]), ("dbxserv", "sqli"))
        reqs = self.log("request")
        self.assertEqual([r["codes"] for r in reqs],
                         [[53, 12], [84, 12], [84, 12], [36, 12], [36, 12], [56]])
        self.assertEqual(reqs[3]["hex"], "00240006 6e6f73756368 0000 000c".replace(" ", ""))

    def test_text_request_password_stays_out_of_the_log(self):
        line = b"dbxserv alice -psecret99 7.30.T sqli -fIEEEI DBPATH=.\x00"
        hdr = struct.pack(">HBBH", 6 + len(line), 1, 61, 0)
        s = socket.create_connection(("127.0.0.1", self.srv.port), timeout=10)
        s.sendall(b"db" + T.asf_peer.r64_encode(hdr).encode() + line)
        self.assertEqual(s.recv(6)[2], 2)
        s.close()
        rec = self.log("connect")[0]
        self.assertEqual((rec["request"], rec["user"], rec["password"]), ("text", "alice", "<given>"))
        with open(self.logpath) as f:
            self.assertNotIn("secret99", f.read())

    def test_environment_is_answered_with_the_end(self):
        c = self.client()
        self.assertEqual(c.ask("0051 0006 0012 0006 0002 0006 444250415448 0001 2e00 0000 0000 000c", 2),
                         "000c")
        self.assertEqual(self.log("request")[0]["messages"][0]["env"], [["DBPATH", "."]])


class ConnectRefused(ServerCase):
    script = {"connect": {"refuse": True, "error": -951, "secondary": -1,
                          "messages": [{"value": 7, "text": "alice"}]}}

    def test_refusal_frame_with_error_and_message(self):
        c = self.client()
        self.assertEqual(c.reply_type, 3)
        i = c.reply_body.index(b"\x00f") + 2 + 6
        self.assertEqual(c.reply_body[i:i + 17].hex(),
                         "fc49 ffff 0000 0001 0007 0005 616c696365".replace(" ", ""))
        self.assertTrue(c.closed())


class ScriptedExit(ServerCase):
    script = {"rules": [{"on": "fetch", "reply": [{"exit": True}]}],
              "statements": [{"match": "select", "columns": [{"name": "a", "type": "integer"}],
                              "rows": [[1]]}]}

    def test_server_exit_and_the_clients_answer(self):
        c = self.client()
        c.ask("0001 0000 0008 73656c6563742061 0016 0031 000c", 28)
        # The exit reply ends the reply without 12; the client's answering 56
        # gets no reply, its later orderly 56 does.
        self.assertEqual(c.ask("0004 0001 0009 1000 000c", 2), "0038")
        c.send(h("0038"))
        self.assertEqual(c.ask("0038", 2), "0038")


class Multiplexed(ServerCase):
    script = {"connect": {"mux": True}}

    def test_framed_session_data(self):
        c = self.client(mux=True)
        self.assertTrue(c.reply_byte & 0x80)
        self.assertEqual(c.ask("0035 000c", 14)[:4], "0035")


class BadInput(ServerCase):
    def test_unknown_code_gets_an_error_and_the_drop(self):
        c = self.client()
        self.assertEqual(c.ask("7777 000c", 12), "000d fe68 0000 0000 0000 000c".replace(" ", ""))
        self.assertTrue(c.closed())
        self.assertEqual(self.log("bad-request")[0]["hex"], "7777")

    def test_truncated_request_then_close_leaves_the_server_serving(self):
        c = self.client()
        c.send(h("0024 0040 6162"))
        c.close()
        self.clients.remove(c)
        d = self.client()
        self.assertEqual(d.ask("0035 000c", 4)[:4], "0035")
        self.assertTrue(any(e["form"] in ("closed", "dropped") for e in self.log()))

    def test_a_stalled_client_holds_up_no_other(self):
        s = socket.create_connection(("127.0.0.1", self.srv.port))
        s.sendall(T.connect_request()[:20])
        c = self.client()
        c.send(h("0024 0040"))   # a request that stalls in its name
        d = self.client()
        self.assertEqual(d.ask("0054 000c", 6), "00540000000c")
        s.close()

    def test_truncated_connection_request(self):
        s = socket.create_connection(("127.0.0.1", self.srv.port))
        s.sendall(T.connect_request()[:20])
        s.close()
        c = self.client()
        self.assertEqual(c.reply_type, 2)


class BadScripts(unittest.TestCase):
    def test_refused_at_start(self):
        for script in [{"statements": [{"match": "x", "columns": [{"name": "a", "type": "nosuch"}]}]},
                       {"statements": [{"columns": []}]},
                       {"statements": [{"match": "(", "columns": []}]},
                       {"statements": [{"match": "x", "columns": [{"name": "a", "type": "char",
                                                                   "length": 40000}]}]}]:
            with self.assertRaises(ValueError, msg=script):
                S.Server(script)


class SeveralClients(ServerCase):
    script = {"statements": [{"match": "select n from t",
                              "columns": [{"name": "n", "type": "integer"}],
                              "rows": [[i] for i in range(50)]}]}

    def test_clients_at_once_keep_their_own_cursors(self):
        n = 8
        start = threading.Barrier(n)
        results = [None] * n
        errors = []

        def one(k):
            try:
                c = T.Client(self.srv.port)
                start.wait()
                # declare and open, then fetch 12 rows per request by a
                # fetch size of 48 bytes (4-byte rows).
                c.send(h("0001 0000 000f 73656c656374206e2066726f6d207400 0016 0031 000c"))
                c.data(28)
                c.send(h("0004 0001 0006 000c"))
                c.data(2)
                got = []
                while True:
                    c.send(h("0004 0001 0009 0030 000c"))
                    while True:
                        code = struct.unpack(">h", c.data(2))[0]
                        if code == 14:
                            _, ln = struct.unpack(">hh", c.data(4))
                            got.append(struct.unpack(">i", c.data(ln))[0])
                        elif code == 15:
                            c.data(14)
                        else:
                            break
                    if len(got) >= 50 or code != 12:
                        break
                results[k] = got
                c.close()
            except Exception as e:  # reported below
                errors.append(e)

        threads = [threading.Thread(target=one, args=(k,)) for k in range(n)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        self.assertEqual(errors, [])
        for got in results:
            self.assertEqual(got, list(range(50)))
        self.assertEqual(len({e["conn"] for e in self.log("connect")}), n)


if __name__ == "__main__":
    unittest.main()
