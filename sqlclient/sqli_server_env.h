// The SQLI test server (testing/sqli_server) as a child of a test case:
// started with its own script in a folder of the case, its port read from
// the fixture's first line, stopped when the record goes; and the request
// codes of its log. For tests only (gtest-free, like sql_test_env.h).
#pragma once
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace sqltest {

struct sqli_server {
  std::string dir;
  int port = -1;
  static std::string fixture() {
    const char *src = getenv("TAVL_SOURCE_DIR");
    return std::string(src ? src : ".") + "/testing/sqli_server/sqli_fixture.py";
  }
  sqli_server(const std::string &root, const std::string &script_json) {
    dir = root + "/sqli";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/script.json") << script_json;
    FILE *p = popen(("python3 " + fixture() + " start --dir " + dir + " --script " + dir + "/script.json").c_str(), "r");
    if (!p) return;
    char line[64] = {};
    if (fgets(line, sizeof line, p)) port = atoi(line);
    pclose(p);
  }
  ~sqli_server() { (void)!system(("python3 " + fixture() + " stop --dir " + dir + " >/dev/null").c_str()); }
  // The whole log, one JSON object a line.
  std::string log() const {
    std::ifstream in(dir + "/log.jsonl");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all;
  }
  // The codes of each logged request, "1,22,49,12 4,3,6,12 ...".
  std::string requests() const {
    std::ifstream in(dir + "/log.jsonl");
    std::string out, line;
    const std::regex codes("\"form\": \"request\", \"codes\": \\[([0-9, ]*)\\]");
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, codes)) continue;
      std::string c = m[1];
      c.erase(std::remove(c.begin(), c.end(), ' '), c.end());
      out += (out.empty() ? "" : " ") + c;
    }
    return out;
  }
};

}  // namespace sqltest
