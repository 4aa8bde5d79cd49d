// Radix-64 text from outside (connection request tails): decoding any bytes
// stays inside the output size the count gives, and encoding the result
// gives back a text that decodes to the same bytes.
// fuzz-libs: tavl_oslib
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "oslib/radix64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  int32_t n = static_cast<int32_t>(size);
  std::vector<unsigned char> out(n * 3 / 4 + 1);
  os_radix64_decode(reinterpret_cast<const char *>(data), out.data(), n);
  int32_t bytes = n / 4 * 3 + (n % 4 == 3 ? 2 : n % 4 == 2 ? 1 : 0);
  std::vector<char> text(os_radix64_encoded_len(bytes) + 1);
  os_radix64_encode(out.data(), text.data(), bytes);
  std::vector<unsigned char> again(bytes + 1);
  os_radix64_decode(text.data(), again.data(), os_radix64_encoded_len(bytes));
  if (memcmp(out.data(), again.data(), bytes) != 0) __builtin_trap();
  return 0;
}
