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
// "taverlin"); 16 (module verification) the association's module chain
// runs its accepting handshake (net/csm_assoc.h) over a copy of the
// client's credential part, which must then name a user (kinds 1, 16 or
// 17, a non-empty name; else -25590), and os_trust_remote_user accepts that
// user without a password (no logon); any other kind -25561. A failed check
// is status 8 with the reason as secondary code (-951 wrong password,
// message the user; -954 no host; -956 not trusted, message "(user@host)";
// a failure of the module chain: its CSM code, with its message); the
// accepted association is then handed out for the caller to refuse
// (respond kind 7) or abort.
//
// Verify (type 20): the verification kind is the association's, where
// 0x1000000 becomes 16 when the entry names a module and the client's
// service is not "srvtavl", else 1; a client without credentials stands
// for the process user (kind 17; without one a module verification still
// runs, and the module must name the user). For kind 16 the verification
// request goes first: a raw connection is open at once (state 20); a client
// below version 61 (state 17) is status 8 with -25564; otherwise (state 13)
// the code word 110, the binary message with the negotiated names and
// version and no part, and the trailer go out through the multiplexer's
// respond operation (states 14, then 15: the respond that follows sends the
// confirmation, code word 111). The host the check trusts is the
// transport's peer address, never one the client's request named.
//
// Respond: kind 0 accepts, 7 refuses; the version asked may only lower
// the association's (-25549). A raw connection sends nothing: it is open
// (state 20) after an accept, or failed (100) after a refusal, also after
// a module verification left it open. The reply is the code word 100, the binary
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
  ASF_E_VERIFY_OLD = -25564,  // module verification with a client below version 61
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
