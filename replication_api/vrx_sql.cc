#include "replication_api/vrx_sql.h"

// No SQL client is bound until one fills the table.
vrx_sql_entries vrx_sql = {};

int32_t vrx_sql_connected(void) {
  return vrx_sql.conn_current != nullptr && vrx_sql.conn_current() != nullptr ? 1 : 0;
}
