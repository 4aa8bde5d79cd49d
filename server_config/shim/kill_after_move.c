// A preload library for the kill tests: renameat2(), link() and linkat() do
// their work and then kill the process (SIGKILL), the way a crash or a power
// cut would end it right after a file has moved and before the steps that
// follow (a move without a replacing rename is a link and an unlink).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

int renameat2(int fromdir, const char *from, int todir, const char *to, unsigned int flags) {
  int (*real)(int, const char *, int, const char *, unsigned int) =
      (int (*)(int, const char *, int, const char *, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  int rc = real ? real(fromdir, from, todir, to, flags) : -1;
  kill(getpid(), SIGKILL);
  return rc;
}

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
