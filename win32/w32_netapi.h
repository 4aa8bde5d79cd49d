// Network management calls of the Win32 stand-in: the server's own
// information and the domain controller of a domain.
//
// The answers come from the text file <root>/netapi.conf, lines "key=value":
//   server_type=<number>     the SV_TYPE_* bits of this machine (default
//                            0x1003: workstation, server, NT)
//   dc.<DOMAIN>=\\NAME       the domain controller of DOMAIN
// Set-up and tests write it with w32_netapi_set().
#pragma once
#include "win32/w32_types.h"

typedef DWORD NET_API_STATUS;
#define NERR_Success 0
#define NERR_DCNotFound 2453

#define SV_TYPE_WORKSTATION 0x00000001u
#define SV_TYPE_SERVER 0x00000002u
#define SV_TYPE_DOMAIN_CTRL 0x00000008u
#define SV_TYPE_DOMAIN_BAKCTRL 0x00000010u
#define SV_TYPE_SERVER_NT 0x00001000u
#define PLATFORM_ID_NT 500

struct SERVER_INFO_101 {
  DWORD sv101_platform_id;
  LPWSTR sv101_name;
  DWORD sv101_version_major;
  DWORD sv101_version_minor;
  DWORD sv101_type;
  LPWSTR sv101_comment;
};

extern "C" {
// Level 101 only (124 otherwise). The server is null, the own computer name
// (with or without "\\") or else unknown (53). The buffer is freed with
// NetApiBufferFree.
NET_API_STATUS NetServerGetInfo(LPWSTR server, DWORD level, LPBYTE *buf);
// The controller's name with its "\\" prefix as wide text; 2453 when none is
// configured for the domain (case-insensitive; a null domain means the
// computer name).
NET_API_STATUS NetGetDCName(LPCWSTR server, LPCWSTR domain, LPBYTE *buf);
NET_API_STATUS NetApiBufferFree(LPVOID buf);
}

// Writes one configuration key (a null value removes it). 0 or a Win32 error.
DWORD w32_netapi_set(const char *key, const char *value);
