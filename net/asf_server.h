// The server side of the association services: listen (type 1), accept
// (4), verify (20) and respond (5), over the same dispatch, state table and
// pending records as the client side.
//
// Listen kinds: 0 a new listener on the request's address (resolved
// without a DBPATH search; a literal "host|port|driver" names it
// directly), 1 close the listening end point, 2 listen again, 3 a new
// listener on a dynamic address (this host and, for a TCP protocol, a port
// 20480 + (seconds & 0x4FFF); the address line is appended to
// "TAVLTMP/.dynamic_listener", a file created with owner-only permissions).
// Server types "raw" and "dr" listen on the driver alone; any other type
// through the multiplexer, which reads each client's first message.
//
// Accept takes one client: a binary request (code word 100, tag 'e') or a
// text request ("db..."), anything else -408. On a multiplexed listener
// ("host|service|sqlmux") the client is a session opened on a connection
// that a plain listener of this process accepted (net/asf_mux_server.h).
// The client's host for the peer identity is the one the request carried,
// else the transport's peer address; the user check always uses the
// transport's peer address, never a host the client names.
//
// Accept modes: 1 synchronous; 2 asynchronous: the working copy's callback
// becomes asf_accept_continue, the first message is read in the calling
// thread, and the continuation finishes the accept (user check, link into
// the accepted list, or the internal abort of a failure) and completes the
// request: the caller's block gets the result and the caller's callback is
// called once, before asf_request returns 0. A failure before the accept
// starts returns -1 without a callback. Any other mode: -25563.
//
// User check by verification kind: 0 accepted; 1 the client's credentials
// must be of kind 1 (else -25561) and os_trust_remote_user accepts them
// (the process's system account stands for the administrative user
// "taverlin"); 16 (module verification) is not served by this build
// (-25592); any other kind -25561. A failed check is status 8 with the
// reason as secondary code (-951 wrong password, message the user; -954 no
// host; -956 not trusted, message "(user@host)"); the accepted association
// is then handed out for the caller to refuse (respond kind 7) or abort.
//
// Respond: kind 0 accepts, 7 refuses; the version asked may only lower
// the association's (-25549). The reply is the code word 100, the binary
// message carrying the server's names (never the client's credentials)
// and the respond part, and the trailer; a client below version 60 gets the
// old reply, which needs a status part (-25569).
#pragma once
#include <stdint.h>

#include "net/asf_records.h"

enum {
  ASF_E_LISTEN_KIND = -25564,
  ASF_E_VERSION_HIGHER = -25549,
  ASF_E_VERIFY_KIND = -25561,
};

extern "C" {
// The user check of an accepted association for verification kind `kind`
// with the client's credentials and the transport's peer host: 0, or -1
// with status 8 and the reason in the secondary code.
int32_t asf_check_user(asf_control_block *cb, asf_assoc *a, int32_t kind, asf_credentials *cred,
                       const char *peer_host);
// The continuation of an asynchronous accept (work: the listener's working
// copy of the request).
void asf_accept_continue(asf_control_block *work, asf_request_block *req);
}
