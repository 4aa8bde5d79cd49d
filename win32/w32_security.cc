// Accounts, SIDs, access tokens and logons over a file of accounts with
// crypt(3) password hashes.
#include "win32/w32_security.h"

#include <crypt.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/w32_core.h"
#include "win32/w32_handles.h"

#include "win32/w32_process.h"

namespace {

// One account as the look-ups see it. The SID is kept in the binary form built by make_sid, so it
// has at least 8 bytes; the hash stays empty for an account that cannot log on and for the entries
// all_accounts adds itself.
struct account {
  std::string domain;
  std::string user;
  std::vector<BYTE> sid;
  std::string hash;
  SID_NAME_USE use;
};

// Binary SID: revision 1, sub-authority count, 6-byte authority (big
// endian), then the sub-authorities as little-endian 32-bit words.
std::vector<BYTE> make_sid(const BYTE auth[6], const DWORD *subs, int n) {
  // Eight header bytes plus four for each sub-authority, so five of them give 28 bytes. The count
  // must fit its single byte; the callers here pass at most 15.
  std::vector<BYTE> s(8 + 4 * (size_t)n);
  s[0] = 1;
  s[1] = (BYTE)n;
  memcpy(&s[2], auth, 6);
  for (int i = 0; i < n; i++) {
    DWORD v = subs[i];
    // Shifting puts the low byte first whatever the host's byte order is: 1001 (0x3E9) becomes E9
    // 03 00 00.
    for (int b = 0; b < 4; b++) s[8 + 4 * i + b] = (BYTE)(v >> (8 * b));
  }
  return s;
}

const BYTE k_nt_auth[6] = {0, 0, 0, 0, 0, 5};

// Reads a SID's length from its header; 0 when it is not a valid SID.
size_t sid_len(const void *p) {
  // The length comes from the count byte alone, so the caller must supply memory that really holds
  // that many sub-authorities. The largest result is 8 + 4 * 15 = 68.
  if (!p) return 0;
  const BYTE *b = (const BYTE *)p;
  if (b[0] != 1 || b[1] > 15) return 0;
  return 8 + 4 * (size_t)b[1];
}

// Splits the text after "S-" at the dashes into decimal numbers: the revision, the authority, then
// the sub-authorities. S-1-5-21-7 gives 1, 5, 21 and 7, hence a SID with two sub-authorities. *out
// is assigned only after every check has passed, so a failure leaves it as it was.
bool parse_sid(const std::string &text, std::vector<BYTE> *out) {
  if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return false;
  std::vector<unsigned long long> parts;
  size_t i = 2;
  // The bound is <= so that a trailing dash shows up as an empty last part: in "S-1-5-" i reaches
  // 6, j becomes 6 as well, and the test below rejects it.
  while (i <= text.size()) {
    size_t j = text.find('-', i);
    if (j == std::string::npos) j = text.size();
    // Twelve digits cannot overflow the 64-bit sum, so the later range checks see the true value.
    if (j == i || j - i > 12) return false;
    unsigned long long v = 0;
    for (size_t k = i; k < j; k++) {
      if (text[k] < '0' || text[k] > '9') return false;
      v = v * 10 + (unsigned)(text[k] - '0');
    }
    parts.push_back(v);
    i = j + 1;
  }
  // The revision and the authority must be there; whatever follows them is a sub-authority.
  // Fifteen is also the most that sid_len accepts.
  if (parts.size() < 2 || parts[0] != 1 || parts.size() - 2 > 15) return false;
  if (parts[1] > 0xFFFFFFFFFFFFull) return false;
  BYTE auth[6];
  // The authority is stored high byte first, unlike the sub-authorities: 5 becomes 00 00 00 00 00
  // 05.
  for (int b = 0; b < 6; b++) auth[b] = (BYTE)(parts[1] >> (8 * (5 - b)));
  std::vector<DWORD> subs;
  for (size_t k = 2; k < parts.size(); k++) {
    if (parts[k] > 0xFFFFFFFFull) return false;
    subs.push_back((DWORD)parts[k]);
  }
  *out = make_sid(auth, subs.data(), (int)subs.size());
  return true;
}

// The inverse of parse_sid, used when the accounts file is written. It trusts the count byte and
// reads that many words, so it needs a SID that make_sid built.
std::string sid_text(const std::vector<BYTE> &s) {
  unsigned long long auth = 0;
  for (int b = 0; b < 6; b++) auth = (auth << 8) | s[2 + b];
  std::string t = "S-1-" + std::to_string(auth);
  for (int i = 0; i < s[1]; i++) {
    DWORD v = 0;
    for (int b = 3; b >= 0; b--) v = (v << 8) | s[8 + 4 * i + b];
    t += "-" + std::to_string(v);
  }
  return t;
}

std::string computer_name() {
  char buf[64];
  DWORD n = sizeof buf;
  // The name is often needed in the middle of another call, so the last error is put back on both
  // ways out.
  DWORD saved = GetLastError();
  if (!GetComputerNameA(buf, &n)) {
    SetLastError(saved);
    return "LOCALHOST";
  }
  SetLastError(saved);
  return std::string(buf, n);
}

std::string accounts_path() { return w32_root_path("accounts"); }

// One line: DOMAIN:user:SID:hash. Lines that do not parse are skipped.
std::vector<account> load_accounts() {
  std::vector<account> out;
  FILE *f = fopen(accounts_path().c_str(), "r");
  // A file that cannot be opened counts as a list without accounts, not as an error.
  if (!f) return out;
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    size_t n = strlen(line);
    // fgets delivers at most 1023 characters here. A full buffer without a newline means the line
    // goes on, so the rest is read away; its tail would otherwise be parsed as a line of its own.
    if (n == sizeof line - 1 && line[n - 1] != '\n') {
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
      continue;  // overlong line
    }
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    if (n == 0 || line[0] == '#') continue;
    std::string s(line, n);
    size_t a = s.find(':');
    // Each search is skipped once the one before has failed, so a single test of c covers all
    // three colons. In CORP:bob:S-1-5-21-7:$6$x they stand at 4, 8 and 19, and the hash is
    // everything after the third.
    size_t b = a == std::string::npos ? a : s.find(':', a + 1);
    size_t c = b == std::string::npos ? b : s.find(':', b + 1);
    if (c == std::string::npos) continue;
    account acc;
    acc.domain = s.substr(0, a);
    acc.user = s.substr(a + 1, b - a - 1);
    acc.hash = s.substr(c + 1);
    acc.use = SidTypeUser;
    if (acc.domain.empty() || acc.user.empty() || !parse_sid(s.substr(b + 1, c - b - 1), &acc.sid))
      continue;
    out.push_back(acc);
  }
  fclose(f);
  return out;
}

bool same(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Guards the override flag and both names, so that a reader gets a domain and a user set by the
// same call.
std::mutex g_user_mu;
bool g_user_over = false;
std::string g_over_domain, g_over_user;

// The first source that applies wins: the override, then the environment variable, then the
// effective Linux user with the computer name as its domain.
void process_user_name(std::string *domain, std::string *user) {
  {
    std::lock_guard<std::mutex> g(g_user_mu);
    if (g_user_over) {
      *domain = g_over_domain;
      *user = g_over_user;
      return;
    }
  }
  const char *env = getenv("TAVL_W32_PROCESS_USER");
  if (env && strchr(env, '\\') && env[0] != '\\' && strchr(env, '\\')[1]) {
    const char *bs = strchr(env, '\\');
    *domain = std::string(env, (size_t)(bs - env));
    *user = bs + 1;
    return;
  }
  struct passwd pw, *res = nullptr;
  char buf[4096];
  // getpwuid_r also returns 0 when no entry matches and then leaves res null, so both are tested.
  // User id 1234 without an entry is called uid1234.
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name[0])
    *user = res->pw_name;
  else
    *user = "uid" + std::to_string((unsigned)geteuid());
  *domain = computer_name();
}

// Every account the look-ups know: the file's, the process user (when the
// file lacks it) and the local system account.
std::vector<account> all_accounts() {
  std::vector<account> v = load_accounts();
  std::string d, u;
  process_user_name(&d, &u);
  bool have = false;
  for (const account &a : v)
    if (same(a.domain, d) && same(a.user, u)) have = true;
  // A process user that the file lists keeps the SID from there; only an unlisted one gets a
  // made-up SID.
  if (!have) {
    account p;
    p.domain = d;
    p.user = u;
    std::string key = d + "\\" + u;
    DWORD h = 2166136261u;
    for (char ch : key) h = (h ^ (BYTE)tolower((unsigned char)ch)) * 16777619u;
    // The mask keeps 20 bits, so the last number lies between 100000 and 1148575. The middle
    // numbers differ from those w32_account_add uses, so this SID cannot equal one assigned there.
    DWORD subs[5] = {21, 2000, 3000, 4000, 100000 + (h & 0xFFFFF)};
    p.sid = make_sid(k_nt_auth, subs, 5);
    p.use = SidTypeUser;
    v.push_back(p);
  }
  account sys;
  sys.domain = "NT AUTHORITY";
  sys.user = "SYSTEM";
  DWORD rid = SECURITY_LOCAL_SYSTEM_RID;
  sys.sid = make_sid(k_nt_auth, &rid, 1);
  sys.use = SidTypeWellKnownGroup;
  v.push_back(sys);
  return v;
}

// Finds "DOMAIN\user" or "user" (any domain, the computer's own first).
const account *find_by_name(const std::vector<account> &v, const char *name, const char *dom) {
  std::string n = name, d = dom ? dom : "";
  size_t bs = n.find('\\');
  if (bs != std::string::npos) {
    // A domain inside the name wins over the dom argument.
    d = n.substr(0, bs);
    n = n.substr(bs + 1);
  }
  if (d == ".") d = computer_name();
  const account *any = nullptr;
  std::string own = computer_name();
  for (const account &a : v) {
    if (!same(a.user, n)) continue;
    if (!d.empty()) {
      if (same(a.domain, d)) return &a;
      // With a domain given there is no falling back to a user of the same name elsewhere.
      continue;
    }
    if (same(a.domain, own)) return &a;
    // Remembers the first match but keeps looking, as one in the computer's own domain may follow:
    // on TESTBOX, "carol" finds TESTBOX\carol even when CORP\carol is listed earlier.
    if (!any) any = &a;
  }
  return any;
}

// A SID that sid_len rejects has length 0, which no stored SID has, so memcmp is not reached and
// the result is null.
const account *find_by_sid(const std::vector<account> &v, const void *sid) {
  size_t n = sid_len(sid);
  for (const account &a : v)
    if (a.sid.size() == n && memcmp(a.sid.data(), sid, n) == 0) return &a;
  return nullptr;
}

// Token handles carry a copy of their account.
struct token {
  account acc;
};

BOOL token_close(void *obj) {
  delete (token *)obj;
  return TRUE;
}

const w32_handle_ops k_token_ops = {"token", token_close, nullptr, nullptr, nullptr};

HANDLE token_open(const account &a) {
  token *t = new token{a};
  HANDLE h = w32_handle_add(W32_KIND_TOKEN, &k_token_ops, t);
  // Without a handle nothing would free the object later, so it is freed here.
  if (!h) delete t;
  return h;
}

template <typename Ch>
void put_text(Ch *dst, const std::string &s) {
  // The step through BYTE prevents sign extension: in a 16-bit Ch the byte 0xE9 becomes 0x00E9,
  // not 0xFFE9. dst needs room for s.size() + 1 elements.
  for (size_t i = 0; i < s.size(); i++) dst[i] = (Ch)(BYTE)s[i];
  dst[s.size()] = 0;
}

// The shared tail of LookupAccountSidA and W.
template <typename Ch>
BOOL lookup_sid(PSID sid, Ch *name, LPDWORD cch_name, Ch *domain, LPDWORD cch_domain,
                PSID_NAME_USE use) {
  if (!sid_len(sid)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  if (!cch_name || !cch_domain) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<account> v = all_accounts();
  const account *a = find_by_sid(v, sid);
  if (!a) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  // One short buffer fails the call, yet both sizes are reported, so a single retry is enough: for
  // CORP\carol they are 6 and 5.
  if (!name || *cch_name < a->user.size() + 1 || !domain || *cch_domain < a->domain.size() + 1) {
    *cch_name = (DWORD)a->user.size() + 1;
    *cch_domain = (DWORD)a->domain.size() + 1;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  put_text(name, a->user);
  put_text(domain, a->domain);
  *cch_name = (DWORD)a->user.size();
  *cch_domain = (DWORD)a->domain.size();
  if (use) *use = a->use;
  return TRUE;
}

// Rewrites the accounts file atomically under its lock.
DWORD store_accounts(const std::vector<account> &v) {
  std::string path = accounts_path();
  // The temporary name is fixed, so callers must hold file_lock; two writers would otherwise fill
  // the same file.
  std::string tmp = path + ".tmp";
  // Owner-only: the hashes are not for other users to try passwords on.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!f) {
    // fdopen takes over the descriptor only when it succeeds.
    if (fd >= 0) close(fd);
    return ERROR_CANTWRITE;
  }
  fputs("# domain:user:sid:crypt-hash\n", f);
  for (const account &a : v)
    fprintf(f, "%s:%s:%s:%s\n", a.domain.c_str(), a.user.c_str(), sid_text(a.sid).c_str(),
            a.hash.c_str());
  // The contents must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
  // fclose stands first in the expression so that the stream is closed even when ok is already
  // false.
  ok = (fclose(f) == 0) && ok;
  // rename swaps the file in one step, so look-ups, which read without the lock, see either the
  // old list or the new one.
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

// The lock has a file of its own because store_accounts replaces the accounts file: a lock on the
// replaced file would not hold back a process that opens the new one.
struct file_lock {
  int fd;
  file_lock() {
    fd = open(w32_root_path("accounts.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) flock(fd, LOCK_EX);
  }
  ~file_lock() {
    if (fd >= 0) close(fd);
  }
};

bool name_ok(const char *s) {
  if (!s || !*s || strlen(s) > 256) return false;
  for (const char *p = s; *p; p++)
    if (*p == ':' || *p == '\\' || *p == '\n' || *p == '\r') return false;
  return true;
}

}  // namespace

extern "C" HANDLE GetCurrentProcess(void) { return (HANDLE)(intptr_t)-1; }

extern "C" BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE tok) {
  (void)access;
  if (W32_FAULT("OpenProcessToken")) return FALSE;
  if (!tok || process != GetCurrentProcess()) {
    // When both arguments are wrong, the handle error is the one reported.
    SetLastError(process != GetCurrentProcess() ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<account> v = all_accounts();
  std::string d, u;
  process_user_name(&d, &u);
  // all_accounts adds the process user when the file lacks it, so there is an entry to find. The
  // token copies it, because v ends with this call.
  const account *a = find_by_name(v, u.c_str(), d.c_str());
  HANDLE h = a ? token_open(*a) : nullptr;
  if (!h) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *tok = h;
  return TRUE;
}

extern "C" BOOL GetTokenInformation(HANDLE tok, TOKEN_INFORMATION_CLASS cls, LPVOID info,
                                    DWORD len, LPDWORD retlen) {
  if (W32_FAULT("GetTokenInformation")) return FALSE;
  w32_handle_ref ref = w32_handle_get(tok, W32_KIND_TOKEN);
  token *t = (token *)ref.obj();
  if (!t) return FALSE;
  if (cls != TokenUser || !retlen) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // One block holds the fixed part with the SID behind it; a SID with five sub-authorities adds 28
  // bytes.
  DWORD need = (DWORD)(sizeof(TOKEN_USER) + t->acc.sid.size());
  *retlen = need;
  if (!info || len < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  TOKEN_USER *tu = (TOKEN_USER *)info;
  BYTE *sid = (BYTE *)info + sizeof(TOKEN_USER);
  memcpy(sid, t->acc.sid.data(), t->acc.sid.size());
  // Points into the caller's own buffer, so the SID is usable only while that buffer exists, and a
  // byte copy of the buffer still points to the old one.
  tu->User.Sid = sid;
  tu->User.Attributes = 0;
  return TRUE;
}

extern "C" BOOL LookupAccountSidA(LPCSTR system, PSID sid, LPSTR name, LPDWORD cch_name,
                                  LPSTR domain, LPDWORD cch_domain, PSID_NAME_USE use) {
  (void)system;
  if (W32_FAULT("LookupAccountSidA")) return FALSE;
  return lookup_sid(sid, name, cch_name, domain, cch_domain, use);
}

extern "C" BOOL LookupAccountSidW(LPCWSTR system, PSID sid, LPWSTR name, LPDWORD cch_name,
                                  LPWSTR domain, LPDWORD cch_domain, PSID_NAME_USE use) {
  (void)system;
  if (W32_FAULT("LookupAccountSidW")) return FALSE;
  return lookup_sid(sid, name, cch_name, domain, cch_domain, use);
}

extern "C" BOOL LookupAccountNameA(LPCSTR system, LPCSTR name, PSID sid, LPDWORD cb_sid,
                                   LPSTR domain, LPDWORD cch_domain, PSID_NAME_USE use) {
  (void)system;
  if (W32_FAULT("LookupAccountNameA")) return FALSE;
  if (!name || !cb_sid || !cch_domain) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<account> v = all_accounts();
  const account *a = *name ? find_by_name(v, name, nullptr) : nullptr;
  if (!a) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  if (!sid || *cb_sid < a->sid.size() || !domain || *cch_domain < a->domain.size() + 1) {
    *cb_sid = (DWORD)a->sid.size();
    *cch_domain = (DWORD)a->domain.size() + 1;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(sid, a->sid.data(), a->sid.size());
  put_text(domain, a->domain);
  *cb_sid = (DWORD)a->sid.size();
  *cch_domain = (DWORD)a->domain.size();
  if (use) *use = a->use;
  return TRUE;
}

extern "C" BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY auth, BYTE count, DWORD s0,
                                         DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5,
                                         DWORD s6, DWORD s7, PSID *sid) {
  if (W32_FAULT("AllocateAndInitializeSid")) return FALSE;
  if (!auth || !sid || count < 1 || count > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // make_sid reads the first count entries, so the arguments after them do not matter.
  DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  std::vector<BYTE> s = make_sid(auth->Value, subs, count);
  // FreeSid passes this pointer to free, so it has to come from malloc.
  void *p = malloc(s.size());
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  memcpy(p, s.data(), s.size());
  *sid = p;
  return TRUE;
}

extern "C" LPVOID FreeSid(PSID sid) {
  free(sid);
  return nullptr;
}

extern "C" BOOL LogonUserA(LPCSTR user, LPCSTR domain, LPCSTR password, DWORD type,
                           DWORD provider, PHANDLE tok) {
  (void)type;
  (void)provider;
  if (W32_FAULT("LogonUserA")) return FALSE;
  if (!user || !tok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Reads the file alone: the entries all_accounts would add have no hash and could not log on
  // anyway.
  std::vector<account> v = load_accounts();
  // find_by_name would turn "." into the computer name and search only there, so it is passed on
  // as null.
  const account *a = find_by_name(v, user, domain && strcmp(domain, ".") ? domain : nullptr);
  bool ok = false;
  if (a && password && !a->hash.empty() && a->hash[0] == '$') {
    auto data = std::make_unique<crypt_data>();
    memset(data.get(), 0, sizeof(crypt_data));
    // The stored hash doubles as the setting: crypt_r takes the method and salt from its front and
    // yields a complete hash to compare.
    const char *h = crypt_r(password, a->hash.c_str(), data.get());
    if (h && h[0] != '*' && strlen(h) == a->hash.size()) {
      unsigned diff = 0;
      // Gathers the differences over the full length, so the loop's running time does not depend
      // on where the first mismatch is.
      for (size_t i = 0; i < a->hash.size(); i++) diff |= (unsigned)(BYTE)(h[i] ^ a->hash[i]);
      ok = diff == 0;
    }
  }
  if (!ok) {
    SetLastError(ERROR_LOGON_FAILURE);
    return FALSE;
  }
  HANDLE h = token_open(*a);
  if (!h) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *tok = h;
  return TRUE;
}

DWORD w32_account_add(const char *domain, const char *user, const char *password) {
  if (!name_ok(domain) || !name_ok(user)) return ERROR_INVALID_PARAMETER;
  std::string hash;
  if (password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // Given no random bytes, the library draws its own, so equal passwords get different hashes.
    if (!crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt)) return ERROR_INVALID_FUNCTION;
    auto data = std::make_unique<crypt_data>();
    memset(data.get(), 0, sizeof(crypt_data));
    const char *h = crypt_r(password, salt, data.get());
    if (!h || h[0] == '*') return ERROR_INVALID_FUNCTION;
    hash = h;
  }
  // Taken after the slow hashing. Load, change and store share one lock, or two writers could each
  // drop the other's change.
  file_lock lk;
  std::vector<account> v = load_accounts();
  DWORD next_rid = 1001;
  for (account &a : v) {
    DWORD rid = 0;
    // Even a SID without sub-authorities has 8 bytes, so its last four exist; the count test below
    // then ignores them.
    const BYTE *last = &a.sid[a.sid.size() - 4];
    rid = (DWORD)last[0] | (DWORD)last[1] << 8 | (DWORD)last[2] << 16 | (DWORD)last[3] << 24;
    // Ends one above the highest id below 100000 among SIDs with five sub-authorities: with 1001
    // and 1005 present the new id is 1006.
    if (a.sid[1] == 5 && rid >= next_rid && rid < 100000) next_rid = rid + 1;
    if (same(a.domain, domain) && same(a.user, user)) {
      // An existing account keeps its SID, so replacing a password does not change who it is.
      a.hash = hash;
      return store_accounts(v);
    }
  }
  account n;
  n.domain = domain;
  n.user = user;
  n.hash = hash;
  DWORD subs[5] = {21, 1000, 2000, 3000, next_rid};
  n.sid = make_sid(k_nt_auth, subs, 5);
  n.use = SidTypeUser;
  v.push_back(n);
  return store_accounts(v);
}

DWORD w32_account_remove(const char *domain, const char *user) {
  if (!domain || !user) return ERROR_INVALID_PARAMETER;
  file_lock lk;
  std::vector<account> v = load_accounts();
  for (size_t i = 0; i < v.size(); i++) {
    if (same(v[i].domain, domain) && same(v[i].user, user)) {
      v.erase(v.begin() + (long)i);
      return store_accounts(v);
    }
  }
  return ERROR_NONE_MAPPED;
}

void w32_set_process_user(const char *domain, const char *user) {
  std::lock_guard<std::mutex> g(g_user_mu);
  // Either argument being null switches the override off; flag and names change under the lock
  // that process_user_name takes.
  g_user_over = domain && user;
  g_over_domain = domain ? domain : "";
  g_over_user = user ? user : "";
}
