// Test helpers of the installation helpers: running a program (or a main
// function in a forked child) with its standard output and error captured,
// and exporting registry keys with the w32reg tool. Over a fresh state root
// (win32/w32_test_env.h), whose TAVL_W32_ROOT and TAVL_W32_COMPUTERNAME the
// children inherit. Header-only; include it from *_test.cc files only.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "win32/w32_test_env.h"

struct setup_run {
  int status = -1;  // the exit status, -1 when the child did not exit
  std::string out, err;
};

inline std::string setup_read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs body() in a forked child whose standard output and error go to files
// under `dir`; the child ends with body()'s result unless body ends it first.
template <typename F>
setup_run setup_run_child(const std::string &dir, F body) {
  const std::string out = dir + "/child.out", err = dir + "/child.err";
  fflush(stdout);
  fflush(stderr);
  setup_run r;
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(120);
    int rc = body();
    fflush(stdout);
    _exit(rc);
  }
  int st = 0;
  if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  r.out = setup_read_file(out);
  r.err = setup_read_file(err);
  unlink(out.c_str());
  unlink(err.c_str());
  return r;
}

// An argument vector argv0, args..., null; it points into `args`.
inline std::vector<char *> setup_argv(const char *argv0, const std::vector<std::string> &args) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(argv0));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Runs a program with the arguments (argv[0] is the program's path).
inline setup_run setup_run_program(const std::string &dir, const char *program,
                                   const std::vector<std::string> &args) {
  return setup_run_child(dir, [&] {
    std::vector<char *> argv = setup_argv(program, args);
    execv(program, argv.data());
    return 127;
  });
}

// Runs a program's main function in a forked child (argv[0] is `name`), so
// that faults armed in the test reach it.
inline setup_run setup_run_main(const std::string &dir, const char *name, int (*main_fn)(int, char **),
                                const std::vector<std::string> &args) {
  return setup_run_child(dir, [&] {
    std::vector<char *> argv = setup_argv(name, args);
    return main_fn(int(argv.size() - 1), argv.data());
  });
}

// What `w32reg export KEY` prints, or "<status>: <stderr>" when it fails.
inline std::string setup_export(const std::string &dir, const std::string &key) {
  setup_run r = setup_run_program(dir, W32REG_PATH, {"export", key});
  return r.status == 0 ? r.out : std::to_string(r.status) + ": " + r.err;
}

// Every regular file under `dir` that contains `text`.
inline std::vector<std::string> setup_files_holding(const std::string &dir,
                                                    const std::string &text) {
  std::vector<std::string> hits;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && setup_read_file(e.path()).find(text) != std::string::npos)
      hits.push_back(e.path());
  return hits;
}
