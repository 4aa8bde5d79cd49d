// The backup tool's start-up step: the process-wide backup context bar_ctx
// filled from the environment and the server configuration, and the four
// files of the backup tool opened through the log registry (barlog.h).
//
// Files under the installation directory D (TAVERLINDIR, trailing blanks,
// tabs and newlines removed; else /usr/taverlin), N the server number:
//   configuration  D/etc/<KQCONFIG, else WQCONFIG, else "kqconfig">
//                  (the path at most 128 characters)
//   boot file      D/etc/zqbar.N       threshold 2048, no prefix, no stamps
//   salvage file   D/etc/salvage_file.N  the same
//   activity log   BAR_ACT_LOG         threshold 256, "<pid>  <parent>", stamps
//   debug log      BAR_DEBUG_LOG       threshold 138 - BAR_DEBUG held within
//                                      129 to 137, the same prefix, stamps
// The parent id is KQBAR_PARENT_PROCESS_ID (atoi rule) read once, else (unset
// or 0) this process's id; a negative id is shown as 0.
//
// read_config results: 0; 150 when the configuration cannot be read, its
// path is too long or it is not valid (message 43014 on standard error when
// standard input is a terminal); else the Win32 error of the first of the
// activity log, boot file and salvage file opens that failed.
#pragma once
#include <stdint.h>

enum {
  BAR_NAME_SIZE = 19,
  BAR_PATH_SIZE = 129,
  BAR_LTAPEDEV_SIZE = 66,
  BAR_POOL_SIZE = 64,
  BAR_FILE_PATH_MAX = 259,
  BAR_CONFIG_PATH_MAX = 128,
  BAR_XFER_LIMIT = 61440,
  BAR_ACT_THRESHOLD = 256,
  BAR_FILE_THRESHOLD = 2048,
  BAR_CONFIG_FAILED = 150,
  BAR_MSG_CONFIG = 43014,
  BAR_MSG_XFER_SIZE = 43045,
  BAR_MSG_MAX_BACKUP = 43127,
  BAR_LEVEL_NOTE = 512,
  BAR_LEVEL_DETAIL = 133,
  BAR_LEVEL_RETURN = 136,
};

struct bar_ctx_rec {
  char server_name[BAR_NAME_SIZE];
  int32_t server_number;
  bool server_number_known;  // set once the configuration was read and validated
  int32_t max_backup;
  int32_t retry;
  int32_t act_log;
  int32_t debug_log;
  int32_t boot_file;
  int32_t salvage_file;
  int32_t debug_level;
  int32_t log_size;
  char bsalib_path[BAR_PATH_SIZE];
  char ltapedev[BAR_LTAPEDEV_SIZE];
  char data_pool[BAR_POOL_SIZE];
  char log_pool[BAR_POOL_SIZE];
  uint8_t test_flag;
  uint8_t delay;
  char install_dir[BAR_PATH_SIZE];
  uint8_t interactive;
  int32_t xfer_size;
  int32_t xfer_count;
  int32_t xfer_limit;
  int32_t restartable_restore;
  // The backup tool's own spare handles and counters: only reset here.
  int32_t spare_handles[4];
  int32_t counters[4];
};

extern "C" {
extern bar_ctx_rec bar_ctx;

int32_t read_config(void);
void bar_ctx_reset(void);
int32_t bar_open_act_log(const char *path);
int32_t bar_open_debug_log(const char *path, int32_t threshold);
int32_t bar_open_boot_file(void);
int32_t bar_open_salvage_file(void);
void bar_close_act_log(void);
void bar_close_debug_log(void);
void bar_close_boot_file(void);
void bar_close_salvage_file(void);
// "<pid>  <parent>" into out (at most 19 characters and the NUL; out holds
// 20 bytes).
void bar_pid_prefix(char *out);
int32_t bar_parent_pid(void);
// Removes trailing blanks, tabs and newlines in place (null left alone).
void text_trim_end(char *text);
// The boot or salvage file path D/etc/<base>.N.
void bar_file_path(const char *base, char *out, int32_t size);
// Forgets the kept parent id. For tests.
void bar_parent_pid_reset(void);
}
