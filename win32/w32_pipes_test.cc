/*
 * Runs the named pipes end to end through the Win32 calls, mostly with the server and the client
 * in one process. One thread can play both ends because a client's open succeeds as soon as an
 * instance waits, and ConnectNamedPipe takes that client afterwards. The cases share one pipe
 * name, so they close their handles at the end to let the last instance remove the socket file
 * under the root. Errors are read with GetLastError right after the failing call, before another
 * call can replace them. Threads appear where a read must be finished by a later write, and a fork
 * where the server runs as another user.
 */
#include "win32/w32_pipes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "win32/w32_core.h"
#include "win32/w32_handles.h"
#include "win32/w32_test_env.h"

namespace {

// Without the C escapes this is \\.\pipe\vs_test, whose socket file is <root>/pipe/vs_test.
const char kName[] = "\\\\.\\pipe\\vs_test";

// With the default max of 1, a second call for the same name fails with ERROR_PIPE_BUSY while the
// first instance lives. Overlapped cases pass FILE_FLAG_OVERLAPPED within mode.
HANDLE make_server(const char *name = kName, DWORD max = 1, DWORD mode = PIPE_ACCESS_DUPLEX) {
  return CreateNamedPipeA(name, mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, max, 4096, 4096, 0,
                          nullptr);
}

// Returns INVALID_HANDLE_VALUE on failure and checks nothing itself, so a case can assert on
// either outcome and on the last error.
HANDLE open_client(const char *name = kName, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

// Uses lstat, so a link with no target counts as existing too, and the socket is never opened by
// the check.
bool exists(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

class w32_pipes_test : public w32_root_test {};

TEST_F(w32_pipes_test, NamesThatAreNotOnePipeComponentAreRefused) {
  struct {
    const char *name;
    DWORD error;
  } cases[] = {
      {"\\\\.\\pipe\\", ERROR_INVALID_NAME},       {"\\\\.\\pipe\\a/b", ERROR_INVALID_NAME},
      {"\\\\.\\pipe\\a\\b", ERROR_INVALID_NAME},   {"\\\\.\\pipe\\..", ERROR_INVALID_NAME},
      {"\\\\.\\pipe\\.", ERROR_INVALID_NAME},      {"\\\\elsewhere\\pipe\\x", ERROR_BAD_NETPATH},
      {"\\\\.\\share\\x", ERROR_BAD_NETPATH},      {"\\\\", ERROR_BAD_NETPATH},
  };
  // Both sides must refuse a name with the same error. The server is tried first, so a name it
  // wrongly accepted would show before the client's open.
  for (const auto &c : cases) {
    EXPECT_EQ(make_server(c.name), INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
    EXPECT_EQ(open_client(c.name), INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  EXPECT_FALSE(exists(root_ + "/a")) << "nothing is made outside the pipe folder";
}

TEST_F(w32_pipes_test, MissingPipeIsFileNotFoundAndTheLocalComputerNameIsLocal) {
  EXPECT_EQ(open_client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  HANDLE s = make_server("\\\\TestBox\\PIPE\\vs_test");  // the fixed computer name in other case
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(exists(root_ + "/pipe/vs_test"));
  // Opened under the host ".", while the server was made under the computer name: both spellings
  // must reach one socket.
  HANDLE c = open_client();
  ASSERT_NE(c, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(c);
  CloseHandle(s);
  EXPECT_FALSE(exists(root_ + "/pipe/vs_test")) << "the last instance removes the socket";
  EXPECT_EQ(open_client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(w32_pipes_test, EveryUserMayConnectAndNoUserMayReplaceAnothersPipe) {
  HANDLE s = make_server();
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/pipe").c_str(), &st), 0);
  // The mask 07777 keeps the sticky bit in the comparison; 0777 would drop it and let a folder
  // without it pass.
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  ASSERT_EQ(stat((root_ + "/pipe/vs_test").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  // A folder others could write without the sticky bit is not trusted.
  ASSERT_EQ(chmod((root_ + "/pipe").c_str(), 0777), 0);
  // The folder is judged at each open, so a mode changed after the server was made still counts.
  EXPECT_EQ(open_client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  ASSERT_EQ(chmod((root_ + "/pipe").c_str(), 01777), 0);
  // The same instance opens once the mode is back, which shows that the refusal came from the
  // folder and not from the pipe.
  HANDLE c = open_client();
  ASSERT_NE(c, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(c);
  CloseHandle(s);
}

TEST_F(w32_pipes_test, AServerOfAnotherUserIsReachable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the server as another user";
  // The other user must reach the state root: its folders become
  // searchable (not readable) for the case.
  std::string parent = root_.substr(0, root_.rfind('/'));
  // Both modes are kept so that the end of the case can put them back after adding the search
  // bits.
  struct stat pst, rst;
  ASSERT_EQ(stat(parent.c_str(), &pst), 0);
  ASSERT_EQ(stat(root_.c_str(), &rst), 0);
  ASSERT_EQ(chmod(parent.c_str(), (pst.st_mode & 07777) | 0111), 0);
  ASSERT_EQ(chmod(root_.c_str(), (rst.st_mode & 07777) | 0111), 0);
  // The folder has to exist before the fork: the child gives up root and gets only search
  // permission on the root folder. Made here it belongs to root, which the client's ownership
  // check accepts.
  ASSERT_NE(w32_pipe_path(kName), "");  // makes the pipe folder
  // Carries one byte from the child once its instance exists, so the parent does not open the pipe
  // too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    // The group goes first, because after setuid the process no longer has the right to change it.
    // The exit codes 3 to 6 tell which step of the child failed.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    HANDLE srv = make_server();
    if (srv == INVALID_HANDLE_VALUE) _exit(4);
    (void)!write(ready[1], "r", 1);
    if (!ConnectNamedPipe(srv, nullptr)) _exit(5);
    DWORD n = 0;
    // _exit ends the child without running the exit handlers it copied from the test program.
    _exit(WriteFile(srv, "hi", 2, &n, nullptr) && n == 2 ? 0 : 6);
  }
  // With the parent's write end closed, a child that dies before writing makes the read return 0
  // instead of blocking for good.
  close(ready[1]);
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1) << "the other user's server did not start";
  close(ready[0]);
  HANDLE c = open_client();
  ASSERT_NE(c, INVALID_HANDLE_VALUE) << GetLastError();
  char buf[4] = {};
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(c, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "hi");
  CloseHandle(c);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  chmod(root_.c_str(), rst.st_mode & 07777);
  chmod(parent.c_str(), pst.st_mode & 07777);
}

TEST_F(w32_pipes_test, DataFlowsBothWaysAndAGoneWriterIsBrokenPipe) {
  HANDLE s = make_server();
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  HANDLE c = open_client();  // before the server waits: taken by ConnectNamedPipe
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  char buf[64];
  DWORD n = 99;
  // The client is already open here, but the instance still counts as listening until
  // ConnectNamedPipe takes it.
  EXPECT_FALSE(ReadFile(s, buf, sizeof buf, &n, nullptr)) << "no client taken yet";
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_LISTENING);
  ASSERT_TRUE(ConnectNamedPipe(s, nullptr)) << GetLastError();
  EXPECT_FALSE(ConnectNamedPipe(s, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

  ASSERT_TRUE(WriteFile(s, "hello", 5, &n, nullptr));
  EXPECT_EQ(n, 5u);
  ASSERT_TRUE(ReadFile(c, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "hello");
  ASSERT_TRUE(WriteFile(c, "back", 4, &n, nullptr));
  // The four bytes of "back" are read as 2 and then 2: on a byte pipe the rest stays queued for
  // the next read.
  ASSERT_TRUE(ReadFile(s, buf, 2, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "ba") << "a read takes at most its count";
  ASSERT_TRUE(ReadFile(s, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "ck");

  CloseHandle(s);
  EXPECT_FALSE(ReadFile(c, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_BROKEN_PIPE);
  // The count must be cleared on failure; it still held 2 from the read before.
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(WriteFile(c, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_DATA);
  CloseHandle(c);
  // Counts the pipe handles still held after both closes, so a handle kept by one of the failed
  // calls would show here.
  EXPECT_EQ(w32_handle_count(W32_KIND_PIPE), 0);
}

TEST_F(w32_pipes_test, AllInstancesConnectedMakesThePipeBusy) {
  HANDLE s = make_server();
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  EXPECT_EQ(make_server(), INVALID_HANDLE_VALUE) << "one instance only";
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_BUSY);
  // The open succeeds because the only instance is still waiting. The pipe turns busy only after
  // ConnectNamedPipe has taken this client.
  HANDLE c = open_client();
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(ConnectNamedPipe(s, nullptr));
  EXPECT_EQ(open_client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_BUSY);
  CloseHandle(c);
  CloseHandle(s);

  // With two instances, a second one waits while the first is connected.
  HANDLE s1 = make_server(kName, 2), s2 = make_server(kName, 2);
  ASSERT_NE(s1, INVALID_HANDLE_VALUE);
  ASSERT_NE(s2, INVALID_HANDLE_VALUE);
  // c1 is taken by s1 before c2 opens, so c2 can only belong to s2. The byte written to c2 and
  // read from s2 confirms the pairing.
  HANDLE c1 = open_client();
  ASSERT_TRUE(ConnectNamedPipe(s1, nullptr));
  HANDLE c2 = open_client();
  ASSERT_NE(c2, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(ConnectNamedPipe(s2, nullptr));
  DWORD n;
  char buf[8];
  ASSERT_TRUE(WriteFile(c2, "2", 1, &n, nullptr));
  ASSERT_TRUE(ReadFile(s2, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "2");
  for (HANDLE h : {c1, c2, s1, s2}) CloseHandle(h);
}

TEST_F(w32_pipes_test, OverlappedReadAndConnectCompleteThroughGetOverlappedResult) {
  HANDLE s = make_server(kName, 1, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED);
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  EXPECT_FALSE(ConnectNamedPipe(s, &ov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  DWORD n = 0;
  // Asking without waiting leaves the operation open, so the same record can be finished by the
  // waiting call below.
  EXPECT_FALSE(GetOverlappedResult(s, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_INCOMPLETE);
  HANDLE c = open_client(kName, FILE_FLAG_OVERLAPPED);
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(GetOverlappedResult(s, &ov, &n, TRUE));

  char buf[16];
  OVERLAPPED rov{};
  EXPECT_FALSE(ReadFile(c, buf, sizeof buf, nullptr, nullptr)) << "no record: a count is needed";
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  // Without a record the call completes before it returns, also on an
  // overlapped handle.
  std::thread early([&] {
    DWORD w;
    WriteFile(s, "sync", 4, &w, nullptr);
  });
  ASSERT_TRUE(ReadFile(c, buf, sizeof buf, &n, nullptr));
  early.join();
  EXPECT_EQ(std::string(buf, n), "sync");
  // Nothing is queued after "sync" was read, so the read stays pending. Both buf and rov must stay
  // alive until GetOverlappedResult has finished it.
  EXPECT_FALSE(ReadFile(c, buf, sizeof buf, &n, &rov));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  std::thread writer([&] {
    OVERLAPPED wov{};
    DWORD w;
    WriteFile(s, "late", 4, &w, &wov);
  });
  ASSERT_TRUE(GetOverlappedResult(c, &rov, &n, TRUE));
  writer.join();
  EXPECT_EQ(std::string(buf, n), "late");

  // Data already there completes the read at once.
  OVERLAPPED wov{};
  // The write ends before the read starts, so the read finds its 3 bytes and returns TRUE instead
  // of ERROR_IO_PENDING.
  ASSERT_TRUE(WriteFile(s, "now", 3, &n, &wov));
  OVERLAPPED rov2{};
  ASSERT_TRUE(ReadFile(c, buf, sizeof buf, &n, &rov2));
  EXPECT_EQ(n, 3u);
  // The result of a read that completed at once can still be asked for, without waiting, and gives
  // the same count.
  EXPECT_TRUE(GetOverlappedResult(c, &rov2, &n, FALSE));
  EXPECT_EQ(n, 3u);
  CloseHandle(c);
  CloseHandle(s);
}

TEST_F(w32_pipes_test, ReadFaultsAndLongRootPaths) {
  // A root whose socket path does not fit a socket address still works.
  std::string deep = root_ + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  // The two added folders alone take 122 characters with their slashes, more than the 108 bytes a
  // Linux socket address has for a path.
  setenv("TAVL_W32_ROOT", deep.c_str(), 1);
  w32_root_reset();
  HANDLE s = make_server();
  ASSERT_NE(s, INVALID_HANDLE_VALUE) << GetLastError();
  HANDLE c = open_client();
  ASSERT_NE(c, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(ConnectNamedPipe(s, nullptr));
  // The client is connected but no data is sent, so without the armed fault this ReadFile would
  // wait instead of failing.
  w32_fault_arm("ReadFile", 1, ERROR_INVALID_USER_BUFFER);
  char buf[4];
  DWORD n;
  EXPECT_FALSE(ReadFile(c, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_USER_BUFFER);
  CloseHandle(c);
  CloseHandle(s);
  EXPECT_FALSE(exists(deep + "/pipe/vs_test"));
}

}  // namespace

namespace {

// A message read that had to wait keeps the message rules when it ends in
// GetOverlappedResult: a longer message is ERROR_MORE_DATA with the buffer
// filled, never a cut message reported as read.
TEST_F(w32_pipes_test, PendingMessageReadEndsLikeAnImmediateOne) {
  // room is the count given to ReadFile, and got the bytes expected in the buffer: 10 characters
  // into a room of 4 give FALSE, ERROR_MORE_DATA and "0123".
  struct row {
    const char *message;
    DWORD room;
    BOOL ok;
    DWORD error;
    DWORD got;
  };
  const row rows[] = {
      {"0123456789", 4, FALSE, ERROR_MORE_DATA, 4},
      {"0123456789", 10, TRUE, 0, 10},
      {"abc", 16, TRUE, 0, 3},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.message) + " into " + std::to_string(r.room));
    HANDLE s = CreateNamedPipeA(kName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    HANDLE c = open_client();
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ConnectNamedPipe(s, nullptr));
    char buf[16];
    DWORD n = 0;
    OVERLAPPED ov{};
    // No message has been sent yet, so the read must go pending; an immediate completion would
    // test the wrong path.
    EXPECT_FALSE(ReadFile(s, buf, r.room, &n, &ov));
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    ASSERT_TRUE(WriteFile(c, r.message, (DWORD)strlen(r.message), &n, nullptr));
    // Queued before the first result is fetched, so that a read running over the message boundary
    // would pick up bytes of "next".
    ASSERT_TRUE(WriteFile(c, "next", 4, &n, nullptr));
    // A value no row expects, so the count must come from GetOverlappedResult and not from the
    // writes above.
    n = 99;
    EXPECT_EQ(GetOverlappedResult(s, &ov, &n, TRUE), r.ok);
    if (!r.ok) {
      EXPECT_EQ(GetLastError(), r.error);
    }
    EXPECT_EQ(n, r.got);
    EXPECT_EQ(std::string(buf, r.got), std::string(r.message, r.got));
    // The following message is whole and on its own.
    OVERLAPPED ov2{};
    // In the first row the unread "456789" must be gone by now, or it would arrive here in place
    // of "next".
    ASSERT_TRUE(ReadFile(s, buf, sizeof buf, &n, &ov2));
    EXPECT_EQ(std::string(buf, n), "next");
    CloseHandle(c);
    CloseHandle(s);
  }
}

}  // namespace
