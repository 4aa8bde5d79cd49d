/*
 * Runs the file calls against real files in each test's own directory and checks three things
 * after a call: its result, the last error it leaves, and the bytes on disk. Those bytes are
 * written and read back through C++ streams, so a fault in ReadFile or WriteFile can't hide
 * itself. Last error is overwritten by later calls, so it is checked right after the call it
 * belongs to. The remaining tests cover armed faults, the errno mapping, locks, adopted
 * descriptors and name-prefix openers.
 */
#include "win32/w32_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "win32/w32_core.h"
#include "win32/w32_test_env.h"

namespace {

class W32File : public w32_dir_test {
 protected:
  std::string path(const char *name) { return dir + "/" + name; }
  // The temporary stream is destroyed at the end of the statement, so the bytes are written out
  // and the file is closed before the next call opens it. Earlier content is replaced.
  void put(const char *name, const std::string &bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string get(const char *name) {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Both share flags are passed, so tests may hold several handles on one file. Failure is left to
  // the caller to check, with last error as CreateFileA set it.
  HANDLE open(const char *name, DWORD access, DWORD disp, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileA(path(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disp, flags,
                       nullptr);
  }
};

}  // namespace

// Each disposition runs once on a missing and once on an existing file. In the content column
// "old" means the bytes survived, and "" means the file was created or emptied.
TEST_F(W32File, DispositionsOnExistingAndMissingFiles) {
  struct row {
    DWORD disp;
    bool exists;
    DWORD error;           // last error after the call
    bool ok;
    const char *content;   // the file afterwards ("-" : absent)
  } rows[] = {
      {CREATE_NEW, false, 0, true, ""},
      {CREATE_NEW, true, ERROR_FILE_EXISTS, false, "old"},
      {CREATE_ALWAYS, false, 0, true, ""},
      {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, true, ""},
      {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, false, "-"},
      {OPEN_EXISTING, true, 0, true, "old"},
      {OPEN_ALWAYS, false, 0, true, ""},
      {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, true, "old"},
      {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, false, "-"},
      {TRUNCATE_EXISTING, true, 0, true, ""},
  };
  for (const row &r : rows) {
    // The row before may have left the file behind; a "missing" row would then test the wrong
    // case. Removing an absent file is not an error.
    std::filesystem::remove(path("f"));
    if (r.exists) put("f", "old");
    // A value that no row expects, so a row with error 0 passes only if CreateFileA resets last
    // error on success instead of leaving it alone.
    SetLastError(12345);
    HANDLE h = open("f", GENERIC_READ | GENERIC_WRITE, r.disp);
    std::string what = "disposition " + std::to_string(r.disp) + (r.exists ? " existing" : " missing");
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, r.ok) << what;
    EXPECT_EQ(GetLastError(), r.error) << what;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    EXPECT_EQ(std::filesystem::exists(path("f")) ? get("f") : "-", r.content) << what;
  }
}

TEST_F(W32File, MissingDirectoryAndBadArguments) {
  // Linux reports ENOENT for a missing file and a missing parent alike, and that errno maps to
  // ERROR_FILE_NOT_FOUND, so this answer needs more than the plain errno mapping.
  EXPECT_EQ(open("nodir/f", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(open("nodir/f", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  // The dispositions run from 1 to 5, so 0 is refused as an argument.
  EXPECT_EQ(open("f", GENERIC_READ, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  put("f", "x");
  // Truncation needs write access.
  EXPECT_EQ(open("f", GENERIC_READ, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  // The refusal must come before anything is cut: the byte is still there.
  EXPECT_EQ(get("f"), "x");
}

TEST_F(W32File, CreationWithoutWriteAccess) {
  put("f", "old");
  // Unlike TRUNCATE_EXISTING, CREATE_ALWAYS empties an existing file even for a handle that may
  // only read.
  HANDLE h = open("f", GENERIC_READ, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_EQ(get("f"), "");
  CloseHandle(h);
  // No data access at all still creates, for each creating disposition.
  for (DWORD disp : {CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS}) {
    // Without this, CREATE_NEW would fail on a leftover file, and OPEN_ALWAYS would merely open it
    // and prove nothing about creation.
    std::filesystem::remove(path("g"));
    h = open("g", 0, disp);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << disp;
    EXPECT_TRUE(std::filesystem::exists(path("g"))) << disp;
    char c;
    DWORD n;
    EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CloseHandle(h);
  }
}

TEST_F(W32File, AccessRightsOfTheHandleAreEnforced) {
  put("f", "abc");
  char buf[8];
  // Starts nonzero so that the later check for 0 proves a refused read still writes the count.
  DWORD n = 99;
  HANDLE w = open("f", GENERIC_WRITE, OPEN_EXISTING);
  EXPECT_FALSE(ReadFile(w, buf, 3, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(n, 0u);
  HANDLE r = open("f", GENERIC_READ, OPEN_EXISTING);
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  // The handle stands at offset 0, so a call that went through would have emptied the file; the
  // "abc" check below would catch it.
  EXPECT_FALSE(SetEndOfFile(r));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(get("f"), "abc");
  CloseHandle(w);
  CloseHandle(r);
}

TEST_F(W32File, ReadWriteSeekAndTruncate) {
  HANDLE h = open("f", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  // The write left the position at 11, and 11 - 5 = 6 is the start of "world". The next read asks
  // for 16 bytes and succeeds with the 5 that remain.
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_CURRENT), 6u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // end of file: success, 0 bytes
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(get("f"), "hello");
  // The file was cut to 5 bytes, so one before its end is 4.
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_END), 4u);
  CloseHandle(h);
}

TEST_F(W32File, SetFilePointerLimits) {
  HANDLE h = open("f", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  EXPECT_EQ(SetFilePointer(h, 10, nullptr, FILE_BEGIN), 10u);
  // 10 - 11 would be -1, before the start of the file; the call fails and the position must stay
  // at 10.
  EXPECT_EQ(SetFilePointer(h, -11, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 10u);  // unmoved
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  // Past 4 GiB: only with a high part.
  LONG high = 1;
  // The high part goes in and comes back through the same variable: 1 and 8 make position
  // 4294967296 + 8 = 4294967304, returned as low word 8 and high word 1.
  EXPECT_EQ(SetFilePointer(h, 8, &high, FILE_BEGIN), 8u);
  EXPECT_EQ(high, 1);
  // 4294967304 + 2147483647 = 6442450951 doesn't fit in 32 bits, and without a high part the
  // caller couldn't be told the real position.
  EXPECT_EQ(SetFilePointer(h, 0x7FFFFFFF, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  high = 0;
  SetLastError(77);
  // With a high part, -1 is just the low 32 bits, so high 0 gives position 4294967295. The result
  // equals the failure value, and only last error tells them apart, which is why 77 is set first
  // and must become 0.
  EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);  // 0xFFFFFFFF is a position
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(high, 0);
  CloseHandle(h);
}

TEST_F(W32File, DirectoriesOpenOnlyWithBackupSemantics) {
  std::filesystem::create_directory(path("d"));
  EXPECT_EQ(open("d", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  HANDLE h = open("d", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char c;
  DWORD n;
  EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
  CloseHandle(h);
  h = open("d", 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(W32File, OverlappedHandlesNeedARecordAndUseItsOffset) {
  put("f", "0123456789");
  HANDLE h = open("f", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[4];
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(h, buf, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  OVERLAPPED ov{};
  ov.Offset = 6;
  // Offset 6 of ten bytes leaves exactly the four asked for. The offset comes from the record, not
  // from a position kept by the handle.
  ASSERT_TRUE(ReadFile(h, buf, 4, &n, &ov));
  EXPECT_EQ(std::string(buf, n), "6789");
  EXPECT_EQ(ov.InternalHigh, 4u);
  // Offset 10 is the file's size. An overlapped read there fails with ERROR_HANDLE_EOF, whereas a
  // plain read at the end succeeds with 0 bytes.
  ov.Offset = 10;
  EXPECT_FALSE(ReadFile(h, buf, 4, &n, &ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_HANDLE_EOF);
  CloseHandle(h);
}

TEST_F(W32File, ClosedAndForeignHandlesAreInvalid) {
  HANDLE h = open("f", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  CloseHandle(h);
  char c;
  DWORD n;
  // The table refuses each for its own reason: the closed value still names a slot, but that
  // slot's state word no longer holds it; 0 is never issued; INVALID_HANDLE_VALUE is above the
  // 31-bit range.
  for (HANDLE bad : {h, (HANDLE)0, INVALID_HANDLE_VALUE}) {
    EXPECT_FALSE(ReadFile(bad, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(WriteFile(bad, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetFilePointer(bad, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  }
}

TEST_F(W32File, FaultsFailWithTheChosenCode) {
  put("f", "x");
  // Armed with 1, the fault hits the next call only: the same open succeeds straight afterwards.
  w32_fault_arm("CreateFileA", 1, ERROR_SHARING_VIOLATION);
  EXPECT_EQ(open("f", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  HANDLE h = open("f", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char c;
  DWORD n = 9;
  w32_fault_arm("ReadFile", 1, ERROR_IO_DEVICE);
  EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_DEVICE);
  w32_fault_arm("WriteFile", 1, ERROR_DISK_FULL);
  EXPECT_FALSE(WriteFile(h, "y", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
  // The failed write must not have touched the file.
  EXPECT_EQ(get("f"), "x");
  CloseHandle(h);
}

TEST_F(W32File, StandardHandlesArePermanentAndWriteTheProcessStreams) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), out);
  EXPECT_NE(GetStdHandle(STD_ERROR_HANDLE), out);
  // A permanent handle reports success before its state word is cleared, so it still leads to
  // descriptor 1 afterwards.
  EXPECT_TRUE(CloseHandle(out));
  EXPECT_EQ(w32_file_fd(out), 1);
  // A write through the handle reaches descriptor 1.
  fflush(stdout);
  // Keeps the real standard output so it can be put back. Until then the result is only stored in
  // ok, because a failure message printed now would land in the file.
  int saved = dup(1);
  int fd = ::open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  DWORD n = 0;
  BOOL ok = WriteFile(out, "via handle", 10, &n, nullptr);
  dup2(saved, 1);
  close(saved);
  close(fd);
  EXPECT_TRUE(ok);
  EXPECT_EQ(get("out"), "via handle");
  EXPECT_EQ(GetStdHandle(12345), INVALID_HANDLE_VALUE);
}

TEST_F(W32File, WindowsDirectoryIsUnderTheRoot) {
  std::string want = dir + "/root/windows";
  char buf[512];
  EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), want.size());
  EXPECT_EQ(std::string(buf), want);
  EXPECT_TRUE(std::filesystem::is_directory(want));
  // A buffer of exactly the path's length has no room for the NUL. Success returns the length
  // without the NUL, this case the length with it, so a result not below the buffer size means
  // "too small".
  EXPECT_EQ(GetWindowsDirectoryA(buf, (UINT)want.size()), want.size() + 1);  // too small: the size needed
  w32_fault_arm("GetWindowsDirectoryA", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), 0u);
}

TEST(W32FileErrors, LinuxErrorsMapToWin32Codes) {
  struct {
    int err;
    DWORD code;
  } rows[] = {{ENOENT, ERROR_FILE_NOT_FOUND}, {ENOTDIR, ERROR_PATH_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED},
              {EBADF, ERROR_INVALID_HANDLE},  {EEXIST, ERROR_FILE_EXISTS},     {ENOSPC, ERROR_DISK_FULL},
              {EINTR, WSAEINTR},              {EPIPE, ERROR_BROKEN_PIPE},      {EIO, ERROR_IO_DEVICE}};
  for (auto &r : rows) EXPECT_EQ(w32_error_from_errno(r.err), r.code) << r.err;
}

namespace {
std::string g_opened;
// Stands in for a pipe module: it records the name and always fails, with a code the test can
// recognise as the opener's own.
HANDLE fake_opener(LPCSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD) {
  g_opened = name;
  SetLastError(ERROR_PIPE_BUSY);
  return INVALID_HANDLE_VALUE;
}
// Locks belong to the handle: a second handle of the same process is
// refused until the first unlocks, as with Win32 locks.
TEST_F(W32File, LocksExcludeOtherHandlesUntilUnlocked) {
  put("lk", "data");
  HANDLE a = CreateFileA(path("lk").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE b = CreateFileA(path("lk").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(LockFile(a, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_FALSE(LockFile(b, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_LOCK_VIOLATION);
  // The whole-file lock reaches past the end of the file.
  EXPECT_FALSE(LockFile(b, 100000, 0, 1, 0));
  EXPECT_TRUE(UnlockFile(a, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_TRUE(LockFile(b, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu));
  // Handle b now holds the whole file, so even one byte is refused to the former owner.
  EXPECT_FALSE(LockFile(a, 2, 0, 1, 0));
  // The range is checked before the lock: b still holds everything, yet the error is the bad
  // argument and not a lock violation.
  EXPECT_FALSE(LockFile(a, 0, 0, 0, 0));  // an empty range
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(FlushFileBuffers(b));
  EXPECT_TRUE(CloseHandle(b));  // closing the handle drops its lock
  EXPECT_TRUE(LockFile(a, 0, 0, 10, 0));
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_FALSE(LockFile(a, 0, 0, 10, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FlushFileBuffers(a));
}

TEST_F(W32File, AdoptedDescriptorsBecomeHandles) {
  int fd = ::open(path("ad").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // The handle owns the descriptor from here on, so the test must not close fd itself.
  HANDLE h = w32_file_adopt(fd, GENERIC_READ | GENERIC_WRITE, 0, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(w32_file_fd(h), fd);
  DWORD put_n = 0;
  EXPECT_TRUE(WriteFile(h, "abc", 3, &put_n, nullptr));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(get("ad"), "abc");
  // The stream inside get may briefly reuse the same number, but it is closed again by now, so
  // fcntl finds nothing open.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the handle owned the descriptor
}

}  // namespace

TEST(W32FileOpeners, NamesWithARegisteredPrefixGoToTheirOpener) {
  w32_file_add_opener("\\\\.\\PIPE\\", fake_opener);
  // Registered as PIPE and asked for as pipe: the match ignores case, while the opener receives
  // the name as the caller spelled it.
  EXPECT_EQ(CreateFileA("\\\\.\\pipe\\sqlexec", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_BUSY);
  EXPECT_EQ(g_opened, "\\\\.\\pipe\\sqlexec");
  // Emptied so that a wrong call to the opener would show. The next name contains the prefix but
  // doesn't begin with it, so it must be treated as an ordinary path.
  g_opened.clear();
  EXPECT_EQ(CreateFileA("/nonexistent/\\\\.\\pipe\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(g_opened, "");
}
