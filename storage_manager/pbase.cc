/*
 * Prints messages, makes error records, checks the process identity and supplies the time, waits
 * and the store's root. Printing goes through vprint, and both record makers take their slot from
 * next_slot. The state sits in globals without locking, so it serves one thread at a time. Clock
 * and sleep hooks take precedence when set; null brings back the built-in behaviour.
 */
#include "storage_manager/pbase.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

extern "C" {
int Debug = 0;
void *Catd = nullptr;
}

namespace {

bool g_timestamps = false;
std::string g_myname = "vaultd";
std::string g_coresdir;
void (*g_snooze)(unsigned) = nullptr;
time_t (*g_clock)(void) = nullptr;

constexpr int kSlots = 16;
constexpr size_t kTextMax = 256;
pb_error g_err[kSlots];
char g_errtext[kSlots][kTextMax];
int g_next = 0;

// Hands out slots in turn, 0 following 15. The text pointer is set on each use because a slot
// starts with a null one.
pb_error *next_slot() {
  int i = g_next;
  g_next = (g_next + 1) % kSlots;
  g_err[i].text = g_errtext[i];
  return &g_err[i];
}

void vprint(const char *fmt, va_list ap) {
  char line[2048];
  size_t n = 0;
  // The prefix takes 18 characters and belongs to the call, not to each line of the text. Text
  // that does not fit in the rest of the buffer is cut, and no newline is added.
  if (g_timestamps) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    n = strftime(line, sizeof line, "%m/%d/%y %H:%M:%S ", &tm);
  }
  vsnprintf(line + n, sizeof line - n, fmt, ap);
  fputs(line, stderr);
  fflush(stderr);
}

}  // namespace

extern "C" {

const char *wjcatgets(void *, int, int, const char *dflt) { return dflt; }

void printerr(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprint(fmt, ap);
  va_end(ap);
}

void pb_dprintf(int level, const char *fmt, ...) {
  // With Debug at its initial 0, level 0 traces print and level 1 traces do not.
  if (Debug < level) return;
  va_list ap;
  va_start(ap, fmt);
  vprint(fmt, ap);
  va_end(ap);
}

void wjperror(const char *s) {
  int e = errno;
  printerr("%s: %s\n", s != nullptr ? s : "", strerror(e));
}

void print_timestamps(int on) { g_timestamps = on != 0; }

pb_error *err_set(int, int errnum) {
  pb_error *e = next_slot();
  e->code = errnum;
  snprintf(e->text, kTextMax, "%s", strerror(errnum));
  return e;
}

pb_error *err_setstr(int, int code, const char *fmt, ...) {
  pb_error *e = next_slot();
  e->code = code;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(e->text, kTextMax, fmt, ap);
  va_end(ap);
  return e;
}

void err_dup2(const pb_error *err, int *code, char **text) {
  // Success leaves the caller's code and text as they were, so both need a starting value; *text
  // must be null or malloc'd, since it is freed below.
  if (err == nullptr) return;
  *code = err->code;
  free(*text);
  *text = strdup(err->text != nullptr ? err->text : "");
}

void err_print(const pb_error *err) {
  if (err != nullptr) printerr("error %d: %s\n", err->code, err->text != nullptr ? err->text : "");
}

void setMyname(const char *argv0) {
  if (argv0 == nullptr) return;
  const char *base = argv0;
  for (const char *p = argv0; *p; ++p) {
    // Either separator starts a new base name: "/usr/sbin/vaultd" gives "vaultd".
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  g_myname = base;
}

const char *pb_myname(void) { return g_myname.c_str(); }
void wjinit(void) {}
void find_origin(const char *) {}
void locatecore(const char *) {}
void regevent(int, const pb_event *) {}

const char *find_psvcoresdir(const char *name) {
  // The result points into a shared string, so it holds only until the next call.
  g_coresdir = std::string(pb_store_root()) + "/cores/" + (name != nullptr ? name : "");
  return g_coresdir.c_str();
}

void snooze(unsigned seconds) {
  if (g_snooze != nullptr) {
    g_snooze(seconds);
    return;
  }
  // A store with the file "nosleep" only notes each wait in its journal.
  std::string root = pb_store_root();
  if (access((root + "/nosleep").c_str(), F_OK) == 0) {
    if (FILE *f = fopen((root + "/journal").c_str(), "a")) {
      fprintf(f, "snooze seconds=%u\n", seconds);
      fclose(f);
    }
    return;
  }
  struct timespec ts = {static_cast<time_t>(seconds), 0};
  // An interrupted nanosleep stores the time left in ts, so a signal neither shortens the wait nor
  // starts it over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void pb_set_snooze(void (*fn)(unsigned)) { g_snooze = fn; }

time_t pb_time(void) { return g_clock != nullptr ? g_clock() : time(nullptr); }

void pb_set_clock(time_t (*fn)(void)) { g_clock = fn; }

const char *getlocalhost(void) {
  static char host[256];
  if (gethostname(host, sizeof host - 1) != 0) snprintf(host, sizeof host, "localhost");
  // gethostname may leave a cut name without a terminator.
  host[sizeof host - 1] = 0;
  return host;
}

int wjsetsockopt(int fd, int level, int option, int value) {
  return setsockopt(fd, level, option, &value, sizeof value);
}

const char *psv_amount_bytes(uint64_t n) {
  static char buf[32];
  static const char *const units[] = {"KB", "MB", "GB", "TB"};
  if (n < 1024) {
    snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
    return buf;
  }
  double v = static_cast<double>(n) / 1024.0;
  int u = 0;
  // 1536 gives "1.5 KB"; 1048576 is divided twice and gives "1.0 MB". The limit on u keeps larger
  // amounts in TB. The next call overwrites the buffer.
  while (v >= 1024.0 && u < 3) {
    v /= 1024.0;
    ++u;
  }
  snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

namespace {
uint8_t g_identity[32];
bool g_have_identity = false;
}  // namespace

void pb_auth_register(const uint8_t *identity) {
  memcpy(g_identity, identity, sizeof g_identity);
  g_have_identity = true;
}

pb_error *pb_auth_check(const void *token, unsigned len) {
  bool ok = g_have_identity && token != nullptr && len == sizeof g_identity;
  if (ok) {
    unsigned diff = 0;
    const uint8_t *t = static_cast<const uint8_t *>(token);
    // Collects the differences of all 32 bytes instead of stopping at the first, so the loop's
    // time does not depend on where they differ. The length check above keeps the reads within the
    // token.
    for (size_t i = 0; i < sizeof g_identity; ++i) diff |= t[i] ^ g_identity[i];
    ok = diff == 0;
  }
  return ok ? nullptr : err_setstr(0, EACCES, "authentication failed");
}

const char *pb_store_root(void) {
  // Read anew on each call, so a changed variable takes effect at once; an empty value counts as
  // unset. The result may point into the environment, so copy it before changing the variable.
  const char *r = getenv("TAVL_SM_ROOT");
  return r != nullptr && *r != 0 ? r : "/var/lib/taverlin/sm";
}

}  // extern "C"
