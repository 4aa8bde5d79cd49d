#include "server_config/msgsrv.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <string>

#include "server_config/kqfile.h"
#include "testing/msgserv/msgserv_peer.h"
#include "win32/w32_core.h"
#include "win32/w32_pipes.h"
#include "win32/w32_registry.h"
#include "win32/w32_services.h"
#include "win32/w32_test_env.h"

namespace {

// The message service registered (an idle program, started or not) with a
// test service serving the pipe in a thread of the test; or the test
// service itself registered and started as the service's image.
struct Msgsrv : w32_root_test {
  void SetUp() override {
    w32_root_test::SetUp();
    w32_use_virtual_time(1000000);
    w32_sleep_log_reset();
    msgsrv_reset();
    setenv("TAVERLINSERVER", "demo", 1);
  }
  void TearDown() override {
    msgsrv_reset();
    if (service_pid_ > 0) kill(service_pid_, SIGTERM);
    if (peer_) msgserv_peer_stop(peer_.get());
    w32_set_clock(nullptr);
    w32_set_sleep(nullptr);
    w32_fault_clear();
    w32_root_test::TearDown();
  }
  // Registers MsgServ with the image line (default: a program that runs
  // until the state root goes away) and starts it when asked.
  void install_service(bool running, std::string line = "") {
    if (line.empty()) {
      line = w32_root() + "/idle";
      std::ofstream(line) << "#!/bin/sh\nwhile [ -d \"" << w32_root() << "\" ]; do sleep 0.05; done\n";
      std::filesystem::permissions(line, std::filesystem::perms::owner_all);
    }
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    SC_HANDLE s = CreateServiceA(scm, MSGSRV_SERVICE, nullptr, SERVICE_ALL_ACCESS, 0x10, 3, 1, line.c_str(),
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(s, nullptr) << GetLastError();
    if (running) {
      ASSERT_TRUE(StartServiceA(s, 0, nullptr)) << GetLastError();
    }
    CloseServiceHandle(s);
    CloseServiceHandle(scm);
  }
  void serve(const std::vector<std::string> &script) {
    peer_ = std::make_unique<msgserv_peer>();
    ASSERT_TRUE(msgserv_peer_start(peer_.get(), script));
  }
  std::vector<std::string> received() { return msgserv_peer_received(peer_.get()); }
  std::unique_ptr<msgserv_peer> peer_;
  pid_t service_pid_ = 0;
};

std::string msg(const std::string &text) { return "S|E|" + text + std::string(1, '\0'); }

TEST_F(Msgsrv, FirstAcceptedSendGivesTwoThenOne) {
  install_service(true);
  serve({});
  EXPECT_EQ(msgsrv_send('E', "hello"), 2);
  EXPECT_EQ(msgsrv_send('E', "again"), 1);
  std::vector<std::string> got = received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "demo");  // the handshake, without a terminating zero
  EXPECT_EQ(got[1], msg("hello"));
  EXPECT_EQ(got[2], msg("again"));
  EXPECT_EQ(w32_sleep_log_get().calls, 0);  // running service, free pipe: no wait
}

TEST_F(Msgsrv, RefusalsAndOversizedReplies) {
  install_service(true);
  // Handshake refused, message refused, oversized reply.
  serve({"F", "F", "BIG"});
  EXPECT_EQ(msgsrv_send('E', "one"), -1);  // "F": refused, still connected
  EXPECT_EQ(msgsrv_send('E', "two"), -1);  // a reply larger than 31 bytes: the client is lost
  // The one attempt of a lost client finds the service's only instance
  // still held by the old connection.
  EXPECT_EQ(msgsrv_send('E', "three"), -2);
  std::vector<std::string> got = received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "demo");
  EXPECT_EQ(got[1], msg("one"));
  EXPECT_EQ(got[2], msg("two"));
  EXPECT_EQ(w32_sleep_log_get().calls, 0);
}

TEST_F(Msgsrv, AClosedConnectionIsReopenedByTheNextSend) {
  install_service(true);
  serve({"S", "CLOSE"});
  EXPECT_EQ(msgsrv_send('E', "lost"), -1);  // the service closes: broken pipe
  while (peer_->instances < 2) std::this_thread::yield();
  EXPECT_EQ(msgsrv_send('E', "back"), 2);
  std::vector<std::string> got = received();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2], "demo");
  EXPECT_EQ(got[3], msg("back"));
}

// A service that takes a message and never answers costs the client the
// bounded reply wait, then the transaction fails and the client is lost.
TEST_F(Msgsrv, AServiceThatNeverAnswersFailsTheSendAfterTheReplyWait) {
  install_service(true);
  serve({"S", "MUTE"});
  int64_t before = w32_now_ms();
  EXPECT_EQ(msgsrv_send('E', "unheard"), -1);
  EXPECT_GE(w32_now_ms() - before, (int64_t)W32_PIPE_REPLY_WAIT_MS);
  EXPECT_LT(w32_now_ms() - before, (int64_t)W32_PIPE_REPLY_WAIT_MS + 1000);
  std::vector<std::string> got = received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], msg("unheard"));
}

TEST_F(Msgsrv, NoServerNameFailsTheHandshakeButMessagesGo) {
  unsetenv("TAVERLINSERVER");
  install_service(true);
  serve({});
  EXPECT_EQ(msgsrv_handshake(), 0);
  EXPECT_EQ(msgsrv_send('E', "still sent"), 2);
  std::vector<std::string> got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], msg("still sent"));
}

TEST_F(Msgsrv, ConsoleSkipsANewlineAndAnOversizedText) {
  install_service(true);
  serve({});
  testing::internal::CaptureStderr();
  msgsrv_console(kqfile_std(2), "\n");
  msgsrv_console(kqfile_std(2), "%s", std::string(4092, 'x').c_str());
  msgsrv_console(kqfile_std(2), "%s %d\n", "value", 7);
  msgsrv_console(kqfile_std(2), "%s", "");
  msgsrv_console(nullptr, "nowhere\n");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "\n" + std::string(4092, 'x') + "value 7\n");
  std::vector<std::string> got = received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], msg("value 7\n"));
  EXPECT_EQ(got[2], msg("nowhere\n"));
  EXPECT_EQ(msgsrv_send('E', std::string(4092, 'y').c_str()), -1);
  EXPECT_EQ(received().size(), 3u);
  testing::internal::CaptureStdout();
  msgsrv_console(kqfile_std(1), "out\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "out\n");
}

TEST_F(Msgsrv, NoServiceMeansNoPipeAttemptFirstThenOneEachTime) {
  serve({});  // the pipe exists, the service does not
  EXPECT_EQ(msgsrv_send('E', "first"), -2);
  EXPECT_EQ(received().size(), 0u);
  EXPECT_EQ(w32_sleep_log_get().calls, 0);
  // In the lost state one attempt opens the pipe at once.
  EXPECT_EQ(msgsrv_send('E', "second"), 2);
  EXPECT_EQ(received().size(), 2u);
  msgsrv_reset();
  msgserv_peer_stop(peer_.get());
  peer_.reset();
  EXPECT_EQ(msgsrv_send('E', "third"), -2);  // lost: no service, no wait
  EXPECT_EQ(msgsrv_send('E', "fourth"), -2);
  EXPECT_EQ(w32_sleep_log_get().calls, 0);
}

TEST_F(Msgsrv, AMissingPipeCostsTenAttemptsOneSecondApart) {
  install_service(true);
  EXPECT_EQ(msgsrv_send('E', "x"), -1);  // connected without a pipe: the transaction fails
  w32_sleep_log log = w32_sleep_log_get();
  EXPECT_EQ(log.calls, 10);
  EXPECT_EQ(log.total_ms, 10000);
  w32_sleep_log_reset();
  EXPECT_EQ(msgsrv_send('E', "y"), -2);  // lost: one attempt, no wait
  EXPECT_EQ(w32_sleep_log_get().calls, 0);
}

TEST_F(Msgsrv, StartingAStoppedServiceWaitsFiveSeconds) {
  install_service(false);
  DWORD err = 0;
  EXPECT_EQ(msgsrv_start_service(MSGSRV_SERVICE, 0, nullptr, &err), 1);
  EXPECT_EQ(w32_sleep_log_get().total_ms, 5000);
  EXPECT_EQ(msgsrv_start_service(MSGSRV_SERVICE, 0, nullptr, &err), 1);  // running: no start, no wait
  EXPECT_EQ(w32_sleep_log_get().total_ms, 5000);
  EXPECT_EQ(msgsrv_start_service("NoSuchService", 0, nullptr, &err), 0);
  EXPECT_EQ(err, (DWORD)ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(msgsrv_start_service(nullptr, 0, nullptr, &err), 0);
}

TEST_F(Msgsrv, APipeWithoutMessageModeIsNotUsed) {
  install_service(true);
  serve({});
  w32_fault_arm("SetNamedPipeHandleState", 1, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(msgsrv_send('E', "x"), -2);
  EXPECT_EQ(received().size(), 0u);
}

TEST_F(Msgsrv, APipeFolderOthersCanWriteIsNotTrusted) {
  install_service(true);
  serve({});
  std::string dir = w32_root_path("pipe");
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  EXPECT_EQ(msgsrv_send('E', "x"), -1);  // ten refused attempts, then a transaction without a pipe
  EXPECT_EQ(received().size(), 0u);
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
}

// The sleep after a start waits for the started service's pipe (a real
// process), bounded; every other wait is virtual.
std::string g_pipe_path;
int g_sleeps;
int64_t g_slept;
void wait_for_pipe(DWORD ms) {
  g_sleeps++;
  g_slept += ms;
  if (ms != MSGSRV_START_WAIT_MS) return;
  for (int i = 0; i < 100000 && !std::filesystem::exists(g_pipe_path); i++) usleep(100);
}

TEST_F(Msgsrv, TheServiceIsStartedFromItsRegisteredImage) {
  std::string record = w32_root() + "/record";
  install_service(false, std::string(MSGSERV_PROGRAM) + " " + record + " S F");
  g_pipe_path = w32_root() + "/pipe/MolvanMsgServ";
  g_sleeps = 0;
  g_slept = 0;
  w32_set_sleep(wait_for_pipe);
  EXPECT_EQ(msgsrv_send('E', "refused"), -1);  // the handshake gets "S", this message "F"
  EXPECT_EQ(msgsrv_send('E', "taken"), 2);
  EXPECT_EQ(g_sleeps, 1);
  EXPECT_EQ(g_slept, MSGSRV_START_WAIT_MS);
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\MsgServ\\Status", 0, KEY_READ, &k), 0);
  DWORD pid = 0, type = 0, len = 4;
  ASSERT_EQ(RegQueryValueExA(k, "ProcessId", nullptr, &type, (BYTE *)&pid, &len), 0);
  RegCloseKey(k);
  service_pid_ = (pid_t)pid;
  std::ifstream in(record, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "4:demo\n" + std::to_string(msg("refused").size()) + ":" + msg("refused") + "\n" +
                     std::to_string(msg("taken").size()) + ":" + msg("taken") + "\n");
}

}  // namespace
