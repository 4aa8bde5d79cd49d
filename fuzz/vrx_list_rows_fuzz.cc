// Rows of the replication catalog as the listings of the replication tool
// receive them (every column a text of at most its host variable's room, the
// numbers any value) through the row formatters: no read or write past a
// field or an output, every output zero-ended within its room, the conflict
// text within 63 characters and the replicate line ending with its newline.
// Input: bytes 0..3 the change time (little-endian), 4..9 the frequency
// minute, hour and day, 10 the column width; then the text columns
// separated by NUL bytes: replname, replstate, freqtype, scope,
// primresolution, secresolution, storedprocname, invokerowspool,
// invoketranspool, istriggerfire, iscanonical, errorserv, cnnstate.
// fuzz-libs: tavl_replication_cli tavl_runtime_testdata
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "replication_cli/cli_list.h"
#include "runtime/loc_init.h"

namespace {

// A column into its host buffer as the SQL client leaves it: cut to the
// room less one and zero-ended.
void put(char *dst, size_t room, const std::string &value) {
  const size_t n = value.size() < room - 1 ? value.size() : room - 1;
  memcpy(dst, value.data(), n);
  dst[n] = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 11 || size > 20000) return 0;
  static const bool ready = [] {
    setenv("CLIENT_LOCALE", "en_US.8859-1", 1);
    setenv("TZ", "UTC", 1);
    return loc_init(1) == 0;
  }();
  FUZZ_CHECK(ready);
  int32_t changed = 0;
  memcpy(&changed, data, 4);
  int16_t freq[3];
  memcpy(freq, data + 4, 6);
  const int32_t width = data[10] % CLI_LIST_NAME_SIZE;
  std::vector<std::string> f(13);
  size_t k = 0;
  for (size_t i = 11; i < size && k < f.size(); ++i) {
    if (data[i] == 0) ++k;
    else f[k].push_back(static_cast<char>(data[i]));
  }

  cli_repl_row row{};
  put(row.replname, sizeof row.replname, f[0]);
  put(row.replstate, sizeof row.replstate, f[1]);
  put(row.freqtype, sizeof row.freqtype, f[2]);
  row.freqmin = freq[0];
  row.freqhour = freq[1];
  row.freqday = freq[2];
  put(row.scope, sizeof row.scope, f[3]);
  put(row.primresolution, sizeof row.primresolution, f[4]);
  put(row.secresolution, sizeof row.secresolution, f[5]);
  put(row.storedprocname, sizeof row.storedprocname, f[6]);
  put(row.invokerowspool, sizeof row.invokerowspool, f[7]);
  put(row.invoketranspool, sizeof row.invoketranspool, f[8]);
  put(row.istriggerfire, sizeof row.istriggerfire, f[9]);
  put(row.iscanonical, sizeof row.iscanonical, f[10]);

  char conflict[CLI_LIST_CONFLICT_SIZE + 16];
  memset(conflict, 'x', sizeof conflict);
  cli_format_conflict(conflict, sizeof conflict, row.primresolution[0], row.secresolution[0],
                      row.storedprocname);
  FUZZ_CHECK(strnlen(conflict, sizeof conflict) <= CLI_LIST_CONFLICT_SIZE - 1);

  char options[CLI_LIST_OPTIONS_SIZE];
  cli_format_options(options, sizeof options, &row);
  FUZZ_CHECK(strncmp(options, "row", 3) == 0 || strncmp(options, "transaction", 11) == 0);

  char line[CLI_LIST_NAME_SIZE + 256];
  cli_format_repl_line(line, sizeof line, width, &row);
  const size_t n = strnlen(line, sizeof line);
  FUZZ_CHECK(n < sizeof line);
  FUZZ_CHECK(n > 0 && line[n - 1] == '\n');

  char when[64];
  cli_format_change_time(when, sizeof when, changed);
  const size_t w = strnlen(when, sizeof when);
  FUZZ_CHECK(w < sizeof when && w > 0 && when[w - 1] == '\n');

  char serv[CLI_LIST_ERRSERV_SIZE], key[64];
  put(serv, sizeof serv, f[11]);
  cli_format_error_key(key, sizeof key, serv, changed);
  FUZZ_CHECK(strnlen(key, sizeof key) < sizeof key && strchr(key, ':') != nullptr);

  char state[CLI_LIST_NAME_SIZE];
  put(state, sizeof state, f[12]);
  FUZZ_CHECK(cli_server_state_text(state) != nullptr && cli_server_status_text(state) != nullptr);
  return 0;
}
