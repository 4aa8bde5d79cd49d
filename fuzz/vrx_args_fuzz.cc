// Command-line texts of the replication tool through its parsers:
// participant texts, --every intervals, --at times and conflict rules never
// read or write past their texts and fields, and what they accept stays in
// its ranges.
// Input: byte 0 picks the parser; the rest is the text (up to its first NUL).
// fuzz-libs: tavl_replication_cli tavl_runtime_testdata
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "replication_cli/cli_args.h"
#include "runtime/loc_init.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 600) return 0;
  static const bool ready = [] {
    setenv("CLIENT_LOCALE", "en_US.8859-1", 1);
    return loc_init(1) == 0;
  }();
  if (!ready) abort();
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  const char *t = text.c_str();
  switch (data[0] % 4) {
    case 0: {
      char db[73] = {}, server[73] = {}, owner[41] = {}, table[73] = {};
      uint32_t mode = 0;
      const int32_t r = cli_parse_participant(t, db, server, owner, table, &mode);
      if (r != 0 && r != 1) abort();
      if (db[72] || server[72] || owner[40] || table[72]) abort();
      if (r == 0 && mode != 1 && mode != 2) abort();
      break;
    }
    case 1: {
      vrx_schedule s{};
      if (cli_parse_every(t, &s) && (s.type != 2 || s.minute > 59)) abort();
      break;
    }
    case 2: {
      vrx_schedule s{};
      if (cli_parse_at_time(t, &s) && (s.hour > 23 || s.minute > 59 || s.type < 3 || s.type > 5)) abort();
      break;
    }
    default: {
      // Names over 512 bytes end the process; the input bound keeps them out.
      if (strlen(t) > 512) return 0;
      vrx_conflict_rule *r = nullptr;
      cli_parse_conflict_rule(t, data[0] & 4, &r);
      if (r == nullptr || strnlen(r->procedure, sizeof r->procedure) > 512) abort();
      free(r);
      break;
    }
  }
  return 0;
}
