// The server configuration file: reader, rewriter and printer.
//
// File format (the configuration file and its template etc/kqconfig.std):
//   - lines of text, each read as at most 367 bytes; a longer line comes in
//     pieces, and the pieces after the first belong to the line they
//     continue (copied with a comment line, never parsed as a parameter);
//   - a line that begins with "#" or a newline, or holds only blanks, is a
//     comment line, and so is a line whose first word begins with "#";
//   - otherwise the first word is the parameter name (exact, case matters)
//     and the second word its value; a value that begins with "#" is empty;
//     a "#" inside the value stays part of it;
//   - the comment text of a parameter line runs from the first "#" after
//     the name and value words to the end of the line (without the newline);
//   - a line whose name is not one of the 132 parameters is ignored in
//     every mode (the rewrite drops it); in read mode an empty value is
//     ignored (the default stays); when a parameter occurs more than once
//     the last line wins (NETTYPE, VPCLASS and KQLANGMAP accumulate).
//
// Modes of kqconfig_read:
//   0 read: defaults, then the file;   3 read without defaults;
//   1 rewrite the file from the record: the file's comment lines, order and
//     per-line comments are kept, each parameter is written once, at its
//     first line, with the record's value; the parameters the file lacks
//     follow in the template's order with the template's comments, then the
//     language-map lines;
//   2 print the configuration (as the rewrite would write it, less the
//     language map) to the print stream.
//
// The rewrite never loses the file: the new text goes to a temporary file
// wq<aaa><thread id> in the configuration file's own folder, created
// exclusively (never through a symbolic link; a name that exists is skipped
// for the next one), given the old file's owner and permission bits,
// written, flushed to disk and renamed over the original (over the file a
// symbolic link names, so the link stays). Any failure removes the
// temporary file and leaves the original as it was. A caller who owns the
// file but not its group keeps the owner and gives the new file its own
// group (said on standard error). Before the new temporary file is made,
// files of the temporary pattern (wq, three lower-case letters, five
// digits) in that folder unchanged for over a minute are removed: they are
// what rewrites killed midway left. A read error in the file or the
// template fails the rewrite (-1, "Cannot read <path> (error <n>).").
//
//
// Output line of a text value (kqconfig_print_param): a value of at most 14
// characters "%-15s %-15s %s\n"; a longer value whose length plus the
// comment's is below 64 "%-15s %s %s\n"; else "%-15s %s\n" and, for a
// non-empty comment, 32 blanks and the comment on a second line.
//
// Results: 0; -1 the configuration file is missing, not a regular file (a
// directory, a FIFO, a device; the open never waits) or not readable
// (message 1783), a read of it failed, a structured value was refused, or replacing the
// file failed; -2 the installation directory is too long (message "Illegal
// config path: more than 128 characters.") or the template is missing
// (message 1502) or cannot be opened (modes 1 and 2; a template that is
// not a regular file is never read, so it cannot block or spin); -3 (rewrite) no temporary name, the
// temporary file cannot be made or removed, or its folder leaves no room
// for its name. Messages go to standard error.
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include "server_config/kqconfig_rec.h"
#include "server_config/kqfile.h"

enum {
  KQCONFIG_READ = 0,
  KQCONFIG_REWRITE = 1,
  KQCONFIG_PRINT = 2,
  KQCONFIG_READ_NO_DEFAULTS = 3,
  KQCONFIG_LINE_SIZE = 368,  // 367 bytes and the terminator
  KQCONFIG_PATH_MAX = 128,
  KQCONFIG_MSG_TEMPLATE_MISSING = 1502,  // template path, error number
  KQCONFIG_MSG_CANNOT_OPEN = 1783,       // configuration path
};

extern "C" {
// rec null: the library's own static record. print: mode 2's stream (null:
// standard output).
int32_t kqconfig_read(int32_t mode, const char *path, kqfile *print, kqconfig_rec *rec);
// One pass over one file (pass 1 the configuration file, pass 2 the
// template): 0 at the end of the file, -1 when a value is refused.
int32_t kqconfig_parse(int32_t mode, kqfile *in, kqfile *out, kqfile *print, int32_t pass, kqconfig_rec *rec);
// Writes one parameter line of text value; the bytes written or -1.
int32_t kqconfig_print_param(kqfile *stream, const char *name, const char *value, const char *comment);
// Writes parameter `index` with the record's value and the comment.
int32_t kqconfig_write_param(kqfile *stream, int32_t index, const char *comment, const kqconfig_rec *rec);
// Names the temporary file in place: in the last path component the run of
// "N" becomes "aaa"-style letters and the run of "X" the decimal digits of
// the thread id from the end (missing digits "0", extra ones dropped); then
// names that exist are skipped. 0, or -1 when no name is free.
int32_t kqconfig_temp_name(char *path);
// Counts three letters up as a base-26 number, the last letter first; -1
// when "zzz" is passed.
int32_t kqconfig_temp_next(char *letters);
// The library's static record.
kqconfig_rec *kqconfig_static_rec(void);
}

// The POSIX calls of the rewrite that the Win32 stand-in does not carry,
// replaceable by tests to make each step fail.
struct kqconfig_sys_ops {
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t uid, gid_t gid);
  int (*rename)(const char *from, const char *to);
};
extern kqconfig_sys_ops kqconfig_sys;
void kqconfig_sys_reset(void);
