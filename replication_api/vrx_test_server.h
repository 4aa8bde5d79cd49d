// The SQLI test server (testing/sqli_server) for the replication API's and
// vrx's tests (not part of either): started in a folder of the test's own
// with a script and a catalog, registered as an sqlhosts entry, stopped at
// the end; the replication commands it logged.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <string.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "oslib/reg_sqlhosts.h"

namespace vrxtest {

// Leaks the sanitizer build is told to leave alone in the runs that
// connect: none. The file stays, empty, so that a leak found later is named
// here, in one place, rather than in each test.
inline const char *known_leaks() { return ""; }

// Writes known_leaks() into dir and returns the LSAN_OPTIONS setting that
// names the file, for a child program.
inline std::string known_leaks_option(const std::string &dir) {
  const std::string path = dir + "/lsan.supp";
  std::ofstream(path) << known_leaks();
  return "LSAN_OPTIONS=suppressions=" + path + ":print_suppressions=0";
}

struct test_server {
  std::string dir;
  int port = -1;

  static std::string fixture() {
    const char *src = getenv("TAVL_SOURCE_DIR");
    return std::string(src != nullptr ? src : ".") + "/testing/sqli_server/sqli_fixture.py";
  }
  // Starts the server in dir with the script (JSON) and a catalog folder.
  test_server(const std::string &folder, const std::string &script) : dir(folder) {
    std::filesystem::create_directories(dir + "/state");
    std::ofstream(dir + "/script.json") << script;
    const std::string cmd = "python3 " + fixture() + " start --dir " + dir + " --script " + dir +
                            "/script.json --state-dir " + dir + "/state";
    if (FILE *p = popen(cmd.c_str(), "r")) {
      char line[64] = {};
      if (fgets(line, sizeof line, p) != nullptr) port = atoi(line);
      pclose(p);
    }
    std::ifstream pid_in(dir + "/pid");
    pid_in >> pid;
  }
  // Stops the server through the fixture; when the fixture cannot (a test
  // removed the folder with the pid file first), ends the process it started
  // by the pid read at start, so that no server outlives its test.
  ~test_server() {
    const bool have_pid_file = std::filesystem::exists(dir + "/pid");
    const std::string cmd = "python3 " + fixture() + " stop --dir " + dir + " >/dev/null 2>&1";
    if (have_pid_file && system(cmd.c_str()) == 0) return;
    if (pid > 0 && kill(pid, SIGKILL) == 0) return;
    if (have_pid_file) fprintf(stderr, "test server in %s did not stop\n", dir.c_str());
  }
  pid_t pid = -1;
  // Registers name as an sqlhosts entry for this server: the registry's
  // status.
  LONG register_as(const char *name) const {
    reg_sqlhosts_entry e;
    memset(&e, 0, sizeof e);
    snprintf(e.name, sizeof e.name, "%s", name);
    snprintf(e.host, sizeof e.host, "127.0.0.1");
    snprintf(e.service, sizeof e.service, "%d", port);
    snprintf(e.protocol, sizeof e.protocol, "kjsoctcp");
    return TavlRegSqlHostsEx(nullptr, 2, 40, 1, &e);
  }
  // The log lines of the replication commands, in order.
  std::vector<std::string> replication_log() const {
    std::ifstream in(dir + "/log.jsonl");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.find("\"form\": \"replication\"") != std::string::npos) out.push_back(line);
    return out;
  }
};

}  // namespace vrxtest
