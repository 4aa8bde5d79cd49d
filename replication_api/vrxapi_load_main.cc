// Loads libVRXAPI.so the way another program would (dlopen, names looked up
// one by one) and calls it without a connection. Not linked with the API's
// static library: every call goes into the shared library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace
