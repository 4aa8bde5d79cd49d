// The radix-64 text form of binary header fields: alphabet A-Z a-z 0-9 "."
// "_", no padding, no terminating NUL. A plain encoding, not a secret.
#pragma once
#include <stdint.h>

extern "C" {
// Writes 4 * (count / 3) characters plus 0, 2 or 3 for a final 0, 1 or 2
// bytes. A count <= 0 writes nothing.
void os_radix64_encode(const unsigned char *in, char *out, int32_t count);
// Reads count characters: each group of 4 gives 3 bytes, a final 3 give 2,
// a final 2 give 1, a final single character gives nothing. A character
// outside the alphabet (any byte >= 0x80 too) counts as value 0.
void os_radix64_decode(const char *in, unsigned char *out, int32_t count);
}

// The bytes os_radix64_encode writes for count input bytes.
inline int32_t os_radix64_encoded_len(int32_t count) {
  return count <= 0 ? 0 : 4 * (count / 3) + (count % 3 ? count % 3 + 1 : 0);
}
