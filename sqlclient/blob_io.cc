// TEXT/BYTE locators and files of file host variables (see blob_io.h).
#include "sqlclient/blob_io.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "locale/qz_convert.h"
#include "oslib/file_io.h"
#include "runtime/loc_init.h"
#include "runtime/rt_tls.h"
#include "runtime/val_convert.h"

namespace {

// Moves the bytes of a large value to or from memory, a file opened by name, a handle the caller
// already holds, or user callbacks, chosen by the locator's kind. A transfer is open, then reads
// or writes, then close: open zeroes the transfer count and sets up the buffer, file or callback,
// each successful read or write advances the count, and close stores it as the size. Between calls
// the progress lives in the locator itself. Failures are recorded in the status record and, where
// there is a locator, in its status, and the call returns -1.
int32_t fail(blob_locator *loc, int32_t code) {
  diag_set_error(code);
  if (loc) loc->status = code;
  return -1;
}

// A user function's failure: its result is the secondary code.
int32_t fail_user(blob_locator *loc, int32_t code, int32_t result) {
  // An open callback that returns -7 gives code -452 with -7 as the secondary code; the locator
  // keeps just the -452.
  diag_set_net_error(code, result, nullptr);
  loc->status = code;
  return -1;
}

// Bytes a TEXT value of server_size bytes needs once converted to the
// client's code set: the size times the converter's expansion factor,
// rounded up (a factor that is no positive number leaves the size).
int32_t received_size(const blob_locator *loc, int32_t server_size) {
  // BYTE values and the apicode way are not converted, so they need no extra room.
  if (loc->data_type != SQL_TEXT || rt_tls()->apicode_active) return server_size;
  const qz_cv *cv = loc_state.cv_db_to_client;
  if (!cv) return server_size;
  const double f = qz_iconv_expansion(cv);
  // Written as a negated comparison so that NaN is caught too; infinity needs its own test.
  if (!(f > 0.0) || !isfinite(f)) return server_size;
  const double n = ceil(static_cast<double>(server_size) * f);
  // Limited before the cast, since converting a double beyond the int32_t range is undefined:
  // 2000000000 bytes at factor 1.5 give INT32_MAX.
  return n > 2147483647.0 ? INT32_MAX : static_cast<int32_t>(n);
}

// Two sizes meet here: m.size is the buffer's capacity, loc->size the bytes to transfer. Receiving
// may replace or allocate the buffer, sending takes it as it is. A runtime buffer of 10 bytes is
// replaced when 40 are needed, and those 40 are kept when 5 are needed next.
int32_t open_memory(blob_locator *loc, int32_t mode, int32_t server_size) {
  auto &m = loc->data.mem;
  if (mode == BLOB_MODE_RECEIVE) {
    const int32_t needed = received_size(loc, server_size);
    // The flag marks ownership: without it the buffer is the caller's, possibly not from malloc,
    // and must not be freed. Size -1 then leads into the allocation below.
    if ((m.flags & BLOB_MEM_RUNTIME_ALLOCATED) && m.size > 0 && m.size < needed) {
      free(m.buffer);
      m.buffer = nullptr;
      m.flags &= ~BLOB_MEM_RUNTIME_ALLOCATED;
      m.size = -1;
    }
    if (m.size == -1) {
      // Returns before the check of loc->size. With a null buffer memory_room() gives 0, so a
      // later write of any bytes is refused.
      if (server_size == 0) {
        m.buffer = nullptr;
        m.position = nullptr;
        m.size = 0;
        return 0;
      }
      // At least one byte is requested, because malloc(0) may return null and would look like
      // exhausted memory.
      m.buffer = static_cast<char *>(malloc(needed > 0 ? static_cast<size_t>(needed) : 1));
      if (!m.buffer) return fail(loc, BLOB_E_NO_MEMORY);
      // Close does not free this buffer, so the received value stays readable afterwards.
      m.flags |= BLOB_MEM_RUNTIME_ALLOCATED;
      m.size = needed;
    }
    if (!m.buffer || m.size < needed) {
      // Tells the caller how large a buffer to bring: 3 bytes of TEXT at factor 1.5 need 5.
      loc->indicator = needed;
      return fail(loc, BLOB_E_SIZE);
    }
  }
  // Unlike the other kinds, memory does not accept a transfer size of -1 here.
  if (loc->size < 0 || loc->size > m.size) {
    loc->indicator = server_size;
    return fail(loc, BLOB_E_SIZE);
  }
  m.position = m.buffer;
  return 0;
}

int32_t open_named_file(blob_locator *loc, int32_t mode) {
  char name[BLOB_NAME_MAX + 1];
  if (blob_file_name(loc->data.file.name, 0, name) < 0) return fail(loc, BLOB_E_FILE_OPEN);
  // The size is checked before the file is touched: a refused receive must
  // not have truncated it.
  if (loc->size < -1) return fail(loc, BLOB_E_SIZE);
  int32_t h;
  const bool append = (loc->open_flags & BLOB_OPEN_APPEND) != 0;
  if (mode == BLOB_MODE_SEND) {
    h = nt_file_open(name, 0);
  } else if (append) {
    h = nt_file_open(name, NT_O_WRONLY);
    // Creation truncates, so it is tried just for a missing file; one that exists but cannot be
    // opened must keep its contents.
    if (h < 0 && rt_tls()->os_errno == 2) h = nt_file_creat(name, BLOB_FILE_MODE);
  } else {
    h = nt_file_creat(name, BLOB_FILE_MODE);
  }
  if (h < 0) return fail(loc, BLOB_E_FILE_OPEN);
  loc->data.file.handle = h;
  loc->data.file.position = 0;
  if (mode == BLOB_MODE_RECEIVE && append) {
    const int32_t end = nt_file_seek(h, 0, 2);
    if (end < 0) {
      // A failed open must not leave a handle behind.
      nt_file_close(h);
      loc->data.file.handle = -1;
      return fail(loc, BLOB_E_FILE_OPEN);
    }
    loc->data.file.position = end;
  }
  return 0;
}

// The handle belongs to the caller, so a failed seek does not close it. Without the append flag,
// transfers go on from wherever the handle stands.
int32_t open_open_file(blob_locator *loc, int32_t mode) {
  if (loc->size < -1) return fail(loc, BLOB_E_SIZE);
  if (mode == BLOB_MODE_RECEIVE && (loc->open_flags & BLOB_OPEN_APPEND)) {
    const int32_t end = nt_file_seek(loc->data.file.handle, 0, 2);
    if (end < 0) return fail(loc, BLOB_E_FILE_OPEN);
    loc->data.file.position = end;
  }
  return 0;
}

int32_t open_user(blob_locator *loc, int32_t mode, int32_t server_size) {
  if (loc->size < -1) return fail(loc, BLOB_E_SIZE);
  // A missing callback acts like one that returned -1. The callback gets the server's size without
  // the converter's expansion.
  const int32_t r = loc->open ? loc->open(loc, mode, server_size) : -1;
  if (r < 0) return fail_user(loc, BLOB_E_USER_OPEN, r);
  return 0;
}

// Bytes a memory locator's buffer still has room for after its position.
int32_t memory_room(const blob_locator *loc) {
  const auto &m = loc->data.mem;
  if (!m.buffer || m.size <= 0 || !m.position) return 0;
  const intptr_t used = m.position - m.buffer;
  // A position outside the buffer counts as no room, which keeps the copies in read and write
  // inside it.
  if (used < 0 || used > m.size) return 0;
  return m.size - static_cast<int32_t>(used);
}

}  // namespace

int32_t blob_file_name(const char *name, int32_t name_len, char *out) {
  // Set first, so a refused name leaves an empty string and not stale bytes.
  out[0] = '\0';
  if (!name) return -1;
  size_t n = name_len > 0 ? static_cast<size_t>(name_len) : strlen(name);
  // A zero byte inside a counted name ends it, as the file call would.
  if (const void *zero = memchr(name, '\0', n)) n = static_cast<size_t>(static_cast<const char *>(zero) - name);
  while (n > 0 && name[n - 1] == ' ') --n;
  // Tested after trimming: 128 characters followed by blanks pass, 129 do not. It also bounds the
  // copy into out.
  if (n == 0 || n > BLOB_NAME_MAX) return -1;
  memcpy(out, name, n);
  out[n] = '\0';
  return static_cast<int32_t>(n);
}

extern "C" int32_t blob_loc_open(blob_locator *loc, int32_t mode, int32_t server_size, rt_state *st) {
  (void)st;
  loc->status = 0;
  loc->transferred = 0;
  int32_t rc;
  switch (loc->kind) {
    case BLOB_LOC_MEMORY: rc = open_memory(loc, mode, server_size); break;
    case BLOB_LOC_NAMED_FILE: rc = open_named_file(loc, mode); break;
    case BLOB_LOC_OPEN_FILE: rc = open_open_file(loc, mode); break;
    case BLOB_LOC_USER: rc = open_user(loc, mode, server_size); break;
    default: return fail(loc, BLOB_E_KIND);
  }
  if (rc != 0) return rc;
  // Reached on success alone, so a failed open leaves the flags as they were. Bits outside the
  // mask are kept.
  loc->open_flags = (loc->open_flags & ~BLOB_MODE_MASK) | (mode & BLOB_MODE_MASK);
  return 0;
}

extern "C" int32_t blob_loc_close(blob_locator *loc, rt_state *st) {
  (void)st;
  loc->status = 0;
  // Set before the kind is handled, so the user close function sees the final size and a failed
  // close still reports the count. A size of -1 is overwritten and must be set again for another
  // transfer of unknown length.
  loc->size = loc->transferred;
  switch (loc->kind) {
    case BLOB_LOC_MEMORY:
    case BLOB_LOC_OPEN_FILE:
      return 0;
    case BLOB_LOC_NAMED_FILE: {
      const int32_t r = nt_file_close(loc->data.file.handle);
      // Cleared even when the close failed, so the handle is not used again.
      loc->data.file.handle = -1;
      return r < 0 ? fail(loc, BLOB_E_FILE_CLOSE) : 0;
    }
    case BLOB_LOC_USER: {
      const int32_t r = loc->close ? loc->close(loc) : -1;
      return r < 0 ? fail_user(loc, BLOB_E_USER_CLOSE, r) : 0;
    }
    default:
      return fail(loc, BLOB_E_KIND);
  }
}

// Asking for too much is no error; the read is cut short. With size 6, a read of 4 gives 4, a read
// of 16 gives 2, and the next gives 0.
extern "C" int32_t blob_loc_read(blob_locator *loc, char *buf, int32_t n, int32_t *count, rt_state *st) {
  loc->status = 0;
  *count = 0;
  if (loc->size != -1) {
    const int32_t left = loc->size - loc->transferred;
    if (n > left) n = left;
  }
  // The size left can be negative when more was transferred than the size now says.
  if (n < 0) n = 0;
  int32_t got = 0;
  switch (loc->kind) {
    case BLOB_LOC_MEMORY: {
      const int32_t room = memory_room(loc);
      got = n < room ? n : room;
      if (got > 0) {
        memcpy(buf, loc->data.mem.position, static_cast<size_t>(got));
        loc->data.mem.position += got;
      }
      break;
    }
    case BLOB_LOC_USER: {
      const int32_t r = loc->read ? loc->read(loc, buf, n) : -1;
      // More than was asked for would have overrun the caller's buffer.
      if (r < 0 || r > n) return fail_user(loc, BLOB_E_USER_READ, r);
      got = r;
      break;
    }
    case BLOB_LOC_NAMED_FILE:
    case BLOB_LOC_OPEN_FILE:
      if (blob_file_read(loc->data.file.handle, buf, n, &got, st) != 0) {
        // blob_file_read has set the status record but knows no locator, so its status is filled
        // in here.
        loc->status = BLOB_E_FILE_READ;
        return -1;
      }
      loc->data.file.position += got;
      break;
    default:
      return fail(loc, BLOB_E_KIND);
  }
  loc->transferred += got;
  *count = got;
  return 0;
}

// Takes all n bytes or fails, where a read would be shortened.
extern "C" int32_t blob_loc_write(blob_locator *loc, const char *data, int32_t n, rt_state *st) {
  loc->status = 0;
  // Checked up front because the default branch below serves both file kinds.
  if (loc->kind < BLOB_LOC_MEMORY || loc->kind > BLOB_LOC_USER) return fail(loc, BLOB_E_KIND);
  // With size 8 and 5 bytes transferred 3 are left, so a write of 6 is refused.
  if (n < 0 || (loc->size != -1 && loc->size - loc->transferred < n)) return fail(loc, BLOB_E_SIZE);
  switch (loc->kind) {
    case BLOB_LOC_MEMORY:
      // The size grows with what the server announces; the buffer does not.
      if (n > memory_room(loc)) return fail(loc, BLOB_E_SIZE);
      if (n > 0) {
        memcpy(loc->data.mem.position, data, static_cast<size_t>(n));
        loc->data.mem.position += n;
      }
      break;
    case BLOB_LOC_USER: {
      // Any result that is not negative counts as all n bytes taken.
      const int32_t r = loc->write ? loc->write(loc, data, n) : -1;
      if (r < 0) return fail_user(loc, BLOB_E_USER_WRITE, r);
      break;
    }
    default:
      if (blob_file_write(loc->data.file.handle, data, n, st) != 0) {
        loc->status = BLOB_E_FILE_WRITE;
        return -1;
      }
      loc->data.file.position += n;
      break;
  }
  loc->transferred += n;
  return 0;
}

extern "C" int32_t blob_file_open(const char *name, int32_t read_flag, rt_state *st) {
  (void)st;
  char path[BLOB_NAME_MAX + 1];
  if (blob_file_name(name, 0, path) < 0) return fail(nullptr, BLOB_E_FILE_NAME);
  const int32_t h = read_flag ? nt_file_open(path, 0) : nt_file_creat(path, BLOB_FILE_MODE);
  if (h < 0) return fail(nullptr, BLOB_E_FILE_OPEN);
  return h;
}

extern "C" int32_t blob_file_close(int32_t handle, rt_state *st) {
  (void)st;
  return nt_file_close(handle) < 0 ? fail(nullptr, BLOB_E_FILE_CLOSE) : 0;
}

extern "C" int32_t blob_file_read(int32_t handle, char *buf, int32_t n, int32_t *count, rt_state *st) {
  (void)st;
  *count = 0;
  if (n <= 0) return 0;
  const int32_t r = nt_file_read(handle, buf, static_cast<uint32_t>(n));
  // The count stays 0 on failure; at the end of the file it is 0 as well, but the call succeeds.
  if (r < 0) return fail(nullptr, BLOB_E_FILE_READ);
  *count = r;
  return 0;
}

extern "C" int32_t blob_file_write(int32_t handle, const char *data, int32_t n, rt_state *st) {
  (void)st;
  if (n <= 0) return 0;
  const int32_t r = nt_file_write(handle, data, static_cast<uint32_t>(n));
  // A short write fails too, though the bytes it did write stay in the file.
  return r != n ? fail(nullptr, BLOB_E_FILE_WRITE) : 0;
}
