// Unix-style file I/O over the Win32 file API, with the Win32-to-errno table.
#include "oslib/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/rt_tls.h"
#include "win32/w32_core.h"
#include "win32/w32_file.h"
#include "win32/w32_process.h"

namespace {

const char k_module[] = "r:\\oslib\\nt_filio";

// Call-site line numbers of the diagnostic line.
enum {
  LINE_CREATE = 314,
  LINE_APPEND_SEEK = 331,
  LINE_APPEND_EOF = 338,
  LINE_READ = 370,
  LINE_STDOUT = 387,
  LINE_STDERR = 395,
  LINE_WRITE = 408,
  LINE_CLOSE = 427,
  LINE_SEEK = 463,
};

void diag(const char *call, DWORD code, int line) {
  printf("%s: w32ec=%d at %s:%d\n", call, (int)code, k_module, line);
}

void set_errno(int32_t e) { rt_tls()->os_errno = e; }

// Maps the last Win32 error into the thread's errno and returns it with the
// errno, so that the diagnostic shows the code that was mapped.
int32_t map_last_error(DWORD *code) {
  *code = GetLastError();
  int32_t e = nt_errno_from_win32((int32_t)*code);
  set_errno(e);
  return e;
}

HANDLE to_handle(int32_t h) { return (HANDLE)(intptr_t)h; }
int32_t from_handle(HANDLE h) { return (int32_t)(intptr_t)h; }

}  // namespace

extern "C" int32_t nt_errno_from_win32(int32_t code) {
  switch (code) {
    case 2: case 3: case 20: case 55: case 161: case 267: return 2;
    case 5: case 32: case 33: case 65: return 13;
    case 6: return 9;
    case 8: case 14: case 1453: case 1454: return 12;
    case 38: return 6;
    case 54: case 148: return 16;
    case 80: return 17;  // file exists: a failed exclusive create
    case 87: return 22;
    case 110: case 995: case 996: case 1117: return 5;
    case 111: return 38;
    case 112: return 28;  // disk full
    case 183: return 17;
    case 997: return 36;
    case 1455: return 7;
    case 1784: return 14;
    case WSAEINTR: return 4;  // a read or write interrupted by a signal
    default: return 0;
  }
}

extern "C" int32_t nt_file_open(const char *name, int32_t flags) {
  DWORD sys_flags = 0;
  bool force_existing = false;
  if (name && name[0] == '*' && name[1] == '*') {
    sys_flags = FILE_FLAG_NO_BUFFERING | FILE_FLAG_OVERLAPPED;
    force_existing = true;
    name += 2;
  } else if (name && name[0] == '*') {
    sys_flags = FILE_FLAG_NO_BUFFERING;
    name += 1;
  }

  DWORD access;
  if (flags & (NT_O_WRONLY | NT_O_APPEND))
    access = GENERIC_WRITE;
  else if (flags & NT_O_RDWR)
    access = GENERIC_READ | GENERIC_WRITE;
  else
    access = GENERIC_READ;

  DWORD disposition;
  if (force_existing)
    disposition = OPEN_EXISTING;
  else if ((flags & NT_O_CREAT) && (flags & NT_O_EXCL))
    disposition = CREATE_NEW;
  else if ((flags & NT_O_CREAT) && (flags & NT_O_TRUNC))
    disposition = CREATE_ALWAYS;
  else if (flags & NT_O_CREAT)
    disposition = OPEN_ALWAYS;
  else if (flags & NT_O_TRUNC)
    disposition = TRUNCATE_EXISTING;
  else
    disposition = OPEN_EXISTING;

  HANDLE h = CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | sys_flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code;
    if (map_last_error(&code) != 2) diag("CreateFile()", code, LINE_CREATE);
    return -1;
  }
  if (flags & NT_O_APPEND) {
    if (SetFilePointer(h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) {
      diag("SetFilePointer()", GetLastError(), LINE_APPEND_SEEK);
      CloseHandle(h);
      return -1;
    }
    if (!SetEndOfFile(h)) diag("SetEndOfFile()", GetLastError(), LINE_APPEND_EOF);
  }
  return from_handle(h);
}

extern "C" int32_t nt_file_creat(const char *name, int32_t mode) {
  if (mode == 0) return nt_file_open(name, NT_O_CREAT | NT_O_TRUNC | NT_O_WRONLY);
  // CreateFileA has no word for a creation mode: the descriptor is opened
  // here with it and handed to the stand-in, which owns it from then on.
  // The stand-in's fault hook of CreateFileA still applies.
  if (W32_FAULT("CreateFileA")) {
    DWORD code;
    if (map_last_error(&code) != 2) diag("CreateFile()", code, LINE_CREATE);
    return -1;
  }
  if (!name || !*name) {
    set_errno(2);
    return -1;
  }
  int fd;
  do {
    fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode & 07777));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const DWORD code = w32_error_from_errno(errno);
    const int32_t e = nt_errno_from_win32((int32_t)code);
    set_errno(e);
    if (e != 2) diag("CreateFile()", code, LINE_CREATE);
    return -1;
  }
  HANDLE h = w32_file_adopt(fd, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code;
    map_last_error(&code);
    diag("CreateFile()", code, LINE_CREATE);
    return -1;
  }
  return from_handle(h);
}

extern "C" int32_t nt_file_read(int32_t handle, void *buf, uint32_t count) {
  if (count > INT32_MAX) {  // the count would not fit the result
    set_errno(22);
    return -1;
  }
  DWORD got = 0;
  if (!ReadFile(to_handle(handle), buf, count, &got, nullptr)) {
    DWORD code;
    if (map_last_error(&code) != 9) diag("ReadFile()", code, LINE_READ);
    return -1;
  }
  return (int32_t)got;
}

extern "C" int32_t nt_file_write(int32_t handle, const void *buf, uint32_t count) {
  if (count > INT32_MAX) {
    set_errno(22);
    return -1;
  }
  HANDLE h = to_handle(handle);
  if (handle == 1 || handle == 2) {
    h = GetStdHandle(handle == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == INVALID_HANDLE_VALUE) {
      diag("GetStdHandle()", GetLastError(), handle == 1 ? LINE_STDOUT : LINE_STDERR);
      return -1;
    }
  }
  DWORD put = 0;
  if (!WriteFile(h, buf, count, &put, nullptr)) {
    DWORD code;
    if (map_last_error(&code) != 9) diag("WriteFile()", code, LINE_WRITE);
    return -1;
  }
  return (int32_t)put;
}

extern "C" int32_t nt_file_close(int32_t handle) {
  if (!CloseHandle(to_handle(handle))) {
    DWORD code;
    if (map_last_error(&code) != 9) diag("CloseHandle()", code, LINE_CLOSE);
    return -1;
  }
  return 0;
}

// Positions are computed in 64 bits; a result that does not fit the 32-bit
// signed position fails with errno 22 and leaves the file pointer where it
// was, instead of returning a wrong position.
extern "C" int32_t nt_file_seek(int32_t handle, int32_t offset, int32_t whence) {
  DWORD method;
  switch (whence) {
    case 0: method = FILE_BEGIN; break;
    case 1: method = FILE_CURRENT; break;
    case 2: method = FILE_END; break;
    default:
      set_errno(22);
      return -1;
  }
  HANDLE h = to_handle(handle);
  auto seek64 = [h](int64_t dist, DWORD how, int64_t *pos) {
    LONG high = (LONG)(dist >> 32);
    SetLastError(0);
    DWORD low = SetFilePointer(h, (LONG)(uint32_t)(uint64_t)dist, &high, how);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != 0) {
      diag("SetFilePointer()", GetLastError(), LINE_SEEK);
      set_errno(9);
      return false;
    }
    *pos = (int64_t)(((uint64_t)(uint32_t)high << 32) | low);
    return true;
  };
  int64_t pos, start = 0;
  if (method != FILE_BEGIN && !seek64(0, FILE_CURRENT, &start)) return -1;
  if (method == FILE_CURRENT && start + offset > INT32_MAX) {
    set_errno(22);
    return -1;
  }
  if (!seek64(offset, method, &pos)) return -1;
  if (pos > INT32_MAX) {
    int64_t back;
    seek64(start, FILE_BEGIN, &back);
    set_errno(22);
    return -1;
  }
  return (int32_t)pos;
}

extern "C" int32_t nt_file_access(const char *name, int32_t mode) {
  DWORD access;
  switch (mode) {
    case 0: access = 0; break;
    case 1: case 4: access = GENERIC_READ; break;
    case 2: access = GENERIC_WRITE; break;
    case 6: case 7: access = GENERIC_READ | GENERIC_WRITE; break;
    default:
      set_errno(13);
      return -1;
  }
  // A FIFO has no counterpart among Win32 files, and opening one for its
  // data waits for a peer that may never come: its access is tested without
  // opening it.
  struct stat st;
  if (access != 0 && name != nullptr && stat(name, &st) == 0 && S_ISFIFO(st.st_mode)) {
    const int want = ((access & GENERIC_READ) ? R_OK : 0) | ((access & GENERIC_WRITE) ? W_OK : 0);
    if (::access(name, want) == 0) return 0;
    set_errno(errno);
    return -1;
  }
  HANDLE h = CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code;
    map_last_error(&code);
    return -1;
  }
  CloseHandle(h);
  return 0;
}

extern "C" uint32_t nt_windows_dir(char *buf, uint32_t size) { return GetWindowsDirectoryA(buf, size); }

extern "C" int32_t nt_output_status(int32_t code) {
  errno = 0;
  const bool flushed = fflush(stdout) == 0;
  const int err = errno;
  if (code != 0 || (flushed && !ferror(stdout))) return code;
  if (!flushed && err != 0)
    fprintf(stderr, "%s: cannot write standard output: %s\n", program_invocation_short_name, strerror(err));
  else
    fprintf(stderr, "%s: cannot write standard output\n", program_invocation_short_name);
  return 1;
}

extern "C" void nt_exit(int32_t code) {
  // The account table's member arrays: the counted rows, then the fifth.
  rt_tls_block *b = rt_tls();
  int rows = b->account_count < 0 ? 0 : b->account_count > 4 ? 4 : b->account_count;
  auto free_members = [](rt_account_row &row) {
    char **members = (char **)row.owned;
    if (members) {
      for (char **p = members; *p; p++) free(*p);
      free(members);
    }
    row.owned = nullptr;
  };
  for (int i = 0; i < rows; i++) free_members(b->accounts[i]);
  free_members(b->accounts[4]);
  code = nt_output_status(code);
  fflush(nullptr);
  ExitProcess((UINT)code);
}

extern "C" void nt_sleep(uint32_t seconds) {
  // INFINITE is not a number of seconds: cap just below it.
  uint64_t ms = (uint64_t)seconds * 1000u;
  Sleep(ms >= INFINITE ? INFINITE - 1 : (DWORD)ms);
}

extern "C" FILE *os_fopen(const char *name, const char *mode, int32_t) { return fopen(name, mode); }

extern "C" int os_fclose(FILE *stream, int32_t) { return fclose(stream); }

extern "C" size_t os_fread(void *buf, size_t size, size_t count, FILE *stream, int32_t) {
  return fread(buf, size, count, stream);
}
