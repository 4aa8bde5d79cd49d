// The transport driver interface and the transport binding of the
// association core: the 22-slot operations vector, the driver table, the
// driver block and the binding record around it, the helpers the drivers
// share (buffers, socket wait, timed-wait mode, status), and the binding
// operations the core runs (connect, listen, accept, the data calls,
// close, save and restore for a hand-off, options, wait, and the start-up
// and close walks of initialize and terminate).
//
// The driver table is a static array of rows ended by a row whose name is
// null. The core reads only a row's name, id, family name and its init,
// terminate, connect, listen and restore entries. asf_driver_list hands out
// the table in use: the built-in one, or one a test installed with
// asf_driver_table_set (a fake driver row).
//
// Every operation returns 0 or -1 and leaves a status and a secondary code
// in the caller's control block; 6 (time limit reached, would block) and
// 25503/25507 (no such driver) are positive. The secondary code is the
// per-thread error number (rt_tls()->os_errno) in Unix numbering unless an
// operation says otherwise.
//
// Buffers: an association has four slots (asf_assoc.h): send (9), receive
// (10), urgent send (5), urgent receive (6). A send writes from the
// buffer's current pointer for its length and then resets the buffer and
// stores it in the send slot (a transient buffer, ownership -2, is never
// reset nor stored). A receive with a null *buf takes the receive buffer
// out of its slot and hands it to the caller with the data (current =
// start, length = bytes read); the caller puts it back. A failed receive
// puts a buffer it took back into its slot.
#pragma once
#include <stdint.h>

#include "net/asf_records.h"

struct asf_driver_block;
struct asf_flat_buffer;
struct asf_driver_request;

// A driver's address record: three words the drivers do not use, then a
// driver-specific part as large as the pipe's (host 16, service 276):
//   pipe: host char[16] at 0, pipe service name char[276] at 16;
//   TCP:  IPv4 address u32 at 0, port u32 (a 16-bit port) at 4, both in
//         network byte order;
//   OSI:  node name char[32] at 0, transport selector u16 at 32, its two
//         bytes as they stand in the native address.
struct asf_addr_rec {
  int32_t words[3];
  char part[292];
};

// An address description: kind 1 a text host|service|protocol to parse;
// format_address hands back kind 8 (a host name) or 2 (a hexadecimal host).
struct asf_addr_spec {
  int32_t kind;
  char *text;
};
enum { ASF_ADDR_TEXT = 1, ASF_ADDR_HEX = 2, ASF_ADDR_NAME = 8, ASF_ADDR_TEXT_ROOM = 400 };

// What the caller of a driver's connect and listen hands it. The drivers
// read the address description and the options (keep-alive word and
// buffer size); the rest is the protocol machine's.
struct asf_driver_request {
  asf_credentials *cred;
  char *computer;
  asf_addr_spec *spec;
  char *server;
  asf_conn_entry *entry;
  asf_options *options;
};

struct asf_driver_ops {
  int32_t (*init)(asf_control_block *ctl, asf_init_params *req, int32_t id, const char *name);
  int32_t (*terminate)(asf_control_block *ctl, asf_flags_params *req);
  int32_t (*connect)(asf_driver_block *drv, asf_driver_request *req, asf_control_block *ctl);
  int32_t (*listen)(asf_driver_block *drv, asf_driver_request *req, int32_t mode,
                    asf_control_block *ctl);
  int32_t (*accept)(asf_driver_block *drv, asf_assoc *assoc, asf_driver_request **addr,
                    asf_control_block *ctl);
  int32_t (*send)(asf_driver_block *drv, asf_buffer *buf, asf_control_block *ctl);
  int32_t (*receive)(asf_driver_block *drv, asf_buffer **buf, asf_control_block *ctl);
  int32_t (*send_urgent)(asf_driver_block *drv, asf_buffer *buf, asf_control_block *ctl);
  int32_t (*take_urgent)(asf_driver_block *drv, asf_buffer **buf, asf_control_block *ctl);
  int32_t (*close)(asf_driver_block *drv, int32_t flags, asf_control_block *ctl);
  int32_t (*save_state)(asf_driver_block *drv, asf_flat_buffer *flat, int32_t err[2]);
  int32_t (*restore_state)(asf_driver_block *drv, asf_flat_buffer *flat, asf_control_block *ctl);
  int32_t (*get_handle)(asf_driver_block *drv, void *option, asf_control_block *ctl);
  int32_t (*wait)(asf_driver_block *drv, int32_t arg, asf_control_block *ctl);
  int32_t (*parse_address)(const char *text, asf_addr_rec *addr, asf_control_block *ctl,
                           asf_driver_block *drv);
  int32_t (*format_address)(asf_addr_rec *addr, asf_driver_request **out, asf_driver_block *drv,
                            asf_control_block *ctl);
  int32_t (*spare16)(void);
  int32_t (*build_native_address)(asf_addr_rec *addr, void *native);
  int32_t (*read_native_address)(const void *native, asf_addr_rec *addr);
  int32_t (*set_socket_options)(asf_driver_block *drv, intptr_t handle, int32_t flags);
  int32_t (*arm_urgent)(asf_assoc *assoc, asf_driver_block *drv);
  int32_t (*spare21)(void);
};

struct asf_addr_family {
  int32_t number;
  const char *name;
};

struct asf_driver_row {
  const char *name;  // null ends the table
  int32_t id;
  const asf_addr_family *family;
  const char *family_name;
  decltype(asf_driver_ops::init) init;
  decltype(asf_driver_ops::terminate) terminate;
  decltype(asf_driver_ops::connect) connect;
  decltype(asf_driver_ops::listen) listen;
  decltype(asf_driver_ops::restore_state) restore;
  decltype(asf_driver_ops::parse_address) parse;
  decltype(asf_driver_ops::format_address) format;
};

// Close flags.
enum { ASF_CLOSE_LISTENER = 512, ASF_CLOSE_HANDED_OFF = 0x100, ASF_CLOSE_HARD = 0x8000 };

// Driver block flags.
enum : uint32_t {
  ASF_DRV_CONNECTING = 0x1, ASF_DRV_ACCEPTED = 0x2, ASF_DRV_CLOSED = 0x20,
  ASF_DRV_LISTENING = 0x40, ASF_DRV_TIMED = 0x80, ASF_DRV_URGENT = 0x100,
};

// The driver's part of the transport binding record. assoc is the
// association whose buffer slots the driver fills and drains; the binding
// code sets it before it calls the driver.
struct asf_driver_block {
  uint32_t flags;
  asf_assoc *assoc;
  asf_driver_ops ops;
  void *state;       // the driver's own state record
  int32_t id;
  int32_t words2[2];
  const char *name;
  const char *family;
  int32_t word3;
  int32_t bufsize;
  int32_t word4;
  asf_addr_rec request_addr;
  asf_addr_rec reported_addr;
};

// Binding states.
enum {
  ASF_BIND_FAILED = 1, ASF_BIND_LISTENING = 2, ASF_BIND_CONNECTING = 3, ASF_BIND_ACCEPTING = 4,
  ASF_BIND_CONNECTED = 6, ASF_BIND_CLOSED = 7, ASF_BIND_SAVED = 8, ASF_BIND_RESTORING = 9,
};

struct asf_binding {
  uint32_t flags;    // 0x2 client, 0x11 listener, 0x4 failed, 0x8 saved
  int32_t state;
  int32_t driver_index;
  int32_t word;
  asf_driver_block drv;
  int32_t bufsize_copy;
};

struct asf_flat_buffer;

// Status codes of the drivers and the binding (see asf_records.h for the
// layer's others).
enum {
  ASF_E_DRIVER_ID = 25503,     // positive: a driver id without a vector
  ASF_E_ADDRESS = -25591,      // address text missing or malformed
  ASF_E_OS = -25580,           // an operating-system call failed, or the peer closed
  ASF_E_NO_URGENT = -25579,    // no urgent receive buffer in its slot
  ASF_E_NO_RECEIVE = -25567,   // no receive buffer
  ASF_E_SOCKET = -25574,       // socket not created
  ASF_E_BIND = -25572,         // bind failed
  ASF_E_ACCEPT = -25573,       // accept failed, or no pipe instance
  ASF_E_WRITE = -25586,        // pipe write failed
  ASF_E_CONNECT = -908,        // connect failed or timed out
  ASF_E_HOST = -930,           // host not found (the name in the message)
  ASF_E_SERVICE = -931,        // service not found (the name in the message)
};

// Driver ids of the built-in drivers.
enum { ASF_DRV_ID_SOCTCP = 1, ASF_DRV_ID_SOCOSI = 13, ASF_DRV_ID_IPCNMP = 16 };

extern "C" {
// The built-in table: "ipcnmp" (16), "soctcp" (1), "socosi" (13), then
// the null row.
extern const asf_driver_row asf_driver_table[];
// Stores the table in use in *out; 0.
int32_t asf_driver_list(const asf_driver_row **out);
// Replaces the table in use (null: the built-in one again). For tests.
void asf_driver_table_set(const asf_driver_row *rows);

// ---- the driver interface ------------------------------------------------------
// Copies the vector of the driver whose id is in drv into drv: 0, or -1 for
// any other id (the caller reports 25503). The first argument is ignored.
int32_t asf_bind_driver_ops(void *unused, asf_driver_block *drv);
// Makes the four buffers of an association (zero-filled records):
//   send:           drv->bufsize bytes, header reserve = assoc->header_reserve, slot 9;
//   receive:        drv->bufsize bytes, same reserve, slot 10;
//   urgent receive: the byte after the start of the association's caller
//                   area (capacity 1, reserve 0; no storage of its own, and
//                   no start when the association has no caller area), slot 6;
//   urgent send:    one allocated byte (capacity 1, reserve 0), slot 5.
// 0; -1 with status -406 (secondary: the per-thread error number) when any
// allocation fails, nothing left allocated, or when a slot is occupied.
int32_t asf_alloc_buffers(asf_driver_block *drv, asf_assoc *assoc, asf_control_block *ctl);
// Frees the buffers of slots 9, 10 and 5 with their storage and the record
// of slot 6 (a buffer not in its slot is left alone), then the driver state
// (os_pool_free) and clears drv->state. 0.
int32_t asf_free_buffers(asf_driver_block *drv, asf_control_block *ctl);
// ctl->status := status, ctl->secondary := secondary.
void asf_set_status(asf_control_block *ctl, int32_t status, int32_t secondary);
// Waits for one socket: kind 1 readable, 2 writable, 3 either or an error,
// 4 readable or an error, 5 writable or an error. A non-zero seconds
// argument waits whole seconds, else ms milliseconds (exactly: the wait
// goes through the stand-in's select, which polls to the millisecond); a
// negative ms with 0 seconds waits without end. Both 0: 0 at once. Clears
// the per-thread error number first. 0 when ready, -1 on time-out or
// failure.
int32_t asf_sock_wait(intptr_t socket, int32_t seconds, int32_t ms, int32_t kind);
// Timed-wait mode: on sets flag 0x80, off toggles it; both clear the
// per-thread error number and leave the socket's blocking mode alone. 0.
int32_t asf_sock_timed_on(asf_driver_block *drv, intptr_t socket, asf_control_block *ctl);
int32_t asf_sock_timed_off(asf_driver_block *drv, intptr_t socket, asf_control_block *ctl);
// Frees a request that format_address made (its text, its address description
// and the record). Null: nothing.
void asf_driver_request_free(asf_driver_request *req);
// Empty hooks: the first driver start-up and the release service (0), the
// multiplexer's (-1, never looked at).
int32_t asf_driver_init_hook(void);
int32_t asf_release_hook(void);
int32_t asf_mux_hook(void);

// ---- the binding: every call takes the control block whose association
// is concerned; no association or no binding where one is needed: -25546.
// The index of the row whose name equals the text after the last '|'
// (exact), or -1 (no '|', no row).
int32_t asf_driver_find(const char *address);
// Client binding: a new binding record (flags 0x2, state 3); for an address
// of kind 1 the row named by it (none: 25507) runs its connect entry; on
// success state 6 and the association's driver pointers set, on failure
// flags |= 0x4 and state 1. A kind other than 1 stops after the record: 0.
int32_t asf_driver_connect(asf_control_block *ctl, asf_driver_request *req);
// mode 0: a new listener binding (flags 0x11, state 2) through the row's
// listen entry; mode 1: state 1 and the driver's close with flag 512; mode
// 2: state 2 and the driver's listen again with mode 2; other modes: 0.
int32_t asf_driver_listen(asf_control_block *ctl, asf_driver_request *req, int32_t mode);
// Accepts one client on ctl's listener into new_assoc, whose binding
// becomes a copy of the listener's without driver state (state 4, then 6;
// 1 and the listener's flags |= 0x4 on failure). *addr as the driver's
// accept gives it (the socket drivers format the client's address).
int32_t asf_driver_accept(asf_control_block *ctl, asf_assoc *new_assoc, asf_driver_request **addr);
int32_t asf_driver_send(asf_control_block *ctl, asf_buffer *buf);
int32_t asf_driver_receive(asf_control_block *ctl, asf_buffer **buf);
int32_t asf_driver_send_urgent(asf_control_block *ctl, asf_buffer *buf);
// Appends the binding to a flat buffer for a hand-off: 28 bytes, seven
// little-endian 32-bit words (flags, binding state, driver index, the
// driver block's flags, driver id, buffer size, 1 when the driver has a
// state), then the driver's own save_state; state 8. No room: status -1
// (secondary: errno), -1; a failing save_state: the status and secondary
// code of its error pair (-1 when the pair is left 0), -1.
int32_t asf_driver_save(asf_control_block *ctl, asf_flat_buffer *flat);
// Reads the 28 bytes back into a new binding (state 9, then the saved
// state); the names come from the table row of the saved index, and a
// saved driver state is restored by the row's restore entry. Missing bytes,
// a driver index outside the table, a driver id other than that row's, or
// a buffer size above ASF_BUFSIZE_MAX (or 0 with a driver state): status
// -1, -1, and no binding is made.
int32_t asf_driver_restore(asf_control_block *ctl, asf_flat_buffer *flat);
// Option 1: the pointer field := null; 257: nothing; other codes: the
// driver's get_handle slot.
int32_t asf_driver_option(asf_control_block *ctl, asf_option_params *opt);

// Driver start-up walk of an initialize request: 0 or -1 (status in ctl:
// -406, -25563 without start-up records, 25507 for a name without a row, or
// the driver's own).
int32_t asf_driver_startup(asf_control_block *ctl, asf_init_params *req);
// Driver close walk of a terminate request: 0 or -1.
int32_t asf_driver_shutdown(asf_control_block *ctl, asf_flags_params *req);
// Closes ctl->assoc's binding (the driver's close slot when bound; 0x100
// added for a binding saved for a hand-off) and frees the binding record;
// the result of freeing it. -25546 without a binding.
int32_t asf_driver_close(asf_control_block *ctl, int32_t flags);
// The driver's wait slot; -25546 without a binding.
int32_t asf_driver_wait(asf_control_block *ctl, int32_t time_limit);
// Called when an abort must wait for pending requests: an empty hook, 0.
int32_t asf_driver_interrupt(asf_control_block *ctl);

// Takes n bytes at the flat buffer's position (advanced past them, and on
// to a multiple of 4 unless the buffer is unaligned): their address, or
// null when they do not fit.
unsigned char *asf_flat_take(asf_flat_buffer *flat, int32_t n);
}
