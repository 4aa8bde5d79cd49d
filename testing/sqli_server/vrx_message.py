"""Encoder and decoder of the replication command message (request 96).

Written from the message's payload table, not from the client's code.  One
layout table per command code drives both directions, so a golden payload
computed by hand checks the encoder, and the decoder reads back what the
encoder wrote.

Message: int16 96, uint16 command, uint16 payload length, the payload.
Reply:   int16 result, uint16 1-based index of the rejected list element.

Payload items (big-endian):
  STR(n)  uint16 L = min(len + 1, n), then L bytes: the text with its NUL
          when it fits, else its first n bytes without NUL
  H       uint16 4, STR(19) object name
  SCHED   five uint16: type, minute, hour, day, spare
  RULE    uint16 type; type 2 adds STR(129) procedure and uint16 mode
  PART    int32 mode, STR(19) database, STR(19) server, STR(11) owner,
          STR(19) table, STR(8193) select
Each payload is sent at its reserved (largest) size; the bytes after the last
field are zero.  The decoder reads the fields by their own lengths and
reports the slack after them.
"""
import struct

from sqli_wire import BadInput, Bytes, dec_pack, dec_unpack, dt_from_decimal, dt_to_decimal

COMMANDS = {
    1: "define_repl", 2: "delete_repl", 3: "start_repl", 4: "stop_repl",
    5: "suspend_repl", 6: "resume_repl", 7: "participate_repl",
    8: "define_serv", 9: "delete_serv", 10: "suspend_serv", 11: "resume_serv",
    13: "define_group", 14: "delete_group", 15: "participate_group",
    16: "start_group", 17: "stop_group", 18: "suspend_group",
    19: "resume_group", 20: "modify_group", 23: "prune_errors",
    24: "error_reviewed", 25: "move_errortab", 30: "start_replication",
    31: "stop_replication", 32: "modify_serv", 35: "prune_single_error",
    36: "modify_repl", 37: "modify_replmode", 38: "modify_servmode",
    39: "connect_serv", 40: "disconnect_serv",
}

NAME = 19
OWNER = 11
LONG = 129
SELECT = 8193

# Optional server attributes by flag bit, in payload order.
SERV_ITEMS = [(0x01, "idle", None), (0x02, "sendq", NAME), (0x04, "recvq", NAME),
              (0x08, "atsdir", LONG), (0x10, "risdir", LONG), (0x40, "sync", NAME)]

H = ("name",)
LAYOUTS = {
    1: [H, ("i32", "call_flags"), ("parts_if", "parts"), ("i32", "def_flags"),
        ("rule", "primary"), ("rule", "secondary"), ("sched", "schedule")],
    7: [H, ("u16", "action"), ("parts", "parts")],
    8: [H, ("serv",)],
    13: [H, ("i32", "group_flags"), ("names", "names"), ("sched", "schedule")],
    15: [H, ("u16", "action"), ("names", "names")],
    20: [H, ("i32", "group_flags"), ("sched", "schedule")],
    23: [("prune",)],
    24: [H, ("i32", "seq")],
    25: [H, ("u16", "flag")],
    30: [],
    36: [H, ("sched", "schedule"), ("i32", "def_flags"), ("rule", "primary"),
         ("rule", "secondary")],
    37: [H, ("parts", "parts")],
    38: [H, ("i32", "mode")],
}
for _c in (2, 5, 6, 9, 14, 18, 19, 39, 40):
    LAYOUTS[_c] = [H]
for _c in (3, 4, 10, 11, 16, 17):
    LAYOUTS[_c] = [H, ("names", "names")]
LAYOUTS[31] = LAYOUTS[30]
LAYOUTS[32] = LAYOUTS[8]
LAYOUTS[35] = LAYOUTS[24]


def _enc(t):
    return t.encode("latin-1") if isinstance(t, str) else bytes(t)


def put_str(t, n):
    b = _enc(t) + b"\x00"
    b = b[:n]
    return struct.pack(">H", len(b)) + b


def get_str(src, n):
    ln = struct.unpack(">H", src.take(2))[0]
    if ln > n:
        raise BadInput("text of %d bytes where at most %d fit" % (ln, n))
    return src.take(ln).split(b"\x00")[0].decode("latin-1")


def _u16(v):
    return struct.pack(">H", v & 0xFFFF)


def _i32(v):
    return struct.pack(">i", v)


def _get_u16(src):
    return struct.unpack(">H", src.take(2))[0]


def _get_i32(src):
    return struct.unpack(">i", src.take(4))[0]


SCHED_KEYS = ("type", "minute", "hour", "day", "spare")


def put_sched(s):
    s = s or {}
    return b"".join(_u16(s.get(k, 0)) for k in SCHED_KEYS)


def get_sched(src):
    return {k: _get_u16(src) for k in SCHED_KEYS}


def put_rule(r):
    if not r:
        return _u16(0)
    b = _u16(r["type"])
    if r["type"] == 2:
        b += put_str(r.get("procedure", ""), LONG) + _u16(r.get("mode", 0))
    return b


def get_rule(src):
    t = _get_u16(src)
    r = {"type": t}
    if t == 2:
        r["procedure"] = get_str(src, LONG)
        r["mode"] = _get_u16(src)
    return r


def put_part(p):
    return (_i32(p.get("mode", 0)) + put_str(p.get("database", ""), NAME)
            + put_str(p.get("server", ""), NAME) + put_str(p.get("owner", ""), OWNER)
            + put_str(p.get("table", ""), NAME) + put_str(p.get("select", ""), SELECT))


def get_part(src):
    return {"mode": _get_i32(src), "database": get_str(src, NAME),
            "server": get_str(src, NAME), "owner": get_str(src, OWNER),
            "table": get_str(src, NAME), "select": get_str(src, SELECT)}


def _count(src, left_per_item):
    n = _get_u16(src)
    # A count the remaining bytes cannot hold is refused before the loop.
    if n * left_per_item > src.left():
        raise BadInput("count %d beyond the payload" % n)
    return n


def put_packed_time(t):
    """A 'YYYY-MM-DD hh:mm:ss[.fff]' time packed into its digit count + 1
    bytes."""
    b = dec_pack(dt_to_decimal(t), 18)
    return b[:1 + len(b[1:].rstrip(b"\x00"))]


def _encode(code, msg):
    out = bytearray()
    for item in LAYOUTS[code]:
        k = item[0]
        if k == "name":
            out += _u16(4) + put_str(msg.get("name", ""), NAME)
        elif k == "i32":
            out += _i32(msg.get(item[1], 0))
        elif k == "u16":
            out += _u16(msg.get(item[1], 0))
        elif k == "sched":
            out += put_sched(msg.get(item[1]))
        elif k == "rule":
            out += put_rule(msg.get(item[1]))
        elif k == "names":
            names = msg.get(item[1], [])
            out += _u16(len(names)) + b"".join(put_str(n, NAME) for n in names)
        elif k == "parts":
            parts = msg.get(item[1], [])
            out += _u16(len(parts)) + b"".join(put_part(p) for p in parts)
        elif k == "parts_if":
            parts = msg.get(item[1], []) if msg.get("call_flags", 0) & 2 else []
            out += _u16(len(parts)) + b"".join(put_part(p) for p in parts)
        elif k == "serv":
            flags = msg.get("flags", 0)
            out += _u16((msg.get("high_flags", 0) << 8) | flags)
            for bit, key, n in SERV_ITEMS:
                if flags & bit:
                    out += _u16(msg.get(key, 0)) if n is None else put_str(msg.get(key, ""), n)
        elif k == "prune":
            f = put_packed_time(msg["from"])
            out += _u16(4) + _u16(len(f)) + f
            if msg.get("to"):
                t = put_packed_time(msg["to"])
                out += _u16(1) + _u16(len(t)) + t
            else:
                out += _u16(0)
            out += _u16(msg.get("flag", 0))
    return bytes(out)


def reserved_length(code, msg, used):
    """The size the client reserves for this payload (its largest form)."""
    parts = msg.get("parts", [])
    names = msg.get("names", [])

    def part_sizes(ps):
        return sum(83 + len(_enc(p.get("select", ""))) for p in ps)

    def rule2(key, extra):
        r = msg.get(key)
        return extra if r and r.get("type") == 2 else 0

    if code == 1:
        n = 47 + rule2("primary", 133) + rule2("secondary", 133)
        return n + (part_sizes(parts) if msg.get("call_flags", 0) & 2 else 0)
    if code in (7, 37):
        return 27 + part_sizes(parts)
    if code in (8, 32):
        return 352
    if code == 13:
        return 39 + 21 * len(names)
    if code == 15:
        return (len(_enc(msg.get("name", ""))) + 9
                + sum(len(_enc(n)) + 3 for n in names))
    if code == 20:
        return 37
    if code == 23:
        return used if msg.get("to") else used + 2
    if code in (24, 35):
        return len(_enc(msg.get("name", ""))) + 9
    if code == 25:
        return 25
    if code in (30, 31):
        return 0
    if code == 36:
        return 41 + rule2("primary", 133) + rule2("secondary", 135)
    if code == 38:
        return 27
    if code in (3, 4, 10, 11, 16, 17):
        return 25 + 21 * len(names)
    return 23


def encode_payload(code, msg):
    """The payload of command code for the fields of msg, zero-filled up to
    its reserved length."""
    if code not in LAYOUTS:
        raise ValueError("no command %d" % code)
    body = _encode(code, msg)
    n = reserved_length(code, msg, len(body))
    return body + bytes(max(0, n - len(body)))


def encode_message(code, msg):
    p = encode_payload(code, msg)
    return struct.pack(">hHH", 96, code, len(p)) + p


def decode_payload(code, payload):
    """The fields of a payload; BadInput when they do not fit it."""
    if code not in LAYOUTS:
        raise BadInput("unknown replication command %d" % code)
    src = Bytes(payload)
    msg = {"command": code, "op": COMMANDS[code]}
    for item in LAYOUTS[code]:
        k = item[0]
        if k == "name":
            if _get_u16(src) != 4:
                raise BadInput("object header without its 4")
            msg["name"] = get_str(src, NAME)
        elif k == "i32":
            msg[item[1]] = _get_i32(src)
        elif k == "u16":
            msg[item[1]] = _get_u16(src)
        elif k == "sched":
            msg[item[1]] = get_sched(src)
        elif k == "rule":
            msg[item[1]] = get_rule(src)
        elif k == "names":
            msg[item[1]] = [get_str(src, NAME) for _ in range(_count(src, 2))]
        elif k in ("parts", "parts_if"):
            msg[item[1]] = [get_part(src) for _ in range(_count(src, 14))]
        elif k == "serv":
            w = _get_u16(src)
            msg["flags"], msg["high_flags"] = w & 0xFF, w >> 8
            for bit, key, n in SERV_ITEMS:
                if msg["flags"] & bit:
                    msg[key] = _get_u16(src) if n is None else get_str(src, n)
        elif k == "prune":
            if _get_u16(src) != 4:
                raise BadInput("prune payload without its 4")
            msg["from"] = _get_time(src)
            has_to = _get_u16(src)
            msg["to"] = _get_time(src) if has_to == 1 else None
            if has_to not in (0, 1):
                raise BadInput("upper-bound word %d" % has_to)
            msg["flag"] = _get_u16(src)
    rest = payload[src.p:]
    msg["slack"] = len(rest)
    msg["slack_zero"] = not any(rest)
    return msg


def _get_time(src):
    n = _get_u16(src)
    if n < 2 or n > 18:
        raise BadInput("packed time of %d bytes" % n)
    return dt_from_decimal(dec_unpack(src.take(n)))


def decode_message(data):
    """A whole message (96, command, length, payload) into its fields."""
    src = Bytes(data)
    if struct.unpack(">h", src.take(2))[0] != 96:
        raise BadInput("not a replication command")
    code, n = struct.unpack(">HH", src.take(4))
    msg = decode_payload(code, src.take(n))
    msg["length"] = n
    return msg


def reply(result, index=0):
    return struct.pack(">hH", result, index)
