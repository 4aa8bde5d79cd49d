// The catalogues this tree ships, looked up through the runtime as a user's
// program does, in the TAVERLINDIR the build lays out: each number the
// network layer and the SQL client report has a text of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "runtime/msgcat.h"
#include "runtime/rt_testing.h"

namespace {

// A found text: not the fallback for a missing file or number.
void expect_text(int32_t number, const char *fragment) {
  const char *t = msg_text(number);
  ASSERT_NE(t, nullptr) << number;
  const std::string s = t;
  EXPECT_EQ(s.find("Cannot open file"), std::string::npos) << number << ": " << s;
  EXPECT_EQ(s.find("not found."), std::string::npos) << number << ": " << s;
  EXPECT_NE(s.find(fragment), std::string::npos) << number << ": " << s;
}

void use_build_dir() { setenv("TAVERLINDIR", TAVL_TEST_DATA_ROOT, 1); }

bool in_new_range(int32_t n) {
  const int32_t a = n < 0 ? -n : n;
  return (a >= 1800 && a <= 1999) || (a >= 25500 && a <= 25599) || (a >= 27000 && a <= 29999) ||
         (a >= 36000 && a <= 36999);
}

// Error constants (NAME_E_WHAT = number) of every header of a folder.
std::set<int32_t> header_error_numbers(const std::string &folder) {
  std::set<int32_t> out;
  const std::regex constant(R"(\b[A-Z0-9]+_E_[A-Z0-9_]+\s*=\s*(-?[0-9]+))");
  for (const auto &e : std::filesystem::directory_iterator(std::string(TAVL_SOURCE_ROOT) + "/" + folder)) {
    if (e.path().extension() != ".h") continue;
    std::ifstream in(e.path());
    EXPECT_TRUE(in.good()) << e.path();
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    for (std::sregex_iterator it(text.begin(), text.end(), constant), end; it != end; ++it) {
      const int32_t n = std::stoi((*it)[1].str());
      if (in_new_range(n)) out.insert(n);
    }
  }
  return out;
}

}  // namespace

TEST(MsgcatShipped, RepresentativeCodesOfEachCatalogue) {
  RT_IN_CHILD({
    use_build_dir();
    const struct {
      int32_t number;
      const char *fragment;
    } cases[] = {
        {-1802, "already in use"},
        {-1803, "No such connection"},
        {-1808, "%s"},  // the status message carries the server name
        {-1812, "Unknown CONNECT or DISCONNECT type"},
        {-25555, "Server %s is not listed"},
        {-25580, "peer closed"},
        {25503, "driver id"},  // a positive error of the driver table
        {25507, "protocol"},
        {-25598, "current state"},
        {-27001, "Timed out"},
        {-27004, "options"},
        {-28089, "transport buffer"},
        {36001, "Warning."},
        {36117, "not granted"},
    };
    for (const auto &c : cases) expect_text(c.number, c.fragment);
  });
}

// Numbers that nothing in the tree reports keep the not-found answer, and a
// number outside every catalogue's entries gives it too: the look-up does
// not answer a neighbour's text.
TEST(MsgcatShipped, UnlistedNumbersAreNotFound) {
  RT_IN_CHILD({
    use_build_dir();
    for (int32_t n : {-1806, -25599, -27999, 36002}) {
      const char *t = msg_text(n);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(std::string(t), "Message " + std::to_string(n) + " not found.\n") << n;
    }
  });
}

TEST(MsgcatShipped, EveryHeaderErrorConstantHasText) {
  const std::set<int32_t> net = header_error_numbers("net");
  const std::set<int32_t> sql = header_error_numbers("sqlclient");
  // The scan itself must see the constants, or the check below is empty.
  ASSERT_TRUE(net.count(-25580) && net.count(-27004) && net.count(25507)) << net.size();
  ASSERT_TRUE(sql.count(-1808) && sql.count(-1800)) << sql.size();
  RT_IN_CHILD({
    use_build_dir();
    for (int32_t n : net) expect_text(n, "");
    for (int32_t n : sql) expect_text(n, "");
  });
}
