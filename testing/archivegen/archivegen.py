#!/usr/bin/env python3
"""Writes test archives of the database server for the archive checker.

An archive is a sequence of 4096-byte pages in blocks of the block size, on
one file or on several tape files. The pages follow the server's archive
page format (little-endian integers):

  0   int32  pg_addr    chunk number in bits 20-31, page offset in bits 0-19;
                        -1 for an archive control page, 0 for no page
  4   int32  pg_stamp   page stamp, repeated as int32 at 4092
  8   int16  pg_nslots  10 int16 pg_flags  12 int16 pg_frptr  14 int16 pg_frcnt
  16  int32  next       20 int32 count      24 data
  4092-4i int16 slot i offset, 4094-4i int16 slot i length (low 14 bits)

The description (JSON) and the corruption list are documented in README.md
next to this file. Only the Python standard library is used.
"""

import argparse
import json
import struct
import sys

PAGE = 4096
HEADER = 24
PAGEFREE = 4068
STAMP2 = 4092

# Page flags.
PF_DATA = 0x0001
PF_PARTITION = 0x0002
PF_FREELIST = 0x0008
PF_BLOBPAGE = 0x000C
PF_BLOB_OVERHEAD = 0x000D
PF_BLOB_FREEMAP = 0x000E
PF_RESERVE = 0x1000
PF_TRAILER = 0x0006
PF_TAPE_HEADER = 0x0001
PF_BEGIN = 0x4010
PF_BEGIN_MORE = 0x0040
PF_END = 0x4020

DBS_MIRRORED = 0x2
DBS_BLOBSPACE = 0x10
CHUNK_BLOB = 0x200

LOG_RECORD = 28
LOG_HEADER = 40
DBSPACE_RECORD = 148
CHUNK_RECORD = 152
FREEMAP_ENTRIES = 508


class DescriptionError(Exception):
    pass


def put16(buf, off, value):
    struct.pack_into("<H", buf, off, value & 0xFFFF)


def put32(buf, off, value):
    struct.pack_into("<I", buf, off, value & 0xFFFFFFFF)


def get16(buf, off):
    return struct.unpack_from("<h", buf, off)[0]


def get32(buf, off):
    return struct.unpack_from("<i", buf, off)[0]


def number(value, what):
    """An integer from a JSON number or a text with prefix rules (0x...)."""
    if isinstance(value, bool):
        raise DescriptionError("%s: not a number" % what)
    if isinstance(value, int):
        return value
    if isinstance(value, str):
        try:
            return int(value, 0)
        except ValueError:
            pass
    raise DescriptionError("%s: not a number: %r" % (what, value))


def make_page(addr, stamp, flags, slots=(), next_=0, count=0):
    """A page whose slots are packed from offset 24 with a consistent header."""
    page = bytearray(PAGE)
    put32(page, 0, addr)
    put32(page, 4, stamp)
    put16(page, 8, len(slots))
    put16(page, 10, flags)
    off = HEADER
    for i, data in enumerate(slots, 1):
        if len(data) >= 1 << 14:
            raise DescriptionError("slot of %d bytes does not fit a page" % len(data))
        page[off:off + len(data)] = data
        put16(page, STAMP2 - 4 * i, off)
        put16(page, STAMP2 - 4 * i + 2, len(data))
        off += len(data)
    used = (off - HEADER) + 4 * len(slots)
    if used > PAGEFREE:
        raise DescriptionError("page 0x%08X: %d bytes of slots do not fit" % (addr & 0xFFFFFFFF, used))
    put16(page, 12, off)
    put16(page, 14, PAGEFREE - used)
    put32(page, 16, next_)
    put32(page, 20, count)
    put32(page, STAMP2, stamp)
    return page


def slot(page, i):
    """(offset, length) of slot i (1 = first)."""
    return get16(page, STAMP2 - 4 * i), get16(page, STAMP2 - 4 * i + 2) & 0x3FFF


def text_field(text, width, pad=b" "):
    raw = text.encode("latin-1")[:width]
    return raw + pad * (width - len(raw))


class Entry:
    """One page of the archive with what it is, for selection and the manifest."""

    def __init__(self, data, what, addr=None, control=None):
        self.data = data
        self.what = what
        self.addr = get32(data, 0) if addr is None else addr
        self.control = control  # "begin:D:N", "end:D", "trailer", "orphan"

    def flags(self):
        return get16(self.data, 10) & 0xFFFF

    def is_control(self, version):
        addr = get32(self.data, 0)
        return -5 <= addr <= -1 if version == 5 else addr == -1


class Archive:
    """The built archive: tape files (lists of pages) and the manifest."""

    def __init__(self):
        self.tapes = []        # bytes of each file
        self.manifest = {}


class Builder:
    def __init__(self, desc):
        self.desc = desc
        self.version = number(desc.get("version", 7), "version")
        if self.version not in (5, 7, 9):
            raise DescriptionError("version must be 5, 7 or 9")
        self.block_kb = number(desc.get("block_kb", 16), "block_kb")
        if self.block_kb <= 0 or self.block_kb % 4:
            raise DescriptionError("block_kb must be a positive multiple of 4")
        self.block_pages = self.block_kb // 4
        self.tape_blocks = number(desc.get("tape_blocks", 0), "tape_blocks")
        self.stamp = number(desc.get("stamp", 1000), "stamp")
        self.time = number(desc.get("time", 1798761600), "time")
        self.control_pages = bool(desc.get("control_pages", self.version != 5))
        self.header_flags = number(desc.get("tape_header_flags", PF_TAPE_HEADER), "tape_header_flags")
        self.control_addr = number(desc.get("control_addr", -1), "control_addr")
        if not -5 <= self.control_addr <= -1 or (self.control_addr != -1 and self.version != 5):
            raise DescriptionError("control_addr must be -1, or -5 to -1 in version 5")
        self.per_page = {k: number(v, "reserve_per_page." + k)
                         for k, v in desc.get("reserve_per_page", {}).items()}
        self.reserve_stamps = desc.get("reserve_stamps", {})
        self.partnum_shift = 24 if self.version == 5 else 20
        self.chunks = []       # dicts: number, size, dbspace, ..., record
        self.mirrors = []
        self.dbspaces = []
        self.tables = []
        self.logs = []
        self.pages = {}        # dbspace number -> {addr: Entry}
        self.freelist = {}
        self.blobpages = []
        self.reserve_info = {}

    def next_stamp(self):
        self.stamp += 1
        return self.stamp

    # Layout ---------------------------------------------------------------

    def layout(self):
        spaces = self.desc.get("dbspaces")
        if not spaces:
            raise DescriptionError("at least one dbspace is needed (the first is the root)")
        chunk_no = 0
        for d, sd in enumerate(spaces, 1):
            blob = bool(sd.get("blobspace", False))
            if blob and d == 1:
                raise DescriptionError("the root dbspace cannot be a blobspace")
            flags = number(sd.get("flags", 0), "flags")
            if blob:
                flags |= DBS_BLOBSPACE
            if sd.get("mirrored"):
                flags |= DBS_MIRRORED
            space = {"number": d, "name": sd.get("name", "dbs%d" % d), "owner": sd.get("owner", "taverlin"),
                     "flags": flags, "blob": blob, "chunks": [],
                     "blobpage_kb": number(sd.get("blobpage_kb", 4 if blob else 4), "blobpage_kb"),
                     "desc": sd}
            if space["blobpage_kb"] <= 0 or space["blobpage_kb"] % 4:
                raise DescriptionError("blobpage_kb must be a positive multiple of 4")
            cds = sd.get("chunks") or [{}]
            for cd in cds:
                chunk_no += 1
                if chunk_no > 2046:
                    raise DescriptionError("more than 2046 chunks")
                size = number(cd.get("size", 256), "chunk size")
                if d == 1 and not space["chunks"]:
                    first_free = 13
                elif blob:
                    first_free = number(cd.get("overhead", 4), "overhead")
                else:
                    first_free = 3
                if size < first_free + 1 or size > 0xFFFFF:
                    raise DescriptionError("chunk %d: size %d out of range" % (chunk_no, size))
                chunk = {"number": chunk_no, "size": size, "dbspace": d, "offset": number(cd.get("offset", 0), "offset"),
                         "path": cd.get("path", "/dev/taverlin/chunk%d" % chunk_no),
                         "flags": CHUNK_BLOB if blob else 0, "overhead": first_free,
                         "next_free": first_free, "allocated": [], "desc": cd}
                space["chunks"].append(chunk)
                self.chunks.append(chunk)
            for a, b in zip(space["chunks"], space["chunks"][1:]):
                a["next"] = b["number"]
            space["chunks"][-1]["next"] = 0
            if space["flags"] & DBS_MIRRORED:
                # A mirror chunk carries its primary's number on another device.
                for chunk in space["chunks"]:
                    self.mirrors.append(dict(chunk, path=chunk["desc"].get("mirror_path", chunk["path"] + ".mirror")))
            self.dbspaces.append(space)

        # Reserve continuation pages take room in chunk 1 after the free-list page.
        self.reserve_layout()
        for space in self.dbspaces:
            if space["blob"]:
                self.layout_blobspace(space)
            else:
                self.layout_dbspace(space)
        self.layout_logs()

    def allocate(self, space, size, what):
        """size contiguous pages in the dbspace's chunks: the physical address."""
        for chunk in space["chunks"]:
            if chunk["next_free"] + size <= chunk["size"]:
                start = chunk["next_free"]
                chunk["next_free"] += size
                chunk["allocated"].append((start, size, what))
                return (chunk["number"] << 20) | start
        raise DescriptionError("dbspace %d has no room for %d pages (%s)" % (space["number"], size, what))

    def kinds(self):
        """(kind name, first address, records) of the four reserve kinds."""
        return [("logs", 0x100002, self.desc.get("logs", [])),
                ("dbspaces", 0x100004, self.dbspaces),
                ("chunks", 0x100006, self.chunks),
                ("mirrors", 0x100008, self.mirrors)]

    def reserve_capacity(self, kind):
        if kind == "logs":
            room = (PAGEFREE - LOG_HEADER - 4) // (LOG_RECORD + 4)
        elif kind == "dbspaces":
            room = PAGEFREE // (DBSPACE_RECORD + 4)
        else:
            room = PAGEFREE // (CHUNK_RECORD + 4)
        limit = self.per_page.get(kind)
        if limit is not None:
            if limit < 1:
                raise DescriptionError("reserve_per_page.%s must be at least 1" % kind)
            room = min(room, limit)
        return room

    def reserve_layout(self):
        root = self.dbspaces[0]
        chunk1 = root["chunks"][0]
        for kind, first, records in self.kinds():
            room = self.reserve_capacity(kind)
            groups = [records[i:i + room] for i in range(0, len(records), room)] or [[]]
            cont = len(groups) - 1
            start = 0
            if cont:
                start = (1 << 20) | chunk1["next_free"]
                chunk1["next_free"] += cont
                if chunk1["next_free"] > chunk1["size"]:
                    raise DescriptionError("chunk 1 has no room for the reserve continuation pages")
                chunk1["allocated"].append((start & 0xFFFFF, cont, "reserve " + kind))
            self.reserve_info[kind] = {"first": first, "groups": groups, "next": start, "count": cont}

    def layout_dbspace(self, space):
        d = space["number"]
        sd = space["desc"]
        tables = sd.get("tables", [])
        tt_pages = number(sd.get("tblspace_pages", max(8, len(tables) + 2)), "tblspace_pages")
        if tt_pages < len(tables) + 2:
            raise DescriptionError("dbspace %d: tblspace_pages must be at least %d" % (d, len(tables) + 2))
        tt = {"partnum": (d << self.partnum_shift) + 1, "database": None, "table": None,
              "npused": len(tables) + 2, "extents": [], "temp": False, "page_flags": PF_DATA, "rows": 0,
              "row_size": 0, "dbspace": d, "tblspace": True, "overrides": {}}
        tt["extents"].append((0, self.allocate(space, tt_pages, "tblspace tblspace"), tt_pages))
        tt["npages"] = tt_pages
        space["tblspace"] = tt
        self.tables.append(tt)
        for i, td in enumerate(tables, 2):
            sizes = td.get("extents", [8])
            if not sizes or len(sizes) > 508:
                raise DescriptionError("a table needs 1 to 508 extents")
            extents = []
            logical = 0
            for size in sizes:
                size = number(size, "extent size")
                if size <= 0:
                    raise DescriptionError("extent sizes must be positive")
                extents.append((logical, self.allocate(space, size, "table %s" % td.get("table", i)), size))
                logical += size
            used = number(td.get("used", logical), "used")
            if used < 0 or used > logical:
                raise DescriptionError("table %s: used must be 0 to %d" % (td.get("table", i), logical))
            self.tables.append({"partnum": (d << self.partnum_shift) + i, "database": td.get("database", "testdb"),
                                "table": td.get("table", "t%d" % i), "npused": used, "npages": logical,
                                "extents": extents, "temp": bool(td.get("temp", False)),
                                "page_flags": number(td.get("page_flags", PF_DATA), "page_flags"),
                                "rows": number(td.get("rows", 2), "rows"),
                                "row_size": number(td.get("row_size", 50), "row_size"),
                                "dbspace": d, "tblspace": False, "overrides": {}})

    def layout_blobspace(self, space):
        bp = space["blobpage_kb"] // 4
        for chunk in space["chunks"]:
            chunk["blobpages"] = (chunk["size"] - chunk["overhead"]) // bp
            chunk["freemaps"] = -(-chunk["blobpages"] // FREEMAP_ENTRIES)
            if chunk["freemaps"] > chunk["overhead"]:
                raise DescriptionError("chunk %d: %d overhead pages cannot hold %d free-map pages"
                                       % (chunk["number"], chunk["overhead"], chunk["freemaps"]))
            chunk["used_blobs"] = {}
        for bd in space["desc"].get("blobs", []):
            ci = number(bd.get("chunk", 0), "blob chunk")
            if ci < 0 or ci >= len(space["chunks"]):
                raise DescriptionError("blob chunk index %d out of range" % ci)
            chunk = space["chunks"][ci]
            used = number(bd.get("used", 1000), "blob used")
            pages = -(-(used + 40) // PAGE)
            if used < 0 or pages > bp:
                raise DescriptionError("a blob of %d bytes does not fit a blobpage of %d pages" % (used, bp))
            b = number(bd.get("blobpage", len(chunk["used_blobs"])), "blobpage")
            if b < 0 or b >= chunk["blobpages"] or b in chunk["used_blobs"]:
                raise DescriptionError("blobpage %d not free in chunk %d" % (b, chunk["number"]))
            chunk["used_blobs"][b] = used

    def layout_logs(self):
        root = self.dbspaces[0]
        for ld in self.desc.get("logs", []):
            size = number(ld.get("size", 16), "log size")
            self.logs.append({"number": number(ld.get("number", len(self.logs) + 1), "log number"),
                              "size": size, "used": number(ld.get("used", 0), "log used"),
                              "flags": number(ld.get("flags", 0x1), "log flags"),
                              "location": self.allocate(root, size, "log")})

    # Records ----------------------------------------------------------------

    def log_record(self, log):
        r = bytearray(LOG_RECORD)
        put16(r, 0, log["number"])
        put16(r, 2, log["flags"])
        put32(r, 4, log["number"] * 100)
        put32(r, 8, self.time)
        put32(r, 12, log["used"])
        put32(r, 16, log["location"])
        put32(r, 20, log["size"])
        put32(r, 24, log["used"])
        return bytes(r)

    def dbspace_record(self, space):
        r = bytearray(DBSPACE_RECORD)
        put32(r, 0, space["number"])
        put32(r, 4, space["flags"])
        put32(r, 8, space["chunks"][0]["number"])
        put32(r, 12, len(space["chunks"]))
        put32(r, 16, self.time)
        put32(r, 32, space["blobpage_kb"] * 1024)
        name_at, owner_at = (40, 58) if self.version == 5 else (120, 138)
        r[name_at:name_at + 18] = text_field(space["name"], 18, b"\0")
        r[owner_at:owner_at + 8] = text_field(space["owner"], 8, b"\0")
        return bytes(r)

    def chunk_record(self, chunk):
        r = bytearray(CHUNK_RECORD)
        put16(r, 0, chunk["number"])
        put16(r, 2, chunk["next"])
        put32(r, 4, chunk["offset"])
        put32(r, 8, chunk["size"])
        free = sum(size for _, size in self.free_extents(chunk)) if not (chunk["flags"] & CHUNK_BLOB) else 0
        put32(r, 12, free)
        put16(r, 16, chunk["dbspace"])
        put16(r, 18, chunk["overhead"])
        put16(r, 20, chunk["flags"])
        path = chunk["path"].encode("latin-1")[:CHUNK_RECORD - 25]
        put16(r, 22, len(path))
        r[24:24 + len(path)] = path
        return bytes(r)

    def free_extents(self, chunk):
        """Free (offset, length) runs of a chunk after every allocation."""
        used = sorted((s, n) for s, n, _ in chunk["allocated"])
        runs = []
        at = chunk["overhead"]
        for s, n in used:
            if s > at:
                runs.append((at, s - at))
            at = max(at, s + n)
        if at < chunk["size"]:
            runs.append((at, chunk["size"] - at))
        return runs

    # Pages ------------------------------------------------------------------

    def add(self, space, entry):
        self.pages.setdefault(space, {})[entry.addr & 0xFFFFFFFF] = entry

    def build_reserve_pages(self):
        stamps = {}
        for kind, first, _ in self.kinds():
            given = self.reserve_stamps.get(kind)
            s = self.next_stamp()
            stamps[kind] = [number(x, "reserve stamp") for x in given] if given else [s, s]
        for off in (0, 1, 10, 11):
            self.add(1, Entry(make_page(0x100000 | off, self.next_stamp(), PF_RESERVE), "reserve"))
        for kind, first, _ in self.kinds():
            info = self.reserve_info[kind]
            for g, group in enumerate(info["groups"]):
                slots = []
                if kind == "logs":
                    slots.append(bytes(LOG_HEADER))
                    slots += [self.log_record(x) for x in self.logs[sum(len(y) for y in info["groups"][:g]):][:len(group)]]
                elif kind == "dbspaces":
                    slots += [self.dbspace_record(x) for x in group]
                else:
                    slots += [self.chunk_record(x) for x in group]
                if g == 0:
                    for copy in range(2):
                        page = make_page(first + copy, stamps[kind][copy], PF_RESERVE, slots,
                                         info["next"], info["count"])
                        self.add(1, Entry(page, "reserve " + kind))
                else:
                    addr = info["next"] + g - 1
                    self.add(1, Entry(make_page(addr, self.next_stamp(), PF_RESERVE, slots), "reserve continuation " + kind))

    def build_freelist_page(self, space, chunk):
        off = 12 if chunk["number"] == 1 else 2
        addr = (chunk["number"] << 20) | off
        runs = self.free_extents(chunk)
        if len(runs) > 255:
            raise DescriptionError("chunk %d: too many free extents" % chunk["number"])
        slots = [struct.pack("<ii", o, n) for o, n in runs]
        self.freelist[chunk["number"]] = addr
        self.add(space["number"], Entry(make_page(addr, self.next_stamp(), PF_FREELIST, slots), "free list"))

    def table_phys(self, table, logical):
        for L, P, n in table["extents"]:
            if L <= logical < L + n:
                return P + logical - L
        raise DescriptionError("logical page %d outside the extents" % logical)

    def partition_page(self, table, addr):
        s1 = bytearray(56)
        put32(s1, 0, table["partnum"])
        flags = 0
        if table["temp"] and self.version == 9:
            flags |= 0x20
        put32(s1, 4, flags)
        put16(s1, 14, len(table["extents"]))
        put32(s1, 32, table["npages"])
        put32(s1, 36, table["npused"])
        if table["database"] is None:
            s2 = b""
        else:
            s2 = bytearray(64)
            s2[0:18] = text_field(table["database"], 18)
            s2[28:46] = text_field(table["table"], 18)
            s2 = bytes(s2)
        ext = bytearray()
        for L, P, n in table["extents"]:
            ext += struct.pack("<ii", L, P)
        ext += struct.pack("<ii", table["npages"], 0)
        return make_page(addr, self.next_stamp(), PF_PARTITION, [bytes(s1), s2, bytes(16), bytes(8), bytes(ext)])

    def build_dbspace_pages(self, space):
        d = space["number"]
        for chunk in space["chunks"]:
            if chunk["number"] != 1:
                for off in (0, 1):
                    self.add(d, Entry(make_page((chunk["number"] << 20) | off, self.next_stamp(), PF_DATA),
                                      "chunk overhead"))
        tt = space["tblspace"]
        tables = [t for t in self.tables if t["dbspace"] == d and not t["tblspace"]]
        # Logical page 0 of the tblspace tblspace is its own bitmap page, 1
        # describes the tblspace tblspace, 2.. describe the tables.
        self.add(d, Entry(make_page(self.table_phys(tt, 0), self.next_stamp(), PF_DATA, [bytes(16)]),
                          "tblspace bitmap"))
        for i, t in enumerate([tt] + tables, 1):
            addr = self.table_phys(tt, i)
            self.add(d, Entry(self.partition_page(t, addr), "partition 0x%08X" % t["partnum"]))
        for t in tables:
            if t["temp"] and self.version == 9:
                continue
            for logical in range(t["npused"]):
                addr = self.table_phys(t, logical)
                rows = [bytes([(logical + r) & 0xFF]) * t["row_size"] for r in range(t["rows"])]
                self.add(d, Entry(make_page(addr, self.next_stamp(), t["page_flags"], rows),
                                  "data %s:%s %d" % (t["database"], t["table"], logical)))
        # Free-list pages last: the allocations above decide the free extents.
        for chunk in space["chunks"]:
            self.build_freelist_page(space, chunk)

    def build_blobspace_pages(self, space):
        d = space["number"]
        bp = space["blobpage_kb"] // 4
        for chunk in space["chunks"]:
            base = chunk["number"] << 20
            for off in range(chunk["overhead"]):
                addr = base | off
                if off < chunk["freemaps"]:
                    page = make_page(addr, self.next_stamp(), 0)
                    put16(page, 10, PF_BLOB_FREEMAP)
                    for i in range(FREEMAP_ENTRIES):
                        b = off * FREEMAP_ENTRIES + i
                        if b in chunk["used_blobs"]:
                            put32(page, HEADER + 8 * i, 0x80000000)
                    put16(page, 12, HEADER + 8 * FREEMAP_ENTRIES)
                    put16(page, 14, STAMP2 - (HEADER + 8 * FREEMAP_ENTRIES))
                    self.add(d, Entry(page, "blob free map"))
                else:
                    self.add(d, Entry(make_page(addr, self.next_stamp(), PF_BLOB_OVERHEAD), "blob overhead"))
            for b, used in sorted(chunk["used_blobs"].items()):
                first = base + chunk["overhead"] + b * bp
                stamp = self.next_stamp()
                head = make_page(first, stamp, PF_BLOBPAGE)
                put32(head, 20, used)
                self.add(d, Entry(head, "blobpage %d" % b))
                self.blobpages.append({"chunk": chunk["number"], "blobpage": b, "addr": first, "used": used,
                                       "pages": -(-(used + 40) // PAGE)})
                for k in range(1, -(-(used + 40) // PAGE)):
                    # Raw blob bytes; never -1 or 0 where pg_addr would be.
                    body = bytearray(bytes([((b + k) & 0x7F) | 1]) * PAGE)
                    self.add(d, Entry(body, "blob data %d.%d" % (b, k), addr=first + k))

    def begin_pages(self, space):
        records = [self.dbspace_record(space)]
        chunks = []
        for chunk in space["chunks"]:
            chunks.append(self.chunk_record(chunk))
            if space["flags"] & DBS_MIRRORED:
                mirror = next(m for m in self.mirrors if m["number"] == chunk["number"])
                chunks.append(self.chunk_record(mirror))
        pages = []
        first_slots = [bytes(4), records[0]]
        room_first = (PAGEFREE - 8 - DBSPACE_RECORD - 4) // (CHUNK_RECORD + 4)
        room = PAGEFREE // (CHUNK_RECORD + 4)
        groups = [chunks[:room_first]]
        rest = chunks[room_first:]
        while rest:
            groups.append(rest[:room])
            rest = rest[room:]
        for g, group in enumerate(groups):
            slots = (first_slots if g == 0 else []) + group
            flags = PF_BEGIN | (PF_BEGIN_MORE if g + 1 < len(groups) else 0)
            pages.append(Entry(make_page(self.control_addr, self.next_stamp(), flags, slots), "dbspace begin",
                               control="begin:%d:%d" % (space["number"], g + 1)))
        return pages

    def end_page(self, space):
        return Entry(make_page(self.control_addr, self.next_stamp(), PF_END, [struct.pack("<i", space["number"])]),
                     "dbspace end", control="end:%d" % space["number"])

    def build(self):
        self.layout()
        self.build_reserve_pages()
        for space in self.dbspaces:
            if space["blob"]:
                self.build_blobspace_pages(space)
            else:
                self.build_dbspace_pages(space)
        sequence = []
        for space in self.dbspaces:
            d = space["number"]
            if self.control_pages:
                sequence += self.begin_pages(space)
            sequence += [self.pages.get(d, {})[a] for a in sorted(self.pages.get(d, {}))]
            if self.control_pages:
                sequence.append(self.end_page(space))
        sequence.append(Entry(make_page(self.control_addr, self.next_stamp(), PF_TRAILER), "trailer", control="trailer"))
        return sequence

    # Tapes ------------------------------------------------------------------

    def tape_header(self, tape):
        if self.version == 5:
            page = bytearray(PAGE)
            put32(page, 0, self.control_addr)
            put16(page, 10, self.header_flags)
            put16(page, 12, HEADER)
            put16(page, 14, tape)
            put32(page, 16, self.block_kb)
            return Entry(page, "tape header", control="header:%d" % tape)
        slots = [bytes(4)] * 7 + [struct.pack("<i", self.block_kb * 1024), bytes(4), struct.pack("<i", tape)]
        return Entry(make_page(self.control_addr, self.next_stamp(), self.header_flags, slots), "tape header",
                     control="header:%d" % tape)

    def split(self, sequence):
        """Lists of entries per tape, each beginning with its tape header."""
        per_tape = self.tape_blocks * self.block_pages
        if self.tape_blocks and per_tape < 2:
            raise DescriptionError("a tape must hold at least two pages")
        tapes = []
        i = 0
        while True:
            tape = [self.tape_header(len(tapes) + 1)]
            while i < len(sequence) and (not per_tape or len(tape) < per_tape):
                e = sequence[i]
                i += 1
                tape.append(e)
                # A control page whose flags have 0x20 (a dbspace end page)
                # ends its block: the reader skips what follows it in the
                # block, so the rest is filled with empty pages.
                if e.is_control(self.version) and e.flags() & 0x20:
                    while len(tape) % self.block_pages:
                        tape.append(Entry(bytearray(PAGE), "block fill"))
            tapes.append(tape)
            if i >= len(sequence):
                return tapes


# Corruptions -----------------------------------------------------------------

def select(sequence, item, what):
    """Indexes of the entries that a corruption names by addr (+count) or control."""
    if "control" in item:
        name = item["control"]
        hits = [i for i, e in enumerate(sequence)
                if e.control == name or (e.control or "").startswith(name + ":")]
    elif "addr" in item:
        lo = number(item["addr"], what + ".addr") & 0xFFFFFFFF
        n = number(item.get("count", 1), what + ".count")
        hits = [i for i, e in enumerate(sequence) if e.control is None and lo <= (e.addr & 0xFFFFFFFF) < lo + n]
    else:
        raise DescriptionError("%s needs addr or control" % what)
    if not hits:
        raise DescriptionError("%s: no page matches %r" % (what, item))
    return hits


def rewrite_partition(builder, sequence, item, what):
    partnum = number(item.get("partnum"), what + ".partnum")
    hits = [i for i, e in enumerate(sequence) if e.what == "partition 0x%08X" % partnum]
    if not hits:
        raise DescriptionError("%s: no partition page 0x%08X" % (what, partnum))
    return hits


def apply_page_corruptions(builder, sequence, corruptions):
    """Corruptions that act on pages before the archive is cut into tapes."""
    later = []
    for n, item in enumerate(corruptions):
        kind = item.get("kind")
        what = "corruption %d (%s)" % (n, kind)
        if kind == "drop":
            for i in reversed(select(sequence, item, what)):
                del sequence[i]
        elif kind == "drop_freelist":
            c = number(item.get("chunk"), what + ".chunk")
            if c not in builder.freelist:
                raise DescriptionError("%s: chunk %d has no free-list page" % (what, c))
            for i in reversed(select(sequence, {"addr": builder.freelist[c]}, what)):
                del sequence[i]
        elif kind == "freelist_next":
            c = number(item.get("chunk"), what + ".chunk")
            if c not in builder.freelist:
                raise DescriptionError("%s: chunk %d has no free-list page" % (what, c))
            for i in select(sequence, {"addr": builder.freelist[c]}, what):
                put32(sequence[i].data, 16, number(item.get("next", builder.freelist[c]), what + ".next"))
        elif kind == "duplicate":
            hits = select(sequence, item, what)
            copies = [Entry(bytearray(sequence[i].data), sequence[i].what + " (copy)", control=sequence[i].control)
                      for i in hits]
            if item.get("at_end"):
                sequence[-1:-1] = copies
            else:
                for i, copy in reversed(list(zip(hits, copies))):
                    sequence.insert(i + 1, copy)
        elif kind == "stamp2":
            for i in select(sequence, item, what):
                p = sequence[i].data
                put32(p, STAMP2, number(item.get("value", get32(p, 4) + 1), what + ".value"))
        elif kind == "frcnt":
            for i in select(sequence, item, what):
                p = sequence[i].data
                value = item.get("value")
                put16(p, 14, number(value, what) if value is not None
                      else get16(p, 14) + number(item.get("delta", -8), what + ".delta"))
        elif kind == "overlap_slots":
            for i in select(sequence, item, what):
                p = sequence[i].data
                if get16(p, 8) < 2:
                    raise DescriptionError("%s: the page has fewer than two slots" % what)
                off1, len1 = slot(p, 1)
                back = number(item.get("back", min(10, len1)), what + ".back")
                put16(p, STAMP2 - 8, off1 + len1 - back)
        elif kind == "too_many_slots":
            for i in select(sequence, item, what):
                put16(sequence[i].data, 8, number(item.get("nslots", 300), what + ".nslots"))
        elif kind == "orphan_end":
            d = number(item.get("dbspace", 1), what + ".dbspace")
            page = Entry(make_page(builder.control_addr, builder.next_stamp(), PF_END, [struct.pack("<i", d)]),
                         "orphan end page",
                         control="orphan")
            after = item.get("after")
            if after is None:
                sequence.insert(0, page)
            else:
                hits = select(sequence, {"control": "end:%d" % number(after, what + ".after")}, what)
                sequence.insert(hits[-1] + 1, page)
        elif kind == "no_trailer":
            for i in reversed(select(sequence, {"control": "trailer"}, what)):
                del sequence[i]
        elif kind == "bad_partition":
            how = item.get("how", "nslots")
            for i in rewrite_partition(builder, sequence, item, what):
                p = sequence[i].data
                s1 = slot(p, 1)[0]
                if how == "nslots":
                    put16(p, 8, number(item.get("nslots", 7), what + ".nslots"))
                elif how == "npused":
                    put32(p, s1 + 36, get32(p, s1 + 32) + 1)
                elif how == "extents":
                    put16(p, s1 + 14, 509)
                elif how == "dropped":
                    put16(p, 10, 0)
                elif how == "alter":
                    put16(p, 10, 0x0802)
                elif how == "partnum":
                    put32(p, s1, number(item.get("value"), what + ".value"))
                else:
                    raise DescriptionError("%s: unknown how %r" % (what, how))
        elif kind == "overlap_extents":
            k = number(item.get("extent", 0), what + ".extent")
            at = number(item.get("at"), what + ".at")
            for i in rewrite_partition(builder, sequence, item, what):
                p = sequence[i].data
                s1 = slot(p, 1)[0]
                if k < 0 or k >= get16(p, s1 + 14):
                    raise DescriptionError("%s: no extent %d" % (what, k))
                put32(p, slot(p, 5)[0] + 8 * k + 4, at)
        elif kind == "unknown_chunk":
            c = number(item.get("chunk"), what + ".chunk")
            if any(ch["number"] == c for ch in builder.chunks) or not 1 <= c <= 4095:
                raise DescriptionError("%s: chunk %d must be a number without a chunk record" % (what, c))
            off = number(item.get("offset", 10), what + ".offset")
            count = number(item.get("count", 1), what + ".count")
            pages = [Entry(make_page((c << 20) | (off + k), builder.next_stamp(), PF_DATA, [bytes(20)]),
                           "page of unknown chunk") for k in range(count)]
            d = number(item.get("dbspace", 1), what + ".dbspace")
            ends = [i for i, e in enumerate(sequence) if e.control == "end:%d" % d]
            at = ends[0] if ends else len(sequence) - 1
            sequence[at:at] = pages
        elif kind in ("tape_number", "short_final_block"):
            later.append(item)
        else:
            raise DescriptionError("%s: unknown kind" % what)
    return later


def apply_tape_corruptions(builder, tapes, later):
    short = None
    for item in later:
        if item["kind"] == "tape_number":
            t = number(item.get("tape", 1), "tape_number.tape")
            if not 1 <= t <= len(tapes):
                raise DescriptionError("tape_number: no tape %d" % t)
            value = number(item.get("value", t + 1), "tape_number.value")
            header = tapes[t - 1][0].data
            if builder.version == 5:
                put16(header, 14, value)
            else:
                put32(header, slot(header, 10)[0], value)
        else:
            short = number(item.get("bytes", (builder.block_pages - 1) * PAGE), "short_final_block.bytes")
            if short < 0 or short >= builder.block_pages * PAGE:
                raise DescriptionError("short_final_block.bytes must be below the block size")
    return short


def generate(desc):
    """Builds the archive of a description: an Archive with files and manifest."""
    builder = Builder(desc)
    sequence = builder.build()
    later = apply_page_corruptions(builder, sequence, desc.get("corruptions", []))
    tapes = builder.split(sequence)
    short = apply_tape_corruptions(builder, tapes, later)
    archive = Archive()
    pages_out = []
    block = builder.block_pages * PAGE
    for t, tape in enumerate(tapes, 1):
        data = bytearray()
        for e in tape:
            pages_out.append({"tape": t, "index": len(data) // PAGE, "addr": e.addr & 0xFFFFFFFF,
                              "flags": e.flags(), "what": e.what})
            data += e.data
        # Whole blocks: the last block is filled with empty pages (pg_addr 0).
        if len(data) % block:
            data += bytes(block - len(data) % block)
        if short is not None and t == len(tapes):
            data = data[:len(data) - block + short]
        archive.tapes.append(bytes(data))
    archive.manifest = {
        "version": builder.version,
        "block_size": block,
        "tapes": len(tapes),
        "pages": pages_out,
        "chunks": [{"number": c["number"], "size": c["size"], "dbspace": c["dbspace"], "path": c["path"],
                    "flags": c["flags"], "overhead": c["overhead"], "next": c["next"],
                    "free_list": builder.freelist.get(c["number"])} for c in builder.chunks],
        "mirrors": [{"number": m["number"], "path": m["path"]} for m in builder.mirrors],
        "dbspaces": [{"number": s["number"], "name": s["name"], "flags": s["flags"],
                      "chunks": [c["number"] for c in s["chunks"]]} for s in builder.dbspaces],
        "tables": [{"partnum": t["partnum"], "database": t["database"], "table": t["table"],
                    "npages": t["npages"], "npused": t["npused"], "temp": t["temp"],
                    "extents": [[L, P, n] for L, P, n in t["extents"]],
                    "pages": [builder.table_phys(t, i) for i in range(t["npused"])]} for t in builder.tables],
        "logs": [{"number": x["number"], "location": x["location"], "size": x["size"]} for x in builder.logs],
        "blobpages": builder.blobpages,
        "reserve": {k: {"first": v["first"], "next": v["next"], "count": v["count"]}
                    for k, v in builder.reserve_info.items()},
    }
    return archive


def main(argv=None):
    ap = argparse.ArgumentParser(description="Writes a test archive from a JSON description.")
    ap.add_argument("description", help="JSON description file ('-' for standard input)")
    ap.add_argument("-o", "--output", required=True,
                    help="archive file; with more than one tape, OUTPUT.1, OUTPUT.2, ...")
    ap.add_argument("--manifest", help="write what the archive holds as JSON to this file")
    ap.add_argument("--tape-blocks", type=int, help="blocks per tape (overrides the description)")
    ap.add_argument("--tape-files", action="store_true", help="name the files OUTPUT.N even for one tape")
    args = ap.parse_args(argv)
    try:
        text = sys.stdin.read() if args.description == "-" else open(args.description).read()
        desc = json.loads(text)
        if args.tape_blocks is not None:
            desc["tape_blocks"] = args.tape_blocks
        archive = generate(desc)
    except (OSError, ValueError, DescriptionError) as e:
        print("archivegen: %s" % e, file=sys.stderr)
        return 2
    names = []
    if len(archive.tapes) == 1 and not args.tape_files:
        names = [args.output]
    else:
        names = ["%s.%d" % (args.output, i) for i in range(1, len(archive.tapes) + 1)]
    for name, data in zip(names, archive.tapes):
        with open(name, "wb") as f:
            f.write(data)
    archive.manifest["files"] = names
    if args.manifest:
        with open(args.manifest, "w") as f:
            json.dump(archive.manifest, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
