/*
 * Each message is formatted once, given a prefix by its class, written to the log and flushed,
 * then perhaps echoed on the screen, held for a debugger, and followed by the end of the process.
 * The log stream, the counts and the hold mask are plain static state without a lock, so callers
 * must not print from several threads at once. Ending goes through arc_exit, which writes the
 * pipe's results file before the tables are freed. That writer reports its own failure through the
 * printer again, with a class that does not end the process.
 */
#include "kqutil/vaultscan/arc_message.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kqutil/vaultscan/arc_chunk.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_reserve.h"
#include "oslib/file_io.h"
#include "runtime/env_settings.h"

namespace {

// Stays null while standard error stands in for the log, which is why the open is tried again at
// the next message.
FILE *log_stream = nullptr;
bool header_written = false;
int32_t messages = 0;
int32_t errors = 0;
// Hold mask: not yet read (-1), off for the run (-2), or the value.
int64_t hold_mask = -1;
// Static, with one byte more for the NUL; arc_exit receives it as the text for the results file.
char fatal_text[ARC_FATAL_TEXT_MAX + 1];
volatile sig_atomic_t hold_signalled = 0;

void on_hold_signal(int) { hold_signalled = 1; }

FILE *open_log() {
  if (log_stream) return log_stream;
  if (arc_config.msgpath[0]) {
    // The log is the operator's: created for the owner only.
    int fd = open(arc_config.msgpath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      log_stream = fdopen(fd, "a");
      // Without a stream nobody else would close the descriptor.
      if (!log_stream) close(fd);
    }
  }
  return log_stream ? log_stream : stderr;
}

}  // namespace

// The next call overwrites the text. If the time cannot be converted, the zeroed fields print as
// 01/00/00 00:00:00.
extern "C" const char *arc_date_text(time_t t) {
  static char text[64];
  struct tm tmv;
  if (!localtime_r(&t, &tmv)) memset(&tmv, 0, sizeof tmv);
  snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", tmv.tm_mon + 1, tmv.tm_mday,
           tmv.tm_year % 100, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  return text;
}

extern "C" int32_t arc_message_count(void) { return messages; }
extern "C" int32_t arc_error_count(void) { return errors; }

void arc_message_reset(void) {
  if (log_stream) fclose(log_stream);
  log_stream = nullptr;
  header_written = false;
  messages = errors = 0;
  hold_mask = -1;
  fatal_text[0] = 0;
}

// With debug 2 the level is 2 * 16 = 32, so MSG_DBG2 (32) is written and MSG_DBG4 (64) is dropped.
// The first message takes the long way even when it is to be dropped, because the log header has
// to be written.
extern "C" int32_t arc_message(uint32_t flags, const char *format, ...) {
  // A debug message above the level is counted and dropped before it is
  // formatted: the scan asks for some on every page.
  if (header_written && !(flags & (MSG_CRITICAL | MSG_ERROR | MSG_WARNING)) && (flags & 0xF0) &&
      (int32_t)arc_config.debug * 16 < (int32_t)(flags & 0xF0)) {
    messages++;
    return 1;
  }
  char body[4096];
  va_list ap;
  va_start(ap, format);
  vsnprintf(body, sizeof body, format, ap);
  va_end(ap);

  FILE *out = open_log();
  if (!header_written) {
    fprintf(out, "%s\n-----------------------------------------\n", arc_date_text(time(nullptr)));
    header_written = true;
  }
  messages++;

  const char *prefix = "";
  char time_prefix[96];
  bool suppressed = false, limit_line = false;
  if (flags & MSG_CRITICAL) {
    prefix = "CRITICAL ERROR: ";
  } else if (flags & MSG_ERROR) {
    // Counting goes on past the limit. With a limit of 10, errors 1 to 9 are printed, the tenth is
    // replaced by the notice, and later ones are left out. With a limit of 0 the first error is
    // already past it, so not even the notice appears.
    errors++;
    // The limit is compared as the Part's int: a negative limit never stops.
    if (arc_config.max_errors < 0 || errors < arc_config.max_errors)
      prefix = "ERROR: ";
    else if (errors == arc_config.max_errors)
      limit_line = true;
    else
      suppressed = true;
  } else if (flags & MSG_WARNING) {
    prefix = "WARNING: ";
  } else if (flags & 0xF0) {
    // Repeats the level test for the first message, which the early return above lets through.
    if ((int32_t)arc_config.debug * 16 < (int32_t)(flags & 0xF0)) return 1;
    prefix = "DEBUG: ";
  } else if (flags & (MSG_STATUS | MSG_VSTATUS)) {
    prefix = "STATUS: ";
  } else if (flags & MSG_TIME) {
    snprintf(time_prefix, sizeof time_prefix, "TIME: [%s] ", arc_date_text(time(nullptr)));
    prefix = time_prefix;
  }

  if (limit_line)
    fprintf(out, "ERROR: Exceeded the maximum number or errors (%d)\n\t%s\n", arc_config.max_errors,
            "Error printing is suspended.");
  else if (!suppressed)
    fprintf(out, "%s%s\n", prefix, body);
  if (flags & MSG_FATAL) {
    // Kept for the results file, cut to its room.
    size_t n = strnlen(body, ARC_FATAL_TEXT_MAX);
    memcpy(fatal_text, body, n);
    fatal_text[n] = 0;
  }
  // Flushed here so that the line can be read while the hold below waits.
  fflush(out);

  if ((flags & (MSG_STATUS | MSG_CRITICAL)) && (arc_mode & ARC_SCREEN)) {
    printf("%s%s\n", (flags & MSG_CRITICAL) ? "CRITICAL ERROR: " : "", body);
    fflush(stdout);
  }

  // Comes before the exits, so a fatal message can be held while the process still has its state.
  arc_debug_hold(flags);

  if (out == stderr) log_stream = nullptr;

  if (flags & MSG_FATAL) arc_exit(1, fatal_text);
  if (flags & MSG_SUCCESS) arc_exit(0, nullptr);
  return 0;
}

// The pointer is good until the next call, which rebuilds the string.
extern "C" const char *arc_hold_release_name(void) {
  static std::string name;
  name = std::string(arc_config.storage) + "/vs_release";
  return name.c_str();
}

extern "C" void arc_debug_hold(uint32_t flags) {
  if (hold_mask == -2) return;
  if (hold_mask == -1) {
    const char *v = getenv("TAVL_VS_DEBUG");
    if (!v) {
      hold_mask = -2;
      return;
    }
    int64_t mask = 0;
    if (!arc_parse_number(v, 0, 0xFFFFFFFF, &mask)) mask = 0;
    // A value that is no number ends up here too, as it was turned into 0 above.
    if (mask == 0) return;  // looked up again at the next message
    hold_mask = mask;
  }
  if (!(flags & (uint32_t)hold_mask)) return;

  // The hold waits for a person at a debugger or a shell: SIGUSR1 or the
  // release file lets the run go on, and the message says which came.
  const char *release = arc_hold_release_name();
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_hold_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, &old);
  // Cleared before the prompt is printed: a signal from an earlier hold does not count, but one
  // sent in answer to the prompt does.
  hold_signalled = 0;
  fprintf(stderr, "vaultscan %d holding after a message of class 0x%X: send SIGUSR1 or create %s\n",
          (int)getpid(), flags, release);
  fflush(stderr);
  const char *by = nullptr;
  for (;;) {
    if (hold_signalled) {
      by = "SIGUSR1";
      break;
    }
    struct stat st;
    // lstat lets a dangling link count as well. The file is removed so that it cannot release the
    // next hold at once.
    if (lstat(release, &st) == 0) {
      unlink(release);
      by = release;
      break;
    }
    nt_sleep(1);
  }
  sigaction(SIGUSR1, &old, nullptr);
  fprintf(stderr, "vaultscan %d released by %s\n", (int)getpid(), by);
  fflush(stderr);
}

// A pipe named \\.\pipe\arc9 gives /tmp/arc9.log when DBTEMP is unset or empty.
extern "C" int32_t arc_write_results(int32_t failed, const char *text) {
  // Named after the base name of the pipe: the text after the last '/' or '\'.
  const char *pipe = arc_config.pipe_name;
  const char *base = pipe;
  for (const char *p = pipe; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  const char *dir = env_get("DBTEMP");
  if (!dir || !*dir) dir = "/tmp";
  std::string path = std::string(dir) + "/" + base + ".log";

  // Other failures, such as no old file, are passed over: the exclusive open below decides.
  while (unlink(path.c_str()) != 0 && errno == EINTR) {
  }
  // A name planted in a shared temporary directory is never followed or reused.
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    arc_message(MSG_ERROR, "Unable to open results file(%s) error %d", path.c_str(), errno);
    return -1;
  }
  // The width 80 pads but does not cut, so the room is reckoned for the full fatal text and the
  // log path.
  char buf[(int)ARC_FATAL_TEXT_MAX + (int)ARC_TEXT_MAX + 100];
  int n;
  if (failed)
    n = snprintf(buf, sizeof buf, "F%-80s\n%s\n", text ? text : "", arc_config.msgpath);
  else
    n = snprintf(buf, sizeof buf, "P%-80s", "Verification of archive passed");
  if (n < 0) n = 0;
  // snprintf returns the length it wanted, which may exceed what the buffer holds.
  if ((size_t)n >= sizeof buf) n = (int)sizeof buf - 1;
  const char *p = buf;
  // write may take part of the text, so the rest is offered again.
  while (n > 0) {
    ssize_t w = write(fd, p, (size_t)n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    n -= (int)w;
  }
  close(fd);
  return 0;
}

extern "C" void arc_exit(int32_t status, const char *text) {
  if (arc_mode & ARC_PIPE) arc_write_results(status != 0, text);
  arc_end_process(status);
}

extern "C" void arc_end_process(int32_t status) {
  arc_reserve_tables_free();
  arc_chunk_system_free(arc_chunks);
  arc_chunks = nullptr;
  nt_exit(status);
}
