// File calls of the archive checker's work directory: every call interrupted
// by a signal is repeated (close never is), nothing is opened through a
// symbolic link, and what is created belongs to the owner alone (files 0600,
// directories 0700), whatever the process's umask allows.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

enum { ARC_FILE_MODE = 0600, ARC_DIR_MODE = 0700 };

inline int arc_sys_open(const char *path, int flags) {
  int fd;
  do {
    fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, ARC_FILE_MODE);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Bytes moved; less than n only at the end of the file or on an error (errno).
inline ssize_t arc_sys_read(int fd, void *buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = read(fd, (char *)buf + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return done ? (ssize_t)done : -1;
    if (r == 0) break;
    done += (size_t)r;
  }
  return (ssize_t)done;
}

inline ssize_t arc_sys_write(int fd, const void *buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, (const char *)buf + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return done ? (ssize_t)done : -1;
    done += (size_t)w;
  }
  return (ssize_t)done;
}

inline int arc_sys_mkdir(const char *path) {
  int r;
  do {
    r = mkdir(path, ARC_DIR_MODE);
  } while (r != 0 && errno == EINTR);
  return r;
}

// 0 when the path can be read and written.
inline int arc_sys_access_rw(const char *path) {
  int r;
  do {
    r = access(path, R_OK | W_OK);
  } while (r != 0 && errno == EINTR);
  return r;
}
