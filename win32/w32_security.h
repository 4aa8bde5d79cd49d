// Accounts, SIDs, access tokens and logons of the Win32 stand-in.
//
// Accounts live in the text file <root>/accounts, one per line:
//   DOMAIN:user:S-1-5-21-...:crypt-hash
// with a crypt(3) hash of the password (empty: the account cannot log on);
// '#' starts a comment line. No clear password is ever stored. Names compare
// without regard to letter case.
//
// The process user is the real Linux user (domain: the computer name) unless
// a test overrides it with w32_set_process_user() or $TAVL_W32_PROCESS_USER
// ("DOMAIN\user"). When it is not in the accounts file it is still known to
// the look-ups, with a SID made from its name. The local system account
// S-1-5-18 is "NT AUTHORITY\SYSTEM".
#pragma once
#include "win32/w32_types.h"

typedef void *PSID;

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
typedef SID_IDENTIFIER_AUTHORITY *PSID_IDENTIFIER_AUTHORITY;
#define SECURITY_NT_AUTHORITY \
  { {0, 0, 0, 0, 0, 5} }
#define SECURITY_LOCAL_SYSTEM_RID 18
#define SECURITY_MAX_SID_SIZE 68

enum SID_NAME_USE {
  SidTypeUser = 1,
  SidTypeGroup,
  SidTypeDomain,
  SidTypeAlias,
  SidTypeWellKnownGroup,
};
typedef SID_NAME_USE *PSID_NAME_USE;

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};
enum TOKEN_INFORMATION_CLASS { TokenUser = 1 };

typedef HANDLE *PHANDLE;

#define TOKEN_QUERY 0x0008u
#define TOKEN_READ 0x00020008u
#define LOGON32_LOGON_INTERACTIVE 2
#define LOGON32_PROVIDER_DEFAULT 0

extern "C" {
// The pseudo handle (-1) naming the calling process.
HANDLE GetCurrentProcess(void);
BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
// TokenUser: a TOKEN_USER followed by the SID it points at. 122 with the
// needed size in *retlen when len is too small.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID info, DWORD len,
                         LPDWORD retlen);
// Counts are in characters. Success sets them to the lengths without the NUL;
// 122 sets them to the sizes needed with the NUL; 1332 for an unknown SID.
BOOL LookupAccountSidA(LPCSTR system, PSID sid, LPSTR name, LPDWORD cch_name, LPSTR domain,
                       LPDWORD cch_domain, PSID_NAME_USE use);
BOOL LookupAccountSidW(LPCWSTR system, PSID sid, LPWSTR name, LPDWORD cch_name, LPWSTR domain,
                       LPDWORD cch_domain, PSID_NAME_USE use);
// name is "DOMAIN\user" or "user" (then the computer's own domain is
// preferred). 1332 for an unknown account; 122 as above (cb_sid in bytes).
BOOL LookupAccountNameA(LPCSTR system, LPCSTR name, PSID sid, LPDWORD cb_sid, LPSTR domain,
                        LPDWORD cch_domain, PSID_NAME_USE use);
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY auth, BYTE count, DWORD s0, DWORD s1,
                              DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7,
                              PSID *sid);
LPVOID FreeSid(PSID sid);  // null on success
// Checks the password against the account's crypt(3) hash; 1326 when the
// account is unknown, has no password, or the password is wrong. A null or
// "." domain means any domain (the computer's own preferred).
BOOL LogonUserA(LPCSTR user, LPCSTR domain, LPCSTR password, DWORD type, DWORD provider,
                PHANDLE token);
}

// Test and set-up helpers. Adding an existing account replaces its password
// (a null password leaves the account unable to log on). 0 or a Win32 error.
DWORD w32_account_add(const char *domain, const char *user, const char *password);
DWORD w32_account_remove(const char *domain, const char *user);
// Token handles are W32_KIND_TOKEN handles (win32/w32_handles.h), closed with
// CloseHandle.
// Overrides the process user (null domain or user: back to the Linux user).
void w32_set_process_user(const char *domain, const char *user);
