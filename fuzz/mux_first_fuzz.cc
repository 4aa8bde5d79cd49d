// First messages of accepted connections from outside: the classification
// reads only the bytes received and hands out a payload offset inside them
// or a header that claims no more than a frame holds.
// fuzz-libs: tavl_net tavl_runtime tavl_locale tavl_oslib tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "net/asf_mux_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  std::vector<unsigned char> copy(data, data + size);
  mux_frame_header h{};
  int32_t skip = -1;
  if (sl_mux_first_header(copy.data(), static_cast<int32_t>(size), &h, &skip) == 0) {
    if (skip < 0 || static_cast<size_t>(skip) > size) abort();
    if (h.type != 1 || h.length < 7 || h.length > MUX_FRAME_MAX) abort();
  }
  return 0;
}
