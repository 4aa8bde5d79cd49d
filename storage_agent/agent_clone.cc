// Clone sessions: the agent does not serve them yet; a clone start fails
// through its ctxinfo reply, so the starting server learns why.
#include <errno.h>

#include <cstring>

#include "storage_agent/agent.h"

int agent_clone(agent_ctx *ctx, pelmsvc_parms *, pelmauth_ocred *, ctxinfo *reply) {
  std::memset(reply, 0, sizeof *reply);
  agent_set_error(&reply->st, ENOSYS, "clone sessions are not served");
  agent_ctx_close(ctx, 0);
  return 0;
}
