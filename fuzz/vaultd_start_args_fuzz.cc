// Start items of vaultd (its standard input) and the restart arguments of
// procedures 1 and 15: any bytes decode or fail without reading past the
// input, every decoded text stays inside its bound, and freeing releases all.
// The first byte chooses the decoder.
// fuzz-libs: tavl_storage_agent
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "storage_agent/agent_args.h"
#include "storage_manager/qtr.h"

namespace {

void check_text(const char *s, size_t bound) {
  if (s != nullptr && strlen(s) > bound) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::vector<char> bytes(data + 1, data + size);
  XDR x;
  xdrmem_create(&x, bytes.data(), static_cast<u_int>(bytes.size()), XDR_DECODE);
  switch (data[0] % 3) {
    case 0: {
      agent_start_args a;
      memset(&a, 0, sizeof a);
      if (agent_decode_start(&x, &a)) {
        check_text(a.client, PSV_NAME_MAX);
        check_text(a.index, PSV_NAME_MAX);
        check_text(a.start.ssname, PSV_TEXT_MAX);
        if (a.start.pools.psv_attrlist_len > PSV_LIST_MAX) __builtin_trap();
        if (a.icred.token.token_len > PSV_TOKEN_MAX) __builtin_trap();
        char name[17];
        agent_transport_name(&a, name);
        if (strlen(name) > 15) __builtin_trap();
        agent_caller c;
        if (agent_decode_caller(&x, &c) && (c.addrlen < 0 || c.addrlen > 16)) __builtin_trap();
      }
      agent_free_start(&a);
      break;
    }
    case 1: {
      PSV_START_args a;
      memset(&a, 0, sizeof a);
      if (xdr_PSV_START_args(&x, &a)) check_text(a.start.ssname, PSV_TEXT_MAX);
      xdr_PSV_START_args(&qtr_xdr_free, &a);
      break;
    }
    default: {
      PSV_START_POOLS_args a;
      memset(&a, 0, sizeof a);
      if (xdr_PSV_START_POOLS_args(&x, &a)) {
        for (u_int i = 0; i < a.start.pools.psv_attrlist_len; ++i) {
          check_text(a.start.pools.psv_attrlist_val[i].name, PSV_NAME_MAX);
        }
      }
      xdr_PSV_START_POOLS_args(&qtr_xdr_free, &a);
      break;
    }
  }
  xdr_destroy(&x);
  return 0;
}
