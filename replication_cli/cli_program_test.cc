// vrx run as a program: usages, dispatch and exit codes, in a fresh state
// root that hivemake prepared for the server named by TAVERLINSERVER.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "replication_api/vrx_test_server.h"
#include "tools/msgc/msgc_compile.h"
#include "win32/w32_test_env.h"

namespace {

struct run_result {
  int code;
  std::string out, err;
};

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs program with argv[0] = name and the arguments; env entries "NAME=v"
// are set and "NAME" alone unset, in the child only.
run_result run(const char *program, const std::string &name, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {}) {
  const std::string dir = w32_test_make_dir("vrxrun");
  const std::string out = dir + "/out", err = dir + "/err";
  pid_t pid = fork();
  if (pid == 0) {
    for (const std::string &e : env) {
      const size_t eq = e.find('=');
      if (eq == std::string::npos) unsetenv(e.c_str());
      else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char *> argv;
    std::string n = name;
    argv.push_back(n.data());
    std::vector<std::string> copy = args;
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run_result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  w32_test_remove_tree(dir);
  return r;
}

int count_lines_starting(const std::string &text, const std::string &prefix) {
  int n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

class ProgramTest : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    setenv("TAVERLINSERVER", "srv", 1);
    setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 1);
    setenv("CLIENT_LOCALE", "en_US.8859-1", 1);
    ASSERT_EQ(run(HIVEMAKE, "hivemake", {}).code, 0);
  }
  run_result vrx(const std::vector<std::string> &args, const std::string &name = "vrx",
                 const std::vector<std::string> &env = {}) {
    return run(VRX, name, args, env);
  }
};

TEST_F(ProgramTest, UsagesAndExitCodes) {
  struct {
    const char *what;
    std::vector<std::string> args;
    const char *name;
    int code;
    const char *err;  // expected in standard error ("" : nothing at all)
  } cases[] = {
      {"no words", {}, "vrx", 99, "usage: vrx <command>.."},
      {"-x", {"-x"}, "vrx", 0, "usage: vrx <command>.."},
      {"--help", {"--help"}, "vrx", 0, "usage: vrx <command>.."},
      {"-x in q_ mode", {"-x"}, "q_vrx", 0, "usage: q_vrx <command>.."},
      {"another option", {"-y"}, "vrx", 99, "usage: vrx <command>.."},
      {"two letters", {"de"}, "vrx", 99, "usage: vrx <command>.."},
      {"longer than the word", {"defines", "replicate"}, "vrx", 99, "usage: vrx <command>.."},
      {"object of two letters", {"start", "re"}, "vrx", 99, "usage: vrx start <object>"},
      {"connect without object", {"connect"}, "vrx", 99, "usage: vrx connect <object>\n    connect server"},
      {"unknown object in q_ mode", {"start", "re"}, "q_vrx", 99, ""},
      {"unknown object after start", {"start", "extra"}, "vrx", 99, "usage: vrx start <object>"},
      {"argument left after the options", {"start", "-c", "srv", "extra"}, "vrx", 99,
       "usage: vrx start [-c server]\n"},
      {"start -x", {"start", "-x"}, "vrx", 0, "usage: vrx start [-c server]"},
      {"start -x in q_ mode", {"start", "-x"}, "q_vrx", 98, "usage: q_vrx start [-c server]"},
      {"stop --help abbreviated", {"stop", "--he"}, "vrx", 0, "usage: vrx stop [-c server]"},
      {"start -c twice", {"start", "-c", "a", "-c", "b"}, "vrx", 99, "-c may be given only once"},
      {"start with an unknown option", {"start", "-z"}, "vrx", 99, "usage: vrx start [-c server]"},
      {"path in the program name", {}, "/opt/bin/vrx", 99, "usage: vrx <command>.."},
      {"backslash in the program name", {}, "c:\\bin\\q_vrx", 99, "usage: q_vrx <command>.."},
  };
  for (const auto &c : cases) {
    const run_result r = vrx(c.args, c.name);
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err;
    if (*c.err == 0) EXPECT_EQ(r.err, "") << c.what;
    else EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.what;
  }
  // The listing of all commands shows the 29 usages.
  EXPECT_EQ(count_lines_starting(vrx({}).err, "    "), 29);
}

TEST_F(ProgramTest, StartUpFailures) {
  // Without TAVERLINSERVER the security set-up fails: 100, before anything
  // else, on the standard output.
  run_result r = vrx({"-x"}, "vrx", {"TAVERLINSERVER"});
  EXPECT_EQ(r.code, 100);
  EXPECT_EQ(r.out,
            "Could not initialize the security subsystem. Please ensure that this account has the "
            "necessary privileges.\n");
  EXPECT_EQ(r.err, "");
  // A client locale that cannot be loaded: its error, exit with it.
  r = vrx({"-x"}, "vrx", {"CLIENT_LOCALE=zz_ZZ.819"});
  EXPECT_NE(r.out.find("QZS initialization failed, error -2310"), std::string::npos) << r.out;
  EXPECT_NE(r.code, 0);
}

TEST_F(ProgramTest, DataFilesThatAreFifosDoNotHoldTheProgram) {
  // A copy of the installed data with one file replaced by a FIFO that
  // nobody writes to, found through TAVERLINDIR alone (QZ_PATH unset): vrx
  // goes on as when the file is missing. Run under
  // timeout, which ends a run that waits for a writer with 124.
  struct {
    const char *what;
    const char *file;
    int code;
    const char *out, *err;  // expected in the streams
  } cases[] = {
      {"the client locale", "qzs/lc11/en_us/0333.lco", -1, "QZS initialization failed, error -2310",
       ""},
      {"the catalogue of vrx", "msg/en_us/0333/vrxcli.qxm", 0, "", "Message 79058 not found."},
  };
  for (const auto &c : cases) {
    const std::string dir = w32_test_make_dir("vrxfifo");
    std::filesystem::copy(TAVL_TEST_DATA_ROOT, dir, std::filesystem::copy_options::recursive);
    const std::string file = dir + "/" + c.file;
    ASSERT_TRUE(std::filesystem::remove(file)) << file;
    ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
    const run_result r =
        run("/usr/bin/timeout", "timeout", {"20", VRX, "start", "-x"}, {"TAVERLINDIR=" + dir, "QZ_PATH"});
    EXPECT_NE(r.code, 124) << c.what;
    if (c.code >= 0) EXPECT_EQ(r.code, c.code) << c.what;
    else EXPECT_NE(r.code, 0) << c.what;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\n" << r.err;
    w32_test_remove_tree(dir);
  }
}

TEST_F(ProgramTest, ConnectFailureExitsWithTheResult) {
  // No server answers: the connect failure message and its status as the
  // exit code (low byte, never 0).
  run_result r = vrx({"start", "-c", "nosuch"});
  EXPECT_NE(r.err.find("Cannot connect to server nosuch"), std::string::npos) << r.err;
  EXPECT_NE(r.code, 0);
  r = vrx({"stop"});
  EXPECT_NE(r.err.find("Cannot connect to the default server"), std::string::npos) << r.err;
  EXPECT_NE(r.code, 0);
}

}  // namespace

namespace {

TEST_F(ProgramTest, APlantedCatalogueTextIsNeverAFormat) {
  // A catalogue whose 79091 would read past the arguments and write through
  // one: the number alone is printed.
  const std::string dir = w32_test_make_dir("vrxcat");
  std::string qxm, error;
  ASSERT_EQ(msgc_compile("79091\t%s%s%s%n\n79058\tstart [-c server]\n", &qxm, &error), 0) << error;
  std::filesystem::create_directories(dir + "/msg/en_us/0333");
  std::ofstream(dir + "/msg/en_us/0333/vrxcli.qxm", std::ios::binary) << qxm;
  const run_result r = vrx({"start", "-c", "a", "-c", "b"}, "vrx", {"TAVERLINDIR=" + dir});
  EXPECT_EQ(r.code, 99);
  EXPECT_NE(r.err.find("Message 79091."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("usage: vrx start [-c server]"), std::string::npos) << r.err;
  w32_test_remove_tree(dir);
}

}  // namespace

namespace {

TEST_F(ProgramTest, StartAndStopTheSystemOnTheTestServer) {
  vrxtest::test_server server(root_ + "/sqli", R"({"version": "7.30.UC1"})");
  ASSERT_GT(server.port, 0);
  ASSERT_EQ(server.register_as("srv"), 0);
  ASSERT_EQ(server.register_as("other"), 0);
  struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {{{"start"}, 0}, {{"stop", "-c", "other"}, 0}, {{"sta", "--connect=srv"}, 0}};
  const std::string leaks = vrxtest::known_leaks_option(root_);
  for (const auto &c : cases) {
    const run_result r = vrx(c.args, "vrx", {leaks});
    EXPECT_EQ(r.code, c.code) << c.args[0] << "\n" << r.err;
    EXPECT_EQ(r.err, "");
  }
  const std::vector<std::string> log = server.replication_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_NE(log[0].find("\"command\": 30"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("\"command\": 31"), std::string::npos) << log[1];
  EXPECT_NE(log[2].find("\"command\": 30"), std::string::npos) << log[2];
}

TEST_F(ProgramTest, AnAPIFailureExitsWithItsResult) {
  // The server refuses the start with 256, then with 1: the message shows
  // the whole number, the exit code its low byte, 255 when that is 0.
  vrxtest::test_server server(root_ + "/sqli", R"({"version": "7.30.UC1", "rules": [
      {"on": "replication", "when": {"command": 30}, "result": 256, "index": 0, "times": 1},
      {"on": "replication", "when": {"command": 30}, "result": 1, "index": 0}]})");
  ASSERT_GT(server.port, 0);
  ASSERT_EQ(server.register_as("srv"), 0);
  const std::string leaks = vrxtest::known_leaks_option(root_);
  run_result r = vrx({"start"}, "vrx", {leaks});
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.err.find("(256)"), std::string::npos) << r.err;
  r = vrx({"start"}, "vrx", {leaks});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("(1)"), std::string::npos) << r.err;
}

}  // namespace
