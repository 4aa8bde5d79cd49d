// Host, service and machine names over the Winsock stand-in and the registry.
#include "oslib/host_names.h"

#include <ctype.h>
#include <string.h>

#include "oslib/nt_user.h"
#include "oslib/os_prims.h"
#include "runtime/rt_tls.h"
#include "win32/w32_core.h"
#include "win32/w32_process.h"
#include "win32/w32_registry.h"

namespace {

// Process-wide, set once (the system starts no threads of its own).
char g_domain[256];
// Turns true even when the look-up finds nothing; g_domain then stays empty and no name is
// completed.
bool g_domain_read = false;
// Set before WSAStartup runs, so a failed start is not tried again.
bool g_sockets_started = false;
char g_computer[16];

// The thread's host record: Winsock's entry copied, with its own name space
// so that the completed name never overruns the resolver's buffer.
struct host_slot {
  // A shallow copy: h_name is redirected to the array below, while the other pointers still lead
  // where Winsock's entry pointed.
  w32_hostent ent;
  char name[256];
};
// A successful nt_gethostbyaddr overwrites the record that an earlier call returned on the same
// thread.
thread_local host_slot t_host;

// Callers run this before complete_name, which reads g_domain. A registry change after the first
// call goes unnoticed.
void domain_once() {
  if (g_domain_read) return;
  uint32_t size = sizeof g_domain;
  nt_tcpip_domain(g_domain, &size);
  g_domain_read = true;
}

// Appends "." and the domain to a dot-less name when all of it fits in cap
// bytes with the NUL.
void complete_name(char *name, size_t cap) {
  if (strchr(name, '.') || !g_domain[0]) return;
  size_t n = strlen(name), d = strlen(g_domain);
  // With "alpha" and "corp.example" the sum is 5 + 1 + 12 + 1 = 19: a 19-byte buffer takes the
  // full name, an 18-byte one keeps "alpha".
  if (n + 1 + d + 1 > cap) return;
  name[n] = '.';
  memcpy(name + n + 1, g_domain, d + 1);
}

// GetComputerNameA lower-cased into buf; false when it fails.
bool computer_name_lower(char *buf, int32_t size) {
  DWORD n = size > 0 ? (DWORD)size : 0;
  if (!GetComputerNameA(buf, &n)) return false;
  for (char *p = buf; *p; p++) *p = (char)tolower((unsigned char)*p);
  return true;
}

// Copies at most cap - 1 characters and ends them with a NUL; a null src gives an empty string.
// cap must be at least 1, since 0 would wrap in cap - 1.
void copy_cut(char *dst, size_t cap, const char *src) {
  size_t n = src ? strnlen(src, cap - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

void empty_handler(int) {}
// Differs from empty_handler so that the two never share an address.
volatile int g_last_ignored;
void ignore_handler(int sig) { g_last_ignored = sig; }
os_sig_handler g_signals[64];

}  // namespace

extern "C" int nt_tcpip_domain(char *buf, uint32_t *size) {
  if (!buf || !size || *size == 0) return 0;
  uint32_t cap = *size;
  buf[0] = '\0';
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return 0;
  DWORD type = 0, len = cap;
  LONG rc = RegQueryValueExA(key, "Domain", nullptr, &type, (LPBYTE)buf, &len);
  RegCloseKey(key);
  // The query may have put bytes of another type into buf, so it is emptied again; *size keeps its
  // input value here.
  if (rc != ERROR_SUCCESS || type != REG_SZ) {
    buf[0] = '\0';
    return 0;
  }
  // Registry text need not carry its NUL. When len fills the whole buffer, the last byte gives way
  // to the terminator.
  buf[len < cap ? len : cap - 1] = '\0';
  *size = len;
  return buf[0] ? 1 : 0;
}

extern "C" int nt_gethostname(char *buf, int32_t size) {
  if (!g_sockets_started) {
    g_sockets_started = true;
    WSADATA wsa;
    if (WSAStartup(0x0101, &wsa) != 0) {
      // The computer name is returned as it is, without the domain. If that fails too, control
      // goes on to w32_gethostname, which may still succeed.
      if (computer_name_lower(buf, size)) return 0;
      rt_tls()->os_errno = 14;
    }
  }
  if (w32_gethostname(buf, size) != 0) {
    if (computer_name_lower(buf, size)) return 0;
    rt_tls()->os_errno = 14;
    return -1;
  }
  domain_once();
  complete_name(buf, size > 0 ? (size_t)size : 0);
  return 0;
}

extern "C" char *nt_computer_name(void) {
  DWORD n = sizeof g_computer;
  return GetComputerNameA(g_computer, &n) ? g_computer : nullptr;
}

extern "C" w32_hostent *nt_gethostbyaddr(const char *addr, int len, int type) {
  w32_hostent *h = w32_gethostbyaddr(addr, len, type);
  if (!h) {
    rt_tls()->os_errno = WSAGetLastError();
    return nullptr;
  }
  t_host.ent = *h;
  copy_cut(t_host.name, sizeof t_host.name, h->h_name);
  t_host.ent.h_name = t_host.name;
  domain_once();
  complete_name(t_host.name, sizeof t_host.name);
  return &t_host.ent;
}

// Unlike the look-up by address, this hands out Winsock's own entry and does not add the domain to
// its name.
extern "C" w32_hostent *nt_gethostbyname(const char *name) {
  w32_hostent *h = w32_gethostbyname(name);
  if (!h) rt_tls()->os_errno = WSAGetLastError();
  return h;
}

extern "C" w32_servent *nt_getservbyname(const char *name, const char *proto) {
  w32_servent *s = w32_getservbyname(name, proto);
  if (!s) rt_tls()->os_errno = WSAGetLastError();
  return s;
}

extern "C" int nt_net_errno(void) { return WSAGetLastError(); }

extern "C" int os_gethostname(char *buf, int len) {
  char work[256];
  // The domain is appended within 255 bytes, before the cut to len: with len 10,
  // "alpha.corp.example" comes out as "alpha.cor".
  if (nt_gethostname(work, 255) != 0 || len < 1 || !buf) {
    rt_tls()->os_errno = WSAGetLastError();
    return -1;
  }
  work[255] = '\0';
  copy_cut(buf, (size_t)len, work);
  return 0;
}

namespace {

// The retry rule shared by the host and service look-ups: a failure that
// leaves the per-thread error 0 is tried again, 30 times at most, sleeping
// one second before each of the 17th to 30th retries.
template <typename Attempt>
int lookup_with_retries(Attempt attempt) {
  for (int retries = 0;; retries++) {
    // A code left by an earlier call would end the retries, so the cell is cleared before each
    // attempt.
    rt_tls()->os_errno = 0;
    if (attempt()) return 0;
    if (rt_tls()->os_errno != 0 || retries == 30) return -1;
    // With 17 failures and then a success, this condition holds once, at retries 16, giving a
    // single sleep.
    if (retries + 1 >= 17) os_sleep(1);
  }
}

}  // namespace

extern "C" int os_gethostbyname_r(const char *name, os_host_rec *rec, void *work) {
  (void)work;
  if (!rec) return -1;
  return lookup_with_retries([&]() {
    w32_hostent *h = nt_gethostbyname(name);
    if (!h) return false;
    copy_cut(rec->name, sizeof rec->name, h->h_name);
    rec->addr_type = h->h_addrtype;
    rec->addr_len = h->h_length;
    memset(rec->addr, 0, sizeof rec->addr);
    if (h->h_addr_list && h->h_addr_list[0] && h->h_length > 0) {
      size_t n = (size_t)h->h_length < sizeof rec->addr ? (size_t)h->h_length : sizeof rec->addr;
      memcpy(rec->addr, h->h_addr_list[0], n);
    }
    return true;
  });
}

extern "C" int os_getservbyname_r(const char *name, const char *proto, os_serv_rec *rec,
                                  void *work) {
  (void)work;
  if (!rec) return -1;
  return lookup_with_retries([&]() {
    w32_servent *s = nt_getservbyname(name, proto);
    if (!s) return false;
    copy_cut(rec->name, sizeof rec->name, s->s_name);
    // On a little-endian host port 443 arrives as 0xBB01 and is stored as -17663.
    rec->port = s->s_port;
    copy_cut(rec->proto, sizeof rec->proto, s->s_proto);
    return true;
  });
}

extern "C" int os_gethostbyaddr_r(const char *addr, int len, int type, os_host_rec *rec,
                                  void *work) {
  (void)work;
  if (!rec) return -1;
  w32_hostent *h = nt_gethostbyaddr(addr, len, type);
  if (!h) return -1;
  copy_cut(rec->name, sizeof rec->name, h->h_name);
  memset(rec->addr, 0, sizeof rec->addr);
  // A len of 0 or less copies nothing and leaves the address zero, though addr_len still takes len
  // as given.
  size_t n = len > 0 ? ((size_t)len < sizeof rec->addr ? (size_t)len : sizeof rec->addr) : 0;
  memcpy(rec->addr, addr, n);
  rec->addr_len = len;
  rec->addr_type = type;
  return 0;
}

extern "C" nt_passwd_rec *os_getpwuid_r(uint16_t uid, void *unused1, void *unused2) {
  (void)unused1;
  (void)unused2;
  return nt_user_by_uid(uid);
}

extern "C" char *os_strtok_r(char *text, const char *delims, char **state) {
  return strtok_r(text, delims, state);
}

extern "C" os_sig_handler os_signal(int sig, os_sig_handler handler) {
  if (sig < 0 || sig >= (int)(sizeof g_signals / sizeof g_signals[0])) return (os_sig_handler)-1;
  if (handler == (os_sig_handler)0)
    handler = empty_handler;
  else if (handler == (os_sig_handler)1)
    handler = ignore_handler;
  // For a signal not set before, passing 0 returns 0 and stores empty_handler; the next call then
  // returns that address, not 0.
  os_sig_handler prev = g_signals[sig];
  g_signals[sig] = handler;
  return prev;
}
