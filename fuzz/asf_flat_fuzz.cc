// Hand-off images from outside (a pipe inherited from the parent): the
// service record and the environment list readers stay inside the image,
// whatever its offsets and counts say.
// fuzz-libs: tavl_net tavl_runtime tavl_locale tavl_oslib tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_flat.h"
#include "net/asf_records.h"
#include "net/asf_release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  std::vector<uint32_t> words((size + 3) / 4);
  memcpy(words.data(), data + 1, size - 1);
  int32_t n = static_cast<int32_t>(size - 1);
  asf_flat_buffer *r = asf_flat_new(0, ASF_POOL_ASSOC, words.data(), n);
  if (!r) return 0;
  if (data[0] & 1) {
    asf_release_env_list(ASF_POOL_ASSOC, asf_flat_get_env(r, 0));
  } else {
    asf_release_service_rec(ASF_POOL_ASSOC, asf_flat_get_service(r, 0));
  }
  asf_flat_free(r);
  return 0;
}
