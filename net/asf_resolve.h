// Server-name resolution: turns a server name and the caller's
// credentials into the list of concrete connection entries a connect tries.
//
// Forms of a kind 3 name:
//   database@server   the database on that server ("@server": no database)
//   //server/path     the path on that server (kj and kq servers: a single
//                     leading '/' is dropped, the path names a database)
//   database          the database on the default server (TAVERLINSERVER),
//                     followed by a search along DBPATH
// Kind 1 is a literal address host|service|protocol[|options]; kinds 0 and
// 7 name the default server. A group expands into its members, in its
// (possibly rotated) order.
//
// DBPATH: elements separated by ':', each a directory or //server[/dir],
// at most 128 characters. For each element the path is the directory, "/"
// and the database name; a member takes it when it fits: a local kv server
// when the database directory exists, a kj or kq server unless the path is
// a plain directory path, any other server always. An element naming a
// server without a sqlhosts entry adds one entry carrying -25559.
//
// Limits: database names 128 characters (-909), server names 18 (-909
// after '@', -906 after "//"), DBPATH elements and paths 128 (-373); the
// list holds 101 entries (an append beyond: -25557).
#pragma once
#include <stdint.h>

#include "net/asf_records.h"
#include "net/sqlhosts.h"

enum {
  ASF_E_NO_USER = -25590,
  ASF_E_NO_LOOKUP = -25553,
  ASF_E_NAME_LONG = -909,
  ASF_E_SERVER_LONG = -906,
  ASF_E_DBPATH_LONG = -373,
  ASF_E_DBPATH_SERVER = -25559,
};

extern "C" {
// The entry list for spec into *out (the caller frees it with
// asf_release_entry_list): 0, or -1 with *out null. cb, when given,
// receives the status (the message is the server name for -25555).
int32_t asf_resolve_server(asf_control_block *cb, int32_t no_dbpath, const asf_credentials *cred,
                           const asf_server_spec *spec, asf_entry_list **out);
// database@server into server (19 bytes) and db (129 bytes): 0 or an error.
int32_t asf_parse_db_at_server(const char *name, char *server, char *db);
// //server/path and plain names: 0 or an error.
int32_t asf_parse_slash_server(const char *name, char *server, char *db);
// Appends one entry for a sqlhosts entry: 0, -1 (list full, no entry), or
// an error of the database look-up, the options, the address or the
// credentials.
int32_t asf_add_entry(int32_t handle, const sqlhosts_entry *entry, const char *db,
                      const asf_credentials *cred, asf_entry_list *list, const char *server,
                      int32_t error);
int32_t asf_add_members(int32_t handle, const sqlhosts_member_list *members, const char *db,
                        const asf_credentials *cred, asf_entry_list *list, const char *server,
                        int32_t error);
int32_t asf_dbpath_search(int32_t handle, const sqlhosts_member_list *members, const char *db,
                          const asf_credentials *cred, asf_entry_list *list);
// The address text of a sqlhosts entry into *out (pool 1): 0, -1 or -406.
int32_t asf_entry_address(const sqlhosts_entry *entry, char **out);
// The credential fields of an entry (with the netrc look-up for a remote
// host when no password is given): 0, -1 or -406.
int32_t asf_entry_credentials(const char *host, const asf_credentials *cred, asf_conn_entry *entry);
int32_t asf_literal_entry(asf_entry_list *list, const asf_credentials *cred, int32_t error,
                          const asf_server_spec *spec);
int32_t asf_is_local_host(const char *host);
int32_t asf_count_slashes(const char *text);
int32_t asf_db_dir_exists(const char *path);
}
