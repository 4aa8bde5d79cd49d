// Hand-off of the process-wide words and the associations to a child.
#include "net/asf_handoff.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "net/asf_assoc.h"
#include "net/asf_records.h"
#include "runtime/env_settings.h"
#include "runtime/rt_tls.h"

namespace {

void set_status(asf_control_block *cb, int32_t status, int32_t secondary = 0) {
  cb->status = status;
  cb->secondary = secondary;
}

int32_t handoff_failed(asf_control_block *cb) {
  set_status(cb, ASF_E_HANDOFF, errno);
  return -1;
}

void put32(unsigned char *p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

int32_t get32(const unsigned char *p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// The descriptor a variable publishes, or -1 when it is unset or empty;
// -2 when its value is not a descriptor number.
int32_t published_fd(const char *var) {
  const char *v = env_get(var);
  if (!v || !*v) return -1;
  char *end = nullptr;
  errno = 0;
  long fd = strtol(v, &end, 10);
  if (errno || *end || fd < 0 || fd > 0x7fffffff) return -2;
  return static_cast<int32_t>(fd);
}

// Reads up to n bytes, repeating while interrupted: the count, or -1.
ssize_t read_all(int fd, unsigned char *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

asf_assoc *role_list(asf_global *g, int32_t role) {
  switch (role) {
    case 1: return g->clients;
    case 2: return g->accepted;
    case 3: return g->listeners;
    default: return nullptr;
  }
}

}  // namespace

const char *asf_handoff_variable(int32_t role_code) {
  static const char *const names[] = {"ASF_G", "ASF_C", "ASF_S", "ASF_L"};
  return role_code >= 0 && role_code <= 3 ? names[role_code] : nullptr;
}

extern "C" int32_t asf_handoff_publish(asf_control_block *ctl, int32_t role_code,
                                       const void *data, int32_t length) {
  const char *var = asf_handoff_variable(role_code);
  if (!var || length < 0 || length > 4096) {
    set_status(ctl, ASF_E_HANDOFF);
    return -1;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return handoff_failed(ctl);
  errno = 0;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  size_t done = 0;
  while (done < static_cast<size_t>(length)) {
    ssize_t w = write(fds[1], p + done, static_cast<size_t>(length) - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      int e = errno;
      close(fds[0]);
      close(fds[1]);
      errno = e;
      return handoff_failed(ctl);
    }
    done += static_cast<size_t>(w);
  }
  if (close(fds[1]) != 0) {
    int e = errno;
    close(fds[0]);
    errno = e;
    return handoff_failed(ctl);
  }
  // The read end is the one descriptor the child is meant to inherit.
  int fl = fcntl(fds[0], F_GETFD);
  char value[16];
  snprintf(value, sizeof value, "%d", fds[0]);
  if (fl < 0 || fcntl(fds[0], F_SETFD, fl & ~FD_CLOEXEC) != 0 || setenv(var, value, 1) != 0) {
    int e = errno;
    close(fds[0]);
    errno = e;
    return handoff_failed(ctl);
  }
  return 0;
}

extern "C" int32_t asf_handoff_save_global(asf_control_block *ctl) {
  asf_global *g = asf_global_state;
  if (!g) {
    set_status(ctl, ASF_E_NO_GLOBAL);
    return -1;
  }
  unsigned char rec[ASF_HANDOFF_GLOBAL_BYTES];
  put32(rec, ASF_HANDOFF_GLOBAL_BYTES);
  put32(rec + 4, g->option4_word);
  put32(rec + 8, g->option4_copy);
  put32(rec + 12, g->terminating);
  put32(rec + 16, g->kept_a[0]);
  put32(rec + 20, g->kept_a[1]);
  put32(rec + 24, 0);
  return asf_handoff_publish(ctl, 0, rec, sizeof rec);
}

extern "C" int32_t asf_handoff_save(int32_t role, asf_control_block *ctl) {
  asf_global *g = asf_global_state;
  if (!g) {
    set_status(ctl, ASF_E_NO_GLOBAL);
    return -1;
  }
  asf_assoc *a = role_list(g, role);
  if (!a) return 0;
  if (!asf_assoc_valid(a) || !a->priv) {
    set_status(ctl, ASF_E_BAD_ASSOC);
    return -1;
  }
  if (a->priv->next) {
    set_status(ctl, ASF_E_HANDOFF_MANY);
    return -1;
  }
  // The image of an open association (its parameters, peer identity,
  // protocol record and driver state) is written by the protocol machine's
  // save, which this layer does not have yet: such an association is not
  // handed off.
  set_status(ctl, ASF_E_HANDOFF);
  return -1;
}

extern "C" int32_t asf_handoff_restore_global(asf_control_block *ctl) {
  int32_t fd = published_fd("ASF_G");
  if (fd == -1) return 0;
  if (fd < 0) {
    set_status(ctl, ASF_E_HANDOFF);
    return -1;
  }
  unsigned char rec[ASF_HANDOFF_GLOBAL_BYTES];
  ssize_t n = read_all(fd, rec, sizeof rec);
  int e = errno;
  close(fd);
  unsetenv("ASF_G");
  if (n != ASF_HANDOFF_GLOBAL_BYTES || get32(rec) != ASF_HANDOFF_GLOBAL_BYTES) {
    errno = n < 0 ? e : 0;
    return handoff_failed(ctl);
  }
  asf_global *g = asf_global_state;
  if (!g) {
    set_status(ctl, ASF_E_NO_GLOBAL);
    return -1;
  }
  g->option4_word = get32(rec + 4);
  g->option4_copy = get32(rec + 8);
  g->terminating = get32(rec + 12);
  g->kept_a[0] = get32(rec + 16);
  g->kept_a[1] = get32(rec + 20);
  return 0;
}

extern "C" int32_t asf_handoff_restore(int32_t role, asf_control_block *ctl, asf_init_params *p) {
  // Result slots: 0 listener, 1 accepted, 2 client; variables by role code.
  int32_t slot = role == 1 ? 2 : role == 2 ? 1 : 0;
  if (!p || !p->handoff_areas[slot]) return 0;
  int32_t fd = published_fd(asf_handoff_variable(role));
  if (fd == -1) return 0;
  // An association image is rebuilt by the protocol machine's restore,
  // which this layer does not have yet.
  set_status(ctl, ASF_E_HANDOFF);
  return -1;
}
