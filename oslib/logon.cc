// The logon table and the remote-user trust check with hosts.equiv.
#include "oslib/logon.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "oslib/file_io.h"
#include "oslib/host_names.h"
#include "oslib/nt_user.h"
#include "oslib/text_reader.h"
#include "win32/w32_core.h"
#include "win32/w32_handles.h"
#include "win32/w32_security.h"
#include "win32/w32_sync.h"

namespace {

// The table and its recursive critical section are process-wide and live
// until the process ends.
CRITICAL_SECTION g_cs;
nt_logon_entry **g_buckets = nullptr;
int32_t g_bucket_count = 0;
nt_logon_entry *g_process_entry = nullptr;

const int32_t k_primes[] = {31, 71, 163, 307, 509, 751, 997, 1301, 1753, 2207, 3037};

void cs_init() {
  // A function-local static starts the section exactly once, even if two
  // threads arrive together.
  static const bool ready = (InitializeCriticalSection(&g_cs), true);
  (void)ready;
}

// Guards a block with the table's critical section.
struct cs_guard {
  cs_guard() {
    cs_init();
    EnterCriticalSection(&g_cs);
  }
  ~cs_guard() { LeaveCriticalSection(&g_cs); }
};

char *dup_text(const char *s) {
  size_t n = strlen(s) + 1;
  char *p = (char *)malloc(n);
  if (p) memcpy(p, s, n);
  return p;
}

}  // namespace

int32_t nt_logon_bucket_count(void) { return g_bucket_count; }
nt_logon_entry *nt_process_user_entry(void) { return g_process_entry; }

extern "C" int nt_logon_table_init(int32_t expected_users) {
  cs_guard g;
  if (g_buckets) return 1;
  int64_t want = (int64_t)expected_users * 10 / 6;
  int32_t count = 3037;
  for (int32_t p : k_primes) {
    if (p >= want) {
      count = p;
      break;
    }
  }
  g_buckets = (nt_logon_entry **)calloc((size_t)count, sizeof *g_buckets);
  if (!g_buckets) return 0;
  g_bucket_count = count;
  return 1;
}

extern "C" nt_logon_entry *nt_logon_find(uint16_t uid) {
  cs_guard g;
  if (!g_buckets) return nullptr;
  for (nt_logon_entry *e = g_buckets[uid % g_bucket_count]; e; e = e->next)
    if (e->uid == uid) return e;
  return nullptr;
}

extern "C" int nt_logon_entry_get(const char *user, const char *domain, nt_logon_entry **out) {
  std::string qual = std::string(domain ? domain : "") + "\\" + (user ? user : "");
  uint16_t uid = 0;
  int rc = nt_uid_for_name(qual.c_str(), &uid);
  if (rc) return rc;
  cs_guard g;
  if (!g_buckets) return NT_ERR_LOGON_MEMORY;
  if (nt_logon_entry *e = nt_logon_find(uid)) {
    e->refs++;
    if (out) *out = e;
    return 0;
  }
  nt_logon_entry *e = (nt_logon_entry *)calloc(1, sizeof *e);
  char *u = dup_text(user ? user : "");
  char *d = dup_text(domain ? domain : "");
  if (!e || !u || !d) {
    free(e);
    free(u);
    free(d);
    return NT_ERR_LOGON_MEMORY;
  }
  e->user = u;
  e->domain = d;
  e->uid = uid;
  e->token = nullptr;
  e->refs = 1;
  nt_logon_entry **slot = &g_buckets[uid % g_bucket_count];
  while (*slot) slot = &(*slot)->next;
  e->back = slot;
  *slot = e;
  if (out) *out = e;
  return 0;
}

extern "C" int nt_register_process_user(void) {
  cs_guard g;
  nt_logon_entry *e = nullptr;
  int rc = nt_logon_entry_get(nt_process_user(), nt_process_domain(), &e);
  if (rc == 0) g_process_entry = e;
  return rc;
}

extern "C" int nt_logon_user(char *user_buf, const char *domain, const char *password,
                             uint16_t *uid) {
  if (!user_buf) return ERROR_INVALID_PARAMETER;
  char qual[NT_QUALIFIED_MAX];
  nt_qualify_user(user_buf, domain, qual);
  // A name or domain too long for the qualified form lost its backslash.
  char *bs = strchr(qual, '\\');
  if (!bs) {
    if (uid) *uid = 1;
    return ERROR_INVALID_PARAMETER;
  }
  *bs = '\0';
  const char *dom = qual, *account = bs + 1;
  // The account part is never longer than the name the caller passed in.
  memmove(user_buf, account, strlen(account) + 1);
  if (!password) return 86;
  HANDLE token = nullptr;
  if (!LogonUserA(user_buf, dom, password, LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT,
                  &token)) {
    DWORD e = GetLastError();
    if (uid) *uid = 1;
    if (token) CloseHandle(token);
    return (int)e;
  }
  cs_guard g;
  nt_logon_entry *e = nullptr;
  int rc = nt_logon_entry_get(user_buf, dom, &e);
  if (rc) {
    if (uid) *uid = 1;
    CloseHandle(token);
    return rc;
  }
  if (e->refs == 1 && !e->token)
    e->token = token;
  else
    CloseHandle(token);
  if (uid) *uid = e->uid;
  return 0;
}

extern "C" int nt_logoff_user(uint16_t uid) {
  cs_guard g;
  nt_logon_entry *e = nt_logon_find(uid);
  if (!e) return NT_ERR_UNKNOWN_UID;
  if (e->refs > 1) {
    e->refs--;
    return 0;
  }
  if (e == g_process_entry) return 0;
  if (e->token) CloseHandle(e->token);
  *e->back = e->next;
  if (e->next) e->next->back = e->back;
  free(e->user);
  free(e->domain);
  free(e);
  return 0;
}

extern "C" int os_trust_remote_user(char *user_buf, const char *password, const char *remote_host,
                                    const int32_t *options, int32_t *uid, int32_t *out_word,
                                    char *out_text) {
  if (!remote_host || !remote_host[0]) return OS_TRUST_NO_HOST;
  if (uid) *uid = 1;
  if (out_word) *out_word = 1;
  if (out_text) out_text[0] = '\0';
  uint16_t id = 1;
  int rc = nt_logon_user(user_buf, nullptr, password, &id);
  if (rc == 0) {
    if (uid) *uid = id;
    return 0;
  }
  if (password) return OS_TRUST_BAD_PASSWORD;
  // Without a password only hosts.equiv can trust the user: a peer's name of
  // "localhost" or of this host proves nothing about who is calling.
  return os_hosts_equiv_trusted(user_buf, remote_host, options) ? 0 : OS_TRUST_REFUSED;
}

namespace {

// The user column of a line whose host matched: 1 trusted, -1 refused, 0
// not decided.
int user_check(const char *field, const char *user) {
  if (!field[0] || strcmp(field, "+") == 0 || strcasecmp(field, user) == 0) return 1;
  if (field[0] == '-' && strcasecmp(field + 1, user) == 0) return -1;
  return 0;
}

}  // namespace

extern "C" int os_hosts_equiv_trusted(const char *user, const char *remote_host,
                                      const int32_t *options) {
  if (!options || !(*options & 1) || !user || !remote_host) return 0;
  char windir[1024];
  uint32_t n = nt_windows_dir(windir, sizeof windir);
  if (n == 0 || n >= sizeof windir) return 0;
  std::string path = std::string(windir, (size_t)n) + "/system32/drivers/etc/hosts.equiv";
  txt_file *f = txt_open(path.c_str(), "r", 1);
  if (!f) return 0;
  // The host is trimmed on a copy: the caller's text stays as it was.
  std::string host = remote_host;
  while (!host.empty() && (host.back() == ' ' || host.back() == '\t' || host.back() == '\r' ||
                           host.back() == '\n'))
    host.pop_back();
  int trusted = 0;
  char line[129];
  int32_t line_len;
  while ((line_len = txt_read_line(f, line, 128)) >= 0) {
    if (line[0] == '#') continue;
    // A word cut by a field or line limit names nothing: its stored prefix
    // must never match (and so trust) a shorter name.
    char host_field[257], user_field[33];
    char *cursor = line;
    int32_t hn = txt_next_word(&cursor, host_field, 256);
    if (hn < 0) continue;
    bool host_cut = hn > 256 || (line_len > 128 && *cursor == '\0');
    int32_t un = txt_next_word(&cursor, user_field, 32);
    if (un < 0) user_field[0] = '\0';
    bool user_cut = un > 32 || (un > 0 && line_len > 128 && *cursor == '\0');
    if (host_cut) continue;
    if (strcmp(host_field, "+") == 0 || strcasecmp(host_field, host.c_str()) == 0) {
      int r = user_cut ? 0 : user_check(user_field, user);
      if (r != 0) {
        trusted = r > 0;
        break;
      }
    } else if (host_field[0] == '-' && strcasecmp(host_field + 1, host.c_str()) == 0) {
      trusted = 0;
      break;
    }
  }
  txt_close(f);
  return trusted;
}
