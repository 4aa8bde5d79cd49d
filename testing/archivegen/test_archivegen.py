"""Checks the generator's pages against the archive page format, read here
with plain offsets, and each corruption against the fault it must make."""

import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import archivegen  # noqa: E402

PAGE = 4096


def i16(b, o):
    return struct.unpack_from("<h", b, o)[0]


def i32(b, o):
    return struct.unpack_from("<i", b, o)[0]


def pages_of(data):
    return [data[i:i + PAGE] for i in range(0, len(data) - len(data) % PAGE, PAGE)]


def slot_of(p, i):
    return i16(p, 4092 - 4 * i), i16(p, 4094 - 4 * i) & 0x3FFF


def by_addr(data):
    out = {}
    for p in pages_of(data):
        a = i32(p, 0) & 0xFFFFFFFF
        if a not in (0, 0xFFFFFFFF):
            out.setdefault(a, p)
    return out


def controls(data, flags=None):
    return [p for p in pages_of(data) if i32(p, 0) == -1 and (flags is None or (i16(p, 10) & 0xFFFF) == flags)]


BASE = {
    "version": 7, "block_kb": 16,
    "logs": [{"number": 1, "size": 10, "used": 3}, {"number": 2, "size": 10}],
    "dbspaces": [
        {"name": "rootdbs", "chunks": [{"size": 300, "path": "/dev/root"}],
         "tables": [{"database": "stores", "table": "customer", "extents": [16, 8], "used": 20}]},
        {"name": "data2", "mirrored": True, "chunks": [{"size": 100}, {"size": 60}],
         "tables": [{"table": "orders", "extents": [40, 30], "used": 50}]},
        {"name": "blobs", "blobspace": True, "blobpage_kb": 8, "chunks": [{"size": 100, "overhead": 4}],
         "blobs": [{"used": 5000}, {"used": 100, "blobpage": 7}]},
    ],
}


def gen(**over):
    desc = json.loads(json.dumps(BASE))
    desc.update(over)
    return archivegen.generate(desc)


class PageFormat(unittest.TestCase):
    def test_every_slotted_page_is_consistent(self):
        a = gen()
        data = a.tapes[0]
        self.assertEqual(len(data) % (16 * 1024), 0)
        checked = 0
        what = [e["what"] for e in a.manifest["pages"]]
        for k, p in enumerate(pages_of(data)):
            addr = i32(p, 0)
            if addr == 0:
                self.assertEqual(p, bytes(PAGE))
                continue
            if what[k].startswith(("blob data", "blob free map")):
                continue  # free maps and raw blob data carry no slot table
            self.assertEqual(i32(p, 4), i32(p, 4092))
            n, frptr, frcnt = i16(p, 8), i16(p, 12), i16(p, 14)
            limit = 4092 - 4 * n
            used = 4 * n
            ranges = []
            for i in range(1, n + 1):
                off, ln = slot_of(p, i)
                self.assertGreaterEqual(off, 24)
                self.assertLessEqual(off + ln, limit)
                used += ln
                ranges.append((off, off + ln))
            ranges.sort()
            for (s1, e1), (s2, e2) in zip(ranges, ranges[1:]):
                self.assertLessEqual(e1, s2)
            self.assertEqual(frcnt + used, 4068, hex(addr & 0xFFFFFFFF))
            self.assertTrue(24 <= frptr < 4096)
            checked += 1
        self.assertGreater(checked, 100)

    def test_tape_headers_and_blocks(self):
        for version in (7, 9, 5):
            a = gen(version=version, tape_blocks=4)
            self.assertGreater(len(a.tapes), 1)
            for t, data in enumerate(a.tapes, 1):
                self.assertEqual(len(data) % (16 * 1024), 0)
                self.assertLessEqual(len(data), 4 * 16 * 1024)
                h = data[:PAGE]
                self.assertEqual(i32(h, 0), -1)
                if version == 5:
                    self.assertEqual(i16(h, 14), t)
                    self.assertEqual(i32(h, 16), 16)
                else:
                    self.assertEqual(i32(h, slot_of(h, 8)[0]), 16384)
                    self.assertEqual(i32(h, slot_of(h, 10)[0]), t)

    def test_end_pages_end_their_block(self):
        # The reader skips the rest of a block after an end page: what
        # follows it is empty up to the next block.
        for spec in ({}, {"tape_blocks": 4}, {"corruptions": [{"kind": "orphan_end", "after": 1}]}):
            a = gen(**spec)
            ends = 0
            for data in a.tapes:
                pages = pages_of(data)
                for k, p in enumerate(pages):
                    if i32(p, 0) == -1 and i16(p, 10) & 0x20:
                        ends += 1
                        rest = pages[k + 1:(k // 4 + 1) * 4]
                        self.assertTrue(all(i32(q, 0) == 0 and not any(q) for q in rest), spec)
            self.assertGreaterEqual(ends, 2, spec)

    def test_reserve_records(self):
        data = gen().tapes[0]
        pages = by_addr(data)
        for first in (0x100006, 0x100007):
            p = pages[first]
            self.assertEqual(i16(p, 10) & 0xFFFF, 0x1000)
            self.assertEqual(i16(p, 8), 4)
            recs = [p[o:o + ln] for o, ln in (slot_of(p, i) for i in range(1, 5))]
            self.assertTrue(all(len(r) == 152 for r in recs))
            self.assertEqual([i16(r, 0) for r in recs], [1, 2, 3, 4])
            self.assertEqual([i16(r, 2) for r in recs], [0, 3, 0, 0])
            self.assertEqual([i32(r, 8) for r in recs], [300, 100, 60, 100])
            self.assertEqual([i16(r, 16) for r in recs], [1, 2, 2, 3])
            self.assertEqual(i16(recs[3], 18), 4)
            self.assertEqual(i16(recs[3], 20), 0x200)
            self.assertEqual(recs[0][24:33], b"/dev/root")
            self.assertEqual(i16(recs[0], 22), 9)
        dbs = pages[0x100004]
        recs = [dbs[o:o + ln] for o, ln in (slot_of(dbs, i) for i in range(1, 4))]
        self.assertEqual([i32(r, 0) for r in recs], [1, 2, 3])
        self.assertEqual([i32(r, 4) for r in recs], [0, 0x2, 0x10])
        self.assertEqual([i32(r, 8) for r in recs], [1, 2, 4])
        self.assertEqual([i32(r, 12) for r in recs], [1, 2, 1])
        self.assertEqual(i32(recs[2], 32), 8192)
        self.assertEqual(recs[0][120:127], b"rootdbs")
        self.assertEqual(recs[0][138:146], b"taverlin")
        logs = pages[0x100002]
        self.assertEqual(slot_of(logs, 1)[1], 40)
        rec = logs[slot_of(logs, 2)[0]:][:28]
        self.assertEqual((i16(rec, 0), i32(rec, 12), i32(rec, 20)), (1, 3, 10))
        mir = pages[0x100008]
        self.assertEqual([i16(mir[slot_of(mir, i)[0]:], 0) for i in (1, 2)], [2, 3])
        v5 = by_addr(gen(version=5).tapes[0])[0x100004]
        self.assertEqual(v5[slot_of(v5, 1)[0] + 40:][:7], b"rootdbs")

    def test_reserve_continuation(self):
        a = gen(reserve_per_page={"chunks": 1}, reserve_stamps={"chunks": [500, 400]})
        pages = by_addr(a.tapes[0])
        p6, p7 = pages[0x100006], pages[0x100007]
        self.assertEqual((i32(p6, 4), i32(p7, 4)), (500, 400))
        nxt, cnt = i32(p6, 16), i32(p6, 20)
        self.assertEqual(cnt, 3)
        self.assertEqual((i32(p7, 16), i32(p7, 20)), (nxt, cnt))
        got = [i16(pages[nxt + k][slot_of(pages[nxt + k], 1)[0]:], 0) for k in range(cnt)]
        self.assertEqual(got, [2, 3, 4])
        self.assertEqual(a.manifest["reserve"]["chunks"]["count"], 3)

    def test_partition_pages_and_data(self):
        a = gen()
        pages = by_addr(a.tapes[0])
        cust = next(t for t in a.manifest["tables"] if t["table"] == "customer")
        self.assertEqual(cust["partnum"], 0x100002)
        tt = next(t for t in a.manifest["tables"] if t["partnum"] == 0x100001)
        pp = pages[tt["pages"][2]]
        self.assertEqual(i16(pp, 10), 2)
        self.assertEqual(i16(pp, 8), 5)
        s1 = slot_of(pp, 1)[0]
        self.assertEqual(i32(pp, s1), 0x100002)
        self.assertEqual(i16(pp, s1 + 14), 2)
        self.assertEqual((i32(pp, s1 + 32), i32(pp, s1 + 36)), (24, 20))
        s2 = slot_of(pp, 2)[0]
        self.assertEqual(pp[s2:s2 + 18], b"stores" + b" " * 12)
        self.assertEqual(pp[s2 + 28:s2 + 46], b"customer" + b" " * 10)
        s5 = slot_of(pp, 5)[0]
        ext = [(i32(pp, s5 + 8 * k), i32(pp, s5 + 8 * k + 4)) for k in range(3)]
        self.assertEqual(ext[0][0], 0)
        self.assertEqual(ext[1][0], 16)
        self.assertEqual(ext[2][0], 24)
        want = [ext[0][1] + i for i in range(16)] + [ext[1][1] + i for i in range(4)]
        self.assertEqual(cust["pages"], want)
        self.assertTrue(all(w in pages for w in want))
        self.assertFalse(ext[1][1] + 4 in pages)
        own = pages[tt["pages"][1]]
        self.assertEqual(i32(own, slot_of(own, 1)[0]), 0x100001)
        self.assertEqual(slot_of(own, 2)[1], 0)
        v5 = gen(version=5)
        self.assertEqual(next(t["partnum"] for t in v5.manifest["tables"] if t["table"] == "orders"), 0x2000002)

    def test_temporary_table_of_version_9(self):
        desc = {"version": 9, "dbspaces": [{"tables": [{"table": "scratch", "extents": [4], "temp": True}]}]}
        a = archivegen.generate(desc)
        pages = by_addr(a.tapes[0])
        t = next(t for t in a.manifest["tables"] if t["table"] == "scratch")
        tt = next(t for t in a.manifest["tables"] if t["partnum"] == 0x100001)
        pp = pages[tt["pages"][2]]
        self.assertEqual(pp[slot_of(pp, 1)[0] + 4] & 0xE0, 0x20)
        self.assertTrue(all(addr not in pages for addr in t["pages"]))
        seven = archivegen.generate(dict(desc, version=7))
        self.assertTrue(all(addr in by_addr(seven.tapes[0]) for addr in t["pages"]))

    def test_free_lists(self):
        a = gen()
        pages = by_addr(a.tapes[0])
        for c in a.manifest["chunks"]:
            if c["flags"] & 0x200:
                self.assertIsNone(c["free_list"])
                continue
            want = (c["number"] << 20) | (12 if c["number"] == 1 else 2)
            self.assertEqual(c["free_list"], want)
            p = pages[want]
            self.assertEqual(i16(p, 10), 8)
            self.assertEqual(i32(p, 16), 0)
            entries = [(i32(p, 24 + 8 * k), i32(p, 28 + 8 * k)) for k in range(i16(p, 8))]
            self.assertTrue(entries)
            for off, n in entries:
                self.assertTrue(all(((c["number"] << 20) | (off + k)) not in pages for k in range(n)))
                self.assertLessEqual(off + n, c["size"])

    def test_blobspace(self):
        a = gen()
        pages = by_addr(a.tapes[0])
        fm = pages[0x400000]
        self.assertEqual(i16(fm, 10), 0x0E)
        self.assertEqual(i32(fm, 24) & 0x80000000, 0x80000000)
        self.assertEqual(i32(fm, 24 + 8 * 7) & 0x80000000, 0x80000000)
        self.assertEqual(i32(fm, 24 + 8) & 0x80000000, 0)
        for off in (1, 2, 3):
            self.assertEqual(i16(pages[0x400000 | off], 10), 0x0D)
        head = pages[0x400004]
        self.assertEqual((i16(head, 10), i32(head, 20)), (0x0C, 5000))
        seq = [(e["addr"], e["what"]) for e in a.manifest["pages"]]
        k = seq.index((0x400004, "blobpage 0"))
        self.assertEqual(seq[k + 1], (0x400005, "blob data 0.1"))  # ceil(5040 / 4096) = 2 pages
        self.assertEqual(seq[k + 2], (0x400012, "blobpage 7"))
        self.assertEqual(i32(pages[0x400012], 20), 100)

    def test_control_pages(self):
        data = gen().tapes[0]
        begins = controls(data, 0x4010)
        self.assertEqual(len(begins), 3)
        b2 = begins[1]
        self.assertEqual(i32(b2, slot_of(b2, 2)[0]), 2)
        chunk_nums = [i16(b2, slot_of(b2, i)[0]) for i in range(3, i16(b2, 8) + 1)]
        self.assertEqual(chunk_nums, [2, 2, 3, 3])  # primary, mirror, primary, mirror
        self.assertEqual(len(controls(data, 0x4020)), 3)
        self.assertEqual(len(controls(data, 0x0006)), 1)
        self.assertEqual(controls(gen(version=5).tapes[0], 0x4010), [])
        v5 = pages_of(gen(version=5, control_addr=-3, control_pages=True).tapes[0])
        marks = [i16(p, 10) & 0xFFFF for p in v5 if i32(p, 0) == -3]
        self.assertEqual((marks[0], marks[1], marks[-1]), (0x0001, 0x4010, 0x0006))
        self.assertFalse(any(i32(p, 0) == -1 for p in v5))
        with self.assertRaises(archivegen.DescriptionError):
            gen(control_addr=-3)
        many = gen(dbspaces=[{"chunks": [{"size": 40}] * 30}])
        seq = [i16(p, 10) & 0xFFFF for p in controls(many.tapes[0]) if i16(p, 10) & 0x4000]
        self.assertEqual(seq, [0x4050, 0x4010, 0x4020])


class Corruptions(unittest.TestCase):
    def test_each_kind_makes_its_fault(self):
        good = gen()
        good_pages = by_addr(good.tapes[0])
        cust = next(t for t in good.manifest["tables"] if t["table"] == "customer")
        mid = cust["pages"][5]
        cases = [
            ({"kind": "drop", "addr": mid, "count": 3},
             lambda d, p: all(mid + k not in p for k in range(3)) and mid + 3 in p),
            ({"kind": "duplicate", "addr": mid},
             lambda d, p: sum(1 for q in pages_of(d) if i32(q, 0) == mid) == 2),
            ({"kind": "stamp2", "addr": hex(mid)}, lambda d, p: i32(p[mid], 4092) == i32(p[mid], 4) + 1),
            ({"kind": "frcnt", "addr": mid}, lambda d, p: i16(p[mid], 14) == i16(good_pages[mid], 14) - 8),
            ({"kind": "overlap_slots", "addr": mid},
             lambda d, p: slot_of(p[mid], 2)[0] == sum(slot_of(p[mid], 1)) - 10),
            ({"kind": "too_many_slots", "addr": mid}, lambda d, p: i16(p[mid], 8) == 300),
            ({"kind": "orphan_end"}, lambda d, p: i16(pages_of(d)[1], 10) & 0xFFFF == 0x4020),
            ({"kind": "orphan_end", "after": 1},
             lambda d, p: [i16(q, 10) & 0xFFFF for q in controls(d)][2:5] == [0x4020, 0x4020, 0x4010]),
            ({"kind": "duplicate", "control": "trailer", "at_end": True}, lambda d, p: len(controls(d, 6)) == 2),
            ({"kind": "no_trailer"}, lambda d, p: controls(d, 0x0006) == []),
            ({"kind": "drop_freelist", "chunk": 2}, lambda d, p: 0x200002 not in p),
            ({"kind": "freelist_next", "chunk": 2}, lambda d, p: i32(p[0x200002], 16) == 0x200002),
            ({"kind": "freelist_next", "chunk": 1, "next": "0x100040"}, lambda d, p: i32(p[0x10000C], 16) == 0x100040),
            ({"kind": "unknown_chunk", "chunk": 9, "count": 2}, lambda d, p: 0x90000A in p and 0x90000B in p),
            ({"kind": "drop", "control": "end:2"}, lambda d, p: len(controls(d, 0x4020)) == 2),
            ({"kind": "short_final_block", "bytes": 5000}, lambda d, p: len(d) % 16384 == 5000),
            ({"kind": "tape_number", "value": 3},
             lambda d, p: i32(d, slot_of(d[:PAGE], 10)[0]) == 3),
        ]
        for item, ok in cases:
            with self.subTest(kind=item["kind"]):
                data = gen(corruptions=[item]).tapes[0]
                self.assertTrue(ok(data, by_addr(data)))

    def test_partition_corruptions(self):
        a = gen()
        tt = next(t for t in a.manifest["tables"] if t["partnum"] == 0x100001)
        addr = tt["pages"][2]
        cases = {
            "nslots": lambda p, s1: i16(p, 8) == 7,
            "npused": lambda p, s1: i32(p, s1 + 36) > i32(p, s1 + 32),
            "extents": lambda p, s1: i16(p, s1 + 14) == 509,
            "dropped": lambda p, s1: i16(p, 10) == 0,
            "alter": lambda p, s1: i16(p, 10) == 0x0802,
        }
        for how, ok in cases.items():
            with self.subTest(how=how):
                p = by_addr(gen(corruptions=[{"kind": "bad_partition", "partnum": "0x100002", "how": how}]).tapes[0])[addr]
                self.assertTrue(ok(p, slot_of(p, 1)[0]))
        p = by_addr(gen(corruptions=[{"kind": "overlap_extents", "partnum": 0x100002, "extent": 1,
                                      "at": cust_start(a)}]).tapes[0])[addr]
        s5 = slot_of(p, 5)[0]
        self.assertEqual(i32(p, s5 + 12), cust_start(a))

    def test_bad_descriptions(self):
        bad = [
            {"version": 6, "dbspaces": [{}]},
            {"dbspaces": []},
            {"dbspaces": [{"blobspace": True}]},
            {"dbspaces": [{"chunks": [{"size": 20}], "tables": [{"extents": [30]}]}]},
            {"dbspaces": [{"tables": [{"extents": [4], "used": 5}]}]},
            {"dbspaces": [{}], "corruptions": [{"kind": "drop", "addr": "0x700000"}]},
            {"dbspaces": [{}], "corruptions": [{"kind": "unknown_chunk", "chunk": 1}]},
            {"dbspaces": [{}], "corruptions": [{"kind": "no_such_kind"}]},
        ]
        for desc in bad:
            with self.subTest(desc=desc):
                with self.assertRaises(archivegen.DescriptionError):
                    archivegen.generate(desc)


def cust_start(a):
    return next(t for t in a.manifest["tables"] if t["table"] == "customer")["extents"][0][1]


class CommandLine(unittest.TestCase):
    def test_tape_files_and_manifest(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "archivegen.py")
        with tempfile.TemporaryDirectory() as d:
            desc = os.path.join(d, "d.json")
            with open(desc, "w") as f:
                json.dump(BASE, f)
            out = os.path.join(d, "arc")
            r = subprocess.run([sys.executable, script, desc, "-o", out, "--manifest", out + ".json",
                                "--tape-blocks", "3"], capture_output=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out + ".json") as f:
                m = json.load(f)
            self.assertEqual(m["files"], ["%s.%d" % (out, i) for i in range(1, m["tapes"] + 1)])
            total = sum(os.path.getsize(f) for f in m["files"])
            self.assertEqual(total, sum(len(t) for t in archivegen.generate(dict(BASE, tape_blocks=3)).tapes))
            with open(desc, "w") as f:
                f.write('{"version": 4, "dbspaces": [{}]}')
            r = subprocess.run([sys.executable, script, desc, "-o", out], capture_output=True, text=True)
            self.assertEqual(r.returncode, 2)
            self.assertIn("version must be 5, 7 or 9", r.stderr)


if __name__ == "__main__":
    unittest.main()
