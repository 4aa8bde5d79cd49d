// Connections of the SQL client runtime: the connection record, the
// process-wide connection list with its implicit connection, the current
// connection, and the end of a connection (DISCONNECT). CONNECT, DATABASE
// and the opening of an association: sqlclient/conn_open.h.
//
// Who owns what: a conn_rec owns its texts (connection target, name, user,
// password, server name, host, delimited identifiers) and its msgbuf, all
// freed with it; the password copy is zeroed before it is freed. The
// association belongs to the network layer; the record keeps its handle in
// the msgbuf's control block. The list, the implicit connection and the
// connection mode are process-wide and take no locks.
//
// conn_make_current(rec or null): when rec differs from the current one, the
// current connection keeps the runtime's request-outstanding word, rec gets
// its own saved word back, and rec's msgbuf is pointed at rec, at the
// runtime's outstanding word and at the client record. Null leaves nothing
// current.
//
// conn_disconnect(type, name, abort mode, no-reset):
//   - the status is reset unless no-reset is given; a type above 5: -1812;
//   - 1 (DEFAULT), 4 (implicit): the implicit connection (-1803 without);
//   - 2 (ALL): conn_disconnect_all;
//   - 3 (CURRENT): the current connection (-1803 without);
//   - 0, 5 (by name): the name must not be empty (-1805; type 5 without a
//     name means "__NULL_WQTAPE__") and must be in the list (-1803);
//   - a record in use while not current: -1802; otherwise it is closed
//     (conn_close_one; a failure keeps it), removed (-1812 when it is in no
//     list) and freed; when it was current nothing is current after;
//   - afterwards: with no connection left the client-side flag is cleared;
//     the current names follow the current connection; the diagnostics are
//     rebuilt and warning bit 0x10 applied.
//   Returns the status code.
// conn_close_one(rec, abort mode): orderly (0) makes it dormant first
//   (-1800 when it refuses; the record is kept) and then closes it; aborts
//   (1, 2) close at once.
// conn_close(rec, abort mode): rec is current for the call. Orderly, with a
//   server of capability 0x01: request 56 alone (no end-of-request code),
//   flushed, and one 16-bit reply read; then the association is released
//   (service request 9); a failed release aborts it (mode 1) and the close
//   fails. Abort mode 1: service request 10 with flag 0x8000; mode 2 leaves
//   the association as it is. A connection whose buffer is broken (a send
//   failed) is aborted whatever the mode: nothing more can be sent on it.
//   Then the second, fourth and sixth server flags are cleared, the
//   statements freed and the previous connection made current again.
#pragma once
#include <stdint.h>

#include "sqlclient/msgbuf.h"
#include "sqlclient/sql_status.h"

struct stmt_rec;

enum {
  CONN_CAP_V600 = 0x01,
  CONN_CAP_0x02 = 0x02,
  CONN_CAP_0x40 = 0x40,

  CONN_E_NOT_DORMANT = -1800,
  CONN_E_CUR_NOT_DORMANT = -1801,
  CONN_E_EXISTS = -1802,
  CONN_E_NONE = -1803,
  CONN_E_BAD_SPEC = -1804,
  CONN_E_EMPTY_NAME = -1805,
  CONN_E_NOTHING = -1807,
  CONN_E_REDIRECT = -1808,
  CONN_E_CLOSE_ALL = -1810,
  CONN_E_IMPLICIT = -1811,
  CONN_E_TYPE = -1812,

  CONN_ORDERLY = 0,
  CONN_ABORT = 1,
  CONN_QUIET_ABORT = 2,

  CONN_DISC_NAMED = 0,
  CONN_DISC_DEFAULT = 1,
  CONN_DISC_ALL = 2,
  CONN_DISC_CURRENT = 3,
  CONN_DISC_IMPLICIT = 4,
  CONN_DISC_TAPE = 5,
};

typedef void (*conn_wait_fn)(int32_t phase);

struct conn_rec {
  char *spec;             // the connection target, or null for the default server
  char *name;             // connection name
  char *user;
  char *password;         // zeroed before it is freed
  int32_t concurrent;
  int32_t capabilities;   // CONN_CAP_*
  int32_t database_open;
  int16_t server_flags[6];  // warning bytes 1, 2, 3, 4, 6, 7 after the connect reply
  int16_t optofc;
  int16_t optmsg;
  stmt_rec *statements;
  int16_t saved_outstanding;
  msgbuf *buf;
  int32_t connect_word;
  char *server_name;
  char *host;
  char server_kind;       // 's' for server type "kv", else 'o'
  int32_t callback_time_limit;  // -1 none
  conn_wait_fn wait_callback;   // or null
  char *delimident;
  conn_rec *next;
  int32_t in_use;
  int32_t exited;         // the server's exit (56) was answered: close without asking more
  int32_t closing;        // a close runs: a protocol error only sets the error
};

// Process-wide connection state.
struct conn_globals {
  conn_rec *list;         // named connections, newest first
  conn_rec *implicit;
  int32_t implicit_kind;  // 0 none, 1 implicit, 2 TO DEFAULT or tape
  int32_t mode;           // 0 nothing yet, 1 implicit, 2 explicit
};

extern "C" {
extern conn_globals conn_state;

conn_rec *conn_current(void);  // querylink ordinal 726
void conn_make_current(conn_rec *rec);
// A zero-filled record with copies of the texts and its msgbuf (callback
// time limit -1); null when memory runs out (-406 set).
conn_rec *conn_new(const char *spec, const char *name, const char *user, const char *password,
                   int32_t concurrent);
void conn_free(conn_rec *rec);
void conn_mark_in_use(conn_rec *rec);
void conn_unmark_in_use(conn_rec *rec);
int32_t conn_list_remove(conn_rec *rec);
// Sets the runtime's current server and connection names (null: empty).
void conn_set_names(const char *server, const char *name);
// CONNECT and the library's connect entry (ordinal 64): their road is given
// in sqlclient/conn_open.h.
void conn_connect(uint32_t type, const char *spec, const char *name, const char *user, const char *password,
                  int32_t concurrent);
void conn_connect_entry(int32_t lead, uint32_t type, const char *spec, const char *name, const char *user,
                        const char *password);
int32_t conn_disconnect(uint32_t type, const char *name, int32_t abort_mode, int32_t no_reset);
// DISCONNECT ALL: nothing connected gives -1807 (orderly); orderly first asks
// every connection that is current or concurrent to become dormant (a
// refusal ends it); then every connection is closed and freed (a failed
// close sets -1810 and the others go on); nothing is left.
int32_t conn_disconnect_all(int32_t abort_mode, rt_state *st);
int32_t conn_check_dormant(rt_state *st);
int32_t conn_close_one(conn_rec *rec, int32_t abort_mode);
int32_t conn_close(conn_rec *rec, int32_t abort_mode);
int32_t conn_make_dormant(conn_rec *rec, int32_t error_code);
int32_t conn_release_assoc(conn_rec *rec);
int32_t conn_close_assoc(conn_rec *rec, int32_t abort_mode);
void conn_free_statements(conn_rec *rec);
// Reader of reply 86 (redirect) into the runtime's redirect record: texts
// server (at most 18 bytes), database (at most 128), a 16-bit and a 32-bit
// value, two more texts (at most 128 each). A longer text is an unexpected
// reply (-408, connection dropped) and gives -1; else 0.
int32_t conn_read_redirect(rt_state *st);
}
