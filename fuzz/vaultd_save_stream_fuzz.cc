// The save stream of procedure 3 (after the context id), copied by the agent
// into a save session's media stream: any bytes end the copy with 1 or 0,
// without reading past the input and without losing track of the session.
// The stand-in storage manager lives in a temporary folder; its media daemon
// refuses the first chunk, so the agent drops every later one and the folder
// does not grow during a long run.
// fuzz-libs: tavl_storage_agent
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "storage_agent/agent.h"
#include "storage_agent/agent_save.h"
#include "storage_manager/rsq.h"

namespace {

agent_ctx *g_ctx = nullptr;
std::string g_root;

void remove_root() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char tmpl[] = "/tmp/vaultd_fuzz_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  setenv("TAVL_SM_ROOT", tmpl, 1);
  g_root = tmpl;
  atexit(remove_root);
  FILE *f = fopen((std::string(tmpl) + "/faults").c_str(), "w");
  if (f == nullptr) abort();
  fputs("mm_chunk2 0\n", f);
  fclose(f);
  uint8_t identity[32];
  memset(identity, 0x5a, sizeof identity);
  pelm_authinit("localhost", 0, 11, identity);

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  SVCXPRT *xprt = qtr_svcfd_create(sv[0], 0x4800, 61440);  // sv[1] stays open: the peer is alive
  agent_pid = getpid();
  static char ssname[] = "fuzz";
  ctxstart_pools start;
  memset(&start, 0, sizeof start);
  start.ssname = ssname;
  g_ctx = agent_ctx_open("fuzzindex", "fuzzclient", &start, 0, 0, xprt, 0);
  pelmsvc_parms mparms = {390103, 0, 5, 0};
  pelmauth_ocred cred;
  cred.flavor = 1;
  cred.token.token_len = sizeof identity;
  cred.token.token_val = reinterpret_cast<char *>(identity);
  ctxinfo reply;
  if (!svcpsv_start(g_ctx, nullptr, nullptr, &mparms, &cred, &reply)) abort();
  xdr_ctxinfo(&qtr_xdr_free, &reply);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> bytes(data, data + size);
  XDR x;
  xdrmem_create(&x, bytes.data(), static_cast<u_int>(bytes.size()), XDR_DECODE);
  agent_save_args args = {g_ctx->cid, nullptr};
  agent_save_records(&x, &args);
  xdr_destroy(&x);
  if (agent_ctx_check(g_ctx->cid) == nullptr) __builtin_trap();
  return 0;
}
