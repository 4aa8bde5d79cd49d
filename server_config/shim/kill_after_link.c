// A preload library for the kill tests: link() and linkat() do their work
// and then kill the process (SIGKILL), the way a crash or a power cut would
// end it between the two steps of a move done as link and unlink.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

int link(const char *from, const char *to) {
  int (*real)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "link");
  int rc = real ? real(from, to) : -1;
  kill(getpid(), SIGKILL);
  return rc;
}

int linkat(int fromdir, const char *from, int todir, const char *to, int flags) {
  int (*real)(int, const char *, int, const char *, int) =
      (int (*)(int, const char *, int, const char *, int))dlsym(RTLD_NEXT, "linkat");
  int rc = real ? real(fromdir, from, todir, to, flags) : -1;
  kill(getpid(), SIGKILL);
  return rc;
}
