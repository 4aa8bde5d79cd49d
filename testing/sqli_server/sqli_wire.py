"""Byte codec of the SQLI protocol as the test server sees it.

Written from the message tables of the protocol, not from the client's code,
so that a misreading on one side shows up against the other.

Encoding (every integer big-endian):
  int16 / int32     2 / 4 bytes
  string            int16 length n, the n bytes, one zero pad byte when n is odd
  padded bytes      the n bytes, one zero pad byte when n is odd (no length)
  SMALLFLOAT/FLOAT  IEEE single/double in the client's memory order
                    (little-endian on this platform), all 0xFF for NULL
  DECIMAL, MONEY    packed: byte 0 = sign bit 7 (1 positive) and exponent+64,
                    then base-100 digits; negative values complemented;
                    all zero bytes = NULL
  TEXT/BYTE desc    56 bytes: 2 x int16, 7 x int32, 4 x int16, 4 x int32

Requests are a stream of messages (int16 code, fields) closed by 12 (end of
request); 96 (replication command) and 56 (exit) stand alone and are
answered at once.  Every reader here checks that the bytes are there before
it takes them and refuses a count the data cannot hold.
"""
import decimal
import struct

END = 12
EXIT = 56
REPL = 96

# Request codes and their names in the log.
REQUEST_NAMES = {
    1: "command", 2: "prepare", 3: "cursor_name", 4: "statement_id",
    5: "values", 6: "open", 9: "fetch", 10: "close", 11: "release",
    12: "end", 16: "execute", 17: "put_rows", 22: "describe",
    23: "scroll_fetch", 24: "scroll_cursor", 36: "database",
    38: "fetch_blob", 39: "blob_segment", 40: "blob_abort",
    41: "blob_values", 43: "hold_cursor", 49: "prepare_end",
    53: "server_version", 56: "exit", 81: "environment",
    84: "dormant_check", 87: "open_option", 92: "blob_array",
    96: "replication", 108: "auto_free", 111: "deferred_describe",
}

# SQL column types (low 5 bits of a type code) by name.
SQL_TYPES = {
    "char": 0, "smallint": 1, "integer": 2, "float": 3, "smallfloat": 4,
    "decimal": 5, "serial": 6, "date": 7, "money": 8, "datetime": 10,
    "byte": 11, "text": 12, "varchar": 13, "interval": 14, "nchar": 15,
    "nvarchar": 16,
}
NOT_NULL = 0x100

# Largest values the server accepts in one request; above them the client
# is refused instead of the server holding the bytes.
MAX_ROWS_BYTES = 16 * 1024 * 1024
MAX_BLOB_BYTES = 64 * 1024 * 1024


class BadInput(Exception):
    """The client's bytes do not form a valid message."""


class Truncated(BadInput):
    """The bytes end inside a message."""


class Bytes:
    """A bounded source over a byte string, the form the golden tests use."""

    def __init__(self, data):
        self.d = bytes(data)
        self.p = 0

    def take(self, n):
        if n < 0 or self.p + n > len(self.d):
            raise Truncated("need %d bytes at %d of %d" % (n, self.p, len(self.d)))
        b = self.d[self.p:self.p + n]
        self.p += n
        return b

    def left(self):
        return len(self.d) - self.p


def get_i16(src):
    return struct.unpack(">h", src.take(2))[0]


def get_u16(src):
    return struct.unpack(">H", src.take(2))[0]


def get_i32(src):
    return struct.unpack(">i", src.take(4))[0]


def get_padded(src, n):
    if n < 0:
        raise BadInput("negative length %d" % n)
    b = src.take(n)
    if n & 1:
        src.take(1)
    return b


def get_string(src):
    return get_padded(src, get_i16(src))


def i16(v):
    return struct.pack(">h", v)


def u16(v):
    return struct.pack(">H", v)


def i32(v):
    return struct.pack(">i", v)


def padded(b):
    return bytes(b) + (b"\x00" if len(b) & 1 else b"")


def string(b):
    if isinstance(b, str):
        b = b.encode("latin-1")
    if len(b) > 32767:
        raise ValueError("string of %d bytes" % len(b))
    return i16(len(b)) + padded(b)


def text(b):
    return b.decode("latin-1")


# ---- packed decimal -------------------------------------------------------

def _complement(digits):
    out = list(digits)
    i = len(out) - 1
    while i >= 0 and out[i] == 0:
        i -= 1
    if i < 0:
        return out
    out[i] = 100 - out[i]
    for j in range(i):
        out[j] = 99 - out[j]
    return out


def dec_pack(value, n):
    """A decimal (Decimal, int, float or text; None for NULL) in n bytes."""
    if n < 2:
        raise ValueError("packed decimal of %d bytes" % n)
    if value is None:
        return bytes(n)
    v = decimal.Decimal(str(value)) if not isinstance(value, decimal.Decimal) else value
    if v == 0:
        return b"\x80" + bytes(n - 1)
    neg = v < 0
    sign, dig, exp = abs(v).as_tuple()
    s = "".join(str(d) for d in dig)
    # Split into integer and fraction digits, then into base-100 pairs.
    if exp >= 0:
        ip, fp = s + "0" * exp, ""
    else:
        ip, fp = s[:exp] if len(s) > -exp else "", s[exp:].rjust(-exp, "0")
    if len(ip) & 1:
        ip = "0" + ip
    if len(fp) & 1:
        fp = fp + "0"
    pairs = [int(ip[i:i + 2]) for i in range(0, len(ip), 2)]
    e = len(pairs)
    pairs += [int(fp[i:i + 2]) for i in range(0, len(fp), 2)]
    while pairs and pairs[0] == 0:
        pairs.pop(0)
        e -= 1
    while pairs and pairs[-1] == 0:
        pairs.pop()
    m = n - 1
    if len(pairs) > m:
        up = pairs[m] >= 50
        pairs = pairs[:m]
        if up:
            i = m - 1
            while i >= 0:
                pairs[i] += 1
                if pairs[i] < 100:
                    break
                pairs[i] = 0
                i -= 1
            if i < 0:
                pairs = [1] + [0] * (m - 1)
                e += 1
    if e > 63 or e < -64:
        raise ValueError("decimal exponent %d out of range" % e)
    pairs += [0] * (m - len(pairs))
    b0 = (e + 64) & 0x7F
    if neg:
        return bytes([b0 ^ 0x7F] + _complement(pairs))
    return bytes([b0 | 0x80] + pairs)


def dec_unpack(b):
    """The Decimal of packed bytes, None for NULL."""
    if len(b) < 2:
        raise BadInput("packed decimal of %d bytes" % len(b))
    if b[0] == 0 and b[1] == 0:
        return None
    m = min(len(b), 18) - 1
    b0 = b[0]
    digits = list(b[1:1 + m])
    if not b0 & 0x80:
        digits = _complement(digits)
        b0 ^= 0x7F
    if any(d > 99 for d in digits):
        raise BadInput("packed digit above 99")
    e = (b0 & 0x7F) - 64
    v = decimal.Decimal(0)
    for i, d in enumerate(digits):
        v += decimal.Decimal(d).scaleb(2 * (e - 1 - i))
    v = v.normalize() if v else decimal.Decimal(0)
    return -v if not b[0] & 0x80 else v


def dec_size(length):
    """Bytes of a packed column of length p << 8 | s (or a qualifier)."""
    return ((length >> 8) + (length & 1) + 3) // 2


# DATETIME values travel as the decimal whose integer part is the fields
# YYYYMMDDhhmmss (SECOND in the units place) and whose fraction holds the
# fraction of a second; the qualifier digit count << 8 | first << 4 | last.
YEAR_TO_SECOND = 14 << 8 | 0 << 4 | 10
YEAR_TO_FRACTION3 = 17 << 8 | 0 << 4 | 13


def dt_to_decimal(textvalue):
    """'YYYY-MM-DD hh:mm:ss[.fff]' as the DATETIME decimal."""
    t = textvalue.strip()
    date, _, clock = t.partition(" ")
    y, mo, d = date.split("-")
    clock = clock or "00:00:00"
    sec_part = clock.split(":")
    h, mi = sec_part[0], sec_part[1]
    s = sec_part[2] if len(sec_part) > 2 else "0"
    whole, _, frac = s.partition(".")
    digits = "%04d%02d%02d%02d%02d%02d" % (int(y), int(mo), int(d), int(h), int(mi), int(whole))
    return decimal.Decimal(digits + ("." + frac if frac else ""))


def dt_from_decimal(v):
    """The DATETIME decimal as 'YYYY-MM-DD hh:mm:ss[.fff]' (None for NULL)."""
    if v is None:
        return None
    if v < 0 or v >= decimal.Decimal(10) ** 14:
        raise BadInput("DATETIME value %s out of range" % v)
    ip = int(v)
    frac = v - ip
    s = "%014d" % ip
    out = "%s-%s-%s %s:%s:%s" % (s[0:4], s[4:6], s[6:8], s[8:10], s[10:12], s[12:14])
    if frac:
        out += "." + str(frac).split(".")[1]
    return out


# ---- TEXT/BYTE descriptor -------------------------------------------------

# Which fields of the descriptor the server fills: the flags (bit 0x01 NULL,
# 0x10 passed to the locator), the size, and the server's own value id, by
# byte offset.  The client reads the flags and the size; the id is what the
# server finds the value by when the client asks for it with request 38.
BLOB_LAYOUT = {"flags_at": 38, "size_at": 40, "id_at": 44}
BLOB_DESC_FORMAT = ">hh7i4h4i"
BLOB_DESC_SIZE = 56
assert struct.calcsize(BLOB_DESC_FORMAT) == BLOB_DESC_SIZE


def blob_desc(value_id, size, null=False, flag10=False, layout=None):
    lay = layout or BLOB_LAYOUT
    b = bytearray(BLOB_DESC_SIZE)
    struct.pack_into(">h", b, lay["flags_at"], (1 if null else 0) | (0x10 if flag10 else 0))
    struct.pack_into(">i", b, lay["size_at"], size)
    struct.pack_into(">i", b, lay["id_at"], value_id)
    return bytes(b)


def blob_desc_fields(b, layout=None):
    if len(b) != BLOB_DESC_SIZE:
        raise BadInput("descriptor of %d bytes" % len(b))
    lay = layout or BLOB_LAYOUT
    return {
        "words": list(struct.unpack(BLOB_DESC_FORMAT, b)),
        "flags": struct.unpack_from(">h", b, lay["flags_at"])[0],
        "size": struct.unpack_from(">i", b, lay["size_at"])[0],
        "id": struct.unpack_from(">i", b, lay["id_at"])[0],
    }


# ---- column storage -------------------------------------------------------

def col_size(ctype, length):
    t = ctype & 0x1F
    if t in (0, 15):
        return length
    if t == 1:
        return 2
    if t in (2, 6, 7):
        return 4
    if t == 3:
        return 8
    if t == 4:
        return 4
    if t in (5, 8, 10, 14):
        return dec_size(length)
    if t in (11, 12):
        return BLOB_DESC_SIZE
    if t in (13, 16):
        return 1 + (length & 0xFF)
    raise ValueError("no storage size for type %d" % ctype)


def encode_column(ctype, length, value):
    """One value in its row storage form; None is the type's NULL."""
    t = ctype & 0x1F
    if t in (0, 15):
        if value is None:
            return bytes(length)
        b = value.encode("latin-1") if isinstance(value, str) else bytes(value)
        return b[:length].ljust(length, b" ")
    if t == 1:
        return i16(-32768 if value is None else int(value))
    if t in (2, 6, 7):
        return i32(-2147483648 if value is None else int(value))
    if t == 3:
        return b"\xff" * 8 if value is None else struct.pack("<d", float(value))
    if t == 4:
        return b"\xff" * 4 if value is None else struct.pack("<f", float(value))
    if t in (5, 8, 14):
        return dec_pack(value, dec_size(length))
    if t == 10:
        v = None if value is None else (dt_to_decimal(value) if isinstance(value, str) else value)
        return dec_pack(v, dec_size(length))
    if t in (13, 16):
        if value is None:
            return b"\x01" + bytes(length & 0xFF)
        b = value.encode("latin-1") if isinstance(value, str) else bytes(value)
        b = b[:length & 0xFF]
        return bytes([len(b)]) + b.ljust(length & 0xFF, b"\x00")
    raise ValueError("type %d has no row encoder (BYTE/TEXT go by descriptor)" % ctype)


def decode_column(ctype, length, b):
    """A row storage value back to Python (None for NULL)."""
    t = ctype & 0x1F
    if t in (0, 15):
        return None if b[:1] == b"\x00" else text(b).rstrip(" ")
    if t == 1:
        v = struct.unpack(">h", b)[0]
        return None if v == -32768 else v
    if t in (2, 6, 7):
        v = struct.unpack(">i", b)[0]
        return None if v == -2147483648 else v
    if t == 3:
        return None if b == b"\xff" * 8 else struct.unpack("<d", b)[0]
    if t == 4:
        return None if b == b"\xff" * 4 else struct.unpack("<f", b)[0]
    if t in (5, 8, 14):
        v = dec_unpack(b)
        return None if v is None else str(v)
    if t == 10:
        return dt_from_decimal(dec_unpack(b))
    if t in (11, 12):
        return blob_desc_fields(b)
    if t in (13, 16):
        n = b[0]
        if n + 1 > len(b):
            raise BadInput("varchar length %d beyond its column" % n)
        if n == 1 and b[1] == 0:
            return None
        return text(b[1:1 + n])
    raise BadInput("no decoder for type %d" % ctype)


# ---- requests -------------------------------------------------------------

def get_value(src):
    """One value of a values message (5): type, indicator, length word, data."""
    ctype = get_i16(src)
    ind = get_i16(src)
    lw = get_i16(src)
    v = {"type": ctype, "indicator": ind, "length": lw}
    if ind < 0:
        v["value"] = None
        return v
    t = ctype & 0x1F
    if t == 1:
        v["value"] = get_i16(src)
    elif t in (2, 6, 7):
        v["value"] = get_i32(src)
    elif t == 3:
        v["value"] = struct.unpack("<d", src.take(8))[0]
    elif t == 4:
        v["value"] = struct.unpack("<f", src.take(4))[0]
    elif t in (5, 8, 10, 14):
        raw = get_string(src)
        v["packed"] = raw.hex()
        d = dec_unpack(raw) if len(raw) >= 2 else None
        v["value"] = None if d is None else str(d)
    elif t in (11, 12):
        v["value"] = blob_desc_fields(src.take(BLOB_DESC_SIZE))
    elif t == 9 or t >= 17:
        v["value"] = None
    else:
        v["value"] = text(get_string(src))
    return v


def get_environment(src):
    """Request 81: the value 6, the length, the largest name and value
    lengths, the pairs as strings, two zero words."""
    six = get_i16(src)
    length = get_i16(src)
    maxname = get_i16(src)
    maxvalue = get_i16(src)
    pairs = []
    used = 6
    while True:
        name = get_string(src)
        if not name:
            if get_i16(src) != 0:
                raise BadInput("environment list not ended by two zero words")
            break
        value = get_string(src)
        pairs.append([text(name), text(value)])
        used += ((len(name) + 1) & ~1) + ((len(value) + 1) & ~1) + 4
        if len(pairs) > 1000:
            raise BadInput("environment list without end")
    return {"six": six, "length": length, "maxname": maxname, "maxvalue": maxvalue,
            "env": pairs, "length_ok": used == length and six == 6}


def get_request(src):
    """One request message as a dict with its code and its fields."""
    code = get_i16(src)
    m = {"code": code, "name": REQUEST_NAMES.get(code, "unknown")}
    if code == 1:
        m["inputs"] = get_i16(src)
        m["text"] = text(get_padded(src, get_i16(src)))
    elif code == 2:
        m["params"] = get_i16(src)
        m["text"] = text(get_string(src))
    elif code == 3:
        m["cursor"] = text(get_string(src))
    elif code == 4:
        m["id"] = get_i16(src)
    elif code == 5:
        n = get_i16(src)
        if n < 0:
            raise BadInput("negative value count %d" % n)
        m["values"] = [get_value(src) for _ in range(n)]
    elif code == 9:
        m["size"] = get_i16(src)
    elif code == 17:
        rs = get_i16(src)
        m["rowsize"] = rs
        if rs < 0:
            raise BadInput("negative row size %d" % rs)
        if rs:
            n = get_i16(src)
            if n < 0 or n * rs > MAX_ROWS_BYTES:
                raise BadInput("row count %d of %d bytes" % (n, rs))
            m["rows"] = [get_padded(src, rs) for _ in range(n)]
        else:
            m["buffered"] = get_i16(src)
    elif code == 23:
        m["type"] = get_i16(src)
        m["position"] = get_i32(src)
        m["size"] = get_i16(src)
    elif code == 36:
        m["database"] = text(get_string(src))
        m["mode"] = get_i16(src)
    elif code == 38:
        m["desc"] = blob_desc_fields(src.take(BLOB_DESC_SIZE))
    elif code == 39:
        n = get_i16(src)
        if n < 0:
            raise BadInput("negative segment length %d" % n)
        m["data"] = get_padded(src, n)
    elif code in (41, 92):
        m["count"] = get_i16(src)
        if m["count"] < 0:
            raise BadInput("negative count %d" % m["count"])
    elif code == 81:
        m.update(get_environment(src))
    elif code == 96:
        m["command"] = get_u16(src)
        n = get_u16(src)
        m["payload"] = src.take(n)
    elif code in (6, 10, 11, 12, 16, 22, 24, 40, 43, 49, 53, 56, 84, 87, 108, 111):
        pass
    else:
        raise BadInput("unknown request code %d" % code)
    return m


# ---- replies --------------------------------------------------------------

def rep_version(version):
    return i16(53) + string(version)


def rep_dormant(value):
    return i16(84) + i16(value)


def rep_error(number, isam=0, offset=0, message=""):
    b = i16(13) + i16(number) + i16(isam) + i16(offset)
    if number != -368:
        b += string(message)
    return b


def rep_counted_error(rows, number, isam=0, offset=0, message=""):
    return i16(18) + i32(rows) + rep_error(number, isam, offset, message)[2:]


def rep_done(warnings=0, rows=0, rowid=0, serial=0):
    return i16(15) + i16(warnings) + i32(rows) + i32(rowid) + i32(serial)


def rep_row(row, warnings=0):
    return i16(14) + i16(warnings) + i16(len(row)) + padded(row)


def rep_position(first):
    return i16(25) + i32(first)


def rep_counters(c0, c3):
    return i16(55) + i32(c0) + i32(c3)


def rep_segment(data):
    return i16(39) + i16(len(data)) + padded(data)


def rep_redirect(server, database, kind, flags, third="", fourth=""):
    return (i16(86) + string(server) + string(database) + i16(kind) + i32(flags)
            + string(third) + string(fourth))


def rep_describe(kind, stmt_id, counter3, rowsize, columns, names):
    """Reply 8: columns are (name offset, row offset, type, length)."""
    b = i16(8) + i16(kind) + i16(stmt_id) + i32(counter3)
    b += i16(rowsize) + i16(len(columns)) + u16(len(names))
    for no, ro, t, ln in columns:
        b += u16(no) + i16(ro) + i16(t) + i16(ln)
    return b + padded(names)


def segments(data, size=1024):
    """A TEXT/BYTE value as reply segments of at most size bytes, then the
    empty segment that ends it."""
    out = bytearray()
    for i in range(0, len(data), size):
        out += rep_segment(data[i:i + size])
    out += rep_segment(b"")
    return bytes(out)
