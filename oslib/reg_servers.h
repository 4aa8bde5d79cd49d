// Per-user netrc entries and protocol list in the registry, the stored
// password form (EnP), the installed-server information, and the reader of
// the user's ".netrc" file.
//
// Netrc key: HKEY_CURRENT_USER\Software\Taverlin\netrc, value "PROTOCOLLIST"
// (names each followed by ';') and a subkey per host with "USER", "PASS"
// (the stored form) and "AskPassword" ("Y" or "N").
//
// Stored form: "EP" and 18 fields of three characters, the "%3d" of byte i of
// password XOR user name (each taken as 19 bytes, NUL-padded; the first 18
// used), written unsigned so that a field never outgrows its three places.
// The form and passwords are never logged.
#pragma once
#include "oslib/reg_records.h"
#include "oslib/reg_store.h"
#include "oslib/text_reader.h"

#define REG_ENP_FORM_SIZE 57  // 56 characters and a NUL
#define REG_NETRC_PASSWORD_MAX 18

// reg_server_info, first layout (TavlGetServerInfo): five 32-bit integers,
// then text slots. The second layout (zqTavlGetServerInfo) has six integers
// and the same slots 4 bytes further on.
#define REG_SERVER_INFO_SIZE 868
#define REG_SERVER_INFO_ZQ_SIZE 872
#define REG_SERVER_INFO_DIR 20        // "TAVERLINDIR", 255 bytes
#define REG_SERVER_INFO_CONFIG 275    // "KQCONFIG", 255
#define REG_SERVER_INFO_SQLHOSTS 530  // "TAVERLINSQLHOSTS", 255
#define REG_SERVER_INFO_PRESET 785    // preset only, 64
#define REG_SERVER_INFO_HOST 849      // "HOST" of the server's sqlhosts entry, 19

// Words of a ".netrc" file are cut to this many characters; login and
// password outputs of the reader hold one more byte.
#define OS_NETRC_WORD_MAX 40

extern "C" {
// Reads (1), writes (2) or deletes (4) the entry of entry->host. A password
// longer than 18 characters is refused (87).
LONG TavlRegNetrc(int mode, reg_netrc_entry *entry);
// The host names of the netrc key under the name-list protocol.
LONG TavlRegNetrcEnum(char *buf, DWORD *len, DWORD *count);
// Reads (1: NUL-separated names and their count) or writes (2: the first
// *count NUL-terminated names in buf, joined with ';') "PROTOCOLLIST".
LONG TavlRegProtocolEnum(int mode, char *buf, DWORD *len, DWORD *count);
// Mode 1 writes the stored form of `password` into `form` (57 bytes) and
// returns form; mode 2 turns `form` back into `password` (19 bytes) and
// returns password. Null for another mode or a null pointer.
char *EnP(char *form, char *password, const char *user, int mode);

// Names of the installed servers, each followed by '\n'; 1, or 0 when the
// servers key cannot be opened.
int TavlGetInstalledServerNames(char *buf, DWORD size, DWORD *count);
// "TAVERLINDIR" of the server's Environment key: 1 read, 0 not.
int TavlGetTavlDirForServer(const char *server, char *buf, DWORD size);
// Fill a reg_server_info of the first or second layout; always 0.
int TavlGetServerInfo(const char *server, void *info);
int zqTavlGetServerInfo(const char *server, void *info);

// HKEY_LOCAL_MACHINE\Software\Taverlin\Molvan, read-only: 1 opened, 0 not.
int reg_open_server_root(HKEY *out);
// 1 "TAVERLINDIR", 2 "TAVERLINSQLHOSTS", 3 "KQCONFIG", else 0.
int reg_env_name_kind(const char *name);
// "HOST" of the local sqlhosts entry of the server into buf (19 bytes): 1, or 0.
int reg_sqlhosts_host(const char *server, char *buf);

// Login and password for `host` from the user's own $HOME/.netrc (which must
// be owned by the user and not open to group or others); login and password
// hold OS_NETRC_WORD_MAX + 1 bytes. 0 found, -1 no usable file or no entry;
// without a login the default user is copied into login.
int os_netrc_lookup(const char *host, const char *default_user, char *login, char *password);
// Scans an open file for the entry of `host`: 0, or -1 when none names it.
int os_netrc_scan(txt_file *f, const char *host, char *login, char *password);
}
