// The connection multiplexer, client side: frames the messages of an
// association, lets up to 64 sessions share one transport connection, and
// serves peers below protocol version 60 without frames.
//
// Frame header, 6 bytes big-endian in front of a framed message:
//   0 2 total frame length, header included (7 to 2056)
//   2 1 type: 1 request, 2 accept, 3 refuse, 6 data, 10 open session,
//       11 session accepted, 12 session refused (8 old accept and 9 old
//       refuse are made here from an old peer's reply, never sent)
//   3 1 session number (6, 10, 11, 12) or version with bit 7 = multiplex
//       (1, 2, 3)
//   4 2 value: the sender's send-buffer capacity in replies, else 0
// A text request goes out as "db", the 6 header bytes in radix-64 (8
// characters; the header's length is the text's + 6) and the text; a
// binary request behind a real header. Old peers' replies begin 0x00 0x0F
// (doubled in front of a status reply to a request that named a database)
// and become the payload of a type-8 or type-9 frame.
//
// After the first exchange, data travels framed when both sides agreed to
// multiplex (flag 1), else unframed. Data frames never exceed 2056 bytes
// (nor the peer's buffer size from its accept): a longer message is sent as
// several frames of the session, which the peer reads as one stream.
//
// An association with a module chain (net/csm_assoc.h), never a shared
// one: once the chain is up every byte the multiplexer sends goes through
// the module's wrap (all frames of one data message as one block) and every
// byte it reads comes from the module's unwrap, framed or not.
//
// Receive with several sessions: each session has a queue of frames. A
// session that finds its queue empty reads the transport itself when no
// other session does, queuing frames for other sessions and waking them;
// otherwise it waits on its own condition variable until the reader has
// passed on. A transport failure wakes every waiting session with -25595.
//
// Each session's state (sl_mux_state) lives in its association's protocol
// work area; the connection's (slcommon) is shared by its sessions and freed
// by the last one to close.
#pragma once
#include <stdint.h>

#include "net/asf_driver.h"
#include "net/asf_records.h"

enum {
  MUX_FRAME_MAX = 2056,
  MUX_HEADER = 6,
  MUX_SESSIONS = 64,
  ASF_E_FRAME = -25595,
  ASF_E_NO_REPLY = -27001,
  ASF_ST_SESSION_REFUSED = 10,
  MUX_SAVE_BYTES = 20,
};

enum { MUX_FLAG_FRAMED = 1, MUX_FLAG_SHARED = 2, MUX_FLAG_OPENER = 4 };

// Message classes of a connect (plus the database class in the low byte).
enum { MUX_CLASS_TEXT = 0x100, MUX_CLASS_BINARY = 0x200 };
// Database classes.
enum { MUX_DB_NAMED = 1, MUX_DB_LIST = 2, MUX_DB_NONE = 4 };

struct mux_frame_header {
  int32_t length;
  int32_t type;
  int32_t byte;
  int32_t value;
};

struct slcommon;

struct sl_mux_state {
  int32_t state;      // 10..13 connecting, 20 open, 40, 50 closing, 100 failed
  int32_t session;
  uint32_t flags;
  int32_t db_class;
  int32_t msg_class;
  slcommon *common;
  void *cond;         // os_cond of this session
  asf_buffer view;    // what a receive hands out
};

// Option 9's answer.
struct sl_mux_info {
  int32_t sessions;
  uint32_t flags;
};

extern "C" {
// Writes (direction 1) the header in front of buf->cur (the pointer moves
// back 6, the length grows by 6; -1 without 6 bytes of room), or parses
// (direction 2) 6 bytes at buf->cur into h (-1 when fewer are there).
int32_t mux_frame_header_io(int32_t direction, asf_buffer *buf, mux_frame_header *h);

// The session's state, or null.
sl_mux_state *sl_mux_of(asf_assoc *a);
// Opens (or joins `carrier`'s connection), sends the request (`len`
// bytes), reads the reply into a new buffer *reply (pool 1: record and
// data in one block, freed with os_pool_free). 0; -1 with status 7 (the
// server refused; *reply still set), or an error.
int32_t sl_mux_connect(asf_control_block *cb, int32_t kind_word, asf_driver_request *dreq,
                       int32_t version, const unsigned char *request, int32_t len, asf_buffer **reply,
                       asf_assoc *carrier);
int32_t sl_mux_send(asf_control_block *cb, asf_buffer *buf);
int32_t sl_mux_receive(asf_control_block *cb, asf_buffer **out);
int32_t sl_mux_interrupt(asf_control_block *cb);
// reason 10 or 0x800A abort, 9 or 0x8009 release (with an optional final
// message); the driver's close gets the reason, bit 0x8000 (close at once,
// without shutdown or linger) included.
int32_t sl_mux_close(asf_control_block *cb, int32_t reason, asf_buffer *final_msg);
// Code 9: *(sl_mux_info *)ptr := the connection's session count and the
// session's flags; 2 and 258: nothing; others: the driver binding.
int32_t sl_mux_option(asf_control_block *cb, asf_option_params *opt);
// The first free session number 1..63 of the connection, or -1.
int32_t sl_mux_free_session(slcommon *c);
// The agreed protocol version of a's connection (0 below 60), or -1.
int32_t sl_mux_agreed_version(asf_assoc *a);

// Hand-off. Save appends 20 bytes, five little-endian words {state,
// agreed version, peer version, session flags, peer's buffer size}, then
// the driver binding (asf_driver_save); the state becomes 60. No room:
// -25557; a connection that other sessions share, or that holds received
// bytes not yet taken: -25598, nothing saved. Restore refuses (-25598) a
// saved state other than 0, 1, 15 to 18, 20 and 100. It reads the record back: for a state other
// than 0 (a multiplexed connection; a raw one has state 0) a new
// connection record with this association as session 0, then the driver
// binding (asf_driver_restore); the saved state on success, else 100.
int32_t sl_mux_save(asf_control_block *cb, asf_flat_buffer *flat);
int32_t sl_mux_restore(asf_control_block *cb, asf_flat_buffer *flat);
}
