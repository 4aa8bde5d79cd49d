// The handle table of the Win32 stand-in.
#include "win32/w32_handles.h"

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "win32/w32_core.h"

struct w32_handle_entry {
  int kind;
  const w32_handle_ops *ops;
  void *obj;
  std::atomic<bool> released{false};

  w32_handle_entry(int k, const w32_handle_ops *o, void *p) : kind(k), ops(o), obj(p) {}
  // Runs the close op once; the result is the op's.
  BOOL release() {
    if (released.exchange(true)) return TRUE;
    return ops && ops->close ? ops->close(obj) : TRUE;
  }
  ~w32_handle_entry() { release(); }
};

void *w32_handle_ref::obj() const { return e_ ? e_->obj : nullptr; }
int w32_handle_ref::kind() const { return e_ ? e_->kind : 0; }
const w32_handle_ops *w32_handle_ref::ops() const { return e_ ? e_->ops : nullptr; }

namespace {

// Value layout: bits 2..19 slot number + 1, bits 20..30 generation, bit 31 0.
constexpr uint32_t k_slot_bits = 18;
constexpr uint32_t k_max_slots = (1u << k_slot_bits) - 1;
constexpr uint32_t k_gen_mask = 0x7FF;

struct slot {
  std::shared_ptr<w32_handle_entry> entry;
  uint32_t gen = 1;
  bool permanent = false;
};

struct table {
  std::mutex mu;
  std::vector<slot> slots;
  std::vector<uint32_t> free_list;
};

// Never destroyed: handles may be closed by static destructors of callers.
table &tab() {
  static table *t = new table;
  return *t;
}

uint32_t value_of(uint32_t index, uint32_t gen) {
  return ((gen & k_gen_mask) << (k_slot_bits + 2)) | ((index + 1) << 2);
}

// The slot of an open handle value, or null. Called with the lock held.
slot *find(table &t, HANDLE h) {
  uintptr_t v = (uintptr_t)h;
  if (v == 0 || v > 0x7FFFFFFFu || (v & 3) != 0) return nullptr;
  uint32_t index = (uint32_t)((v >> 2) & k_max_slots);
  if (index == 0 || index > t.slots.size()) return nullptr;
  slot &s = t.slots[index - 1];
  if (!s.entry || value_of(index - 1, s.gen) != (uint32_t)v) return nullptr;
  return &s;
}

}  // namespace

HANDLE w32_handle_add(int kind, const w32_handle_ops *ops, void *obj) {
  table &t = tab();
  std::lock_guard<std::mutex> g(t.mu);
  uint32_t index;
  if (!t.free_list.empty()) {
    index = t.free_list.back();
    t.free_list.pop_back();
  } else {
    if (t.slots.size() >= k_max_slots) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    t.slots.emplace_back();
    index = (uint32_t)t.slots.size() - 1;
  }
  slot &s = t.slots[index];
  s.entry = std::make_shared<w32_handle_entry>(kind, ops, obj);
  s.permanent = false;
  return (HANDLE)(uintptr_t)value_of(index, s.gen);
}

w32_handle_ref w32_handle_get(HANDLE h, int kind) {
  table &t = tab();
  std::lock_guard<std::mutex> g(t.mu);
  slot *s = find(t, h);
  if (!s || (kind != W32_KIND_ANY && s->entry->kind != kind)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return w32_handle_ref();
  }
  return w32_handle_ref(s->entry);
}

int w32_handle_kind_of(HANDLE h) {
  table &t = tab();
  std::lock_guard<std::mutex> g(t.mu);
  slot *s = find(t, h);
  return s ? s->entry->kind : 0;
}

int w32_handle_count(int kind) {
  table &t = tab();
  std::lock_guard<std::mutex> g(t.mu);
  int n = 0;
  for (const slot &s : t.slots)
    if (s.entry && (kind == W32_KIND_ANY || s.entry->kind == kind)) n++;
  return n;
}

void w32_handle_set_permanent(HANDLE h) {
  table &t = tab();
  std::lock_guard<std::mutex> g(t.mu);
  if (slot *s = find(t, h)) s->permanent = true;
}

extern "C" BOOL CloseHandle(HANDLE h) {
  if (W32_FAULT("CloseHandle")) return FALSE;
  std::shared_ptr<w32_handle_entry> e;
  {
    table &t = tab();
    std::lock_guard<std::mutex> g(t.mu);
    slot *s = find(t, h);
    if (!s) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (s->permanent) return TRUE;
    e = std::move(s->entry);
    s->entry.reset();
    s->gen = (s->gen + 1) & k_gen_mask;
    if (s->gen == 0) s->gen = 1;
    t.free_list.push_back((uint32_t)(s - t.slots.data()));
  }
  // No new reference can be taken now; when none is held, close here and
  // report the result, else the last holder's release closes it.
  if (e.use_count() == 1) return e->release();
  return TRUE;
}
