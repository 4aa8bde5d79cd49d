// A test case against the SQLI test server: a fresh runtime and network
// layer in a folder of the case, the server started with the case's own
// script and named "srv" in sqlhosts, and everything closed after the case.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "net/asf_tool_env.h"
#include "runtime/rt_tls.h"
#include "sqlclient/conn_open.h"
#include "sqlclient/sql_status.h"
#include "sqlclient/sql_test_env.h"
#include "sqlclient/sqli_server_env.h"
#include "win32/w32_security.h"
#include "win32/w32_test_env.h"

namespace sqltest {

class sqli_server_test : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    w32_set_process_user("TAVL", "tester");
    reset_all();
    rt_tls()->net_initialised = 0;
    setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 1);
    clear_settings();
  }
  void TearDown() override {
    conn_disconnect(CONN_DISC_ALL, nullptr, CONN_ABORT, 0);
    if (rt_tls()->net_initialised) asftest::layer_terminate();
    rt_tls()->net_initialised = 0;
    srv.reset();
    reset_all();
    clear_settings();
    w32_root_test::TearDown();
  }
  // Starts the server (a running one stops first) with the script and
  // names it "srv" in sqlhosts.
  void serve(const std::string &script) {
    srv.reset();
    srv = std::make_unique<sqli_server>(root_, script);
    ASSERT_GT(srv->port, 0);
    ASSERT_EQ(asftest::sqlhosts_srv("127.0.0.1", std::to_string(srv->port).c_str(), "kjsoctcp"), 0);
  }
  void connect() {
    conn_connect(0, "@srv", nullptr, "tester", "secret", 0);
    ASSERT_EQ(sql_comm_area.code, 0) << sql_comm_area.message;
  }
  std::unique_ptr<sqli_server> srv;

 private:
  static void clear_settings() {
    for (const char *v : {"TAVERLINASFDBG", "DBAPICODE", "OPTOFC", "OPTMSG", "DELIMIDENT", "FET_BUF_SIZE"})
      unsetenv(v);
  }
};

}  // namespace sqltest
