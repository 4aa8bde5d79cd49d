/*
 * Runs the Unix-style file calls on real files in the fixture's directory and compares the result,
 * the thread's errno and the exact text printed. Output is captured around a call and matched
 * against the line that diag builds, so a missing message fails as much as an extra one. Failures
 * that real files do not readily give come from w32_fault_arm, which makes the next calls of a
 * named Win32 function fail with a chosen code. As a success leaves errno alone, tests put a known
 * value there first. nt_exit ends the process, so it runs in forked children that are judged by
 * exit status and the files they leave.
 */
#include "oslib/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/rt_tls.h"
#include "win32/w32_core.h"
#include "win32/w32_file.h"
#include "win32/w32_handles.h"
#include "win32/w32_test_env.h"

namespace {

// Spells out the diagnostic independently of the code that prints it: ReadFile() with 5 and 370
// gives "ReadFile(): w32ec=5 at r:\oslib\nt_filio:370" and a newline. The last number is a fixed
// constant of the call site, not the real source line, so moving code must not change it.
std::string diag(const char *call, int code, int line) {
  return std::string(call) + ": w32ec=" + std::to_string(code) + " at r:\\oslib\\nt_filio:" + std::to_string(line) +
         "\n";
}

// A reference, so that tests can plant a value as well as read one. It belongs to the calling
// thread.
int32_t &os_errno() { return rt_tls()->os_errno; }

class NtFile : public w32_dir_test {
 protected:
  void SetUp() override {
    w32_dir_test::SetUp();
    // A value left by an earlier test would otherwise survive, since successful calls do not clear
    // it.
    os_errno() = 0;
  }
  std::string path(const std::string &name) { return dir + "/" + name; }
  // Writes through a C++ stream instead of the calls under test. The temporary stream closes at
  // the end of the statement, so the bytes are in the file when put returns.
  void put(const std::string &name, const std::string &bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  // A missing file reads as an empty text, so a test that must tell the two apart checks for
  // existence first.
  std::string get(const std::string &name) {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Reads from the current position in pieces of up to 64 bytes. It stops at 0 and at -1 alike, so
  // a read error looks like a short file.
  std::string read_all(int32_t h) {
    std::string s;
    char buf[64];
    int32_t n;
    while ((n = nt_file_read(h, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
    return s;
  }
};

}  // namespace

TEST(NtErrno, Win32CodesMapThroughTheTable) {
  // The last row holds codes without an errno number. They map to 0, and that 0 is stored in errno
  // like any other result.
  struct {
    int32_t code, err;
  } rows[] = {
      {2, 2},     {3, 2},     {20, 2},     {55, 2},    {161, 2},   {267, 2},  {5, 13},   {32, 13},
      {33, 13},   {65, 13},   {6, 9},      {8, 12},    {14, 12},   {1453, 12}, {1454, 12}, {38, 6},
      {54, 16},   {148, 16},  {87, 22},    {110, 5},   {995, 5},   {996, 5},  {1117, 5}, {111, 38},
      {183, 17},  {997, 36},  {1455, 7},   {1784, 14},
      {80, 17},   // file exists: a failed exclusive create
      {112, 28},  // disk full
      {WSAEINTR, 4},
      {1, 0},     {0, 0},     {4, 0},      {109, 0},   {-1, 0},
  };
  for (auto &r : rows) EXPECT_EQ(nt_errno_from_win32(r.code), r.err) << r.code;
}

TEST_F(NtFile, OpenFlagsChooseAccessAndDisposition) {
  // The flags are sums of the NT_O_ bits: 0x0301 is create, truncate and write-only, 0x0500 is
  // create and exclusive. The "-" in the last column keeps an absent file apart from an empty one.
  struct row {
    int32_t flags;
    bool exists;
    int32_t result_ok;  // 1 opened, 0 failed
    int32_t err;        // errno after a failure
    bool printed;       // the CreateFile() line
    const char *after;  // file content afterwards ("-" absent)
  } rows[] = {
      {0x0000, false, 0, 2, false, "-"},     // missing: silent
      {0x0000, true, 1, 0, false, "old"},
      {0x0001, true, 1, 0, false, "old"},
      {0x0100, false, 1, 0, false, ""},      // OPEN_ALWAYS creates
      {0x0101, true, 1, 0, false, "old"},    // OPEN_ALWAYS keeps
      {0x0301, true, 1, 0, false, ""},       // CREATE_ALWAYS truncates
      {0x0500, false, 1, 0, false, ""},      // CREATE_NEW
      {0x0500, true, 0, 17, true, "old"},    // CREATE_NEW of an existing file
      {0x0201, true, 1, 0, false, ""},       // TRUNCATE_EXISTING
      {0x0201, false, 0, 2, false, "-"},
      {0xC000, true, 1, 0, false, "old"},    // text and binary bits ignored
  };
  for (const row &r : rows) {
    // Each row starts without the file, so nothing an earlier row created or truncated carries
    // over.
    std::filesystem::remove(path("f"));
    if (r.exists) put("f", "old");
    // No mapping yields -7, so it shows both that a success leaves errno alone and that a failure
    // replaces it.
    os_errno() = -7;
    int32_t h = 0;
    std::string out = w32_test_captured_stdout([&] { h = nt_file_open(path("f").c_str(), r.flags); });
    std::string what = "flags " + std::to_string(r.flags) + (r.exists ? " existing" : " missing");
    if (r.result_ok) {
      // Values 1 and 2 must not come out of an open, because nt_file_write takes them for the
      // standard streams.
      EXPECT_GT(h, 2) << what;
      EXPECT_EQ(os_errno(), -7) << what << ": errno is left alone on success";
      EXPECT_EQ(nt_file_close(h), 0);
    } else {
      EXPECT_EQ(h, -1) << what;
      EXPECT_EQ(os_errno(), r.err) << what;
    }
    // The code can be fixed at 80, since the only row that prints is the exclusive create of an
    // existing file.
    EXPECT_EQ(out, r.printed ? diag("CreateFile()", 80, 314) : "") << what;
    EXPECT_EQ(std::filesystem::exists(path("f")) ? get("f") : "-", r.after) << what;
  }
}

TEST_F(NtFile, WriteOnlyWinsOverReadWrite) {
  put("f", "abc");
  // The write-only bit is tested before the read-write bit, so the handle gets write access alone
  // and the read is refused with Win32 code 5, which maps to errno 13.
  int32_t h = nt_file_open(path("f").c_str(), 0x0003);  // write-only and read-write
  ASSERT_GT(h, 2);
  char c;
  std::string out = w32_test_captured_stdout([&] { EXPECT_EQ(nt_file_read(h, &c, 1), -1); });
  EXPECT_EQ(os_errno(), 13);
  EXPECT_EQ(out, diag("ReadFile()", 5, 370));
  nt_file_close(h);
  h = nt_file_open(path("f").c_str(), 0x0002);
  EXPECT_EQ(read_all(h), "abc");
  // Reading everything left the pointer at 3, so the write extends the file instead of replacing
  // its start.
  EXPECT_EQ(nt_file_write(h, "d", 1), 1);
  nt_file_close(h);
  EXPECT_EQ(get("f"), "abcd");
}

TEST_F(NtFile, AppendOpensForWritingAtTheEnd) {
  put("f", "abc");
  // 0x000A is 0x0002 plus 0x0008. Append is tested together with write-only and before read-write,
  // so the handle cannot read.
  int32_t h = nt_file_open(path("f").c_str(), 0x000A);  // read-write and append
  ASSERT_GT(h, 2);
  EXPECT_EQ(nt_file_write(h, "de", 2), 2);
  char c;
  w32_test_captured_stdout([&] { EXPECT_EQ(nt_file_read(h, &c, 1), -1); });  // write-only
  EXPECT_EQ(nt_file_close(h), 0);
  EXPECT_EQ(get("f"), "abcde");
}

TEST_F(NtFile, AppendFailures) {
  put("f", "abc");
  // Counted before the failing open, so that a handle left behind on the error path shows up.
  int files = w32_handle_count(W32_KIND_FILE);
  // The move to the end fails: the handle is closed, errno kept.
  os_errno() = 99;
  w32_fault_arm("SetFilePointer", 1, ERROR_INVALID_PARAMETER);
  int32_t h = 0;
  std::string out = w32_test_captured_stdout([&] { h = nt_file_open(path("f").c_str(), 0x0009); });
  EXPECT_EQ(h, -1);
  // The append step prints the Win32 code but does not map it, so a caller sees -1 with the
  // earlier errno.
  EXPECT_EQ(os_errno(), 99);
  EXPECT_EQ(out, diag("SetFilePointer()", 87, 331));
  EXPECT_EQ(w32_handle_count(W32_KIND_FILE), files);
  // SetEndOfFile fails: reported, and the handle is still given.
  w32_fault_arm("SetEndOfFile", 1, ERROR_ACCESS_DENIED);
  out = w32_test_captured_stdout([&] { h = nt_file_open(path("f").c_str(), 0x0008); });
  ASSERT_GT(h, 2);
  EXPECT_EQ(out, diag("SetEndOfFile()", 5, 338));
  // The pointer was already moved to 3 when SetEndOfFile failed, so the byte still lands behind
  // the old text.
  EXPECT_EQ(nt_file_write(h, "d", 1), 1);
  nt_file_close(h);
  EXPECT_EQ(get("f"), "abcd");
}

TEST_F(NtFile, NamePrefixes) {
  put("f", "data");
  // "*": the rest is the name, opened normally apart from the buffering flag.
  int32_t h = nt_file_open(("*" + path("f")).c_str(), 0);
  ASSERT_GT(h, 2);
  EXPECT_EQ(read_all(h), "data");
  nt_file_close(h);
  // "**": overlapped, so the plain read (no overlapped record) is refused.
  h = nt_file_open(("**" + path("f")).c_str(), 0);
  ASSERT_GT(h, 2);
  char c;
  std::string out = w32_test_captured_stdout([&] { EXPECT_EQ(nt_file_read(h, &c, 1), -1); });
  EXPECT_EQ(os_errno(), 22);
  EXPECT_EQ(out, diag("ReadFile()", 87, 370));
  nt_file_close(h);
  // "**" of a missing file fails even with create: silently, errno 2.
  out = w32_test_captured_stdout([&] { h = nt_file_open(("**" + path("new")).c_str(), 0x0301); });
  EXPECT_EQ(h, -1);
  EXPECT_EQ(os_errno(), 2);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(std::filesystem::exists(path("new")));
  EXPECT_FALSE(std::filesystem::exists(path("*new")));
}

TEST_F(NtFile, CreatTruncatesAnExistingFile) {
  put("f", "old contents");
  int32_t h = nt_file_creat(path("f").c_str());
  ASSERT_GT(h, 2);
  // The file is already empty when the call returns, before anything is written.
  EXPECT_EQ(get("f"), "");
  EXPECT_EQ(nt_file_write(h, "new", 3), 3);
  nt_file_close(h);
  EXPECT_EQ(get("f"), "new");
}

// A creation mode is the new file's mode whatever the umask leaves of the
// default; without one the file gets the stand-in's default (0666 and the
// umask), and an existing file keeps its own mode while it is truncated.
TEST_F(NtFile, CreatWithAModeCreatesTheFileWithIt) {
  // Fixes the mask so that the default mode is predictable: 0666 without 022 is 0644. The mask
  // belongs to the whole process and is put back below.
  const mode_t old_mask = umask(022);
  struct stat st;
  int32_t h = nt_file_creat(path("private").c_str(), 0600);
  ASSERT_GT(h, 2);
  EXPECT_EQ(nt_file_write(h, "abc", 3), 3);
  EXPECT_EQ(nt_file_close(h), 0);
  ASSERT_EQ(stat(path("private").c_str(), &st), 0);
  // 0600 has no bits in common with the mask 022, so it arrives unchanged.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(get("private"), "abc");

  h = nt_file_creat(path("plain").c_str());
  ASSERT_GT(h, 2);
  nt_file_close(h);
  ASSERT_EQ(stat(path("plain").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // An existing file is truncated and keeps its mode.
  h = nt_file_creat(path("plain").c_str(), 0600);
  ASSERT_GT(h, 2);
  nt_file_close(h);
  ASSERT_EQ(stat(path("plain").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  umask(old_mask);

  // Failures: a missing folder (errno 2, nothing printed) and the fault hook.
  testing::internal::CaptureStdout();
  // One capture spans both failures, so the single line expected at the end also shows that the
  // missing folder printed nothing.
  EXPECT_EQ(nt_file_creat(path("no/such").c_str(), 0600), -1);
  EXPECT_EQ(os_errno(), 2);
  // The fault is asked for before the file is opened, so the refused name must not exist
  // afterwards.
  w32_fault_arm("CreateFileA", 1, 5);
  EXPECT_EQ(nt_file_creat(path("denied").c_str(), 0600), -1);
  EXPECT_EQ(os_errno(), 13);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), diag("CreateFile()", 5, 314));
  EXPECT_FALSE(std::filesystem::exists(path("denied")));
}

TEST_F(NtFile, OpenFailuresPrintUnlessTheFileIsMissing) {
  // Silence follows the mapped errno, not the Win32 code: both not-found codes map to 2 and print
  // nothing. A code that maps to 0 is still reported.
  struct {
    DWORD code;
    int32_t err;
    bool printed;
  } rows[] = {{ERROR_FILE_NOT_FOUND, 2, false}, {ERROR_PATH_NOT_FOUND, 2, false}, {ERROR_ACCESS_DENIED, 13, true},
              {ERROR_DISK_FULL, 28, true},      {ERROR_INVALID_FUNCTION, 0, true}};
  for (auto &r : rows) {
    w32_fault_arm("CreateFileA", 1, r.code);
    int32_t h = 0;
    std::string out = w32_test_captured_stdout([&] { h = nt_file_open(path("f").c_str(), 0x0301); });
    EXPECT_EQ(h, -1) << r.code;
    EXPECT_EQ(os_errno(), r.err) << r.code;
    EXPECT_EQ(out, r.printed ? diag("CreateFile()", (int)r.code, 314) : "") << r.code;
  }
}

TEST_F(NtFile, ReadWriteCloseFailures) {
  put("f", "abc");
  int32_t h = nt_file_open(path("f").c_str(), 0x0002);
  char buf[4];
  // Codes that map to errno 9 are silent for all three calls; the others print a line with the
  // number of their call site.
  struct {
    const char *call;    // the stand-in call that fails
    DWORD code;
    int32_t err;
    std::string printed;
  } rows[] = {
      {"ReadFile", ERROR_INVALID_HANDLE, 9, ""},
      {"ReadFile", ERROR_IO_DEVICE, 5, diag("ReadFile()", 1117, 370)},
      {"ReadFile", WSAEINTR, 4, diag("ReadFile()", WSAEINTR, 370)},
      {"WriteFile", ERROR_INVALID_HANDLE, 9, ""},
      {"WriteFile", ERROR_DISK_FULL, 28, diag("WriteFile()", 112, 408)},
      {"WriteFile", WSAEINTR, 4, diag("WriteFile()", WSAEINTR, 408)},
      {"CloseHandle", ERROR_INVALID_HANDLE, 9, ""},
      {"CloseHandle", ERROR_ACCESS_DENIED, 13, diag("CloseHandle()", 5, 427)},
  };
  for (auto &r : rows) {
    // An armed fault fails the call before it acts, so the same handle serves each row, even after
    // the two close rows.
    w32_fault_arm(r.call, 1, r.code);
    int32_t res = 0;
    std::string out = w32_test_captured_stdout([&] {
      if (!strcmp(r.call, "ReadFile")) res = nt_file_read(h, buf, 3);
      else if (!strcmp(r.call, "WriteFile")) res = nt_file_write(h, "x", 1);
      else res = nt_file_close(h);
    });
    EXPECT_EQ(res, -1) << r.call << " " << r.code;
    EXPECT_EQ(os_errno(), r.err) << r.call << " " << r.code;
    EXPECT_EQ(out, r.printed) << r.call << " " << r.code;
  }
  // The position must still be at the start too, or the text would come back shortened.
  EXPECT_EQ(read_all(h), "abc");  // none of the failed calls touched the file
  // From here on h is a stale value and serves as the first of the bad handles below.
  EXPECT_EQ(nt_file_close(h), 0);
  // A real bad handle: silent errno 9. Handle 0 is not standard input.
  for (int32_t bad : {h, 0, -1}) {
    std::string out = w32_test_captured_stdout([&] {
      EXPECT_EQ(nt_file_read(bad, buf, 1), -1);
      EXPECT_EQ(os_errno(), 9);
      EXPECT_EQ(nt_file_write(bad, "x", 1), -1);
      EXPECT_EQ(os_errno(), 9);
      EXPECT_EQ(nt_file_close(bad), -1);
      EXPECT_EQ(os_errno(), 9);
    });
    EXPECT_EQ(out, "") << bad;
  }
}

TEST_F(NtFile, HandlesOneAndTwoAreTheStandardStreams) {
  std::string out = w32_test_captured_stdout([] { EXPECT_EQ(nt_file_write(1, "to stdout", 9), 9); });
  EXPECT_EQ(out, "to stdout");
  os_errno() = 55;
  // Two failures are armed, one for each stream. The numbers 387 and 395 in the output tell them
  // apart, and both lines go to standard output.
  w32_fault_arm("GetStdHandle", 2, ERROR_INVALID_HANDLE);
  out = w32_test_captured_stdout([] {
    EXPECT_EQ(nt_file_write(1, "x", 1), -1);
    EXPECT_EQ(nt_file_write(2, "x", 1), -1);
  });
  EXPECT_EQ(out, diag("GetStdHandle()", 6, 387) + diag("GetStdHandle()", 6, 395));
  EXPECT_EQ(os_errno(), 55);  // untouched by these failures
}

TEST_F(NtFile, Seek) {
  put("f", "0123456789");
  int32_t h = nt_file_open(path("f").c_str(), 0x0002);
  // In the ten-byte file, 4 from the start gives 4, 3 further gives 7, and 2 before the end gives
  // 8. The byte read there is '8', which proves that the pointer really moved.
  EXPECT_EQ(nt_file_seek(h, 4, 0), 4);
  EXPECT_EQ(nt_file_seek(h, 3, 1), 7);
  EXPECT_EQ(nt_file_seek(h, -2, 2), 8);
  char c;
  EXPECT_EQ(nt_file_read(h, &c, 1), 1);
  EXPECT_EQ(c, '8');
  std::string out = w32_test_captured_stdout([&] {
    // whence is checked before the handle is touched, hence no diagnostic.
    EXPECT_EQ(nt_file_seek(h, 0, 3), -1);  // bad whence: errno 22, silent
    EXPECT_EQ(os_errno(), 22);
  });
  EXPECT_EQ(out, "");
  out = w32_test_captured_stdout([&] {
    // The byte just read left the pointer at 9, so the target is -11, and the failed move must
    // leave it at 9.
    EXPECT_EQ(nt_file_seek(h, -20, 1), -1);  // before the start
    EXPECT_EQ(os_errno(), 9);
  });
  EXPECT_EQ(out, diag("SetFilePointer()", 131, 463));
  EXPECT_EQ(nt_file_seek(h, 0, 1), 9);  // not moved
  w32_fault_arm("SetFilePointer", 1, ERROR_IO_DEVICE);
  out = w32_test_captured_stdout([&] { EXPECT_EQ(nt_file_seek(h, 1, 0), -1); });
  EXPECT_EQ(os_errno(), 9);  // whatever the Win32 code
  EXPECT_EQ(out, diag("SetFilePointer()", 1117, 463));
  out = w32_test_captured_stdout([&] { EXPECT_EQ(nt_file_seek(0, 1, 0), -1); });
  EXPECT_EQ(out, diag("SetFilePointer()", 6, 463));
  nt_file_close(h);
}

TEST_F(NtFile, SeekPastTheSigned32BitRangeFailsWithoutMoving) {
  int32_t h = nt_file_open(path("big").c_str(), 0x0102);
  ASSERT_GT(h, 2);
  // 3 GiB is 3221225472, above INT32_MAX (2147483647), so the end of this file cannot be returned
  // as a position.
  ASSERT_EQ(truncate(path("big").c_str(), 3LL << 30), 0);  // sparse 3 GiB
  EXPECT_EQ(nt_file_seek(h, 100, 0), 100);
  std::string out = w32_test_captured_stdout([&] {
    // The end is only known after moving there, so the seek goes to 3221225472, finds it too large
    // and moves back to 100.
    EXPECT_EQ(nt_file_seek(h, 0, 2), -1);
    EXPECT_EQ(os_errno(), 22);
    EXPECT_EQ(nt_file_seek(h, INT32_MAX - 1, 0), INT32_MAX - 1);
    // Errno already holds 22 from the previous failure. Without this reset the next check would
    // pass on the old value.
    os_errno() = 0;
    // The target is 2147483646 + 10 = 2147483656. For a relative seek the sum is checked
    // beforehand, so the pointer does not move at all.
    EXPECT_EQ(nt_file_seek(h, 10, 1), -1);
    EXPECT_EQ(os_errno(), 22);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(nt_file_seek(h, 0, 1), INT32_MAX - 1);
  // From the end of the 3 GiB file back into the range.
  EXPECT_EQ(nt_file_seek(h, -(1 << 30) - 2, 2), INT32_MAX - 1);
  // INT32_MIN is the longest way back that one offset can express: 3221225472 - 2147483648 =
  // 1073741824, which is 1 << 30.
  EXPECT_EQ(nt_file_seek(h, INT32_MIN, 2), 1 << 30);
  nt_file_close(h);
}

TEST_F(NtFile, Access) {
  put("f", "x");
  std::filesystem::create_directory(path("d"));
  // A FIFO without a peer is tested without waiting for one; the alarm ends
  // the run should a test block.
  ASSERT_EQ(mkfifo(path("p").c_str(), 0644), 0);
  alarm(10);
  // The mode is judged before the name, so the missing file gives errno 13 with mode 3 but 2 with
  // mode 0. Mode 0 asks for no access and therefore tests the FIFO through CreateFileA; the other
  // modes use access().
  struct {
    const char *name;
    int32_t mode;
    int32_t result, err;
  } rows[] = {
      {"f", 0, 0, 0},   {"f", 1, 0, 0},    {"f", 2, 0, 0},    {"f", 4, 0, 0},   {"f", 6, 0, 0},
      {"f", 7, 0, 0},   {"f", 3, -1, 13},  {"f", 5, -1, 13},  {"f", 8, -1, 13}, {"f", -1, -1, 13},
      {"d", 0, 0, 0},   {"d", 4, 0, 0},    {"none", 0, -1, 2}, {"none", 3, -1, 13},
      {"none/x", 0, -1, 2}, {"p", 0, 0, 0},     {"p", 2, 0, 0},   {"p", 4, 0, 0},
      {"p", 6, 0, 0},
  };
  int files = w32_handle_count(W32_KIND_FILE);
  std::string out = w32_test_captured_stdout([&] {
    for (auto &r : rows) {
      // Rows that succeed expect 0, and a success would leave the errno of the row before.
      os_errno() = 0;
      EXPECT_EQ(nt_file_access(path(r.name).c_str(), r.mode), r.result) << r.name << " " << r.mode;
      EXPECT_EQ(os_errno(), r.err) << r.name << " " << r.mode;
    }
    // Mode 3 fails before touching the file: an armed fault stays armed.
    w32_fault_arm("CreateFileA", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(nt_file_access(path("f").c_str(), 3), -1);
    EXPECT_EQ(nt_file_access(path("f").c_str(), 2), -1);  // now the fault hits
    EXPECT_EQ(os_errno(), 13);
    // The fault was armed for one call and is used up, so the same question succeeds again.
    EXPECT_EQ(nt_file_access(path("f").c_str(), 2), 0);
  });
  // A pending alarm would otherwise kill the process during a later test.
  alarm(0);
  EXPECT_EQ(out, "");  // access prints nothing
  EXPECT_EQ(w32_handle_count(W32_KIND_FILE), files);  // every test handle closed
}

TEST_F(NtFile, WindowsDirectory) {
  char buf[512];
  uint32_t n = nt_windows_dir(buf, sizeof buf);
  // The result is the length without the terminating null, so it can bound the string directly.
  EXPECT_EQ(std::string(buf, n), dir + "/root/windows");
  w32_fault_arm("GetWindowsDirectoryA", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(nt_windows_dir(buf, sizeof buf), 0u);
}

TEST_F(NtFile, SleepInSeconds) {
  // Sleeps are only logged from here on, so the test does not wait for them.
  w32_use_virtual_time(0);
  nt_sleep(3);
  nt_sleep(0);
  w32_sleep_log log = w32_sleep_log_get();
  // Zero seconds still makes a call, which is why two are counted for 3000 ms.
  EXPECT_EQ(log.calls, 2);
  EXPECT_EQ(log.total_ms, 3000);
  // 5000000 seconds are 5000000000 ms, more than 32 bits hold. The product is formed in 64 bits
  // and capped just below INFINITE, which would mean waiting without end.
  nt_sleep(5000000);  // never INFINITE
  EXPECT_EQ(w32_sleep_log_get().last_ms, INFINITE - 1);
  w32_set_clock(nullptr);
  w32_set_sleep(nullptr);
}

TEST_F(NtFile, ExitFreesTheAccountMembersFlushesStreamsAndExits) {
  std::string file = path("flushed");
  // Text still buffered at the fork would be inherited by the child and written a second time when
  // it exits.
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rt_tls_block *b = rt_tls();
    // nt_exit frees at most the first four rows by count and then the fifth regardless of the
    // count. These are both ends of the counted range and that fifth row.
    for (int i : {0, 3, 4}) {
      // Three zeroed slots for two names: the third stays null and ends the walk that frees the
      // names. The names come from strdup because each is released with free.
      char **members = (char **)calloc(3, sizeof(char *));
      members[0] = strdup("alice");
      members[1] = strdup("bob");
      b->accounts[i].owned = (char *)members;
    }
    // Runs inside nt_exit's ExitProcess: the member arrays must be gone.
    atexit([] {
      // Status 42 marks a row that was not freed. _exit leaves at once, without running further
      // exit handlers.
      for (const rt_account_row &row : rt_tls()->accounts)
        if (row.owned) _exit(42);
    });
    // The stream is deliberately left open, so its text can reach the file only through the flush
    // at exit.
    FILE *f = fopen(file.c_str(), "w");
    fputs("buffered text", f);  // not flushed by hand
    nt_exit(0x300);  // low byte 0: must not look like success
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 255);
  EXPECT_EQ(get("flushed"), "buffered text");
}

// A program that meant to succeed but could not write its standard output
// (here /dev/full) exits 1 with the reason on standard error; a failing
// code stays as it is, and output that was written changes nothing.
TEST_F(NtFile, ExitFailsWhenStandardOutputCouldNotBeWritten) {
  // Only a planned exit code of 0 is turned into 1 by the full device. With 7 the code is returned
  // before a message is composed, so nothing is told.
  const struct {
    const char *out;
    int32_t code;
    int status;
    bool told;
  } cases[] = {{"/dev/full", 0, 1, true},  {"/dev/full", 7, 7, false},
               {"/dev/null", 0, 0, false}, {"/dev/full", 0x300, 255, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.out) + " " + std::to_string(c.code));
    std::string err = path("stderr");
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Both redirections happen in the child only, so the parent's streams are untouched. Status
      // 99 keeps a failed redirection apart from the results being tested.
      if (!freopen(c.out, "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(99);
      // The text is short enough to stay in the buffer, so the write error appears only when
      // nt_exit flushes.
      fputs("a listing\n", stdout);
      nt_exit(c.code);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.status);
    const std::string said = get("stderr");
    // Comparing with told checks both ways: the reason must appear when expected and be absent
    // otherwise.
    EXPECT_EQ(said.find("cannot write standard output: No space left on device") != std::string::npos, c.told)
        << said;
  }
}

TEST_F(NtFile, StreamWrappers) {
  put("f", "stream bytes");
  FILE *s = os_fopen(path("f").c_str(), "r", 123);
  ASSERT_NE(s, nullptr);
  // Zeroed so that the 12 bytes read are followed by a terminator for the text comparison.
  char buf[32] = {};
  // 32 items of one byte are asked for and the file ends after 12, so the short count is the
  // number of bytes.
  EXPECT_EQ(os_fread(buf, 1, sizeof buf, s, 0), 12u);
  EXPECT_STREQ(buf, "stream bytes");
  EXPECT_EQ(os_fclose(s, 0), 0);
  EXPECT_EQ(os_fopen(path("none").c_str(), "r", 0), nullptr);
}
