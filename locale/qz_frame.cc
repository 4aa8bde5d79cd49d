// Locale library frame: the external-function table with its dispatchers and
// C-runtime defaults, error cells, allocation through the table, and the
// QZSLOG / QZSDEBUG debug log.
#include "locale/qz_frame.h"
#include "locale/qz_datafile.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" {

// Routes environment, stream, memory, error-cell and clock calls through a table that a host can
// fill, using C-runtime code where a slot is empty. The dispatchers hand their slot number and
// default to qz_dispatch, which looks at the table on each call, so a newly installed function
// takes effect at the next one. qz_set_error asks the errno slot where to write, and qz_alloc and
// qz_free use the malloc and free slots. The debug log reads its two switches through the getenv
// slot at the first message and keeps them in static state until a reset.
qz_ext_func qz_ext_hooks[QZ_EXT_NSLOTS];
// Zero until the first valid qz_setextfunc call, then 1 for good, even if that call stored null.
// While it is zero the table is not consulted at all.
int32_t qz_ext_hooks_set;

}  // extern "C"

namespace {

// The installed function of a slot as its own type, or null for the default.
template <typename Fn>
Fn qz_hook(int slot) {
  if (qz_ext_hooks_set == 0) return nullptr;
  // The cast must give back the exact type the function was installed from, because calling
  // through another function type is undefined. Slot number and Fn therefore have to agree at each
  // dispatcher.
  return reinterpret_cast<Fn>(qz_ext_hooks[slot]);
}

// Calls the installed function of a slot with args, else the slot's default.
template <typename Fn, typename... Args>
auto qz_dispatch(int slot, Fn dflt, Args... args) {
  // The slot is read once into f, so the null test and the call use the same pointer.
  Fn f = qz_hook<Fn>(slot);
  return (f ? f : dflt)(args...);
}

// Static storage starts all three flags at false, so nothing is logged until the first message has
// read the switches.
struct qz_log_state_rec {
  bool initialised;
  bool file_on;
  bool console_on;
};
qz_log_state_rec qz_log_state;

// "on" in either case as the first two characters; the rest is not looked at.
bool qz_log_switch_on(const char *var) {
  // Goes through the dispatcher, so an installed getenv function decides the switches, not the
  // process environment.
  const char *v = __qz_ext_getenv(var);
  if (v == nullptr) return false;
  // The tests stop at the first mismatch: an empty value fails on v[0] and v[1] is not read.
  // "only" switches the log on, "off" fails at its second letter.
  return (v[0] == 'o' || v[0] == 'O') && (v[1] == 'n' || v[1] == 'N');
}

void qz_log_init() {
  if (qz_log_switch_on("QZSLOG")) {
    // Set before the file is tried, so a failed open here loses only the header; qz_log opens the
    // file again for each message.
    qz_log_state.file_on = true;
    time_t now = time(nullptr);
    char when[64];
    // ctime_r ends its text with a newline, and the header line below relies on that; the fallback
    // supplies the newline alone.
    if (ctime_r(&now, when) == nullptr) std::strcpy(when, "\n");
    FILE *fp = std::fopen("qzs.log", "a");
    if (fp != nullptr) {
      std::fprintf(fp, "----\n");
      std::fprintf(fp, "QZS log started %s", when);
      std::fprintf(fp, "----\n");
      std::fclose(fp);
    }
  }
  if (qz_log_switch_on("QZSDEBUG")) qz_log_state.console_on = true;
}

// Fills a qz_tm from the C runtime's broken-down local time.
void qz_fill_tm(const struct tm &b, qz_tm *t) {
  // time() counts whole seconds, so there is no fraction to pass on.
  t->tm_frac = 0;
  t->tm_sec = b.tm_sec;
  t->tm_min = b.tm_min;
  t->tm_hour = b.tm_hour;
  t->tm_mday = b.tm_mday;
  t->tm_mon = b.tm_mon;
  t->tm_year = b.tm_year;
  t->tm_wday = b.tm_wday;
  t->tm_yday = b.tm_yday;
  t->tm_isdst = b.tm_isdst;
  t->tm_reserved[0] = 0;
  t->tm_reserved[1] = 0;
}

}  // namespace

extern "C" {

// ---- defaults ----------------------------------------------------------------

const char *qz_ext_getenv(const char *name) { return name ? std::getenv(name) : nullptr; }
// Works only for objects that begin with a 32-bit error cell. A null obj comes back as null, which
// qz_set_error treats as nowhere to write.
int32_t *qz_ext_errno(void *obj) { return static_cast<int32_t *>(obj); }
int qz_ext_fclose(FILE *fp) { return std::fclose(fp); }
int qz_ext_feof(FILE *fp) { return std::feof(fp); }
int qz_ext_ferror(FILE *fp) { return std::ferror(fp); }
int qz_ext_fgetc(FILE *fp) { return std::fgetc(fp); }
char *qz_ext_fgets(char *buf, int size, FILE *fp) { return std::fgets(buf, size, fp); }
// Opens through the data-file helper instead of calling fopen directly, so the default of this
// slot follows that helper's rules.
FILE *qz_ext_fopen(const char *path, const char *mode) { return qz_fopen_data(path, mode); }
void qz_ext_free(void *p) { std::free(p); }
int qz_ext_fseek(FILE *fp, int32_t offset, int origin) { return std::fseek(fp, offset, origin); }
int32_t qz_ext_ftell(FILE *fp) { return static_cast<int32_t>(std::ftell(fp)); }
size_t qz_ext_fwrite(const void *buf, size_t size, size_t count, FILE *fp) {
  return std::fwrite(buf, size, count, fp);
}
int qz_ext_getc(FILE *fp) { return std::getc(fp); }
void *qz_ext_malloc(size_t size) { return std::malloc(size); }
int qz_ext_ungetc(int c, FILE *fp) { return std::ungetc(c, fp); }
// putenv makes the string itself part of the environment, so the caller must keep the buffer alive
// and unchanged afterwards.
int qz_ext_putenv(char *string) { return ::putenv(string); }

int qz_ext_currdate(qz_date *d) {
  time_t now = time(nullptr);
  struct tm b {};
  localtime_r(&now, &b);
  // struct tm counts months from 0 and years from 1900: tm_mon 0 with tm_year 100 becomes month 1
  // of 2000. qz_tm keeps the raw counts, so the two records differ here.
  d->month = static_cast<int16_t>(b.tm_mon + 1);
  d->day = static_cast<int16_t>(b.tm_mday);
  d->year = static_cast<int16_t>(b.tm_year + 1900);
  return 0;
}

int qz_ext_currtime(qz_tm *t) {
  time_t now = time(nullptr);
  struct tm b {};
  localtime_r(&now, &b);
  qz_fill_tm(b, t);
  return 0;
}

// ---- dispatchers -------------------------------------------------------------

const char *__qz_ext_getenv(const char *name) {
  // The explicit template argument fixes both the cast of the slot and the default's type. The
  // names differ only in the leading underscores: this one dispatches, the argument is the
  // C-runtime default.
  return qz_dispatch<qz_ext_getenv_fn>(QZ_EXT_GETENV, qz_ext_getenv, name);
}
int32_t *__qz_ext_errno(void *obj) {
  return qz_dispatch<qz_ext_errno_fn>(QZ_EXT_ERRNO, qz_ext_errno, obj);
}
int __qz_ext_fclose(FILE *fp) {
  return qz_dispatch<qz_ext_fclose_fn>(QZ_EXT_FCLOSE, qz_ext_fclose, fp);
}
int __qz_ext_feof(FILE *fp) { return qz_dispatch<qz_ext_feof_fn>(QZ_EXT_FEOF, qz_ext_feof, fp); }
int __qz_ext_ferror(FILE *fp) {
  return qz_dispatch<qz_ext_ferror_fn>(QZ_EXT_FERROR, qz_ext_ferror, fp);
}
int __qz_ext_fgetc(FILE *fp) {
  return qz_dispatch<qz_ext_fgetc_fn>(QZ_EXT_FGETC, qz_ext_fgetc, fp);
}
char *__qz_ext_fgets(char *buf, int size, FILE *fp) {
  return qz_dispatch<qz_ext_fgets_fn>(QZ_EXT_FGETS, qz_ext_fgets, buf, size, fp);
}
FILE *__qz_ext_fopen(const char *path, const char *mode) {
  return qz_dispatch<qz_ext_fopen_fn>(QZ_EXT_FOPEN, qz_ext_fopen, path, mode);
}
void __qz_ext_free(void *p) { return qz_dispatch<qz_ext_free_fn>(QZ_EXT_FREE, qz_ext_free, p); }
int __qz_ext_fseek(FILE *fp, int32_t offset, int origin) {
  return qz_dispatch<qz_ext_fseek_fn>(QZ_EXT_FSEEK, qz_ext_fseek, fp, offset, origin);
}
int32_t __qz_ext_ftell(FILE *fp) {
  return qz_dispatch<qz_ext_ftell_fn>(QZ_EXT_FTELL, qz_ext_ftell, fp);
}
size_t __qz_ext_fwrite(const void *buf, size_t size, size_t count, FILE *fp) {
  return qz_dispatch<qz_ext_fwrite_fn>(QZ_EXT_FWRITE, qz_ext_fwrite, buf, size, count, fp);
}
int __qz_ext_getc(FILE *fp) { return qz_dispatch<qz_ext_getc_fn>(QZ_EXT_GETC, qz_ext_getc, fp); }
void *__qz_ext_malloc(size_t size) {
  return qz_dispatch<qz_ext_malloc_fn>(QZ_EXT_MALLOC, qz_ext_malloc, size);
}
int __qz_ext_ungetc(int c, FILE *fp) {
  return qz_dispatch<qz_ext_ungetc_fn>(QZ_EXT_UNGETC, qz_ext_ungetc, c, fp);
}
int __qz_ext_putenv(char *string) {
  return qz_dispatch<qz_ext_putenv_fn>(QZ_EXT_PUTENV, qz_ext_putenv, string);
}
int __qz_ext_currdate(qz_date *d) {
  return qz_dispatch<qz_ext_currdate_fn>(QZ_EXT_CURRDATE, qz_ext_currdate, d);
}
int __qz_ext_currtime(qz_tm *t) {
  return qz_dispatch<qz_ext_currtime_fn>(QZ_EXT_CURRTIME, qz_ext_currtime, t);
}

// ---- table, errors, memory -------------------------------------------------------

int32_t qz_setextfunc(void *obj, int32_t slot, qz_ext_func fn) {
  if (slot < 0 || slot >= QZ_EXT_NSLOTS) {
    // Reported through the errno slot as currently installed, so a host's own error cell receives
    // it. The table is left untouched.
    qz_set_error(obj, QZ_ERANGE);
    return -1;
  }
  qz_ext_hooks_set = 1;
  qz_ext_hooks[slot] = fn;
  return 0;
}

void qz_set_error(void *obj, int32_t err) {
  if (obj == nullptr) return;
  // Asked anew for each error, since an installed errno function may give a different address per
  // object or per call.
  int32_t *cell = __qz_ext_errno(obj);
  if (cell != nullptr) *cell = err;
}

void *qz_alloc(size_t size) {
  // Null thus has two meanings, nothing requested or memory exhausted; a caller that may pass 0
  // must tell them apart by the size.
  if (size == 0) return nullptr;
  return __qz_ext_malloc(size);
}

void qz_free(void *p) {
  // Memory from qz_alloc must come back here, so that the malloc and free slots stay paired.
  // Replacing one slot while blocks from the other allocator are live would break that pairing.
  if (p != nullptr) __qz_ext_free(p);
}

void qz_destroystring(char *s) { qz_free(s); }

int32_t qz_num_digits(int32_t value, int32_t base) {
  int32_t n = 1;
  if (base < 2) return 1;  // no division makes progress; keep the result finite
  // For 999 in base 10 the quotients are 99 and 9, so n ends at 3. A value already below base,
  // negatives included, skips the loop and gives 1.
  while (value >= base) {
    value /= base;
    ++n;
  }
  return n;
}

// ---- debug log -----------------------------------------------------------------

void qz_log(const char *message) {
  // The switches are read once, at the first message; later changes to the environment have no
  // effect until qz_log_reset.
  if (!qz_log_state.initialised) {
    qz_log_init();
    qz_log_state.initialised = true;
  }
  if (message == nullptr) message = "";
  if (qz_log_state.file_on) {
    // Opened and closed for each message, so every line is handed to the system before qz_log
    // returns and no stream stays open between calls.
    FILE *fp = std::fopen("qzs.log", "a");
    if (fp != nullptr) {
      std::fprintf(fp, "%s", message);
      std::fprintf(fp, "\n");
      std::fclose(fp);
    }
  }
  if (qz_log_state.console_on) std::printf("%s: %s\n", "QZS", message);
}

void qz_log_reset(void) { qz_log_state = qz_log_state_rec{}; }

void qz_logf(const char *fmt, ...) {
  char line[2048];
  va_list ap;
  va_start(ap, fmt);
  // Cuts and terminates an over-long message. The result goes to qz_log as plain text, where "%s"
  // prints it, so percent signs in it are not formatted again.
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  qz_log(line);
}

}  // extern "C"
