// Log messages whose format comes from outside (a catalogue text): any
// format with any text arguments expands within the line limit, reads no
// argument beyond those given, and appends exactly one newline-ended line.
// Input: the format, then the arguments, separated by NUL bytes.
// fuzz-libs: tavl_server_config tavl_net tavl_runtime tavl_oslib tavl_locale tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server_config/barlog.h"

static std::string path;

static void remove_file() { unlink(path.c_str()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (path.empty()) {
    char tmpl[] = "/tmp/barlogfuzzXXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return 0;
    close(fd);
    path = tmpl;
    atexit(remove_file);
  }
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back().push_back((char)data[i]);
  }
  std::vector<const char *> args;
  for (size_t i = 1; i < parts.size() && args.size() < 12; i++) args.push_back(parts[i].c_str());
  char out[BARLOG_LINE_MAX + 1];
  int32_t n = barlog_expand_numbered(parts[0].c_str(), args.data(), (int32_t)args.size(), out, sizeof out);
  if (n < 0 || n > BARLOG_LINE_MAX || (size_t)n != strlen(out)) __builtin_trap();

  truncate(path.c_str(), 0);
  int32_t h = -1;
  if (barlog_open(path.c_str(), 0, &h, "fz", 0) != 0) return 0;
  barlog_write_texts(h, 1, 0, parts[0].c_str(), args.data(), (int32_t)args.size());
  barlog_close(h);
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string line = ss.str();
  if (line.empty() || line.size() > BARLOG_LINE_MAX || line.back() != '\n' || line[0] != ' ')
    __builtin_trap();
  return 0;
}
