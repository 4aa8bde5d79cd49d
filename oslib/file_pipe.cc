#include "oslib/file_pipe.h"

#include <stdio.h>
#include <sys/stat.h>

#include "oslib/file_io.h"
#include "runtime/rt_tls.h"
#include "win32/w32_core.h"

namespace {

const char k_module[] = "r:\\oslib\\nt_filio";

// Call-site line numbers of the diagnostic line.
enum { LINE_READ_EOF = 725, LINE_READ_BUFFER = 736, LINE_READ_OTHER = 745 };

void diag(DWORD code, int line) { printf("%s: w32ec=%d at %s:%d\n", "ReadFile()", (int)code, k_module, line); }

void set_errno(int32_t e) { rt_tls()->os_errno = e; }

}  // namespace

extern "C" HANDLE NT_OpenPipe(const char *name) {
  // A FIFO of the file system is opened for reading only: a reader that
  // also holds it for writing never sees the writer's end, and its last read
  // would wait for ever.
  struct stat st;
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  if (name && stat(name, &st) == 0 && S_ISFIFO(st.st_mode)) access = GENERIC_READ;
  HANDLE h = CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) set_errno(nt_errno_from_win32((int32_t)GetLastError()));
  return h;
}

extern "C" BOOL NT_CloseHandle(HANDLE h) { return CloseHandle(h); }

extern "C" int32_t nt_file_read_overlapped(HANDLE h, void *buf, uint32_t length, uint32_t *got,
                                           LPOVERLAPPED ov) {
  DWORD n = 0;
  BOOL ok = ReadFile(h, buf, length, &n, ov);
  if (got) *got = n;
  if (ok) return 0;
  DWORD code = GetLastError();
  switch (code) {
    case 8:
      set_errno(11);
      return -1;
    case 38:
      diag(code, LINE_READ_EOF);
      set_errno(6);
      return -1;
    case 997:
      set_errno(36);
      return 0;
    case 1784:
      diag(code, LINE_READ_BUFFER);
      set_errno(14);
      return -1;
    default:
      diag(code, LINE_READ_OTHER);
      set_errno(nt_errno_from_win32((int32_t)code));
      return -1;
  }
}
