// The backup tool's start-up step (see bar_config.h).
#include "server_config/bar_config.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "runtime/env_settings.h"
#include "server_config/barlog.h"
#include "server_config/kqconfig.h"
#include "server_config/kqconfig_validate.h"
#include "server_config/kqmsg.h"

// Shared by the functions here: read_config fills it, the open functions store their log handles
// in it, and bar_file_path builds names from it.
bar_ctx_rec bar_ctx = {};

namespace {

bool g_parent_known = false;
int32_t g_parent = 0;

// Copies at most size - 1 bytes and terminates the result, so a longer text is cut; a null source
// counts as empty. size must be at least 1.
void copy_text(char *dst, size_t size, const char *src) {
  size_t n = strnlen(src ? src : "", size - 1);
  memcpy(dst, src ? src : "", n);
  dst[n] = '\0';
}

// An environment setting with trailing white space removed; empty when
// unset.
std::string setting(const char *name) {
  const char *v = env_get(name);
  std::string s = v ? v : "";
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.pop_back();
  return s;
}

void config_failed() {
  // Relies on read_config having set interactive already; without a terminal on standard input
  // nothing is printed.
  if (bar_ctx.interactive)
    fprintf(stderr, "%s\n", kqmsg_text(BAR_MSG_CONFIG, "", "The server configuration cannot be read or is not valid."));
}

int32_t open_log(const char *path, int32_t threshold, int32_t *handle, bool prefix, bool stamps) {
  // The same 20 bytes that bar_pid_prefix takes as the size of its output.
  char pfx[20] = "";
  if (prefix) bar_pid_prefix(pfx);
  return barlog_open(path, threshold, handle, pfx, stamps ? 1 : 0);
}

}  // namespace

extern "C" void text_trim_end(char *t) {
  if (!t) return;
  size_t n = strlen(t);
  while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\t' || t[n - 1] == '\n')) t[--n] = '\0';
}

extern "C" int32_t bar_parent_pid(void) {
  // Looked up once and then kept, so a later change of the environment is not seen until
  // bar_parent_pid_reset is called.
  if (!g_parent_known) {
    const char *v = env_get("KQBAR_PARENT_PROCESS_ID");
    g_parent = v ? atoi(v) : 0;
    // An unset variable, or one that does not begin with a number, gives 0, and the process then
    // counts as its own parent.
    if (g_parent == 0) g_parent = (int32_t)getpid();
    g_parent_known = true;
  }
  return g_parent;
}

extern "C" void bar_parent_pid_reset(void) { g_parent_known = false; }

extern "C" void bar_pid_prefix(char *out) {
  // Process 1234 with parent 1200 gives "1234  1200", cut to 19 characters if longer.
  long pid = (long)getpid(), parent = bar_parent_pid();
  std::string text = std::to_string(pid < 0 ? 0 : pid) + "  " + std::to_string(parent < 0 ? 0 : parent);
  copy_text(out, 20, text.c_str());
}

extern "C" void bar_ctx_reset(void) {
  bar_ctx.server_name[0] = '\0';
  bar_ctx.act_log = bar_ctx.debug_log = bar_ctx.boot_file = -1;
  for (int32_t &h : bar_ctx.spare_handles) h = -1;
  for (int32_t &c : bar_ctx.counters) c = 0;
  bar_ctx.delay = 0;
}

extern "C" void bar_file_path(const char *base, char *out, int32_t size) {
  // Needs install_dir and server_number in place first: "/usr/taverlin", "zqbar" and server 3 give
  // "/usr/taverlin/etc/zqbar.3".
  snprintf(out, (size_t)size, "%s/etc/%s.%d", bar_ctx.install_dir, base, bar_ctx.server_number);
}

extern "C" int32_t bar_open_act_log(const char *path) {
  return open_log(path, BAR_ACT_THRESHOLD, &bar_ctx.act_log, true, true);
}

extern "C" int32_t bar_open_debug_log(const char *path, int32_t threshold) {
  return open_log(path, threshold, &bar_ctx.debug_log, true, true);
}

extern "C" int32_t bar_open_boot_file(void) {
  char path[BAR_FILE_PATH_MAX + 1];
  bar_file_path("zqbar", path, sizeof path);
  // Opened without process prefix or time stamps, unlike the activity and debug logs.
  return open_log(path, BAR_FILE_THRESHOLD, &bar_ctx.boot_file, false, false);
}

extern "C" int32_t bar_open_salvage_file(void) {
  char path[BAR_FILE_PATH_MAX + 1];
  bar_file_path("salvage_file", path, sizeof path);
  return open_log(path, BAR_FILE_THRESHOLD, &bar_ctx.salvage_file, false, false);
}

extern "C" void bar_close_act_log(void) { barlog_close(bar_ctx.act_log); }
extern "C" void bar_close_debug_log(void) { barlog_close(bar_ctx.debug_log); }
extern "C" void bar_close_boot_file(void) { barlog_close(bar_ctx.boot_file); }
extern "C" void bar_close_salvage_file(void) {
  // Skips the 0 that the handle holds before the file is first opened, as well as negative values.
  if (bar_ctx.salvage_file > 0) barlog_close(bar_ctx.salvage_file);
}

extern "C" int32_t read_config(void) {
  bar_ctx_reset();
  // Set before the first check that can fail, since config_failed depends on it.
  bar_ctx.interactive = isatty(0) ? 1 : 0;
  std::string dir = setting("TAVERLINDIR");
  if (dir.empty()) dir = "/usr/taverlin";
  copy_text(bar_ctx.install_dir, sizeof bar_ctx.install_dir, dir.c_str());
  std::string name = setting("KQCONFIG");
  // KQCONFIG wins over WQCONFIG; a variable holding only white space counts as unset, because
  // setting() trims it.
  if (name.empty()) name = setting("WQCONFIG");
  if (name.empty()) name = "kqconfig";
  std::string path = dir + "/etc/" + name;
  if (!setting("ARCHIVE_TEST").empty()) bar_ctx.test_flag = 1;
  std::string delay = setting("ARCHIVE_DELAY");
  if (!delay.empty()) bar_ctx.delay = (uint8_t)atoi(delay.c_str());

  // copy_text may already have cut the directory, so a name too long is refused here before any
  // file is opened with it.
  if (path.size() > BAR_CONFIG_PATH_MAX || dir.size() >= BAR_PATH_SIZE) {
    fprintf(stderr, "Illegal config path: more than %d characters.\n", BAR_CONFIG_PATH_MAX);
    config_failed();
    return BAR_CONFIG_FAILED;
  }
  static kqconfig_rec rec;
  // The record is static and keeps the values of an earlier call, so it is wiped before each read.
  memset(&rec, 0, sizeof rec);
  if (kqconfig_read(KQCONFIG_READ, path.c_str(), nullptr, &rec) != 0) {
    config_failed();
    return BAR_CONFIG_FAILED;
  }
  if (kqconfig_validate(0, &rec) != 0) {
    config_failed();
    return BAR_CONFIG_FAILED;
  }
  // Must be set before the boot and salvage files are opened, because their names end in the
  // server number.
  bar_ctx.server_number = rec.servernum;
  bar_ctx.server_number_known = true;
  bar_ctx.debug_level = rec.bar_debug;
  // A higher debug level lowers the threshold, held to 129..137: level 5 gives 133, level 0 gives
  // 137 and level 9 or more gives 129.
  int32_t threshold = 138 - rec.bar_debug;
  if (threshold < 129) threshold = 129;
  if (threshold > 137) threshold = 137;

  int32_t result = 0;
  auto done = [&](int32_t r) {
    barlog_write(bar_ctx.debug_log, BAR_LEVEL_RETURN, 0, "read_config: return %d", r);
    return r;
  };
  // Opened first because the failures of the files after it are reported in this log.
  if ((result = bar_open_act_log(rec.bar_act_log)) != 0) {
    // With no activity log the failure would go unseen: it is said on
    // standard error, terminal or not.
    fprintf(stderr, "Cannot open the activity log %s (error %d).\n", rec.bar_act_log, result);
    barlog_write(bar_ctx.debug_log, BAR_LEVEL_NOTE, 0, "Cannot open the activity log %s (error %d).",
                 rec.bar_act_log, result);
    return done(result);
  }
  if ((result = bar_open_boot_file()) != 0) {
    barlog_write(bar_ctx.act_log, BAR_LEVEL_NOTE, 0, "Cannot open the boot file (error %d).", result);
    return done(result);
  }
  if ((result = bar_open_salvage_file()) != 0) {
    barlog_write(bar_ctx.act_log, BAR_LEVEL_NOTE, 0, "Cannot open the salvage file (error %d).", result);
    return done(result);
  }
  // The debug log is optional: an empty name skips it, and a failed open is only noted, without
  // changing the result.
  if (rec.bar_debug_log[0] != '\0' && bar_open_debug_log(rec.bar_debug_log, threshold) != 0)
    barlog_write(bar_ctx.act_log, BAR_LEVEL_NOTE, 0, "Cannot open the debug log %s.", rec.bar_debug_log);

  copy_text(bar_ctx.bsalib_path, sizeof bar_ctx.bsalib_path, rec.bar_bsalib_path);
  bar_ctx.log_size = rec.logsize;
  bar_ctx.xfer_count = rec.bar_nb_xport_count;
  bar_ctx.restartable_restore = rec.restartable_restore;
  // Turns 4096-byte blocks into bytes. The largest validated count gives 134209536, which fits in
  // 32 bits.
  bar_ctx.xfer_size = rec.bar_xfer_buf_size * 4096;  // validated: 1 to 32766
  bar_ctx.xfer_limit = BAR_XFER_LIMIT;
  if (bar_ctx.xfer_size > BAR_XFER_LIMIT) {
    bar_ctx.xfer_size = BAR_XFER_LIMIT;
    char text[20];
    snprintf(text, sizeof text, "%ld", (long)BAR_XFER_LIMIT);
    const char *args[2] = {"BAR_XFER_BUF_SIZE ", text};
    barlog_write_msg(bar_ctx.act_log, BAR_LEVEL_NOTE, 0, BAR_MSG_XFER_SIZE, "%1 is too large; %2 is used.", args, 2);
  }
  copy_text(bar_ctx.server_name, sizeof bar_ctx.server_name, rec.dbservername);
  bar_ctx.retry = rec.bar_retry;
  copy_text(bar_ctx.data_pool, sizeof bar_ctx.data_pool, rec.zsm_data_pool);
  copy_text(bar_ctx.log_pool, sizeof bar_ctx.log_pool, rec.zsm_log_pool);

  // The most backups that fit the shared memory.
  int32_t k = (int32_t)((int64_t)bar_ctx.xfer_size * bar_ctx.xfer_count / 1024);
  // k is the buffer memory of one backup in units of 1024 bytes: 61440 bytes times 10 buffers give
  // 600. The test for k <= 0 also keeps a zero out of the division below.
  if (rec.shmtotal == 0 || rec.bar_max_backup == 1 || k <= 0) {
    bar_ctx.max_backup = rec.bar_max_backup;
  } else {
    int32_t l = (int32_t)((uint32_t)rec.shmtotal / (uint32_t)k);
    // With shmtotal 6000 and k 600, l is 10. A setting of 0 or 12 becomes 10 and is noted in the
    // activity log; a setting of 4 stays as it is.
    if (rec.bar_max_backup == 0 || rec.bar_max_backup >= l) {
      bar_ctx.max_backup = l;
      char text[20];
      snprintf(text, sizeof text, "%d", l);
      const char *args[1] = {text};
      barlog_write_msg(bar_ctx.act_log, BAR_LEVEL_NOTE, 0, BAR_MSG_MAX_BACKUP,
                       "BAR_MAX_BACKUP is set to %1 to fit the shared memory.", args, 1);
    } else {
      bar_ctx.max_backup = rec.bar_max_backup;
    }
  }
  copy_text(bar_ctx.ltapedev, sizeof bar_ctx.ltapedev, rec.ltapedev);
  // Written last, once the transfer size and the backup count have their final values, so the
  // debug log shows what is really in use.
  barlog_write(bar_ctx.debug_log, BAR_LEVEL_DETAIL, 0,
               "read_config:server  %s:%d  max_backup %d  retry    %d  actfd        %d", bar_ctx.server_name,
               bar_ctx.server_number, bar_ctx.max_backup, bar_ctx.retry, bar_ctx.act_log);
  barlog_write(bar_ctx.debug_log, BAR_LEVEL_DETAIL, 0,
               "            debugfd %d  debug      %d  bootfd   %d  log_blks     %d", bar_ctx.debug_log,
               bar_ctx.debug_level, bar_ctx.boot_file, bar_ctx.log_size);
  barlog_write(bar_ctx.debug_log, BAR_LEVEL_DETAIL, 0, "            buf size   %d  buf count %d  ltapedev %s",
               bar_ctx.xfer_size, bar_ctx.xfer_count, bar_ctx.ltapedev);
  return done(0);
}
