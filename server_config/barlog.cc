// The backup tool's log files (see barlog.h).
#include "server_config/barlog.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "oslib/file_io.h"
#include "runtime/msgcat.h"
#include "server_config/blist.h"
#include "server_config/kqfile.h"
#include "win32/w32_core.h"
#include "win32/w32_file.h"

namespace {

blist *g_logs;  // the registry; null while no log is open

HANDLE to_handle(int32_t h) { return (HANDLE)(intptr_t)h; }
int32_t from_handle(HANDLE h) { return (int32_t)(intptr_t)h; }

// Handles of the standard streams: 1, 5, 9, ... standard output and 2, 6,
// 10, ... standard error. The stand-in's file handles are multiples of 4,
// so these never name a file.
bool is_std(int32_t h) { return h > 0 && ((h & 3) == BARLOG_STDOUT || (h & 3) == BARLOG_STDERR); }
FILE *std_stream(int32_t h) { return (h & 3) == BARLOG_STDERR ? stderr : stdout; }

// The first handle of the stream's series that no log holds: a stream
// registered twice (the activity and the debug log both on standard error)
// is two logs, each found by its own handle with its own threshold.
int32_t free_std_handle(int32_t base) {
  int32_t h = base;
  while (barlog_find(h)) h += 4;
  return h;
}

void copy_cut(char *dst, const char *src, size_t max) {
  size_t n = src ? strnlen(src, max) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

// Opens (creating with 0640) a log file for writing without following a
// symbolic link, and hands it to the stand-in; the Win32 error on failure.
// A character device (/dev/null, a terminal) is a log too, as NUL and CON
// are on the system the tools come from; a FIFO, a directory or a block
// device is not.
DWORD open_log_file(const char *name, int32_t *handle) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_DSYNC, 0640);
  if (fd < 0) {
    if (errno == ENXIO) return ERROR_ACCESS_DENIED;    // a FIFO or device: not a log file
    if (errno == ENOENT) return ERROR_PATH_NOT_FOUND;  // as an open-always create reports it
    return w32_error_from_errno(errno);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) ||
      (st.st_uid != geteuid() && st.st_uid != 0)) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  HANDLE h = w32_file_adopt(fd, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (h == INVALID_HANDLE_VALUE) return ERROR_NOT_ENOUGH_MEMORY;
  *handle = from_handle(h);
  return 0;
}

void write_all(HANDLE h, const char *text, size_t n) {
  while (n > 0) {
    DWORD put = 0;
    if (!WriteFile(h, text, (DWORD)n, &put, nullptr)) {
      if (GetLastError() == WSAEINTR) continue;  // interrupted before a byte moved
      return;
    }
    if (put == 0) return;
    text += put;
    n -= put;
  }
}

void trim_message(std::string &m) {
  while (!m.empty() && (m.back() == ' ' || m.back() == '\t' || m.back() == '\0')) m.pop_back();
  if (m.empty() || m.back() != '\n') m.push_back('\n');
}

// Writes the message (without its line frame) to a registered log.
void emit(barlog_rec *log, int32_t error_number, std::string message) {
  if (message.size() > BARLOG_LINE_MAX) message.resize(BARLOG_LINE_MAX);
  trim_message(message);
  std::string line = " ";
  if (log->time_stamp) {
    char stamp[BARLOG_STAMP_SIZE] = "";
    if (barlog_timestamp(stamp, sizeof stamp) != 0) stamp[19] = '\0';
    line += stamp;
    line += ' ';
  }
  if (log->prefix[0]) {
    line += log->prefix;
    line += ' ';
  }
  line += message;
  if (line.size() > BARLOG_LINE_MAX) {  // keep the newline of a cut line
    line.resize(BARLOG_LINE_MAX - 1);
    line.push_back('\n');
  }
  barlog_append(log->handle, line.c_str());
  if (error_number > 0 && error_number < 43) {
    std::string second = strerror(error_number);
    second.push_back('\n');
    barlog_append(log->handle, second.c_str());
  }
}

barlog_rec *writable(int32_t handle, int32_t level, const char *format) {
  if (handle < 0 || !format) return nullptr;
  barlog_rec *log = barlog_find(handle);
  if (!log || level < log->threshold) return nullptr;
  return log;
}

// A printf-style format with at most count "%s" conversions, filled from the
// text vector; any other format stands as it is.
std::string format_texts(const char *format, const char *const *args, int32_t count) {
  if (count < 0) count = 0;
  if (count > 9) count = 9;
  std::string types(count, 's');
  if (!msg_format_conforms(format, types.c_str())) return format;
  const char *a[9];
  for (int i = 0; i < 9; i++) a[i] = i < count && args && args[i] ? args[i] : "";
  char buf[BARLOG_LINE_MAX + 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  snprintf(buf, sizeof buf, format, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
#pragma GCC diagnostic pop
  return buf;
}

std::string expand(const char *format, const char *const *args, int32_t count) {
  if (barlog_is_numbered(format)) {
    char buf[BARLOG_LINE_MAX + 1];
    barlog_expand_numbered(format, args, count, buf, sizeof buf);
    return buf;
  }
  return format_texts(format, args, count);
}

}  // namespace

extern "C" void text_trim_newlines(char *text) {
  if (!text) return;
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
}

extern "C" int32_t bar_time_now(int64_t *seconds, int32_t *microseconds) {
  int64_t ms = w32_now_ms();
  if (ms < 0) return -1;
  if (seconds) *seconds = ms / 1000;
  if (microseconds) *microseconds = 0;
  return 0;
}

extern "C" int32_t barlog_timestamp(char *text, int32_t size) {
  if (!text || size < 1) return 0;
  text[0] = '\0';
  int64_t secs;
  int32_t usec;
  if (bar_time_now(&secs, &usec) != 0) return 0;
  time_t t = (time_t)secs;
  struct tm tm;
  if (!localtime_r(&t, &tm)) return 0;
  size_t n = strftime(text, (size_t)size, "%Y-%m-%d %H:%M:%S", &tm);
  if (n == 0) return 0;
  char frac[16];
  int f = snprintf(frac, sizeof frac, ".%06d", usec);
  if (n + (size_t)f < (size_t)size) {
    memcpy(text + n, frac, (size_t)f + 1);
    return (int32_t)(n + (size_t)f);
  }
  return 0;
}

extern "C" int32_t barlog_is_numbered(const char *format) {
  if (!format) return 0;
  const char *p = strchr(format, '%');
  if (!p || p[1] < '1' || p[1] > '9') return 0;
  p++;
  while (isdigit((unsigned char)*p)) p++;
  return isalpha((unsigned char)*p) ? 0 : 1;
}

extern "C" int32_t barlog_expand_numbered(const char *format, const char *const *args, int32_t count,
                                          char *out, int32_t size) {
  if (!out || size < 1) return 0;
  std::string m;
  for (const char *p = format ? format : ""; *p; p++) {
    if (*p != '%') {
      m.push_back(*p);
      continue;
    }
    if (!p[1]) break;  // a "%" at the very end stops the copying
    if (p[1] == '%') {
      m.push_back('%');
      p++;
    } else if (isdigit((unsigned char)p[1])) {
      int index = p[1] - '0';
      if (index >= 1 && index <= count && args && args[index - 1]) {
        std::string a = args[index - 1];
        while (!a.empty() && a.back() == '\n') a.pop_back();
        m += a;
      }
      p++;
    } else {
      m.push_back('%');
    }
  }
  size_t n = m.size() < (size_t)size - 1 ? m.size() : (size_t)size - 1;
  memcpy(out, m.data(), n);
  out[n] = '\0';
  return (int32_t)n;
}

extern "C" barlog_rec *barlog_find(int32_t handle) {
  if (!g_logs) return nullptr;
  for (blist_node *n = g_logs->head; n; n = n->next) {
    barlog_rec *r = static_cast<barlog_rec *>(n->element);
    if (r->handle == handle) return r;
  }
  return nullptr;
}

extern "C" int32_t barlog_open(const char *name, int32_t threshold, int32_t *handle, const char *prefix,
                               int32_t time_stamp) {
  if (handle) *handle = -1;
  if (!name || !handle) return ERROR_INVALID_PARAMETER;
  barlog_rec *rec = static_cast<barlog_rec *>(blist_node_new(sizeof(barlog_rec)));
  if (!rec) return -1;
  copy_cut(rec->name, name, BARLOG_NAME_MAX);
  copy_cut(rec->prefix, prefix, BARLOG_PREFIX_MAX);
  rec->threshold = threshold;
  rec->time_stamp = time_stamp == 1 ? 1 : 0;
  if (strcmp(name, "stderr") == 0) {
    rec->handle = free_std_handle(BARLOG_STDERR);
  } else if (strcmp(name, "stdout") == 0) {
    rec->handle = free_std_handle(BARLOG_STDOUT);
  } else {
    DWORD err = open_log_file(kqfile_native_path(name).c_str(), &rec->handle);
    if (err) {
      free(rec);
      return (int32_t)err;
    }
  }
  int32_t st = BLIST_OK;
  if (!g_logs) g_logs = blist_create(nullptr, 6, blist_free, nullptr, 0, &st);
  if (!g_logs || !blist_insert(g_logs, rec, &st)) {  // blist_node_new said "malloc() failure"
    if (!is_std(rec->handle)) CloseHandle(to_handle(rec->handle));
    free(rec);
    return -1;
  }
  *handle = rec->handle;
  return 0;
}

extern "C" int32_t barlog_close(int32_t handle) {
  if (handle == -1) return 0;
  barlog_rec *rec = barlog_find(handle);
  if (!rec) return 0;
  int32_t st;
  blist_remove(g_logs, rec, &st);  // frees the record
  int32_t result = 0;
  if (!is_std(handle) && !CloseHandle(to_handle(handle)))
    result = (int32_t)GetLastError();
  if (!g_logs->head) blist_destroy(&g_logs, &st);
  return result;
}

extern "C" void barlog_append(int32_t handle, const char *text) {
  if (!text) return;
  size_t n = strlen(text);
  if (is_std(handle)) {
    FILE *f = std_stream(handle);
    fwrite(text, 1, n, f);
    fflush(f);
    return;
  }
  HANDLE h = to_handle(handle);
  bool locked = false;
  for (int tries = 0; tries < BARLOG_LOCK_TRIES; tries++) {
    if (LockFile(h, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu)) {
      locked = true;
      break;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) break;  // a lock this handle cannot take
    Sleep(BARLOG_LOCK_SLEEP_MS);
  }
  if (!locked) fputs("barlog: log lock not obtained, line written without it\n", stderr);
  LONG high = 0;
  SetFilePointer(h, 0, &high, FILE_END);
  write_all(h, text, n);
  if (locked) UnlockFile(h, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
}

extern "C" void barlog_write(int32_t handle, int32_t level, int32_t error_number, const char *format, ...) {
  barlog_rec *log = writable(handle, level, format);
  if (!log) return;
  if (barlog_is_numbered(format)) {
    emit(log, error_number, expand(format, nullptr, 0));
    return;
  }
  char buf[BARLOG_LINE_MAX + 1];
  va_list ap;
  va_start(ap, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  vsnprintf(buf, sizeof buf, format, ap);
#pragma GCC diagnostic pop
  va_end(ap);
  emit(log, error_number, buf);
}

extern "C" void barlog_write_texts(int32_t handle, int32_t level, int32_t error_number, const char *format,
                                   const char *const *args, int32_t count) {
  barlog_rec *log = writable(handle, level, format);
  if (!log) return;
  emit(log, error_number, expand(format, args, count));
}

extern "C" void barlog_write_msg(int32_t handle, int32_t level, int32_t error_number, int32_t number,
                                 const char *builtin, const char *const *args, int32_t count) {
  barlog_rec *log = writable(handle, level, builtin ? builtin : "");
  if (!log) return;
  const char *text = msgcat_text_dup(number);
  if (!text) {
    text = builtin ? builtin : "";
  } else if (!barlog_is_numbered(text)) {
    std::string types(count > 0 && count <= 9 ? count : 0, 's');
    if (!msg_format_conforms(text, types.c_str())) text = builtin ? builtin : "";
  }
  emit(log, error_number, expand(text, args, count));
}
