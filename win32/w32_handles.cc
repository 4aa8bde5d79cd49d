// The handle table of the Win32 stand-in.
//
// Slots sit in chunks of 1024 that are made on demand and never freed, so a
// slot found through a chunk pointer stays readable for the life of the
// process. Each slot's state is one 64-bit word: the handle value while the
// handle is open (high half, 0 once closed) and the number of references
// held (low half). A look-up raises the count with a compare-and-swap that
// also checks the value, so it can only count on a slot whose handle is
// still open; the slot goes back to the free list (and its object's close op
// runs) when the word becomes 0, exactly once, on whichever side, close or
// last reference, made it 0. Issuing and freeing slots, the generation
// counts and the free list stay under one lock; look-ups never take it.
#include "win32/w32_handles.h"

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "win32/w32_core.h"

namespace {

// Value layout: bits 2..19 slot number + 1, bits 20..30 generation, bit 31 0.
constexpr uint32_t k_slot_bits = 18;
constexpr uint32_t k_max_slots = (1u << k_slot_bits) - 1;
constexpr uint32_t k_gen_mask = 0x7FF;
constexpr uint32_t k_chunk_bits = 10;
constexpr uint32_t k_chunk_size = 1u << k_chunk_bits;
constexpr uint32_t k_chunks = (k_max_slots + k_chunk_size - 1) / k_chunk_size;
constexpr uint64_t k_refs_mask = 0xFFFFFFFFu;

struct table {
  std::mutex mu;
  std::atomic<w32_handle_slot *> chunks[k_chunks] = {};
  uint32_t used = 0;  // slots ever issued (under mu)
  std::vector<uint32_t> free_list;
};

// Look-ups run on every stand-in call that takes a handle (a mutex's wait
// and release on every request of the network layer): the few steps below
// are inlined into each.
#define W32_HOT inline __attribute__((always_inline))

// Never destroyed: handles may be closed by static destructors of callers.
W32_HOT table &tab() {
  static table *t = new table;
  return *t;
}

uint32_t value_of(uint32_t index, uint32_t gen) {
  return ((gen & k_gen_mask) << (k_slot_bits + 2)) | ((index + 1) << 2);
}

// The slot a value names, or null when the value was never issued in that
// form (its handle may still be closed).
W32_HOT w32_handle_slot *slot_of(table &t, HANDLE h) {
  uintptr_t v = (uintptr_t)h;
  if (v == 0 || v > 0x7FFFFFFFu || (v & 3) != 0) return nullptr;
  uint32_t index = (uint32_t)((v >> 2) & k_max_slots);
  if (index == 0) return nullptr;
  index--;
  w32_handle_slot *chunk = t.chunks[index >> k_chunk_bits].load(std::memory_order_acquire);
  return chunk ? &chunk[index & (k_chunk_size - 1)] : nullptr;
}

// Counts a reference on the slot of an open handle: the slot, or null.
W32_HOT w32_handle_slot *take(HANDLE h) {
  w32_handle_slot *s = slot_of(tab(), h);
  if (!s) return nullptr;
  uint64_t want = (uint64_t)(uintptr_t)h << 32;
  uint64_t st = s->state.load(std::memory_order_acquire);
  do {
    if ((st & ~k_refs_mask) != want) return nullptr;
  } while (!s->state.compare_exchange_weak(st, st + 1, std::memory_order_acquire,
                                           std::memory_order_acquire));
  return s;
}

// Runs the object's close op and puts the slot back on the free list with a
// new generation: called once, by whoever brought the state word to 0.
BOOL retire(w32_handle_slot *s) {
  BOOL ok = s->ops && s->ops->close ? s->ops->close(s->obj) : TRUE;
  table &t = tab();
  std::lock_guard<std::mutex> g(t.mu);
  s->gen = (s->gen + 1) & k_gen_mask;
  if (s->gen == 0) s->gen = 1;
  s->ops = nullptr;
  s->obj = nullptr;
  s->kind = 0;
  t.free_list.push_back(s->index);
  return ok;
}

W32_HOT void drop(w32_handle_slot *s) {
  if (s && s->state.fetch_sub(1, std::memory_order_acq_rel) == 1) retire(s);
}

}  // namespace

w32_handle_ref::w32_handle_ref(w32_handle_slot *s) : s_(s) {
  if (s) {
    obj_ = s->obj;
    ops_ = s->ops;
    kind_ = s->kind;
  }
}
w32_handle_ref::w32_handle_ref(const w32_handle_ref &o) : s_(o.s_), obj_(o.obj_), ops_(o.ops_), kind_(o.kind_) {
  if (s_) s_->state.fetch_add(1, std::memory_order_relaxed);
}
w32_handle_ref &w32_handle_ref::operator=(const w32_handle_ref &o) {
  if (o.s_) o.s_->state.fetch_add(1, std::memory_order_relaxed);
  drop(s_);
  s_ = o.s_;
  obj_ = o.obj_;
  ops_ = o.ops_;
  kind_ = o.kind_;
  return *this;
}
w32_handle_ref &w32_handle_ref::operator=(w32_handle_ref &&o) noexcept {
  if (this != &o) {
    drop(s_);
    s_ = o.s_;
    obj_ = o.obj_;
    ops_ = o.ops_;
    kind_ = o.kind_;
    o.s_ = nullptr;
    o.obj_ = nullptr;
    o.ops_ = nullptr;
    o.kind_ = 0;
  }
  return *this;
}
w32_handle_ref::~w32_handle_ref() { drop(s_); }

HANDLE w32_handle_add(int kind, const w32_handle_ops *ops, void *obj) {
  table &t = tab();
  std::lock_guard<std::mutex> g(t.mu);
  uint32_t index;
  if (!t.free_list.empty()) {
    index = t.free_list.back();
    t.free_list.pop_back();
  } else {
    if (t.used >= k_max_slots) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    index = t.used;
    std::atomic<w32_handle_slot *> &chunk = t.chunks[index >> k_chunk_bits];
    if (!chunk.load(std::memory_order_relaxed)) {
      w32_handle_slot *fresh = new (std::nothrow) w32_handle_slot[k_chunk_size];
      if (!fresh) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      chunk.store(fresh, std::memory_order_release);
    }
    t.used++;
  }
  w32_handle_slot *s = &t.chunks[index >> k_chunk_bits].load(std::memory_order_relaxed)[index & (k_chunk_size - 1)];
  s->index = index;
  s->kind = kind;
  s->ops = ops;
  s->obj = obj;
  s->permanent.store(false, std::memory_order_relaxed);
  uint32_t v = value_of(index, s->gen);
  s->state.store((uint64_t)v << 32, std::memory_order_release);
  return (HANDLE)(uintptr_t)v;
}

w32_handle_ref w32_handle_get(HANDLE h, int kind) {
  w32_handle_slot *s = take(h);
  if (s && kind != W32_KIND_ANY && s->kind != kind) {
    drop(s);
    s = nullptr;
  }
  if (!s) SetLastError(ERROR_INVALID_HANDLE);
  return w32_handle_ref(s);
}

int w32_handle_kind_of(HANDLE h) {
  w32_handle_slot *s = take(h);
  int kind = s ? s->kind : 0;
  drop(s);
  return kind;
}

int w32_handle_count(int kind) {
  table &t = tab();
  std::lock_guard<std::mutex> g(t.mu);
  int n = 0;
  for (uint32_t i = 0; i < t.used; i++) {
    const w32_handle_slot &s = t.chunks[i >> k_chunk_bits].load(std::memory_order_relaxed)[i & (k_chunk_size - 1)];
    if ((s.state.load(std::memory_order_acquire) >> 32) != 0 && (kind == W32_KIND_ANY || s.kind == kind)) n++;
  }
  return n;
}

void w32_handle_set_permanent(HANDLE h) {
  if (w32_handle_slot *s = take(h)) {
    s->permanent.store(true, std::memory_order_relaxed);
    drop(s);
  }
}

extern "C" BOOL CloseHandle(HANDLE h) {
  if (W32_FAULT("CloseHandle")) return FALSE;
  w32_handle_slot *s = slot_of(tab(), h);
  uint64_t want = (uint64_t)(uintptr_t)h << 32;
  uint64_t st = s ? s->state.load(std::memory_order_acquire) : 0;
  for (;;) {
    if (!s || (st & ~k_refs_mask) != want) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (s->permanent.load(std::memory_order_relaxed)) return TRUE;
    // Clearing the value ends new look-ups at once; the references held
    // keep the object until the last one is dropped.
    if (s->state.compare_exchange_weak(st, st & k_refs_mask, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
      break;
  }
  // No reference held: close here and report the result, else the last
  // holder's drop closes it.
  if ((st & k_refs_mask) == 0) return retire(s);
  return TRUE;
}
