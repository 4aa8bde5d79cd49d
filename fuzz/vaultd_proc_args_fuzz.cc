// Arguments of the agent's procedures 2, 12, 13, 14, 16 and 31 and the ASDF
// sections and save files of a media stream (copied to a client stream): any bytes decode or fail without reading past
// the input, every decoded count and text stays inside its bound, and freeing
// releases all. The first byte chooses the decoder.
// fuzz-libs: tavl_storage_agent
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cstdlib>
#include <vector>

#include "storage_agent/agent_recover.h"
#include "storage_manager/qtr.h"

namespace {

// A null text passes, since a decoder may leave the pointer unset. The bound is inclusive: a text
// of exactly `bound` characters is accepted and one more traps.
void check_text(const char *s, size_t bound) {
  if (s != nullptr && strlen(s) > bound) __builtin_trap();
}

// Each count is checked before it is used as a loop limit, so an oversized one traps before
// anything is indexed by it.
void check_list(const psv_rlist *l) {
  if (l == nullptr) return;
  if (l->psv_rlist_len > PSV_RLIST_MAX) __builtin_trap();
  for (u_int i = 0; i < l->psv_rlist_len; ++i) {
    const psv_rentry &e = l->psv_rlist_val[i];
    if (e.groups.groups_len > PSV_GROUP_MAX) __builtin_trap();
    for (u_int g = 0; g < e.groups.groups_len; ++g) {
      if (e.groups.groups_val[g].psv_piecegroup_len > PSV_PIECE_MAX) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  // The decoders read from a heap copy without the selector byte, so a sanitizer can notice a read
  // past its end. The XDR stream points into this copy, which must outlive it.
  std::vector<char> bytes(data + 1, data + size);
  XDR x;
  xdrmem_create(&x, bytes.data(), static_cast<u_int>(bytes.size()), XDR_DECODE);
  // Selector 6 has no case of its own and goes to the section reader in the default branch; a
  // first byte of 14, for instance, gives 14 % 8 = 6.
  switch (data[0] % 8) {
    case 0: {
      int32_t cid = 0;
      xdr_int32_t(&x, &cid);
      break;
    }
    case 1: {
      PSV_RETRIEVE_args a;
      // The free pass below also runs after a decode that failed midway, so pointers it never
      // reached must be null.
      memset(&a, 0, sizeof a);
      if (xdr_PSV_RETRIEVE_args(&x, &a)) check_list(a.list);
      xdr_PSV_RETRIEVE_args(&qtr_xdr_free, &a);
      break;
    }
    case 2: {
      PSV_VERSIONS_args a;
      memset(&a, 0, sizeof a);
      if (xdr_PSV_VERSIONS_args(&x, &a)) {
        check_text(a.query.name, PSV_PATH_MAX);
        psv_qbuf q;
        // The query built from the decoded one and its selector has to keep the same name bound.
        index_setquery(&a.query, a.selector, &q);
        check_text(q.name, PSV_PATH_MAX);
      }
      xdr_PSV_VERSIONS_args(&qtr_xdr_free, &a);
      break;
    }
    case 3: {
      PSV_LOOKUP_args a;
      memset(&a, 0, sizeof a);
      if (xdr_PSV_LOOKUP_args(&x, &a)) check_text(a.query.name, PSV_PATH_MAX);
      xdr_PSV_LOOKUP_args(&qtr_xdr_free, &a);
      break;
    }
    case 4: {
      PSV_RSTART_args a;
      memset(&a, 0, sizeof a);
      if (xdr_PSV_RSTART_args(&x, &a)) check_list(a.list);
      xdr_PSV_RSTART_args(&qtr_xdr_free, &a);
      break;
    }
    case 5: {
      PSV_VOLUMES_args a;
      memset(&a, 0, sizeof a);
      if (xdr_PSV_VOLUMES_args(&x, &a) && a.queries.queries_len > PSV_VOLQ_MAX) __builtin_trap();
      xdr_PSV_VOLUMES_args(&qtr_xdr_free, &a);
      break;
    }
    case 7: {
      agent_ctx ctx;
      memset(&ctx, 0, sizeof ctx);
      ctx.sc = psv_getsc();
      psv_sc_init(ctx.sc);
      // The client stream can hold 65536 bytes, and the position check after the copy traps if it
      // went beyond them.
      std::vector<char> out(1 << 16);
      XDR client;
      xdrmem_create(&client, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
      agent_copy_save_files(&client, &x, &ctx);
      if (xdr_getpos(&client) > out.size()) __builtin_trap();
      xdr_destroy(&client);
      free(ctx.section);
      break;
    }
    default: {
      char *buf = nullptr;
      int32_t cap = 0, len = 0;
      // The buffer and its capacity carry over from one section to the next, so it is freed once,
      // after the loop.
      for (int i = 0; i < 64; ++i) {
        asdf_section sec = {0, 0, nullptr};
        if (!asdf_read_section(&x, 1, &sec, &buf, &cap, &len)) break;
        if (sec.length > static_cast<uint32_t>(cap) || sec.length > bytes.size()) __builtin_trap();
        if (sec.type < ASDF_TYPE_DATA_MIN) break;
      }
      free(buf);
      break;
    }
  }
  xdr_destroy(&x);
  return 0;
}
