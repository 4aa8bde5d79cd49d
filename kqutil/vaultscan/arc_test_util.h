// Test helpers of the archive checker: a fresh directory per case (work
// directory, configuration, state root), running the vaultscan program as a
// process, resetting the process-wide checker state for in-process cases, and
// running the archive generator. Header-only; include it from *_test.cc only.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kqutil/vaultscan/arc_chunk.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_message.h"
#include "win32/w32_test_env.h"

inline std::string arc_test_read(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void arc_test_write(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

inline bool arc_test_exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline int arc_test_mode(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 0777) : -1;
}

// The result of one run of the program.
struct arc_run_result {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};

// A run answered at its tape prompts (arc_dir_test::interact).
struct arc_interactive_result {
  int status = -1;  // exit status, or -1 when it did not exit normally
  bool killed = false;
  std::vector<int> prompts;  // the tape asked for at each prompt
  std::string out;
};

// While one lives, the process's file-size limit is 100 bytes (SIGXFSZ
// ignored, so that a write beyond it fails with EFBIG): writes of work files
// fail. The limit and the signal's action are put back after.
class arc_file_size_limit {
 public:
  arc_file_size_limit() {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~arc_file_size_limit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_;
  sighandler_t old_handler_;
};

// A fresh directory per case: dir_ (also the current directory of runs),
// dir_/w the work directory, dir_/cfg the configuration, dir_/root the state
// root, dir_/tmp the DBTEMP directory.
class arc_dir_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = w32_test_make_dir("vstest");
    ASSERT_FALSE(dir_.empty());
    work_ = dir_ + "/w";
    cfg_ = dir_ + "/cfg";
    log_ = dir_ + "/msg.log";
    mkdir(work_.c_str(), 0700);
    mkdir((dir_ + "/root").c_str(), 0700);
    mkdir((dir_ + "/tmp").c_str(), 0700);
  }
  void TearDown() override { w32_test_remove_tree(dir_); }

  // The configuration file: a log and a work directory in the case's
  // directory, then the extra lines.
  void config(const std::string &extra = "") {
    arc_test_write(cfg_, "VS_MSGPATH " + log_ + "\nVS_STORAGE " + work_ + "\n" + extra);
  }

  std::string log() const { return arc_test_read(log_); }

  // Runs vaultscan with the arguments in dir_, with VS_CONFIG, TAVL_W32_ROOT
  // and DBTEMP set (a value of "<unset>" leaves a variable out).
  arc_run_result run(const std::vector<std::string> &args, std::map<std::string, std::string> env = {}) {
    env.emplace("VS_CONFIG", cfg_);
    env.emplace("TAVL_W32_ROOT", dir_ + "/root");
    env.emplace("DBTEMP", dir_ + "/tmp");
    std::vector<std::string> envs;
    for (char **e = environ; *e; e++) {
      std::string kv = *e;
      std::string key = kv.substr(0, kv.find('='));
      if (key.rfind("VS_", 0) == 0 || key == "TAVERLINDIR" || key == "TAVL_VS_DEBUG" || key == "DBTEMP" ||
          env.count(key))
        continue;
      envs.push_back(kv);
    }
    for (auto &[k, v] : env)
      if (v != "<unset>") envs.push_back(k + "=" + v);
    std::vector<char *> argv{(char *)VAULTSCAN_PROGRAM};
    for (const std::string &a : args) argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string out = dir_ + "/.stdout", err = dir_ + "/.stderr";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int in = open(stdin_path_.c_str(), O_RDONLY);
      if (o < 0 || e < 0 || in < 0 || chdir(dir_.c_str()) != 0) _exit(126);
      dup2(in, 0);
      dup2(o, 1);
      dup2(e, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    arc_run_result r;
    int st = 0;
    if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    r.out = arc_test_read(out);
    r.err = arc_test_read(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
  }

  // Runs the program on a multi-tape archive, answering each prompt through
  // a pipe: answer(tape) puts that tape in and returns the answer, or
  // returns an empty string to kill the program at that prompt.
  arc_interactive_result interact(const std::vector<std::string> &args,
                                  const std::function<std::string(int)> &answer) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    std::vector<std::string> envs{"VS_CONFIG=" + cfg_, "TAVL_W32_ROOT=" + dir_ + "/root", "DBTEMP=" + dir_ + "/tmp",
                                  "PATH=/usr/bin:/bin"};
    std::vector<char *> argv{(char *)VAULTSCAN_PROGRAM};
    for (const std::string &a : args) argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    arc_interactive_result r;
    char c;
    const std::string ask = "Please put in tape number ";
    while (read(out[0], &c, 1) == 1) {
      r.out.push_back(c);
      const std::string end = "or 0 to end: ";
      if (r.out.size() < end.size() || r.out.compare(r.out.size() - end.size(), end.size(), end) != 0) continue;
      size_t at = r.out.rfind(ask);
      int tape = atoi(r.out.c_str() + at + ask.size());
      r.prompts.push_back(tape);
      std::string a = answer(tape);
      if (a.empty()) {
        kill(pid, SIGKILL);
        r.killed = true;
        break;
      }
      a += "\n";
      if (write(in[1], a.data(), a.size()) != (ssize_t)a.size()) break;
    }
    close(in[1]);
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    return r;
  }
  // Answers that put tape t of the archive (files archive.1, archive.2, ...)
  // in the drive dir_/tapedev, up to the last; kill_at kills the run at that
  // tape's prompt. A tape asked for again (after a wrong tape) ends the
  // input: the operator has no other copy.
  std::function<std::string(int)> tapes(const std::string &archive, int last, int kill_at = 0) {
    auto answered = std::make_shared<std::set<int>>();
    return [this, archive, last, kill_at, answered](int t) -> std::string {
      if (t == kill_at) return std::string();
      if (t > last || !answered->insert(t).second) return "0";
      arc_test_write(dir_ + "/tapedev", arc_test_read(archive + "." + std::to_string(t)));
      return std::to_string(t);
    };
  }

  std::string dir_, work_, cfg_, log_;
  std::string stdin_path_ = "/dev/null";  // standard input of runs
};

// In-process cases: the checker's process-wide state starts from the
// defaults with the log and work directory of the case.
class arc_state_test : public arc_dir_test {
 protected:
  void SetUp() override {
    arc_dir_test::SetUp();
    setenv("TAVL_W32_ROOT", (dir_ + "/root").c_str(), 1);
    w32_root_reset();
    unsetenv("TAVL_VS_DEBUG");
    memset(arc_config.pipe_name, 0, sizeof arc_config.pipe_name);
    arc_config_defaults();
    arc_mode = 0;
    arc_auto_chunks = 0;
    snprintf(arc_config.storage, sizeof arc_config.storage, "%s", work_.c_str());
    snprintf(arc_config.msgpath, sizeof arc_config.msgpath, "%s", log_.c_str());
    arc_message_reset();
    w32_use_virtual_time(1700000000000);
    w32_sleep_log_reset();
  }
  void TearDown() override {
    arc_message_reset();
    arc_chunk_system_free(arc_chunks);
    arc_chunks = nullptr;
    w32_set_clock(nullptr);
    w32_set_sleep(nullptr);
    arc_dir_test::TearDown();
  }
};

// Runs the archive generator on a JSON description: the archive file, or an
// empty string (with a failure) when it did not run.
inline std::string arc_test_generate(const std::string &dir, const std::string &json, const std::string &name) {
  std::string desc = dir + "/" + name + ".json", out = dir + "/" + name;
  arc_test_write(desc, json);
  std::string cmd = "python3 '" ARCHIVEGEN_SCRIPT "' '" + desc + "' -o '" + out + "' >'" + dir + "/" + name +
                    ".gen' 2>&1";
  int st = system(cmd.c_str());
  if (st != 0) {
    ADD_FAILURE() << "archivegen failed: " << arc_test_read(dir + "/" + name + ".gen");
    return std::string();
  }
  return out;
}
