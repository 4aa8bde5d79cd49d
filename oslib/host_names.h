// Host, service and machine names over Winsock: the host name completed with
// the machine's TCP/IP domain, host and service look-ups that retry a failure
// reported without an error code, the computer name, and the small Unix
// helpers the network layer expects (getpwuid_r, strtok_r, signal).
//
// "The per-thread error" below is the os_errno cell of rt_tls().
#pragma once
#include <stdint.h>

#include "win32/w32_winsock.h"

struct nt_passwd_rec;

// Filled by os_gethostbyname_r / os_gethostbyaddr_r; the caller allocates it.
struct os_host_rec {
  char name[256];           // NUL-terminated, cut to fit
  int32_t addr_type;
  int32_t addr_len;
  unsigned char addr[4];    // first address, network order
};

// Filled by os_getservbyname_r; the caller allocates it.
struct os_serv_rec {
  char name[128];           // NUL-terminated, cut to fit
  int32_t port;             // network-order 16-bit port, sign-extended
  char proto[8];            // NUL-terminated, cut to fit
};

typedef void (*os_sig_handler)(int);

extern "C" {
// The host name (the TCP/IP domain appended to a name without a dot, when it
// fits in size bytes); without Winsock the lower-cased computer name. 0, or
// -1 with per-thread error 14.
int nt_gethostname(char *buf, int32_t size);
// The computer name in a static 16-byte buffer, or null.
char *nt_computer_name(void);
// Reads the TCP/IP "Domain" value into buf (*size bytes in, bytes read out).
// 1 when a non-empty text was read, else 0 with buf empty.
int nt_tcpip_domain(char *buf, uint32_t *size);
// The thread's host record for the address (its name completed with the
// domain when it fits its 256-byte space), or null with WSAGetLastError in
// the per-thread error.
w32_hostent *nt_gethostbyaddr(const char *addr, int len, int type);
// Winsock's entries, or null with WSAGetLastError in the per-thread error.
w32_hostent *nt_gethostbyname(const char *name);
w32_servent *nt_getservbyname(const char *name, const char *proto);
int nt_net_errno(void);

// The host name cut to len - 1 characters and NUL-terminated; 0, or -1 with
// WSAGetLastError in the per-thread error (len below 1 is a failure).
int os_gethostname(char *buf, int len);
// 0, or -1. A failure without an error code is retried up to 30 times, the
// last 14 retries after a one-second sleep; one with a code is not retried.
int os_gethostbyname_r(const char *name, os_host_rec *rec, void *work);
int os_getservbyname_r(const char *name, const char *proto, os_serv_rec *rec, void *work);
// No retries; the record takes the caller's address, length and type.
int os_gethostbyaddr_r(const char *addr, int len, int type, os_host_rec *rec, void *work);
nt_passwd_rec *os_getpwuid_r(uint16_t uid, void *unused1, void *unused2);
// strtok with its state in *state.
char *os_strtok_r(char *text, const char *delims, char **state);
// Stores a handler (0 default, 1 ignore, or a function) for a signal number
// below 64 and returns the previous entry (0 when none); never installs a
// real handler. An out-of-range number gives (os_sig_handler)-1.
os_sig_handler os_signal(int sig, os_sig_handler handler);
}
