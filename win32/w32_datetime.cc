// Dates, times and file moves of the Win32 stand-in (see w32_datetime.h).
#include "win32/w32_datetime.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "win32/w32_core.h"
#include "win32/w32_file.h"

namespace {

std::string native(const char *p) {
  std::string s = p;
  for (char &c : s)
    if (c == '\\') c = '/';
  return s;
}

int fail(DWORD code) {
  SetLastError(code);
  return 0;
}

SYSTEMTIME now_local() {
  int64_t ms = w32_now_ms();
  time_t t = (time_t)(ms / 1000);
  struct tm tm;
  localtime_r(&t, &tm);
  SYSTEMTIME st;
  st.wYear = (WORD)(tm.tm_year + 1900);
  st.wMonth = (WORD)(tm.tm_mon + 1);
  st.wDayOfWeek = (WORD)tm.tm_wday;
  st.wDay = (WORD)tm.tm_mday;
  st.wHour = (WORD)tm.tm_hour;
  st.wMinute = (WORD)tm.tm_min;
  st.wSecond = (WORD)tm.tm_sec;
  st.wMilliseconds = (WORD)(ms % 1000);
  return st;
}

// Expands a format of the given letters ("yMd" or "Hhms"); false for a
// letter of the other kind.
bool expand(const SYSTEMTIME &st, const char *f, const char *letters, std::string *out) {
  while (*f) {
    char c = *f;
    if (c == '\'') {
      for (f++; *f && *f != '\''; f++) *out += *f;
      if (*f) f++;
      continue;
    }
    bool date_letter = c == 'y' || c == 'M' || c == 'd', time_letter = c == 'H' || c == 'h' || c == 'm' || c == 's';
    if (!date_letter && !time_letter) {
      *out += c;
      f++;
      continue;
    }
    bool ours = false;
    for (const char *l = letters; *l; l++) ours = ours || *l == c;
    if (!ours) return false;
    int n = 0;
    while (f[n] == c) n++;
    f += n;
    int v = 0;
    switch (c) {
      case 'y': v = n >= 3 ? st.wYear : st.wYear % 100; break;
      case 'M': v = st.wMonth; break;
      case 'd': v = st.wDay; break;
      case 'H': v = st.wHour; break;
      case 'h': v = st.wHour % 12 == 0 ? 12 : st.wHour % 12; break;
      case 'm': v = st.wMinute; break;
      case 's': v = st.wSecond; break;
    }
    char buf[16];
    snprintf(buf, sizeof buf, n >= 2 ? "%02d" : "%d", v);
    *out += buf;
  }
  return true;
}

int format(const char *call, LPCSYSTEMTIME t, LPCSTR fmt, LPSTR out, int size, const char *letters) {
  if (W32_FAULT(call)) return 0;
  if (!fmt || size < 0 || (size > 0 && !out)) return fail(ERROR_INVALID_PARAMETER);
  SYSTEMTIME st = t ? *t : now_local();
  std::string text;
  if (!expand(st, fmt, letters, &text)) return fail(ERROR_INVALID_PARAMETER);
  int need = (int)text.size() + 1;
  if (size == 0) return need;
  if (need > size) return fail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(out, text.c_str(), (size_t)need);
  SetLastError(0);
  return need;
}

}  // namespace

extern "C" void GetLocalTime(LPSYSTEMTIME st) {
  if (st) *st = now_local();
}

extern "C" int GetDateFormatA(DWORD, DWORD, LPCSYSTEMTIME date, LPCSTR fmt, LPSTR out, int size) {
  return format("GetDateFormatA", date, fmt, out, size, "yMd");
}

extern "C" int GetTimeFormatA(DWORD, DWORD, LPCSYSTEMTIME time, LPCSTR fmt, LPSTR out, int size) {
  return format("GetTimeFormatA", time, fmt, out, size, "Hhms");
}

extern "C" BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  if (W32_FAULT("MoveFileExA")) return FALSE;
  if (!from || !to) return fail(ERROR_INVALID_PARAMETER);
  std::string a = native(from), b = native(to);
  if (flags & MOVEFILE_REPLACE_EXISTING) {
    if (rename(a.c_str(), b.c_str()) != 0) return fail(w32_error_from_errno(errno));
    SetLastError(0);
    return TRUE;
  }
  // No replacing: one rename that fails when the new name exists, so that
  // a process killed midway leaves the file under exactly one of its names.
  // Only where the kernel or the file system lacks that rename is the new
  // name linked first (link fails when it exists) and the old one removed.
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) {
    SetLastError(0);
    return TRUE;
  }
  if (errno == EEXIST) return fail(ERROR_ALREADY_EXISTS);
  if (errno != ENOSYS && errno != EINVAL) return fail(w32_error_from_errno(errno));
  if (link(a.c_str(), b.c_str()) != 0)
    return fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : w32_error_from_errno(errno));
  if (unlink(a.c_str()) != 0) {
    int err = errno;
    unlink(b.c_str());
    return fail(w32_error_from_errno(err));
  }
  SetLastError(0);
  return TRUE;
}

extern "C" BOOL DeleteFileA(LPCSTR name) {
  if (W32_FAULT("DeleteFileA")) return FALSE;
  if (!name) return fail(ERROR_INVALID_PARAMETER);
  if (unlink(native(name).c_str()) != 0) return fail(w32_error_from_errno(errno));
  SetLastError(0);
  return TRUE;
}
