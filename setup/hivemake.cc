// hivemake: the registry tree of one database server instance.
#include "setup/hivemake.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "win32/w32_core.h"
#include "win32/w32_process.h"

namespace {

// Builds the registry keys of one server under HKEY_LOCAL_MACHINE and fills in their first values.
// hivemake_main takes the server name, has hivemake_key_path turn it into a path, and creates the
// keys parent first, keeping the handles in one hivemake_keys. The setters write through those
// handles, so they run only once their keys exist. A key that cannot be made stops the run, while
// a value that cannot be set is reported and only turns the exit code to 1.
const char kAdminGroup[] = "Taverlin-Admin";
const char kUsersGroup[] = "*";
constexpr DWORD kFirstSeed = 10;

LONG set_sz(HKEY key, const char *name, const char *text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                        DWORD(strlen(text) + 1));
}

// The computer name into a buffer of 16 bytes; false when it cannot be had.
bool computer_name(char (&buf)[MAX_COMPUTERNAME_LENGTH + 1]) {
  DWORD n = sizeof buf;
  return GetComputerNameA(buf, &n) != 0;
}

}  // namespace

int hivemake_key_path(const char *server, char *out) {
  out[0] = 0;
  // A backslash separates registry keys, so a name holding one would add levels to the path
  // instead of naming a single key.
  if (!server || !*server || strchr(server, '\\')) return 2;
  int n = snprintf(out, HIVEMAKE_PATH_MAX, "SOFTWARE\\TAVERLIN\\Molvan\\%s", server);
  if (n < 0 || n >= HIVEMAKE_PATH_MAX) {
    out[0] = 0;
    return 1;
  }
  return 0;
}

// RegCreateKeyExA opens a key that exists already, so a second run for the same server passes
// through here as well. On failure out is null, which hivemake_close_keys skips.
LONG hivemake_create_key(HKEY parent, const char *name, HKEY *out) {
  DWORD disposition = 0;
  LONG rc = RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, out, &disposition);
  // The registry calls return their error without setting the last error;
  // the failure message reports the last error, so it must hold this one.
  if (rc != ERROR_SUCCESS) {
    *out = nullptr;
    SetLastError(DWORD(rc));
  }
  return rc;
}

bool hivemake_create_sub_key(HKEY parent, const char *name, const char *shown, HKEY *out) {
  if (hivemake_create_key(parent, name, out) == ERROR_SUCCESS) return true;
  printf("Unable to create %s sub-key, Errorcode : %ld", shown, long(GetLastError()));
  return false;
}

bool hivemake_set_regmachine(HKEY environment) {
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  return computer_name(name) && set_sz(environment, "REGMACHINE", name) == ERROR_SUCCESS;
}

bool SetTaverlinAdmin(HKEY aao, HKEY dbsa, HKEY dbsso) {
  for (HKEY key : {aao, dbsa, dbsso})
    if (set_sz(key, "Name", kAdminGroup) != ERROR_SUCCESS) return false;
  return true;
}

bool SetZQUsersGroup(HKEY zqusers) { return set_sz(zqusers, "Name", kUsersGroup) == ERROR_SUCCESS; }

bool SetDomain(HKEY dbsa) {
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  return computer_name(name) && set_sz(dbsa, "Domain", name) == ERROR_SUCCESS;
}

// Keeps a stored seed of 10 or more, so a repeated run does not set the counter back. A value that
// is missing, of another type or length, or below 10 is replaced by 10: the bytes 2C 01 00 00 read
// as 300 and stay, while 09 00 00 00 becomes 10.
bool SetUIDSeed(HKEY users) {
  BYTE cur[4];
  DWORD type = 0, len = sizeof cur;
  if (RegQueryValueExA(users, "UIDSeed", nullptr, &type, cur, &len) == ERROR_SUCCESS &&
      type == REG_DWORD && len == 4) {
    DWORD seed = DWORD(cur[0]) | DWORD(cur[1]) << 8 | DWORD(cur[2]) << 16 | DWORD(cur[3]) << 24;
    if (seed >= kFirstSeed) return true;  // ids up to it are handed out already
  }
  const BYTE first[4] = {BYTE(kFirstSeed), 0, 0, 0};  // little-endian
  return RegSetValueExA(users, "UIDSeed", 0, REG_DWORD, first, sizeof first) == ERROR_SUCCESS;
}

void hivemake_close_keys(hivemake_keys *keys) {
  // Subkeys are closed before their parents. Null entries are skipped and closed ones set to null,
  // so this works on a half-filled set and can be repeated.
  for (HKEY *k : {&keys->usernames, &keys->users, &keys->zqusers, &keys->dbsso, &keys->dbsa,
                  &keys->aao, &keys->security, &keys->environment, &keys->server}) {
    if (*k) RegCloseKey(*k);
    *k = nullptr;
  }
}

int hivemake_main(int argc, char **argv) {
  // The environment is read only when no argument is given; an empty argument leads to the usage
  // line.
  const char *server = argc > 1 ? argv[1] : getenv("TAVERLINSERVER");
  if (!server || !*server) {
    printf("\nUsage : hivemake <dbservername>");
    return 1;
  }
  char path[HIVEMAKE_PATH_MAX];
  switch (hivemake_key_path(server, path)) {
    case 1:
      printf("\nServer name longer than %d characters : %s",
             int(HIVEMAKE_PATH_MAX - 1 - strlen("SOFTWARE\\TAVERLIN\\Molvan\\")), server);
      return 1;
    case 2:
      printf("\nServer name must not contain '\\' : %s", server);
      return 1;
  }

  // Keys in the order they are made, each below one made before it.
  hivemake_keys k = {};
  // The parent is held as a pointer to its handle because the handles are still null when the
  // table is built; each is read when its row's turn comes, so a row must follow its parent's.
  struct {
    HKEY *parent;  // null: HKEY_LOCAL_MACHINE
    const char *name;
    HKEY *out;
  } const keys[] = {
      {nullptr, path, &k.server},
      {&k.server, "Environment", &k.environment},
      {&k.server, "Security", &k.security},
      {&k.security, "ZQAAO Group", &k.aao},
      {&k.security, "ZQDBSA Group", &k.dbsa},
      {&k.security, "ZQDBSSO Group", &k.dbsso},
      {&k.security, "ZQUSERS Group", &k.zqusers},
      {&k.security, "Users", &k.users},
      {&k.users, "Usernames", &k.usernames},
  };
  bool ok = true;
  for (const auto &key : keys) {
    HKEY parent = key.parent ? *key.parent : HKEY_LOCAL_MACHINE;
    if (!hivemake_create_sub_key(parent, key.name, key.name, key.out)) {
      // Closes the handles opened so far; keys already created stay in the registry.
      hivemake_close_keys(&k);
      return 1;
    }
    // The machine name goes in as soon as its key is there.
    if (key.out == &k.environment && !hivemake_set_regmachine(k.environment)) {
      printf("\nhivemake_set_regmachine() failed.");
      ok = false;
    }
  }

  if (!SetTaverlinAdmin(k.aao, k.dbsa, k.dbsso)) {
    printf("\nSetTaverlinAdmin() failed.");
    ok = false;
  }
  if (!SetZQUsersGroup(k.zqusers)) {
    printf("\nSetZQUsersGroup() failed.");
    ok = false;
  }
  if (!SetDomain(k.dbsa)) {
    printf("\nSetDomain() failed");
    ok = false;
  }
  if (!SetUIDSeed(k.users)) {
    printf("\nSetUIDSeed() failed.");
    ok = false;
  }
  hivemake_close_keys(&k);
  return ok ? 0 : 1;
}
