// Runtime state and status record (see sql_status.h).
#include "sqlclient/sql_status.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/env_settings.h"
#include "runtime/loc_init.h"
#include "runtime/rt_tls.h"
#include "runtime/sqli_trace.h"
#include "sqlclient/conn.h"
#include "sqlclient/sql_diag.h"
#include "sqlclient/sqli_proto.h"
#include "sqlclient/stmt.h"
#include "sqlclient/stmt_rec.h"

extern "C" {
// Keeps the one status record of the process, creates the runtime state behind it and reports
// errors and warnings into both. An operation fetches the state, resets the status and then
// reports through the setters here. They write the code to the record and to the status cell
// before the diagnostics list is rebuilt, because the rebuild reads the cell. The SQLSTATE follows
// from the code, and a secondary code is added last, as a further record.
comm_area sql_comm_area;
char sql_sqlstate[6] = "00000";
}

namespace {

rt_state *g_state = nullptr;
int32_t g_status_cell = 0;  // process-wide copy of comm_area's code

void set_code(rt_state *st, int32_t code) {
  st->status->code = code;
  *st->status_cell = code;
}

// Sets the code while no state exists (memory for it ran out).
void set_code_without_state(int32_t code) {
  sql_comm_area.code = code;
  g_status_cell = code;
  memcpy(sql_sqlstate, "ZQ000", 6);
}

// The comparison is exact: "1 " with a trailing space counts as neither setting.
void read_options(rt_state *st) {
  const char *af = env_get("QVT_AUTOFREE");
  if (af && strcmp(af, "1") == 0) {
    st->options = static_cast<uint8_t>((st->options | RT_OPT_AUTOFREE_ON) & ~RT_OPT_AUTOFREE_OFF);
  } else if (af && strcmp(af, "0") == 0) {
    st->options = static_cast<uint8_t>((st->options | RT_OPT_AUTOFREE_OFF) & ~RT_OPT_AUTOFREE_ON);
  }
  st->options = static_cast<uint8_t>(st->options & ~RT_OPT_DEFERRED_PREPARE);
  const char *dp = env_get("QVT_DEFERRED_PREPARE");
  if (dp && strcmp(dp, "1") == 0) st->options |= RT_OPT_DEFERRED_PREPARE;
}

}  // namespace

extern "C" void rt_set_message(const char *text) {
  size_t n = text ? strnlen(text, 71) : 0;
  if (n) memcpy(sql_comm_area.message, text, n);
  sql_comm_area.message[n] = '\0';
}

extern "C" rt_state *rt_state_get(void) {
  if (!g_state) {
    rt_state *st = static_cast<rt_state *>(calloc(1, sizeof(rt_state)));
    if (!st) {
      set_code_without_state(SQL_E_NOMEM);
      return nullptr;
    }
    st->first_warning_pass = 1;
    st->status = &sql_comm_area;
    st->status_cell = &g_status_cell;
    st->sqlstate = sql_sqlstate;
    // Published before the steps below, because diag_set_error would otherwise find no state and
    // call rt_state_get again, which would make another one.
    g_state = st;
    sqli_trace_set_assoc_reader(msgbuf_assoc_handle);
    rt_status_reset(st);
    rt_client_rec *client = rt_client_get();
    if (client && client->start_status == -1281) {
      diag_set_error(SQL_E_CLIENT_START);
      return nullptr;
    }
    if (rt_thread_init_status() == -1280) {
      diag_set_error(SQL_E_THREAD_START);
      return nullptr;
    }
    read_options(st);
  }
  rt_state *st = g_state;
  if (!st->setup_running) {
    if (int32_t r = loc_ensure_init(); r != 0) {
      st->setup_running = 1;
      diag_set_error(r);
      st->setup_running = 0;
      return nullptr;
    }
  }
  return st;
}

extern "C" int32_t rt_status_reset(rt_state *st) {
  set_code(st, 0);
  st->status->counters[1] = 0;
  st->status->message[0] = '\0';
  memset(st->status->warnings, ' ', sizeof st->status->warnings);
  diag_reset(st);
  // Tested last, since the reset above would wipe out the error; the code returned is then the one
  // set here.
  if (st->outstanding) diag_set_error(SQL_E_OUTSTANDING);
  return st->status->code;
}

// Hands the code to diag_rebuild through the cell and puts the old value back, so that
// status->code and the cell still show the main error while the list gains a record for this code.
extern "C" int32_t diag_add_secondary(int32_t code, rt_state *st) {
  if (code == 0) return 0;
  const int32_t saved = *st->status_cell;
  *st->status_cell = code;
  int32_t r = diag_rebuild(st);
  *st->status_cell = saved;
  return r;
}

extern "C" int32_t diag_set_error(int32_t code) {
  rt_state *st = g_state ? g_state : rt_state_get();
  if (!st) return -1;
  conn_rec *c = st->current;
  if (c && c->optmsg && !st->outstanding && c->buf && c->buf->send_start < c->buf->send_cursor) {
    // An optimised request is still buffered: complete it first, so that
    // its own error is the one reported.
    stmt_rec scratch{};
    // With optmsg off, a diag_set_error reached from within the reply loop skips this branch and
    // does not enter the loop a second time.
    c->optmsg = 0;
    stmt_reply_loop(&scratch, 0, st);
    stmt_reset_description(&scratch);  // what a describe reply read into it
    c->optmsg = 1;
    if (st->status->code != 0) return 0;
  }
  set_code(st, code);
  diag_rebuild(st);
  diag_set_sqlstate(st);
  return diag_add_secondary(st->status->counters[1], st);
}

extern "C" void diag_set_net_error(int32_t status, int32_t secondary, const char *message) {
  rt_state *st = g_state ? g_state : rt_state_get();
  if (!st) return;
  // Set first, because diag_rebuild copies the message into the record.
  if (message) rt_set_message(message);
  set_code(st, status);
  diag_rebuild(st);
  diag_set_sqlstate(st);
  // The counter keeps 16 bits: 0x12345 is stored as 0x2345, while the record below gets the full
  // code.
  st->status->counters[1] = static_cast<int16_t>(secondary);
  diag_add_secondary(secondary, st);
}

extern "C" int32_t diag_set_locale_error(int32_t code) { return diag_set_error(code - 400); }

extern "C" void rt_set_warnings(int32_t bits, rt_state *st) {
  if (st->first_warning_pass) {
    st->first_warning_pass = 0;
    st->ansi_warn_absent = env_get("DBANSIWARN") == nullptr;
    rt_tls()->ansi_warn = st->ansi_warn_absent;
  }
  if (st->ansi_warn_absent) bits &= ~0x10;
  // Dropping bit 0x10 may leave nothing, and then warning byte 0 stays blank.
  if (bits == 0) return;
  diag_warnings_from_flags(bits, st);
  st->status->warnings[0] = 'W';
  // Bit 0x10 is bit 4 and marks byte 5; bit 6 marks byte 7, the last of the eight.
  for (int i = 0; i < 7; ++i)
    if (bits & (1 << i)) st->status->warnings[i + 1] = 'W';
}

extern "C" int32_t *rt_status_code_addr(void) { return &g_status_cell; }

extern "C" void sqli_unexpected_reply(rt_state *st) {
  if (st->status->code >= 0) diag_set_error(SQL_E_UNEXPECTED);
  conn_disconnect(CONN_DISC_CURRENT, nullptr, CONN_ABORT, 1);
}

// A pointer returned earlier may be invalid once the buffer has grown; a need of 0 without a
// buffer still gets 512 bytes.
extern "C" char *rt_scratch_reserve(int32_t needed, rt_state *st) {
  if (needed < 0) return nullptr;
  if (st->scratch && st->scratch_size >= needed) return st->scratch;
  // Grown in steps of 512 bytes, so that a run of slowly growing texts
  // does not reallocate for each.
  int64_t size = st->scratch_size > 0 ? st->scratch_size : 0;
  while (size < needed || size == 0) size += 512;
  // The size is counted in 64 bits, so that the steps cannot overflow before this test. From 512,
  // a need of 1025 passes 1024 and ends at 1536.
  if (size > INT32_MAX) return nullptr;
  char *p = static_cast<char *>(realloc(st->scratch, static_cast<size_t>(size)));
  if (!p) return nullptr;
  st->scratch = p;
  st->scratch_size = static_cast<int32_t>(size);
  return p;
}

void rt_state_reset_for_tests() {
  if (g_state) {
    free(g_state->redirect.server);
    free(g_state->redirect.database);
    free(g_state->redirect.text3);
    free(g_state->redirect.text4);
    free(g_state->diags);
    free(g_state->scratch);
    free(g_state->convert_buf.bytes);
    free(g_state->blob_bufs[0]);
    free(g_state->blob_bufs[1]);
    free(g_state);
    g_state = nullptr;
  }
  memset(&sql_comm_area, 0, sizeof sql_comm_area);
  memcpy(sql_sqlstate, "00000", 6);
  g_status_cell = 0;
}
