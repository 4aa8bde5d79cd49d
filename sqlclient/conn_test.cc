// Connections against the SQLI test server (testing/sqli_server, started per
// case with its own script) and, where the network layer's inputs are what
// matters, over the fake association.
#include "sqlclient/conn_open.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "net/asf_assoc.h"
#include "net/asf_tool_env.h"
#include "oslib/os_prims.h"
#include "oslib/reg_sqlhosts.h"
#include "runtime/rt_testing.h"
#include "runtime/rt_tls.h"
#include "sqlclient/sql_diag.h"
#include "sqlclient/sql_test_env.h"
#include "sqlclient/stmt.h"
#include "win32/w32_security.h"
#include "win32/w32_test_env.h"

using namespace sqltest;

namespace {

// The SQLI test server for one case: started with a script, stopped at the
// end; the codes of every request it logged.
struct sqli_server {
  // Holds script.json and log.jsonl, and is also what the stop command uses to name the server, so
  // two servers in one test need different roots.
  std::string dir;
  // Stays -1 when the start command gives no line. atoi turns a line without a number into 0, so
  // callers must test for a port above 0.
  int port = -1;
  std::string fixture() const {
    const char *src = getenv("TAVL_SOURCE_DIR");
    return std::string(src ? src : ".") + "/testing/sqli_server/sqli_fixture.py";
  }
  // Writes the script, runs the start command and takes the port from the first line it prints.
  // pclose waits for that command to end, so the server must go on running after it; the
  // destructor stops it with a second command.
  sqli_server(const std::string &root, const std::string &script_json) {
    dir = root + "/sqli";
    std::filesystem::create_directories(dir);
    const std::string script = dir + "/script.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the start command reads it.
    std::ofstream(script) << script_json;
    const std::string cmd = "python3 " + fixture() + " start --dir " + dir + " --script " + script;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return;
    char line[64] = {};
    if (fgets(line, sizeof line, p)) port = atoi(line);
    pclose(p);
  }
  // The cast and the negation discard the result of system, since a destructor has no way to
  // report a failed stop.
  ~sqli_server() { (void)!system(("python3 " + fixture() + " stop --dir " + dir + " >/dev/null").c_str()); }
  // Each request's codes, as "53", "81", "84,12" ...; one entry per request.
  std::vector<std::string> requests() const {
    // Reads the whole log on each call, so the result covers every request since the server
    // started, not just those since the last call. A log that cannot be opened gives an empty
    // list.
    std::ifstream in(dir + "/log.jsonl");
    std::vector<std::string> out;
    std::string line;
    // Matches the log as text, not as JSON: the key order and the spacing after colons must stay
    // as the server writes them, or no request is found.
    const std::regex codes("\"form\": \"request\", \"codes\": \\[([0-9, ]*)\\]");
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_search(line, m, codes)) {
        std::string c = m[1];
        // Spaces inside one request go, because joined() uses a space to separate requests: "84,
        // 12" followed by "56" becomes "84,12 56".
        c.erase(std::remove(c.begin(), c.end(), ' '), c.end());
        out.push_back(c);
      }
    }
    return out;
  }
};

std::string joined(const std::vector<std::string> &v) {
  std::string out;
  for (const auto &s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

class ConnTest : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    w32_set_process_user("TAVL", "tester");
    reset_all();
    // Makes the next connect on this thread do its network set-up again instead of relying on what
    // an earlier test left.
    rt_tls()->net_initialised = 0;
    setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 1);
    // The connect code reads these settings, so a value inherited from the shell could change the
    // limits, the maps or the default server under test.
    for (const char *v : {"TAVERLINASFDBG", "DBAPICODE", "TAVERLINCONTIME", "TAVERLINCONRETRY", "TAVERLINSERVER",
                          "OPTMSG", "OPTOFC", "DELIMIDENT"})
      unsetenv(v);
  }
  void TearDown() override {
    // Tests that install a fake network function leave it in place until here. Their connections
    // have no real association behind them, so the disconnect and the layer's termination are
    // skipped for them.
    if (sql_net_request == asf_request) {
      // Picks up connections left by a test that stopped at a failed ASSERT. The test's own server
      // object is already destroyed by now, so they are aborted, not closed in order; this has to
      // come before the layer is terminated.
      conn_disconnect(CONN_DISC_ALL, nullptr, CONN_ABORT, 0);
      // The flag belongs to the calling thread, so this ends only a layer that the test's main
      // thread has set up.
      if (rt_tls()->net_initialised) asftest::layer_terminate();
    }
    rt_tls()->net_initialised = 0;
    reset_all();
    w32_root_test::TearDown();
  }
  // A server with the script, registered as "srv".
  std::unique_ptr<sqli_server> serve(const std::string &script) {
    // The server must start first, because the host entry needs the port it reports. The caller
    // has to keep the returned pointer for as long as it uses the connection, since releasing it
    // stops the server.
    auto s = std::make_unique<sqli_server>(root_, script);
    EXPECT_GT(s->port, 0);
    EXPECT_EQ(asftest::sqlhosts_srv("127.0.0.1", std::to_string(s->port).c_str(), "kjsoctcp"), 0);
    return s;
  }
};

// Needs no server or fixture, as the function works on the text alone.
TEST(ConnVersion, CapabilitiesFromTheVersionText) {
  struct row {
    const char *version;
    int32_t caps;
  };
  // 0x43 is 0x01 plus 0x42, and 0x03 is 0x01 plus 0x02. "7.3" gets 0x43 because .3 is above .23.
  // "7.z" falls outside the 7.x range and below 9.00, so like "8.00" it gets only 0x01. In "X6.10"
  // the third character is a '.', so nothing is dropped, the text does not begin with a number and
  // the result is 0.
  for (const row &r : {row{"AB7.30", 0x43}, row{"7.30.UC1", 0x43}, row{"7.23", 0x43}, row{"7.3", 0x43},
                       row{"7.22", 0x03}, row{"7.21", 0x01}, row{"6.10", 0x01}, row{"6.00", 0x01},
                       row{"5.10", 0}, row{"5.99", 0}, row{"8.00", 0x01}, row{"9.00", 0x43},
                       row{"10.00", 0x43}, row{"7.z", 0x01}, row{"XY", 0}, row{"", 0}, row{"X6.10", 0}})
    EXPECT_EQ(conn_version_capabilities(r.version), r.caps) << r.version;
}

TEST_F(ConnTest, ConnectAndDisconnectCurrent) {
  auto srv = serve(R"({"version": "7.30.UC1"})");
  conn_connect(0, "@srv", nullptr, "tester", "secret", 0);
  ASSERT_EQ(*rt_status_code_addr(), 0) << sql_comm_area.message;
  conn_rec *c = conn_current();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->capabilities, 0x43);
  EXPECT_STREQ(c->server_name, "srv");
  EXPECT_STREQ(c->host, "127.0.0.1");
  // A target that starts with '@' names a server and no database, so nothing is open yet.
  EXPECT_EQ(c->database_open, 0);
  // No name was given, so the target itself became the name; that is why the second CONNECT below
  // collides with it.
  EXPECT_STREQ(rt_state_get()->connection_name, "@srv");
  // The same connection target again, without a name: -1802.
  conn_connect(0, "@srv", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(sql_comm_area.code, CONN_E_EXISTS);
  // The refused CONNECT had already sent the dormancy request, yet the first connection must still
  // be the current one.
  EXPECT_EQ(conn_current(), c);
  EXPECT_EQ(conn_disconnect(CONN_DISC_CURRENT, nullptr, CONN_ORDERLY, 0), 0);
  EXPECT_EQ(conn_current(), nullptr);
  EXPECT_EQ(conn_disconnect(CONN_DISC_CURRENT, nullptr, CONN_ORDERLY, 0), CONN_E_NONE);
  // Version and environment; the refused second CONNECT still asked the
  // current connection to become dormant first; then the dormant check and
  // the exit of DISCONNECT.
  EXPECT_EQ(joined(srv->requests()), "53,12 81,12 84,12 84,12 56");
}

TEST_F(ConnTest, OldServerWithoutEnvironmentAndDatabaseKeepsTheConnection) {
  auto srv = serve(R"({"version": "5.10"})");
  conn_connect(0, "@srv", "old", "tester", "secret", 0);
  ASSERT_EQ(sql_comm_area.code, 0) << sql_comm_area.message;
  conn_rec *c = conn_current();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->capabilities, 0);
  // Index 3 is the fourth server flag, which the old version sets along with warning byte 4.
  EXPECT_EQ(c->server_flags[3], 1);
  EXPECT_EQ(sql_comm_area.warnings[4], 'W');
  EXPECT_EQ(conn_database("stores", 0), 0);
  EXPECT_EQ(c->database_open, 1);
  // An open database on an old server cannot become dormant: -1800, kept.
  EXPECT_EQ(conn_disconnect(CONN_DISC_CURRENT, nullptr, CONN_ORDERLY, 0), CONN_E_NOT_DORMANT);
  EXPECT_EQ(conn_current(), c);
  // Clearing the flag by hand removes the only thing that held back the previous DISCONNECT, so
  // the one by name can now succeed.
  c->database_open = 0;  // as after the server closed its database
  EXPECT_EQ(conn_disconnect(CONN_DISC_NAMED, "old", CONN_ORDERLY, 0), 0);
  EXPECT_EQ(conn_state.list, nullptr);
  // No 81 follows the version request, as the server is below 6.00, and neither DISCONNECT sends
  // an 84 or a 56 to such a server.
  EXPECT_EQ(joined(srv->requests()), "53,12 36,12");
}

// Takes the prefix rule through a real connect, from the server's version reply to the connection
// record.
TEST_F(ConnTest, TwoLetterPrefixVersion) {
  auto srv = serve(R"({"version": "AB7.30"})");
  conn_connect(0, "@srv", nullptr, "tester", "secret", 0);
  ASSERT_EQ(sql_comm_area.code, 0) << sql_comm_area.message;
  EXPECT_EQ(conn_current()->capabilities, 0x43);
}

TEST_F(ConnTest, DatabaseAfterConnect) {
  auto srv = serve(R"({"version": "7.30", "database_warnings": 2})");
  conn_connect(0, "@srv", nullptr, "tester", "secret", 0);
  ASSERT_EQ(sql_comm_area.code, 0) << sql_comm_area.message;
  EXPECT_EQ(conn_database("sysmaster", 0), 0);
  EXPECT_EQ(conn_current()->database_open, 1);
  EXPECT_STREQ(sql_sqlstate, "01I03");  // bit 0x02 of a DATABASE-class statement
  EXPECT_EQ(conn_disconnect(CONN_DISC_ALL, nullptr, CONN_ORDERLY, 0), 0);
  // Dropping the last connection also ends explicit mode, so a later statement could connect
  // implicitly again.
  EXPECT_EQ(conn_state.mode, 0);

}

// A server that exits in reply to DATABASE takes the connection with it:
// the statement fails, never reports success on a connection that is gone.
TEST_F(ConnTest, ServerExitInReplyToDatabaseFailsIt) {
  auto srv = serve(R"({"version": "7.30", "rules": [{"on": "database", "reply": [{"exit": true}]}]})");
  conn_connect(0, "@srv", nullptr, "tester", "secret", 0);
  ASSERT_EQ(sql_comm_area.code, 0) << sql_comm_area.message;
  EXPECT_EQ(conn_database("stores", 0), SQL_E_CONN_LOST);
  // The return value and the status area must agree, since callers may look at either one.
  EXPECT_EQ(sql_comm_area.code, SQL_E_CONN_LOST);
  EXPECT_EQ(conn_current(), nullptr);
}

// Runs one sequence over shared connection state, so the order of the steps matters. The refusal
// of an implicit connect needs the explicit mode set by "connect a", and both redirects need that
// connection to be current.
TEST_F(ConnTest, ArgumentAndStateErrors) {
  struct step {
    const char *name;
    std::function<void()> run;
    int32_t code;
  };
  // "far" redirects to a named server, while "near" names only a database, so the client has to
  // find out which server serves it.
  auto srv = serve(R"({"version": "7.30", "databases": {"far": {"redirect": {"server": "other", "database": "far"}},
                                                       "near": {"redirect": {"server": "", "database": "other"}}}})");
  setenv("TAVERLINSERVER", "srv", 1);  // the default server serves "other"
  // Connections a and b are opened with a concurrent flag of 1, so opening b does not ask a to
  // become dormant. Connection a is then dropped by name while b is current, which leaves b for
  // the last step.
  const std::vector<step> steps = {
      {"empty connection target", [] { conn_connect(0, "", nullptr, nullptr, nullptr, 0); }, CONN_E_BAD_SPEC},
      {"no connection target", [] { conn_connect(0, nullptr, nullptr, nullptr, nullptr, 0); }, CONN_E_BAD_SPEC},
      {"path form", [] { conn_connect(0, "//srv/db", nullptr, nullptr, nullptr, 0); }, CONN_E_BAD_SPEC},
      {"empty name", [] { conn_connect(0, "@srv", "", nullptr, nullptr, 0); }, CONN_E_EMPTY_NAME},
      {"unknown type", [] { conn_connect(7, "@srv", nullptr, nullptr, nullptr, 0); }, CONN_E_TYPE},
      {"disconnect all, nothing", [] { conn_disconnect(CONN_DISC_ALL, nullptr, CONN_ORDERLY, 0); }, CONN_E_NOTHING},
      {"disconnect default, none", [] { conn_disconnect(CONN_DISC_DEFAULT, nullptr, CONN_ORDERLY, 0); },
       CONN_E_NONE},
      {"disconnect unknown type", [] { conn_disconnect(9, nullptr, CONN_ORDERLY, 0); }, CONN_E_TYPE},
      {"disconnect empty name", [] { conn_disconnect(CONN_DISC_NAMED, "", CONN_ORDERLY, 0); }, CONN_E_EMPTY_NAME},
      {"connect a", [] { conn_connect(0, "@srv", "a", "tester", "secret", 1); }, 0},
      {"connect a again", [] { conn_connect(0, "@srv", "a", "tester", "secret", 1); }, CONN_E_EXISTS},
      {"disconnect missing", [] { conn_disconnect(CONN_DISC_NAMED, "zz", CONN_ORDERLY, 0); }, CONN_E_NONE},
      {"implicit in explicit mode", [] { conn_connect(4, nullptr, nullptr, nullptr, nullptr, 0); },
       CONN_E_IMPLICIT},
      {"redirect to another server", [] { conn_database("far", 0); }, CONN_E_REDIRECT},
      {"redirect to another database", [] { conn_database("near", 0); }, CONN_E_REDIRECT},
      {"connect b", [] { conn_connect(0, "@srv", "b", "tester", "secret", 1); }, 0},
      {"disconnect a by name", [] { conn_disconnect(CONN_DISC_NAMED, "a", CONN_ORDERLY, 0); }, 0},
      {"disconnect all", [] { conn_disconnect(CONN_DISC_ALL, nullptr, CONN_ORDERLY, 0); }, 0},
  };
  for (const auto &s : steps) {
    s.run();
    // The code is checked after successful steps too, so each of them must clear the error of the
    // step before: "connect a" has to turn CONN_E_EMPTY_NAME into 0.
    EXPECT_EQ(sql_comm_area.code, s.code) << s.name << ": " << sql_comm_area.message;
    if (s.code == CONN_E_REDIRECT) {
      // "near" is looked up through the default server, so the message is that server's plain
      // name. The '@' appears only when the redirect itself named the server.
      EXPECT_STREQ(sql_comm_area.message, strcmp(s.name, "redirect to another server") == 0 ? "@other" : "srv");
      EXPECT_NE(conn_current(), nullptr);  // the connection stays
    }
  }
  EXPECT_EQ(conn_state.list, nullptr);
  EXPECT_EQ(conn_current(), nullptr);
  unsetenv("TAVERLINSERVER");
}

// A redirect in implicit mode: the statement's implicit connection to the
// default server is dropped (a quiet abort: no exit message) and a
// connection to the target, opened with the redirect's database record,
// becomes the implicit connection that later statements use.
TEST_F(ConnTest, RedirectInImplicitModeReplacesTheImplicitConnection) {
  auto srv = serve(R"({"version": "7.30", "databases": {"far": {"redirect": {"server": "other", "database": "far"}}}})");
  // Its own root keeps this server's script and log apart from those of srv, so the two request
  // lists can be compared separately.
  sqli_server other(root_ + "/other", R"({"version": "7.30"})");
  ASSERT_GT(other.port, 0);
  // The entry is written by hand because serve() registers its server under the name "srv".
  reg_sqlhosts_entry e;
  memset(&e, 0, sizeof e);
  snprintf(e.name, sizeof e.name, "other");
  snprintf(e.host, sizeof e.host, "127.0.0.1");
  snprintf(e.service, sizeof e.service, "%d", other.port);
  snprintf(e.protocol, sizeof e.protocol, "kjsoctcp");
  ASSERT_EQ(TavlRegSqlHostsEx(nullptr, 2, 40, 1, &e), 0);
  // The implicit connect carries the process user: the installed instance
  // that CONNECT's security set-up reads, in a child since that set-up is
  // process-wide.
  setenv("TAVERLINSERVER", "srv", 1);
  ASSERT_EQ(system(HIVEMAKE " >/dev/null"), 0);
  w32_test_in_child([&] {
    EXPECT_EQ(conn_database("far", 0), 0) << sql_comm_area.message;
    conn_rec *c = conn_current();
    // Inside the lambda a failed ASSERT returns from the lambda only, not from the test.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, conn_state.implicit);
    EXPECT_EQ(conn_state.implicit_kind, 1);
    EXPECT_EQ(conn_state.mode, 1);
    // An implicit connection is held in conn_state.implicit and never enters the list of named
    // ones.
    EXPECT_EQ(conn_state.list, nullptr);
    EXPECT_STREQ(c->server_name, "other");
    EXPECT_STREQ(c->spec, "far@other");
    EXPECT_EQ(c->capabilities, 0x43);
    EXPECT_EQ(c->database_open, 1);
    // The next statement goes to the new server.
    EXPECT_EQ(conn_database("stores", 0), 0) << sql_comm_area.message;
    EXPECT_EQ(conn_disconnect(CONN_DISC_CURRENT, nullptr, CONN_ORDERLY, 0), 0);
    EXPECT_EQ(conn_state.implicit, nullptr);
    // The list ends with the redirected DATABASE: no 56 follows, which shows that the old
    // connection was aborted without an exit message.
    EXPECT_EQ(joined(srv->requests()), "53,12 81,12 36,12");
    // The single 36 comes from the second DATABASE. The redirected one needed none here, as its
    // database went along with the connect.
    EXPECT_EQ(joined(other.requests()), "53,12 81,12 36,12 84,12 56");
  });
  unsetenv("TAVERLINSERVER");
}

// The target of a redirect in implicit mode over the fake network layer:
// what the new connect is given, and the implicit connection that stays
// when the target is only checked (kind 5) or cannot be opened.
struct redirect_seen {
  // accept is set by the test and tells redirect_request how to answer; the other fields are what
  // that function records.
  int connects = 0;
  std::string spec;
  int32_t db_kind = 0;
  std::string server, database;
  bool accept = false;
};
// The network hook is a plain function pointer without a context argument, so the test and the
// hook share this global. It is reset for each row.
redirect_seen g_redirect;

int32_t redirect_request(asf_control_block *cb, asf_request_block *req) {
  // The caller reads the reply through a pointer after this function has returned, so both objects
  // must outlive the call.
  static asf_connect_reply accepted{};
  static asf_pdu_part accepted_part{};
  if (req->type == ASF_INITIALIZE || req->type == ASF_RESOLVE) {
    cb->status = 0;
    return 0;
  }
  if (req->type == ASF_CONNECT) {
    g_redirect.connects++;
    g_redirect.spec = req->p.connect.spec.name ? req->p.connect.spec.name : "";
    auto *db = static_cast<asf_database_rec *>(req->p.connect.database_part->rec);
    g_redirect.db_kind = db->kind;
    g_redirect.server = db->server ? db->server : "";
    g_redirect.database = db->database ? db->database : "";
    if (!g_redirect.accept) {
      fail(cb, -25580, 111, "refused");
      return -1;
    }
    // The object is reused by later connects, so it is cleared first to keep values of an earlier
    // reply out.
    accepted = asf_connect_reply{};
    accepted.kind = ASF_REPLY_STATUS;
    accepted_part = asf_pdu_part{ASF_PART_REPLY, &accepted};
    req->p.connect.reply = &accepted_part;
    req->p.connect.handle = fake_handle();
    cb->status = 0;
    return 0;
  }
  // Everything but set-up, resolution and connect goes to the common fake, which plays the replies
  // given to the existing connection.
  return fake_request(cb, req);
}

TEST_F(ConnTest, RedirectInImplicitModeKeepsTheConnectionWhenOnlyCheckedOrRefused) {
  struct row {
    const char *name;
    int32_t kind;
    bool accept;
    int32_t code;
  };
  // In the first row the target opens but is only checked, so DATABASE succeeds. In the second the
  // connect is refused and its error becomes the result of DATABASE.
  for (const row &r : {row{"checked", 5, true, 0}, row{"refused", 2, false, -25580}}) {
    reset_all();
    fake_assoc fake;
    conn_rec *c = fake_connection(&fake);
    ASSERT_NE(c, nullptr);
    // Turns the fake connection into what an implicit connect would have left: out of the list,
    // held as the implicit one, with connection mode 1.
    conn_state.list = nullptr;
    conn_state.implicit = c;
    conn_state.implicit_kind = 1;
    conn_state.mode = 1;
    sql_net_request = redirect_request;
    g_redirect = redirect_seen{};
    g_redirect.accept = r.accept;
    // The reply starts with code 86, carries the target server, the database and the row's kind,
    // and closes with code 12.
    fake.replies = {be16(86) + str16("other") + str16("far") + be16(r.kind) + be32(3) + str16("") + str16("") +
                    be16(12)};
    EXPECT_EQ(conn_database("far", 0), r.code) << r.name << ": " << sql_comm_area.message;
    EXPECT_EQ(g_redirect.connects, 1) << r.name;
    EXPECT_EQ(g_redirect.spec, "far@other") << r.name;
    // The kind must reach the new connect unchanged, as the record sent is the one from the
    // redirect.
    EXPECT_EQ(g_redirect.db_kind, r.kind) << r.name;
    EXPECT_EQ(g_redirect.server, "other") << r.name;
    EXPECT_EQ(g_redirect.database, "far") << r.name;
    EXPECT_EQ(conn_current(), c) << r.name;
    EXPECT_EQ(conn_state.implicit, c) << r.name;
    EXPECT_EQ(fake.aborts, 0) << r.name;  // the implicit connection was not dropped
  }
}

TEST_F(ConnTest, RefusedConnectionReportsTheServersError) {
  auto srv = serve(R"({"connect": {"refuse": true, "error": -951, "secondary": -100,
                                  "messages": [{"value": 3, "text": "nobody"}]}})");
  conn_connect(0, "@srv", nullptr, "nobody", "pw", 0);
  EXPECT_EQ(sql_comm_area.code, -951);
  // The secondary code of the refusal goes into the second counter.
  EXPECT_EQ(sql_comm_area.counters[1], -100);
  EXPECT_STREQ(sql_comm_area.message, "nobody");
  EXPECT_EQ(conn_current(), nullptr);
  // The connection was registered before the association was opened, so a refusal has to take it
  // out of the list and put the mode back to 0.
  EXPECT_EQ(conn_state.list, nullptr);
  EXPECT_EQ(conn_state.mode, 0);
}

TEST_F(ConnTest, TwoThreadsOneAfterTheOther) {
  auto srv = serve(R"({"version": "7.30"})");
  // The threads never overlap, as each is joined within its own pass; this also keeps the captured
  // reference to name valid.
  for (const char *name : {"t1", "t2"}) {
    std::thread t([&] {
      conn_connect(0, "@srv", name, "tester", "secret", 0);
      EXPECT_EQ(*rt_status_code_addr(), 0) << name << ": " << sql_comm_area.message;
      // SetUp cleared the flag of the main thread only, so a 1 here comes from this thread's own
      // set-up.
      EXPECT_EQ(rt_tls()->net_initialised, 1);
      EXPECT_EQ(conn_database("stores", 0), 0);
      EXPECT_EQ(conn_disconnect(CONN_DISC_CURRENT, nullptr, CONN_ORDERLY, 0), 0);
    });
    t.join();
  }
  EXPECT_EQ(conn_state.list, nullptr);
}

// What the connect request is given, over the fake network layer.
struct connect_seen {
  int connects = 0;
  int32_t time_limit = 0;
  int32_t retries = 0;
  std::string spec;
  int32_t db_kind = 0;
  std::string database;
  int32_t cred_kind = -1;
  std::string user;
};
connect_seen g_seen;

// Records what a connect is given and then refuses it, so a test can inspect the request without a
// server and without a connection to clean up. Other requests go to the common fake.
int32_t recording_request(asf_control_block *cb, asf_request_block *req) {
  if (req->type == ASF_INITIALIZE || req->type == ASF_RESOLVE) {
    cb->status = 0;
    return 0;
  }
  if (req->type == ASF_CONNECT) {
    g_seen.connects++;
    // The time limit travels in the control block, while the retry count is part of the connect
    // request.
    g_seen.time_limit = cb->time_limit;
    g_seen.retries = req->p.connect.retries;
    g_seen.spec = req->p.connect.spec.name ? req->p.connect.spec.name : "";
    auto *db = static_cast<asf_database_rec *>(req->p.connect.database_part->rec);
    g_seen.db_kind = db->kind;
    g_seen.database = db->database ? db->database : "";
    g_seen.cred_kind = req->p.connect.service->cred.kind;
    g_seen.user = req->p.connect.service->cred.user ? req->p.connect.service->cred.user : "";
    fail(cb, -25580, 111, "refused");
    return -1;
  }
  return fake_request(cb, req);
}

TEST_F(ConnTest, ConnectTimeAndRetrySettings) {
  struct row {
    const char *time;
    const char *retry;
    int32_t limit;
    int32_t retries;
  };
  // Seconds become milliseconds: "5" gives 5000. "99999999" would give 99999999000, above
  // INT32_MAX, and is held at that maximum. Zero and negative times mean no limit (-1), and retry
  // counts below 1 become 1.
  for (const row &r : {row{nullptr, nullptr, -1, 1}, row{"0", "0", -1, 1}, row{"5", "3", 5000, 3},
                       row{"-7", "-2", -1, 1}, row{"99999999", "2", INT32_MAX, 2}}) {
    reset_all();
    sql_net_request = recording_request;
    // Sends each row through the network set-up again, which the fake also answers.
    rt_tls()->net_initialised = 0;
    if (r.time) setenv("TAVERLINCONTIME", r.time, 1); else unsetenv("TAVERLINCONTIME");
    if (r.retry) setenv("TAVERLINCONRETRY", r.retry, 1); else unsetenv("TAVERLINCONRETRY");
    g_seen = connect_seen{};
    conn_connect(0, "stores@srv", nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(sql_comm_area.code, -25580);
    // Stays 1 even for a retry count of 3, because the count is handed to the network layer and
    // the client does not loop itself.
    EXPECT_EQ(g_seen.connects, 1);
    EXPECT_EQ(g_seen.time_limit, r.limit) << (r.time ? r.time : "unset");
    EXPECT_EQ(g_seen.retries, r.retries) << (r.retry ? r.retry : "unset");
    EXPECT_EQ(g_seen.spec, "stores@srv");
    EXPECT_EQ(g_seen.db_kind, 11);  // CONNECT asks for no database
    // The database name is still passed along, although kind 11 does not ask for it to be opened.
    EXPECT_EQ(g_seen.database, "stores");
  }
  // The library's connect entry: type 0 to the text, no name, no user.
  reset_all();
  sql_net_request = recording_request;
  g_seen = connect_seen{};
  // The name, user and password given here must be dropped: the checks below expect no credentials
  // and an empty user.
  conn_connect_entry(1, 0, "@srv", "name", "user", "password");
  EXPECT_EQ(g_seen.spec, "@srv");
  EXPECT_EQ(g_seen.cred_kind, ASF_CRED_NONE);
  EXPECT_EQ(g_seen.user, "");
  EXPECT_EQ(conn_state.mode, 0);  // the failed connect left nothing behind
  // The implicit connect of a statement asks for the default server's
  // database: kind 6, no name.
  reset_all();
  sql_net_request = recording_request;
  g_seen = connect_seen{};
  // With nothing connected, the statement first tries an implicit connect. That fails, so "stores"
  // is never sent, and the connect itself must not carry it.
  conn_database("stores", 0);
  EXPECT_EQ(g_seen.db_kind, 6);
  EXPECT_EQ(g_seen.database, "");
  unsetenv("TAVERLINCONTIME");
  unsetenv("TAVERLINCONRETRY");
}

// The resolve service hands back a list of its own, which the connect
// releases: many failed connects keep no lists behind (the plain build
// counts the heap; the sanitizer build reports the leak itself).
int32_t list_handing_request(asf_control_block *cb, asf_request_block *req) {
  if (req->type == ASF_RESOLVE) {
    // Ownership passes to the connect code. The list and its server name are separate allocations
    // from the association pool, so both have to be released there.
    auto *list = static_cast<asf_entry_list *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_entry_list)));
    list->count = 1;
    list->entries[0].server = static_cast<char *>(os_pool_alloc(ASF_POOL_ASSOC, 8));
    req->p.resolve.list = list;
    cb->status = 0;
    return 0;
  }
  if (req->type == ASF_CONNECT) {
    fail(cb, -25580, 111, "refused");
    return -1;
  }
  // Only requests other than resolve and connect get this far, such as the initialisation.
  return recording_request(cb, req);
}

TEST_F(ConnTest, ConnectReleasesTheResolvedList) {
  reset_all();
  sql_net_request = list_handing_request;
  // Runs once before the measurement, so that set-up done only on the first connect does not count
  // as growth.
  conn_connect(0, "stores@srv", nullptr, nullptr, nullptr, 0);
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 20; ++i) {
    conn_connect(0, "stores@srv", nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(sql_comm_area.code, -25580);
  }
  const size_t after = mallinfo2().uordblks;
  // Twenty lists kept behind would far exceed the limit of two, which leaves room for small heap
  // changes. The comparison comes first because the sizes are unsigned and a shrunken heap would
  // wrap to a huge number.
  EXPECT_LT(after > before ? after - before : 0, 2 * sizeof(asf_entry_list));
}

TEST_F(ConnTest, ApicodeMaps) {
  rt_temp_dir dir;
  // The good image is 6 + 256 + 256 = 518 bytes. The two maps differ on purpose, so using the
  // wrong one shows in the result.
  std::string image = "crtc00";
  for (int i = 0; i < 256; ++i) image.push_back(static_cast<char>(255 - i));  // received
  for (int i = 0; i < 256; ++i) image.push_back(static_cast<char>(i ^ 0x20));  // sent
  dir.write("msg/en_us/0333/good.map", image);
  // Has the full length and differs only in the magic, so the magic check alone must refuse it.
  dir.write("msg/en_us/0333/bad.map", "crtc01" + image.substr(6));
  // At 300 bytes the magic and the whole first map are present, but only 38 bytes of the second,
  // so the file must be refused for its length.
  dir.write("msg/en_us/0333/short.map", image.substr(0, 300));
  struct row {
    const char *name;
    int32_t code;
  };
  for (const row &r : {row{"good.map", 0}, row{"bad.map", CONN_E_APICODE_MAGIC},
                       row{"short.map", CONN_E_APICODE_MAGIC}, row{"none.map", SQL_E_MAP_MISSING}}) {
    std::thread t([&] {  // the maps are loaded once per thread
      setenv("TAVERLINDIR", dir.path.c_str(), 1);
      setenv("DBAPICODE", r.name, 1);
      rt_status_reset(rt_state_get());
      char out[4] = {'x', 'x', 'x', 'x'};
      const char in[3] = {static_cast<char>(0xE9), 'A', 0};
      // The length of 3 includes the zero byte of the input: mapping goes by length and does not
      // stop at a zero.
      EXPECT_EQ(dbapicode_to_client(in, out, 3), r.code ? -1 : 0) << r.name;
      EXPECT_EQ(sql_comm_area.code, r.code) << r.name;
      if (r.code == 0) {
        // 0xE9 is entry 233, which the map turns into 22. The byte has to be taken as unsigned, or
        // it would index before the map.
        EXPECT_EQ(static_cast<unsigned char>(out[0]), 255 - 233);  // entry 233
        EXPECT_EQ(out[1], static_cast<char>(255 - 'A'));
        EXPECT_EQ(out[3], '\0');  // the terminator after the three bytes
        char sent[3];
        EXPECT_EQ(dbapicode_to_server("a", sent, 1), 0);
        // 'a' is 0x61, and 0x61 ^ 0x20 is 0x41, 'A'. The first map would have given 158 instead.
        EXPECT_EQ(sent[0], 'A');
        EXPECT_EQ(sent[1], '\0');
      }
    });
    t.join();
  }
  // The threads changed the environment of the whole process, so it is put back before the
  // temporary directory goes away.
  unsetenv("DBAPICODE");
  setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 1);
}

}  // namespace
