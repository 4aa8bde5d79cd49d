// The operations over a real connection to the SQLI test server: CONNECT
// through vrx_connect, the command messages as the server decodes them, the
// results of its replication catalog and the failing elements it names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "replication_api/vrx_api.h"
#include "replication_api/vrx_test_server.h"
#include "oslib/nt_user.h"
#include "sqlclient/conn.h"
#include "sqlclient/sql_test_env.h"
#include "win32/w32_security.h"
#include "win32/w32_test_env.h"

// The sanitizer's own hook: see vrxtest::known_leaks.
extern "C" const char *__lsan_default_suppressions() { return vrxtest::known_leaks(); }

namespace {

vrx_participant *participant(const char *server, const char *db, const char *table) {
  auto *p = static_cast<vrx_participant *>(calloc(1, sizeof(vrx_participant)));
  strcpy(p->server, server);
  strcpy(p->database, db);
  strcpy(p->table, table);
  strcpy(p->select, "select * from tab");
  return p;
}

class ServerTest : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    w32_set_process_user("TAVL", "tester");
    // The installed instance that the security set-up reads (as hivemake
    // writes it); the connection request carries the process user.
    setenv("TAVERLINSERVER", "srv", 1);
    ASSERT_EQ(system(HIVEMAKE " >/dev/null"), 0);
    ASSERT_EQ(nt_security_init(), 0);
    sqltest::reset_all();
    setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 1);
    setenv("CLIENT_LOCALE", "en_US.8859-1", 1);
    unsetenv("DB_LOCALE");
    unsetenv("TAVERLINSERVER");
    server_ = std::make_unique<vrxtest::test_server>(root_ + "/sqli", R"({"version": "7.30.UC1"})");
    ASSERT_GT(server_->port, 0);
    ASSERT_EQ(server_->register_as("srv"), 0);
    ASSERT_EQ(server_->register_as("hub"), 0);
  }
  void TearDown() override {
    conn_disconnect(CONN_DISC_ALL, nullptr, CONN_ABORT, 0);
    sqltest::reset_all();
    server_.reset();
    w32_root_test::TearDown();
  }
  std::unique_ptr<vrxtest::test_server> server_;
};

TEST_F(ServerTest, CommandsReachTheCatalogAndComeBackWithTheirResults) {
  EXPECT_EQ(vrx_delete_repl("r1"), 5);  // nothing connected yet
  ASSERT_EQ(vrx_connect("srv"), 0);
  ASSERT_NE(conn_current(), nullptr);

  vrx_serv_def serv;
  memset(&serv, 0, sizeof serv);
  serv.flags = 0x21;  // idle time, init
  serv.idle = 30;
  EXPECT_EQ(vrx_define_serv("srv", &serv), 0);
  EXPECT_EQ(vrx_define_serv("srv", &serv), 28);  // exists

  vrx_participant *p = participant("srv", "DB", "tab");
  vrx_conflict_rule ignore{};
  ignore.type = VRX_RULE_IGNORE;
  vrx_repl_def def{0, nullptr, &ignore, nullptr};
  const vrx_participant *failed = nullptr;
  EXPECT_EQ(vrx_define_repl("r1", &def, 2, p, &failed), 0);
  EXPECT_EQ(vrx_define_repl("r1", &def, 2, p, &failed), 17);  // exists

  vrx_name_node servers[2] = {};
  strcpy(servers[0].name, "srv");
  strcpy(servers[1].name, "hub");
  servers[0].next = &servers[1];
  const vrx_name_node *fn = nullptr;
  // hub has an sqlhosts entry but is no replication server: the server
  // names it by its index.
  EXPECT_EQ(vrx_suspend_serv("srv", servers, 0, &fn), 37);
  EXPECT_EQ(fn, &servers[1]);
  servers[0].next = nullptr;
  EXPECT_EQ(vrx_start_repl("r1", servers, 0, &fn), 0);
  EXPECT_EQ(vrx_delete_repl("nosuch"), 31);
  EXPECT_EQ(vrx_delete_repl("r1"), 0);
  EXPECT_EQ(vrx_start_vrx(), 0);

  // The server decoded each message whole, with only zero bytes after the
  // fields, and lower-cased names arrived as the API sent them.
  const std::vector<std::string> log = server_->replication_log();
  ASSERT_GE(log.size(), 9u);
  for (const std::string &line : log) EXPECT_EQ(line.find("\"slack_zero\": false"), std::string::npos) << line;
  EXPECT_NE(log[2].find("\"database\": \"db\""), std::string::npos) << log[2];
  free(p);
}

TEST_F(ServerTest, ConnectReplacesTheCurrentConnection) {
  setenv("TAVERLINSERVER", "srv", 1);
  ASSERT_EQ(vrx_connect(nullptr), 0);
  conn_rec *first = conn_current();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(vrx_connect("hub"), 0);
  EXPECT_NE(conn_current(), nullptr);
  EXPECT_STREQ(conn_current()->spec, "@hub");
  // A server without an sqlhosts entry: the SQL status, and nothing current.
  const int32_t r = vrx_connect("nosuch");
  EXPECT_LT(r, 0);
  EXPECT_EQ(vrx_stop_vrx(), 5);
  unsetenv("TAVERLINSERVER");
}

}  // namespace
