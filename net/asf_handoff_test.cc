// Tests of the hand-off: the global words travel through an inherited pipe
// and come back in the child's initialise; refused images; the one
// association per role rule.
#include "net/asf_handoff.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "net/asf_test_env.h"

namespace {

using asftest::net_test;

class AsfHandoff : public net_test {
 protected:
  void SetUp() override {
    for (const char *v : {"ASF_G", "ASF_C", "ASF_S", "ASF_L"}) unsetenv(v);
    net_test::SetUp();
  }
  void TearDown() override {
    net_test::TearDown();
    for (const char *v : {"ASF_G", "ASF_C", "ASF_S", "ASF_L"}) {
      const char *fd = getenv(v);
      if (fd && *fd) close(atoi(fd));
      unsetenv(v);
    }
  }
  int32_t terminate(uint32_t flags) {
    asf_request_block req{};
    asf_request_size(ASF_TERMINATE, &req);
    req.p.flags.flags = flags;
    last_ = {};
    return asf_request(&last_, &req);
  }
  // Publishes bytes under ASF_G as a parent would.
  void publish_global(const std::string &bytes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    setenv("ASF_G", std::to_string(fds[0]).c_str(), 1);
  }
  static std::string words(std::initializer_list<int32_t> ws) {
    std::string s;
    for (int32_t w : ws)
      for (int i = 0; i < 4; ++i) s += static_cast<char>(static_cast<uint32_t>(w) >> (8 * i));
    return s;
  }
};

TEST_F(AsfHandoff, GlobalWordsReachTheChildsInitialise) {
  asf_global_state->option4_copy = 11;
  ASSERT_EQ(terminate(ASF_TERMINATE_HANDOFF), 0) << last_.status;
  EXPECT_EQ(asf_global_state, nullptr);
  const char *v = getenv("ASF_G");
  ASSERT_NE(v, nullptr);
  int fd = atoi(v);
  int fl = fcntl(fd, F_GETFD);
  ASSERT_GE(fl, 0);
  EXPECT_EQ(fl & FD_CLOEXEC, 0);  // inherited across exec
  // The child's side: an initialise with the restore flag reads it back.
  asf_request_block req{};
  asf_request_size(ASF_INITIALIZE, &req);
  asf_driver_startup_rec rec{};
  req.p.init.flags = ASF_INIT_CREATE | ASF_INIT_RESTORE;
  req.p.init.startup_count = 1;
  req.p.init.startups = &rec;
  asf_control_block cb{};
  ASSERT_EQ(asf_request(&cb, &req), 0) << cb.status;
  EXPECT_EQ(asf_global_state->option4_word, 10);
  EXPECT_EQ(asf_global_state->option4_copy, 11);
  EXPECT_EQ(asf_global_state->kept_a[1], 100);
  EXPECT_EQ(asf_global_state->terminating, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the pipe was closed after reading
}

TEST_F(AsfHandoff, GlobalImagesWhoseLengthIsWrongAreRefused) {
  ASSERT_EQ(terminate(0), 0);
  const std::string cases[] = {
      words({28, 1, 2, 3, 4}),             // 20 bytes of 28
      words({32, 1, 2, 3, 4, 5, 0}),       // header says 32
      "",                                  // nothing at all
  };
  for (const std::string &img : cases) {
    publish_global(img);
    EXPECT_EQ(initialize(ASF_INIT_CREATE | ASF_INIT_RESTORE), -1);
    EXPECT_EQ(last_.status, ASF_E_HANDOFF);
    ASSERT_EQ(terminate(0), 0);
  }
  setenv("ASF_G", "x7", 1);
  EXPECT_EQ(initialize(ASF_INIT_CREATE | ASF_INIT_RESTORE), -1);
  EXPECT_EQ(last_.status, ASF_E_HANDOFF);
  unsetenv("ASF_G");
  ASSERT_EQ(initialize(ASF_INIT_CREATE | ASF_INIT_RESTORE), 0);
}

TEST_F(AsfHandoff, OnlyOneAssociationOfARoleIsHandedOff) {
  ASSERT_NE(connect(), nullptr);
  ASSERT_NE(connect(), nullptr);
  EXPECT_EQ(terminate(ASF_TERMINATE_HANDOFF), -1);
  EXPECT_EQ(last_.status, ASF_E_HANDOFF_MANY);
  EXPECT_NE(asf_global_state, nullptr);  // the request ended there
}

TEST_F(AsfHandoff, AChildWithoutAPublishedClientRestoresNone) {
  asf_request_block req{};
  asf_request_size(ASF_INITIALIZE, &req);
  asf_driver_startup_rec rec{};
  char area[2] = {0, 0};
  req.p.init.flags = ASF_INIT_CREATE | ASF_INIT_RESTORE;
  req.p.init.startup_count = 1;
  req.p.init.startups = &rec;
  req.p.init.handoff_areas[2] = area;
  asf_control_block cb{};
  EXPECT_EQ(asf_request(&cb, &req), 0) << cb.status;
  EXPECT_EQ(req.p.init.handoff_results[2], nullptr);
}

}  // namespace
