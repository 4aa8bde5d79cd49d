// The boot-file rotation program (see fenrot.h).
#include "server_config/fenrot.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "server_config/bar_config.h"
#include "server_config/barlog.h"
#include "win32/w32_core.h"
#include "win32/w32_datetime.h"

namespace {

// A standard stream the caller left closed gets /dev/null. Otherwise the
// first files opened take its number, and what is meant for the stream (a
// debug log on standard error, a message) is written into one of them,
// over the start of the boot file.
void keep_standard_streams() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

// Writes a failure of the rotation to the activity log; it was closed with
// the other files, so it is opened again for the line.
__attribute__((format(printf, 2, 0))) void log_failure(const char *act_log, const char *format, const char *name,
                                                     DWORD error) {
  char prefix[20];
  bar_pid_prefix(prefix);
  int32_t h = -1;
  if (int32_t rc = barlog_open(act_log, BAR_ACT_THRESHOLD, &h, prefix, 1)) {
    // The failure and the lost log line go to standard error instead.
    fprintf(stderr, "Cannot open the activity log %s (error %d).\n", act_log, rc);
    fprintf(stderr, format, name, (unsigned)error);
    fputc('\n', stderr);
    return;
  }
  barlog_write(h, BAR_LEVEL_NOTE, 0, format, name, (unsigned)error);
  barlog_close(h);
}

// The activity log's path, kept before the log is closed.
std::string act_log_path() {
  barlog_rec *r = barlog_find(bar_ctx.act_log);
  return r ? r->name : "";
}

void rotate(const std::string &act) {
  bar_close_boot_file();
  bar_close_debug_log();
  bar_close_act_log();
  bar_close_salvage_file();
  char boot[BAR_FILE_PATH_MAX + 1];
  bar_file_path("zqbar", boot, sizeof boot);
  // The date and the time of one reading of the clock: two readings could
  // join the old day's date to the new day's time at midnight.
  SYSTEMTIME now;
  GetLocalTime(&now);
  char when[FENROT_TEXT_SIZE];
  int n = GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &now, "yyMMdd.", when, sizeof when);
  if (n <= 0 || GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, &now, "HHmmss", when + n - 1, (int)sizeof when - n + 1) <= 0) {
    if (!act.empty())
      log_failure(act.c_str(), "Cannot form the date and time for %s (error %u); it is not moved.", boot, GetLastError());
    return;
  }
  std::string dated = std::string(boot) + "." + when;
  std::string target = dated;
  for (int i = 1;; i++) {
    if (target.size() > BAR_FILE_PATH_MAX) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
    } else if (MoveFileExA(boot, target.c_str(), 0)) {
      return;
    }
    DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS || i > FENROT_SUFFIX_MAX) {
      if (!act.empty()) log_failure(act.c_str(), "Cannot move the boot file %s (error %u).", boot, err);
      return;
    }
    target = dated + "." + std::to_string(i);
  }
}

}  // namespace

extern "C" int32_t fenrot_main(void) {
  keep_standard_streams();
  int32_t rc = read_config();
  std::string act = act_log_path();
  if (rc == 0) rotate(act);
  if (bar_ctx.server_number_known) {
    char salvage[BAR_FILE_PATH_MAX + 1];
    bar_file_path("salvage_file", salvage, sizeof salvage);
    if (!DeleteFileA(salvage) && GetLastError() != ERROR_FILE_NOT_FOUND && !act.empty())
      log_failure(act.c_str(), "Cannot delete the salvage file %s (error %u).", salvage, GetLastError());
  }
  return 0;
}
