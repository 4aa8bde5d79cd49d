// Start arguments of the agent, as the storage manager's server writes them on
// the agent's standard input: plain XDR items, in this order.
//
//   1  client name                 xdr_psvname (at most 255 bytes)
//   2  index name                  xdr_psvname
//   3  start record                xdr_ctxstart_pools
//   4  transport                   xdr_svcinfo: 16 bytes of name ("tcp",
//                                  "spx"), NUL padded, then the descriptor
//   5  xid                         unsigned 32-bit
//   6  ns                          unsigned 32-bit
//   7  access index                unsigned 32-bit; 0: index parameters unused
//   8  save-set cut-off, bytes     unsigned 32-bit; 0: none
//   9  index service parameters    xdr_pointer of xdr_pelmsvc_parms (16 bytes)
//   10 credential for 9            xdr_pelmauth_ocred
//   11 media service parameters    xdr_pointer of xdr_pelmsvc_parms
//   12 credential for 11           xdr_pelmauth_ocred
//   -- read once the transport exists:
//   13 caller port                 32-bit
//   14 caller address length       32-bit, 0 to 16
//   15 caller address              16 bytes (xdr_opaque)
//
// agent_decode_start decodes items 1 to 12 and returns 1, or 0 at the first
// that fails; agent_decode_caller decodes 13 to 15. agent_free_start releases
// whatever was decoded (also after a failure).
#ifndef TAVL_STORAGE_AGENT_AGENT_ARGS_H
#define TAVL_STORAGE_AGENT_AGENT_ARGS_H

#include <stdint.h>

#include "storage_manager/psv.h"
#include "storage_manager/qtr.h"

typedef struct agent_start_args {
  char *client;
  char *index;
  ctxstart_pools start;
  svcinfo svc;
  uint32_t xid;
  uint32_t ns;
  uint32_t access_index;
  uint32_t cutoff;
  pelmsvc_parms *iparms;
  pelmauth_ocred icred;
  pelmsvc_parms *mparms;
  pelmauth_ocred mcred;
} agent_start_args;

typedef struct agent_caller {
  int32_t port;
  int32_t addrlen;
  char addr[16];
} agent_caller;

int agent_decode_start(XDR *in, agent_start_args *args);
int agent_decode_caller(XDR *in, agent_caller *caller);
void agent_free_start(agent_start_args *args);
// The transport name of item 4 as text (at most 15 bytes).
void agent_transport_name(const agent_start_args *args, char out[17]);

#endif
