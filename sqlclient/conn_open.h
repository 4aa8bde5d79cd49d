// CONNECT, DATABASE and the opening of a connection.
//
// conn_connect(type, target, name, user, password, concurrent):
//   type 0 named, 1 TO DEFAULT, 4 implicit, 5 tape connection. Status in
//   comm_area (nothing returned).
//   1. state, character classes, status reset (-439 ends it), network
//      set-up once per thread (conn_net_init), connection statement marked;
//   2. type 0 needs a non-empty connection target (-1804); a given name must not
//      be empty (-1805); without a name, type 5 without a connection target is
//      "__NULL_WQTAPE__", any other takes the connection target;
//   3. a current connection whose concurrent flag is 0 is made dormant
//      (request 84; refusal -1801 ends the CONNECT);
//   4. type 1: -1802 with an implicit connection; 4: -1811 in explicit mode,
//      -1802 with an implicit connection; 0, 5: -1802 when the list holds the
//      name (bytes compared); other types -1812;
//   5. the record is made, marked in use and registered (types 0 and 5 at
//      the head of the list, connection mode 2; 1 and 4 as the implicit one);
//   6. the association is opened (conn_open_assoc), its entry read
//      (conn_assoc_info: server name, host up to '|', kind 's' for "kv"),
//      the record made current and its buffer reset (conn_after_connect:
//      the six server flags from warning bytes 1, 2, 3, 4, 6, 7). A failure
//      undoes the registration and frees the record; the connection current
//      before stays current;
//   7. the server's version (request 53) gives the capabilities; an old
//      server (below 6.00) sets the fourth server flag and warning byte 4;
//   8. type 0 with a connection target not starting with '@', and type 4, mark
//      the database open; the current names are the server and connection
//      name for types 0 and 5, none for 1 and 4;
//   9. OPTOFC and OPTMSG (exactly "1") and DELIMIDENT are read, the client
//      side flag set, the diagnostics rebuilt and, for a server of 6.00 or
//      later, the after-connect environment sent (request 81).
// conn_connect_entry: the library's connect entry, (1, 0, text, 0, 0, 0):
//   CONNECT type 0 to the text without name, user or password.
//
// Server versions are compared as numbers, not as texts: a two-letter
// prefix before the number is dropped when the first three characters hold
// no '.'; the major part is an integer and the minor part a decimal
// fraction ("7.3" is above "7.23", "10.00" above "6.00"); "7.z" stands above
// every 7.x. Capabilities: below 6.00 none; else 0x01, plus 0x42 from 7.23
// within 7.x and from 9.00 on, or plus 0x02 from 7.22 within 7.x. A version
// without digits counts as below 6.00.
//
// conn_open_assoc(rec, caller's database record or null, want database,
//   state, tape): DBPATH from a resolution alone (service request 2, with
//   no credentials; a failure there is left to the connect, which resolves
//   again with the caller's credentials) and the DBPATH setting (default
//   "."); the
//   character-map hooks (DBAPICODE set: the maps; else the identity); the
//   connection target split into server (at most 18) and database (at most 128)
//   parts (a failure or the "//" form: -1804); service "kqtape" or
//   "dbxserv", version "7.30.T    ", protocol "sqli", credentials when a user
//   is given; the environment list (DBPATH, the 20 connect variables that
//   are set, the locale variables); database record kind 11 (no database
//   wanted), 2 (a database named) or 6, flags 2 for a path, else 3; retries
//   TAVERLINCONRETRY (below 1: 1); time limit TAVERLINCONTIME seconds (0 or
//   below -1: none). Then service request 3: success reads the connect
//   reply (its error, secondary code, message and warnings into comm_area);
//   a refusal (status 7) reads it and aborts the association; any other
//   failure is the network error. 0 or -1.
//
// conn_database(name, mode): status reset, DATABASE-class statement,
//   conn_ensure (an implicit connect when nothing is connected), request 36
//   and the reply loop; on success the second and sixth server flags follow
//   warning bytes 2 and 7, the statements are freed and the database is
//   open. A redirect reply (86): outside implicit mode a redirect naming a
//   server gives -1808 with "@" and the server name as the message; one
//   naming only a database opens an association to it with the redirect's
//   database record (kind 2) to learn the server that serves it, releases
//   it and gives -1808 with that server's name. In implicit mode a new
//   connection to the target ("database@server") opened with the redirect's
//   record replaces the implicit connection (dropped with a quiet abort)
//   and becomes current; a kind-5 redirect of a statement's implicit
//   connection only opens the target and quietly aborts it; when the target
//   cannot be opened the implicit connection stays, with the error.
//   Returns the status code.
// conn_ensure: a negative code is returned as it is; connection mode 0, or
//   1 without the client-side flag, connects implicitly (type 4); else no
//   current connection is -1803.
//
// DBAPICODE file (DBAPICODE names it; found by msgcat_find_file): bytes
//   0-5 "crtc00", 6-261 the map for data received, 262-517 the map for text
//   sent. Not found -461, not opened -33501, short or without the magic
//   -33502; loaded once per thread. The map hooks (conn_map_received,
//   conn_map_sent) write len mapped bytes and a terminating zero: dst holds
//   len + 1 bytes. Result 0, or -1 when the file cannot be loaded.
#pragma once
#include <stdint.h>

#include "net/asf_pdu.h"
#include "net/asf_records.h"
#include "sqlclient/conn.h"

enum {
  CONN_E_APICODE_OPEN = -33501,
  CONN_E_APICODE_MAGIC = -33502,
  DBAPICODE_FILE_BYTES = 518,
};

typedef int32_t (*conn_map_fn)(const char *src, char *dst, int32_t len);

extern "C" {
extern conn_map_fn conn_map_received;
extern conn_map_fn conn_map_sent;

int32_t conn_database(const char *name, int32_t mode);
int32_t conn_ensure(stmt_rec *stmt, rt_state *st);
conn_rec *conn_find_by_name(const char *name);

int32_t conn_net_init(void);
int32_t conn_open_assoc(conn_rec *rec, const asf_database_rec *caller_db, int32_t want_db, rt_state *st,
                        int32_t tape);
char *conn_resolve_dbpath(conn_rec *rec);
int32_t conn_read_connect_reply(const asf_pdu_part *part, rt_state *st);
int32_t conn_assoc_info(conn_rec *rec);
int32_t conn_after_connect(conn_rec *rec, rt_state *st);
int32_t conn_server_version(conn_rec *rec, rt_state *st);
int32_t conn_version_capabilities(const char *version);
int32_t conn_send_server_env(conn_rec *rec, rt_state *st);
int32_t conn_send_env(const conn_env_list *env, rt_state *st);
int32_t conn_apply_redirect(rt_state *st);

int32_t dbapicode_load(void);
int32_t dbapicode_to_client(const char *src, char *dst, int32_t len);
int32_t dbapicode_to_server(const char *src, char *dst, int32_t len);
int32_t conn_identity_map(const char *src, char *dst, int32_t len);
}
