/*
 * Takes a client through a named pipe's whole life: it opens the pipe, reads real data, meets one
 * injected Win32 failure after another, and at last the failure that a closed peer causes. Each
 * injected failure is judged on its result, errno, byte count and printed line together, since the
 * codes differ in which of these they change. A second test forks a reader on a FIFO and checks
 * that its stream ends once the writing side closes.
 */
#include "oslib/file_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


#include <string>

#include "runtime/rt_tls.h"
#include "win32/w32_core.h"
#include "win32/w32_pipes.h"
#include "win32/w32_test_env.h"

namespace {

class NtPipe : public w32_root_test {};

TEST_F(NtPipe, OpenReadsAndMapsEveryReadFailure) {
  EXPECT_EQ(NT_OpenPipe("\\\\.\\pipe\\none"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(rt_tls()->os_errno, 2);

  HANDLE s = CreateNamedPipeA("\\\\.\\pipe\\p", PIPE_ACCESS_DUPLEX, 0, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  HANDLE c = NT_OpenPipe("\\\\.\\pipe\\p");
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(ConnectNamedPipe(s, nullptr));
  DWORD put;
  ASSERT_TRUE(WriteFile(s, "abc", 3, &put, nullptr));
  char buf[8];
  // The 99 shows that the count comes from the read itself.
  uint32_t got = 99;
  EXPECT_EQ(nt_file_read_overlapped(c, buf, sizeof buf, &got, nullptr), 0);
  EXPECT_EQ(got, 3u);

  struct {
    DWORD code;
    int32_t result, err;
    int line;  // 0: no line
  } cases[] = {
      {8, -1, 11, 0}, {38, -1, 6, 725}, {997, 0, 36, 0}, {1784, -1, 14, 736}, {5, -1, 13, 745}, {109, -1, 0, 745},
  };
  for (const auto &k : cases) {
    // Starts from -1 because code 109 must give errno 0, which an untouched cell could hold by
    // chance.
    rt_tls()->os_errno = -1;
    w32_fault_arm("ReadFile", 1, k.code);
    int32_t r = 7;
    std::string out = w32_test_captured_stdout([&] { r = nt_file_read_overlapped(c, buf, sizeof buf, &got, nullptr); });
    EXPECT_EQ(r, k.result) << k.code;
    EXPECT_EQ(rt_tls()->os_errno, k.err) << k.code;
    EXPECT_EQ(got, 0u) << k.code;
    EXPECT_EQ(out, k.line ? "ReadFile(): w32ec=" + std::to_string(k.code) + " at r:\\oslib\\nt_filio:" +
                                std::to_string(k.line) + "\n"
                          : std::string())
        << k.code;
  }
  // No fault is armed from here on, so the 109 below comes from the pipe itself.
  EXPECT_TRUE(NT_CloseHandle(s));
  EXPECT_EQ(w32_test_captured_stdout([&] { nt_file_read_overlapped(c, buf, sizeof buf, &got, nullptr); }),
            "ReadFile(): w32ec=109 at r:\\oslib\\nt_filio:745\n")
      << "the writer gone";
  EXPECT_TRUE(NT_CloseHandle(c));
  EXPECT_FALSE(NT_CloseHandle(c));
}

TEST_F(NtPipe, AFifoEndsWhenItsWriterCloses) {
  // The reader runs in a child that an alarm ends should its read wait for
  // ever; the child's status says how it ended.
  std::string dir = w32_test_make_dir("ntfifo"), fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Empties the stdio buffers so that the child inherits no pending output.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    HANDLE h = NT_OpenPipe(fifo.c_str());
    if (h == INVALID_HANDLE_VALUE) _exit(2);
    char buf[4096];
    uint32_t got = 0, total = 0;
    do {
      got = 0;
      // The result is ignored: end of data and failure both leave got at 0 and end the loop, and
      // the total then tells whether all 10000 bytes came.
      nt_file_read_overlapped(h, buf, sizeof buf, &got, nullptr);
      total += got;
    } while (got > 0);
    NT_CloseHandle(h);
    _exit(total == 10000 ? 0 : 3);
  }
  ASSERT_GT(pid, 0);
  // Opening a FIFO for writing blocks until the child has opened it for reading.
  int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::string data(10000, 'x');
  EXPECT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
  // This is the FIFO's only write end, so closing it gives the child its end of file.
  close(fd);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st)) << "the last read waited for ever (signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0) << ")";
  if (WIFEXITED(st)) EXPECT_EQ(WEXITSTATUS(st), 0);
  w32_test_remove_tree(dir);
}

}  // namespace
