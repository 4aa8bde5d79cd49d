// Server-name resolution.
#include "net/asf_resolve.h"

#include <string.h>

#include <initializer_list>
#include <string>

#include "net/asf_assoc.h"
#include "net/asf_release.h"
#include "net/asf_request.h"
#include "net/asf_text.h"
#include "net/db_dirs.h"
#include "oslib/file_io.h"
#include "oslib/host_names.h"
#include "oslib/reg_servers.h"
#include "runtime/env_settings.h"
#include "runtime/text_case.h"

namespace {

// These lengths exclude the terminator, so the callers' server buffers hold 19 bytes and their
// database buffers 129. Raising a limit without enlarging those arrays would let parse_slash and
// parse_at write past their ends.
enum { DB_MAX = 128, SERVER_MAX = 18, PATH_MAX_LEN = 128 };

bool prefix_is(const char *prefix, std::initializer_list<const char *> names) {
  for (const char *n : names)
    if (!strcmp(prefix, n)) return true;
  return false;
}

// A prefix that names no network server type: a local pipe engine.
bool local_pipe_engine(const sqlhosts_entry *e) {
  return !prefix_is(e->prefix, {"kq", "kj", "kv", "raw", "dr"});
}

// The host name decides whether database directories can be checked on this machine, so
// fits_member and asf_add_entry look at the file system only for these entries.
bool local_kv(const sqlhosts_entry *e) { return !strcmp(e->prefix, "kv") && asf_is_local_host(e->host); }

// An 8-byte name field, NUL-padded (not terminated when the name fills it).
void put8(char dst[8], const char *src) {
  size_t n = strnlen(src, 8);
  memset(dst, 0, 8);
  memcpy(dst, src, n);
}

// //server/path splitting, with whether the form was used.
int32_t parse_slash(const char *name, char *server, char *db, bool *slash_form) {
  // Both outputs are cleared first, so a caller sees empty strings for whichever part the name
  // leaves out.
  server[0] = db[0] = '\0';
  *slash_form = false;
  if (name[0] == '/' && name[1] == '/') {
    *slash_form = true;
    const char *s = name + 2;
    const char *end = strchr(s, '/');
    size_t sl = end ? (size_t)(end - s) : strlen(s);
    if (sl > SERVER_MAX) return ASF_E_SERVER_LONG;
    memcpy(server, s, sl);
    server[sl] = '\0';
    if (!end) return 0;
    // The database part keeps its leading slash and ends at the first space: "//alpha/data/stores
    // x" gives server "alpha" and database "/data/stores". With no slash after the server, the
    // database stays empty.
    size_t dl = strcspn(end, " ");
    if (dl > DB_MAX) return ASF_E_NAME_LONG;
    memcpy(db, end, dl);
    db[dl] = '\0';
    return 0;
  }
  size_t n = strlen(name);
  if (n > DB_MAX) return ASF_E_NAME_LONG;
  memcpy(db, name, n + 1);
  return 0;
}

// Splits db@server, and falls back to the slash form when asf_find_at reports -1. "stores@alpha"
// has its sign at index 6, giving database "stores" and server "alpha". A null or empty name
// succeeds with both parts empty. Here an overlong server is reported as ASF_E_NAME_LONG, while
// the slash form reports ASF_E_SERVER_LONG.
int32_t parse_at(const char *name, char *server, char *db, bool *slash_form) {
  server[0] = db[0] = '\0';
  *slash_form = false;
  if (!name || !*name) return 0;
  int32_t err = 0;
  int32_t at = asf_find_at(name, &err);
  if (err > 0 || err < -1) return ASF_E_NAME_LONG;
  if (err == -1) return parse_slash(name, server, db, slash_form);
  if (at > DB_MAX) return ASF_E_NAME_LONG;
  memcpy(db, name, (size_t)at);
  db[at] = '\0';
  const char *s = name + at + 1;
  size_t sl = strcspn(s, " ");
  if (sl > SERVER_MAX) return ASF_E_NAME_LONG;
  memcpy(server, s, sl);
  server[sl] = '\0';
  return 0;
}

// Decides whether a DBPATH candidate is worth listing for this member. A local kv server must have
// the database directory on disk. A kj or kq server takes a plain name or one starting with "//",
// so "/data/stores" is passed over for it. Other prefixes accept any path.
bool fits_member(const sqlhosts_entry *m, const std::string &path) {
  if (local_kv(m)) return asf_db_dir_exists(path.c_str()) == 1;
  if (prefix_is(m->prefix, {"kj", "kq"}))
    return !(!path.empty() && path.find('/') != std::string::npos && path.compare(0, 2, "//") != 0);
  return true;
}

// The message is written only for a server that was not found; other results leave the block's
// message as it was. The secondary code is always cleared, so a caller that wants one must set it
// afterwards.
void set_cb(asf_control_block *cb, int32_t status, const char *server) {
  if (!cb) return;
  cb->status = status;
  cb->secondary = 0;
  if (status == SQLHOSTS_E_NOT_FOUND && server) {
    strncpy(cb->message, server, ASF_MESSAGE_SIZE - 1);
    cb->message[ASF_MESSAGE_SIZE - 1] = '\0';
  }
}

}  // namespace

// The comparison is exact and case-sensitive, without resolving aliases or addresses. A null host
// or a failed host name query counts as not local.
extern "C" int32_t asf_is_local_host(const char *host) {
  char buf[257];
  if (!host || os_gethostname(buf, sizeof buf) != 0) return 0;
  return strcmp(buf, host) == 0;
}

extern "C" int32_t asf_count_slashes(const char *text) {
  int32_t n = 0;
  for (const char *p = text; p && *p; ++p) n += *p == '/';
  return n;
}

// An empty path counts as existing. A trailing slash means the directory is named literally and
// only the slash is dropped; otherwise the last component is lowercased and given the ".dbs"
// suffix, so "/data/Stores" is looked up as "/data/stores.dbs". Leading directories keep their
// case.
extern "C" int32_t asf_db_dir_exists(const char *path) {
  if (!path || !*path) return 1;
  std::string p(path);
  if (p.size() > 1 && p.back() == '/') {
    p.pop_back();
  } else {
    size_t base = (size_t)(dbpath_basename(p.c_str()) - p.c_str());
    std::string last = p.substr(base);
    text_downshift(last.data());
    p = p.substr(0, base) + last + ".dbs";
  }
  return nt_file_access(p.c_str(), 0) == 0 ? 1 : 0;
}

extern "C" int32_t asf_parse_slash_server(const char *name, char *server, char *db) {
  bool slash = false;
  if (!name) return ASF_E_BAD_REQUEST;
  return parse_slash(name, server, db, &slash);
}

extern "C" int32_t asf_parse_db_at_server(const char *name, char *server, char *db) {
  bool slash = false;
  return parse_at(name, server, db, &slash);
}

// Builds the "host|service|protocol" text in the association pool; the caller owns the result. A
// failure leaves the output null.
extern "C" int32_t asf_entry_address(const sqlhosts_entry *e, char **out) {
  *out = nullptr;
  std::string host = e->host, service = e->service, proto = e->suffix;
  const char *dir = env_get("TAVERLINDIR");
  std::string inst = dir && *dir ? dir : "/usr/taverlin";
  if (local_pipe_engine(e)) {
    // The real host, service and suffix are folded into the first field, because the service field
    // is taken by the gateway program that the pipe starts. With host h, service s, prefix xx and
    // suffix yy, the first field becomes "||ipcpip&h|s|yy&kv&xx" and the program is
    // bin/dbxgatexxyy under the installation directory.
    host = std::string("||ipcpip&") + e->host + "|" + e->service + "|" + e->suffix + "&kv&" + e->prefix;
    if (inst.back() != '/') inst += '/';
    service = inst + "bin/dbxgate" + e->prefix + e->suffix;
    proto = "ipcpip";
  } else if (!strcmp(e->suffix, "ipcpip")) {
    // A relative program is placed under the installation directory: a bare "prog" goes to its lib
    // directory, while "bin/prog" is used relative to the root.
    if (service.empty() || service[0] != '/')
      service = inst + "/" + (service.find('/') == std::string::npos ? "lib/" : "") + service;
    if (service.size() > PATH_MAX_LEN) return -1;
  }
  std::string addr = host + "|" + service + "|" + proto;
  *out = asf_strdup(ASF_POOL_ASSOC, addr.c_str());
  return *out ? 0 : ASF_E_NOMEM;
}

// Copies the credentials into the entry's own strings, so neither the caller's buffers nor the
// local ones need to outlive the call. On a failed allocation the entry keeps what it already got,
// and the caller must release it.
extern "C" int32_t asf_entry_credentials(const char *host, const asf_credentials *cred,
                                         asf_conn_entry *entry) {
  if (!cred || !cred->user) return -1;
  const char *user = cred->user;
  const char *password = cred->password;
  int32_t kind = cred->kind;
  char login[OS_NETRC_WORD_MAX + 1] = "", found_pw[OS_NETRC_WORD_MAX + 1] = "";
  if (!password && (kind == ASF_CRED_USER || kind == ASF_CRED_PROCESS) && (entry->options.netrc & 1) &&
      host && !asf_is_local_host(host)) {
    // The netrc file is consulted only for a remote host whose options allow it, and only when no
    // password was given. A password found there turns process credentials into user credentials,
    // and a login found with it replaces the user name.
    if (os_netrc_lookup(host, user, login, found_pw) == 0 && found_pw[0]) {
      kind = ASF_CRED_USER;
      password = found_pw;
      if (login[0]) user = login;
    }
  }
  entry->cred_kind = kind;
  entry->user = asf_strdup(ASF_POOL_ASSOC, user);
  entry->password = password ? asf_strdup(ASF_POOL_ASSOC, password) : nullptr;
  entry->cred_word = cred->word;
  entry->cred_word2 = kind == ASF_CRED_USER2 ? cred->word2 : 0;
  // The wipe must follow the copy into the entry, since password may point at this buffer.
  asf_wipe(found_pw, sizeof found_pw);
  if (!entry->user || (password && !entry->password)) return ASF_E_NOMEM;
  return 0;
}

// Builds the entry in place in the next free slot and raises the count only on success, so a
// failed entry never becomes part of the list. Indexes 0 to 100 are usable. A nonzero error makes
// a marker entry that names the server and database but gets no address or credentials.
extern "C" int32_t asf_add_entry(int32_t, const sqlhosts_entry *se, const char *db,
                                 const asf_credentials *cred, asf_entry_list *list,
                                 const char *server, int32_t error) {
  if (!list || !se || list->count < 0 || list->count > 100) return -1;
  std::string name = db ? db : "";
  // Only a name given without a server is resolved to a directory on this machine; with an
  // explicit server the path is taken as written.
  if (!(server && *server) && !name.empty() && local_kv(se)) {
    char path[DB_CWD_SIZE], srv[19];
    int32_t rc = db_dir_resolve(name.c_str(), path, sizeof path, srv, sizeof srv);
    if (rc != 0) return rc;
    name = path;
  }
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  asf_conn_entry *e = &list->entries[list->count];
  memset(e, 0, sizeof *e);
  e->error = error;
  put8(e->server_type, se->prefix);
  put8(e->protocol, local_pipe_engine(se) ? "ipcpip" : se->suffix);
  int32_t rc = sqlhosts_parse_options(se, &e->options);
  if (rc == 0) {
    e->server = asf_strdup(ASF_POOL_ASSOC, se->name);
    e->database = asf_strdup(ASF_POOL_ASSOC, name.c_str());
    if (!e->server || !e->database) rc = ASF_E_NOMEM;
  }
  if (rc == 0 && error == 0) {
    e->addr_kind = 1;
    rc = asf_entry_address(se, &e->addr);
    if (rc == 0) rc = asf_entry_credentials(se->host, cred, e);
  }
  // The slot is released and zeroed because the list's count does not cover it, so releasing the
  // list later would miss its strings.
  if (rc != 0) {
    asf_release_conn_entry(ASF_POOL_ASSOC, e, 0);
    memset(e, 0, sizeof *e);
    return rc;
  }
  ++list->count;
  return 0;
}

// Stops at the first member that fails; entries added before it stay in the list for the caller to
// release.
extern "C" int32_t asf_add_members(int32_t handle, const sqlhosts_member_list *members,
                                   const char *db, const asf_credentials *cred, asf_entry_list *list,
                                   const char *server, int32_t error) {
  for (const sqlhosts_member *m = members ? members->first : nullptr; m; m = m->next) {
    int32_t rc = asf_add_entry(handle, &m->entry, db, cred, list, server, error);
    if (rc != 0) return rc;
  }
  return 0;
}

// Adds one candidate per DBPATH element and fitting member, in path order. An element may name its
// own server or group, as in "//alpha/data"; otherwise the default members are tried. With
// database "stores", "//alpha/data:/tmp" yields "/data/stores" on alpha, then "/tmp/stores" on the
// defaults. An unset DBPATH acts as ".".
extern "C" int32_t asf_dbpath_search(int32_t handle, const sqlhosts_member_list *defaults,
                                     const char *db, const asf_credentials *cred,
                                     asf_entry_list *list) {
  const char *value = env_get("DBPATH");
  std::string dbpath = value ? value : ".";
  size_t pos = 0;
  // Position equal to the length is still allowed, so a trailing colon gives one last empty
  // element, whose path is the bare database name.
  for (int32_t n = 0; n < 100 && pos <= dbpath.size() && list->count <= 100; ++n) {
    size_t end = dbpath.find(':', pos);
    if (end == std::string::npos) end = dbpath.size();
    std::string elem = dbpath.substr(pos, end - pos);
    pos = end + 1;
    if (elem.size() > PATH_MAX_LEN) return ASF_E_DBPATH_LONG;
    char server[19], dir[129];
    bool slash = false;
    int32_t rc = parse_slash(elem.c_str(), server, dir, &slash);
    if (rc != 0) return rc;
    std::string path = dir[0] ? std::string(dir) + "/" + db : std::string(db);
    if (path.size() > PATH_MAX_LEN) return ASF_E_DBPATH_LONG;

    sqlhosts_member single{};
    sqlhosts_member_list own{0, nullptr};
    const sqlhosts_member_list *members = defaults;
    int32_t error = 0;
    if (server[0]) {
      rc = sqlhosts_read_entry(handle, server, &single.entry);
      // An unknown server in DBPATH does not end the search. It becomes an entry carrying the
      // error, and the later elements are still tried.
      if (rc == SQLHOSTS_E_NOT_FOUND) {
        sqlhosts_clear_entry(&single.entry);
        memcpy(single.entry.name, server, strlen(server) + 1);
        error = ASF_E_DBPATH_SERVER;
        rc = 0;
      } else if (rc != 0) {
        return rc;
      } else if (!strcmp(single.entry.protocol, "group")) {
        rc = sqlhosts_read_group(handle, server, &single.entry, &own);
        if (rc != 0) return rc;
        members = &own;
      }
      if (members != &own) {
        own = {1, &single};
        members = &own;
      }
    }
    for (const sqlhosts_member *m = members ? members->first : nullptr; m && rc == 0; m = m->next) {
      // A full list ends the search quietly with the entries found so far, where asf_add_entry
      // would return -1.
      if (list->count > 100) break;
      if (error == 0 && !fits_member(&m->entry, path)) continue;
      rc = asf_add_entry(handle, &m->entry, path.c_str(), cred, list, server[0] ? server : nullptr, error);
    }
    // A group's members were allocated by the read and are freed here, but single lives on the
    // stack and must not be. The default members stay with the caller.
    if (own.first != &single) sqlhosts_free_members(&own);
    if (rc != 0) return rc;
    if (end == dbpath.size()) break;
  }
  return 0;
}

// Makes entry 0 from a ready address, without reading the server table. Runs of '|' count as one
// separator, so "h||p" has only two fields and is refused with -1, while "h|s|p" supplies host,
// service and protocol.
extern "C" int32_t asf_literal_entry(asf_entry_list *list, const asf_credentials *cred, int32_t error,
                                     const asf_server_spec *spec) {
  asf_conn_entry *e = &list->entries[0];
  memset(e, 0, sizeof *e);
  e->error = error;
  std::string fields[4];
  int nf = 0;
  const char *p = spec->name;
  while (*p && nf < 4) {
    while (*p == '|') ++p;
    if (!*p) break;
    const char *q = strchr(p, '|');
    size_t len = q ? (size_t)(q - p) : strlen(p);
    // The fourth field runs to the end: an options text may not hold '|'.
    fields[nf++].assign(p, len);
    p += len;
  }
  if (nf < 3) return -1;
  const std::string &host = fields[0], &service = fields[1], &proto = fields[2];
  if (proto.size() > 7) return -1;  // the entry's protocol holds 7 characters
  sqlhosts_entry opt{};
  memcpy(opt.suffix, proto.c_str(), proto.size() + 1);
  if (nf == 4) {
    if (fields[3].size() >= sizeof opt.options) return SQLHOSTS_E_OPTIONS;
    memcpy(opt.options, fields[3].c_str(), fields[3].size() + 1);
  }
  int32_t rc = sqlhosts_parse_options(&opt, &e->options);
  if (rc != 0) return rc;
  put8(e->protocol, proto.c_str());
  e->server = asf_strdup(ASF_POOL_ASSOC, host.c_str());
  e->database = asf_strdup(ASF_POOL_ASSOC, "");
  e->addr_kind = 1;
  e->addr = asf_strdup(ASF_POOL_ASSOC, (host + "|" + service + "|" + proto).c_str());
  list->count = 1;  // the list owns what was made, also on a failure below
  if (!e->server || !e->database || !e->addr) return ASF_E_NOMEM;
  return asf_entry_credentials(host.c_str(), cred, e);
}

// Validates the arguments, settles the user, parses the name, then fills a list from a literal
// address or from the server table. Each stage runs only while rc is 0, so a failure falls through
// to the common cleanup. On success the caller owns the list; on failure the output is null, the
// result is -1 and the reason is in the control block, if one was given.
extern "C" int32_t asf_resolve_server(asf_control_block *cb, int32_t no_dbpath,
                                      const asf_credentials *cred, const asf_server_spec *spec,
                                      asf_entry_list **out) {
  if (out) *out = nullptr;
  bool ok = out && cred && spec;
  if (ok && (spec->kind == ASF_SPEC_LITERAL || spec->kind == ASF_SPEC_NAME))
    ok = spec->name && spec->name[0];
  if (ok) ok = spec->kind == 0 || spec->kind == 1 || spec->kind == 3 || spec->kind == 7;
  // Process credentials are not accepted from a caller; they are made below from the current user
  // when no user is supplied.
  if (ok) ok = cred->kind == ASF_CRED_NONE || cred->kind == ASF_CRED_USER || cred->kind == ASF_CRED_USER2;
  if (!ok) {
    set_cb(cb, ASF_E_BAD_REQUEST, nullptr);
    return -1;
  }
  auto *list = static_cast<asf_entry_list *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_entry_list)));
  if (!list) {
    set_cb(cb, ASF_E_NOMEM, nullptr);
    // This must come after set_cb, which clears the secondary code.
    if (cb) cb->secondary = 12;
    return -1;
  }
  asf_credentials c = *cred;
  char user[264];
  int32_t rc = 0;
  if (c.kind == ASF_CRED_NONE || (c.kind == ASF_CRED_USER && !c.user)) {
    if (asf_current_user_name(user, sizeof user) != 0) rc = ASF_E_NO_USER;
    // The copy points at the local user buffer, which is enough because each entry duplicates the
    // name.
    c = {ASF_CRED_PROCESS, user, nullptr, 0, 0};
  }
  char server[19] = "", db[129] = "";
  bool slash = false;
  if (rc == 0 && spec->kind == ASF_SPEC_NAME) rc = parse_at(spec->name, server, db, &slash);
  if (rc == 0 && spec->kind == ASF_SPEC_LITERAL) {
    rc = asf_literal_entry(list, &c, 0, spec);
  } else if (rc == 0) {
    int32_t h = sqlhosts_open();
    if (h == 0) {
      rc = ASF_E_NO_LOOKUP;
    } else {
      sqlhosts_member single{};
      sqlhosts_member_list members{0, nullptr};
      rc = sqlhosts_read_entry(h, server, &single.entry);
      if (rc == 0 && !strcmp(single.entry.protocol, "group")) {
        rc = sqlhosts_read_group(h, server, &single.entry, &members);
      } else if (rc == 0) {
        members = {1, &single};
      }
      if (rc == 0) {
        // For kq and kj the single leading slash is only the separator: "//alpha/stores" becomes
        // "stores", but "//alpha/data/stores" keeps "/data/stores" as a real path.
        if (slash && prefix_is(single.entry.prefix, {"kq", "kj"}) && db[0] == '/' && asf_count_slashes(db) == 1)
          memmove(db, db + 1, strlen(db));
        // A server without a database connects to the server alone. Otherwise the members come
        // first with the name as given, and DBPATH candidates follow only when no server was named
        // and the caller did not switch the search off.
        if ((server[0] && !db[0]) || spec->kind == ASF_SPEC_DEFAULT7) {
          rc = asf_add_members(h, &members, nullptr, &c, list, server, 0);
        } else {
          rc = asf_add_members(h, &members, db, &c, list, server, 0);
          if (rc == 0 && !server[0] && !no_dbpath) rc = asf_dbpath_search(h, &members, db, &c, list);
        }
      } else if (rc == SQLHOSTS_E_NOT_FOUND) {
        set_cb(cb, rc, server);
      }
      if (members.first != &single) sqlhosts_free_members(&members);
      sqlhosts_close(h);
    }
  }
  // The helpers' generic -1 has to become a specific status before it reaches the control block.
  if (rc == -1) rc = ASF_E_NO_GLOBAL;
  if (rc != 0) {
    asf_release_entry_list(ASF_POOL_ASSOC, list);
    set_cb(cb, rc, server);
    return -1;
  }
  *out = list;
  set_cb(cb, 0, nullptr);
  return 0;
}

// Supplies no user, so the lookup goes ahead with the current process user and DBPATH searching
// enabled. The list is handed back through the request block, and the requester then owns it.
extern "C" int32_t asf_svc_resolve(asf_control_block *cb, void *, asf_request_block *req) {
  asf_resolve_params &p = req->p.resolve;
  if (p.skip) return 0;
  asf_credentials none{};
  return asf_resolve_server(cb, 0, &none, &p.spec, &p.list);
}
