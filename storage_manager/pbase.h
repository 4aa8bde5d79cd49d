// libpbase: the storage manager's base library as the agent uses it: message
// catalogue, error and trace printing, error records, program set-up, sockets,
// host names and text helpers.
//
// Printing
//   printerr(fmt, ...) writes a message to standard error; pb_dprintf(level,
//   fmt, ...) writes a trace line there when Debug >= level (the library's
//   `dprintf`, renamed because glibc has one). With print_timestamps(1) every
//   line begins with "MM/DD/YY HH:MM:SS " (local time). wjperror(s) prints
//   "s: strerror(errno)\n".
//   wjcatgets(Catd, set, number, default) returns the catalogue's text for the
//   message, or the default; the stand-in has no catalogue (Catd stays null), so
//   the default is returned.
//
// Error records
//   A library call returns a pb_error*; null means success. Records live in a
//   ring of 16 slots owned by the library: a record stays valid until 16 more
//   have been made, and nobody frees one. Texts are cut to 255 bytes.
//   err_set(kind, errnum) takes its text from strerror; err_setstr(kind, code,
//   fmt, ...) formats one; err_dup2(err, &code, &text) copies the code and a
//   fresh copy of the text (malloc'd, the old text freed first); err_print
//   prints "error <code>: <text>\n".
//
// Set-up
//   setMyname(argv0) keeps the base name; wjinit, find_origin, locatecore,
//   regevent record what they are given and do nothing else on this system;
//   find_psvcoresdir(name) returns "<store root>/cores/<name>". snooze(seconds)
//   sleeps through a replaceable function (pb_set_snooze; tests never wait);
//   in a store that holds the file "nosleep" it only journals
//   "snooze seconds=<n>". pb_time() is the clock, time(2) unless replaced
//   with pb_set_clock.
//   getlocalhost() returns the host name. wjsetsockopt(fd, level, option,
//   value) sets an int option and returns setsockopt's result.
//
// Text helpers
//   psv_amount_bytes(n) returns n as "<n> B", "<x.y> KB", "MB", "GB" or "TB"
//   in a static buffer.
#ifndef TAVL_STORAGE_MANAGER_PBASE_H
#define TAVL_STORAGE_MANAGER_PBASE_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pb_error {
  int code;
  char *text;
} pb_error;

typedef struct pb_event {
  int word0;
  int word1;
  int word2;
} pb_event;

extern int Debug;
extern void *Catd;

const char *wjcatgets(void *catd, int set, int number, const char *dflt);
void printerr(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void pb_dprintf(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void wjperror(const char *s);
void print_timestamps(int on);

pb_error *err_set(int kind, int errnum);
pb_error *err_setstr(int kind, int code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void err_dup2(const pb_error *err, int *code, char **text);
void err_print(const pb_error *err);

void setMyname(const char *argv0);
const char *pb_myname(void);
void wjinit(void);
void find_origin(const char *argv0);
const char *find_psvcoresdir(const char *name);
void locatecore(const char *dir);
void regevent(int code, const pb_event *rec);
void snooze(unsigned seconds);
void pb_set_snooze(void (*fn)(unsigned seconds));
time_t pb_time(void);
void pb_set_clock(time_t (*fn)(void));
const char *getlocalhost(void);
int wjsetsockopt(int fd, int level, int option, int value);

const char *psv_amount_bytes(uint64_t n);

// Identity of this process for the storage manager's authentication
// (pelm_authinit of LIBRSQ keeps it here, so that every library checks
// credentials against it): pb_auth_register copies 32 bytes;
// pb_auth_check(token, len) -> null when the token is exactly the registered
// identity (constant-time compare), else an error record (EACCES,
// "authentication failed"), also before any registration.
void pb_auth_register(const uint8_t *identity);
pb_error *pb_auth_check(const void *token, unsigned len);

// Root folder of the in-process storage manager: $TAVL_SM_ROOT, else
// /var/lib/taverlin/sm.
const char *pb_store_root(void);

#ifdef __cplusplus
}
#endif

#endif
