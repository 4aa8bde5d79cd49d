// Command lines of the replication tool through its command handlers: any
// arguments end the process with an exit code, never with a fault. Each
// input runs in a child process, since every handler ends its process; the
// child has no server to reach (no TAVERLINSERVER, an empty registry), so
// every run stops at the latest when it connects.
// Input: byte 0 picks the command and object; the rest are the arguments,
// separated by NUL bytes (at most 24).
// fuzz-libs: tavl_replication_cli tavl_runtime_testdata
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "replication_cli/cli_dispatch.h"
#include "runtime/loc_init.h"

// A fault in the child aborts it, so that the parent sees a signal; the
// child's lists live until it exits and are no leaks.
extern "C" const char *__asan_default_options() { return "abort_on_error=1:detect_leaks=0"; }
extern "C" const char *__ubsan_default_options() { return "abort_on_error=1:halt_on_error=1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 2000) return 0;
  static const bool ready = [] {
    setenv("CLIENT_LOCALE", "en_US.8859-1", 1);
    unsetenv("TAVERLINSERVER");
    setenv("TAVL_W32_ROOT", (fuzz::scratch_dir() + "/root").c_str(), 1);
    return loc_init(1) == 0;
  }();
  FUZZ_CHECK(ready);
  std::vector<const cli_combo *> combos;
  for (int32_t i = 0; i < cli_combo_count; ++i)
    if (cli_combos[i].handler != nullptr) combos.push_back(&cli_combos[i]);
  const cli_combo *combo = combos[data[0] % combos.size()];
  std::vector<std::string> args;
  args.push_back(combo->object != 0 ? cli_object_words[combo->object]
                                    : cli_command_words[combo->command]);
  const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
  for (size_t at = 0; at <= rest.size() && args.size() <= 24;) {
    const size_t nul = rest.find('\0', at);
    const size_t end = nul == std::string::npos ? rest.size() : nul;
    args.push_back(rest.substr(at, end - at));
    at = end + 1;
  }
  const pid_t pid = fork();
  FUZZ_CHECK(pid >= 0);
  if (pid == 0) {
    // Registered last, so run first when the handler ends the child: the
    // fuzzer's own exit hook, inherited, would take the end for a fault.
    atexit([] { _exit(0); });
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    combo->handler(static_cast<int>(args.size()), argv.data());
    _exit(0);
  }
  int status = 0;
  FUZZ_CHECK(waitpid(pid, &status, 0) == pid);
  FUZZ_CHECK(WIFEXITED(status));
  return 0;
}
