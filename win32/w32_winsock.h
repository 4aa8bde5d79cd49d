// Winsock 1.1 name services of the Win32 stand-in: start-up, the host name,
// host and service look-ups and the last socket error.
//
// glibc has functions named gethostname, gethostbyname, gethostbyaddr and
// getservbyname with Unix semantics, so the Winsock forms are declared here
// under a w32_ prefix and never under the plain names: a platform-layer source
// calls w32_gethostbyname and gets the Winsock result and error conventions,
// and no symbol of glibc is replaced at link time.
//
// Look-ups go through glibc's reentrant calls; the result records live in a
// per-thread area, overwritten by the thread's next look-up of the same kind,
// as Winsock's do. Host records carry IPv4 addresses only.
#pragma once
#include "win32/w32_types.h"

// Winsock error numbers the stand-in reports.
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char *lpVendorInfo;
};
typedef WSADATA *LPWSADATA;

// Winsock's host entry: the type and length are 16-bit.
struct w32_hostent {
  char *h_name;
  char **h_aliases;
  short h_addrtype;
  short h_length;
  char **h_addr_list;
};

// Winsock's service entry: the port is 16-bit in network byte order.
struct w32_servent {
  char *s_name;
  char **s_aliases;
  short s_port;
  char *s_proto;
};

extern "C" {
// 0 on success (versions 1.1 and above are granted 1.1), else a Winsock error.
// Each success counts; WSACleanup (w32_sockets.h) takes one back.
int WSAStartup(WORD version, LPWSADATA data);
// The number of WSAStartup calls not yet taken back by WSACleanup.
int w32_wsa_started(void);
int WSAGetLastError(void);
void WSASetLastError(int error);

// 0, or -1 (SOCKET_ERROR) with WSAEFAULT when the buffer is too small.
// The name is $TAVL_W32_HOSTNAME when set, else the system's host name.
int w32_gethostname(char *name, int namelen);
// The entry, or null with 11001..11004 in the last error.
w32_hostent *w32_gethostbyname(const char *name);
// addr holds len bytes of an address of family type (2, AF_INET, only).
w32_hostent *w32_gethostbyaddr(const char *addr, int len, int type);
// The entry, or null; an unknown service reports WSANO_DATA (never 0).
w32_servent *w32_getservbyname(const char *name, const char *proto);
}
