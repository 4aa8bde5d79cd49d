// Start-up of the agent: start arguments from standard input, the transport
// over the inherited socket, the session start and its ctxinfo reply, then the
// service loop.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "storage_agent/agent.h"
#include "storage_agent/agent_args.h"
#include "storage_agent/agent_keys.h"
#include "storage_agent/agent_recover.h"
#include "storage_manager/rsq.h"

namespace {

// "-D5" and "-D 5" both set the level 5; the last one wins.
void scan_debug(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-D", 2) != 0) continue;
    // With "-D" "5" the increment also consumes the value, so it is not scanned as an option. A
    // bare "-D" at the end takes the other branch, where atoi of the empty rest gives 0.
    if (argv[i][2] == 0 && i + 1 < argc) {
      Debug = atoi(argv[++i]);
    } else {
      Debug = atoi(argv[i] + 2);
    }
  }
}

// Everything after the arguments are decoded: free them, end the input.
int finish(agent_start_args *a, XDR *in, ctxinfo *reply, SVCXPRT *xprt) {
  // Callers pass null for whatever does not exist yet. The result is always 1, so a failing start
  // can clean up and return its exit status in one statement.
  agent_volume_location(nullptr);
  agent_free_start(a);
  XDR_DESTROY(in);
  if (reply != nullptr) xdr_ctxinfo(&qtr_xdr_free, reply);
  if (xprt != nullptr) SVC_DESTROY(xprt);
  return 1;
}

}  // namespace

// Each return here gives 1, the one after the service loop included, so a caller cannot tell a
// served session from a failed start by this value.
int vaultd_main(int argc, char **argv) {
  const char *argv0 = argc > 0 ? argv[0] : "vaultd";
  setMyname(argv0);
  print_timestamps(1);
  wjinit();
  agent_pid = getpid();
  find_origin(argv0);
  locatecore(find_psvcoresdir("vaultd"));
  pb_event ev = {1, 0, 0};
  regevent(13, &ev);
  // Standard input is read as bytes already; there is no text mode to leave.

  if (geteuid() != 0) {
    printerr("%s", agent_msg(11, "this command can only be run by psvd\n"));
    return 1;
  }
  // Has to come before the first pb_dprintf, as those messages depend on the level set here.
  scan_debug(argc, argv);
  while (agent_debug_hold) {
    printerr("pid %u waiting to be debugged...\n", static_cast<unsigned>(agent_pid));
    snooze(10);
  }

  char why[256];
  const char *keyfile = agent_keyfile_path();
  // Loaded before standard input is touched, so a refused key file ends the start with no argument
  // decoded and no reply sent.
  if (!agent_load_keys(keyfile, why, sizeof why)) {
    printerr("cannot use key file `%s': %s\n", keyfile, why);
    return 1;
  }
  pelm_authinit(getlocalhost(), 0, 11, agent_auth_identity);

  XDR in;
  // Returns directly instead of through finish, because neither the stream nor the arguments exist
  // yet.
  if (!xdrfd_create(&in, 0, XDR_DECODE)) return 1;
  agent_start_args a;
  // Decoding can fail halfway, and finish then frees the whole structure; the zeroes keep members
  // that were not reached from looking like allocated pointers.
  std::memset(&a, 0, sizeof a);
  if (!agent_decode_start(&in, &a)) {
    printerr("%s", agent_msg(12, "error decoding arguments\n"));
    return finish(&a, &in, nullptr, nullptr);
  }
  const int mode = a.start.mode;
  if (mode != MODE_SAVE && mode != MODE_RECOVER && mode != MODE_CLONE) {
    printerr(agent_msg(13, "Invalid cs_mode: %d\n"), mode);
    return finish(&a, &in, nullptr, nullptr);
  }
  // 0 passes through unchanged, 0x7FFFF becomes 0x80000, and anything from 0x80000 up is kept as
  // given.
  if (a.cutoff != 0 && a.cutoff < 0x80000) a.cutoff = 0x80000;

  const char *first = argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
  if (first != nullptr && Debug >= 1) {
    char cut[64] = "";
    if (a.cutoff != 0 && mode == MODE_SAVE) snprintf(cut, sizeof cut, " (SS cutoff %s)", psv_amount_bytes(a.cutoff));
    pb_dprintf(1, "pid %u %s%s\n", static_cast<unsigned>(agent_pid), first, cut);
  }
  pb_dprintf(1, "pid %u client=`%s' index=`%s' name=`%s'\n", static_cast<unsigned>(agent_pid), a.client, a.index,
             a.start.ssname);
  pb_dprintf(2, "%s index ns=%lu expiry=%lu savetime=%lu opts=%lu\n", agent_mode_name(mode),
             static_cast<unsigned long>(a.ns), static_cast<unsigned long>(a.start.expiry),
             static_cast<unsigned long>(a.start.savetime), static_cast<unsigned long>(a.start.opts));
  char transport[17];
  agent_transport_name(&a, transport);
  pb_dprintf(3, "transport=`%s' fd=%d xid=%lu access_idx=%u\n", transport, a.svc.fd,
             static_cast<unsigned long>(a.xid), a.access_index);

  const int fd = a.svc.fd;
  // Descriptor 0 is refused along with negative ones, since standard input is already in use for
  // the start arguments.
  if (fd <= 0) {
    printerr(agent_msg(14, "bad fd #%d\n"), fd);
    return finish(&a, &in, nullptr, nullptr);
  }
  SVCXPRT *xprt = nullptr;
  if (std::strcmp(transport, "tcp") == 0) {
    // Keepalive probes let an idle connection notice that its peer is gone; they are set for tcp
    // only, while both transports get the same buffer sizes.
    wjsetsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    wjsetsockopt(fd, SOL_SOCKET, SO_RCVBUF, 30720);
    wjsetsockopt(fd, SOL_SOCKET, SO_SNDBUF, 30720);
    xprt = qtr_svcfd_create(fd, 0x4800, 61440);
  } else if (std::strcmp(transport, "spx") == 0) {
    wjsetsockopt(fd, SOL_SOCKET, SO_RCVBUF, 30720);
    wjsetsockopt(fd, SOL_SOCKET, SO_SNDBUF, 30720);
    xprt = svcfdspx_create(fd, 0x4800, 61440);
  } else {
    printerr(agent_msg(15, "don't know how to deal with `%s' transport\n"), transport);
    return finish(&a, &in, nullptr, nullptr);
  }
  if (xprt == nullptr) {
    printerr(agent_msg(16, "failed to create `%s' transport on fd #%d\n"), transport, fd);
    return finish(&a, &in, nullptr, nullptr);
  }
  agent_caller caller;
  // The caller's address is the next item on standard input after the start arguments, so the
  // input stream must stay open until here. From this point on a failure also has to destroy the
  // transport.
  if (!agent_decode_caller(&in, &caller)) {
    printerr(agent_msg(17, "failed to decode `%s' transport address\n"), transport);
    return finish(&a, &in, nullptr, xprt);
  }
  // The socket was inherited already connected, so the peer's port and address are filled in by
  // hand. The whole address array is copied, while xp_addrlen says how much of it counts.
  xprt->xp_port = static_cast<u_short>(caller.port);
  xprt->xp_addrlen = caller.addrlen;
  std::memcpy(&xprt->xp_raddr, caller.addr, sizeof caller.addr);
  // The first reply below answers a call that was never read through this transport, so its
  // transaction id must be set here for the client to match the two.
  if (!SVC_CONTROL(xprt, QTR_CTL_SET_XID, &a.xid)) {
    printerr(agent_msg(18, "failed to set xid for `%s' transport on fd #%d\n"), transport, fd);
    return finish(&a, &in, nullptr, xprt);
  }

  agent_ctx *ctx = agent_ctx_open(a.index, a.client, &a.start, a.ns, a.access_index, xprt, a.cutoff);
  if (a.access_index == 0) {
    // Freeing through xdr_pointer also sets iparms to null, so svcpsv_start gets no index
    // parameters and agent_free_start does not free them a second time.
    xdr_pointer(&qtr_xdr_free, reinterpret_cast<char **>(&a.iparms), sizeof(pelmsvc_parms),
                QTR_XDRPROC(xdr_pelmsvc_parms));
  }
  ctxinfo reply;
  std::memset(&reply, 0, sizeof reply);
  int started;
  if (mode == MODE_CLONE) {
    started = agent_clone(ctx, a.mparms, &a.mcred, &reply);
    if (!started) pb_dprintf(1, "failed to execute %s\n", agent_mode_name(mode));
  } else {
    started = svcpsv_start(ctx, a.iparms, &a.icred, a.mparms, &a.mcred, &reply);
    if (!started) pb_dprintf(1, "startup failed for %s:%s\n", a.index, a.start.ssname);
  }
  // Sent after a failed start as well, because the reply is what carries the error text to the
  // client. If sending fails, the session is not served even though it started.
  if (!svc_sendreply(xprt, QTR_XDRPROC(xdr_ctxinfo), reinterpret_cast<char *>(&reply))) {
    pb_dprintf(1, "failed to send ctxinfo reply\n");
    started = 0;
  }
  // The arguments, the input stream and the reply are released before the service loop, so they
  // are not held for the length of the session.
  agent_free_start(&a);
  XDR_DESTROY(&in);
  xdr_ctxinfo(&qtr_xdr_free, &reply);

  if (started) {
    // Protocol 0 adds the dispatcher to this process only and leaves the port mapper alone, which
    // suits a program reached over a single inherited connection.
    if (!svc_register(xprt, AGENT_PROG, AGENT_VERS, agent_dispatch, 0)) {
      printerr(agent_msg(19, "failed to register prog %lu, vers %lu\n"), static_cast<unsigned long>(AGENT_PROG),
               static_cast<unsigned long>(AGENT_VERS));
    } else {
      SVC_CONTROL(xprt, QTR_CTL_SET_NAME, const_cast<char *>("psvserv"));
      pb_dprintf(5, "entering svc_run loop...\n");
      qtr_svc_run();
      // The loop returns once the transport is gone (destroyed by it).
      xprt = nullptr;
    }
  }
  agent_volume_location(nullptr);  // the device cache of the recover procedures
  // Still set only when the start or the registration failed; after the loop the pointer is null
  // and the transport must not be destroyed twice.
  if (xprt != nullptr) SVC_DESTROY(xprt);
  return 1;
}
