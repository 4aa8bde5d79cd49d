// Fixture of the agent tests: a fresh storage-manager store with its key file,
// and helpers to start vaultd through the test peer and read the store.
#ifndef TAVL_STORAGE_AGENT_AGENT_TEST_ENV_H
#define TAVL_STORAGE_AGENT_AGENT_TEST_ENV_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "testing/psv_peer/psv_peer.h"

// Gives each test its own temporary store and a matching credential. SetUp points TAVL_SM_ROOT at
// a new folder and writes a 64-byte key file there, whose first 32 bytes become token_. items()
// puts that token into the peer's start data for start_session, and the file helpers prepare or
// inspect the store around the run. TearDown deletes the folder.
class AgentStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vaultd_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("TAVL_SM_ROOT", root_.c_str(), 1);
    unsetenv("TAVL_SM_KEYFILE");
    std::string keys;
    // The cast keeps the low eight bits; as 37 is odd, the 64 bytes all differ, and every run gets
    // the same ones.
    for (int i = 0; i < 64; ++i) keys += static_cast<char>(0xA0 ^ (i * 37));
    write_file("agent.key", keys, 0600);
    token_ = keys.substr(0, 32);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  psvpeer::PeerStart items() const {
    psvpeer::PeerStart s;
    s.token = token_;
    return s;
  }

  void write_file(const std::string &rel, const std::string &text, mode_t mode = 0600) const {
    std::string path = root_ + "/" + rel;
    // The temporary stream closes when this statement ends, so the text is written before chmod
    // sets the mode, whatever the umask.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
  }

  std::string read_file(const std::string &rel) const {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  bool exists(const std::string &rel) const { return std::filesystem::exists(root_ + "/" + rel); }

  std::map<std::string, std::string> saveset(uint32_t ssid) const {
    std::map<std::string, std::string> rec;
    std::istringstream in(read_file("ss/" + std::to_string(ssid)));
    std::string line;
    while (std::getline(in, line)) {
      // Splits at the first '=' only: "name=a=b" gives name the value "a=b". %XX stays undecoded,
      // and a missing record gives an empty map.
      size_t eq = line.find('=');
      if (eq != std::string::npos) rec[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return rec;
  }

  // Starts the agent and reads its first reply; fails the test when either
  // does not work.
  void start_session(psvpeer::Session &s, const psvpeer::PeerStart &st, psvpeer::CtxInfo *info,
                     const std::vector<std::string> &args = {}) {
    ASSERT_TRUE(s.start(VAULTD_PATH, st, args));
    uint32_t xid = 0;
    ASSERT_TRUE(s.first_reply(&xid, info)) << s.stderr_text();
    EXPECT_EQ(xid, st.xid);
  }

  std::string root_;
  std::string token_;
};

#endif
