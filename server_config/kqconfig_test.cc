#include "server_config/kqconfig.h"

#include <gtest/gtest.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "net/db_dirs.h"
#include "runtime/msgcat.h"
#include "server_config/kqconfig_test_env.h"
#include "win32/w32_core.h"
#include "win32/w32_process.h"

namespace {

using Kqconfig = kqconfig_test;

int count_of(const std::string &text, const std::string &word) {
  int n = 0;
  for (size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += word.size()) n++;
  return n;
}

std::string without_trailing_blanks(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      while (!out.empty() && out.back() == ' ') out.pop_back();
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> temp_files(const std::string &etc) {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator(etc))
    if (e.path().filename().string().rfind("wq", 0) == 0) out.push_back(e.path().string());
  return out;
}

TEST_F(Kqconfig, ReadRewriteAndPrintAgainstGoldenFiles) {
  const std::string input = slurp(std::string(SC_TESTDATA) + "/basic.cfg");
  static kqconfig_rec rec;
  memset(&rec, 0, sizeof rec);
  ASSERT_EQ(read_text(input, &rec), 0);
  EXPECT_EQ(rec.shmbase, 0xC000000u);
  EXPECT_EQ(rec.logsize, 200);  // the last line wins
  EXPECT_STREQ(rec.rootname, "rootdbs");
  EXPECT_STREQ(rec.tapedev, "/dev/tape#0");
  EXPECT_EQ(kqconfig_langmap_count(), 2);

  std::string print_path = dir_ + "/printed";
  kqfile *print = kqfile_open(print_path.c_str(), "w");
  ASSERT_EQ(kqconfig_read(KQCONFIG_PRINT, cfg().c_str(), print, &rec), 0);
  kqfile_close(print);
  std::string printed = slurp(print_path);
  EXPECT_EQ(printed, golden("basic.print", printed));

  ASSERT_EQ(kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &rec), 0);
  std::string out = slurp(cfg());
  EXPECT_EQ(out, golden("basic.rewrite", out));
  EXPECT_TRUE(temp_files(dir_ + "/etc").empty());

  // The cases the golden file shows, checked on their own.
  EXPECT_NE(out.find("\nSHMBASE         0xc000000         # base\n"), std::string::npos);
  EXPECT_NE(out.find("\nTXTIMEOUT       0x12c             \n"), std::string::npos);
  EXPECT_EQ(out.find("rootname"), std::string::npos);
  EXPECT_EQ(out.find("UNKNOWN_PARAM"), std::string::npos);
  EXPECT_EQ(count_of(out, "\nLOGSIZE "), 1);
  EXPECT_NE(out.find("\nLOGSIZE         200             # first\n"), std::string::npos);
  EXPECT_NE(out.find("# " + std::string(400, 'c') + " end of the long comment\n"), std::string::npos);
  const std::string tail =
      "KQLANGMAP       en_us-iso8859   # Language Map for NLS\n"
      "KQLANGMAP       fr_fr-iso8859   # Language Map for NLS\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(count_of(out, "KQLANGMAP"), 2);
  EXPECT_EQ(printed.find("KQLANGMAP       en_us"), std::string::npos);  // print mode: no map lines

  // A second read and rewrite changes nothing but trailing blanks (a comment
  // moved to a line of its own is a comment line from then on).
  static kqconfig_rec again;
  memset(&again, 0, sizeof again);
  ASSERT_EQ(kqconfig_read(KQCONFIG_READ, cfg().c_str(), nullptr, &again), 0);
  EXPECT_EQ(memcmp(&again, &rec, offsetof(kqconfig_rec, seen)), 0);
  ASSERT_EQ(kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &again), 0);
  EXPECT_EQ(without_trailing_blanks(slurp(cfg())), without_trailing_blanks(out));
}

TEST_F(Kqconfig, CommentOnlyFileReadsAsDefaultsAndRewritesInTemplateOrder) {
  static kqconfig_rec rec, defaults;
  memset(&rec, 0, sizeof rec);
  memset(&defaults, 0, sizeof defaults);
  kqconfig_defaults(&defaults);
  ASSERT_EQ(read_text(slurp(std::string(SC_TESTDATA) + "/comments.cfg"), &rec), 0);
  EXPECT_EQ(memcmp(&rec, &defaults, offsetof(kqconfig_rec, seen)), 0);
  for (uint32_t w : rec.seen) EXPECT_EQ(w, 0u);
  strcpy(rec.dbservername, "kqhost");  // the default is this machine's name
  ASSERT_EQ(kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &rec), 0);
  std::string out = slurp(cfg());
  EXPECT_EQ(out, golden("comments.rewrite", out));
  EXPECT_EQ(out.rfind("# only comments\n#\n\n# and an empty line above\nROOTNAME ", 0), 0u);
}

TEST_F(Kqconfig, ReadWithoutDefaultsChangesOnlyWhatTheFileNames) {
  static kqconfig_rec rec;
  memset(&rec, 0, sizeof rec);
  ASSERT_EQ(read_text("LOGSIZE 700\nROOTNAME first\n", &rec), 0);
  static kqconfig_rec before;
  before = rec;
  ASSERT_EQ(read_text("LOGSIZE 900\n", &rec, KQCONFIG_READ_NO_DEFAULTS), 0);
  EXPECT_EQ(rec.logsize, 900);
  rec.logsize = 700;
  EXPECT_EQ(memcmp(&rec, &before, offsetof(kqconfig_rec, seen)), 0);
  // Mode 3 also starts from an empty seen mask.
  EXPECT_TRUE(kqconfig_bit(rec.seen, kqconfig_param_index("LOGSIZE")));
  EXPECT_FALSE(kqconfig_bit(rec.seen, kqconfig_param_index("ROOTNAME")));
}

TEST_F(Kqconfig, BothSlashFormsNameTheSameFiles) {
  static kqconfig_rec rec;
  memset(&rec, 0, sizeof rec);
  write_cfg("LOGSIZE 42\n");
  std::string back = cfg(), dir = dir_;
  for (char &c : back)
    if (c == '/') c = '\\';
  for (char &c : dir)
    if (c == '/') c = '\\';
  setenv("TAVERLINDIR", dir.c_str(), 1);
  ASSERT_EQ(kqconfig_read(KQCONFIG_READ, back.c_str(), nullptr, &rec), 0);
  EXPECT_EQ(rec.logsize, 42);
  ASSERT_EQ(kqconfig_read(KQCONFIG_REWRITE, back.c_str(), nullptr, &rec), 0);
  EXPECT_EQ(slurp(cfg()).rfind("LOGSIZE         42 ", 0), 0u);
}

TEST_F(Kqconfig, LoneHashValue) {
  static kqconfig_rec rec;
  memset(&rec, 0, sizeof rec);
  ASSERT_EQ(read_text("ROOTNAME #\n", &rec), 0);
  EXPECT_STREQ(rec.rootname, "");  // the default
  EXPECT_FALSE(kqconfig_bit(rec.seen, 0));
  strcpy(rec.rootname, "rootdbs");
  ASSERT_EQ(kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &rec), 0);
  EXPECT_EQ(slurp(cfg()).rfind("ROOTNAME        rootdbs         #\nROOTPATH ", 0), 0u);
}

TEST_F(Kqconfig, FilesThatCannotBeUsed) {
  static kqconfig_rec rec;
  struct {
    const char *what;
    int32_t result;
    const char *message;
  } cases[] = {
      {"missing", -1, "Cannot open the server configuration file "},
      {"directory", -1, "Cannot open the server configuration file "},
      {"fifo", -1, "Cannot open the server configuration file "},
      {"device link", -1, "Cannot open the server configuration file "},
      {"no template", -2, "Configuration template "},
      {"long directory", -2, "Illegal config path: more than 128 characters.\n"},
  };
  for (auto &c : cases) {
    std::string path = cfg();
    std::string what = c.what;
    std::string long_dir = dir_ + "/" + std::string(100, 'd');
    if (what == "directory") path = dir_ + "/etc";
    // Neither may block or spin the reader: a FIFO without a writer, a link
    // to an endless device.
    if (what == "fifo") ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    if (what == "device link") ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
    bool no_file = what == "missing" || what == "directory" || what == "fifo" || what == "device link";
    if (!no_file) write_cfg("LOGSIZE 1\n");
    if (what == "no template") unlink((dir_ + "/etc/kqconfig.std").c_str());
    if (what == "long directory") setenv("TAVERLINDIR", long_dir.c_str(), 1);
    for (int32_t mode : {0, 1, 2, 3}) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(kqconfig_read(mode, path.c_str(), nullptr, &rec), c.result) << c.what << " " << mode;
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    }
    if (what == "no template") {
      EXPECT_EQ(slurp(cfg()), "LOGSIZE 1\n");  // untouched
      std::filesystem::copy_file(KQCONFIG_TEMPLATE, dir_ + "/etc/kqconfig.std");
    }
    setenv("TAVERLINDIR", dir_.c_str(), 1);
    unlink(cfg().c_str());
  }
}

// The rewrite and the print read the template too: one that is no regular
// file (a FIFO without a writer, a link to an endless device, a directory)
// cannot be opened, and neither blocks nor spins. Each case runs in a child
// with an alarm, so a reader that waits fails the case instead of hanging.
TEST_F(Kqconfig, TemplatesThatAreNoRegularFileCannotBeOpened) {
  const std::string tmpl = dir_ + "/etc/kqconfig.std";
  for (const char *what : {"fifo", "device link", "directory"}) {
    for (int32_t mode : {KQCONFIG_REWRITE, KQCONFIG_PRINT}) {
      std::filesystem::remove_all(tmpl);
      std::string w = what;
      if (w == "fifo") {
        ASSERT_EQ(mkfifo(tmpl.c_str(), 0600), 0);
      } else if (w == "device link") {
        ASSERT_EQ(symlink("/dev/zero", tmpl.c_str()), 0);
      } else {
        ASSERT_TRUE(std::filesystem::create_directory(tmpl));
      }
      write_cfg("LOGSIZE 1\n");
      w32_test_in_child([&] {
        alarm(10);
        static kqconfig_rec rec;
        memset(&rec, 0, sizeof rec);
        kqfile *print = kqfile_open((dir_ + "/printed").c_str(), "w");
        testing::internal::CaptureStderr();
        EXPECT_EQ(kqconfig_read(mode, cfg().c_str(), print, &rec), -2) << what << " " << mode;
        testing::internal::GetCapturedStderr();
        kqfile_close(print);
      });
      EXPECT_EQ(slurp(cfg()), "LOGSIZE 1\n") << what;
      EXPECT_TRUE(temp_files(dir_ + "/etc").empty()) << what;
    }
  }
}

// The catalogue texts of the two messages take the arguments the reader
// passes, so they are used rather than the built-in texts.
TEST_F(Kqconfig, CatalogueTextsFitTheirArguments) {
  ASSERT_EQ(symlink(SC_MSG_DIR, (dir_ + "/msg").c_str()), 0);
  msgcat_reset_thread();
  const char *t1502 = msgcat_text_dup(KQCONFIG_MSG_TEMPLATE_MISSING);
  const char *t1783 = msgcat_text_dup(KQCONFIG_MSG_CANNOT_OPEN);
  ASSERT_NE(t1502, nullptr);
  ASSERT_NE(t1783, nullptr);
  EXPECT_EQ(msg_format_conforms(t1502, "sd"), 1);
  EXPECT_EQ(msg_format_conforms(t1783, "s"), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(kqconfig_read(KQCONFIG_READ, (dir_ + "/none").c_str(), nullptr, nullptr), -1);
  std::string want = t1783;
  want.replace(want.find("%s"), 2, dir_ + "/none");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), want + "\n");
  msgcat_reset_thread();
}

// Each step of the rewrite made to fail in turn: the configuration file
// stays byte for byte as it was and no temporary file is left behind.
int fail_fchmod(int, mode_t) {
  errno = EPERM;
  return -1;
}
int fail_fchown(int, uid_t, gid_t) {
  errno = EIO;
  return -1;
}
int refuse_fchown(int, uid_t, gid_t) {
  errno = EPERM;
  return -1;
}
int fail_rename(const char *, const char *) {
  errno = EXDEV;
  return -1;
}

TEST_F(Kqconfig, RewriteFailureAtEachStepKeepsTheOldFile) {
  const std::string original = "# keep me\nLOGSIZE 321 # size\nKQLANGMAP en_us-x\n";
  struct {
    const char *step;
    int32_t result;
  } cases[] = {
      {"create", -3},    {"fchown", -1}, {"fchmod", -1}, {"write", -1},
      {"full disk", -1}, {"flush", -1},  {"close", -1},  {"rename", -1},
  };
  dbpath_basename("/warm/up");  // the client locale starts before the faults count calls
  for (auto &c : cases) {
    static kqconfig_rec rec;
    memset(&rec, 0, sizeof rec);
    ASSERT_EQ(read_text(original, &rec), 0);
    std::string step = c.step;
    kqconfig_sys_reset();
    if (step == "create") w32_fault_arm("CreateFileA", 1, ERROR_ACCESS_DENIED, 1);
    if (step == "fchown") kqconfig_sys.fchown = fail_fchown;
    if (step == "fchmod") kqconfig_sys.fchmod = fail_fchmod;
    if (step == "write") w32_fault_arm("WriteFile", 1, ERROR_DISK_FULL);
    if (step == "full disk") w32_fault_arm("WriteFile", 1, ERROR_DISK_FULL, 60);
    if (step == "flush") w32_fault_arm("FlushFileBuffers", 1, ERROR_DISK_FULL);
    if (step == "close") w32_fault_arm("CloseHandle", 1, ERROR_INVALID_HANDLE, 2);
    if (step == "rename") kqconfig_sys.rename = fail_rename;
    testing::internal::CaptureStderr();
    EXPECT_EQ(kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &rec), c.result) << c.step;
    testing::internal::GetCapturedStderr();
    w32_fault_clear();
    kqconfig_sys_reset();
    EXPECT_EQ(slurp(cfg()), original) << c.step;
    EXPECT_TRUE(temp_files(dir_ + "/etc").empty()) << c.step;
  }
  // Without a fault the same rewrite succeeds.
  static kqconfig_rec rec;
  memset(&rec, 0, sizeof rec);
  ASSERT_EQ(read_text(original, &rec), 0);
  ASSERT_EQ(kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &rec), 0);
  EXPECT_NE(slurp(cfg()), original);
}

// Every read and every seek back of the configuration file and the template
// made to fail in turn: each fails the rewrite with a message and keeps the
// old file; none is taken as the end of the file.
TEST_F(Kqconfig, ReadAndSeekErrorsFailTheRewriteAtEveryCall) {
  const std::string original =
      "# first comment\nVPCLASS cpu,num=2\nLOGSIZE 321 # size\n# last comment\nLOCKS 4000\n";
  dbpath_basename("/warm/up");
  for (const char *call : {"ReadFile", "SetFilePointer"}) {
    int failed = 0;
    for (int skip = 0;; skip++) {
      ASSERT_LT(skip, 10000) << call;
      static kqconfig_rec rec;
      memset(&rec, 0, sizeof rec);
      ASSERT_EQ(read_text(original, &rec), 0);
      w32_fault_arm(call, 1, ERROR_IO_DEVICE, skip);
      testing::internal::CaptureStderr();
      int32_t rc = kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &rec);
      std::string err = testing::internal::GetCapturedStderr();
      bool hit = !w32_fault_armed(call);
      w32_fault_clear();
      if (!hit) {
        ASSERT_EQ(rc, 0) << call << " " << skip;
        break;
      }
      failed++;
      EXPECT_EQ(rc, -1) << call << " " << skip;
      EXPECT_NE(err.find("Cannot read "), std::string::npos) << call << " " << skip << ": " << err;
      EXPECT_EQ(slurp(cfg()), original) << call << " " << skip;
      EXPECT_TRUE(temp_files(dir_ + "/etc").empty()) << call << " " << skip;
    }
    EXPECT_GT(failed, 2) << call;  // the file's and the template's calls
  }
  // The read mode fails the same way.
  static kqconfig_rec rec;
  write_cfg(original);
  w32_fault_arm("ReadFile", 1, ERROR_IO_DEVICE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(kqconfig_read(KQCONFIG_READ, cfg().c_str(), nullptr, &rec), -1);
  testing::internal::GetCapturedStderr();
  w32_fault_clear();
}

// A comment line is copied byte for byte, a NUL inside it included; the
// next line stays a line of its own.
TEST_F(Kqconfig, CommentLinesAreCopiedByTheirLength) {
  static kqconfig_rec rec;
  memset(&rec, 0, sizeof rec);
  const std::string comment("# comment\0tail\n", 15);
  ASSERT_EQ(read_text(comment + "LOGSIZE 200\n", &rec), 0);
  rec.logsize = 777;
  ASSERT_EQ(kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &rec), 0);
  EXPECT_EQ(slurp(cfg()).rfind(comment + "LOGSIZE         777 ", 0), 0u);
  memset(&rec, 0, sizeof rec);
  ASSERT_EQ(kqconfig_read(KQCONFIG_READ, cfg().c_str(), nullptr, &rec), 0);
  EXPECT_EQ(rec.logsize, 777);
}

// An owner who is not in the file's group keeps the owner; the group becomes
// the caller's and standard error says so. Any other failure of the owner
// change still fails the rewrite (RewriteFailureAtEachStepKeepsTheOldFile).
TEST_F(Kqconfig, AGroupThatCannotBeKeptIsDroppedToTheCallers) {
  static kqconfig_rec rec;
  memset(&rec, 0, sizeof rec);
  ASSERT_EQ(read_text("LOGSIZE 5\n", &rec), 0);
  rec.logsize = 6;
  kqconfig_sys.fchown = refuse_fchown;
  testing::internal::CaptureStderr();
  EXPECT_EQ(kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &rec), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("keeps its owner"), std::string::npos) << err;
  EXPECT_EQ(slurp(cfg()).rfind("LOGSIZE         6 ", 0), 0u);
}

// Temporary files that killed rewrites left are removed by the next rewrite
// once they are over a minute old; younger ones and other names stay.
TEST_F(Kqconfig, StaleTemporaryFilesAreRemoved) {
  const std::string etc = dir_ + "/etc/";
  for (const char *n : {"wqaab12345", "wqaac12345", "wqaab1234x", "wqAAB12345"}) spit(etc + n, "old");
  struct timespec old_times[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
  for (const char *n : {"wqaab12345", "wqaab1234x", "wqAAB12345"})
    ASSERT_EQ(utimensat(AT_FDCWD, (etc + n).c_str(), old_times, 0), 0);
  static kqconfig_rec rec;
  memset(&rec, 0, sizeof rec);
  ASSERT_EQ(read_text("LOGSIZE 5\n", &rec), 0);
  ASSERT_EQ(kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &rec), 0);
  std::vector<std::string> left = temp_files(dir_ + "/etc");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{etc + "wqAAB12345", etc + "wqaab1234x", etc + "wqaac12345"}));
}

TEST_F(Kqconfig, RewriteKeepsModeAndOwner) {
  static kqconfig_rec rec;
  memset(&rec, 0, sizeof rec);
  ASSERT_EQ(read_text("LOGSIZE 5\n", &rec), 0);
  ASSERT_EQ(chmod(cfg().c_str(), 0604), 0);
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(cfg().c_str(), 4242, 4343), 0);
  }
  ASSERT_EQ(kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &rec), 0);
  struct stat st;
  ASSERT_EQ(stat(cfg().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
  }
}

TEST_F(Kqconfig, RewriteThroughALinkReplacesItsTarget) {
  std::filesystem::create_directories(dir_ + "/real");
  std::string real = dir_ + "/real/kqconfig.site";
  spit(real, "LOGSIZE 5\n");
  ASSERT_EQ(symlink(real.c_str(), cfg().c_str()), 0);
  static kqconfig_rec rec;
  memset(&rec, 0, sizeof rec);
  ASSERT_EQ(kqconfig_read(KQCONFIG_READ, cfg().c_str(), nullptr, &rec), 0);
  rec.logsize = 6;
  ASSERT_EQ(kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &rec), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(cfg()));
  EXPECT_EQ(slurp(real).rfind("LOGSIZE         6 ", 0), 0u);
  EXPECT_TRUE(temp_files(dir_ + "/real").empty());
}

TEST_F(Kqconfig, TemporaryNames) {
  struct {
    const char *in, *out;
    int32_t result;
  } next[] = {{"aaa", "aab", 0}, {"aaz", "aba", 0}, {"azz", "baa", 0}, {"zzy", "zzz", 0}, {"zzz", "aaa", -1}};
  for (auto &c : next) {
    char letters[4];
    strcpy(letters, c.in);
    EXPECT_EQ(kqconfig_temp_next(letters), c.result) << c.in;
    EXPECT_STREQ(letters, c.out);
  }
  char digits[32];
  snprintf(digits, sizeof digits, "%05lu", (unsigned long)GetCurrentThreadId() % 100000);
  std::string want = dir_ + "/etc/wqaaa" + digits;
  std::string name = dir_ + "/etc/wqNNNXXXXX";
  ASSERT_EQ(kqconfig_temp_name(name.data()), 0);
  EXPECT_EQ(name, want);
  // An existing name is skipped; the N run of a folder name is not touched.
  spit(want, "");
  std::string name2 = dir_ + "/etc/wqNNNXXXXX";
  ASSERT_EQ(kqconfig_temp_name(name2.data()), 0);
  EXPECT_EQ(name2, dir_ + "/etc/wqaab" + digits);
  unlink(want.c_str());
  char odd[] = "/NN/wqNNN";  // no X run
  EXPECT_EQ(kqconfig_temp_name(odd), -1);
}

// A symbolic link planted under the temporary name is never written through.
TEST_F(Kqconfig, RewriteNeverFollowsALinkAtTheTemporaryName) {
  static kqconfig_rec rec;
  memset(&rec, 0, sizeof rec);
  ASSERT_EQ(read_text("LOGSIZE 5\n", &rec), 0);
  char digits[32];
  snprintf(digits, sizeof digits, "%05lu", (unsigned long)GetCurrentThreadId() % 100000);
  std::string victim = dir_ + "/victim";
  spit(victim, "precious\n");
  std::string planted = dir_ + "/etc/wqaaa" + digits;
  ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
  std::string dangling = dir_ + "/etc/wqaab" + digits;
  ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), dangling.c_str()), 0);
  ASSERT_EQ(kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &rec), 0);
  EXPECT_EQ(slurp(victim), "precious\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/nowhere"));
  EXPECT_NE(slurp(cfg()).find("LOGSIZE         5 "), std::string::npos);
}

TEST_F(Kqconfig, TextLineLayouts) {
  std::string out = dir_ + "/layout";
  struct {
    const char *value, *comment, *text;
  } cases[] = {
      {"short", "# c", "ROOTPATH        short           # c\n"},
      {"fourteen-chars", "# c", "ROOTPATH        fourteen-chars  # c\n"},
      {"fifteen-chars-x", "# c", "ROOTPATH        fifteen-chars-x # c\n"},
      {"", "", "ROOTPATH                        \n"},
      {"/a/value/that/is/long", "# a comment under the limit",
       "ROOTPATH        /a/value/that/is/long # a comment under the limit\n"},
      {"/a/value/that/is/long/enough", "# so that the comment goes on a line of its own",
       "ROOTPATH        /a/value/that/is/long/enough\n"
       "                                # so that the comment goes on a line of its own\n"},
      {"/a/value/that/is/long/enough/and/then/some/more/to/pass/the/limit", "",
       "ROOTPATH        /a/value/that/is/long/enough/and/then/some/more/to/pass/the/limit\n"},
  };
  for (auto &c : cases) {
    kqfile *f = kqfile_open(out.c_str(), "w");
    ASSERT_NE(f, nullptr);
    kqconfig_print_param(f, "ROOTPATH", c.value, c.comment);
    kqfile_close(f);
    EXPECT_EQ(slurp(out), c.text) << c.value;
  }
}

// Lines longer than one piece: a comment stays whole, and the rest of a long
// parameter line is never taken as a line of its own.
TEST_F(Kqconfig, LongLinesComeInPieces) {
  static kqconfig_rec rec;
  memset(&rec, 0, sizeof rec);
  std::string long_value = "ROOTPATH " + std::string(358, 'p') + "LOGSIZE 77\n";
  ASSERT_EQ(read_text(long_value + "LOGFILES 9\n", &rec), 0);
  EXPECT_EQ(rec.logsize, 500);  // the default: "LOGSIZE 77" was inside the ROOTPATH line
  EXPECT_EQ(rec.logfiles, 9);
  EXPECT_EQ(strlen(rec.rootpath), 65u);
  // NUL bytes end a line's text; a last line without its newline still counts.
  memset(&rec, 0, sizeof rec);
  ASSERT_EQ(read_text(std::string("LOGSIZE 5\0LOGFILES 8\nLOCKS 3", 28), &rec), 0);
  EXPECT_EQ(rec.logsize, 5);
  EXPECT_EQ(rec.logfiles, 6);
  EXPECT_EQ(rec.locks, 3);
}

}  // namespace
