// The boot-file line reader of the checker's XBSA input: every line of the
// input is split into its fields; a line that is accepted must hold each text
// field within its limit and NUL-terminated.
// fuzz-libs: tavl_vaultscan tavl_oslib tavl_locale tavl_runtime tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kqutil/vaultscan/arc_kqbar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = (const char *)data;
  size_t start = 0;
  while (start <= size) {
    const void *nl = start < size ? memchr(text + start, '\n', size - start) : nullptr;
    size_t end = nl ? (size_t)((const char *)nl - text) : size;
    arc_boot_line line;
    char why[96];
    if (arc_boot_parse_line(text + start, end - start, &line, why, sizeof why) == 0) {
      if (strnlen(line.space, sizeof line.space) > 18 || strnlen(line.path, sizeof line.path) > 18 ||
          strnlen(line.resource, sizeof line.resource) > 5)
        abort();
      for (const char *e : line.extra)
        if (strnlen(e, 20) > 19) abort();
    } else if (strnlen(why, sizeof why) == sizeof why) {
      abort();
    }
    start = end + 1;
  }
  return 0;
}
