// Test helpers for vrx run as a program against the SQLI test server: a run
// with its exit code and output streams, and a data folder whose vrx
// catalogue prints message numbers instead of texts, so that a test reads
// which messages came, in which order and with which arguments.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "replication_api/vrx_test_server.h"
#include "tools/msgc/msgc_compile.h"

namespace clitest {

struct run_result {
  int code;  // exit code, -1 when the program did not exit
  std::string out, err;
};

inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs program with argv[0] = name and the arguments, its output streams
// into files of dir.
inline run_result run(const char *program, const std::string &dir, const std::string &name,
                      const std::vector<std::string> &args) {
  const std::string out = dir + "/run.out", err = dir + "/run.err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0) _exit(126);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<std::string> copy = args;
    copy.insert(copy.begin(), name);
    std::vector<char *> argv;
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

// The catalogue source with every text replaced by "#number" and the
// text's conversions, one blank before each: "The command failed: %s (%d)"
// becomes "#79089 %s %d".
inline std::string numbered_catalogue(const std::string &source) {
  static const std::regex conversion("%[-0-9.]*[a-z]");
  std::istringstream in(source);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    const std::string number = line.substr(0, tab), text = line.substr(tab + 1);
    out += number + "\t#" + number;
    for (std::sregex_iterator i(text.begin(), text.end(), conversion), end; i != end; ++i)
      out += " " + i->str();
    out += "\n";
  }
  return out;
}

// A data folder at dir: the build's data linked in, except the vrx
// catalogue, which is the numbered one. Empty on success, else the error.
inline std::string make_numbered_data(const std::string &dir, const std::string &data_root,
                                      const std::string &msg_source) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (const fs::directory_entry &e : fs::directory_iterator(data_root, ec))
    if (e.path().filename() != "msg") fs::create_directory_symlink(e.path(), dir / e.path().filename(), ec);
  const fs::path cat = fs::path(dir) / "msg/en_us/0333";
  fs::create_directories(cat, ec);
  for (const fs::directory_entry &e : fs::directory_iterator(fs::path(data_root) / "msg/en_us/0333", ec))
    if (e.path().filename() != "vrxcli.qxm") fs::create_symlink(e.path(), cat / e.path().filename(), ec);
  if (ec) return ec.message();
  std::string qxm, error;
  if (msgc_compile(numbered_catalogue(slurp(msg_source)), &qxm, &error) != 0) return error;
  std::ofstream(cat / "vrxcli.qxm", std::ios::binary) << qxm;
  return "";
}

// Readies root for runs of vrx through the numbered catalogue: the data
// folder root/data (data_root with the numbered catalogue of the source tree
// src) into *data and TAVERLINDIR, the server "srv", the client locale
// en_US.8859-1, the sanitizer's known leak of the runs that connect, and the
// registry made by hivemake. Empty on success, else what failed.
inline std::string numbered_runs(const std::string &root, const std::string &src, const char *data_root,
                                 const char *hivemake, std::string *data) {
  *data = root + "/data";
  const std::string error = make_numbered_data(*data, data_root, src + "/data/msg/vrxcli.msg");
  if (!error.empty()) return error;
  setenv("TAVERLINSERVER", "srv", 1);
  setenv("TAVERLINDIR", data->c_str(), 1);
  setenv("CLIENT_LOCALE", "en_US.8859-1", 1);
  const std::string leaks = vrxtest::known_leaks_option(root);
  setenv("LSAN_OPTIONS", leaks.substr(leaks.find('=') + 1).c_str(), 1);
  const int code = run(hivemake, root, "hivemake", {}).code;
  return code == 0 ? "" : "hivemake exited with " + std::to_string(code);
}

}  // namespace clitest
