// The archive checker's one printer of messages, its message log, the debug
// hold, the exit path and the results file of a pipe-mode run.
//
// Message flags (the TAVL_VS_DEBUG hold mask is compared with these values):
//   MSG_ERROR     1  "ERROR: ", counted against the error limit
//   MSG_WARNING   2  "WARNING: "
//   MSG_STATUS    4  "STATUS: ", echoed on standard output with ARC_SCREEN
//   MSG_FATAL     8  no prefix of its own; the process ends with status 1
//   MSG_DBG1..8  16, 32, 64, 128  "DEBUG: ", written only when VS_DEBUG is at
//                    least 1, 2, 4, 8
//   MSG_TIME    256  "TIME: [MM/DD/YY HH:MM:SS] "
//   MSG_VSTATUS 512  "STATUS: ", log only
//   MSG_CRITICAL 1024 "CRITICAL ERROR: ", echoed with ARC_SCREEN, not counted
//   MSG_SUCCESS 2048 no prefix; the process ends with status 0
//
// The log is VS_MSGPATH, opened for appending on the first message (standard
// error when the path is empty or cannot be opened; then the open is tried
// again before each message). The first message of a process writes the
// header "<date>\n-----------------------------------------\n".
//
// Results file of a pipe-mode run: DBTEMP (else /tmp) "/" <base name of the
// pipe> ".log", removed and created anew for its owner (exclusive, never
// through a link): "P" + "Verification of archive passed" padded to 80, no
// newline; or "F" + the fatal text padded to 80, "\n", the log path, "\n".
#pragma once
#include <stdint.h>
#include <time.h>

enum : uint32_t {
  MSG_ERROR = 1,
  MSG_WARNING = 2,
  MSG_STATUS = 4,
  MSG_FATAL = 8,
  MSG_DBG1 = 16,
  MSG_DBG2 = 32,
  MSG_DBG4 = 64,
  MSG_DBG8 = 128,
  MSG_TIME = 256,
  MSG_VSTATUS = 512,
  MSG_CRITICAL = 1024,
  MSG_SUCCESS = 2048,
};

enum { ARC_FATAL_TEXT_MAX = 195 };

extern "C" {
// printf-style. 0 when written, 1 when the message's debug class is above the
// current level (nothing written). Does not return for MSG_FATAL and
// MSG_SUCCESS.
int32_t arc_message(uint32_t flags, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Holds the process after a message whose flags meet the TAVL_VS_DEBUG mask,
// until SIGUSR1 arrives or the file <storage>/vs_release appears (which is
// then removed). Returns at once when the mask does not match.
void arc_debug_hold(uint32_t flags);
// Writes the results file in pipe mode, releases the checker's tables and
// ends the process with the status.
[[noreturn]] void arc_exit(int32_t status, const char *text);
// The same without a results file: a run that gives no verdict (a scan
// without the checks) leaves the backup tool none to read.
[[noreturn]] void arc_end_process(int32_t status);
// The results file: failed or passed. 0, or -1 after
// "Unable to open results file(%s) error %d".
int32_t arc_write_results(int32_t failed, const char *text);
// "MM/DD/YY HH:MM:SS" of a time in local time, in a static buffer.
const char *arc_date_text(time_t t);

// Counts of the printer, for the reports and the tests.
int32_t arc_message_count(void);
int32_t arc_error_count(void);
// The name of the file that releases the debug hold.
const char *arc_hold_release_name(void);
}

// Forgets the printer's state (log stream, counts, hold mask); tests only.
void arc_message_reset(void);
