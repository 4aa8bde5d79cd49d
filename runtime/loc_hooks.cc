// The client runtime's functions in the locale library's external-function
// table: settings through env_get, memory and files through the C library,
// the date and time from the local clock.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "locale/qz_datafile.h"
#include "runtime/date_text.h"
#include "runtime/env_settings.h"
#include "runtime/loc_init.h"

namespace {

// Longest name loc_hook_putenv accepts; its local buffer adds one byte for the terminator.
constexpr size_t k_putenv_name_max = 79;

}  // namespace

extern "C" {

const char *loc_hook_getenv(const char *name) { return env_get(name); }
// An object's error cell is its first 32-bit word.
int32_t *loc_hook_errno(void *obj) { return static_cast<int32_t *>(obj); }
int loc_hook_fclose(FILE *fp) { return fclose(fp); }
int loc_hook_feof(FILE *fp) { return feof(fp); }
int loc_hook_ferror(FILE *fp) { return ferror(fp); }
int loc_hook_fgetc(FILE *fp) { return fgetc(fp); }
char *loc_hook_fgets(char *buf, int size, FILE *fp) { return fgets(buf, size, fp); }
FILE *loc_hook_fopen(const char *path, const char *mode) { return qz_fopen_data(path, mode); }
void loc_hook_free(void *p) { free(p); }
int loc_hook_fseek(FILE *fp, int32_t offset, int origin) { return fseek(fp, offset, origin); }
// Positions are 32-bit here while the C library uses long. A position past INT32_MAX becomes -1,
// the same value ftell gives on failure, so callers have one failure value to test.
int32_t loc_hook_ftell(FILE *fp) {
  long pos = ftell(fp);
  return pos > INT32_MAX ? -1 : static_cast<int32_t>(pos);
}
size_t loc_hook_fwrite(const void *buf, size_t size, size_t count, FILE *fp) {
  return fwrite(buf, size, count, fp);
}
int loc_hook_getc(FILE *fp) { return getc(fp); }
void *loc_hook_malloc(size_t size) { return malloc(size); }
int loc_hook_ungetc(int c, FILE *fp) { return ungetc(c, fp); }

// Splits at the first '=', so "A=b=c" sets A to "b=c" and "A=" sets it to an empty text. A missing
// '=', an empty name or a name over 79 bytes gives -1, as does any failure of env_set_process.
int loc_hook_putenv(char *string) {
  if (string == nullptr) return -1;
  const char *eq = strchr(string, '=');
  if (eq == nullptr) return -1;
  const size_t n = static_cast<size_t>(eq - string);
  if (n == 0 || n > k_putenv_name_max) return -1;
  char name[k_putenv_name_max + 1];
  // The name is copied out to get its own terminator, which leaves the caller's string unmodified.
  memcpy(name, string, n);
  name[n] = '\0';
  return env_set_process(name, eq + 1) == 0 ? 0 : -1;
}

// Today's date follows DBTODAY when it is set (date_today); without a thread
// state the clock's date.
int loc_hook_currdate(qz_date *d) {
  if (d == nullptr) return -1;
  // Starting from DATE_NULL lets the test below detect that date_today stored no date, and the
  // clock is used instead.
  date_value today = DATE_NULL;
  date_today(&today);
  date_mdy mdy;
  if (today != DATE_NULL && date_to_mdy(today, &mdy) == 0) {
    d->month = mdy.month;
    d->day = mdy.day;
    d->year = mdy.year;
    return 0;
  }
  time_t now = time(nullptr);
  struct tm tm;
  if (localtime_r(&now, &tm) == nullptr) return -1;
  // struct tm counts months from 0 and years from 1900: 5 March 2024 arrives as month 2, year 124
  // and is stored as 3 and 2024.
  d->month = static_cast<int16_t>(tm.tm_mon + 1);
  d->day = static_cast<int16_t>(tm.tm_mday);
  d->year = static_cast<int16_t>(tm.tm_year + 1900);
  return 0;
}

// Unlike loc_hook_currdate, this keeps the C library's bases: months from 0 and years since 1900.
int loc_hook_currtime(qz_tm *t) {
  if (t == nullptr) return -1;
  time_t now = time(nullptr);
  struct tm tm;
  if (localtime_r(&now, &tm) == nullptr) return -1;
  *t = qz_tm{0, tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year,
             tm.tm_wday, tm.tm_yday, tm.tm_isdst, {0, 0}};
  return 0;
}

}  // extern "C"

// The hooks have different signatures, so each is stored under one common pointer type. A caller
// must convert it back to the function's real type before the call.
#define LOC_HOOK(slot, fn) {slot, reinterpret_cast<qz_ext_func>(fn)}

// Errno first: every later installation then reports into the caller's own
// integer.
const loc_hook_slot loc_hook_order[QZ_EXT_NSLOTS] = {
    LOC_HOOK(QZ_EXT_ERRNO, loc_hook_errno),       LOC_HOOK(QZ_EXT_GETENV, loc_hook_getenv),
    LOC_HOOK(QZ_EXT_MALLOC, loc_hook_malloc),     LOC_HOOK(QZ_EXT_FREE, loc_hook_free),
    LOC_HOOK(QZ_EXT_FOPEN, loc_hook_fopen),       LOC_HOOK(QZ_EXT_FCLOSE, loc_hook_fclose),
    LOC_HOOK(QZ_EXT_FGETC, loc_hook_fgetc),       LOC_HOOK(QZ_EXT_GETC, loc_hook_getc),
    LOC_HOOK(QZ_EXT_UNGETC, loc_hook_ungetc),     LOC_HOOK(QZ_EXT_FGETS, loc_hook_fgets),
    LOC_HOOK(QZ_EXT_FWRITE, loc_hook_fwrite),     LOC_HOOK(QZ_EXT_FEOF, loc_hook_feof),
    LOC_HOOK(QZ_EXT_FERROR, loc_hook_ferror),     LOC_HOOK(QZ_EXT_CURRTIME, loc_hook_currtime),
    LOC_HOOK(QZ_EXT_CURRDATE, loc_hook_currdate), LOC_HOOK(QZ_EXT_PUTENV, loc_hook_putenv),
    LOC_HOOK(QZ_EXT_FSEEK, loc_hook_fseek),       LOC_HOOK(QZ_EXT_FTELL, loc_hook_ftell),
};

// Stops at the first slot that is refused; slots installed before it stay installed.
extern "C" int32_t loc_install_hooks(int32_t mode) {
  if (mode != LOC_MODE_CLIENT && mode != LOC_MODE_SERVER && mode != LOC_MODE_COMPAT) return -1;
  // Stands in for the object whose first word is the error cell, so loc_hook_errno resolves to
  // this integer.
  int32_t cell = 0;
  for (const loc_hook_slot &h : loc_hook_order)
    if (qz_setextfunc(&cell, h.slot, h.fn) != 0) return -1;
  return 0;
}
