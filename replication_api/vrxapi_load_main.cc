// Loads libVRXAPI.so the way another program would (dlopen, names looked up
// one by one) and calls it without a connection and over a connection to the
// SQLI test server. Not linked with the API's static library: every call
// goes into the shared library (the test links the platform layer only to
// write the installed instance's registry and the sqlhosts entry).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "replication_api/vrx_api.h"
#include "replication_api/vrx_test_server.h"
#include "sqlclient/conn.h"
#include "win32/w32_test_env.h"

namespace {

std::vector<std::string> table_names() {
  std::ifstream in(VRXAPI_TABLE);
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    int ordinal = 0;
    std::string name;
    words >> ordinal >> name;
    names.push_back(name);
  }
  return names;
}

TEST(VrxapiLoad, EveryOperationResolvesAndAnswersWithoutAConnection) {
  void *lib = dlopen(VRXAPI_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  const std::vector<std::string> names = table_names();
  ASSERT_EQ(names.size(), 32u);
  for (const std::string &n : names) EXPECT_NE(dlsym(lib, n.c_str()), nullptr) << n;
  // Internal names stay hidden.
  EXPECT_EQ(dlsym(lib, "vrx_send_command"), nullptr);
  EXPECT_EQ(dlsym(lib, "vrx_check_identifier"), nullptr);

  using name_fn = int (*)(const char *);
  using none_fn = int (*)();
  unsetenv("TAVERLINSERVER");
  EXPECT_EQ(reinterpret_cast<name_fn>(dlsym(lib, "vrx_delete_repl"))("r1"), 5);
  EXPECT_EQ(reinterpret_cast<none_fn>(dlsym(lib, "vrx_start_vrx"))(), 5);
  EXPECT_EQ(reinterpret_cast<name_fn>(dlsym(lib, "vrx_connect"))(nullptr), 5);
  dlclose(lib);
}

// A program that never runs the security set-up itself connects: the
// library's CONNECT registers the process user, and the operation brings
// back the server's results.
TEST(VrxapiLoad, ConnectsAndGetsTheServersResults) {
  const std::string root = w32_test_fresh_root();
  ASSERT_FALSE(root.empty());
  setenv("TAVL_W32_PROCESS_USER", "TAVL\\tester", 1);
  setenv("TAVERLINSERVER", "srv", 1);
  ASSERT_EQ(system(HIVEMAKE " >/dev/null"), 0);
  setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 1);
  setenv("CLIENT_LOCALE", "en_US.8859-1", 1);
  unsetenv("DB_LOCALE");
  {
    vrxtest::test_server server(root + "/sqli", R"({"version": "7.30.UC1"})");
    ASSERT_GT(server.port, 0);
    ASSERT_EQ(server.register_as("srv"), 0);
    void *lib = dlopen(VRXAPI_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto connect = reinterpret_cast<int32_t (*)(const char *)>(dlsym(lib, "vrx_connect"));
    auto define_serv = reinterpret_cast<int32_t (*)(const char *, const vrx_serv_def *)>(dlsym(lib, "vrx_define_serv"));
    // The SQL client's own DISCONNECT, from the library the API loaded.
    auto disconnect =
        reinterpret_cast<int32_t (*)(uint32_t, const char *, int32_t, int32_t)>(dlsym(lib, "conn_disconnect"));
    ASSERT_TRUE(connect && define_serv && disconnect);
    EXPECT_EQ(connect("srv"), 0);
    vrx_serv_def serv;
    memset(&serv, 0, sizeof serv);
    serv.flags = 0x21;  // idle time, init
    serv.idle = 30;
    EXPECT_EQ(define_serv("srv", &serv), 0);
    EXPECT_EQ(define_serv("srv", &serv), 28);  // the server's catalog has it now
    EXPECT_EQ(server.replication_log().size(), 2u);
    EXPECT_EQ(disconnect(CONN_DISC_ALL, nullptr, CONN_ORDERLY, 0), 0);
    dlclose(lib);
  }
  unsetenv("TAVERLINSERVER");
  unsetenv("TAVL_W32_PROCESS_USER");
  w32_test_remove_tree(root);
}

}  // namespace
