// Radix-64 encoding of binary header fields. The decode table lives in the
// calling thread's block and is built on its first decode.
#include "oslib/radix64.h"

#include "runtime/rt_tls.h"

namespace {

const char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";

// The value of a character; 0 outside the alphabet, bytes >= 0x80 included
// (they have no slot in the 128-entry table).
inline unsigned value(const unsigned char *table, char c) {
  unsigned char u = (unsigned char)c;
  return u < 128 ? table[u] : 0;
}

}  // namespace

extern "C" void os_radix64_encode(const unsigned char *in, char *out, int32_t count) {
  int32_t i = 0;
  for (; i + 3 <= count; i += 3) {
    unsigned b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
    *out++ = k_alphabet[b0 >> 2];
    *out++ = k_alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *out++ = k_alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
    *out++ = k_alphabet[b2 & 0x3F];
  }
  int32_t rest = count - i;
  if (rest == 1) {
    unsigned b0 = in[i];
    *out++ = k_alphabet[b0 >> 2];
    *out++ = k_alphabet[(b0 & 3) << 4];
  } else if (rest == 2) {
    unsigned b0 = in[i], b1 = in[i + 1];
    *out++ = k_alphabet[b0 >> 2];
    *out++ = k_alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *out++ = k_alphabet[(b1 & 0x0F) << 2];
  }
}

extern "C" void os_radix64_decode(const char *in, unsigned char *out, int32_t count) {
  if (count <= 0) return;
  rt_tls_block *b = rt_tls();
  if (!b->radix64_ready) {
    for (int c = 0; c < 128; c++) b->radix64_decode[c] = 0;
    for (int v = 0; v < 64; v++) b->radix64_decode[(unsigned char)k_alphabet[v]] = (unsigned char)v;
    b->radix64_ready = 1;
  }
  const unsigned char *t = b->radix64_decode;
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    unsigned s0 = value(t, in[i]), s1 = value(t, in[i + 1]), s2 = value(t, in[i + 2]),
             s3 = value(t, in[i + 3]);
    *out++ = (unsigned char)((s0 << 2) | (s1 >> 4));
    *out++ = (unsigned char)(((s1 << 4) | (s2 >> 2)) & 0xFF);
    *out++ = (unsigned char)(((s2 << 6) | s3) & 0xFF);
  }
  int32_t rest = count - i;
  if (rest >= 2) {
    unsigned s0 = value(t, in[i]), s1 = value(t, in[i + 1]);
    *out++ = (unsigned char)((s0 << 2) | (s1 >> 4));
    if (rest == 3) {
      unsigned s2 = value(t, in[i + 2]);
      *out++ = (unsigned char)(((s1 << 4) | (s2 >> 2)) & 0xFF);
    }
  }
}
