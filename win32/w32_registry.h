// The registry calls of the Win32 stand-in, over files under the state root.
//
// Keys and values live under <root>/registry/<MACHINE>/<HIVE>, one file per
// hive; volatile keys live in a separate file per hive that a simulated reboot
// removes. Names are case-insensitive and case-preserving; subkeys enumerate
// in case-insensitive sorted order, values in creation order. Every write is
// atomic (temporary file, fsync, rename under an flock on a lock file).
// Results are Win32 error codes returned by the call (the registry calls do
// not set the last error): 2 missing, 5 denied, 87 bad parameter, 234 more
// data, 259 no more items, 1009 a hive file that is damaged or no regular
// file (a FIFO there is never waited on), 1010 bad key, 1722 unknown machine.
// A query of a string value (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) always
// returns it terminated, also when it was stored without its NUL; with 234
// the needed size comes back and a string buffer holds an empty text. The
// enumerations leave the name length unchanged on 234, as Win32 does. Key
// name components are at most 255 bytes without '\', '/', "." or "..".
// The HKEY_CURRENT_USER hive is one file per state root, mode 0600.
#pragma once
#include <stdint.h>
#include "win32/w32_types.h"

typedef struct w32_hkey *HKEY;
typedef HKEY *PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003u)

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u

// Access masks.
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE 0x20019u
#define KEY_ALL_ACCESS 0xF003Fu

// Creation options and dispositions.
#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

extern "C" {
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult);
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                     DWORD dwOptions, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE *lpData, DWORD cbData);
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                   LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                   PFILETIME lpftLastWriteTime);
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                      LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                      LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime);
LONG RegCloseKey(HKEY hKey);
LONG RegConnectRegistryA(LPCSTR lpMachineName, HKEY hKey, PHKEY phkResult);
LONG RegConnectRegistryW(LPCWSTR lpMachineName, HKEY hKey, PHKEY phkResult);
}

// One value of w32_reg_create_new_key.
struct w32_reg_new_value {
  const char *name;  // "" is the default value
  DWORD type;
  const BYTE *data;
  DWORD size;
};

// Stand-in helper for callers that must never leave a half-made key: creates
// the key `lpSubKey` below hKey (missing parents with it, of the same
// volatility, as RegCreateKeyExA makes them) together with all its values in
// one atomic write. 183
// (ERROR_ALREADY_EXISTS) when the key is there already, and then nothing
// changes; two processes that race for one key see exactly one success.
// dwOptions as RegCreateKeyExA's (REG_OPTION_VOLATILE for the key itself);
// the values' names and sizes are checked as RegSetValueExA checks them.
// *phkResult (when not null) receives a KEY_ALL_ACCESS handle to the new key.
LONG w32_reg_create_new_key(HKEY hKey, LPCSTR lpSubKey, DWORD dwOptions,
                            const w32_reg_new_value *values, size_t count, PHKEY phkResult);

// Test helper: a simulated reboot. Removes every volatile key of every
// machine under the current root; open handles to them become stale (1010).
void w32_reg_reboot();
// Makes another machine known to RegConnectRegistryA/W: creates its folder
// <root>/registry/<NAME> (name upper-cased, a leading "\\" dropped).
// 0, or 87 for a name that cannot be a folder name.
LONG w32_reg_add_machine(const char *name);
