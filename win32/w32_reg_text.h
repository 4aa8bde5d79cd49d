// The text form of registry keys, in the REGEDIT4 ".reg" layout, for the
// registry tool and for test fixtures: import, export and key paths that
// begin with a root name. Everything goes through the registry calls.
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Taverlin]
//   "Name"="text"              REG_SZ (a text with one final NUL, no controls)
//   @="text"                   the default value
//   "Count"=dword:0000000a     REG_DWORD of 4 bytes
//   "Blob"=hex:01,02,03        REG_BINARY
//   "Other"=hex(7):61,00,00    any other type or data, type in hex
//   "Gone"=-                   (import only) deletes the value
//   [-HKEY_LOCAL_MACHINE\...]  (import only) deletes the key and its subtree
//
// Texts escape '\' and '"' with '\'. Hex data is wrapped with ",\" and a
// two-space indent so that no line passes 80 columns. Export writes each key,
// then its subkeys in enumeration order, values in creation order, each key
// followed by an empty line; exporting what was imported gives the same bytes
// (the exported key's own path is written as the caller spelled it).
#pragma once
#include <string>

#include "win32/w32_registry.h"

// Opens (or with `create`, creates) a key given by its full path, the root
// written as HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS,
// HKEY_CLASSES_ROOT or HKLM, HKCU, HKU, HKCR. `machine` null or empty is the
// local machine (only HKEY_LOCAL_MACHINE and HKEY_USERS are remote). Win32 result.
LONG w32_reg_open_path(const std::string &path, const char *machine, bool create, HKEY *out);
// Deletes a key and everything below it. Win32 result.
LONG w32_reg_delete_tree(const std::string &path, const char *machine);
// Applies a ".reg" text. 0, 87 for malformed text (*bad_line is its number,
// counted from 1), or the Win32 error of the failing call.
LONG w32_reg_import(const std::string &text, const char *machine, int *bad_line);
// Appends the text of the key `path` and its subtree to *out.
LONG w32_reg_export(const std::string &path, const char *machine, std::string *out);
// The ".reg" line of one value (without the newline).
std::string w32_reg_value_line(const std::string &name, DWORD type, const std::string &data);
