// CONNECT, DATABASE and the opening of a connection: network set-up, the
// association with its connect request, the server's version, the
// environment sent after connecting, DBAPICODE maps, redirects (see
// conn_open.h).
#include "sqlclient/conn_open.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "net/asf_assoc.h"
#include "net/asf_pdu.h"
#include "net/asf_release.h"
#include "net/asf_request.h"
#include "oslib/logon.h"
#include "oslib/nt_user.h"
#include "runtime/cv_convert.h"
#include "runtime/env_settings.h"
#include "runtime/loc_init.h"
#include "runtime/msgcat.h"
#include "runtime/num_conventions.h"
#include "runtime/rt_ctype.h"
#include "runtime/rt_tls.h"
#include "runtime/sqli_trace.h"
#include "sqlclient/sql_diag.h"
#include "sqlclient/sqli_proto.h"
#include "sqlclient/stmt_rec.h"
#include "sqlclient/stmt.h"

extern "C" {
// Both maps start as plain copies. conn_open_assoc sets them again from DBAPICODE, so they follow
// the latest opening and not the current connection.
conn_map_fn conn_map_received = conn_identity_map;
conn_map_fn conn_map_sent = conn_identity_map;
}

namespace {

// conn_connect gives this name to a type 5 connection that came with neither name nor target, so a
// second one is found in the list and refused as a duplicate.
const char k_tape_name[] = "__NULL_WQTAPE__";
const char k_client_version[] = "7.30.T    ";

// SERVER_MAX and DATABASE_MAX leave out the terminator, so each buffer is declared one byte
// larger.
enum { SERVER_MAX = 18, DATABASE_MAX = 128, VERSION_KEEP = 8 };

// The lock hooks around changes of the connection list and around the
// network set-up: the runtime takes no locks (a program serialises its
// SQL operations), so they do nothing and succeed.
int32_t lock_list() { return 0; }
int32_t unlock_list() { return 0; }

// Only the exact text "1" counts: an unset variable, "01" or "yes" gives false.
bool exactly_one(const char *name) {
  const char *v = env_get(name);
  return v && strcmp(v, "1") == 0;
}

char *dup_or_null(const char *s) { return s ? strdup(s) : nullptr; }

// A copy of text in the database code set (when that conversion is loaded
// and the DBAPICODE maps are off), else a plain copy; null when memory runs
// out or the text cannot be converted.
char *to_database(const char *text) {
  // Null in gives null out, just as a failure does, so a caller with an optional text has to test
  // the source as well.
  if (!text) return nullptr;
  if (loc_state.cv_client_to_db && !rt_tls()->apicode_active) {
    char *out = nullptr;
    if (cv_convert_alloc(loc_state.cv_client_to_db, text, nullptr, &out) < 0) return nullptr;
    return out;
  }
  return strdup(text);
}

// The values are copies and are freed one by one; the names are borrowed, so only their array
// goes. The list is emptied afterwards, which makes a second call harmless.
void free_env(conn_env_list *env) {
  for (int32_t i = 0; i < env->count; ++i) free(env->values[i]);
  free(env->names);
  free(env->values);
  *env = conn_env_list{};
}

// Adds name=value (a copy, converted unless raw) to the list; -1 on no memory.
int32_t env_add(conn_env_list *env, int32_t room, const char *name, const char *value, bool raw) {
  // A full list drops the entry and still returns 0; -1 is kept for a copy that could not be made.
  if (env->count >= room) return 0;
  char *copy = raw ? strdup(value) : to_database(value);
  if (!copy) return -1;
  // The name is stored without a copy and must outlive the list. The callers pass literals or
  // entries of the name tables.
  env->names[env->count] = const_cast<char *>(name);
  env->values[env->count] = copy;
  env->count++;
  return 0;
}

// On -1 one of the two arrays may exist already. The count is 0 by then, so free_env can clear up
// either way.
int32_t env_alloc(conn_env_list *env, int32_t room) {
  env->count = 0;
  env->names = static_cast<char **>(calloc(room, sizeof(char *)));
  env->values = static_cast<char **>(calloc(room, sizeof(char *)));
  return env->names && env->values ? 0 : -1;
}

// The environment of a connect request: DBPATH, the connect variables, the
// locale variables.
int32_t build_connect_env(conn_env_list *env, const char *dbpath) {
  enum { ROOM = 28 };
  // Each -1 in this function leaves a partly built list behind, which the caller has to pass to
  // free_env.
  if (env_alloc(env, ROOM) != 0) return -1;
  if (env_add(env, ROOM, "DBPATH", dbpath, false) != 0) return -1;
  for (int32_t i = 0; i < ENV_CONNECT_NAME_COUNT; ++i) {
    const char *name = env_connect_names[i];
    if (const char *v = env_get(name))
      if (env_add(env, ROOM, name, v, false) != 0) return -1;
  }
  if (loc_state.mode == 1) {
    // The locale names follow the connect names in the same table, so this offset depends on
    // ENV_CONNECT_NAME_COUNT matching the first part exactly.
    const char *const *locale_names = env_connect_names + ENV_CONNECT_NAME_COUNT;
    if (env_dbnls_mode() != 0) {
      for (int32_t i = 0; i < ENV_LOCALE_NAME_COUNT; ++i)
        if (const char *v = env_get(locale_names[i]))
          if (env_add(env, ROOM, locale_names[i], v, false) != 0) return -1;
    } else if (const char *v = env_get("DB_LOCALE")) {
      // Without a database locale mode only DB_LOCALE is sent, and as it stands (raw), while the
      // values above go through to_database.
      if (env_add(env, ROOM, "DB_LOCALE", v, true) != 0) return -1;
    }
  }
  return 0;
}

// Adds the low bit: 5 becomes 6, 6 stays 6.
int32_t round_even(int32_t n) { return n + (n & 1); }

}  // namespace

// ---- version ------------------------------------------------------------------
extern "C" int32_t conn_version_capabilities(const char *version) {
  char text[VERSION_KEEP + 1];
  snprintf(text, sizeof text, "%s", version ? version : "");
  const char *v = text;
  // With a dot among the first three characters the number starts at once, as in "7.30" or "10.1".
  // Otherwise two characters are skipped, so "AB7.23" is read from "7.23"; strnlen keeps the step
  // inside a shorter text.
  if (!memchr(v, '.', strnlen(v, 3))) v += strnlen(v, 2);  // a two-letter prefix before the number
  // major as an integer, minor as a decimal fraction of nine places
  int64_t major = 0, minor = 0;
  int digits = 0;
  const char *p = v;
  while (*p >= '0' && *p <= '9' && digits < 9) major = major * 10 + (*p++ - '0'), ++digits;
  // No leading digit means no known version and no capability; a null or empty text ends here too.
  if (digits == 0) return 0;
  bool z_minor = false;
  if (*p == '.') {
    ++p;
    int places = 0;
    if (*p == 'z' || *p == 'Z') z_minor = true;
    while (*p >= '0' && *p <= '9' && places < 9) minor = minor * 10 + (*p++ - '0'), ++places;
    // Padding to nine places makes the minor number compare as a decimal fraction: "7.23" gives
    // 230000000 and "7.3" gives 300000000, so 7.3 ranks above 7.23. A second dot ends the number.
    for (; places < 9; ++places) minor *= 10;
  }
  // "7.z" stands above every 7.x: it bounds the major release 7.
  auto at_least = [&](int64_t M, int64_t m) { return major > M || (major == M && (z_minor || minor >= m)); };
  const bool below_7z = major < 7 || (major == 7 && !z_minor);
  if (!at_least(6, 0)) return 0;
  int32_t caps = CONN_CAP_V600;
  // With CONN_CAP_V600 already set, 7.23 up to but not including 7.z, and 9.0 upwards, end at
  // 0x43; 7.22 ends at 0x03. The rest from 6.0 on, such as 7.10, 7.z and 8.x, keep 0x01 alone.
  if ((at_least(7, 230000000) && below_7z) || at_least(9, 0)) {
    caps |= 0x42;
  } else if (at_least(7, 220000000) && below_7z) {
    caps |= 0x02;
  }
  return caps;
}

// The request goes out through st while the reply is read from rec's own buffer, so callers run
// this after conn_after_connect has made rec current.
extern "C" int32_t conn_server_version(conn_rec *rec, rt_state *st) {
  msgbuf *b = rec->buf;
  sqli_put_code(SQ_VERSION, st);
  if (sqli_end_request(st) != 0) return -1;
  int32_t code = msgbuf_iget_int16(b);
  // The first word of the answer has been read, so the request no longer counts as outstanding,
  // whether or not the code is the expected one.
  st->outstanding = 0;
  if (code != SR_VERSION) {
    sqli_unexpected_reply(st);
    return -1;
  }
  const uint32_t n = static_cast<uint32_t>(msgbuf_iget_uint16(b));
  // Nine zero bytes for at most eight of text keep the version terminated when only the start of a
  // longer one is read.
  char version[VERSION_KEEP + 1] = {};
  if (n <= VERSION_KEEP) {
    msgbuf_get_padded(version, n, b);
  } else {
    msgbuf_read(version, VERSION_KEEP, b);
    // The rest of a long version must be consumed, or the next read would take text for the
    // closing code: with 10 bytes, 8 are kept and 2 skipped.
    msgbuf_skip(n - VERSION_KEEP, b);
  }
  code = msgbuf_iget_int16(b);
  if (code != SR_EOT) {
    sqli_unexpected_reply(st);
    return -1;
  }
  // Stored only after the whole reply was read; a failed exchange leaves the zero that conn_new
  // put there.
  rec->capabilities = conn_version_capabilities(version);
  return 0;
}

// ---- network set-up -------------------------------------------------------------
extern "C" int32_t conn_net_init(void) {
  rt_tls_block *t = rt_tls();
  // The flag is set only at the end, so a set-up that failed is tried again by the next call.
  if (t->net_initialised) return 0;
  asf_driver_startup_rec all{};
  all.word1 = -1;
  all.word2 = -1;
  asf_request_block req;
  asf_request_size(ASF_INITIALIZE, &req);
  req.p.init.flags = 0x11;
  req.p.init.option4_word = 10;
  req.p.init.kept_a[0] = 0;
  req.p.init.kept_a[1] = 100;
  req.p.init.startup_count = 1;
  // The request points at this local record, so it has to stay in scope until the synchronous call
  // has returned.
  req.p.init.startups = &all;
  asf_control_block cb{};
  cb.mode = ASF_MODE_SYNC;
  cb.time_limit = -1;
  if (lock_list() != 0) return -1;
  int32_t rc = sql_net_request(&cb, &req);
  unlock_list();
  // A request can fail through its return value or through the status in the control block, so
  // both have to be zero.
  if (rc != 0 || cb.status != 0) {
    diag_set_net_error(cb.status, cb.secondary, cb.message);
    return -1;
  }
  sqli_trace_init();
  t->net_initialised = 1;
  return 0;
}

// ---- DBAPICODE ------------------------------------------------------------------
extern "C" int32_t dbapicode_load(void) {
  rt_tls_block *t = rt_tls();
  // The tables are read from the file once and then kept in the rt_tls block. A failure leaves the
  // flag clear, so each later call tries again and sets its error again.
  if (t->apicode_loaded) return 0;
  const char *name = env_get("DBAPICODE");
  const char *path = name ? msgcat_find_file(name) : nullptr;
  if (!path || !*path) {
    diag_set_error(SQL_E_MAP_MISSING);
    return -1;
  }
  FILE *f = fopen(path, "rb");
  if (!f) {
    diag_set_error(CONN_E_APICODE_OPEN);
    return -1;
  }
  unsigned char image[DBAPICODE_FILE_BYTES];
  const size_t got = fread(image, 1, sizeof image, f);
  fclose(f);
  // A file that is too short is refused like one with the wrong first six bytes, and the tables in
  // the block are not touched.
  if (got != sizeof image || memcmp(image, "crtc00", 6) != 0) {
    diag_set_error(CONN_E_APICODE_MAGIC);
    return -1;
  }
  // The incoming table fills bytes 6 to 261 and the outgoing one bytes 262 to 517, so the image
  // must hold at least 518 bytes.
  memcpy(t->apicode_in, image + 6, 256);
  memcpy(t->apicode_out, image + 262, 256);
  t->apicode_loaded = 1;
  return 0;
}

// Each byte is replaced by one byte, so the length stays the same, but a terminator follows: dst
// needs len + 1 bytes. src and dst may be the same buffer.
extern "C" int32_t dbapicode_to_client(const char *src, char *dst, int32_t len) {
  if (dbapicode_load() != 0) return -1;
  const unsigned char *map = rt_tls()->apicode_in;
  for (int32_t i = 0; i < len; ++i) dst[i] = static_cast<char>(map[static_cast<unsigned char>(src[i])]);
  dst[len > 0 ? len : 0] = '\0';
  return 0;
}

extern "C" int32_t dbapicode_to_server(const char *src, char *dst, int32_t len) {
  if (dbapicode_load() != 0) return -1;
  const unsigned char *map = rt_tls()->apicode_out;
  // The index goes through unsigned char because a plain char may be negative: byte 0xE9 must pick
  // entry 233, not -23.
  for (int32_t i = 0; i < len; ++i) dst[i] = static_cast<char>(map[static_cast<unsigned char>(src[i])]);
  dst[len > 0 ? len : 0] = '\0';
  return 0;
}

// Unlike the DBAPICODE maps this writes no terminator, so a caller of the hooks cannot count on
// one. Overlapping buffers are allowed, and a length of 0 or less copies nothing.
extern "C" int32_t conn_identity_map(const char *src, char *dst, int32_t len) {
  if (len > 0) memmove(dst, src, static_cast<size_t>(len));
  return 0;
}

// ---- the association ------------------------------------------------------------
extern "C" char *conn_resolve_dbpath(conn_rec *rec) {
  asf_request_block req;
  asf_request_size(ASF_RESOLVE, &req);
  req.p.resolve.spec = {rec->spec ? ASF_SPEC_NAME : ASF_SPEC_DEFAULT7, rec->spec};
  req.p.resolve.list = nullptr;
  asf_control_block cb{};
  cb.mode = ASF_MODE_SYNC;
  cb.time_limit = -1;
  // The look-up only prepares the DBPATH value; a name it cannot resolve is
  // reported by the connect that follows, with the caller's credentials.
  sql_net_request(&cb, &req);
  // The service hands back a list of its own (from the association pool).
  asf_release_entry_list(ASF_POOL_ASSOC, req.p.resolve.list);
  // Read only after the request above, which prepares the value. The result is a copy that the
  // caller frees, "." when the variable is unset.
  const char *dbpath = env_get("DBPATH");
  char *out = strdup(dbpath ? dbpath : ".");
  if (!out) diag_set_error(SQL_E_NOMEM);
  return out;
}

extern "C" int32_t conn_read_connect_reply(const asf_pdu_part *part, rt_state *st) {
  const asf_connect_reply *r =
      part && part->kind == ASF_PART_REPLY ? static_cast<const asf_connect_reply *>(part->rec) : nullptr;
  if (!r || r->kind != ASF_REPLY_STATUS) {
    // The new association is aborted by the caller; the current connection
    // has nothing to do with this reply and stays.
    if (st->status->code >= 0) diag_set_error(SQL_E_UNEXPECTED);
    return -1;
  }
  if (r->error == 0) {
    diag_rebuild(st);
    // conn_after_connect reads these warning bytes back from the status to fill the record's
    // server flags, so nothing between the two may reset the status.
    rt_set_warnings(r->warnings, st);
    return 0;
  }
  diag_set_net_error(r->error, r->secondary, nullptr);
  if (r->count > 0 && r->messages) {
    // Done after diag_set_net_error, so that the value and text the server sent are the ones that
    // stay.
    st->status->counters[4] = r->messages[0].value;
    // The length is held to 0 to 71: 100 becomes 71 and -3 becomes 0. The terminator goes in at
    // index n, so the message field needs 72 bytes.
    const int32_t n = r->messages[0].len < 71 ? (r->messages[0].len > 0 ? r->messages[0].len : 0) : 71;
    if (n > 0 && r->messages[0].text) memcpy(st->status->message, r->messages[0].text, static_cast<size_t>(n));
    st->status->message[n] = '\0';
  }
  return -1;
}

// The connection request carries the process user, which the security
// set-up registers. A program that loads the library without running that
// set-up itself (only vrx does) gets it at its first connection: once per
// process, under a lock; a set-up that fails (no instance named, say) is
// tried again at the next connection, and the request then fails as before.
static void conn_identity_init() {
  static std::mutex lock;
  static bool done = false;
  std::lock_guard<std::mutex> g(lock);
  if (done) return;
  if (nt_process_user_entry() != nullptr || nt_security_init() == 0) done = true;
}

// On 0 the handle is in rec's control block and the warnings of the reply are in st; rec is not
// current yet. On -1 an association that was made has been aborted. A caller_db replaces the
// database record built from rec->spec, and want_db then plays no part, though the target is still
// parsed and sent.
extern "C" int32_t conn_open_assoc(conn_rec *rec, const asf_database_rec *caller_db, int32_t want_db, rt_state *st,
                                   int32_t tape) {
  conn_identity_init();
  numfmt_init();
  if (int32_t r = loc_ensure_init(); r != 0) {
    diag_set_error(r);
    return -1;
  }
  char *dbpath = conn_resolve_dbpath(rec);
  if (!dbpath) return -1;
  const bool apicode = env_get("DBAPICODE") != nullptr;
  conn_map_received = apicode ? dbapicode_to_client : conn_identity_map;
  conn_map_sent = apicode ? dbapicode_to_server : conn_identity_map;
  // Must be set before the to_database calls below, which make plain copies while the maps are on.
  rt_tls()->apicode_active = apicode ? 1 : 0;

  char server[SERVER_MAX + 1] = {};
  char database[DATABASE_MAX + 1] = {};
  int32_t spec_kind = ASF_SPEC_DEFAULT7;
  if (rec->spec) {
    int32_t path = 0, dslash = 0;
    if (dbname_parse(rec->spec, database, sizeof database, server, sizeof server, &path, &dslash) != 0 || dslash) {
      // Only dbpath is allocated at this point; the later exits share the clean-up at the end of
      // the function.
      free(dbpath);
      diag_set_error(CONN_E_BAD_SPEC);
      return -1;
    }
    spec_kind = ASF_SPEC_NAME;
  }
  char *name = rec->spec ? to_database(rec->spec) : nullptr;
  char *db_conv = to_database(database);
  conn_env_list env{};
  int32_t result = -1;
  // A null name means a failed copy only when there was a target. A list left half built by
  // build_connect_env is freed at the end.
  if ((rec->spec && !name) || !db_conv || build_connect_env(&env, dbpath) != 0) {
    diag_set_error(SQL_E_NOMEM);
  } else {
    const char *retry = env_get("TAVERLINCONRETRY");
    // Unset, "abc", "0" and "-2" all come out as 1; "3" gives 3.
    int32_t retries = retry ? atoi(retry) : 1;
    if (retries < 1) retries = 1;

    asf_service_rec service{};
    snprintf(service.service, sizeof service.service, "%s", tape ? "kqtape" : "dbxserv");
    service.version = const_cast<char *>(k_client_version);
    service.protocol = const_cast<char *>("sqli");
    service.cred.kind = rec->user ? ASF_CRED_USER : ASF_CRED_NONE;
    service.cred.user = rec->user;
    service.cred.password = rec->password;
    service.names = asf_names_rec{{}, -1, {}, -1};

    asf_database_rec db{};
    if (caller_db) {
      db = *caller_db;
      // Kind 1 keeps the status as the caller left it; for other kinds it is reset, so an earlier
      // code does not mix with the outcome of this connect.
      if (db.kind != 1) rt_status_reset(st);
    } else {
      // An explicit CONNECT passes want_db 0 and gets 11 even for "stores@srv". With want_db set,
      // that target gives 2, while "@srv" or no target gives 6.
      db.kind = !want_db ? 11 : (database[0] ? 2 : 6);
      db.flags = strchr(database, '/') ? 2 : 3;
      db.server = server;
      db.database = db_conv;
    }
    asf_pdu_part part{ASF_PART_DATABASE, &db};

    const char *ct = env_get("TAVERLINCONTIME");
    // The value is multiplied by 1000 in 64 bits so that the cap below can work: "30" gives 30000,
    // and "3000000" would give 3000000000 and is cut to INT32_MAX. Zero and negative values become
    // -1, the same as an unset variable.
    int64_t limit = ct ? static_cast<int64_t>(atoll(ct)) * 1000 : -1;
    if (limit == 0 || limit < -1) limit = -1;
    if (limit > INT32_MAX) limit = INT32_MAX;

    asf_request_block req;
    asf_request_size(ASF_CONNECT, &req);
    asf_connect_params &p = req.p.connect;
    p.spec = {spec_kind, name};
    p.retries = retries;
    p.state_byte = reinterpret_cast<char *>(&rec->connect_word);
    p.service = &service;
    p.env = &env;
    p.database_part = &part;
    asf_control_block cb{};
    cb.mode = ASF_MODE_SYNC;
    cb.time_limit = static_cast<int32_t>(limit);
    int32_t rc = sql_net_request(&cb, &req);
    // The request is over, so the values can go at once. The list is empty afterwards, and the
    // second free_env below matters only when the connect was never tried.
    free_env(&env);
    if (rc == 0 && cb.status == 0) {
      // Stored before the reply is looked at, because conn_close_assoc gets only the record and
      // needs the handle there to abort a refused connection.
      rec->buf->cb.assoc = p.handle;
      if (conn_read_connect_reply(p.reply, st) == 0) {
        result = 0;
      } else {
        conn_close_assoc(rec, CONN_ABORT);
      }
    } else if (cb.status == ASF_ST_REFUSED) {
      rec->buf->cb.assoc = p.handle;
      // The reply is read here only for the error it carries; its return value is ignored and the
      // result stays -1.
      conn_read_connect_reply(p.reply, st);
      if (p.handle) conn_close_assoc(rec, CONN_ABORT);
      // Cleared so that callers, which abort any handle still in the record after a failure, do
      // not close this association a second time.
      rec->buf->cb.assoc = nullptr;
    } else {
      diag_set_net_error(cb.status, cb.secondary, cb.message);
    }
  }
  free_env(&env);
  free(dbpath);
  free(name);
  free(db_conv);
  return result;
}

extern "C" int32_t conn_assoc_info(conn_rec *rec) {
  asf_request_block req;
  asf_request_size(ASF_OPTION, &req);
  req.p.option.code = 7;
  int32_t rc = sql_net_request(&rec->buf->cb, &req);
  const asf_conn_entry *e = static_cast<const asf_conn_entry *>(req.p.option.ptr);
  if (rc != 0 || rec->buf->cb.status != 0) {
    diag_set_net_error(rec->buf->cb.status, rec->buf->cb.secondary, rec->buf->cb.message);
    return -1;
  }
  if (!e) {
    diag_set_error(CONN_E_TYPE);
    return -1;
  }
  // The old texts are freed first, so the function can run again on the same record.
  free(rec->server_name);
  free(rec->host);
  rec->server_name = strdup(e->server ? e->server : "");
  const char *addr = e->addr ? e->addr : "";
  // Only the part before the bar is the host: "alpha|1500" gives "alpha", and an address without a
  // bar is taken whole.
  const char *bar = strchr(addr, '|');
  rec->host = strndup(addr, bar ? static_cast<size_t>(bar - addr) : strlen(addr));
  // The limit of 8 is longer than "kv", so the terminator is compared as well: "kv" matches, "kvx"
  // does not.
  rec->server_kind = strncmp(e->server_type, "kv", 8) == 0 ? 's' : 'o';
  if (!rec->server_name || !rec->host) {
    diag_set_error(SQL_E_NOMEM);
    return -1;
  }
  return 0;
}

extern "C" int32_t conn_after_connect(conn_rec *rec, rt_state *st) {
  conn_make_current(rec);
  msgbuf_reset(rec->buf);
  // Any non-zero code counts, a positive one too. Nothing is left current then; it is for the
  // caller to bring back the connection that was current before.
  if (st->status->code != 0) {
    conn_make_current(nullptr);
    return st->status->code;
  }
  // Byte 5 is left out, so flag index and warning byte drift apart: index 3 is byte 4, index 5 is
  // byte 7. The other places that set server_flags directly rely on this mapping.
  static const int k_bytes[6] = {1, 2, 3, 4, 6, 7};
  for (int i = 0; i < 6; ++i) rec->server_flags[i] = st->status->warnings[k_bytes[i]] == 'W';
  return 0;
}

// The sizes stand ahead of the strings in the message, so a first pass adds them up and a second
// one writes. Without a current connection, or with an empty list, nothing is sent and 0 is
// returned.
extern "C" int32_t conn_send_env(const conn_env_list *env, rt_state *st) {
  msgbuf *b = st->current ? st->current->buf : nullptr;
  if (!b || env->count == 0) return 0;
  int32_t total = 6, max_name = 0, max_value = 0;
  for (int32_t i = 0; i < env->count; ++i) {
    const int32_t n = round_even(static_cast<int32_t>(strlen(env->names[i])));
    const int32_t v = round_even(static_cast<int32_t>(strlen(env->values[i])));
    // Each pair counts its two even lengths plus 4. "ABC" with value "1" adds 4 + 2 + 4 = 10, so a
    // list of that pair alone has a total of 16.
    total += n + v + 4;
    if (n > max_name) max_name = n;
    if (v > max_value) max_value = v;
  }
  msgbuf_iput_int16(SQ_ENV, b);
  msgbuf_iput_int16(6, b);
  msgbuf_iput_int16(total, b);
  msgbuf_iput_int16(max_name, b);
  msgbuf_iput_int16(max_value, b);
  for (int32_t i = 0; i < env->count; ++i) {
    msgbuf_iput_string(env->names[i], static_cast<uint32_t>(strlen(env->names[i])), b);
    msgbuf_iput_string(env->values[i], static_cast<uint32_t>(strlen(env->values[i])), b);
  }
  msgbuf_iput_int16(0, b);
  msgbuf_iput_int16(0, b);
  return sqli_end_and_tail(st);
}

extern "C" int32_t conn_send_server_env(conn_rec *rec, rt_state *st) {
  // A server without CONN_CAP_V600 is sent no environment. rec serves only for this test;
  // conn_send_env writes to the current connection, so rec must be current.
  if (st->status->code != 0 || !(rec->capabilities & CONN_CAP_V600)) return st->status->code;
  enum { ROOM = 46 };
  conn_env_list env{};
  int32_t r = 0;
  if (env_alloc(&env, ROOM) != 0) {
    r = -1;
  } else {
    for (int32_t i = 0; i < ENV_SESSION_NAME_COUNT && r == 0; ++i)
      if (const char *v = env_get(env_session_names[i])) r = env_add(&env, ROOM, env_session_names[i], v, true);
  }
  if (r != 0) {
    free_env(&env);
    diag_set_error(SQL_E_NOMEM);
    return st->status->code;
  }
  conn_send_env(&env, st);
  free_env(&env);
  return st->status->code;
}

// ---- CONNECT ----------------------------------------------------------------------
extern "C" conn_rec *conn_find_by_name(const char *name) {
  // Only connections of types 0 and 5 are in this list, so the implicit connection is not found
  // here. Case matters, and a null name matches nothing.
  for (conn_rec *c = conn_state.list; c; c = c->next)
    if (c->name && name && strcmp(c->name, name) == 0) return c;
  return nullptr;
}

// The arguments are checked first, then the record is entered in the process-wide state, and only
// then is the network used. If opening fails, that state is put back and the earlier connection is
// current again.
extern "C" void conn_connect(uint32_t type, const char *spec, const char *name, const char *user,
                             const char *password, int32_t concurrent) {
  rt_state *st = rt_state_get();
  if (!st) return;
  rt_nls_ctype_init();
  if (rt_status_reset(st) != 0) return;
  if (conn_net_init() != 0) return;
  st->conn_statement = 1;

  if (type == 0 && (!spec || !*spec)) {
    diag_set_error(CONN_E_BAD_SPEC);
    return;
  }
  if (name && !*name) {
    diag_set_error(CONN_E_EMPTY_NAME);
    return;
  }
  // A given name wins; otherwise the target serves as the name, so connecting twice to
  // "stores@srv" without names is refused as a duplicate.
  const char *conn_name = name ? name : (type == 5 && !spec ? k_tape_name : spec);

  conn_rec *before = st->current;
  // A connection that is not concurrent has to become dormant before another takes its place; a
  // refusal ends the CONNECT before a record exists. A concurrent one is left as it is.
  if (before && before->concurrent == 0 && conn_make_dormant(before, CONN_E_CUR_NOT_DORMANT) != 0) return;

  switch (type) {
    case 1:
      if (conn_state.implicit) return (void)diag_set_error(CONN_E_EXISTS);
      break;
    case 4:
      // Once an explicit CONNECT has set mode 2, an implicit connection is refused.
      if (conn_state.mode == 2) return (void)diag_set_error(CONN_E_IMPLICIT);
      if (conn_state.implicit) return (void)diag_set_error(CONN_E_EXISTS);
      break;
    case 0:
    case 5:
      if (conn_find_by_name(conn_name)) return (void)diag_set_error(CONN_E_EXISTS);
      break;
    default:
      return (void)diag_set_error(CONN_E_TYPE);
  }

  conn_rec *rec = conn_new(spec, conn_name, user, password, concurrent);
  if (!rec) return;
  // The mark is put on before rec is current, and conn_disconnect refuses a record that is in use
  // but not current. On success the mark comes off the connection that was current before.
  conn_mark_in_use(rec);
  const conn_globals saved = conn_state;
  if (lock_list() != 0) {
    conn_free(rec);
    return;
  }
  if (type == 1 || type == 4) {
    conn_state.implicit = rec;
    conn_state.implicit_kind = type == 1 ? 2 : 1;
    conn_state.mode = type == 1 ? 2 : 1;
  } else {
    if (type == 5) {
      // A type 5 connection goes into the list itself, while the connection current until now
      // takes the implicit place.
      conn_state.implicit = before;
      conn_state.implicit_kind = 2;
    }
    conn_state.mode = 2;
    rec->next = conn_state.list;
    conn_state.list = rec;
  }
  unlock_list();

  // The order matters: the look-up of server and host needs the open association, and only a
  // connection that passed both steps is made current.
  bool ok = conn_open_assoc(rec, nullptr, type == 4, st, type == 5) == 0 && conn_assoc_info(rec) == 0 &&
            conn_after_connect(rec, st) == 0;
  if (!ok) {
    // conn_open_assoc ends its own failures; this is for an association that opened well before a
    // later step failed.
    if (rec->buf->cb.assoc) conn_close_assoc(rec, CONN_ABORT);
    lock_list();
    // The list is mended by taking rec out, not by copying the saved head back; only the mode and,
    // for type 5, the implicit connection come from the copy.
    if (type == 0 || type == 5) {
      if (conn_list_remove(rec) != 0) diag_set_error(CONN_E_TYPE);
      conn_state.mode = saved.mode;
      if (type == 5) {
        conn_state.implicit = saved.implicit;
        conn_state.implicit_kind = saved.implicit_kind;
      }
    } else {
      conn_state.implicit = saved.implicit;
      conn_state.implicit_kind = saved.implicit_kind;
      conn_state.mode = saved.mode;
    }
    unlock_list();
    // Taken before rec is freed; afterwards the pointer is only compared, not followed.
    const conn_rec *cur = st->current;
    conn_free(rec);
    // The connection current before stays current when the new one failed.
    if (cur == rec || !st->current) conn_make_current(before);
    return;
  }
  conn_unmark_in_use(before);
  // The undoing above no longer applies from here on: a failure returns with its error in the
  // status and the settings below are not made.
  if (conn_server_version(rec, st) != 0) return;
  if (!(rec->capabilities & CONN_CAP_V600)) {
    // Index 3 stands for warning byte 4, so record and status are set together for servers before
    // 6.0.
    rec->server_flags[3] = 1;
    st->status->warnings[4] = 'W';
  }
  // "@srv" names a server without a database, so nothing is open yet; "stores@srv" opens one. An
  // implicit connection counts as open in any case.
  if ((type == 0 && spec && spec[0] != '@') || type == 4) rec->database_open = 1;
  if (type == 0 || type == 5) {
    conn_set_names(rec->server_name, rec->name);
  } else {
    conn_set_names(nullptr, nullptr);
  }
  rec->optofc = exactly_one("OPTOFC");
  rec->optmsg = exactly_one("OPTMSG");
  free(rec->delimident);
  rec->delimident = dup_or_null(env_get("DELIMIDENT"));
  rt_set_client_side(1);
  diag_rebuild(st);
  // Comes last because it depends on the capabilities read by conn_server_version and on a status
  // code still at 0.
  conn_send_server_env(rec, st);
}

// Only the target is passed on. The type is fixed at 0, so an empty target gives -1804, and the
// target also becomes the connection name.
extern "C" void conn_connect_entry(int32_t, uint32_t, const char *spec, const char *, const char *, const char *) {
  conn_connect(0, spec, nullptr, nullptr, nullptr, 0);
}

extern "C" int32_t conn_ensure(stmt_rec *, rt_state *st) {
  if (st->status->code < 0) return st->status->code;
  rt_nls_ctype_init();
  // In implicit mode a cleared client-side flag means that no connection is left, so a new
  // implicit one is opened. After an explicit CONNECT none is opened in its place and a missing
  // connection is an error.
  if (conn_state.mode == 0 || (conn_state.mode == 1 && !rt_is_client_side())) {
    conn_connect(4, nullptr, nullptr, nullptr, nullptr, 0);
    return st->status->code;
  }
  if (!st->current) diag_set_error(CONN_E_NONE);
  return st->status->code;
}

// ---- DATABASE and redirects ------------------------------------------------------------
// Follows a redirect in implicit mode: a new connection to the target
// (database, "@" and server when a server came) opened with the redirect's
// database record replaces the implicit connection. The implicit
// connection is dropped with a quiet abort; comm_area keeps what the new
// connection's reply set. A kind-5 redirect of the implicit connection of
// a statement only checks the target (the association is opened and
// quietly aborted). Returns 0 when the new connection is current, -1
// otherwise (the old one stays when the new one could not be opened).
static int32_t follow_redirect(asf_database_rec *db, rt_state *st) {
  std::string target = db->database ? db->database : "";
  // Database "stores" and server "srv" give "stores@srv"; without a database the target is "@srv".
  if (db->server && db->server[0]) target += std::string("@") + db->server;
  conn_rec *cur = st->current;
  conn_rec *rec = conn_new(target.c_str(), nullptr, cur ? cur->user : nullptr, cur ? cur->password : nullptr, 0);
  if (!rec) return -1;
  if (cur && cur == conn_state.implicit && conn_state.implicit_kind == 1 && db->kind == 5) {
    if (conn_open_assoc(rec, db, 1, st, 0) == 0) conn_close_assoc(rec, CONN_QUIET_ABORT);
    conn_free(rec);
    return st->status->code == 0 ? 0 : -1;
  }
  if (conn_open_assoc(rec, db, 1, st, 0) != 0 || conn_assoc_info(rec) != 0) {
    if (rec->buf->cb.assoc) conn_close_assoc(rec, CONN_ABORT);
    conn_free(rec);
    return -1;
  }
  const comm_area kept = sql_comm_area;
  conn_mark_in_use(rec);
  // The last argument keeps the status from being reset. The drop still writes to the
  // communication area, which is why a copy was taken just before.
  conn_disconnect(CONN_DISC_IMPLICIT, nullptr, CONN_QUIET_ABORT, 1);
  // A close that failed keeps the implicit connection and its error.
  const bool replaced = conn_state.implicit == nullptr;
  if (replaced) sql_comm_area = kept;
  rec->optofc = exactly_one("OPTOFC");
  if (!replaced || st->status->code != 0) {
    // The old connection is still there or an error is pending, so the new one is given up before
    // it enters the process-wide state.
    conn_close_assoc(rec, CONN_ABORT);
    conn_free(rec);
    return -1;
  }
  if (conn_after_connect(rec, st) != 0 || conn_server_version(rec, st) != 0) {
    // The record is about to be freed, so it must not stay current. The old implicit connection is
    // already gone, and a failure here leaves no implicit connection.
    if (st->current == rec) conn_make_current(nullptr);
    if (rec->buf->cb.assoc) conn_close_assoc(rec, CONN_ABORT);
    conn_free(rec);
    return -1;
  }
  if (!(rec->capabilities & CONN_CAP_V600)) {
    rec->server_flags[3] = 1;
    st->status->warnings[4] = 'W';
  }
  lock_list();
  // Unlike in conn_connect, the record is entered only after it has been opened and its version
  // read, so the failures above have nothing to undo here.
  conn_state.mode = 1;
  conn_state.implicit = rec;
  conn_state.implicit_kind = 1;
  unlock_list();
  rt_set_client_side(1);
  conn_set_names(nullptr, nullptr);
  diag_rebuild(st);
  conn_send_server_env(rec, st);
  return st->status->code < 0 ? -1 : 0;
}

extern "C" int32_t conn_apply_redirect(rt_state *st) {
  if (!st->redirect_pending) return 0;
  // Cleared before anything is tried, so one redirect is handled once even when following it
  // fails.
  st->redirect_pending = 0;
  rt_redirect_rec &r = st->redirect;
  const bool has_server = r.server && r.server[0];
  const bool implicit_mode = conn_state.mode == 1 || (st->current && st->current == conn_state.implicit &&
                                                      conn_state.implicit_kind == 1);
  // Outside implicit mode the program chose its connection itself, so a redirect to another server
  // is refused with -1808, and the message names the target as "@srv".
  if (has_server && !implicit_mode) {
    diag_set_error(CONN_E_REDIRECT);
    char text[72];
    snprintf(text, sizeof text, "@%s", r.server);
    rt_set_message(text);
    return -1;
  }
  asf_database_rec db{};
  db.kind = r.kind;
  db.flags = static_cast<uint32_t>(r.flags);
  db.server = r.server;
  db.database = r.database;
  db.third = r.text3;
  db.log = r.text4;
  if (implicit_mode) return follow_redirect(&db, st);
  // Another database of the default server: the association that serves it
  // is opened (kind 2) to learn its server's name, and released.
  conn_rec *cur = st->current;
  conn_rec *probe = conn_new(r.database, nullptr, cur ? cur->user : nullptr, cur ? cur->password : nullptr, 0);
  if (!probe) return -1;
  db.kind = 2;
  // Stays -1 on every path: outside implicit mode the redirect is not followed, and the probe
  // serves only to name the server in the message.
  int32_t result = -1;
  if (conn_open_assoc(probe, &db, 1, st, 0) == 0) {
    const bool info = conn_assoc_info(probe) == 0;
    conn_release_assoc(probe);
    if (probe->buf->cb.assoc) conn_close_assoc(probe, CONN_ABORT);
    if (info) {
      // Set after the probe is closed, so that this error, and not one from the closing, is what
      // the caller finds.
      diag_set_error(CONN_E_REDIRECT);
      rt_set_message(probe->server_name);
    }
  }
  conn_free(probe);
  return result;
}

extern "C" int32_t conn_database(const char *name, int32_t mode) {
  rt_state *st = rt_state_get();
  if (!st) return sql_comm_area.code;
  if (rt_status_reset(st) != 0) return st->status->code;
  diag_mark_db_statement(st);
  // The name goes out as a string with a 16-bit length: a longer one is
  // refused before anything is written.
  if (name && strlen(name) > 0xFFFF) return stmt_set_code(SQL_E_TEXT_TOO_LONG);
  if (conn_ensure(nullptr, st) != 0) return st->status->code;
  if (!st->current) return st->status->code;
  sqli_put_database(name ? name : "", mode, st);
  // The reply loop needs a statement to work on and DATABASE has none, so an empty one stands in
  // for the length of the call.
  stmt_rec scratch{};
  conn_rec *const before = st->current;
  stmt_reply_loop(&scratch, 0, st);
  // A description the server sent with its answer has nothing to describe.
  stmt_reset_description(&scratch);
  // A reply that dropped the connection (the server's exit stores no error)
  // fails the statement, as it fails any statement: no database is open.
  if (st->current != before && st->status->code >= 0) return stmt_set_code(SQL_E_CONN_LOST);
  // A followed redirect leaves the new connection current.
  conn_rec *c = nullptr;
  // With no redirect pending conn_apply_redirect returns 0 at once. The current connection is read
  // again afterwards because a followed redirect has replaced and freed the old one.
  if (st->status->code >= 0 && conn_apply_redirect(st) == 0 && (c = st->current) != nullptr) {
    // Only the flags for warning bytes 2 and 7 are renewed from this reply; the other four keep
    // their values from the connect.
    c->server_flags[1] = st->status->warnings[2] == 'W';
    c->server_flags[5] = st->status->warnings[7] == 'W';
    conn_free_statements(c);
    c->database_open = 1;
  }
  return st->status->code;
}
