// The backup tool's log files: a process-wide registry of open logs, each
// with a threshold, an optional line prefix and a time-stamp flag, and a
// writer that appends one line per message under a whole-file lock, so that
// several processes can append to one log without torn or lost lines.
//
// A line: one blank, then (time-stamp flag) "YYYY-MM-DD HH:MM:SS" and a
// blank, then (non-empty prefix) the prefix and a blank, then the message,
// ended by one newline; at most 1023 bytes with the newline (a longer line
// is cut before its newline, never after it). When the call gives an error
// number from 1 to 42, a second line holds the C library's text for it.
//
// Messages come in two styles. A format whose first "%" is followed by a
// digit 1-9 and whose digit run is not followed by a letter is numbered:
// "%1".."%9" stand for text arguments taken from an explicit vector (an
// index beyond the vector gives an empty text; each argument is used
// without its trailing newlines), "%%" gives "%", any further digits after
// the first are plain text, and a "%" at the very end stops the message.
// Every other format is printf style. Before the newline is added the
// message loses its trailing blanks, tabs and NULs.
//
// Files: a log name other than "stderr" and "stdout" (which select the
// standard streams, written without a lock; each registration of a stream
// is a log of its own with its own handle, so two logs on standard error
// keep their thresholds and prefixes) is opened ("\\" and "/" name
// the same file) for writing, created
// with mode 0640 when missing and kept when present, with write-through; a
// symbolic link is never followed (ERROR_PATH_NOT_FOUND), and a file that
// is not regular, or is owned by a user other than the caller or root, is
// refused with ERROR_ACCESS_DENIED. Results of opens and closes are Win32
// error codes.
//
// The lock is a Win32 whole-file lock (win32/w32_file.h), tried every 10 ms
// through the replaceable Sleep for at most BARLOG_LOCK_TRIES attempts
// (about three seconds); after that the line is written without the lock
// and a note goes to standard error.
#pragma once
#include <stdint.h>

enum {
  BARLOG_NAME_MAX = 131,
  BARLOG_PREFIX_MAX = 1023,
  BARLOG_LINE_MAX = 1023,
  BARLOG_STAMP_SIZE = 20,
  BARLOG_LOCK_TRIES = 300,
  BARLOG_LOCK_SLEEP_MS = 10,
  BARLOG_STDOUT = 1,  // handles of the standard streams; a stream registered
  BARLOG_STDERR = 2,  // again gets the next of 1, 5, 9, ... or 2, 6, 10, ...
};

struct barlog_rec {
  char name[BARLOG_NAME_MAX + 1];  // the path as given (cut), "stderr" or "stdout"
  int32_t handle;                  // file handle (a multiple of 4), or a standard stream's
  int32_t threshold;               // lowest level written
  char prefix[BARLOG_PREFIX_MAX + 1];
  uint8_t time_stamp;  // 1: lines start with the local date and time
};

extern "C" {
// Registers a log; *handle is -1 until it is open. 0; -1 after "malloc()
// failure\n" on standard error when the record cannot be made or
// registered; the Win32 error code when the file cannot be opened (nothing
// is registered then).
int32_t barlog_open(const char *name, int32_t threshold, int32_t *handle, const char *prefix,
                    int32_t time_stamp);
// Appends one printf-style message. Nothing for a negative or unregistered
// handle, a level below the threshold or a null format. A numbered format
// given here has no arguments: each placeholder is empty.
void barlog_write(int32_t handle, int32_t level, int32_t error_number, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Appends one message whose arguments are texts: a numbered format takes
// them by number; a printf-style format is used only when its conversions
// are at most `count` "%s" (runtime/msgcat.h's check), else its text is
// written as it stands, unexpanded.
void barlog_write_texts(int32_t handle, int32_t level, int32_t error_number, const char *format,
                        const char *const *args, int32_t count);
// barlog_write_texts with the catalogue text of message `number`; a text
// that is not found, or a printf-style one that does not fit the
// arguments, is replaced by `builtin`.
void barlog_write_msg(int32_t handle, int32_t level, int32_t error_number, int32_t number,
                      const char *builtin, const char *const *args, int32_t count);
// Appends text at the end of the file under the whole-file lock (a standard
// stream: written as it is).
void barlog_append(int32_t handle, const char *text);
// Unregisters the log and closes its file (standard streams stay open);
// 0, or the Win32 error code of a failed close (unregistered all the same).
int32_t barlog_close(int32_t handle);
barlog_rec *barlog_find(int32_t handle);
// The local date and time "%Y-%m-%d %H:%M:%S" into text (size bytes); with
// ".%06d" microseconds when that fits too. The length written, or 0 when
// the time cannot be read or the fraction did not fit (the date and time
// stay in text when they fit).
int32_t barlog_timestamp(char *text, int32_t size);
// The current time from the stand-in's clock; microseconds always 0. 0 or -1.
int32_t bar_time_now(int64_t *seconds, int32_t *microseconds);
// Removes trailing newlines in place.
void text_trim_newlines(char *text);
// 1 when the format is of the numbered style (above).
int32_t barlog_is_numbered(const char *format);
// Expands a numbered format with its text arguments into out (size bytes,
// always terminated); the length written.
int32_t barlog_expand_numbered(const char *format, const char *const *args, int32_t count, char *out,
                               int32_t size);
}
