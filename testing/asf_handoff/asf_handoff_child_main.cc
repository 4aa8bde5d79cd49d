// asf_handoff_child [SEND REPLY]: the child of the hand-off tests.
//
// Initialises the network layer with the restore flags and a caller area
// for a client association, then prints one line:
//   none                      no client association was handed over
//   restored FD...            one was; FD... the descriptors this process
//                             holds besides 0, 1 and 2, each with "c" when
//                             it is close-on-exec (e.g. "5c")
// With SEND and REPLY it then sends SEND on the restored association,
// receives until it has as many bytes as REPLY, prints "got TEXT" and
// releases the association. Exit status 0 when every step worked and the
// reply equals REPLY; 1 when a step failed (the status on stderr); 3 when
// SEND was given but no client was restored.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "net/asf_assoc.h"
#include "net/asf_request.h"
#include "net/asf_tool_env.h"

namespace {

int32_t run(asf_assoc *a, asf_request_block *req) { return asftest::call(a, req, -1).status; }

int32_t failed(const char *step, int32_t status) {
  fprintf(stderr, "asf_handoff_child: %s: status %d\n", step, status);
  return 1;
}

// The descriptors above 2, in the order the system lists them.
std::string descriptors() {
  std::string out;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return "?";
  const int own = dirfd(d);
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd <= 2 || fd == own) continue;
    int fl = fcntl(fd, F_GETFD);
    out += " " + std::to_string(fd) + ((fl >= 0 && (fl & FD_CLOEXEC)) ? "c" : "");
  }
  closedir(d);
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 1 && argc != 3) {
    fprintf(stderr, "usage: asf_handoff_child [SEND REPLY]\n");
    return 2;
  }
  char area[2] = {0, 0};
  asf_driver_startup_rec rec{};
  asf_request_block req{};
  asftest::init_request(&req, &rec, ASF_INIT_CREATE | ASF_INIT_RESTORE);
  req.p.init.handoff_areas[2] = area;
  int32_t st = run(nullptr, &req);
  if (st != 0) return failed("initialise", st);
  asf_assoc *a = req.p.init.handoff_results[2];
  if (!a) {
    printf("none\n");
  } else {
    printf("restored%s\n", descriptors().c_str());
  }
  fflush(stdout);
  int rc = 0;
  if (argc == 3) {
    if (!a) return 3;
    const std::string send = argv[1], want = argv[2];
    if ((st = asftest::send_text(a, send, -1)) != 0) return failed("send", st);
    const std::string got = asftest::receive_text(a, want.size());
    printf("got %s\n", got.c_str());
    asf_request_size(ASF_RELEASE, &req);
    if ((st = run(a, &req)) != 0) return failed("release", st);
    rc = got == want ? 0 : 1;
  }
  asf_request_size(ASF_TERMINATE, &req);
  if ((st = run(nullptr, &req)) != 0) return failed("terminate", st);
  return rc;
}
