// hivemake: writes the registry tree of one database server instance, the
// tree that the platform layer's readers (the environment key, the group
// names, the user-id store) then read and extend.
//
// Below HKEY_LOCAL_MACHINE, every key non-volatile, created with no class,
// KEY_ALL_ACCESS and no security attributes (`server` is the instance name):
//   SOFTWARE\TAVERLIN\Molvan\server
//     Environment           "REGMACHINE" REG_SZ    the computer name
//     Security
//       ZQAAO Group         "Name"       REG_SZ    "Taverlin-Admin"
//       ZQDBSA Group        "Name"       REG_SZ    "Taverlin-Admin"
//                           "Domain"     REG_SZ    the computer name
//       ZQDBSSO Group       "Name"       REG_SZ    "Taverlin-Admin"
//       ZQUSERS Group       "Name"       REG_SZ    "*"
//       Users               "UIDSeed"    REG_DWORD 10
//         Usernames
// Texts are stored with their terminating NUL. Existing keys are opened, and
// the values are written again, except that a "UIDSeed" of 10 or more is kept:
// it is the last user id handed out, and setting it back would hand the same
// ids out a second time.
//
// The instance name is the first argument, else $TAVERLINSERVER (an empty
// one counts as none). Its key path must fit in HIVEMAKE_PATH_MAX bytes with
// the NUL (a name of at most 106 characters) and the name must not hold '\';
// else a message and exit 1, and nothing is written.
//
// Messages go to standard output, without a final newline:
//   "\nUsage : hivemake <dbservername>"                       exit 1
//   "Unable to create %s sub-key, Errorcode : %ld"            the key's name (the
//        full path for the server key) and its Win32 error; the keys opened so
//        far are closed, exit 1
//   "\nhivemake_set_regmachine() failed."  "\nSetTaverlinAdmin() failed."
//   "\nSetZQUsersGroup() failed."  "\nSetDomain() failed"  "\nSetUIDSeed() failed."
//        a value writer failed; the others still run, exit 1
// Exit 0 only when the whole tree is in place.
#pragma once
#include <stddef.h>

#include "win32/w32_registry.h"

#define HIVEMAKE_PATH_MAX 132

// The handles hivemake opens; null until opened.
struct hivemake_keys {
  HKEY server, environment, security, aao, dbsa, dbsso, zqusers, users, usernames;
};

// The server key path "SOFTWARE\TAVERLIN\Molvan\<server>" into out (room
// HIVEMAKE_PATH_MAX): 0, 1 when it does not fit, 2 when the name holds '\'
// or is empty.
int hivemake_key_path(const char *server, char *out);

// RegCreateKeyExA of `name` below parent; the Win32 result, also left as the
// thread's last error.
LONG hivemake_create_key(HKEY parent, const char *name, HKEY *out);
// Creates one key and checks it: true, or false after the "Unable to
// create" message naming `shown`.
bool hivemake_create_sub_key(HKEY parent, const char *name, const char *shown, HKEY *out);

// The value writers: true when every value they write was stored.
bool hivemake_set_regmachine(HKEY environment);
bool SetTaverlinAdmin(HKEY aao, HKEY dbsa, HKEY dbsso);  // stops at the first failure
bool SetZQUsersGroup(HKEY zqusers);
bool SetDomain(HKEY dbsa);
bool SetUIDSeed(HKEY users);
// Closes every open handle of the record and clears it.
void hivemake_close_keys(hivemake_keys *keys);

// The program: the exit code.
int hivemake_main(int argc, char **argv);
