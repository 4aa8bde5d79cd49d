// The SQL client entries that the replication API stands on, as one table
// of function pointers: the current connection, the message buffer of the
// current connection (each entry acts on that buffer and takes none), the
// status code cell, CONNECT and DISCONNECT.
//
// The operations call only through vrx_sql, so that a test can put a
// scripted peer in the SQL client's place. A table whose conn_current is
// null has no connection: every operation but vrx_connect returns 5, and
// vrx_connect without a connect entry returns VRX_SQL_UNBOUND.
#pragma once
#include <stdint.h>

enum {
  // conn_disconnect type that closes the current connection.
  VRX_DISCONNECT_CURRENT = 3,
  // Leading argument and conn_connect type of the library's connect entry.
  VRX_CONNECT_LEAD = 1,
  VRX_CONNECT_NAMED = 0,
  // vrx_connect's result when no SQL client is bound (no connect possible).
  VRX_SQL_UNBOUND = -1803,
};

struct conn_rec;

extern "C" {
struct vrx_sql_entries {
  // The current connection record, or null when none is current.
  conn_rec *(*conn_current)(void);
  // Big-endian 16-bit put (the type and command words, and the length word).
  void (*put_int16)(int32_t value);
  void (*put_len16)(int32_t value);
  // n bytes as they stand.
  int32_t (*put_bytes)(const void *data, uint32_t n);
  // Sends what the buffer holds.
  int32_t (*flush)(void);
  // Signed 16-bit get; all bits set (-1) once the connection is lost.
  int32_t (*get_int16)(void);
  // conn_disconnect(type, connection name, abort mode, no-reset): its status.
  int32_t (*disconnect)(uint32_t type, const char *name, int32_t abort_mode, int32_t no_reset);
  // The SQL client library's connect entry, called as (1, 0, text, null,
  // null, null): CONNECT type 0 to the text without connection name, user
  // or password; the status is left in the status cell.
  void (*connect)(int32_t lead, uint32_t type, const char *spec, const char *name,
                  const char *user, const char *password);
  // Address of the runtime's status code.
  int32_t *(*status_cell)(void);
};

// The entries in use: the SQL client runtime's own (sqlclient/), which a
// test may replace with a scripted peer.
extern vrx_sql_entries vrx_sql;

// 1 when a connection is current, else 0 (also with no client bound).
int32_t vrx_sql_connected(void);
}
