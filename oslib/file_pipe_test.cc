#include "oslib/file_pipe.h"

#include <gtest/gtest.h>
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
  EXPECT_TRUE(NT_CloseHandle(s));
  EXPECT_EQ(w32_test_captured_stdout([&] { nt_file_read_overlapped(c, buf, sizeof buf, &got, nullptr); }),
            "ReadFile(): w32ec=109 at r:\\oslib\\nt_filio:745\n")
      << "the writer gone";
  EXPECT_TRUE(NT_CloseHandle(c));
  EXPECT_FALSE(NT_CloseHandle(c));
}

}  // namespace
