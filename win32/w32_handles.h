// The handle table of the Win32 stand-in: every object a stand-in call hands
// out (files, mutexes, and later pipes, sockets, tokens) is reached through a
// HANDLE value that this table issues.
//
// Handle values are multiples of 4, positive, and fit in 31 bits, so callers
// may carry them in a signed 32-bit integer; 0, 1, 2 and -1
// (INVALID_HANDLE_VALUE) are never issued. A value carries a generation
// count, so a closed handle fails with ERROR_INVALID_HANDLE instead of
// reaching a later object that reuses its slot.
//
// A kind of object registers with a kind tag and an ops table. A caller that
// works on an object takes a reference (w32_handle_ref); CloseHandle removes
// the handle at once, and the object's close op runs when the last reference
// is gone, so a close racing with a read never frees the object under it.
#pragma once
#include <stdint.h>

#include <atomic>

#include "win32/w32_types.h"

// Kind tags. Modules that add a kind add its tag here.
enum w32_handle_kind {
  W32_KIND_ANY = 0,  // look-ups only: any kind
  W32_KIND_FILE = 1,
  W32_KIND_MUTEX = 2,
  W32_KIND_PIPE = 3,
  W32_KIND_SOCKET = 4,
  W32_KIND_TOKEN = 5,
  W32_KIND_EVENT = 6,
  W32_KIND_REGKEY = 7,
  W32_KIND_SERVICE = 8,
  W32_KIND_MODULE = 9,
};

struct _OVERLAPPED;  // win32/w32_file.h

struct w32_handle_ops {
  const char *kind_name;
  // Releases the object: TRUE, or FALSE with the last error set. Runs once,
  // when the handle is closed and no reference is left. May be null.
  BOOL (*close)(void *obj);
  // WaitForSingleObject on the object: a WAIT_ result, last error set on
  // WAIT_FAILED. Null when the kind cannot be waited on.
  DWORD (*wait)(void *obj, DWORD ms);
  // ReadFile and WriteFile on the object, with the arguments checked and
  // *done set to 0 beforehand. Null when the kind cannot be read (written):
  // the call then fails with ERROR_INVALID_HANDLE.
  BOOL (*read)(void *obj, void *buf, DWORD count, DWORD *done, struct _OVERLAPPED *ov);
  BOOL (*write)(void *obj, const void *buf, DWORD count, DWORD *done, struct _OVERLAPPED *ov);
};

// Registers an object and returns its new handle; null with
// ERROR_NOT_ENOUGH_MEMORY when the table is full (the object is not closed).
HANDLE w32_handle_add(int kind, const w32_handle_ops *ops, void *obj);

// A slot of the table. Its state word is the handle value while the handle
// is open (high half, 0 once closed) and the number of references held (low
// half); the rest is written under the table lock before the value is
// published and read by a holder of a reference. It is declared here only
// so that w32_handle_ref::open reads the word inline; nothing outside
// w32_handles.cc writes a slot.
struct w32_handle_slot {
  std::atomic<uint64_t> state{0};
  int kind = 0;
  const w32_handle_ops *ops = nullptr;
  void *obj = nullptr;
  std::atomic<bool> permanent{false};
  uint32_t gen = 1;    // under the table lock
  uint32_t index = 0;  // the slot's number, set when it is first issued
};

// A counted reference to a handle's object; empty (obj() null) when the
// handle is not open or not of the asked kind, and then last error is
// ERROR_INVALID_HANDLE. Taking and dropping one is an atomic count on the
// handle's slot, without a lock, so that the calls made on every request
// (a mutex wait and release) stay cheap.
class w32_handle_ref {
 public:
  w32_handle_ref() = default;
  // Adopts a reference already counted on the slot (null: an empty one).
  explicit w32_handle_ref(w32_handle_slot *s);
  w32_handle_ref(const w32_handle_ref &o);
  w32_handle_ref(w32_handle_ref &&o) noexcept : s_(o.s_), obj_(o.obj_), ops_(o.ops_), kind_(o.kind_) {
    o.s_ = nullptr;
    o.obj_ = nullptr;
    o.ops_ = nullptr;
    o.kind_ = 0;
  }
  w32_handle_ref &operator=(const w32_handle_ref &o);
  w32_handle_ref &operator=(w32_handle_ref &&o) noexcept;
  ~w32_handle_ref();
  // The object's fields, copied when the reference was taken (they do not
  // change while it is held).
  void *obj() const { return obj_; }
  int kind() const { return kind_; }
  const w32_handle_ops *ops() const { return ops_; }
  explicit operator bool() const { return obj_ != nullptr; }
  // True while h, the handle this reference was taken through, is still
  // open: one load of the slot's word, no count. A holder that keeps a
  // reference for many calls checks this instead of a new look-up; the slot
  // cannot be reissued while the reference is held, so a closed h stays
  // closed.
  bool open(HANDLE h) const {
    return s_ && h && (s_->state.load(std::memory_order_acquire) >> 32) == (uint64_t)(uintptr_t)h;
  }

 private:
  w32_handle_slot *s_ = nullptr;
  void *obj_ = nullptr;
  const w32_handle_ops *ops_ = nullptr;
  int kind_ = 0;
};
w32_handle_ref w32_handle_get(HANDLE h, int kind);

// The kind of an open handle, or 0.
int w32_handle_kind_of(HANDLE h);
// The number of open handles of a kind (W32_KIND_ANY: all); for leak checks.
int w32_handle_count(int kind);
// Marks a handle permanent: CloseHandle then succeeds without closing it
// (the standard handles).
void w32_handle_set_permanent(HANDLE h);

extern "C" {
// Closes any kind of handle. FALSE with ERROR_INVALID_HANDLE for a value that
// is not open; otherwise the close op's result (TRUE when it is deferred
// behind a reference still held).
BOOL CloseHandle(HANDLE h);
}
