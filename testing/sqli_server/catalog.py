"""The test server's replication catalog, held in SQLite.

Five tables with the columns the catalog listings read (sysvrxrepl,
sysvrxpart, sysvrxs, sysvrxgrp, sysvrxerror), filled by the replication
commands the server receives (define, modify, delete, start, stop, ...) and
by the script's "catalog" seed rows.  The listings' fixed SELECT texts are
mapped here to SQLite queries of our own; the client's input values are
bound as parameters, never pasted into SQL text.

Column types as the server describes them: names CHAR(18), states CHAR(10),
flags CHAR(1), the stored procedure and the directories CHAR(128), the
select statement CHAR(8192), the error statement CHAR(255), the error time
DATETIME YEAR TO SECOND, numbers INTEGER or SMALLINT.
"""
import os
import sqlite3
import threading
import time

import sqli_wire as W

NAME = ("char", 18)
FLAG = ("char", 1)
STATE = ("char", 10)
LONGTEXT = ("char", 128)
INT = ("integer", 4)
SMALL = ("smallint", 2)

SCHEMA = {
    "sysvrxrepl": [("replname", NAME), ("replstate", STATE), ("freqtype", FLAG),
                   ("freqmin", SMALL), ("freqhour", INT), ("freqday", SMALL),
                   ("scope", FLAG), ("primresolution", FLAG), ("secresolution", FLAG),
                   ("storedprocname", LONGTEXT), ("invokerowspool", FLAG),
                   ("invoketranspool", FLAG), ("istriggerfire", FLAG), ("iscanonical", FLAG),
                   ("grpname", NAME), ("defflags", INT)],
    "sysvrxpart": [("servername", NAME), ("partstate", STATE), ("tabname", NAME),
                   ("selectstmnt", ("char", 8192)), ("replname", NAME), ("dbname", NAME),
                   ("owner", ("char", 10)), ("partmode", INT)],
    "sysvrxs": [("servid", INT), ("servname", NAME), ("cnnstate", FLAG), ("cnnstatechg", INT),
                ("servstate", FLAG), ("ishub", FLAG), ("issporadic", FLAG), ("issparse", FLAG),
                ("rootserverid", INT), ("forwardnodeid", INT), ("timeout", INT),
                ("sendq", NAME), ("recvq", NAME), ("atsdir", LONGTEXT), ("risdir", LONGTEXT),
                ("servmode", INT)],
    "sysvrxgrp": [("grpname", NAME), ("isseq", FLAG)],
    "sysvrxerror": [("errornum", INT), ("errorserv", NAME), ("errorseqnum", INT),
                    ("errorstmnt", ("char", 255)), ("errortime", ("datetime", W.YEAR_TO_SECOND)),
                    ("reviewed", FLAG)],
}
COLTYPES = {t: dict(cols) for t, cols in SCHEMA.items()}
MAXCOL = ("(max)", INT)


def _col(table, name):
    t, ln = COLTYPES[table][name]
    return {"name": name, "type": t, "length": ln}


def _cols(table, names):
    return [_col(table, n) for n in names]


def _max(n):
    return [{"name": "(max)", "type": "integer", "length": 4}] * n


# The listings' statement texts (blanks collapsed) -> columns and query.
STATEMENTS = {
    "select max ( length ( servername ) ) , max ( length ( replname ) ) , max ( length ( tabname ) ) from sysvrxpart":
        (_max(3), "select max(length(servername)), max(length(replname)), max(length(tabname)) from sysvrxpart"),
    "select servername , partstate , tabname , selectstmnt from sysvrxpart where replname = ?":
        (_cols("sysvrxpart", ["servername", "partstate", "tabname", "selectstmnt"]),
         "select servername, partstate, tabname, selectstmnt from sysvrxpart where replname = ?"
         " order by rowid"),
    "select max ( length ( replname ) ) from sysvrxrepl":
        (_max(1), "select max(length(replname)) from sysvrxrepl"),
    "select replname , replstate , freqtype , freqmin , freqhour , freqday , scope , primresolution , secresolution , storedprocname , invokerowspool , invoketranspool , istriggerfire , iscanonical from sysvrxrepl order by replname":
        (_cols("sysvrxrepl", ["replname", "replstate", "freqtype", "freqmin", "freqhour", "freqday",
                              "scope", "primresolution", "secresolution", "storedprocname",
                              "invokerowspool", "invoketranspool", "istriggerfire", "iscanonical"]),
         "select replname, replstate, freqtype, freqmin, freqhour, freqday, scope, primresolution,"
         " secresolution, storedprocname, invokerowspool, invoketranspool, istriggerfire,"
         " iscanonical from sysvrxrepl order by replname"),
    "select max ( length ( servname ) ) from sysvrxs":
        (_max(1), "select max(length(servname)) from sysvrxs"),
    "select servid , servname , cnnstate , cnnstatechg , servstate from sysvrxs order by servname":
        (_cols("sysvrxs", ["servid", "servname", "cnnstate", "cnnstatechg", "servstate"]),
         "select servid, servname, cnnstate, cnnstatechg, servstate from sysvrxs order by servname"),
    "select servid , ishub , issporadic , issparse , rootserverid , forwardnodeid , timeout , sendq , recvq , atsdir , risdir from sysvrxs where servname = ?":
        (_cols("sysvrxs", ["servid", "ishub", "issporadic", "issparse", "rootserverid",
                           "forwardnodeid", "timeout", "sendq", "recvq", "atsdir", "risdir"]),
         "select servid, ishub, issporadic, issparse, rootserverid, forwardnodeid, timeout, sendq,"
         " recvq, atsdir, risdir from sysvrxs where servname = ?"),
    "select servname from sysvrxs where servid = ?":
        (_cols("sysvrxs", ["servname"]), "select servname from sysvrxs where servid = ?"),
    "select max ( length ( replname ) ) , max ( length ( grpname ) ) from sysvrxrepl":
        (_max(2), "select max(length(replname)), max(length(grpname)) from sysvrxrepl"),
    "select sysvrxgrp . grpname , isseq , replname from sysvrxgrp , outer sysvrxrepl where sysvrxgrp . grpname = sysvrxrepl . grpname order by grpname , replname":
        ([_col("sysvrxgrp", "grpname"), _col("sysvrxgrp", "isseq"), _col("sysvrxrepl", "replname")],
         "select g.grpname, g.isseq, r.replname from sysvrxgrp g left join sysvrxrepl r"
         " on g.grpname = r.grpname order by g.grpname, r.replname"),
    "select errornum , errorserv , errorseqnum , errorstmnt , errortime , reviewed from sysvrxerror order by errortime":
        (_cols("sysvrxerror", ["errornum", "errorserv", "errorseqnum", "errorstmnt", "errortime",
                               "reviewed"]),
         "select errornum, errorserv, errorseqnum, errorstmnt, errortime, reviewed from sysvrxerror"
         " order by errortime, errorserv, errorseqnum"),
}

# Results the catalog answers when a command does not fit what it holds
# (the script's "catalog_results" replaces any of them).
RESULTS = {"repl_exists": 17, "repl_missing": 31, "serv_exists": 28, "serv_missing": 37,
           "group_exists": 12, "group_missing": 11, "duplicate": 53}

FREQ = {0: "C", 1: "C", 2: "I", 3: "T", 4: "W", 5: "M"}
RESOLUTION = {0: " ", 1: "T", 2: "S", 4: "I"}


def normalise(text):
    return " ".join(text.split())


class Catalog:
    def __init__(self, state_dir=None, seed=None, results=None):
        if state_dir:
            os.makedirs(state_dir, exist_ok=True)
            path = os.path.join(state_dir, "vrxcatalog.db")
        else:
            path = ":memory:"
        self.lock = threading.RLock()
        self.db = sqlite3.connect(path, check_same_thread=False, isolation_level=None)
        self.results = dict(RESULTS, **(results or {}))
        with self.lock:
            for table, cols in SCHEMA.items():
                self.db.execute("create table if not exists %s (%s)" % (
                    table, ", ".join(c for c, _ in cols)))
            self.db.execute("create table if not exists vrxerror_moved (target, flag, %s)"
                            % ", ".join(c for c, _ in SCHEMA["sysvrxerror"]))
        for table, rows in (seed or {}).items():
            for r in rows:
                self.insert(table, r)

    def close(self):
        with self.lock:
            self.db.close()

    def insert(self, table, row):
        if table not in SCHEMA:
            raise ValueError("no catalog table %s" % table)
        cols = [c for c, _ in SCHEMA[table]]
        unknown = set(row) - set(cols)
        if unknown:
            raise ValueError("no columns %s in %s" % (sorted(unknown), table))
        with self.lock:
            self.db.execute("insert into %s (%s) values (%s)" % (
                table, ", ".join(row), ", ".join("?" for _ in row)), list(row.values()))

    def query(self, sql, params=()):
        with self.lock:
            return [list(r) for r in self.db.execute(sql, params)]

    # ---- statements --------------------------------------------------
    def statement(self, text):
        found = STATEMENTS.get(normalise(text))
        if found is None:
            return None
        return {"catalog": normalise(text), "kind": 2, "columns": found[0]}

    def rows(self, definition, params):
        sql = STATEMENTS[definition["catalog"]][1]
        n = sql.count("?")
        # CHAR comparison ignores trailing blanks, as a blank-padded host
        # variable sends them.
        bound = [p.rstrip(" ") if isinstance(p, str) else p for p in params][:n]
        bound += [None] * (n - len(bound))
        return self.query(sql, bound)

    # ---- replication commands ----------------------------------------
    def apply(self, m):
        """Carry out one decoded replication command: (result, index)."""
        fn = getattr(self, "do_" + m["op"], None)
        if fn is None:
            return 0, 0
        with self.lock:
            self.db.execute("begin")
            try:
                out = fn(m)
            except Exception:
                self.db.execute("rollback")
                raise
            self.db.execute("commit" if out[0] == 0 else "rollback")
        return out

    def _exists(self, table, col, value):
        return self.db.execute("select 1 from %s where %s = ?" % (table, col),
                               (value,)).fetchone() is not None

    def _x(self, sql, params=()):
        return self.db.execute(sql, params)

    def _parts(self, repl, parts, start_index=1):
        seen = set()
        for i, p in enumerate(parts, start_index):
            if p["server"] in seen or self._x(
                    "select 1 from sysvrxpart where replname = ? and servername = ?",
                    (repl, p["server"])).fetchone():
                return self.results["duplicate"], i
            if not self._exists("sysvrxs", "servname", p["server"]):
                return self.results["serv_missing"], i
            seen.add(p["server"])
            self._x("insert into sysvrxpart (servername, partstate, tabname, selectstmnt, replname,"
                    " dbname, owner, partmode) values (?, 'Inactive', ?, ?, ?, ?, ?, ?)",
                    (p["server"], p["table"], p["select"], repl, p["database"], p["owner"],
                     p["mode"] or 2))
        return 0, 0

    def _flags(self, flags, old=None):
        def yn(on, off, key):
            if flags & on:
                return "Y"
            if flags & off:
                return "N"
            return old[key] if old else "N"
        scope = "T" if flags & 0x100 else ("R" if flags & 0x200 else (old["scope"] if old else "R"))
        return {"scope": scope, "invokerowspool": yn(0x400, 0x2000, "invokerowspool"),
                "invoketranspool": yn(0x800, 0x4000, "invoketranspool"),
                "istriggerfire": yn(0x1000, 0x8000, "istriggerfire"),
                "iscanonical": "Y" if flags & 0x2 else (old["iscanonical"] if old else "N")}

    @staticmethod
    def _rules(m):
        p, s = m.get("primary") or {"type": 0}, m.get("secondary") or {"type": 0}
        proc = p.get("procedure") if p["type"] == 2 else s.get("procedure", "")
        return {"primresolution": RESOLUTION.get(p["type"], "?"),
                "secresolution": RESOLUTION.get(s["type"], "?"), "storedprocname": proc or ""}

    @staticmethod
    def _sched(s):
        return {"freqtype": FREQ.get(s["type"], "?"), "freqmin": s["minute"],
                "freqhour": s["hour"], "freqday": s["day"]}

    def _set(self, table, key, value, fields):
        self._x("update %s set %s where %s = ?" % (table, ", ".join("%s = ?" % k for k in fields), key),
                list(fields.values()) + [value])

    def do_define_repl(self, m):
        if self._exists("sysvrxrepl", "replname", m["name"]):
            return self.results["repl_exists"], 0
        row = {"replname": m["name"], "replstate": "Inactive", "grpname": "",
               "defflags": m["def_flags"]}
        row.update(self._sched(m["schedule"]))
        row.update(self._flags(m["def_flags"]))
        row.update(self._rules(m))
        self._x("insert into sysvrxrepl (%s) values (%s)" % (", ".join(row), ", ".join("?" * len(row))),
                list(row.values()))
        return self._parts(m["name"], m["parts"])

    def _repl(self, m):
        return self._exists("sysvrxrepl", "replname", m["name"])

    def do_delete_repl(self, m):
        if not self._repl(m):
            return self.results["repl_missing"], 0
        self._x("delete from sysvrxpart where replname = ?", (m["name"],))
        self._x("delete from sysvrxrepl where replname = ?", (m["name"],))
        return 0, 0

    def _repl_state(self, m, state, names=None):
        if not self._repl(m):
            return self.results["repl_missing"], 0
        servers = [r[0] for r in self._x("select servername from sysvrxpart where replname = ?",
                                         (m["name"],))]
        for i, n in enumerate(names or [], 1):
            if n not in servers:
                return self.results["serv_missing"], i
        for s in names or servers:
            self._x("update sysvrxpart set partstate = ? where replname = ? and servername = ?",
                    (state, m["name"], s))
        self._set("sysvrxrepl", "replname", m["name"], {"replstate": state})
        return 0, 0

    def do_start_repl(self, m):
        return self._repl_state(m, "Active", m["names"])

    def do_stop_repl(self, m):
        return self._repl_state(m, "Inactive", m["names"])

    def do_suspend_repl(self, m):
        return self._repl_state(m, "Suspended")

    def do_resume_repl(self, m):
        return self._repl_state(m, "Active")

    def do_participate_repl(self, m):
        if not self._repl(m):
            return self.results["repl_missing"], 0
        if m["action"] == 1:
            return self._parts(m["name"], m["parts"])
        for i, p in enumerate(m["parts"], 1):
            cur = self._x("delete from sysvrxpart where replname = ? and servername = ?",
                          (m["name"], p["server"]))
            if cur.rowcount == 0:
                return self.results["serv_missing"], i
        return 0, 0

    def _serv_fields(self, m):
        f = {}
        if m["flags"] & 0x01:
            f["timeout"] = m["idle"]
        for key, col in (("sendq", "sendq"), ("recvq", "recvq"), ("atsdir", "atsdir"),
                         ("risdir", "risdir")):
            if key in m:
                f[col] = m[key]
        hf = m["high_flags"]
        if hf:
            f["ishub"] = "Y" if hf & 0x01 else "N"
            f["issporadic"] = "Y" if hf & 0x04 else "N"
            f["issparse"] = "Y" if hf & 0x10 else "N"
        if "sync" in m:
            root = self._x("select servid from sysvrxs where servname = ?", (m["sync"],)).fetchone()
            if root is None:
                return None
            f["rootserverid"] = f["forwardnodeid"] = root[0]
        return f

    def do_define_serv(self, m):
        if self._exists("sysvrxs", "servname", m["name"]):
            return self.results["serv_exists"], 0
        f = self._serv_fields(m)
        if f is None:
            return self.results["serv_missing"], 0
        sid = (self._x("select max(servid) from sysvrxs").fetchone()[0] or 0) + 1
        row = {"servid": sid, "servname": m["name"], "cnnstate": "C", "cnnstatechg": int(time.time()),
               "servstate": "A", "ishub": "N", "issporadic": "N", "issparse": "N",
               "rootserverid": 0, "forwardnodeid": 0, "timeout": 0, "sendq": "", "recvq": "",
               "atsdir": "", "risdir": "", "servmode": 2}
        row.update(f)
        self._x("insert into sysvrxs (%s) values (%s)" % (", ".join(row), ", ".join("?" * len(row))),
                list(row.values()))
        return 0, 0

    def _serv(self, m):
        return self._exists("sysvrxs", "servname", m["name"])

    def do_modify_serv(self, m):
        if not self._serv(m):
            return self.results["serv_missing"], 0
        f = self._serv_fields(m)
        if f is None:
            return self.results["serv_missing"], 0
        if f:
            self._set("sysvrxs", "servname", m["name"], f)
        return 0, 0

    def do_delete_serv(self, m):
        if not self._serv(m):
            return self.results["serv_missing"], 0
        self._x("delete from sysvrxs where servname = ?", (m["name"],))
        return 0, 0

    def _serv_state(self, m, state):
        if not self._serv(m):
            return self.results["serv_missing"], 0
        for i, n in enumerate(m["names"], 1):
            if not self._exists("sysvrxs", "servname", n):
                return self.results["serv_missing"], i
        self._set("sysvrxs", "servname", m["name"], {"servstate": state})
        return 0, 0

    def do_suspend_serv(self, m):
        return self._serv_state(m, "S")

    def do_resume_serv(self, m):
        return self._serv_state(m, "A")

    def do_modify_servmode(self, m):
        if not self._serv(m):
            return self.results["serv_missing"], 0
        self._set("sysvrxs", "servname", m["name"], {"servmode": m["mode"]})
        return 0, 0

    def _cnn(self, m, state):
        if not self._serv(m):
            return self.results["serv_missing"], 0
        self._set("sysvrxs", "servname", m["name"], {"cnnstate": state, "cnnstatechg": int(time.time())})
        return 0, 0

    def do_connect_serv(self, m):
        return self._cnn(m, "C")

    def do_disconnect_serv(self, m):
        return self._cnn(m, "X")

    def _group(self, m):
        return self._exists("sysvrxgrp", "grpname", m["name"])

    def _group_add(self, group, names):
        for i, n in enumerate(names, 1):
            if not self._exists("sysvrxrepl", "replname", n):
                return self.results["repl_missing"], i
            self._set("sysvrxrepl", "replname", n, {"grpname": group})
        return 0, 0

    def do_define_group(self, m):
        if self._group(m):
            return self.results["group_exists"], 0
        self._x("insert into sysvrxgrp (grpname, isseq) values (?, ?)",
                (m["name"], "Y" if m["group_flags"] & 0x20 else "N"))
        return self._group_add(m["name"], m["names"])

    def do_delete_group(self, m):
        if not self._group(m):
            return self.results["group_missing"], 0
        self._x("update sysvrxrepl set grpname = '' where grpname = ?", (m["name"],))
        self._x("delete from sysvrxgrp where grpname = ?", (m["name"],))
        return 0, 0

    def do_participate_group(self, m):
        if not self._group(m):
            return self.results["group_missing"], 0
        if m["action"] == 1:
            return self._group_add(m["name"], m["names"])
        for i, n in enumerate(m["names"], 1):
            cur = self._x("update sysvrxrepl set grpname = '' where replname = ? and grpname = ?",
                          (n, m["name"]))
            if cur.rowcount == 0:
                return self.results["repl_missing"], i
        return 0, 0

    def do_modify_group(self, m):
        if not self._group(m):
            return self.results["group_missing"], 0
        self._set("sysvrxgrp", "grpname", m["name"], {"isseq": "Y" if m["group_flags"] & 0x20 else "N"})
        return 0, 0

    def _group_state(self, m, state):
        if not self._group(m):
            return self.results["group_missing"], 0
        self._x("update sysvrxrepl set replstate = ? where grpname = ?", (state, m["name"]))
        return 0, 0

    def do_start_group(self, m):
        return self._group_state(m, "Active")

    def do_stop_group(self, m):
        return self._group_state(m, "Inactive")

    def do_suspend_group(self, m):
        return self._group_state(m, "Suspended")

    def do_resume_group(self, m):
        return self._group_state(m, "Active")

    def do_modify_repl(self, m):
        old = self._x("select scope, invokerowspool, invoketranspool, istriggerfire, iscanonical"
                      " from sysvrxrepl where replname = ?", (m["name"],)).fetchone()
        if old is None:
            return self.results["repl_missing"], 0
        keys = ["scope", "invokerowspool", "invoketranspool", "istriggerfire", "iscanonical"]
        f = self._flags(m["def_flags"], dict(zip(keys, old)))
        if m["schedule"]["type"]:
            f.update(self._sched(m["schedule"]))
        if m["primary"]["type"]:
            f.update(self._rules(m))
        self._set("sysvrxrepl", "replname", m["name"], f)
        return 0, 0

    def do_modify_replmode(self, m):
        if not self._repl(m):
            return self.results["repl_missing"], 0
        for i, p in enumerate(m["parts"], 1):
            cur = self._x("update sysvrxpart set partmode = ? where replname = ? and servername = ?",
                          (p["mode"] or 2, m["name"], p["server"]))
            if cur.rowcount == 0:
                return self.results["serv_missing"], i
        return 0, 0

    def do_prune_errors(self, m):
        if m["to"] is None:
            self._x("delete from sysvrxerror where errortime >= ?", (m["from"][:19],))
        else:
            self._x("delete from sysvrxerror where errortime >= ? and errortime <= ?",
                    (m["from"][:19], m["to"][:19]))
        return 0, 0

    def do_prune_single_error(self, m):
        self._x("delete from sysvrxerror where errorserv = ? and errorseqnum = ?", (m["name"], m["seq"]))
        return 0, 0

    def do_error_reviewed(self, m):
        self._x("update sysvrxerror set reviewed = 'Y' where errorserv = ? and errorseqnum = ?",
                (m["name"], m["seq"]))
        return 0, 0

    def do_move_errortab(self, m):
        cols = ", ".join(c for c, _ in SCHEMA["sysvrxerror"])
        self._x("insert into vrxerror_moved select ?, ?, %s from sysvrxerror" % cols, (m["name"], m["flag"]))
        self._x("delete from sysvrxerror")
        return 0, 0
