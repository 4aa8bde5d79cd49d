// Module configuration text from outside: every line, cut as the reader
// cuts it, parses into a set or stops with a line error, and the set frees.
// fuzz-libs: tavl_net tavl_runtime tavl_locale tavl_oslib tavl_win32
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "net/csm_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  csm_set *set = new csm_set;
  std::string line;
  auto flush = [&]() {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    int32_t rc = line.empty() ? 0 : csm_parse_line(set, line.c_str());
    line.clear();
    return rc;
  };
  int32_t rc = 0;
  for (size_t i = 0; i < size && rc == 0; ++i) {
    line += static_cast<char>(data[i]);
    if (data[i] == '\n' || data[i] == '\0' || line.size() == 1023) rc = flush();
  }
  if (rc == 0) flush();
  csm_free_set(set);
  return 0;
}
