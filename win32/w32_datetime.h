// Dates, times and file moves of the Win32 stand-in: GetLocalTime,
// GetDateFormatA and GetTimeFormatA over the stand-in's replaceable clock
// (w32_now_ms) and the C library's local time (TZ), and MoveFileExA and
// DeleteFileA over rename(2), link(2) and unlink(2).
//
// Formats: in a date format "yy" is the two-digit year, "yyyy" the year,
// "MM" and "dd" the month and day with two digits, "M" and "d" without a
// leading zero; in a time format "HH" and "H" the 24-hour hour, "hh" and
// "h" the 12-hour hour, "mm", "m", "ss", "s" minutes and seconds; text in
// single quotes and any other character stand for themselves. A null time
// record means now. The result is the length written with its terminating
// zero; a size of 0 asks for the length needed; a buffer too small fails
// with ERROR_INSUFFICIENT_BUFFER, a format letter of the other kind or a
// null format with ERROR_INVALID_PARAMETER (only format strings are taken:
// the locale and flags are recorded, not used).
//
// MoveFileExA without MOVEFILE_REPLACE_EXISTING never replaces a file: a
// target that exists fails with ERROR_ALREADY_EXISTS, also when it appears
// during the call. Paths take "\\" and "/" alike.
#pragma once
#include "win32/w32_types.h"

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_USER_DEFAULT 0x0400u

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;
typedef const SYSTEMTIME *LPCSYSTEMTIME;

extern "C" {
void GetLocalTime(LPSYSTEMTIME st);
int GetDateFormatA(DWORD locale, DWORD flags, LPCSYSTEMTIME date, LPCSTR format, LPSTR out, int size);
int GetTimeFormatA(DWORD locale, DWORD flags, LPCSYSTEMTIME time, LPCSTR format, LPSTR out, int size);
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
BOOL DeleteFileA(LPCSTR name);
}
