// Named pipes of the Win32 stand-in over Unix stream sockets.
#include "win32/w32_pipes.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "win32/w32_core.h"
#include "win32/w32_process.h"

namespace {

// The server side of one pipe name in this process: the listening socket
// (while an instance waits for a client) and the instance counts.
struct pipe_name {
  std::string path;
  int listen_fd = -1;
  int instances = 0;
  int waiting = 0;  // instances without a client yet
  DWORD max_instances = 0;
  bool message = false;  // message type: a SOCK_SEQPACKET socket
  dev_t dev = 0;    // the socket file this process made
  ino_t ino = 0;
};

std::mutex g_mu;
std::map<std::string, std::shared_ptr<pipe_name>> g_names;
std::atomic<unsigned> g_tmp_seq{0};

enum op_kind { OP_NONE, OP_READ, OP_CONNECT };

struct pipe_obj {
  std::shared_ptr<pipe_name> name;  // server instances only
  int fd = -1;                      // the connection; -1 before a client came
  DWORD access = 0;
  bool overlapped = false;
  bool message = false;       // the connection keeps message boundaries
  bool read_message = false;  // PIPE_READMODE_MESSAGE was set
  std::mutex mu;  // the pending operation
  op_kind pending = OP_NONE;
  LPOVERLAPPED pending_ov = nullptr;
  void *pending_buf = nullptr;
  DWORD pending_count = 0;
};

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

HANDLE fail_handle(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

// sockaddr_un of a path; a path longer than sun_path is reached through the
// descriptor of its folder (/proc/self/fd/N/name), *dirfd then holds it.
bool make_addr(const std::string &path, sockaddr_un *addr, int *dirfd) {
  *dirfd = -1;
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::string use = path;
  if (use.size() >= sizeof addr->sun_path) {
    size_t slash = path.rfind('/');
    *dirfd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*dirfd < 0) return false;
    use = "/proc/self/fd/" + std::to_string(*dirfd) + path.substr(slash);
    if (use.size() >= sizeof addr->sun_path) {
      close(*dirfd);
      *dirfd = -1;
      errno = ENAMETOOLONG;
      return false;
    }
  }
  memcpy(addr->sun_path, use.c_str(), use.size() + 1);
  return true;
}

// A listening socket at the name's path, made under a private name and
// renamed into place, so that a client never sees the pipe missing while a
// listener is replaced. Called with g_mu held. 0, or a Win32 error.
DWORD start_listener(pipe_name *p) {
  int fd = socket(AF_UNIX, (p->message ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return w32_error_from_errno(errno);
  std::string tmp = p->path + ".~" + std::to_string(getpid()) + "." + std::to_string(g_tmp_seq++);
  sockaddr_un addr;
  int dirfd;
  DWORD err = 0;
  if (!make_addr(tmp, &addr, &dirfd)) {
    err = w32_error_from_errno(errno);
  } else {
    unlink(tmp.c_str());
    if (bind(fd, (sockaddr *)&addr, sizeof addr) != 0 || listen(fd, (int)p->max_instances) != 0)
      err = w32_error_from_errno(errno);
    if (dirfd >= 0) close(dirfd);
  }
  struct stat st;
  // Every local user may connect (the server authenticates its clients).
  if (!err && (chmod(tmp.c_str(), 0666) != 0 || stat(tmp.c_str(), &st) != 0 || rename(tmp.c_str(), p->path.c_str()) != 0))
    err = w32_error_from_errno(errno);
  if (err) {
    unlink(tmp.c_str());
    close(fd);
    return err;
  }
  p->listen_fd = fd;
  p->dev = st.st_dev;
  p->ino = st.st_ino;
  return 0;
}

// Removes the socket file when it is still the one this process made.
void remove_socket_file(const pipe_name *p) {
  struct stat st;
  if (lstat(p->path.c_str(), &st) == 0 && st.st_dev == p->dev && st.st_ino == p->ino) unlink(p->path.c_str());
}

BOOL pipe_close(void *obj) {
  pipe_obj *o = (pipe_obj *)obj;
  if (o->fd >= 0) close(o->fd);
  if (o->name) {
    std::lock_guard<std::mutex> g(g_mu);
    pipe_name *p = o->name.get();
    if (o->fd < 0) p->waiting--;
    p->instances--;
    if (p->waiting == 0 && p->listen_fd >= 0) {
      close(p->listen_fd);
      p->listen_fd = -1;
    }
    if (p->instances == 0) {
      remove_socket_file(p);
      g_names.erase(p->path);
    }
  }
  delete o;
  return TRUE;
}

// One receive: bytes (0 when the count is 0), or -1 with the Win32 error.
// On a message connection one receive is one message; a message longer
// than the count gives its first count bytes and ERROR_MORE_DATA.
int64_t receive(int fd, void *buf, DWORD count, bool nowait, DWORD *err, bool message = false) {
  if (count == 0 && !message) return 0;
  ssize_t n = recv(fd, buf, count, (nowait ? MSG_DONTWAIT : 0) | (message ? MSG_TRUNC : 0));
  if (message && n > (ssize_t)count) {
    *err = ERROR_MORE_DATA;
    return -2;
  }
  if (n > 0) return n;
  if (n == 0 || errno == ECONNRESET || errno == EPIPE) *err = ERROR_BROKEN_PIPE;
  else if (errno == EAGAIN || errno == EWOULDBLOCK) *err = ERROR_IO_PENDING;
  else *err = w32_error_from_errno(errno);
  return -1;
}

void complete(LPOVERLAPPED ov, DWORD status, DWORD n) {
  if (!ov) return;
  ov->Internal = status;
  ov->InternalHigh = n;
}

BOOL pipe_read(void *obj, void *buf, DWORD count, DWORD *got, LPOVERLAPPED ov) {
  pipe_obj *o = (pipe_obj *)obj;
  if (!(o->access & GENERIC_READ)) return fail(ERROR_ACCESS_DENIED);
  if (o->fd < 0) return fail(ERROR_PIPE_LISTENING);
  std::lock_guard<std::mutex> g(o->mu);
  if (o->pending != OP_NONE) return fail(ERROR_INVALID_PARAMETER);
  DWORD err = 0;
  int64_t n = receive(o->fd, buf, count, o->overlapped && ov, &err, o->message);
  if (n == -2) {
    *got = count;
    complete(ov, ERROR_MORE_DATA, count);
    return fail(ERROR_MORE_DATA);
  }
  if (n < 0 && err == ERROR_IO_PENDING) {
    o->pending = OP_READ;
    o->pending_ov = ov;
    o->pending_buf = buf;
    o->pending_count = count;
    complete(ov, ERROR_IO_PENDING, 0);
    return fail(ERROR_IO_PENDING);
  }
  if (n < 0) {
    complete(ov, err, 0);
    return fail(err);
  }
  *got = (DWORD)n;
  complete(ov, 0, (DWORD)n);
  return TRUE;
}

BOOL pipe_write(void *obj, const void *buf, DWORD count, DWORD *put, LPOVERLAPPED ov) {
  pipe_obj *o = (pipe_obj *)obj;
  if (!(o->access & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
  if (o->fd < 0) return fail(ERROR_PIPE_LISTENING);
  DWORD done = 0;
  while (done < count) {
    ssize_t n = send(o->fd, (const char *)buf + done, count - done, MSG_NOSIGNAL);
    if (n < 0) {
      DWORD err = errno == EPIPE || errno == ECONNRESET ? ERROR_NO_DATA : w32_error_from_errno(errno);
      if (errno == EINTR && done > 0) continue;
      *put = done;
      complete(ov, err, done);
      return fail(err);
    }
    done += (DWORD)n;
  }
  *put = done;
  complete(ov, 0, done);
  return TRUE;
}

const w32_handle_ops k_pipe_ops = {"pipe", pipe_close, nullptr, pipe_read, pipe_write};

// Takes a client for a waiting instance: 0, ERROR_IO_PENDING when none is
// there and nowait, or a Win32 error.
DWORD take_client(pipe_obj *o, bool nowait) {
  int lfd;
  {
    std::lock_guard<std::mutex> g(g_mu);
    lfd = o->name->listen_fd;  // stays open while this instance waits
  }
  if (lfd < 0) return ERROR_BAD_PIPE;
  for (;;) {
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      std::lock_guard<std::mutex> g(g_mu);
      o->fd = fd;
      pipe_name *p = o->name.get();
      p->waiting--;
      if (p->waiting == 0) {  // every instance is busy: clients now see it so
        close(p->listen_fd);
        p->listen_fd = -1;
      }
      return 0;
    }
    if (errno == EINTR) return WSAEINTR;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return w32_error_from_errno(errno);
    if (nowait) return ERROR_IO_PENDING;
    pollfd pfd{lfd, POLLIN, 0};
    if (poll(&pfd, 1, -1) < 0 && errno == EINTR) return WSAEINTR;
  }
}

// A name after \\host\pipe\ that is one path component.
bool valid_component(const std::string &n) {
  if (n.empty() || n == "." || n == "..") return false;
  return n.find('/') == std::string::npos && n.find('\\') == std::string::npos;
}

bool local_host(const std::string &host) {
  if (host == ".") return true;
  char buf[64];
  DWORD size = sizeof buf;
  return GetComputerNameA(buf, &size) && strcasecmp(buf, host.c_str()) == 0;
}

}  // namespace

bool w32_pipe_name_is(const char *name) { return name && name[0] == '\\' && name[1] == '\\'; }

std::string w32_pipe_path(const char *name) {
  if (!w32_pipe_name_is(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return std::string();
  }
  std::string rest(name + 2);
  size_t cut = rest.find('\\');
  if (cut == std::string::npos || cut == 0) {
    SetLastError(ERROR_BAD_NETPATH);
    return std::string();
  }
  std::string host = rest.substr(0, cut);
  rest = rest.substr(cut + 1);
  if (strncasecmp(rest.c_str(), "pipe\\", 5) != 0 || !local_host(host)) {
    SetLastError(ERROR_BAD_NETPATH);
    return std::string();
  }
  std::string pipe = rest.substr(5);
  if (!valid_component(pipe)) {
    SetLastError(ERROR_INVALID_NAME);
    return std::string();
  }
  // The pipe folder is open to every user's servers and sticky: no user
  // can remove or replace another's pipe.
  std::string dir = w32_root_path("pipe");
  if (mkdir(dir.c_str(), 0700) == 0) chmod(dir.c_str(), 01777);
  return dir + "/" + pipe;
}

namespace {

// Connects a socket of the type to the pipe's path: the descriptor, or -1
// with the errno of the failure.
int connect_pipe(const std::string &path, int type, bool inherit) {
  int fd = socket(AF_UNIX, type | (inherit ? 0 : SOCK_CLOEXEC), 0);
  if (fd < 0) return -1;
  sockaddr_un addr;
  int dirfd;
  if (!make_addr(path, &addr, &dirfd)) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  // A non-blocking connect: a full queue is a busy pipe, not a wait.
  int fl = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  int rc;
  do {
    rc = connect(fd, (sockaddr *)&addr, sizeof addr);
  } while (rc != 0 && errno == EINTR);
  int err = errno;
  if (dirfd >= 0) close(dirfd);
  if (rc != 0) {
    close(fd);
    errno = err;
    return -1;
  }
  fcntl(fd, F_SETFL, fl);
  return fd;
}

// The pipe folder must belong to this user or root, and be sticky when
// others can write it, so that no other user can replace a pipe in it.
bool folder_safe(const std::string &path) {
  struct stat st;
  std::string dir = path.substr(0, path.rfind('/'));
  if (stat(dir.c_str(), &st) != 0) return false;
  return (st.st_uid == 0 || st.st_uid == geteuid()) && (!(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX));
}

}  // namespace

HANDLE w32_pipe_open(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                     DWORD flags) {
  (void)share;
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return fail_handle(ERROR_INVALID_PARAMETER);
  std::string path = w32_pipe_path(name);
  if (path.empty()) return INVALID_HANDLE_VALUE;
  if (!folder_safe(path)) return fail_handle(ERROR_ACCESS_DENIED);
  bool inherit = sa && sa->bInheritHandle;
  bool message = false;
  int fd = connect_pipe(path, SOCK_STREAM, inherit);
  if (fd < 0 && errno == EPROTOTYPE) {  // a message-type pipe
    message = true;
    fd = connect_pipe(path, SOCK_SEQPACKET, inherit);
  }
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return fail_handle(ERROR_FILE_NOT_FOUND);
    if (err == ECONNREFUSED || err == EAGAIN || err == EWOULDBLOCK) return fail_handle(ERROR_PIPE_BUSY);
    return fail_handle(w32_error_from_errno(err));
  }
  pipe_obj *o = new pipe_obj;
  o->fd = fd;
  o->message = message;
  o->access = access & (GENERIC_READ | GENERIC_WRITE);
  o->overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
  HANDLE h = w32_handle_add(W32_KIND_PIPE, &k_pipe_ops, o);
  if (!h) {
    pipe_close(o);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(0);
  return h;
}

extern "C" HANDLE CreateNamedPipeA(LPCSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                                   DWORD out_size, DWORD in_size, DWORD default_timeout,
                                   LPSECURITY_ATTRIBUTES sa) {
  (void)out_size;
  (void)in_size;
  (void)default_timeout;
  (void)sa;
  if (W32_FAULT("CreateNamedPipeA")) return INVALID_HANDLE_VALUE;
  if (!name) return fail_handle(ERROR_INVALID_PARAMETER);
  DWORD dir = open_mode & PIPE_ACCESS_DUPLEX;
  if (dir == 0 || max_instances == 0 || max_instances > PIPE_UNLIMITED_INSTANCES ||
      (pipe_mode & PIPE_NOWAIT) || ((pipe_mode & PIPE_READMODE_MESSAGE) && !(pipe_mode & PIPE_TYPE_MESSAGE)))
    return fail_handle(ERROR_INVALID_PARAMETER);
  std::string path = w32_pipe_path(name);
  if (path.empty()) return INVALID_HANDLE_VALUE;

  std::shared_ptr<pipe_name> p;
  {
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_names.find(path);
    if (it == g_names.end()) {
      p = std::make_shared<pipe_name>();
      p->path = path;
      p->max_instances = max_instances;
      p->message = (pipe_mode & PIPE_TYPE_MESSAGE) != 0;
    } else {
      p = it->second;
      if (p->message != ((pipe_mode & PIPE_TYPE_MESSAGE) != 0)) return fail_handle(ERROR_ACCESS_DENIED);
      if ((DWORD)p->instances >= p->max_instances) return fail_handle(ERROR_PIPE_BUSY);
    }
    if (p->listen_fd < 0) {
      if (DWORD err = start_listener(p.get())) return fail_handle(err);
    }
    p->instances++;
    p->waiting++;
    g_names[path] = p;
  }
  pipe_obj *o = new pipe_obj;
  o->name = p;
  o->message = p->message;
  o->read_message = (pipe_mode & PIPE_READMODE_MESSAGE) != 0;
  o->access = (dir & PIPE_ACCESS_INBOUND ? GENERIC_READ : 0) | (dir & PIPE_ACCESS_OUTBOUND ? GENERIC_WRITE : 0);
  o->overlapped = (open_mode & FILE_FLAG_OVERLAPPED) != 0;
  HANDLE h = w32_handle_add(W32_KIND_PIPE, &k_pipe_ops, o);
  if (!h) {
    pipe_close(o);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(0);
  return h;
}

extern "C" BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED ov) {
  if (W32_FAULT("ConnectNamedPipe")) return FALSE;
  w32_handle_ref r = w32_handle_get(pipe, W32_KIND_PIPE);
  if (!r) return FALSE;
  pipe_obj *o = (pipe_obj *)r.obj();
  if (!o->name || o->fd >= 0) return fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> g(o->mu);
  if (o->pending != OP_NONE) return fail(ERROR_INVALID_PARAMETER);
  DWORD err = take_client(o, o->overlapped && ov);
  if (err == ERROR_IO_PENDING) {
    o->pending = OP_CONNECT;
    o->pending_ov = ov;
    complete(ov, ERROR_IO_PENDING, 0);
    return fail(ERROR_IO_PENDING);
  }
  complete(ov, err, 0);
  return err ? fail(err) : TRUE;
}

extern "C" BOOL GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD done, BOOL wait) {
  if (W32_FAULT("GetOverlappedResult")) return FALSE;
  if (!ov || !done) return fail(ERROR_INVALID_PARAMETER);
  w32_handle_ref r = w32_handle_get(h, W32_KIND_ANY);
  if (!r) return FALSE;
  if (r.kind() == W32_KIND_PIPE) {
    pipe_obj *o = (pipe_obj *)r.obj();
    std::lock_guard<std::mutex> g(o->mu);
    if (o->pending != OP_NONE && o->pending_ov == ov) {
      DWORD err = 0;
      DWORD n = 0;
      if (o->pending == OP_CONNECT) {
        err = take_client(o, !wait);
      } else {
        // A message read keeps the message rules: a longer message fills
        // the buffer and ends in ERROR_MORE_DATA.
        int64_t got = receive(o->fd, o->pending_buf, o->pending_count, !wait, &err, o->message);
        if (got >= 0) n = (DWORD)got;
        else if (got == -2) n = o->pending_count;
      }
      if (err == ERROR_IO_PENDING) return fail(ERROR_IO_INCOMPLETE);
      o->pending = OP_NONE;
      complete(ov, err, n);
    }
  }
  // Everything else completed when it was issued; the record holds its end.
  *done = (DWORD)ov->InternalHigh;
  if (ov->Internal == ERROR_IO_PENDING) return fail(ERROR_IO_INCOMPLETE);
  if (ov->Internal != 0) return fail((DWORD)ov->Internal);
  return TRUE;
}

extern "C" BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD max_collection, LPDWORD timeout) {
  (void)max_collection;
  (void)timeout;
  if (W32_FAULT("SetNamedPipeHandleState")) return FALSE;
  w32_handle_ref r = w32_handle_get(pipe, W32_KIND_PIPE);
  if (!r) return FALSE;
  pipe_obj *o = (pipe_obj *)r.obj();
  if (mode) {
    if (*mode & ~(PIPE_READMODE_MESSAGE | PIPE_NOWAIT)) return fail(ERROR_INVALID_PARAMETER);
    if (*mode & PIPE_NOWAIT) return fail(ERROR_INVALID_PARAMETER);
    bool msg = (*mode & PIPE_READMODE_MESSAGE) != 0;
    if (msg && !o->message) return fail(ERROR_INVALID_PARAMETER);
    o->read_message = msg;
  }
  SetLastError(0);
  return TRUE;
}

extern "C" BOOL TransactNamedPipe(HANDLE pipe, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD got,
                                  LPOVERLAPPED ov) {
  if (W32_FAULT("TransactNamedPipe")) return FALSE;
  if (ov || !got || (!in && in_size) || (!out && out_size)) return fail(ERROR_INVALID_PARAMETER);
  *got = 0;
  w32_handle_ref r = w32_handle_get(pipe, W32_KIND_PIPE);
  if (!r) return FALSE;
  pipe_obj *o = (pipe_obj *)r.obj();
  if (o->fd < 0) return fail(ERROR_PIPE_LISTENING);
  if (!o->read_message || (o->access & (GENERIC_READ | GENERIC_WRITE)) != (GENERIC_READ | GENERIC_WRITE))
    return fail(ERROR_BAD_PIPE);
  std::lock_guard<std::mutex> g(o->mu);
  if (o->pending != OP_NONE) return fail(ERROR_PIPE_BUSY);
  ssize_t n;
  do {
    n = send(o->fd, in, in_size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(errno == EPIPE || errno == ECONNRESET ? ERROR_BROKEN_PIPE : w32_error_from_errno(errno));
  // The reply is awaited at most W32_PIPE_REPLY_WAIT_MS: a server that
  // takes the request and never answers must not hold its client for ever.
  // A reply is first awaited W32_PIPE_DEFAULT_WAIT_MS on the real clock (the
  // usual answer comes well within it and costs no Sleep), then in steps
  // through the replaceable clock and Sleep up to the bound.
  const int64_t end = w32_now_ms() + W32_PIPE_REPLY_WAIT_MS;
  pollfd first{o->fd, POLLIN, 0};
  while (poll(&first, 1, W32_PIPE_DEFAULT_WAIT_MS) < 0 && errno == EINTR) {
  }
  DWORD err = 0;
  int64_t m;
  for (;;) {
    m = receive(o->fd, out, out_size, true, &err, true);
    if (m == -1 && err == ERROR_IO_PENDING) {
      if (w32_now_ms() >= end) return fail(ERROR_SEM_TIMEOUT);
      Sleep(W32_PIPE_WAIT_STEP_MS);
      continue;
    }
    if (m == -1 && err == WSAEINTR) continue;
    break;
  }
  if (m == -2) {
    *got = out_size;
    return fail(ERROR_MORE_DATA);
  }
  if (m == 0) return fail(ERROR_BROKEN_PIPE);  // the peer closed
  if (m < 0) return fail(err);
  *got = (DWORD)m;
  SetLastError(0);
  return TRUE;
}

extern "C" BOOL WaitNamedPipeA(LPCSTR name, DWORD timeout) {
  if (W32_FAULT("WaitNamedPipeA")) return FALSE;
  if (!name) return fail(ERROR_INVALID_PARAMETER);
  std::string path = w32_pipe_path(name);
  if (path.empty()) return FALSE;
  if (timeout == NMPWAIT_USE_DEFAULT_WAIT) timeout = W32_PIPE_DEFAULT_WAIT_MS;
  int64_t end = w32_now_ms() + (int64_t)timeout;
  for (;;) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return fail(ERROR_FILE_NOT_FOUND);
    // The pipe is free unless this process holds it with every instance
    // connected; a pipe of another process counts as free.
    {
      std::lock_guard<std::mutex> g(g_mu);
      auto it = g_names.find(path);
      if (it == g_names.end() || it->second->waiting > 0) return TRUE;  // another process's, or free here
    }
    if (timeout != NMPWAIT_WAIT_FOREVER && w32_now_ms() >= end) return fail(ERROR_SEM_TIMEOUT);
    Sleep(W32_PIPE_WAIT_STEP_MS);
  }
}
