// Server names from callers (database@server, //server/path, plain
// names): any text splits into a terminated server name of at most 18
// characters and a database name of at most 128, or fails with -909 or -906.
// fuzz-libs: tavl_net
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "net/asf_resolve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  std::string name(reinterpret_cast<const char *>(data), size);
  name = name.c_str();  // a caller's text ends at its first NUL
  char server[19 + 8], db[129 + 8];
  memset(server, 0x55, sizeof server);
  memset(db, 0x55, sizeof db);
  int32_t rc = asf_parse_db_at_server(name.c_str(), server, db);
  if (rc != 0 && rc != -909 && rc != -906) __builtin_trap();
  if (rc == 0 && (strnlen(server, 19) > 18 || strnlen(db, 129) > 128)) __builtin_trap();
  for (size_t i = 19; i < sizeof server; ++i)
    if ((unsigned char)server[i] != 0x55) __builtin_trap();
  for (size_t i = 129; i < sizeof db; ++i)
    if ((unsigned char)db[i] != 0x55) __builtin_trap();
  return 0;
}
