// Data-file search (the exact sequence of paths tried, recorded through the
// fopen slot; the C-runtime variant on real files; the log lines) and the
// object-file token readers.
#include "locale/qz_datafile.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "locale/qz_frame.h"

namespace {

std::map<std::string, std::string> g_env;
std::vector<std::string> g_tried;
std::string g_exists;  // the one path the recording fopen lets open

const char *rec_getenv(const char *name) {
  auto it = g_env.find(name);
  return it == g_env.end() ? nullptr : it->second.c_str();
}
FILE *rec_fopen(const char *path, const char *mode) {
  g_tried.push_back(path);
  if (strcmp(mode, "r") != 0) return nullptr;
  if (!g_exists.empty() && g_exists == path) return fmemopen(const_cast<char *>("x"), 1, "r");
  return nullptr;
}

template <typename Fn>
qz_ext_func as_hook(Fn f) {
  return reinterpret_cast<qz_ext_func>(f);
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    g_env.clear();
    g_tried.clear();
    g_exists.clear();
    ASSERT_EQ(qz_setextfunc(nullptr, QZ_EXT_GETENV, as_hook(rec_getenv)), 0);
    ASSERT_EQ(qz_setextfunc(nullptr, QZ_EXT_FOPEN, as_hook(rec_fopen)), 0);
  }
  void TearDown() override {
    qz_setextfunc(nullptr, QZ_EXT_GETENV, nullptr);
    qz_setextfunc(nullptr, QZ_EXT_FOPEN, nullptr);
  }
};

struct SearchCase {
  const char *what;
  const char *qz_path;      // null: unset
  const char *taverlindir;  // null: unset
  std::string name;
  std::vector<std::string> tried;
};

TEST_F(Search, TriesExactlyThePathsOfEachBranch) {
  const std::string ff = "\xFF";
  const std::string long_path = std::string(QZ_PATH_BUF, 'd') + ";d/b";
  SearchCase cases[] = {
      {"QZ_PATH elements, empty ones skipped, no installation directory", "d/a;;d/b", "/tav",
       "x.lco", {"d/a/x.lco", "d/b/x.lco"}},
      {"QZ_PATH of a single ';' tries nothing", ";", "/tav", "x.lco", {}},
      {"empty QZ_PATH counts as unset", "", nullptr, "default.lco",
       {"/usr/taverlin/qzs/lc11/default.lco", "/usr/taverlin/qzs/lc/default.lco"}},
      {"TAVERLINDIR always gets a separator", nullptr, "e:\\tav\\", "default.lco",
       {"e:\\tav\\/qzs/lc11/default.lco", "e:\\tav\\/qzs/lc/default.lco"}},
      {"empty TAVERLINDIR counts as unset", nullptr, "", "default.lco",
       {"/usr/taverlin/qzs/lc11/default.lco", "/usr/taverlin/qzs/lc/default.lco"}},
      {"drive-letter absolute name", "d/a", nullptr, "c:/x/y.lco", {"c:/x/y.lco"}},
      {"backslash absolute name", "d/a", nullptr, "\\x\\y.lco", {"\\x\\y.lco"}},
      {"slash absolute name", nullptr, "/tav", "/x/y.lco", {"/x/y.lco"}},
      {"c:y.lco is relative", "d/a", nullptr, "c:y.lco", {"d/a/c:y.lco"}},
      {"0xFF marks a literal path even with QZ_PATH", "d/a", "/tav",
       "dir" + ff + "en_us" + ff + "0333.lco", {"dir/en_us/0333.lco"}},
      {"0xFF 0xFF gives a separator and a 0xFF byte", nullptr, nullptr, "a" + ff + ff + "b",
       {"a/" + ff + "b"}},
      {"a trailing 0xFF stops at the end of the name", nullptr, nullptr, "a" + ff, {"a/"}},
      {"an element too long for the path buffer is not tried", long_path.c_str(),
       nullptr, "x.lco", {"d/b/x.lco"}},
  };
  for (const auto &c : cases) {
    g_env.clear();
    g_tried.clear();
    if (c.qz_path) g_env["QZ_PATH"] = c.qz_path;
    if (c.taverlindir) g_env["TAVERLINDIR"] = c.taverlindir;
    int32_t cell = 0;
    EXPECT_EQ(qz_open_datafile(&cell, c.name.c_str(), "lc", "11"), nullptr) << c.what;
    EXPECT_EQ(cell, QZ_ENOFILE) << c.what;
    EXPECT_EQ(g_tried, c.tried) << c.what;
  }
}

TEST_F(Search, StopsAtTheFirstPathThatOpens) {
  g_env["QZ_PATH"] = "p1;p2;p3";
  g_exists = "p2/cv/x.cvo";
  int32_t cell = 0;
  FILE *fp = qz_open_datafile(&cell, "cv/x.cvo", "cv", "9");
  ASSERT_NE(fp, nullptr);
  fclose(fp);
  EXPECT_EQ(cell, 0);
  EXPECT_EQ(g_tried, (std::vector<std::string>{"p1/cv/x.cvo", "p2/cv/x.cvo"}));

  g_env.clear();
  g_tried.clear();
  g_exists = "/usr/taverlin/qzs/cv/a.cvo";  // found without the version directory
  fp = qz_open_datafile(nullptr, "a.cvo", "cv", "9");  // null error object allowed
  ASSERT_NE(fp, nullptr);
  fclose(fp);
  EXPECT_EQ(g_tried.size(), 2u);
  EXPECT_EQ(qz_open_datafile(nullptr, "b.cvo", "cv", "9"), nullptr);
}

TEST_F(Search, OpenFfNameOpensExactlyThatPath) {
  int32_t cell = 0;
  g_env["QZ_PATH"] = "elsewhere";
  EXPECT_EQ(qz_open_ff_name(&cell, "/d\xFF" "f.lco"), nullptr);
  EXPECT_EQ(cell, QZ_ENOFILE);
  EXPECT_EQ(g_tried, std::vector<std::string>{"/d/f.lco"});
}

std::string make_tmpdir() {
  char tmpl[] = "/tmp/qzf_search_XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? d : "";
}

// The C-runtime variant opens real files without the fopen slot, except the
// literal 0xFF path, which always opens through the slot.
TEST_F(Search, CrtVariantBypassesTheFopenSlot) {
  std::string dir = make_tmpdir();
  ASSERT_EQ(mkdir((dir + "/qzs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/qzs/cm").c_str(), 0755), 0);
  std::string reg = dir + "/qzs/cm/registry";
  { std::ofstream(reg) << "utf8 57372\n"; }
  g_env["TAVERLINDIR"] = dir;
  int32_t cell = 0;
  FILE *fp = qz_open_datafile_crt(&cell, "registry", "cm", "3");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(fgetc(fp), 'u');
  fclose(fp);
  EXPECT_TRUE(g_tried.empty());

  std::string ffname = dir + "/qzs" + "\xFF" + "cm" + "\xFF" + "registry";
  EXPECT_EQ(qz_open_datafile_crt(&cell, ffname.c_str(), "cm", "3"), nullptr);
  EXPECT_EQ(g_tried, std::vector<std::string>{reg});
  EXPECT_EQ(cell, QZ_ENOFILE);
  unlink(reg.c_str());
  rmdir((dir + "/qzs/cm").c_str());
  rmdir((dir + "/qzs").c_str());
  rmdir(dir.c_str());
}

// A FIFO where a data file is looked for is passed over like a missing file,
// by the default fopen slot, the C-runtime search and the registry open; the
// alarm ends the run should an open wait for a writer.
TEST(SearchFifo, AFifoIsNoDataFile) {
  std::string dir = make_tmpdir();
  ASSERT_EQ(mkdir((dir + "/qzs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/qzs/cm").c_str(), 0755), 0);
  const std::string fifo = dir + "/qzs/cm/registry";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  setenv("TAVERLINDIR", dir.c_str(), 1);
  alarm(10);
  int32_t cell = 0;
  EXPECT_EQ(qz_open_datafile(&cell, "registry", "cm", "3"), nullptr);
  EXPECT_EQ(cell, QZ_ENOFILE);
  cell = 0;
  EXPECT_EQ(qz_open_datafile_crt(&cell, "registry", "cm", "3"), nullptr);
  EXPECT_EQ(cell, QZ_ENOFILE);
  EXPECT_EQ(qz_fopen_data(fifo.c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENXIO);
  alarm(0);
  unsetenv("TAVERLINDIR");
  unlink(fifo.c_str());
  rmdir((dir + "/qzs/cm").c_str());
  rmdir((dir + "/qzs").c_str());
  rmdir(dir.c_str());
}

// Log lines of a search, in a child so that the log state starts fresh.
int search_with_log() {
  qz_log_reset();
  g_env.clear();
  g_env["QZSLOG"] = "on";
  g_env["QZ_PATH"] = "p1";
  g_exists = "p1/b.lco";
  if (qz_setextfunc(nullptr, QZ_EXT_GETENV, as_hook(rec_getenv)) != 0) return 1;
  if (qz_setextfunc(nullptr, QZ_EXT_FOPEN, as_hook(rec_fopen)) != 0) return 1;
  if (qz_open_datafile(nullptr, "/abs/a.lco", "lc", "11") != nullptr) return 2;
  FILE *fp = qz_open_datafile(nullptr, "b.lco", "lc", "11");
  if (fp == nullptr) return 3;
  fclose(fp);
  return 0;
}

TEST_F(Search, LogsEveryAttemptAndTheFinalFailure) {
  std::string dir = make_tmpdir();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(100);
    _exit(search_with_log());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(dir + "/qzs.log");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  size_t body = text.find("----\n", 5);
  ASSERT_NE(body, std::string::npos);
  // An absolute name that does not open is logged twice.
  EXPECT_EQ(text.substr(body + 5),
            "Could not open: /abs/a.lco\nCould not open: /abs/a.lco\nOpened: p1/b.lco\n");
  unlink((dir + "/qzs.log").c_str());
  rmdir(dir.c_str());
}

TEST(GetenvSet, EmptyCountsAsUnset) {
  setenv("QZF_EMPTY", "", 1);
  setenv("QZF_FULL", "v", 1);
  unsetenv("QZF_UNSET");
  EXPECT_EQ(qz_getenv_set("QZF_EMPTY"), nullptr);
  EXPECT_EQ(qz_getenv_set("QZF_UNSET"), nullptr);
  EXPECT_STREQ(qz_getenv_set("QZF_FULL"), "v");
}

// ---- token readers -----------------------------------------------------------

// A read-only stream over text (bytes, NULs allowed).
struct Stream {
  std::string text;
  FILE *fp;
  explicit Stream(std::string t) : text(std::move(t)) {
    fp = fmemopen(text.data(), text.size(), "r");
  }
  ~Stream() { fclose(fp); }
  std::string rest() {
    std::string r;
    int c;
    while ((c = fgetc(fp)) != EOF) r += static_cast<char>(c);
    return r;
  }
};

TEST(Tokens, SkipSpaceStopsAtTheFirstOtherByte) {
  Stream s(" \t\n\v\f\rab");
  qz_skip_space(s.fp);
  EXPECT_EQ(s.rest(), "ab");
  Stream hi("\xA0x");  // bytes above 0x7F are not white space
  qz_skip_space(hi.fp);
  EXPECT_EQ(hi.rest(), "\xA0x");
  Stream empty("  ");
  qz_skip_space(empty.fp);
  EXPECT_EQ(empty.rest(), "");
}

TEST(Tokens, HexDigitsAndBytes) {
  Stream s("09aAfFgz4a");
  int expect[] = {0, 9, 10, 10, 15, 15, 0, 0};
  for (int e : expect) EXPECT_EQ(qz_read_hex_digit(s.fp), e);
  EXPECT_EQ(qz_read_hex_byte(s.fp), 0x4A);
  EXPECT_EQ(qz_read_hex_digit(s.fp), 0);  // end of file
}

TEST(Tokens, ReadHexReadsExactlyMinOfCountAnd8) {
  struct {
    const char *text;
    int32_t count;
    uint32_t value;
    const char *rest;
  } cases[] = {
      {"0123456789abcdef", 12, 0x01234567u, "89abcdef"},
      {"00ff", 4, 255u, ""},
      {"ffffffff", 8, 0xFFFFFFFFu, ""},
      {"12 34", 0, 0u, "12 34"},
      {"12", -3, 0u, "12"},
      {" 1", 2, 1u, ""},  // no white-space skipping: ' ' counts as digit 0
  };
  for (const auto &c : cases) {
    Stream s(c.text);
    EXPECT_EQ(qz_read_hex(s.fp, c.count), c.value) << c.text;
    EXPECT_EQ(s.rest(), c.rest) << c.text;
  }
  Stream s32("\n  deadBEEF9");
  EXPECT_EQ(qz_read_hex32(s32.fp), 0xDEADBEEFu);
  EXPECT_EQ(s32.rest(), "9");
}

TEST(Tokens, ReadInt) {
  std::string digits45(45, '1');
  struct {
    std::string text;
    int32_t value;
    std::string rest;
  } cases[] = {
      {"  -12x", -12, "x"},
      {"x12 7", 0, " 7"},  // the first byte is kept whatever it is, then digits
      {"+7\n", 7, "\n"},
      {"\t0042;", 42, ";"},
      {"2147483647 ", 2147483647, " "},
      {"-2147483648 ", INT32_MIN, " "},
      {"99999999999 ", INT32_MAX, " "},
      {digits45 + "z", INT32_MAX, "z"},  // digits past the 40th are read and dropped
      {"", 0, ""},
      {"-", 0, ""},
      {"12.5", 12, ".5"},
  };
  for (const auto &c : cases) {
    Stream s(c.text);
    EXPECT_EQ(qz_read_int(s.fp), c.value) << c.text;
    EXPECT_EQ(s.rest(), c.rest) << c.text;
  }
}

TEST(Tokens, ReadDouble) {
  std::string long_token = "1" + std::string(85, '0');
  struct {
    std::string text;
    double value;
    std::string rest;
  } cases[] = {
      {"  3.25e2,", 325.0, ","},
      {"-0.5 1", -0.5, " 1"},
      {"1e", 1.0, ""},
      {"+2.5E-1x", 0.25, "x"},
      {"x1", 0.0, ""},
      {"1.5-2", 1.5, ""},  // the whole run is one token; the conversion stops at '-'
      {long_token, 1e79, std::string(6, '0')},  // the token ends after 80 bytes
  };
  for (const auto &c : cases) {
    Stream s(c.text);
    EXPECT_DOUBLE_EQ(qz_read_double(s.fp), c.value) << c.text;
    EXPECT_EQ(s.rest(), c.rest) << c.text;
  }
}

// The readers convert as the C locale does even when the host switched
// LC_NUMERIC to a locale whose decimal point is a comma. The locale is
// compiled into a temporary directory; without localedef the case is skipped.
int parse_under_comma_locale(const char *locdir) {
  setenv("LOCPATH", locdir, 1);
  if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) return 77;
  if (strcmp(localeconv()->decimal_point, ",") != 0) return 77;
  Stream s("1.5 2,5");
  if (qz_read_double(s.fp) != 1.5) return 1;
  if (qz_read_int(s.fp) != 2) return 2;
  return 0;
}

TEST(Tokens, NumbersIgnoreTheHostLocale) {
  std::string dir = make_tmpdir();
  std::string cmd = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) {
    system(("rm -rf " + dir).c_str());
    GTEST_SKIP() << "cannot compile a comma-decimal locale here";
  }
  pid_t pid = fork();
  if (pid == 0) _exit(parse_under_comma_locale(dir.c_str()));
  int status = 0;
  waitpid(pid, &status, 0);
  system(("rm -rf " + dir).c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "locale did not load";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Tokens, ReadWord) {
  struct {
    const char *text;
    int32_t size;
    const char *word;
    const char *rest;
  } cases[] = {
      {"abc def", 10, "abc", " def"},
      {"abcdef", 3, "ab", "cdef"},
      {" abc", 10, "", " abc"},  // leading white space is not skipped
      {"tail", 10, "tail", ""},
      {"x\ny", 1, "", "x\ny"},
  };
  for (const auto &c : cases) {
    Stream s(c.text);
    char buf[16];
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(qz_read_word(buf, c.size, s.fp), 0);
    EXPECT_STREQ(buf, c.word) << c.text;
    EXPECT_EQ(s.rest(), c.rest) << c.text;
  }
}

}  // namespace
