// SQLSTATE mapping files from outside (quormsg.pam of an installation): any
// bytes through the reader. The table never holds more records than the
// file does, whatever count it announces, each SQLSTATE is terminated, and
// the search over the table stays inside it for every code the table holds
// and for codes it does not.
// fuzz-libs: tavl_sqlclient tavl_net tavl_runtime tavl_locale tavl_oslib tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz/fuzz_util.h"
#include "sqlclient/sql_diag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  auto copy = fuzz::exact(data, size, size ? size : 1);
  FILE *f = fmemopen(copy.get(), size ? size : 1, "rb");
  if (!f) return 0;
  if (size == 0) fgetc(f);
  sqlstate_entry *table = nullptr;
  int32_t count = -1;
  const int32_t r = sqlstate_map_read(f, &table, &count);
  fclose(f);
  if (r != 0) {
    FUZZ_CHECK(table == nullptr);
    return 0;
  }
  FUZZ_CHECK(count >= 0 && static_cast<size_t>(count) <= (size - 10) / 13);
  for (int32_t i = 0; i < count; ++i) {
    FUZZ_CHECK(strlen(table[i].sqlstate) == 5 || memchr(table[i].sqlstate, 0, 6) != nullptr);
    const int32_t at = sqlstate_map_find(table[i].code, count, table);
    FUZZ_CHECK(at >= -1 && at < count);
  }
  for (int32_t code : {0, -1, 100, INT32_MIN, INT32_MAX}) {
    const int32_t at = sqlstate_map_find(code, count, table);
    FUZZ_CHECK(at == -1 || (at < count && table[at].code == code));
  }
  free(table);
  return 0;
}
