// Winsock 1.1 name services over glibc's reentrant resolver calls.
#include "win32/w32_winsock.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "win32/w32_core.h"

// These two codes are defined only here, not in the header, so callers see them as plain numbers.
#define WSAEAFNOSUPPORT 10047
#define WSASYSNOTREADY 10091

namespace {

// The per-thread result areas: glibc's reentrant calls fill the work buffer,
// and the Winsock-layout record points into it.
struct host_area {
  // Growing this buffer moves it, so pointers from the thread's previous host look-up die even if
  // the new one fails. The grown size is kept for later look-ups.
  std::vector<char> work = std::vector<char>(1024);
  struct hostent sys;
  w32_hostent ent;
};
// Kept apart from the host area so that a service look-up leaves a host entry the caller still
// holds intact.
struct serv_area {
  std::vector<char> work = std::vector<char>(1024);
  struct servent sys;
  w32_servent ent;
};
// Counts successful start-ups for the whole process, unlike the per-thread result areas.
std::atomic<int> g_starts{0};

thread_local host_area t_host;
thread_local serv_area t_serv;

// The default also takes in 0 and glibc's internal-error value, so a failed look-up never reports
// code 0.
int wsa_from_h_errno(int h) {
  switch (h) {
    case HOST_NOT_FOUND: return WSAHOST_NOT_FOUND;
    case TRY_AGAIN: return WSATRY_AGAIN;
    case NO_DATA: return WSANO_DATA;
    default: return WSANO_RECOVERY;
  }
}

// Checks family and length before narrowing them to short. Only pointers are copied; the name,
// aliases and addresses stay in the thread's work buffer.
w32_hostent *host_result(struct hostent *res) {
  if (!res || res->h_addrtype != AF_INET || res->h_length != 4) {
    WSASetLastError(WSANO_DATA);
    return nullptr;
  }
  t_host.ent.h_name = res->h_name;
  t_host.ent.h_aliases = res->h_aliases;
  t_host.ent.h_addrtype = (short)res->h_addrtype;
  t_host.ent.h_length = (short)res->h_length;
  t_host.ent.h_addr_list = res->h_addr_list;
  return &t_host.ent;
}

// Runs one reentrant host call, growing the work buffer while glibc asks.
template <typename Call>
w32_hostent *host_call(Call call) {
  // Each pass clears the outputs and rereads the buffer's address and size, since a resize changes
  // both. Sizes double from 1024 up to 1048576 bytes; ERANGE at that limit falls through to the
  // error branch instead of looping for good.
  for (;;) {
    struct hostent *res = nullptr;
    int herr = 0;
    int rc = call(&t_host.sys, t_host.work.data(), t_host.work.size(), &res, &herr);
    if (rc == ERANGE && t_host.work.size() < (1u << 20)) {
      t_host.work.resize(t_host.work.size() * 2);
      continue;
    }
    if (rc != 0 || !res) {
      WSASetLastError(rc != 0 && herr == 0 ? WSANO_RECOVERY : wsa_from_h_errno(herr));
      return nullptr;
    }
    return host_result(res);
  }
}

}  // namespace

extern "C" int WSAStartup(WORD version, LPWSADATA data) {
  // Failure is told by the return value here, so an injected fault without a code must still give
  // something non-zero.
  if (W32_FAULT("WSAStartup")) return GetLastError() ? (int)GetLastError() : WSASYSNOTREADY;
  if (!data) return WSAEFAULT;
  // The low byte is the major version: 0x0202 is 2.2 and passes, while 0x0001 is 1.0 and is
  // refused. A refusal fills in only the two version fields and is not counted.
  BYTE major = (BYTE)(version & 0xFF), minor = (BYTE)(version >> 8);
  if (major < 1 || (major == 1 && minor < 1)) {
    data->wVersion = 0x0101;
    data->wHighVersion = 0x0101;
    return WSAVERNOTSUPPORTED;
  }
  memset(data, 0, sizeof *data);
  data->wVersion = 0x0101;
  data->wHighVersion = 0x0101;
  strcpy(data->szDescription, "Windows Sockets stand-in");
  strcpy(data->szSystemStatus, "Running");
  data->iMaxSockets = 32767;
  data->iMaxUdpDg = 65467;
  ++g_starts;
  return 0;
}

extern "C" int w32_wsa_started(void) { return g_starts.load(); }

extern "C" int WSACleanup(void) {
  if (W32_FAULT("WSACleanup")) return -1;
  // A failed exchange reloads n, so a race with another thread retries on the current count. A
  // plain decrement could take the count below zero; here an unmatched cleanup ends the loop and
  // reports an error.
  for (int n = g_starts.load(); n > 0;) {
    if (g_starts.compare_exchange_weak(n, n - 1)) return 0;
  }
  WSASetLastError(WSANOTINITIALISED);
  return -1;
}

// Winsock keeps its last error in the thread's Win32 last-error cell.
extern "C" int WSAGetLastError(void) { return (int)GetLastError(); }
extern "C" void WSASetLastError(int error) { SetLastError((DWORD)error); }

extern "C" int w32_gethostname(char *name, int namelen) {
  if (W32_FAULT("gethostname")) return -1;
  if (!name || namelen <= 0) {
    WSASetLastError(WSAEFAULT);
    return -1;
  }
  char sys[256];
  const char *over = getenv("TAVL_W32_HOSTNAME");
  // An empty override counts as unset. A long one is cut to 255 characters.
  if (over && *over) {
    snprintf(sys, sizeof sys, "%s", over);
  } else if (gethostname(sys, sizeof sys) != 0) {
    WSASetLastError(WSANO_RECOVERY);
    return -1;
  }
  // A truncated system name may come back without a terminator, which strlen below relies on.
  sys[sizeof sys - 1] = '\0';
  size_t n = strlen(sys);
  // The length was checked as positive above, so the cast cannot wrap. On failure the caller's
  // buffer is left untouched.
  if (n + 1 > (size_t)namelen) {
    WSASetLastError(WSAEFAULT);
    return -1;
  }
  memcpy(name, sys, n + 1);
  return 0;
}

extern "C" w32_hostent *w32_gethostbyname(const char *name) {
  if (W32_FAULT("gethostbyname")) return nullptr;
  if (!name) {
    WSASetLastError(WSAEFAULT);
    return nullptr;
  }
  // Asking for AF_INET keeps IPv6 results from reaching host_result, which would refuse them.
  return host_call([name](struct hostent *h, char *buf, size_t len, struct hostent **res, int *herr) {
    return gethostbyname2_r(name, AF_INET, h, buf, len, res, herr);
  });
}

extern "C" w32_hostent *w32_gethostbyaddr(const char *addr, int len, int type) {
  if (W32_FAULT("gethostbyaddr")) return nullptr;
  // The family is checked first, so a wrong family wins over a bad address. Bytes beyond the
  // fourth are ignored.
  if (type != AF_INET) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return nullptr;
  }
  if (!addr || len < 4) {
    WSASetLastError(WSAEFAULT);
    return nullptr;
  }
  char a[4];
  memcpy(a, addr, 4);
  return host_call([&a](struct hostent *h, char *buf, size_t blen, struct hostent **res, int *herr) {
    return gethostbyaddr_r(a, 4, AF_INET, h, buf, blen, res, herr);
  });
}

// A null proto is passed on, and glibc then matches the name under any protocol.
extern "C" w32_servent *w32_getservbyname(const char *name, const char *proto) {
  if (W32_FAULT("getservbyname")) return nullptr;
  if (!name) {
    WSASetLastError(WSAEFAULT);
    return nullptr;
  }
  for (;;) {
    struct servent *res = nullptr;
    int rc = getservbyname_r(name, proto, &t_serv.sys, t_serv.work.data(), t_serv.work.size(), &res);
    if (rc == ERANGE && t_serv.work.size() < (1u << 20)) {
      t_serv.work.resize(t_serv.work.size() * 2);
      continue;
    }
    if (rc != 0 || !res) {
      // glibc reports an unknown service without an error; Winsock says
      // "no data", and callers depend on a non-zero code to stop retrying.
      WSASetLastError(rc != 0 ? WSANO_RECOVERY : WSANO_DATA);
      return nullptr;
    }
    t_serv.ent.s_name = res->s_name;
    t_serv.ent.s_aliases = res->s_aliases;
    // Keeps the network-order bits, so the value may look negative: port 443 reads as -17663 on a
    // little-endian machine until ntohs turns it back.
    t_serv.ent.s_port = (short)res->s_port;
    t_serv.ent.s_proto = res->s_proto;
    return &t_serv.ent;
  }
}
