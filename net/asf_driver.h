// The transport driver interface as the association core sees it: the
// 22-slot operations vector, the driver table row, the driver block and the
// transport binding record around it, and the binding operations the core
// runs for initialize, terminate, abort, close and wait.
//
// The driver table is a static array of rows ended by a row whose name is
// null. The core reads only a row's name, id, family name and its init,
// terminate, connect, listen and restore entries. asf_driver_list hands out
// the table in use: the built-in one, or one a test installed with
// asf_driver_table_set (a fake driver row).
#pragma once
#include <stdint.h>

#include "net/asf_records.h"

struct asf_driver_block;
struct asf_flat_buffer;
struct asf_driver_request;

// A driver's address record: three words the drivers do not use, then a
// driver-specific part as large as the pipe's (host 16, service 276).
struct asf_addr_rec {
  int32_t words[3];
  char part[292];
};

struct asf_driver_ops {
  int32_t (*init)(asf_control_block *ctl, asf_init_params *req, int32_t id, const char *name);
  int32_t (*terminate)(asf_control_block *ctl, asf_flags_params *req);
  int32_t (*connect)(asf_driver_block *drv, asf_driver_request *req, asf_control_block *ctl);
  int32_t (*listen)(asf_driver_block *drv, asf_driver_request *req, int32_t mode,
                    asf_control_block *ctl);
  int32_t (*accept)(asf_driver_block *drv, asf_assoc *assoc, asf_addr_rec *addr,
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
  int32_t (*format_address)(asf_addr_rec *addr, char **out, asf_driver_block *drv,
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

struct asf_driver_block {
  uint32_t flags;
  int32_t word1;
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

extern "C" {
// The built-in table (drivers register their rows here).
extern const asf_driver_row asf_driver_table[];
// Stores the table in use in *out; 0.
int32_t asf_driver_list(const asf_driver_row **out);
// Replaces the table in use (null: the built-in one again). For tests.
void asf_driver_table_set(const asf_driver_row *rows);

// Driver start-up walk of an initialize request: 0 or -1 (status in ctl:
// -406, -25563 without start-up records, 25507 for a name without a row, or
// the driver's own).
int32_t asf_driver_startup(asf_control_block *ctl, asf_init_params *req);
// Driver close walk of a terminate request: 0 or -1.
int32_t asf_driver_shutdown(asf_control_block *ctl, asf_flags_params *req);
// Closes ctl->assoc's binding (the driver's close slot when bound) and frees
// the binding record; the result of freeing it. -25546 without a binding.
int32_t asf_driver_close(asf_control_block *ctl, int32_t flags);
// The driver's wait slot; -25546 without a binding.
int32_t asf_driver_wait(asf_control_block *ctl, int32_t time_limit);
// Called when an abort must wait for pending requests: an empty hook, 0.
int32_t asf_driver_interrupt(asf_control_block *ctl);
}
