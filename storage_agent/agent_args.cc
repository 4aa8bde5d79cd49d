/*
 * Reads the agent's start record and the caller's address item by item from an XDR stream, and
 * releases the record by running the same XDR routines over the freeing stream qtr_xdr_free.
 */
#include "storage_agent/agent_args.h"

#include <cstring>

static_assert(sizeof(pelmsvc_parms) == 16, "service parameters travel as four words");

// The chain stops at the first failing item and leaves the later fields as they came in, so the
// record must be zeroed beforehand for agent_free_start to work after a failure.
int agent_decode_start(XDR *in, agent_start_args *a) {
  return xdr_psvname(in, &a->client) && xdr_psvname(in, &a->index) &&
         xdr_ctxstart_pools(in, &a->start) && xdr_svcinfo(in, &a->svc) && xdr_u_int32_t(in, &a->xid) &&
         xdr_u_int32_t(in, &a->ns) && xdr_u_int32_t(in, &a->access_index) &&
         xdr_u_int32_t(in, &a->cutoff) &&
         xdr_pointer(in, reinterpret_cast<char **>(&a->iparms), sizeof(pelmsvc_parms),
                     QTR_XDRPROC(xdr_pelmsvc_parms)) &&
         xdr_pelmauth_ocred(in, &a->icred) &&
         xdr_pointer(in, reinterpret_cast<char **>(&a->mparms), sizeof(pelmsvc_parms),
                     QTR_XDRPROC(xdr_pelmsvc_parms)) &&
         xdr_pelmauth_ocred(in, &a->mcred);
}

// All 16 address bytes are read whatever addrlen says, which keeps the stream in step.
int agent_decode_caller(XDR *in, agent_caller *c) {
  if (!xdr_int32_t(in, &c->port) || !xdr_int32_t(in, &c->addrlen) || !xdr_opaque(in, c->addr, 16)) {
    return 0;
  }
  // The length says how much of the 16 bytes is the address; more is no address.
  return c->addrlen >= 0 && c->addrlen <= 16;
}

void agent_free_start(agent_start_args *a) {
  xdr_psvname(&qtr_xdr_free, &a->client);
  xdr_psvname(&qtr_xdr_free, &a->index);
  xdr_ctxstart_pools(&qtr_xdr_free, &a->start);
  xdr_pointer(&qtr_xdr_free, reinterpret_cast<char **>(&a->iparms), sizeof(pelmsvc_parms),
              QTR_XDRPROC(xdr_pelmsvc_parms));
  xdr_pelmauth_ocred(&qtr_xdr_free, &a->icred);
  xdr_pointer(&qtr_xdr_free, reinterpret_cast<char **>(&a->mparms), sizeof(pelmsvc_parms),
              QTR_XDRPROC(xdr_pelmsvc_parms));
  xdr_pelmauth_ocred(&qtr_xdr_free, &a->mcred);
}

void agent_transport_name(const agent_start_args *a, char out[17]) {
  std::memcpy(out, a->svc.transport, 16);
  out[16] = 0;
  // A name that fills all 16 bytes is cut to 15 characters.
  out[15] = 0;
}
