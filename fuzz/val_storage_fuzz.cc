// Column values from outside (row and message bytes): any storage bytes of
// any column type and length read into a descriptor whose character count
// stays inside the storage, and that descriptor converts into every column
// type and host type without writing past their sizes. Byte 0 picks the
// column type, bytes 1-2 its length (big-endian), byte 3 the target length;
// the rest is the storage.
// fuzz-libs: tavl_runtime
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "runtime/val_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size > 4096) return 0;
  const int32_t type = data[0] & 0x1F;
  const int32_t len = (int32_t)(data[1] << 8 | data[2]) & 0x7FFF;
  const int32_t target_len = data[3];
  // A VARCHAR of length 0 mod 256 is as long as its length byte says.
  int32_t need = val_storage_size(type, len);
  if ((type == SQL_VARCHAR || type == SQL_NVARCHAR) && (len & 0xFF) == 0) need = 256;
  if (type == SQL_CHAR || type == SQL_NCHAR) need = len;
  if (need < 1) need = 1;
  std::vector<unsigned char> storage((size_t)need, 0);
  memcpy(storage.data(), data + 4, size - 4 < (size_t)need ? size - 4 : (size_t)need);
  val_desc d;
  memset(&d, 0, sizeof d);
  // Only a packed column whose length asks for more bytes than its storage
  // holds is refused.
  const int32_t rc = val_from_storage(storage.data(), type, len, &d);
  const bool packed = type == SQL_DECIMAL || type == SQL_MONEY || type == SQL_DATETIME ||
                      type == SQL_INTERVAL;
  if (rc != 0) {
    if (!packed || rc != -1260) __builtin_trap();
    return 0;
  }
  const int t = d.type & 0xFF;
  const bool chars = t == SQL_CHAR || t == SQL_NCHAR || t == SQL_VARCHAR || t == SQL_NVARCHAR;
  if (chars) {
    const auto *b = reinterpret_cast<const unsigned char *>(d.value.chars.bytes);
    if (d.value.chars.count < 0 || b < storage.data() ||
        b + d.value.chars.count > storage.data() + storage.size())
      __builtin_trap();
  }
  for (int32_t to = 0; to <= SQL_NVARCHAR; to++) {
    const int32_t n = val_storage_size(to, target_len << 8 | (target_len & 7));
    std::vector<unsigned char> out((size_t)(n > 0 ? n : 1) + 8, 0xA5);
    val_to_storage(&d, out.data(), to, target_len << 8 | (target_len & 7));
    for (size_t i = out.size() - 8; i < out.size(); i++)
      if (out[i] != 0xA5) __builtin_trap();
  }
  for (int32_t host = HOST_CHAR; host <= HOST_FILE; host++) {
    if (host == HOST_LOCATOR) continue;  // needs a locator descriptor
    const int32_t n = host == HOST_DATETIME || host == HOST_INTERVAL ? 0 : (target_len & 0x7F) + 1;
    const int32_t size_host = val_storage_size(host, n);
    std::vector<unsigned char> out((size_t)(size_host > 0 ? size_host : 1) + 8, 0xA5);
    int16_t ind = 0;
    val_to_host(&d, out.data(), host, n, &ind);
    for (size_t i = out.size() - 8; i < out.size(); i++)
      if (out[i] != 0xA5) __builtin_trap();
  }
  return 0;
}
