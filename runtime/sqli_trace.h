// The SQLI protocol trace: every message that the client sends or receives,
// copied into a trace file of the calling thread, as a text dump or as a
// binary log. SQLIDEBUG (read from the process environment) switches it on:
//   "1" or "1:NAME"   text trace into NAME_<thread id> (NAME may be empty)
//   "2:NAME"          binary trace into NAME_<thread id> (NAME required)
// Paths are at most SQLI_TRACE_PATH_MAX - 1 characters; a longer one turns
// the trace off with a message on standard error. Files are created with
// mode 0600 and never through a symbolic link at their path.
//
// Text form, per packet (bytes exactly; \r\n line ends):
//   received: "\r\n %s (%#lx)  %d\r\n"  label, association handle, length
//   sent:     "\r\n %s (%#lx) %d\r\n"
//   then each byte as "  %2x", "\r\n" after every 16th byte.
//   Thread switch, written into the previous thread's file:
//   "\r\n %s PID %d\r\n" with "S->F FORKED PROCESS" (client-side flag set)
//   or "C->F FORKED PROCESS" and the id of the thread about to write.
// Binary form: "SQLI" 00 00 00 01; per packet a 2-byte tag, the length as a
//   32-bit big-endian integer, time() as a double (wire_put_double: 8 bytes
//   in client order) and the bytes; a thread switch is "SF" or "CF" and the
//   new thread's id as a 32-bit big-endian integer.
// Labels (client-side flag set / clear): received "S->C"/"C->S", tags
//   "SC"/"CS"; sent "C->S"/"S->C", tags "CS"/"SC".
//
// State (mode, stream, base name, thread table of 10 entries growing by 10)
// is process-wide and kept under one lock; files stay open for the process.
// Text mode falls back to standard error when a file cannot be opened;
// binary mode then turns the trace off with a message.
#pragma once
#include <stdint.h>

#include "runtime/rt_state.h"

enum {
  SQLI_TRACE_OFF = 0,
  SQLI_TRACE_TEXT = 4,
  SQLI_TRACE_BINARY = 8,
  SQLI_TRACE_PATH_MAX = 52,  // path buffer: at most 51 characters
  SQLI_TRACE_TABLE_STEP = 10,
};

// The SQL client runtime's message buffer; the trace reads only the
// association handle of its control block, through the reader the SQL
// client runtime registers (without one the handle shows as 0).
struct msgbuf;
typedef unsigned long (*sqli_trace_assoc_fn)(const msgbuf *buf);

extern "C" {
// Process-wide trace mode: 0 off, 4 text, 8 binary.
extern int16_t sqli_trace_mode;

// Reads SQLIDEBUG and opens the calling thread's trace file (again, and
// truncated, when called a second time).
void sqli_trace_init(void);
// Traces a received packet.
void sqli_trace_packet_in(int32_t len, const unsigned char *data, rt_client_rec *client,
                          const msgbuf *buf);
// Traces a sent packet; nothing for a length of 0 or less.
void sqli_trace_packet_out(const unsigned char *data, int32_t len, rt_client_rec *client,
                           const msgbuf *buf);
// Registers the reader of a message buffer's association handle.
void sqli_trace_set_assoc_reader(sqli_trace_assoc_fn fn);
}

// Test support: closes the trace files and forgets all trace state (mode 0).
void sqli_trace_reset_for_tests();
