// The image of an association in a hand-off block from outside (a pipe
// inherited from the parent): the association parameters, the peer
// identity, the protocol and multiplexer records and the driver binding
// are read into a new association of the role the first byte selects, and
// whatever was rebuilt is freed again; nothing is read past the image and
// no descriptor that is not a socket is taken.
// fuzz-libs: tavl_net tavl_runtime tavl_locale tavl_oslib tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_flat.h"
#include "net/asf_handoff.h"
#include "net/asf_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 2056) return 0;
  std::vector<uint32_t> words((size + 3) / 4);
  memcpy(words.data(), data + 1, size - 1);
  asf_flat_buffer *flat = asf_flat_new(0, ASF_POOL_ASSOC, words.data(), static_cast<int32_t>(size - 1));
  if (!flat) return 0;
  char area[2] = {0, 0};
  asf_control_block cb{};
  asf_assoc *a = asf_assoc_create(&cb, data[0] % 3 + 1, area);
  if (a) {
    cb.assoc = a;
    asf_assoc_restore(&cb, flat);
    asf_request_block abort_req;
    asf_request_size(ASF_ASSOCABORT, &abort_req);
    asf_control_block c{};
    c.assoc = a;
    c.mode = ASF_MODE_SYNC;
    asf_end_assoc(&c, ASF_ASSOCABORT, &abort_req);
    asf_assoc_destroy(a);
  }
  asf_flat_free(flat);
  return 0;
}
