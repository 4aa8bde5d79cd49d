// NT user identity, the registry user-id store and passwd-style look-ups.
#include "oslib/nt_user.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "oslib/logon.h"
#include "runtime/rt_tls.h"
#include "win32/w32_core.h"
#include "win32/w32_handles.h"
#include "win32/w32_netapi.h"
#include "win32/w32_process.h"
#include "win32/w32_registry.h"
#include "win32/w32_security.h"

namespace {

// Process-wide identity, set by nt_security_init and kept for the process.
WCHAR g_computer_w[20];  // "\\" and the computer name
// Both computer names keep their two leading backslashes; domain_init skips them with + 2 to
// compare the bare name.
char g_computer_a[20];
WCHAR g_user_w[260];
WCHAR g_domain_w[16];
char g_user_a[260];
char g_domain_a[260];
// The registry root that holds the groups and the user ids. It stays local unless
// regmachine_connect replaces it with a remote handle, which is then kept open for later look-ups.
HKEY g_store_root = HKEY_LOCAL_MACHINE;
char g_groups[4][260];
char g_auth_domain[260];
bool g_lookup_machine_set = false;  // false: this machine
char g_lookup_machine[16];
char g_local_system[260];

// The order is shared with g_groups and with the index of nt_group_name. Entry 0 is also the group
// whose key supplies the authentication domain, so it cannot be moved alone.
const char *const k_group_keys[4] = {"ZQDBSA Group", "ZQDBSSO Group", "ZQAAO Group",
                                     "ZQUSERS Group"};

char k_blank[] = " ";
char k_empty[] = "";
char k_shell[] = "cmd.exe";
// One record serves every look-up. fill_record changes only the name and the uid, so a caller must
// use or copy the result before the next look-up.
nt_passwd_rec g_passwd = {nullptr, k_blank, 1, 0, nullptr, k_blank, k_blank, k_empty, k_shell};

// Characters below 0x100 keep their low byte and others become '?'. The result always ends in a
// NUL, and cap must be at least 1.
void narrow_copy(char *dst, size_t cap, const WCHAR *src) {
  size_t i = 0;
  for (; src[i] && i + 1 < cap; i++) dst[i] = src[i] < 0x100 ? (char)src[i] : '?';
  dst[i] = '\0';
}

// Keeps at most cap - 1 characters and always ends the text, so cap must be at least 1. strnlen
// also stops the scan of an overlong source at that limit.
void copy_cut(char *dst, size_t cap, const char *src) {
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Only characters below 0x80 are folded, since tolower is not defined for values beyond an
// unsigned char. Others must match exactly.
bool wide_equal_nocase(const WCHAR *a, const WCHAR *b) {
  for (;; a++, b++) {
    WCHAR x = *a < 0x80 ? (WCHAR)tolower(*a) : *a;
    WCHAR y = *b < 0x80 ? (WCHAR)tolower(*b) : *b;
    if (x != y) return false;
    if (!x) return true;
  }
}

// "SOFTWARE\Taverlin\Molvan\<server>" followed by the given parts.
std::string server_path(const char *a, const char *b = nullptr, const char *c = nullptr) {
  const char *server = getenv("TAVERLINSERVER");
  std::string p = "SOFTWARE\\Taverlin\\Molvan\\";
  p += server ? server : "";
  for (const char *s : {a, b, c})
    if (s) p += std::string("\\") + s;
  return p;
}

// A variable that is set but empty counts as no server.
bool have_server() {
  const char *s = getenv("TAVERLINSERVER");
  return s && *s;
}

std::string users_path() { return server_path("Security", "Users"); }
std::string usernames_path() { return server_path("Security", "Users", "Usernames"); }
std::string lock_path() { return server_path("Security", "Users", "Lock"); }

// Step 2: the computer name and the process token's user.
DWORD identity_init() {
  g_computer_w[0] = g_computer_w[1] = '\\';
  // 18 is the 20 elements of the buffer less the two backslashes. The call overwrites n with the
  // length it found, so n is set again before the narrow call.
  DWORD n = 18;
  if (!GetComputerNameW(g_computer_w + 2, &n)) return GetLastError();
  g_computer_a[0] = g_computer_a[1] = '\\';
  n = 18;
  if (!GetComputerNameA(g_computer_a + 2, &n)) return GetLastError();
  HANDLE tok = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &tok)) return GetLastError();
  // The buffer receives a TOKEN_USER followed by the SID it points to, so it must have pointer
  // alignment and stay in scope until the account look-up is done.
  alignas(8) BYTE info[1024];
  DWORD got = 0;
  if (!GetTokenInformation(tok, TokenUser, info, sizeof info, &got)) {
    // The error is saved before CloseHandle, which could replace it.
    DWORD e = GetLastError();
    CloseHandle(tok);
    return e;
  }
  DWORD cch_user = 260, cch_domain = 16;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, ((TOKEN_USER *)info)->User.Sid, g_user_w, &cch_user, g_domain_w,
                         &cch_domain, &use)) {
    DWORD e = GetLastError();
    CloseHandle(tok);
    return e;
  }
  CloseHandle(tok);
  narrow_copy(g_domain_a, sizeof g_domain_a, g_domain_w);
  narrow_copy(g_user_a, sizeof g_user_a, g_user_w);
  return 0;
}

// Step 3: the user-store root from "REGMACHINE". The Environment key stays
// open in *env for the authentication-server value.
LONG regmachine_connect(HKEY *env) {
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, server_path("Environment").c_str(), 0, KEY_READ, env);
  if (rc != ERROR_SUCCESS) return rc;
  WCHAR machine[261];
  // The length is in bytes: 520 is 260 characters, which leaves the last of the 261 elements for
  // the terminator set after the query.
  DWORD type = 0, len = 520;
  memset(machine, 0, sizeof machine);
  // Spelt out letter by letter so that the elements are WCHAR whatever the width of wchar_t.
  static const WCHAR k_regmachine[] = {'R', 'E', 'G', 'M', 'A', 'C', 'H', 'I', 'N', 'E', 0};
  rc = RegQueryValueExW(*env, k_regmachine, nullptr, &type, (LPBYTE)machine, &len);
  machine[260] = 0;
  // A missing or empty value is no error: the store stays in the local registry. g_computer_w
  // includes its two backslashes, so a value of the form \\NAME is what matches this machine here.
  if (rc != ERROR_SUCCESS || !machine[0] || wide_equal_nocase(machine, g_computer_w)) return 0;
  HKEY remote = nullptr;
  rc = RegConnectRegistryW(machine, HKEY_LOCAL_MACHINE, &remote);
  if (rc == ERROR_SUCCESS) g_store_root = remote;
  return rc;
}

// A stored text need not end in a NUL: it is cut at its stored length.
LONG read_sz(HKEY key, const char *name, char *out, DWORD cap) {
  DWORD type = 0, len = cap;
  // On success len is the stored size in bytes. On failure, such as a value larger than cap, the
  // output becomes an empty text. A value that fills the buffer exactly gives up its last byte to
  // the NUL.
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, (LPBYTE)out, &len);
  if (rc != ERROR_SUCCESS) len = 0;
  out[len < cap ? len : cap - 1] = '\0';
  return rc;
}

// Step 4: the group names and the authentication domain.
LONG group_names_load() {
  // The first missing key or value ends the load with its error, so a successful start means that
  // all four names and the domain were read. The key is closed before the result is tested, so an
  // error does not leak it.
  for (int i = 0; i < 4; i++) {
    HKEY key;
    LONG rc = RegOpenKeyExA(g_store_root, server_path("Security", k_group_keys[i]).c_str(), 0,
                            KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return rc;
    rc = read_sz(key, "Name", g_groups[i], sizeof g_groups[i]);
    if (rc == ERROR_SUCCESS && i == 0) rc = read_sz(key, "Domain", g_auth_domain, sizeof g_auth_domain);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return 0;
}

// Step 5: the machine that resolves account names.
DWORD domain_init(HKEY env) {
  g_lookup_machine_set = false;
  // Needs g_computer_a from identity_init and g_auth_domain from group_names_load. Returning with
  // the flag false makes nt_account_lookup_machine give null, which means this machine.
  if (strcasecmp(g_computer_a + 2, g_auth_domain) == 0) return 0;
  if (strcasecmp(g_domain_a, g_auth_domain) == 0) {
    LPBYTE buf = nullptr;
    if (NetServerGetInfo(nullptr, 101, &buf) == NERR_Success && buf) {
      DWORD type = ((SERVER_INFO_101 *)buf)->sv101_type;
      NetApiBufferFree(buf);
      // Either bit of 0x18 in the server type keeps the look-ups on this machine. A failed query,
      // or neither bit, goes on to the configured server.
      if (type & 0x18) return 0;
    } else if (buf) {
      NetApiBufferFree(buf);
    }
  }
  // A missing or empty "Domain Authentication Server" value goes on to the
  // domain controller.
  char server[16];
  if (read_sz(env, "Domain Authentication Server", server, sizeof server) == ERROR_SUCCESS &&
      server[0]) {
    // Both arrays have 16 bytes and read_sz has ended the text, so the whole array can be copied.
    memcpy(g_lookup_machine, server, sizeof server);
    g_lookup_machine_set = true;
    return 0;
  }
  WCHAR wdom[261];
  size_t i = 0;
  // The cast through BYTE prevents sign extension: a char of 0xE4 becomes 0x00E4 and not 0xFFE4.
  for (; g_auth_domain[i] && i < 260; i++) wdom[i] = (WCHAR)(BYTE)g_auth_domain[i];
  wdom[i] = 0;
  LPBYTE dc = nullptr;
  NET_API_STATUS st = NetGetDCName(nullptr, wdom, &dc);
  if (st != NERR_Success) return st;
  narrow_copy(g_lookup_machine, sizeof g_lookup_machine, (const WCHAR *)dc);
  NetApiBufferFree(dc);
  g_lookup_machine_set = true;
  return 0;
}

void fill_record(const char *account, uint16_t uid) {
  // The name is copied into the calling thread's block, so the record does not point into a logon
  // entry that a logoff may free or into a caller's local buffer.
  rt_tls_block *t = rt_tls();
  copy_cut(t->user_name, sizeof t->user_name, account);
  g_passwd.pw_name = t->user_name;
  g_passwd.pw_uid = uid;
}

// The longest result, "UID65535", takes 9 bytes with its NUL, so the 16-byte buffers of the
// callers are enough.
void uid_value_name(uint16_t uid, char *out, size_t cap) { snprintf(out, cap, "UID%u", (unsigned)uid); }

}  // namespace

const char *nt_process_user(void) { return g_user_a; }
const char *nt_process_domain(void) { return g_domain_a; }
// A null result makes the Win32 account look-ups start on the local system.
const char *nt_account_lookup_machine(void) { return g_lookup_machine_set ? g_lookup_machine : nullptr; }
const char *nt_group_name(int index) { return index >= 0 && index < 4 ? g_groups[index] : ""; }
const char *nt_auth_domain(void) { return g_auth_domain; }

// The order matters: regmachine_connect compares with the computer name, the group names are read
// from the root it selects, and domain_init needs the names from both earlier steps. The table
// must exist before the process user can be entered. The result is 0, a Win32 or network error, or
// an NT_ERR code.
extern "C" int nt_security_init(void) {
  if (!have_server()) return NT_ERR_NO_SERVER;
  DWORD rc = identity_init();
  if (rc) return (int)rc;
  HKEY env = nullptr;
  LONG lrc = regmachine_connect(&env);
  if (lrc == ERROR_SUCCESS) lrc = group_names_load();
  if (lrc == ERROR_SUCCESS) lrc = (LONG)domain_init(env);
  if (env) RegCloseKey(env);
  if (lrc != ERROR_SUCCESS) return (int)lrc;
  // 1000 expected users give 1666 as the wanted size and so 1753 buckets.
  if (!nt_logon_table_init(1000)) return NT_ERR_LOGON_MEMORY;
  return nt_register_process_user();
}

// The text lives in the calling thread's block and is rebuilt on each call. Before the process
// user is registered, the block is returned as it stands.
extern "C" char *nt_current_user_name(void) {
  rt_tls_block *t = rt_tls();
  nt_logon_entry *e = nt_process_user_entry();
  if (e) snprintf(t->domain_user, sizeof t->domain_user, "%s\\%s", e->domain, e->user);
  return t->domain_user;
}

// Returns 0 until nt_security_init has registered the process user.
extern "C" uint16_t nt_getuid(void) {
  nt_logon_entry *e = nt_process_user_entry();
  return e ? e->uid : 0;
}

extern "C" uint16_t nt_getgid(void) { return 0; }

// Ownership is not changed; callers simply see success.
extern "C" int nt_chown(const char *path, int uid, int gid) {
  (void)path;
  (void)uid;
  (void)gid;
  return 0;
}

extern "C" void nt_qualify_user(const char *name, const char *domain, char *out) {
  if (!out) return;
  if (!name) name = "";
  if (strchr(name, '\\')) {
    copy_cut(out, NT_QUALIFIED_MAX, name);
    return;
  }
  char found[260];
  const char *dom = domain;
  if (!dom || !*dom) {
    BYTE sid[72];
    DWORD cb = sizeof sid, cch = sizeof found;
    SID_NAME_USE use;
    if (LookupAccountNameA(nt_account_lookup_machine(), name, sid, &cb, found, &cch, &use))
      dom = found;
    else
      dom = g_domain_a;
  }
  snprintf(out, NT_QUALIFIED_MAX, "%s\\%s", dom, name);
}

// Needs both a resolvable account and an id already in the store; it never assigns a new id. On
// failure it returns null and sets the thread's os_errno to 22.
extern "C" nt_passwd_rec *nt_user_by_name(const char *name) {
  char qual[NT_QUALIFIED_MAX];
  nt_qualify_user(name, nullptr, qual);
  // A name too long for the qualified form lost its backslash: no such user.
  const char *bs = strchr(qual, '\\');
  if (!bs) {
    rt_tls()->os_errno = 22;
    return nullptr;
  }
  const char *account = bs + 1;
  BYTE sid[72];
  char dom[260];
  DWORD cb = sizeof sid, cch = sizeof dom;
  SID_NAME_USE use;
  uint16_t uid = 0;
  if (!LookupAccountNameA(nt_account_lookup_machine(), account, sid, &cb, dom, &cch, &use)) {
    // Only an account that is really gone loses its id; a passing failure
    // (an unreachable controller) keeps the mapping.
    if (GetLastError() == ERROR_NONE_MAPPED && nt_uid_lookup(qual, &uid))
      nt_uid_store_delete(qual, uid);
    rt_tls()->os_errno = 22;
    return nullptr;
  }
  if (!nt_uid_lookup(qual, &uid)) {
    rt_tls()->os_errno = 22;
    return nullptr;
  }
  fill_record(account, uid);
  return &g_passwd;
}

// The logon table is asked first, so a logged-on user is answered without the registry. Other ids
// go through the stored UID value, whose domain part is dropped.
extern "C" nt_passwd_rec *nt_user_by_uid(uint16_t uid) {
  nt_logon_entry *e = nt_logon_find(uid);
  if (e) {
    fill_record(e->user, uid);
    return &g_passwd;
  }
  char text[260];
  if (!nt_uid_name_lookup(uid, text)) {
    rt_tls()->os_errno = 22;
    return nullptr;
  }
  const char *bs = strchr(text, '\\');
  fill_record(bs ? bs + 1 : text, uid);
  return &g_passwd;
}

// Returns the stored id or assigns a new one under the registry lock. uid must not be null.
// Callers must check the code before using *uid, since a failed unlock reports NT_ERR_UID_LOCK
// even when an id was found.
extern "C" int nt_uid_for_name(const char *qualified, uint16_t *uid) {
  if (nt_uid_lookup(qualified, uid)) return 0;
  if (!nt_uid_lock()) return NT_ERR_UID_LOCK;
  int rc;
  // Another process may have given the name an id between the first look-up
  // and the lock; taking a second id would split the account in two.
  if (nt_uid_lookup(qualified, uid)) {
    rc = 0;
  } else {
    uint16_t id = 0;
    // The seed moves on before the name is stored. If the store then fails, that number is skipped
    // and not given to another account.
    if (!nt_uid_next(&id)) {
      rc = NT_ERR_UID_SEED;
    } else if (nt_uid_store_put(qualified, id) != 0) {
      rc = NT_ERR_UID_WRITE;
    } else {
      *uid = id;
      rc = 0;
    }
  }
  if (!nt_uid_unlock()) return NT_ERR_UID_LOCK;
  return rc;
}

// Returns 1 only for a four-byte REG_DWORD that was read and whose key closed without error. On 0,
// *uid is left as it was.
extern "C" int nt_uid_lookup(const char *qualified, uint16_t *uid) {
  if (!qualified || !have_server()) return 0;
  HKEY key;
  if (RegOpenKeyExA(g_store_root, usernames_path().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return 0;
  DWORD type = 0, value = 0, len = sizeof value;
  LONG rc = RegQueryValueExA(key, qualified, nullptr, &type, (LPBYTE)&value, &len);
  LONG crc = RegCloseKey(key);
  if (rc != ERROR_SUCCESS || crc != ERROR_SUCCESS || len != 4 || type != REG_DWORD) return 0;
  // Ids have 16 bits, so only the low half counts: a stored 0x1000B reads as 11.
  if (uid) *uid = (uint16_t)(value & 0xFFFF);
  return 1;
}

// out260 must have room for 260 bytes. It is empty whenever the result is 0, so a partly read or
// wrongly typed value does not reach the caller.
extern "C" int nt_uid_name_lookup(uint16_t uid, char *out260) {
  if (!out260) return 0;
  out260[0] = '\0';
  if (!have_server()) return 0;
  HKEY key;
  if (RegOpenKeyExA(g_store_root, usernames_path().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return 0;
  char name[16];
  uid_value_name(uid, name, sizeof name);
  DWORD type = 0, len = 260;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, (LPBYTE)out260, &len);
  RegCloseKey(key);
  // The stored text may lack a NUL, and a failed query may report a length above the buffer, so
  // the end is set at the smaller of the length and 259.
  out260[len < 260 ? len : 259] = '\0';
  if (rc != ERROR_SUCCESS || type != REG_SZ) {
    out260[0] = '\0';
    return 0;
  }
  return 1;
}

// The existence of the key is the lock: creating it reports whether this call made it, so only one
// caller can win. The handle is closed at once, and the lock holds until nt_uid_unlock deletes the
// key. The key is volatile, so a lock left behind does not outlive a restart of the machine.
extern "C" int nt_uid_lock(void) {
  if (!have_server()) return 0;
  std::string path = lock_path();
  char empty_class[1] = "";
  for (int attempt = 1;; attempt++) {
    HKEY key;
    DWORD disp = 0;
    if (RegCreateKeyExA(g_store_root, path.c_str(), 0, empty_class, REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, &disp) != ERROR_SUCCESS)
      return 0;
    if (disp == REG_CREATED_NEW_KEY) {
      RegCloseKey(key);
      return 1;
    }
    if (RegCloseKey(key) != ERROR_SUCCESS) return 0;
    // 51 attempts with 50 waits of 100 ms between them give up after about five seconds.
    if (attempt == 51) return 0;
    Sleep(100);
  }
}

// Must be called only by the holder, since it deletes the key no matter who created it.
extern "C" int nt_uid_unlock(void) {
  if (!have_server()) return 0;
  return RegDeleteKeyA(g_store_root, lock_path().c_str()) == ERROR_SUCCESS ? 1 : 0;
}

// Reads the seed, adds one and writes it back. That is not atomic, so the caller must hold
// nt_uid_lock, or two processes could draw the same id.
extern "C" int nt_uid_next(uint16_t *uid) {
  if (!have_server()) return 0;
  HKEY key;
  if (RegOpenKeyExA(g_store_root, users_path().c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return 0;
  DWORD type = 0, seed = 0, len = sizeof seed;
  int ok = 0;
  // The bound keeps ids within 16 bits: a seed of 65534 gives the last id, 65535, and after that
  // the call fails instead of wrapping to 0.
  if (RegQueryValueExA(key, "UIDSeed", nullptr, &type, (LPBYTE)&seed, &len) == ERROR_SUCCESS &&
      len == 4 && seed < 0xFFFF) {
    seed++;
    // An id whose seed was not written back would be handed out again.
    if (RegSetValueExA(key, "UIDSeed", 0, REG_DWORD, (const BYTE *)&seed, sizeof seed) ==
        ERROR_SUCCESS) {
      if (uid) *uid = (uint16_t)seed;
      ok = 1;
    }
  }
  RegCloseKey(key);
  return ok;
}

extern "C" int nt_uid_store_put(const char *qualified, uint16_t uid) {
  if (!qualified) return ERROR_INVALID_PARAMETER;
  if (!have_server()) return ERROR_FILE_NOT_FOUND;
  HKEY key;
  LONG rc = RegOpenKeyExA(g_store_root, usernames_path().c_str(), 0, KEY_WRITE, &key);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD value = uid;
  rc = RegSetValueExA(key, qualified, 0, REG_DWORD, (const BYTE *)&value, sizeof value);
  if (rc == ERROR_SUCCESS) {
    char name[16];
    uid_value_name(uid, name, sizeof name);
    rc = RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)qualified, (DWORD)strlen(qualified) + 1);
  }
  RegCloseKey(key);
  return rc;
}

extern "C" int nt_uid_store_delete(const char *qualified, uint16_t uid) {
  if (!qualified) return ERROR_INVALID_PARAMETER;
  if (!have_server()) return ERROR_FILE_NOT_FOUND;
  HKEY key;
  LONG rc = RegOpenKeyExA(g_store_root, usernames_path().c_str(), 0, KEY_WRITE, &key);
  if (rc != ERROR_SUCCESS) return rc;
  char name[16];
  uid_value_name(uid, name, sizeof name);
  // The id's value goes first, and the name's value is removed only if that worked. When the first
  // deletion fails, the name still finds its id.
  rc = RegDeleteValueA(key, name);
  if (rc == ERROR_SUCCESS) rc = RegDeleteValueA(key, qualified);
  RegCloseKey(key);
  return rc;
}

// The name is asked of the system because Windows translates it with its language. A name that was
// found is kept for later calls; after a failure the result is empty and the next call tries
// again.
extern "C" const char *nt_local_system_name(void) {
  if (!g_local_system[0]) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &sid)) {
      char name[260], dom[260];
      DWORD cn = sizeof name, cd = sizeof dom;
      SID_NAME_USE use;
      if (LookupAccountSidA(nullptr, sid, name, &cn, dom, &cd, &use))
        copy_cut(g_local_system, sizeof g_local_system, name);
      FreeSid(sid);
    }
  }
  return g_local_system;
}
