// The named-pipe transport driver "ipcnmp" (id 16, family "namedpipe"):
// an association over the Win32 named pipe \\host\PIPE\service.
//
// Address text "host|service|protocol" (at most 399 bytes; the protocol is
// ignored): host at most 15 bytes, service at most 275. The pipe path uses
// "." for the host when it equals the local computer name without regard
// to case (the host part is empty when the computer name cannot be read).
//
// Client: connect opens the pipe. A busy pipe (all instances taken) is
// opened again after sleeping TAVL_NPIPE_CONN_TIMEOUT seconds (default 3,
// also when set but empty), TAVL_NPIPE_CONN_RETRY times (default 60; a value
// of 0 or one that is not a number still gives one renewed open); a pipe
// still busy after that, or an open failing otherwise during the loop,
// ends the connect with -908. Any other open failure is -25580. Sleeps go
// through the platform layer's sleep (the stand-in's replaceable Sleep).
//
// Server: listen keeps only the address; each accept creates one pipe
// instance (duplex, byte mode, blocking, unlimited instances, buffers of
// the driver's buffer size, a 30-second default time-out, not inherited), waits for one client on it and
// hands the connected instance to the accepted association.
//
// Handles are made with the overlapped flag, but every read, write and
// client wait is issued without an overlapped record and completes before
// the call returns.
//
// No urgent data, no save or restore, no handle option, no wait: those
// slots report -25592. The secondary code is always the per-thread error
// number in Unix numbering.
#pragma once
#include <stdint.h>

#include "net/asf_driver.h"
#include "win32/w32_types.h"

struct ipc_pipe_state {
  HANDLE handle;    // null: none
  int32_t words[3];
  int32_t busy;     // 1 while the server's instances are all busy during a connect
  int32_t code;     // 2 listening, 3 accepting, 4 sending, 5 receiving
};

enum { ASF_PIPE_HOST_ROOM = 16, ASF_PIPE_SERVICE_ROOM = 276, ASF_PIPE_PATH_ROOM = 300 };

extern "C" {
extern const asf_driver_ops asf_pipe_ops;

int32_t asf_pipe_init(asf_control_block *ctl, asf_init_params *req, int32_t id, const char *name);
int32_t asf_pipe_terminate(asf_control_block *ctl, asf_flags_params *req);
int32_t asf_pipe_connect(asf_driver_block *drv, asf_driver_request *req, asf_control_block *ctl);
int32_t asf_pipe_listen(asf_driver_block *drv, asf_driver_request *req, int32_t mode, asf_control_block *ctl);
// The not-supported restore (status -25592).
int32_t asf_pipe_restore(asf_driver_block *drv, asf_flat_buffer *flat, asf_control_block *ctl);
int32_t asf_pipe_parse(const char *text, asf_addr_rec *addr, asf_control_block *ctl, asf_driver_block *drv);
// Writes the pipe path of the address into native (ASF_PIPE_PATH_ROOM bytes): 0.
int32_t asf_pipe_build_native(asf_addr_rec *addr, void *native);
}
