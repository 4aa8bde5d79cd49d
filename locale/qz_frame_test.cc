// Library frame: hook installation and dispatch, error cells, allocation
// through the malloc slot, the QZSLOG / QZSDEBUG log, and qz_num_digits.
#include "locale/qz_frame.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "locale/qz_codeset.h"
#include "locale/qz_datafile.h"
#include "locale/qz_locname.h"

namespace {

// Recording hooks shared by the tests; reset by the fixture.
std::map<std::string, std::string> g_env;
std::vector<std::string> g_getenv_calls;
std::vector<std::string> g_fopen_calls;
int g_malloc_calls;

// Stands in for the environment with g_env and notes each name asked for, in order. The returned
// pointer belongs to the map entry, so it holds only until that entry is changed or erased.
const char *rec_getenv(const char *name) {
  g_getenv_calls.push_back(name);
  auto it = g_env.find(name);
  return it == g_env.end() ? nullptr : it->second.c_str();
}
// Notes the path and reports failure, so a test can count opens without touching the disk.
FILE *rec_fopen(const char *path, const char *) {
  g_fopen_calls.push_back(path);
  return nullptr;
}
// Acts as exhausted memory; the counter shows whether the allocator was reached at all.
void *failing_malloc(size_t) {
  ++g_malloc_calls;
  return nullptr;
}
int32_t g_other_cell;
// Ignores the object and gives one shared cell, which makes it visible whether an error was
// written through the hook or straight into the object.
int32_t *redirect_errno(void *) { return &g_other_cell; }

template <typename Fn>
qz_ext_func as_hook(Fn f) {
  // The dispatcher casts back to the slot's own type, so f must have exactly the signature of the
  // slot it is installed in.
  return reinterpret_cast<qz_ext_func>(f);
}

void restore_defaults() {
  // A failed ASSERT leaves only this function, not the test that called it.
  for (int s = 0; s < QZ_EXT_NSLOTS; ++s) ASSERT_EQ(qz_setextfunc(nullptr, s, nullptr), 0);
}

// The hook table is process-wide, so it is put back to defaults both before and after each test; a
// hook left behind would leak into the next one.
class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    restore_defaults();
    g_env.clear();
    g_getenv_calls.clear();
    g_fopen_calls.clear();
    g_malloc_calls = 0;
  }
  void TearDown() override { restore_defaults(); }
};

// Runs body in a forked child with a fresh log state; the child's exit code
// is the number of failed checks it counted.
int in_child(const std::string &dir, int (*body)()) {
  // The fork keeps the child's hooks, working directory and log state out of the test process,
  // while the values set beforehand are inherited.
  pid_t pid = fork();
  if (pid == 0) {
    qz_log_reset();
    // Done before body runs, because the log writes qzs.log into the current directory.
    if (chdir(dir.c_str()) != 0) _exit(100);
    // _exit leaves without running exit handlers or flushing stdio buffers copied from the parent.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 200 marks a child that did not exit normally, such as one ended by a signal; 100 above marks a
  // failed chdir. Both lie apart from the small codes the bodies return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

std::string make_tmpdir() {
  // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/qzf_frame_XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? d : "";
}

std::string slurp(const std::string &path) {
  // A file that cannot be opened yields an empty string, so the comparisons in the tests fail
  // instead of the read.
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(Frame, DefaultErrnoIsTheObjectsFirstWord) {
  int32_t obj[2] = {0, 0};
  EXPECT_EQ(__qz_ext_errno(obj), &obj[0]);
  qz_set_error(obj, QZ_EINVAL);
  EXPECT_EQ(obj[0], 7);
  // The neighbouring word shows that only the first 32 bits are written.
  EXPECT_EQ(obj[1], 0);
  qz_set_error(nullptr, QZ_EINVAL);  // a null object records nothing and does not crash
}

TEST_F(Frame, SetextfuncRejectsSlotsOutside0To17) {
  struct {
    int32_t slot;
    int32_t result;
    int32_t cell;
  } cases[] = {{-1, -1, 9}, {18, -1, 9}, {1000, -1, 9}, {17, 0, 0}, {0, 0, 0}};
  for (const auto &c : cases) {
    int32_t cell = 0;
    EXPECT_EQ(qz_setextfunc(&cell, c.slot, nullptr), c.result) << c.slot;
    EXPECT_EQ(cell, c.cell) << c.slot;
  }
}

TEST_F(Frame, BadSlotErrorGoesThroughTheInstalledErrnoHook) {
  ASSERT_EQ(qz_setextfunc(nullptr, QZ_EXT_ERRNO, as_hook(redirect_errno)), 0);
  int32_t mine = 0;
  g_other_cell = 0;
  EXPECT_EQ(qz_setextfunc(&mine, 18, as_hook(rec_getenv)), -1);
  // The object's own first word stays clear because the errno hook sent the 9 to g_other_cell.
  EXPECT_EQ(mine, 0);
  EXPECT_EQ(g_other_cell, 9);
}

TEST_F(Frame, NullRestoresTheDefaultOfThatSlotOnly) {
  ASSERT_EQ(qz_setextfunc(nullptr, QZ_EXT_GETENV, as_hook(rec_getenv)), 0);
  ASSERT_EQ(qz_setextfunc(nullptr, QZ_EXT_FOPEN, as_hook(rec_fopen)), 0);
  g_env["QZF_PROBE"] = "hooked";
  // The real environment gets a different value from the map, so the string returned tells which
  // function answered.
  setenv("QZF_PROBE", "real", 1);
  EXPECT_STREQ(__qz_ext_getenv("QZF_PROBE"), "hooked");
  EXPECT_EQ(__qz_ext_fopen("/nonexistent/qzf", "r"), nullptr);
  EXPECT_EQ(g_fopen_calls.size(), 1u);

  // Only the getenv slot is cleared; the second open below must still reach rec_fopen and raise
  // its count to 2.
  ASSERT_EQ(qz_setextfunc(nullptr, QZ_EXT_GETENV, nullptr), 0);
  EXPECT_STREQ(__qz_ext_getenv("QZF_PROBE"), "real");
  EXPECT_EQ(__qz_ext_fopen("/nonexistent/qzf", "r"), nullptr);
  EXPECT_EQ(g_fopen_calls.size(), 2u);  // fopen still hooked
  unsetenv("QZF_PROBE");
}

TEST_F(Frame, AllocationGoesThroughTheMallocSlot) {
  ASSERT_EQ(qz_setextfunc(nullptr, QZ_EXT_MALLOC, as_hook(failing_malloc)), 0);
  EXPECT_EQ(qz_alloc(0), nullptr);
  EXPECT_EQ(g_malloc_calls, 0);  // size 0 never reaches the allocator
  EXPECT_EQ(qz_alloc(16), nullptr);
  EXPECT_EQ(g_malloc_calls, 1);
  qz_free(nullptr);  // ignored
  qz_destroystring(nullptr);

  // The default allocator has to be back before a block is really needed, since the hook only
  // returns null.
  ASSERT_EQ(qz_setextfunc(nullptr, QZ_EXT_MALLOC, nullptr), 0);
  char *p = static_cast<char *>(qz_alloc(8));
  ASSERT_NE(p, nullptr);
  strcpy(p, "string");
  qz_destroystring(p);  // released through the free slot; asan checks the pairing
}

// The registry, the search and the locale-name functions take no memory through the
// external table, so a failing allocator cannot make them fail.
TEST_F(Frame, RegistryAndSpecsNeverAllocateThroughTheTable) {
  std::string dir = make_tmpdir();
  std::string reg = dir + "/registry";
  {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the library reads it.
    std::ofstream(reg) << "8859-1 819\n";
  }
  ASSERT_EQ(qz_setextfunc(nullptr, QZ_EXT_MALLOC, as_hook(failing_malloc)), 0);
  int32_t cell = 0;
  char out[QZ_LC_LONG_MAX];
  EXPECT_EQ(qz_lc_spec2lc_fname(&cell, "en_us.8859-1", out, reg.c_str(), nullptr), 0);
  EXPECT_EQ(qz_lc_short2lc_long(&cell, "en_us.8859-1", out, reg.c_str()), 0);
  EXPECT_EQ(qz_cache_registry(&cell, reg.c_str()), 0);
  // Expects the number from the one-line registry written above, after qz_cache_registry has
  // loaded it.
  EXPECT_EQ(qz_cs_name2cs_num(&cell, "8859-1", nullptr), 819);
  // Run before the count is checked, so releasing the cache is covered as well.
  qz_free_registry_cache();
  EXPECT_EQ(g_malloc_calls, 0);
  unlink(reg.c_str());
  rmdir(dir.c_str());
}

TEST_F(Frame, NumDigits) {
  struct {
    // The pairs sit on either side of a power of the base, such as 999 and 1000, or 255 and 256 in
    // base 16. The largest int32 value needs ten decimal digits, and negatives count as one.
    int32_t value, base, digits;
  } cases[] = {{0, 10, 1},  {9, 10, 1},    {10, 10, 2},   {999, 10, 3}, {1000, 10, 4},
               {-5, 10, 1}, {-100, 10, 1}, {255, 16, 2},  {256, 16, 3}, {2147483647, 10, 10},
               {1, 2, 1},   {2, 2, 2},     {1024, 2, 11}};
  for (const auto &c : cases)
    EXPECT_EQ(qz_num_digits(c.value, c.base), c.digits) << c.value << " base " << c.base;
}

TEST_F(Frame, CurrentDateAndTimeDefaults) {
  qz_date d{};
  qz_tm t;
  // Fills the record with a non-zero pattern, so a field the default leaves unwritten, the
  // reserved words included, would fail the checks for 0.
  memset(&t, 0x55, sizeof t);
  for (int attempt = 0; attempt < 3; ++attempt) {
    time_t before = time(nullptr);
    ASSERT_EQ(__qz_ext_currdate(&d), 0);
    ASSERT_EQ(__qz_ext_currtime(&t), 0);
    time_t after = time(nullptr);
    // Date and time are sampled separately and could straddle a second or even midnight; the
    // sample is compared only when the clock reads the same before and after.
    if (before != after) continue;  // the second changed between the calls
    struct tm b {};
    localtime_r(&before, &b);
    EXPECT_EQ(d.month, b.tm_mon + 1);
    EXPECT_EQ(d.day, b.tm_mday);
    EXPECT_EQ(d.year, b.tm_year + 1900);
    EXPECT_EQ(t.tm_frac, 0);
    EXPECT_EQ(t.tm_sec, b.tm_sec);
    EXPECT_EQ(t.tm_min, b.tm_min);
    EXPECT_EQ(t.tm_hour, b.tm_hour);
    EXPECT_EQ(t.tm_mday, b.tm_mday);
    EXPECT_EQ(t.tm_mon, b.tm_mon);
    EXPECT_EQ(t.tm_year, b.tm_year);
    EXPECT_EQ(t.tm_wday, b.tm_wday);
    EXPECT_EQ(t.tm_yday, b.tm_yday);
    EXPECT_EQ(t.tm_isdst, b.tm_isdst);
    EXPECT_EQ(t.tm_reserved[0], 0);
    EXPECT_EQ(t.tm_reserved[1], 0);
    // Success leaves here, so the failure below is reached only after three attempts that each
    // crossed a second.
    return;
  }
  FAIL() << "clock kept changing";
}

// ---- the debug log -----------------------------------------------------------

const char *g_child_value;  // value of QZSLOG / QZSDEBUG for the child body

// Runs in the child. The hook feeds QZSLOG from g_child_value, which the parent sets before the
// fork.
int log_with_qzslog() {
  g_env.clear();
  g_env["QZSLOG"] = g_child_value;
  if (qz_setextfunc(nullptr, QZ_EXT_GETENV, as_hook(rec_getenv)) != 0) return 1;
  qz_log("first message");
  // Both messages must still share one setting: had the switch been read again, the second would
  // be missing from the file.
  g_env["QZSLOG"] = "off";  // the switch is read once
  qz_log("second message");
  return 0;
}

TEST(FrameLog, QzslogSwitchesFileLoggingByItsFirstTwoLetters) {
  struct {
    const char *value;
    bool on;
  } cases[] = {{"on", true},  {"On", true},  {"ON", true}, {"oN", true},
               {"only", true}, {"off", false}, {"o", false}, {"", false}, {"yes", false}};
  for (const auto &c : cases) {
    std::string dir = make_tmpdir();
    g_child_value = c.value;
    ASSERT_EQ(in_child(dir, log_with_qzslog), 0) << c.value;
    std::string log = dir + "/qzs.log";
    if (!c.on) {
      // With the log off, the file must not exist at all, not merely be empty.
      EXPECT_NE(access(log.c_str(), F_OK), 0) << c.value;
    } else {
      std::string text = slurp(log);
      // "----\n", "QZS log started <ctime text>", "----\n", then one line per message.
      EXPECT_EQ(text.rfind("----\nQZS log started ", 0), 0u) << text;
      // 21 is the length of the fixed text checked above, 5 for "----\n" and 16 for "QZS log
      // started ", so the search finds the end of the time text, whose content varies.
      size_t eol = text.find('\n', 21);
      ASSERT_NE(eol, std::string::npos);
      EXPECT_EQ(text.substr(eol + 1), "----\nfirst message\nsecond message\n") << c.value;
    }
    unlink(log.c_str());
    rmdir(dir.c_str());
  }
}

int log_with_console() {
  g_env.clear();
  g_getenv_calls.clear();
  g_env["QZSDEBUG"] = "on";
  if (qz_setextfunc(nullptr, QZ_EXT_GETENV, as_hook(rec_getenv)) != 0) return 1;
  // Redirects standard output of the child only; the file lands in the temporary directory that
  // in_child made current.
  if (!freopen("stdout.txt", "w", stdout)) return 2;
  qz_log("hello");
  // Needed because the child ends with _exit, which would drop the buffered text.
  fflush(stdout);
  // QZSLOG was looked up through the getenv slot, then QZSDEBUG.
  if (g_getenv_calls != std::vector<std::string>{"QZSLOG", "QZSDEBUG"}) return 3;
  return 0;
}

TEST(FrameLog, QzsdebugEchoesOnStandardOutputOnly) {
  std::string dir = make_tmpdir();
  ASSERT_EQ(in_child(dir, log_with_console), 0);
  EXPECT_EQ(slurp(dir + "/stdout.txt"), "QZS: hello\n");
  // With QZSDEBUG alone, the echo must not create the log file.
  EXPECT_NE(access((dir + "/qzs.log").c_str(), F_OK), 0);
  unlink((dir + "/stdout.txt").c_str());
  rmdir(dir.c_str());
}

}  // namespace
