/*
 * Fills the API's function table with the SQL client's own entries; the initializer is positional,
 * so its order must follow the struct's fields.
 */
#include "replication_api/vrx_sql.h"

#include "sqlclient/conn.h"
#include "sqlclient/msgbuf.h"
#include "sqlclient/sql_status.h"

vrx_sql_entries vrx_sql = {
    conn_current,         msgbuf_cur_put_int16, msgbuf_cur_put_len16, msgbuf_cur_put_bytes,
    msgbuf_cur_flush,     msgbuf_cur_get_int16, conn_disconnect,      conn_connect_entry,
    rt_status_code_addr,
};

int32_t vrx_sql_connected(void) {
  return vrx_sql.conn_current != nullptr && vrx_sql.conn_current() != nullptr ? 1 : 0;
}
