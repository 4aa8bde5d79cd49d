// OPTIONS texts of sqlhosts entries (registry values, 255 characters at
// most): any text parses to 0, -27004 or -406, leaves the entry's text as it
// was, and a parsed buffer size is 0 or within 140..32768. The first byte
// chooses a TCP or a pipe driver.
// fuzz-libs: tavl_net
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "net/asf_assoc.h"
#include "net/sqlhosts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  sqlhosts_entry e{};
  strcpy(e.suffix, (data[0] & 1) ? "soctcp" : "ipcnmp");
  size_t n = size - 1 < 255 ? size - 1 : 255;
  memcpy(e.options, data + 1, n);
  char before[sizeof e.options];
  memcpy(before, e.options, sizeof before);
  asf_options o;
  int32_t rc = sqlhosts_parse_options(&e, &o);
  if (rc != 0 && rc != -27004 && rc != -406) __builtin_trap();
  if (memcmp(before, e.options, sizeof before) != 0) __builtin_trap();
  if (rc == 0) {
    if (o.bufsize != 0 && (o.bufsize < 140 || o.bufsize > 32768)) __builtin_trap();
    if (o.csm && o.mux != 0) __builtin_trap();
    if (strnlen(o.g, sizeof o.g) == sizeof o.g || strnlen(o.e, sizeof o.e) == sizeof o.e) __builtin_trap();
    os_pool_free(ASF_POOL_ASSOC, o.csm);
  } else if (o.csm) {
    __builtin_trap();
  }
  return 0;
}
