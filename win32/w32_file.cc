// Files of the Win32 stand-in over Linux file descriptors.
#include "win32/w32_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "win32/w32_core.h"
#include "win32/w32_pipes.h"

namespace {

// Maps Win32 file handles to Linux descriptors. CreateFileA picks a registered opener, a pipe, a
// directory or a plain file by the name; for the last two it wraps the descriptor in an object and
// registers it with the handle table. ReadFile and WriteFile accept handles of any kind and go
// through the kind's operation table, which for files leads to file_move and then transfer. The
// file pointer is the kernel's own, so SetFilePointer and SetEndOfFile see what synchronous
// transfers did. The opener list and the cached standard handles are shared state, each under its
// own mutex.
struct file_obj {
  int fd;
  // The rights asked for at open. They are tested before the system call, because the kernel's
  // EBADF for a wrong right would come out as ERROR_INVALID_HANDLE instead of ERROR_ACCESS_DENIED.
  DWORD access;
  DWORD share;
  DWORD flags;
  bool owned;    // false for the standard handles
  bool is_dir;
  bool regular;  // a regular file: reads and writes transfer the whole count
};

// Takes the error as a value, so a caller with cleanup to do saves errno first. The FALSE lets
// callers fail in one return statement.
BOOL fail_errno(int err) {
  SetLastError(w32_error_from_errno(err));
  return FALSE;
}

BOOL file_close(void *p) {
  file_obj *f = (file_obj *)p;
  int rc = 0, err = 0;
  // Linux releases the descriptor even when close reports EINTR, so EINTR
  // is a success and close is never repeated.
  if (f->owned && close(f->fd) != 0 && errno != EINTR) {
    rc = -1;
    // Saved because the delete below may change errno. The object goes away even when close
    // failed.
    err = errno;
  }
  delete f;
  if (rc != 0) return fail_errno(err);
  return TRUE;
}

// One transfer at an offset (pos >= 0) or at the file pointer (pos < 0);
// regular files loop over short transfers. -1 with errno on failure;
// EINTR fails only when nothing was transferred yet.
template <typename Buf, typename Op>
int64_t transfer(const file_obj *f, Buf buf, DWORD count, int64_t pos, Op op) {
  DWORD done = 0;
  while (done < count) {
    // The offset advances with the bytes moved: 10 bytes at 100 with 4 moved ask next for 6 at
    // 104. A negative position stays -1, since the kernel advances the file pointer itself.
    ssize_t n = op(f->fd, buf + done, count - done, pos < 0 ? -1 : pos + done);
    if (n < 0) {
      if (errno == EINTR && done > 0) continue;
      return -1;
    }
    // End of file: the shorter count is the result, not an error.
    if (n == 0) break;
    done += (DWORD)n;
    // A pipe or terminal gets one transfer only; looping for the full count could block although
    // data has already arrived.
    if (!f->regular) break;
  }
  return done;
}

// pread leaves the file pointer alone. A descriptor that cannot seek answers ESPIPE, and its
// offset is then ignored in favour of a plain read.
ssize_t do_read(int fd, char *b, size_t n, int64_t pos) {
  if (pos < 0) return read(fd, b, n);
  ssize_t r = pread(fd, b, n, (off_t)pos);
  if (r < 0 && errno == ESPIPE) r = read(fd, b, n);
  return r;
}

// The fallback cannot write data twice, because pwrite moved nothing when it reported ESPIPE.
ssize_t do_write(int fd, const char *b, size_t n, int64_t pos) {
  if (pos < 0) return write(fd, b, n);
  ssize_t r = pwrite(fd, b, n, (off_t)pos);
  if (r < 0 && errno == ESPIPE) r = write(fd, b, n);
  return r;
}

// The high word is widened before the shift, as shifting a 32-bit value by 32 is undefined.
// OffsetHigh 1 and Offset 5 give 4294967301.
int64_t ov_offset(const OVERLAPPED *ov) { return ((int64_t)ov->OffsetHigh << 32) | ov->Offset; }

// The position an OVERLAPPED record names: pread/pwrite on an overlapped
// handle; a synchronous handle moves its file pointer there first.
bool position_for(const file_obj *f, LPOVERLAPPED ov, int64_t *pos) {
  *pos = -1;
  if (!ov) return true;
  if (f->flags & FILE_FLAG_OVERLAPPED) {
    *pos = ov_offset(ov);
    return true;
  }
  // The position stays -1 here, so the transfer uses plain read or write and leaves the file
  // pointer behind the bytes moved. On failure errno is still lseek's, for file_move to report.
  if (f->regular && lseek(f->fd, (off_t)ov_offset(ov), SEEK_SET) < 0) return false;
  return true;
}

// The checks and the transfer a file's read and write share: a directory
// has no data, the handle needs `right`, an overlapped handle needs an
// OVERLAPPED record. *done and the record get the count moved; -1 with the
// error set on failure.
template <typename Buf, typename Op>
int64_t file_move(file_obj *f, DWORD right, Buf buf, DWORD count, DWORD *done, LPOVERLAPPED ov,
                  Op op) {
  if (f->is_dir) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return -1;
  }
  if (!(f->access & right)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  if ((f->flags & FILE_FLAG_OVERLAPPED) && !ov) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  int64_t pos;
  // Both ways to get -1, a failed seek and a failed transfer, leave their errno set, so the one
  // report below serves both.
  int64_t n = position_for(f, ov, &pos) ? transfer(f, buf, count, pos, op) : -1;
  if (n < 0) {
    fail_errno(errno);
    return -1;
  }
  *done = (DWORD)n;
  // The transfer is complete by now, so the record is filled in at once and no call is left
  // pending.
  if (ov) {
    ov->Internal = 0;
    ov->InternalHigh = (uintptr_t)n;
  }
  return n;
}

BOOL file_read(void *p, void *buf, DWORD count, DWORD *got, LPOVERLAPPED ov) {
  file_obj *f = (file_obj *)p;
  int64_t n = file_move(f, GENERIC_READ, (char *)buf, count, got, ov, do_read);
  if (n < 0) return FALSE;
  // At end of file an overlapped handle fails with ERROR_HANDLE_EOF, while a synchronous one
  // succeeds with a count of 0. Asking for 0 bytes is not an end of file.
  if (ov && n == 0 && count > 0 && (f->flags & FILE_FLAG_OVERLAPPED)) {
    SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }
  return TRUE;
}

BOOL file_write(void *p, const void *buf, DWORD count, DWORD *put, LPOVERLAPPED ov) {
  file_obj *f = (file_obj *)p;
  if (file_move(f, GENERIC_WRITE, (const char *)buf, count, put, ov, do_write) < 0) return FALSE;
  return TRUE;
}

// Shared by opened files and the standard handles; the void pointer each function receives is the
// file_obj registered with the handle.
const w32_handle_ops k_file_ops = {"file", file_close, nullptr, file_read, file_write};

// For "a/b/c.txt" this checks "a/b". A name without a slash lies in the current directory, and one
// directly under the root would leave an empty string, which stat rejects, so both count as having
// a parent.
bool parent_exists(const std::string &name) {
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) return true;
  if (slash == 0) return true;
  struct stat st;
  return stat(name.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT of a name: 2 when only the file is missing, 3 when a directory is.
DWORD missing_code(const std::string &name) {
  return parent_exists(name) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

struct opener {
  std::string prefix;
  w32_file_opener fn;
};
std::mutex g_openers_mu;
std::vector<opener> g_openers;

// Compares without regard to case, and the first registered match wins, so a short prefix
// registered early hides a longer one that begins with it. The lock is released before the opener
// runs, which lets an opener call CreateFileA itself.
w32_file_opener opener_for(const char *name) {
  std::lock_guard<std::mutex> g(g_openers_mu);
  for (const opener &o : g_openers)
    if (strncasecmp(name, o.prefix.c_str(), o.prefix.size()) == 0) return o.fn;
  return nullptr;
}

HANDLE fail_open(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

// Takes over the descriptor: on failure it is closed here, and callers must not close it again.
HANDLE add_file(int fd, DWORD access, DWORD share, DWORD flags, bool is_dir, bool regular) {
  file_obj *f = new file_obj{fd, access, share, flags, true, is_dir, regular};
  HANDLE h = w32_handle_add(W32_KIND_FILE, &k_file_ops, f);
  if (!h) {
    close(fd);
    delete f;
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

HANDLE open_directory(const std::string &name, DWORD access, DWORD share, DWORD disposition,
                      DWORD flags) {
  // Directories open only when the caller asks for it with this flag; the dispositions that would
  // create or empty one are refused next.
  if (!(flags & FILE_FLAG_BACKUP_SEMANTICS)) return fail_open(ERROR_ACCESS_DENIED);
  if (disposition == CREATE_NEW) return fail_open(ERROR_FILE_EXISTS);
  if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)
    return fail_open(ERROR_ACCESS_DENIED);
  // Linux opens no directory for writing, so the descriptor below is never writable and the right
  // has to be checked separately.
  if ((access & GENERIC_WRITE) && ::access(name.c_str(), W_OK) != 0) return fail_open(w32_error_from_errno(errno));
  if ((access & GENERIC_READ) && ::access(name.c_str(), R_OK) != 0) return fail_open(w32_error_from_errno(errno));
  // Without any access asked, O_PATH opens the directory even if the caller may not read it.
  int fd = open(name.c_str(), (access ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_open(w32_error_from_errno(errno));
  HANDLE h = add_file(fd, access, share, flags, true, false);
  if (h != INVALID_HANDLE_VALUE) SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : 0);
  return h;
}

}  // namespace

// Copies the prefix, so the caller's string need not outlive the call. Only names opened after the
// registration are affected.
void w32_file_add_opener(const char *prefix, w32_file_opener fn) {
  std::lock_guard<std::mutex> g(g_openers_mu);
  g_openers.push_back(opener{prefix, fn});
}

// Several errno values share one code, and unlisted ones become ERROR_IO_DEVICE. ENOENT gives only
// "file not found"; CreateFileA tells a missing directory apart through missing_code.
DWORD w32_error_from_errno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL:
    case ESPIPE: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EINTR: return WSAEINTR;
    case EFAULT: return ERROR_NOACCESS;
    default: return ERROR_IO_DEVICE;
  }
}

// The descriptor still belongs to the handle: the caller must not close it, and it is valid only
// while the handle stays open.
int w32_file_fd(HANDLE h) {
  w32_handle_ref r = w32_handle_get(h, W32_KIND_FILE);
  return r ? ((file_obj *)r.obj())->fd : -1;
}

extern "C" HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                              DWORD disposition, DWORD flags, HANDLE template_file) {
  (void)template_file;
  if (W32_FAULT("CreateFileA")) return INVALID_HANDLE_VALUE;
  if (!name) return fail_open(ERROR_INVALID_PARAMETER);
  if (!*name) return fail_open(ERROR_PATH_NOT_FOUND);
  // Openers come before pipes and files and get the arguments unchecked, so each must judge the
  // disposition itself.
  if (w32_file_opener fn = opener_for(name)) return fn(name, access, share, sa, disposition, flags);
  if (w32_pipe_name_is(name)) return w32_pipe_open(name, access, share, sa, disposition, flags);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return fail_open(ERROR_INVALID_PARAMETER);
  if (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) return fail_open(ERROR_INVALID_PARAMETER);
  std::string path(name);
  struct stat st;
  // When stat fails the call goes on, and the open below decides what the error is.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return open_directory(path, access, share, disposition, flags);

  int base = O_CLOEXEC;
  // Without O_CLOEXEC the descriptor survives an exec, which is how a child inherits it.
  if (sa && sa->bInheritHandle) base = 0;
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
    base |= O_RDWR;
  else if (access & GENERIC_WRITE)
    base |= O_WRONLY;
  else if (access & GENERIC_READ)
    base |= O_RDONLY;
  else
    base |= O_PATH;  // no data access: existence and attributes only
  // Truncation needs a writable descriptor; a read-only handle of a file
  // truncated by CREATE_ALWAYS is opened after the truncation.
  bool trunc_apart = !(access & GENERIC_WRITE);

  // O_PATH cannot create: a handle without data access is created read-only
  // and then reopened.
  int create_flags = (base & ~O_PATH) | O_CREAT | O_EXCL;
  bool existed = false;
  int fd = -1;
  auto open_existing = [&](bool trunc) -> int {
    if (trunc && trunc_apart) {
      // Truncates through a short-lived writable descriptor, so the caller needs write permission
      // on the file even when asking for read access only.
      int t = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (t < 0) return -1;
      close(t);
      return open(path.c_str(), base);
    }
    return open(path.c_str(), base | (trunc ? O_TRUNC : 0));
  };
  switch (disposition) {
    case CREATE_NEW:
      // O_EXCL makes the test and the creation one step: a file that exists gives EEXIST and is
      // left as it is.
      fd = open(path.c_str(), create_flags, 0666);
      if (fd >= 0 && (base & O_PATH)) {  // created; now the handle of the asked access
        close(fd);
        fd = open(path.c_str(), base);
      }
      break;
    case OPEN_EXISTING:
      fd = open_existing(false);
      break;
    case TRUNCATE_EXISTING:
      fd = open_existing(true);
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // Creating exclusively first shows whether the file was there, which a plain O_CREAT would
      // hide. If it exists it is opened; if it vanishes between the two steps the loop tries
      // again, at most four times.
      for (int tries = 0; tries < 4 && fd < 0; tries++) {
        fd = open(path.c_str(), create_flags, 0666);
        if (fd >= 0) {
          if (base & O_PATH) {  // created; now the handle of the asked access
            close(fd);
            fd = open(path.c_str(), base);
          }
          break;
        }
        if (errno != EEXIST) break;
        fd = open_existing(disposition == CREATE_ALWAYS);
        if (fd >= 0) existed = true;
        else if (errno != ENOENT) break;  // removed in between: create again
      }
      break;
  }
  if (fd < 0) {
    int err = errno;
    // A disposition that creates gets ENOENT because a directory is missing, hence the path error;
    // the other two must look which part is absent.
    if (err == ENOENT) return fail_open(disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING
                                            ? missing_code(path)
                                            : ERROR_PATH_NOT_FOUND);
    return fail_open(w32_error_from_errno(err));
  }
  struct stat fst;
  // Asks the descriptor, not the name, since the name may stand for another file by now.
  bool regular = fstat(fd, &fst) == 0 && S_ISREG(fst.st_mode);
  HANDLE h = add_file(fd, access, share, flags, false, regular);
  // The last error is set on success too: callers of CREATE_ALWAYS and OPEN_ALWAYS learn from it
  // whether the file existed before.
  if (h != INVALID_HANDLE_VALUE) SetLastError(existed ? ERROR_ALREADY_EXISTS : 0);
  return h;
}

// The checks ReadFile and WriteFile share, after the count was cleared: a
// synchronous call needs somewhere to put the count, a null buffer with bytes
// to move is ERROR_NOACCESS, and a kind without the operation refuses the
// handle. `op` picks the kind's read or write.
template <typename Buf, typename Op>
static BOOL file_transfer(HANDLE h, Buf buf, DWORD count, LPDWORD done, LPOVERLAPPED ov, Op op) {
  if (!done && !ov) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!buf && count > 0) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  w32_handle_ref r = w32_handle_get(h, W32_KIND_ANY);
  if (!r) return FALSE;
  auto fn = op(r.ops());
  if (!fn) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Gives the operation a place for its count even when the caller passed only an OVERLAPPED
  // record. It stays 0 if the operation fails before storing one.
  DWORD n = 0;
  BOOL ok = fn(r.obj(), buf, count, &n, ov);
  if (done) *done = n;
  return ok;
}

extern "C" BOOL ReadFile(HANDLE h, LPVOID buf, DWORD count, LPDWORD got, LPOVERLAPPED ov) {
  // Cleared before anything can fail, so a failed call does not leave an old count behind.
  if (got) *got = 0;
  if (W32_FAULT("ReadFile")) return FALSE;
  return file_transfer(h, buf, count, got, ov, [](const w32_handle_ops *o) { return o->read; });
}

extern "C" BOOL WriteFile(HANDLE h, LPCVOID buf, DWORD count, LPDWORD put, LPOVERLAPPED ov) {
  if (put) *put = 0;
  if (W32_FAULT("WriteFile")) return FALSE;
  return file_transfer(h, buf, count, put, ov, [](const w32_handle_ops *o) { return o->write; });
}

extern "C" DWORD SetFilePointer(HANDLE h, LONG distance, PLONG distance_high, DWORD method) {
  if (W32_FAULT("SetFilePointer")) return INVALID_SET_FILE_POINTER;
  w32_handle_ref r = w32_handle_get(h, W32_KIND_FILE);
  if (!r) return INVALID_SET_FILE_POINTER;
  file_obj *f = (file_obj *)r.obj();
  if (f->is_dir) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return INVALID_SET_FILE_POINTER;
  }
  // With a high word the low one is unsigned: high -1 and low -10 make -10, but high 0 and low -10
  // make 4294967286. Without it the distance is a signed 32-bit value.
  int64_t dist = distance_high ? (int64_t)(((uint64_t)(uint32_t)*distance_high << 32) | (uint32_t)distance)
                               : (int64_t)distance;
  int64_t base;
  struct stat st;
  switch (method) {
    case FILE_BEGIN:
      base = 0;
      break;
    case FILE_CURRENT:
      base = lseek(f->fd, 0, SEEK_CUR);
      if (base < 0) {
        fail_errno(errno);
        return INVALID_SET_FILE_POINTER;
      }
      break;
    case FILE_END:
      // Takes the size from fstat, as seeking to the end would move the pointer before the target
      // has been checked.
      if (fstat(f->fd, &st) != 0) {
        fail_errno(errno);
        return INVALID_SET_FILE_POINTER;
      }
      base = st.st_size;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }
  // Positions stay below 2^62: no overflow of the sum.
  if ((dist > 0 && base > INT64_MAX - dist)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t target = base + dist;
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high word the result has 32 bits, and 0xFFFFFFFF means failure, so targets from
  // 4294967295 on are refused while the pointer is still unmoved.
  if (!distance_high && target >= (int64_t)INVALID_SET_FILE_POINTER) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(f->fd, (off_t)target, SEEK_SET) < 0) {
    fail_errno(errno);
    return INVALID_SET_FILE_POINTER;
  }
  DWORD low = (DWORD)(uint64_t)target;
  if (distance_high) {
    *distance_high = (LONG)(uint32_t)((uint64_t)target >> 32);
    // Target 0x1FFFFFFFF returns a low word equal to the failure value; a last error of 0 tells
    // the caller that the call succeeded.
    if (low == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);
  }
  return low;
}

extern "C" BOOL SetEndOfFile(HANDLE h) {
  if (W32_FAULT("SetEndOfFile")) return FALSE;
  w32_handle_ref r = w32_handle_get(h, W32_KIND_FILE);
  if (!r) return FALSE;
  file_obj *f = (file_obj *)r.obj();
  if (f->is_dir) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  if (!(f->access & GENERIC_WRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The file pointer becomes the new length: the file is cut there or extended with zero bytes,
  // and the pointer does not move.
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ftruncate(f->fd, pos) != 0) return fail_errno(errno);
  return TRUE;
}

extern "C" HANDLE GetStdHandle(DWORD which) {
  if (W32_FAULT("GetStdHandle")) return INVALID_HANDLE_VALUE;
  int fd;
  if (which == STD_INPUT_HANDLE)
    fd = 0;
  else if (which == STD_OUTPUT_HANDLE)
    fd = 1;
  else if (which == STD_ERROR_HANDLE)
    fd = 2;
  else
    return fail_open(ERROR_INVALID_HANDLE);
  static std::mutex mu;
  static HANDLE handles[3];
  std::lock_guard<std::mutex> g(mu);
  // The descriptor number is also the index. Each standard handle is made once, and later calls
  // return the same one.
  if (!handles[fd]) {
    // Nothing is cached for a closed descriptor, so a later call looks again.
    if (fcntl(fd, F_GETFD) < 0) return nullptr;  // no standard handle
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Not owned, so closing the handle leaves descriptors 0 to 2 open. Both rights are granted,
    // and the kernel refuses what the descriptor does not allow.
    file_obj *f = new file_obj{fd, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                               false, false, regular};
    HANDLE h = w32_handle_add(W32_KIND_FILE, &k_file_ops, f);
    if (!h) {
      delete f;
      return INVALID_HANDLE_VALUE;
    }
    w32_handle_set_permanent(h);
    handles[fd] = h;
  }
  return handles[fd];
}

extern "C" UINT GetWindowsDirectoryA(LPSTR buf, UINT size) {
  if (W32_FAULT("GetWindowsDirectoryA")) return 0;
  std::string dir = w32_root_path("windows");
  // If the directory is there already, mkdir fails with EEXIST and changes nothing.
  mkdir(dir.c_str(), 0755);
  // The length needed counts the NUL, the length on success does not: a path of 12 characters
  // returns 13 for a size of 12, and 12 for a size of 13.
  if (!buf || size < dir.size() + 1) return (UINT)dir.size() + 1;
  memcpy(buf, dir.c_str(), dir.size() + 1);
  return (UINT)dir.size();
}
