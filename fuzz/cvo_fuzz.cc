// Converter files from outside: any bytes load as a converter or are refused
// with an error. A loaded converter converts texts taken from the input,
// counted and NUL-terminated, at several rooms, three times: through the
// derived tables, through them kept to the vector instructions the build
// assumes, and through the tree walk alone. All must give the same
// results, errors and cursors, stay inside the input and the room, and
// write only the bytes they report.
// fuzz-libs: tavl_locale
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_util.h"
#include "locale/qz_convert.h"
#include "locale/qz_frame.h"

namespace {

constexpr uint8_t kMark = 0xA5;
constexpr size_t kPad = 8;  // zeros after a terminated text: any code set's NUL, and then some

qz_cv *load(const uint8_t *data, size_t size) {
  FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!fp) return nullptr;
  auto *cv = static_cast<qz_cv *>(qz_alloc(sizeof(qz_cv)));
  if (!cv) {
    fclose(fp);
    return nullptr;
  }
  memset(cv, 0, sizeof *cv);
  if (qz_cvo_read(fp, cv) != 0) {  // closes the stream
    qz_cv_unload(cv);
    return nullptr;
  }
  return cv;
}

struct result {
  int32_t rc, err, consumed, left, room, lossy;
  std::string out;
  bool operator==(const result &o) const {
    return rc == o.rc && err == o.err && consumed == o.consumed && left == o.left &&
           room == o.room && lossy == o.lossy && out == o.out;
  }
};

result run(qz_cv *cv, const uint8_t *text, size_t n, bool counted, int32_t room, bool write) {
  auto in = fuzz::exact(text, n, counted ? n : n + kPad);
  std::unique_ptr<uint8_t[]> out(new uint8_t[room > 0 ? room : 1]);
  memset(out.get(), kMark, room > 0 ? room : 1);
  const char *ip = reinterpret_cast<const char *>(in.get());
  char *op = reinterpret_cast<char *>(out.get());
  result r{};
  r.left = static_cast<int32_t>(n);
  r.room = room;
  r.lossy = -1;
  qz_cv_state st = {1, 1, 0, 0};
  cv->error = 0;
  r.rc = qz_cv_mconv(cv, &st, &ip, counted ? &r.left : nullptr, write ? &op : nullptr, &r.room,
                     &r.lossy);
  r.err = cv->error;
  r.consumed = static_cast<int32_t>(ip - reinterpret_cast<const char *>(in.get()));
  FUZZ_CHECK(r.consumed >= 0 && r.room >= 0 && r.room <= room);
  FUZZ_CHECK(static_cast<size_t>(r.consumed) <= (counted ? n : n + kPad));
  const uint8_t *rest = out.get();
  if (write) {
    FUZZ_CHECK(op - reinterpret_cast<char *>(out.get()) == room - r.room);
    r.out.assign(reinterpret_cast<char *>(out.get()), static_cast<size_t>(room - r.room));
    rest += room - r.room;
  }
  for (const uint8_t *q = rest; q < out.get() + room; ++q) FUZZ_CHECK(*q == kMark);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  qz_cv *fast = load(data, size);
  if (!fast) return 0;
  qz_cv *slow = load(data, size);
  FUZZ_CHECK(slow != nullptr);
  qz_free(slow->fast);
  slow->fast = nullptr;
  qz_cv *narrow = load(data, size);
  FUZZ_CHECK(narrow != nullptr);
  qz_cv_keep_narrow(narrow);  // -1 (nothing to keep) without derived tables
  FUZZ_CHECK(qz_cv_outbuflen(fast, 100) >= 0);
  // Texts: the input's last bytes (where mutations of a tree's tail land)
  // and its middle, short, long, and long enough for the block road of
  // counted input (over 304 bytes).
  // The third text is the middle one with bytes 0x80 and above in runs of
  // two between single ASCII bytes, so that a text of a converter file's
  // own (mostly ASCII) bytes also meets many other characters; the fourth
  // the same with one ASCII byte in nine (the dense chunks).
  const size_t lens[] = {size < 24 ? size : 24, size < 300 ? size : 300,
                         size < 1200 ? size : 1200};
  for (size_t n : lens) {
    std::string high(reinterpret_cast<const char *>(data + (size - n) / 2), n);
    std::string dense = high;
    for (size_t k = 0; k < n; k++) {
      high[k] = static_cast<char>(k % 3 == 2 ? high[k] & 0x7F : high[k] | 0x80);
      dense[k] = static_cast<char>(k % 9 == 8 ? dense[k] & 0x7F : dense[k] | 0x80);
    }
    for (const uint8_t *text :
         {data + size - n, data + (size - n) / 2, reinterpret_cast<const uint8_t *>(high.data()),
          reinterpret_cast<const uint8_t *>(dense.data())}) {
      for (bool counted : {true, false}) {
        for (int32_t room : {0, 1, 3, static_cast<int32_t>(n), static_cast<int32_t>(4 * n + 16)}) {
          for (bool write : {true, false}) {
            result a = run(fast, text, n, counted, room, write);
            result b = run(slow, text, n, counted, room, write);
            FUZZ_CHECK(a == b);
            FUZZ_CHECK(run(narrow, text, n, counted, room, write) == b);
          }
        }
      }
    }
  }
  qz_cv_unload(fast);
  qz_cv_unload(slow);
  qz_cv_unload(narrow);
  return 0;
}
