// The media session's callback: it checks the client through the transport and
// aborts the session, clearing its index entries, once the client is gone.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "storage_agent/agent.h"
#include "storage_manager/rsq.h"

namespace {

class AgentCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    // The child of the death test runs the test again: it keeps the store.
    if (const char *shared = getenv("VAULTD_CTX_TEST_ROOT")) {
      root_ = shared;
    } else {
      char tmpl[] = "/tmp/vaultd_ctx_XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      root_ = tmpl;
      setenv("VAULTD_CTX_TEST_ROOT", tmpl, 1);
    }
    setenv("TAVL_SM_ROOT", root_.c_str(), 1);
    std::memset(identity_, 0x33, sizeof identity_);
    pelm_authinit("localhost", 0, 11, identity_);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    xprt_ = qtr_svcfd_create(sv_[0], 0x4800, 61440);
    ASSERT_NE(xprt_, nullptr);
    agent_pid = getpid();
    static char name[] = "set";
    ctxstart_pools start;
    std::memset(&start, 0, sizeof start);
    start.ssname = name;
    ctx_ = agent_ctx_open("idx", "cl", &start, 0, 1, xprt_, 0);
    pelmsvc_parms parms = {390103, 0, 2, 0};
    pelmauth_ocred cred = {1, {sizeof identity_, reinterpret_cast<char *>(identity_)}};
    ctxinfo reply;
    ASSERT_EQ(svcpsv_start(ctx_, &parms, &cred, &parms, &cred, &reply), 1) << reply.st.msg;
    xdr_ctxinfo(&qtr_xdr_free, &reply);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    unsetenv("VAULTD_CTX_TEST_ROOT");
  }
  std::string journal() const {
    std::ifstream in(root_ + "/journal");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string root_;
  uint8_t identity_[32];
  int sv_[2];
  SVCXPRT *xprt_ = nullptr;
  agent_ctx *ctx_ = nullptr;
};

TEST_F(AgentCallback, AliveClientOrNoEventGoesOnDeadClientAborts) {
  // The media session has a writer thread: the dying child starts afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int none = 0;
  EXPECT_EQ(psv_callback(nullptr, ctx_), 0);
  EXPECT_EQ(psv_callback(&none, ctx_), 0);
  int event = 1;
  EXPECT_EQ(psv_callback(&event, ctx_), 0);
  close(sv_[1]);
  Debug = 1;
  EXPECT_EXIT(psv_callback(&event, ctx_), ::testing::ExitedWithCode(0), "psv_callback, socket [0-9]+ dead!");
  Debug = 0;
  std::string j = journal();
  EXPECT_NE(j.find("index_end commit=0\n"), std::string::npos) << j;
  EXPECT_NE(j.find("mm_exit sent=0\n"), std::string::npos);
  EXPECT_EQ(j.find("mm_send"), std::string::npos);
  // In this process the session is still open: close it as the end would.
  agent_ctx_close(ctx_, 1);
}

}  // namespace
