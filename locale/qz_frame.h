// Locale library frame: the table of 18 replaceable external functions and
// their dispatchers and defaults, the error cell of an object, the error
// numbers, the sentinel objects that stand in for objects that could not be
// made, allocation through the table, and the QZSLOG debug log.
//
// The locale library reaches the operating system only through the
// __qz_ext_* dispatchers below (the debug log and the caller-requested
// C-runtime data-file opens are the two exceptions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {

// ---- error numbers shared by the whole library ----------------------------
enum {
  QZ_EOK = 0,
  QZ_EILSEQ = 1,      // invalid multibyte character / character not mappable
  QZ_ENULLARG = 2,    // a required pointer argument is null
  QZ_ENOMEM = 3,      // memory exhausted
  QZ_EINVAL = 7,      // character past the given length; spec or code-set name unresolvable
  QZ_ENOFILE = 8,     // a data file could not be opened
  QZ_ERANGE = 9,      // argument value out of range
  QZ_EBADFILE = 11,   // not a locale object file / lacks a section; bad registry entry
  QZ_EMIXEDCS = 12,   // categories of one locale object would use different code sets
  QZ_E2BIG = 14,      // output buffer too small
  QZ_ENOREG = 15,     // registry file / category file could not be opened
  QZ_ENOSRCCAT = 18,  // category sharing: the source lacks the category
  QZ_EHAVECAT = 19,   // category sharing: the destination already has it
  QZ_ETOODEEP = 21,   // byte tree deeper than the limit
  QZ_EVERSION = 51,   // locale object file of another compiler version
  QZ_ESETCAT = 55,    // a category could not be loaded by qz_setlocale_4
  QZ_EMIXLEN = 56,    // counted length and -1 mixed in one call
  QZ_ECATORDER = 57,  // category initialised before LC_CTYPE
  QZ_ECATCS = 58,     // category file's code set differs from LC_CTYPE's
};

// ---- date and time records of the current-date / current-time hooks -------
// qz_date: month 1..12, day of month, four-digit year.
struct qz_date {
  int16_t month;
  int16_t day;
  int16_t year;
};

// qz_tm: twelve signed 32-bit words.
struct qz_tm {
  int32_t tm_frac;   // fraction of the second, microseconds
  int32_t tm_sec;
  int32_t tm_min;
  int32_t tm_hour;
  int32_t tm_mday;
  int32_t tm_mon;    // 0..11
  int32_t tm_year;   // years since 1900
  int32_t tm_wday;   // 0 = Sunday
  int32_t tm_yday;   // 0..365
  int32_t tm_isdst;
  int32_t tm_reserved[2];
};

// ---- the external-function table ------------------------------------------
enum {
  QZ_EXT_GETENV = 0,
  QZ_EXT_ERRNO = 1,
  QZ_EXT_FCLOSE = 2,
  QZ_EXT_FEOF = 3,
  QZ_EXT_FERROR = 4,
  QZ_EXT_FGETC = 5,
  QZ_EXT_FGETS = 6,
  QZ_EXT_FOPEN = 7,
  QZ_EXT_FREE = 8,
  QZ_EXT_FSEEK = 9,
  QZ_EXT_FTELL = 10,
  QZ_EXT_FWRITE = 11,
  QZ_EXT_GETC = 12,
  QZ_EXT_MALLOC = 13,
  QZ_EXT_UNGETC = 14,
  QZ_EXT_PUTENV = 15,
  QZ_EXT_CURRDATE = 16,
  QZ_EXT_CURRTIME = 17,
  QZ_EXT_NSLOTS = 18,
};

// Generic slot type; each slot is called through its own type below.
typedef void (*qz_ext_func)(void);

typedef const char *(*qz_ext_getenv_fn)(const char *name);
typedef int32_t *(*qz_ext_errno_fn)(void *obj);
typedef int (*qz_ext_fclose_fn)(FILE *fp);
typedef int (*qz_ext_feof_fn)(FILE *fp);
typedef int (*qz_ext_ferror_fn)(FILE *fp);
typedef int (*qz_ext_fgetc_fn)(FILE *fp);
typedef char *(*qz_ext_fgets_fn)(char *buf, int size, FILE *fp);
typedef FILE *(*qz_ext_fopen_fn)(const char *path, const char *mode);
typedef void (*qz_ext_free_fn)(void *p);
typedef int (*qz_ext_fseek_fn)(FILE *fp, int32_t offset, int origin);
typedef int32_t (*qz_ext_ftell_fn)(FILE *fp);
typedef size_t (*qz_ext_fwrite_fn)(const void *buf, size_t size, size_t count, FILE *fp);
typedef int (*qz_ext_getc_fn)(FILE *fp);
typedef void *(*qz_ext_malloc_fn)(size_t size);
typedef int (*qz_ext_ungetc_fn)(int c, FILE *fp);
typedef int (*qz_ext_putenv_fn)(char *string);
typedef int (*qz_ext_currdate_fn)(qz_date *d);
typedef int (*qz_ext_currtime_fn)(qz_tm *t);

// Process-wide, unsynchronised: filled by the host before concurrent use.
extern qz_ext_func qz_ext_hooks[QZ_EXT_NSLOTS];
extern int32_t qz_ext_hooks_set;

// Installs fn in slot (null restores the default of that slot). 0, or -1 with
// error 9 in obj's cell when slot is outside 0..17 (table unchanged).
int32_t qz_setextfunc(void *obj, int32_t slot, qz_ext_func fn);

// Dispatchers: the installed function of the slot, else the default.
const char *__qz_ext_getenv(const char *name);
int32_t *__qz_ext_errno(void *obj);
int __qz_ext_fclose(FILE *fp);
int __qz_ext_feof(FILE *fp);
int __qz_ext_ferror(FILE *fp);
int __qz_ext_fgetc(FILE *fp);
char *__qz_ext_fgets(char *buf, int size, FILE *fp);
FILE *__qz_ext_fopen(const char *path, const char *mode);
void __qz_ext_free(void *p);
int __qz_ext_fseek(FILE *fp, int32_t offset, int origin);
int32_t __qz_ext_ftell(FILE *fp);
size_t __qz_ext_fwrite(const void *buf, size_t size, size_t count, FILE *fp);
int __qz_ext_getc(FILE *fp);
void *__qz_ext_malloc(size_t size);
int __qz_ext_ungetc(int c, FILE *fp);
int __qz_ext_putenv(char *string);
int __qz_ext_currdate(qz_date *d);
int __qz_ext_currtime(qz_tm *t);

// Defaults over the C runtime (exported so a host can still call them).
const char *qz_ext_getenv(const char *name);
int32_t *qz_ext_errno(void *obj);  // returns obj itself: the cell is its first word
int qz_ext_fclose(FILE *fp);
int qz_ext_feof(FILE *fp);
int qz_ext_ferror(FILE *fp);
int qz_ext_fgetc(FILE *fp);
char *qz_ext_fgets(char *buf, int size, FILE *fp);
FILE *qz_ext_fopen(const char *path, const char *mode);
void qz_ext_free(void *p);
int qz_ext_fseek(FILE *fp, int32_t offset, int origin);
int32_t qz_ext_ftell(FILE *fp);
size_t qz_ext_fwrite(const void *buf, size_t size, size_t count, FILE *fp);
int qz_ext_getc(FILE *fp);
void *qz_ext_malloc(size_t size);
int qz_ext_ungetc(int c, FILE *fp);
int qz_ext_putenv(char *string);
int qz_ext_currdate(qz_date *d);  // local date now; 0
int qz_ext_currtime(qz_tm *t);    // local time now, fraction and reserved 0; 0

// Releases a string the library returned to the caller; null is ignored.
void qz_destroystring(char *s);

// ---- internal helpers used by every module of the library -----------------

// Stores err in obj's error cell (found through __qz_ext_errno). A null obj,
// or a null cell address from an installed errno hook, records nothing.
void qz_set_error(void *obj, int32_t err);

// Null for size 0 without calling the malloc slot; else the malloc slot's
// result (null when exhausted: the caller then records error 3).
void *qz_alloc(size_t size);
// Null is ignored; else the free slot.
void qz_free(void *p);

// One debug message: appended with "\n" to ./qzs.log when QZSLOG is "on...",
// echoed as "QZS: <message>\n" on stdout when QZSDEBUG is "on...".
void qz_log(const char *message);
// Returns the log to its start state: the switches are read again at the
// next message. For tests that need a fresh log in a forked child.
void qz_log_reset(void);
// printf-style convenience over qz_log; the message is cut at 2047 bytes.
void qz_logf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// 1 + the number of times value can be divided by base while the quotient
// stays positive; 1 for every value below base (zero and negatives included).
int32_t qz_num_digits(int32_t value, int32_t base);

// ---- sentinel objects ------------------------------------------------------
// Static objects stored into a constructor's out-pointer when it cannot make
// its object; every field is zero except the error cell (the first 32-bit
// word), which holds the number in the name. They are shared, never freed,
// and the unload/free functions recognise them by address and ignore them.
// Each is DEFINED by the module that defines its type (qz_locale: the locale
// object module; qz_cv: the converter module), e.g.
//   qz_locale qz_locale_sentinel_3 = {3};
struct qz_locale;
struct qz_cv;
extern qz_locale qz_locale_sentinel_3;  // locale object could not be allocated
extern qz_locale qz_locale_sentinel_8;  // default.lco could not be opened
extern qz_cv qz_cv_sentinel_3;          // converter: memory exhausted
extern qz_cv qz_cv_sentinel_8;          // converter: file could not be opened
extern qz_cv qz_cv_sentinel_7;          // converter: qz_cv_load could not resolve

}  // extern "C"
