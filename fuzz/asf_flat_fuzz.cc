// Hand-off images from outside (a pipe inherited from the parent): the
// readers of the service record, the environment list, the identity block,
// the address and the name-list records and the association parameters stay
// inside the image, whatever its offsets and counts say.
// fuzz-libs: tavl_net tavl_runtime tavl_locale tavl_oslib tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_flat.h"
#include "net/asf_records.h"
#include "net/asf_release.h"
#include "oslib/os_prims.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  std::vector<uint32_t> words((size + 3) / 4);
  memcpy(words.data(), data + 1, size - 1);
  int32_t n = static_cast<int32_t>(size - 1);
  asf_flat_buffer *r = asf_flat_new(0, ASF_POOL_ASSOC, words.data(), n);
  if (!r) return 0;
  switch (data[0] % 6) {
    case 0: asf_release_service_rec(ASF_POOL_ASSOC, asf_flat_get_service(r, 0)); break;
    case 1: asf_release_env_list(ASF_POOL_ASSOC, asf_flat_get_env(r, 0)); break;
    case 2: {
      asf_identity id{};
      int32_t a = 0, b = 0;
      char *home = nullptr;
      if (asf_flat_get_identity(r, 0, &id, &a, &b, &home) == 0) {
        asf_release_identity(ASF_POOL_ASSOC, &id);
        os_pool_free(ASF_POOL_ASSOC, home);
      }
      break;
    }
    case 3: asf_release_address_ref(ASF_POOL_ASSOC, asf_flat_get_address(r, 0)); break;
    case 4: asf_release_name_list_ref(ASF_POOL_ASSOC, asf_flat_get_name_list(r, 0)); break;
    default: {
      // The association parameters of a role, taken from the second byte.
      asf_assoc_params params{};
      if (asf_flat_get_params(r, size > 1 ? data[1] % 4 : 1, 0, &params) == 0)
        asf_release_assoc_params(ASF_POOL_ASSOC, &params);
      break;
    }
  }
  asf_flat_free(r);
  return 0;
}
