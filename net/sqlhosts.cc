// Sqlhosts entries, server groups and connection options.
#include "net/sqlhosts.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "net/asf_assoc.h"
#include "oslib/reg_sqlhosts.h"
#include "oslib/reg_store.h"
#include "runtime/env_settings.h"
#include "runtime/rt_ctype.h"
#include "win32/w32_core.h"
#include "win32/w32_process.h"

namespace {

// Looks up server records in the registry, turns them into checked entries, expands a group into a
// member list and parses the options text. A look-up first settles the name (argument, else
// environment) and reads the record; fill_entry() then copies the fields and cuts up the protocol,
// and sqlhosts_check_entry() judges the result. Group reading parses the group's options first,
// because they decide whether the finished list is rotated by a random amount. The replaceable
// random source is the only state kept between calls here, and it is used without a lock.
sqlhosts_random_fn g_random = nullptr;

// Copies a registry text into a field of `size` bytes: false when it does
// not fit (a text is never cut).
bool copy_field(char *dst, size_t size, const char *src) {
  // The scan stops at size, so an unterminated text counts as too long: 18 characters fit a
  // 19-byte field, 19 do not.
  size_t n = strnlen(src, size);
  if (n >= size) return false;
  memcpy(dst, src, n);
  dst[n] = '\0';
  return true;
}

// Fills an entry from a registry record: false when a value does not fit.
bool fill_entry(sqlhosts_entry *e, const reg_sqlhosts_entry &r) {
  char name[20] = {}, proto[20] = {}, host[20] = {}, service[20] = {}, options[257] = {};
  // Registry records are terminated within their slots; take no more.
  memcpy(name, r.name, sizeof r.name);
  memcpy(proto, r.protocol, sizeof r.protocol);
  memcpy(host, r.host, sizeof r.host);
  memcpy(service, r.service, sizeof r.service);
  memcpy(options, r.options, sizeof r.options);
  // A failure leaves the entry partly filled; the callers clear it or free it.
  if (!copy_field(e->name, sizeof e->name, name) || !copy_field(e->protocol, sizeof e->protocol, proto) ||
      !copy_field(e->host, sizeof e->host, host) || !copy_field(e->service, sizeof e->service, service) ||
      !copy_field(e->options, sizeof e->options, options))
    return false;
  size_t n = strlen(e->protocol);
  // "drsoctcp" gives suffix "soctcp" and prefix "dr". The 7 bytes copied for the suffix include
  // the terminator.
  if (n > 6) {
    memcpy(e->suffix, e->protocol + n - 6, 7);
    // With 16 characters, 10 precede the suffix; the prefix holds 8, so copying starts at offset
    // 2.
    size_t plen = n - 6, from = plen > 8 ? plen - 8 : 0;
    memcpy(e->prefix, e->protocol + from, plen - from);
    e->prefix[plen - from] = '\0';
  }
  return true;
}

// The server name of a look-up: the argument, else TAVERLINSERVER.
int32_t server_name(const char *name, const char **out, bool *from_env) {
  *from_env = false;
  // An empty name counts as none. from_env lets the callers report a missing default differently
  // from a missing explicit name.
  if (!name || !*name) {
    name = env_get("TAVERLINSERVER");
    if (!name || !*name) return SQLHOSTS_E_NO_SERVER;
    *from_env = true;
  }
  if (strlen(name) > 18) return SQLHOSTS_E_NAME_LONG;
  *out = name;
  return 0;
}

// The sqlhosts machine: TAVERLINSQLHOSTS of the server's Environment key,
// else empty (the local machine).
void sqlhosts_machine(char *buf, DWORD size) {
  DWORD len = size;
  if (TavlRegGetEnv(HKEY_LOCAL_MACHINE, "TAVERLINSQLHOSTS", buf, &len) != 0) buf[0] = '\0';
  buf[size - 1] = '\0';
}

bool is_sep(char c) { return c == ',' || rt_ctype_is_space((unsigned char)c); }

int32_t builtin_random() {
  int64_t t = w32_now_ms() / 1000;
  int64_t tid = (int64_t)GetCurrentThreadId();
  // The id is the divisor below, so it must not be zero.
  if (tid == 0) tid = 1;
  int64_t v = (t * (int64_t)rand()) / tid;
  if (v < 0) v = -v;
  // The remainder lies in 0..2147483647, so a caller can reduce it to a list position.
  return (int32_t)(v % 2147483648LL);
}

}  // namespace

// The options text keeps its old contents.
extern "C" int32_t sqlhosts_clear_entry(sqlhosts_entry *e) {
  if (!e) return 0;
  e->name[0] = e->protocol[0] = e->prefix[0] = e->suffix[0] = e->host[0] = e->service[0] = '\0';
  return 0;
}

extern "C" int32_t sqlhosts_check_entry(const sqlhosts_entry *e) {
  if (!e || e->name[0] == '\0') return -1;
  // A "-" in any of these fields is accepted before prefix and suffix are looked at. A protocol
  // such as "group", which has neither, can pass only here.
  if (!strcmp(e->protocol, "-") || !strcmp(e->host, "-") || !strcmp(e->service, "-")) return 0;
  if (!e->protocol[0] || !e->prefix[0] || !e->suffix[0] || !e->host[0] || !e->service[0]) return -1;
  for (const char *p : {"raw", "rd", "rt", "dr", "d2", "sr"})
    if (!strcmp(e->prefix, p)) return 0;
  // These prefixes go with any non-empty suffix except "applu6".
  for (const char *p : {"kj", "kq", "kv"})
    if (!strcmp(e->prefix, p)) return strcmp(e->suffix, "applu6") ? 0 : -1;
  return -1;
}

extern "C" int32_t sqlhosts_read_entry(int32_t, const char *name, sqlhosts_entry *e) {
  char machine[18];
  sqlhosts_machine(machine, sizeof machine);
  return sqlhosts_read_entry_on(machine, name, e);
}

extern "C" int32_t sqlhosts_read_entry_on(const char *machine, const char *name, sqlhosts_entry *e) {
  if (!e) return -1;
  sqlhosts_clear_entry(e);
  bool from_env = false;
  int32_t rc = server_name(name, &name, &from_env);
  if (rc != 0) return rc;
  reg_sqlhosts_entry r;
  memset(&r, 0, sizeof r);
  memcpy(r.name, name, strlen(name) + 1);
  // Every nonzero result is reported as a missing entry; the code depends only on where the name
  // came from.
  if (TavlRegSqlHostsEx(machine, REG_MODE_READ, REG_KEY_SQLHOSTS, 1, &r) != 0)
    return from_env ? SQLHOSTS_E_NO_DEFAULT : SQLHOSTS_E_NOT_FOUND;
  if (!fill_entry(e, r)) {  // a protocol the entry cannot hold
    sqlhosts_clear_entry(e);
    return SQLHOSTS_E_INVALID;
  }
  // An entry that fails this check stays filled in, unlike one whose values did not fit.
  return sqlhosts_check_entry(e) == 0 ? 0 : SQLHOSTS_E_INVALID;
}

extern "C" void sqlhosts_free_members(sqlhosts_member_list *list) {
  if (!list) return;
  for (sqlhosts_member *m = list->first; m;) {
    sqlhosts_member *next = m->next;
    os_pool_free(ASF_POOL_ASSOC, m);
    m = next;
  }
  list->first = nullptr;
  list->count = 0;
}

extern "C" int32_t sqlhosts_read_group(int32_t, const char *name, const sqlhosts_entry *group,
                                       sqlhosts_member_list *list) {
  if (!list) return -1;
  // Reset before the first return that follows, so early failures also leave an empty list.
  list->count = 0;
  list->first = nullptr;
  bool from_env = false;
  int32_t rc = server_name(name, &name, &from_env);
  if (rc != 0) return rc;
  if (!group) return -1;
  asf_options opts;
  // Only the rotation bit is needed. Parsing before the registry is opened means bad options leave
  // no key to close.
  rc = sqlhosts_parse_options(group, &opts);
  if (rc != 0) return rc;
  os_pool_free(ASF_POOL_ASSOC, opts.csm);

  char machine[16];
  sqlhosts_machine(machine, sizeof machine);
  HKEY root = nullptr, key = nullptr;
  if (reg_connect_machine(machine, &root) != 0) return 1;
  LONG lrc = reg_open_key(root, REG_KEY_SQLHOSTS, REG_MODE_READ, &key);
  if (lrc != 0) {
    // The predefined local key was not opened here, so only a remote connection is closed.
    if (root != HKEY_LOCAL_MACHINE) RegCloseKey(root);
    return (int32_t)lrc;
  }
  DWORD count = reg_group_member_count(key, name);
  reg_sqlhosts_entry *recs = nullptr;
  DWORD got = 0;
  rc = 0;
  if (count > 0) {
    recs = static_cast<reg_sqlhosts_entry *>(os_pool_alloc(ASF_POOL_ASSOC, count * sizeof *recs));
    if (!recs) rc = ASF_E_NOMEM;
    got = count;
    // A failed read counts as no members and so ends as "not found" below.
    if (rc == 0 && reg_group_members(key, name, recs, &got) != 0) got = 0;
    // The group can change between counting and reading; the limit keeps the loop inside the
    // array.
    if (got > count) got = count;
  }
  RegCloseKey(key);
  if (root != HKEY_LOCAL_MACHINE) RegCloseKey(root);

  // tail is the link to set next, first the list head, then each node's next, so members keep the
  // order of the records.
  sqlhosts_member **tail = &list->first;
  for (DWORD i = 0; rc == 0 && i < got; ++i) {
    auto *m = static_cast<sqlhosts_member *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(sqlhosts_member)));
    if (!m) {
      rc = ASF_E_NOMEM;
      break;
    }
    *tail = m;
    tail = &m->next;
    ++list->count;
    // The node is already linked, so a failure here frees it with the list.
    if (!fill_entry(&m->entry, recs[i])) rc = SQLHOSTS_E_INVALID;
  }
  os_pool_free(ASF_POOL_ASSOC, recs);
  if (rc == 0 && list->count == 0) rc = from_env ? SQLHOSTS_E_NO_DEFAULT : SQLHOSTS_E_NOT_FOUND;
  if (rc != 0) {
    sqlhosts_free_members(list);
    return rc;
  }
  int32_t n = list->count;
  if ((opts.rotate & 1) && n >= 2) {
    // With members A B C D and k = 2, before_k is B and the list becomes C D A B; k = 0 keeps the
    // order.
    int32_t k = sqlhosts_random() % n;
    if (k >= 1) {
      sqlhosts_member *before_k = list->first;
      for (int32_t i = 1; i < k; ++i) before_k = before_k->next;
      sqlhosts_member *last = before_k;
      while (last->next) last = last->next;
      last->next = list->first;
      list->first = before_k->next;
      before_k->next = nullptr;
    }
  }
  return 0;
}

// The results point into text, which is cut up with zeros, so they last only as long as it does.
extern "C" int32_t sqlhosts_split_options(int32_t max, char **keys, char **values, char *text) {
  if (!text || !keys || !values) return -1;
  int32_t n = 0;
  char *p = text;
  bool end = false;
  while (!end) {
    while (*p && *p != '#' && is_sep(*p)) ++p;
    if (*p == '#') *p = '\0';
    // Reaching max is no error: the remaining items are dropped.
    if (*p == '\0' || n >= max) break;
    char *item = p;
    // In "csm=(a,b),k=0" the first comma belongs to the item and the second ends it. An unclosed
    // '(' makes the item run to the end or to a '#', which counts even inside parentheses.
    int depth = 0;
    for (; *p; ++p) {
      if (*p == '#') {
        *p = '\0';
        end = true;
        break;
      }
      if (*p == '(') {
        ++depth;
      } else if (*p == ')' && depth > 0) {
        --depth;
      } else if (depth == 0 && is_sep(*p)) {
        *p++ = '\0';
        break;
      }
    }
    // The first '=' divides the item, so "a=b=c" gives the value "b=c".
    char *eq = strchr(item, '=');
    if (!eq || eq[1] == '\0') return -1;
    *eq = '\0';
    keys[n] = item;
    values[n] = eq + 1;
    ++n;
  }
  return n;
}

extern "C" int32_t sqlhosts_parse_int(const char *text) {
  if (!text) return -1;
  size_t n = strlen(text);
  if (n == 0 || n > 10) return -1;
  for (size_t i = 0; i < n; ++i)
    if (text[i] < '0' || text[i] > '9') return -1;
  // Digit strings of equal length compare like numbers, so "2147483648" is refused before strtol()
  // could overflow a 32-bit result.
  if (n == 10 && strcmp(text, "2147483647") > 0) return -1;
  return (int32_t)strtol(text, nullptr, 10);
}

extern "C" int32_t sqlhosts_parse_options(const sqlhosts_entry *entry, asf_options *o) {
  // This drops a csm pointer from an earlier parse, so the caller must have freed it.
  memset(o, 0, sizeof *o);
  // These bits start set, and s, r and k can only clear them.
  o->trust = 3;
  o->netrc = 1;
  o->keepalive = 1;
  if (!entry || entry->options[0] == '\0') return 0;
  char text[sizeof entry->options];
  // The splitter writes into its text, and its pointers end with this local array, so values that
  // are kept must be copied out.
  memcpy(text, entry->options, sizeof text);
  text[sizeof text - 1] = '\0';
  char *keys[SQLHOSTS_MAX_OPTIONS], *values[SQLHOSTS_MAX_OPTIONS];
  int32_t n = sqlhosts_split_options(SQLHOSTS_MAX_OPTIONS, keys, values, text);
  if (n < 0) return SQLHOSTS_E_OPTIONS;
  size_t slen = strlen(entry->suffix);
  bool tcp = slen >= 6 && strncmp(entry->suffix + 3, "tcp", 3) == 0;
  int32_t rc = 0;
  for (int32_t i = 0; i < n && rc == 0; ++i) {
    const char *k = keys[i], *v = values[i];
    bool zero = !strcmp(v, "0"), one = !strcmp(v, "1");
    if (!strcmp(k, "csm")) {
      if (o->csm) continue;
      size_t len = strlen(v);
      // "(abc)" is 5 characters long; dropping both parentheses leaves 3.
      if (*v == '(') {
        ++v;
        --len;
      }
      if (len > 0 && v[len - 1] == ')') --len;
      o->csm = static_cast<char *>(os_pool_alloc(ASF_POOL_ASSOC, len + 1));
      if (!o->csm) rc = ASF_E_NOMEM;
      else memcpy(o->csm, v, len);
      continue;
    }
    if (k[0] == '\0' || k[1] != '\0') continue;
    int32_t num;
    switch (k[0]) {
      case 'b':
        // For other drivers the value is not even checked, so b=abc is no error there.
        if (!tcp) break;
        num = sqlhosts_parse_int(v);
        if (num < 1 || num > ASF_BUFSIZE_MAX) rc = SQLHOSTS_E_OPTIONS;
        else o->bufsize = num < 140 ? 140 : num;
        break;
      case 'c':
        // c=0 does not clear the bit, so "c=1,c=0" still rotates.
        if (one) o->rotate |= 1;
        else if (!zero) rc = SQLHOSTS_E_OPTIONS;
        break;
      case 'e':
        if (!copy_field(o->e, sizeof o->e, v)) rc = SQLHOSTS_E_OPTIONS;
        break;
      case 'g':
        if (!copy_field(o->g, sizeof o->g, v)) rc = SQLHOSTS_E_OPTIONS;
        break;
      case 'i':
        num = sqlhosts_parse_int(v);
        if (num < 0) rc = SQLHOSTS_E_OPTIONS;
        else o->i = num;
        break;
      case 'k':
        if (zero) o->keepalive &= ~1u;
        else if (!one) rc = SQLHOSTS_E_OPTIONS;
        break;
      case 'm':
        num = sqlhosts_parse_int(v);
        if (num < 0 || num > 255) rc = SQLHOSTS_E_OPTIONS;  // held in one byte
        else o->mux = (uint8_t)num;
        break;
      case 'r':
        if (zero) o->netrc &= ~1u;
        else if (!one) rc = SQLHOSTS_E_OPTIONS;
        break;
      case 's':
        // From 3, s=1 leaves 1 and s=2 leaves 2. Repeated items add up: "s=1,s=2" leaves 0, and
        // s=3 restores nothing.
        if (zero) o->trust &= ~3u;
        else if (one) o->trust &= ~2u;
        else if (!strcmp(v, "2")) o->trust &= ~1u;
        else if (strcmp(v, "3")) rc = SQLHOSTS_E_OPTIONS;
        break;
      default:
        break;
    }
  }
  if (rc != 0) {
    // csm may have been stored before a later item failed; after an error the caller has nothing
    // to free.
    os_pool_free(ASF_POOL_ASSOC, o->csm);
    o->csm = nullptr;
    return rc;
  }
  if (o->csm) o->mux = 0;  // modules and multiplexing exclude each other
  return 0;
}

// No resource stands behind the handle; close and the read functions ignore it.
extern "C" int32_t sqlhosts_open(void) { return 1; }
extern "C" void sqlhosts_close(int32_t) {}

extern "C" int32_t sqlhosts_random(void) { return g_random ? g_random() : builtin_random(); }
// A source that returns negative numbers would leave groups unrotated, since k then stays below 1.
extern "C" void sqlhosts_set_random(sqlhosts_random_fn fn) { g_random = fn; }
