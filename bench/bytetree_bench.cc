// Byte-tree look-up speed over a single-byte text and over a UTF-8 text,
// beside glibc's mbrlen on the same text in the same run. The trees are
// written by the tree writer (pooled form) and loaded by the library's loader.
#include <benchmark/benchmark.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "locale/qz_bytetree.h"
#include "locale/qz_datafile.h"
#include "tools/bytetree_writer/btw_writer.h"

namespace {

// Element callback for qz_bt_load: takes four hex digits from the file and stores them as a native
// 16-bit value. At most two bytes are copied, whatever size is passed, so anything past them in
// dest stays as it was.
void read16(FILE *fp, void *dest, uint32_t size) {
  uint16_t v = (uint16_t)qz_read_hex(fp, 4);
  memcpy(dest, &v, size < 2 ? size : 2);
}

// The thresholds pick the shortest form, and >> binds tighter than |, so the shifts need no
// brackets. U+0422 gives 0x422 >> 6 = 0x10, hence D0, then A2. Surrogates are not checked for
// here; utf8_tree skips them itself.
std::string utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += (char)cp;
  } else if (cp < 0x800) {
    s += (char)(0xC0 | cp >> 6);
    s += (char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+65E5 becomes E6 97 A5: the top 4 bits, then two groups of 6.
    s += (char)(0xE0 | cp >> 12);
    s += (char)(0x80 | (cp >> 6 & 0x3F));
    s += (char)(0x80 | (cp & 0x3F));
  } else {
    // U+1F600 becomes F0 9F 98 80; its top 3 bits are zero, so the lead byte is the bare F0.
    s += (char)(0xF0 | cp >> 18);
    s += (char)(0x80 | (cp >> 12 & 0x3F));
    s += (char)(0x80 | (cp >> 6 & 0x3F));
    s += (char)(0x80 | (cp & 0x3F));
  }
  return s;
}

// Passes the writer's tree through its text form and back through the loader. The caller keeps w
// and deletes it; the returned tree lives until the process ends. A failure exits, because the
// callers run before main and have nowhere to report it.
qz_byte_tree *load_tree(btw_tree *w) {
  std::string text = btw_write(w, BTW_POOLED);
  const uint16_t def = 0;
  // Two-byte elements with default 0 must match what both builders give btw_new.
  qz_byte_tree *t = qz_bt_create(2, 0, &def);
  // The stream reads directly from text's buffer, so text has to outlive fp.
  FILE *fp = fmemopen(text.data(), text.size(), "r");
  if (!t || !fp || qz_bt_load(fp, t, 4, read16) != 0) {
    fprintf(stderr, "tree did not load\n");
    exit(1);
  }
  fclose(fp);
  return t;
}

// Every byte a character; elements as a class mask would be.
qz_byte_tree *single_byte_tree() {
  const uint16_t def = 0;
  btw_tree *w = btw_new(2, &def, btw_elem_hex16);
  for (unsigned b = 0; b < 256; b++) {
    unsigned char c = (unsigned char)b;
    // No mask is 0, the tree's default: 0x0A gets 0x20, 'A' (0x41) gets 0x101 and 0xE9 gets 0x400.
    uint16_t mask = (uint16_t)(b < 0x20 ? 0x20 : b < 0x80 ? 0x100 | (b & 0x1F) : 0x400);
    btw_add(w, &c, 1, &mask);
  }
  qz_byte_tree *t = load_tree(w);
  btw_delete(w);
  return t;
}

// UTF-8 for U+0000 to U+1FFFF without the surrogates.
qz_byte_tree *utf8_tree() {
  const uint16_t def = 0;
  btw_tree *w = btw_new(2, &def, btw_elem_hex16);
  for (uint32_t cp = 0; cp < 0x20000; cp++) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    std::string s = utf8(cp);
    // One bit of the low 11, chosen by the remainder: 'A' is 65, 65 % 11 = 10, so 0x400. Never 0,
    // the default.
    uint16_t mask = (uint16_t)(1u << (cp % 11));
    // The length is passed because U+0000 encodes as a single zero byte.
    btw_add(w, (const unsigned char *)s.data(), s.size(), &mask);
  }
  qz_byte_tree *t = load_tree(w);
  btw_delete(w);
  return t;
}

std::string ascii_text() {
  std::string s;
  while (s.size() < 64 * 1024) s += "The quick brown fox jumps over the lazy dog, 0123456789 times.\n";
  return s;
}

// Latin, Cyrillic, Japanese and symbols from beyond the basic plane mixed.
std::string utf8_text() {
  const uint32_t sample[] = {'T', 'e', 'x', 't', ' ', 0x0422, 0x0435, 0x043A, 0x0441, 0x0442,
                             ' ', 0x65E5, 0x672C, 0x8A9E, 0x3067, 0x3059, ' ', 0x1F600,
                             0x1D11E, 0x00E9, 0x00FC, '.', '\n'};
  std::string s;
  // Only whole rounds of 46 bytes (23 characters) are added, so the text, 65550 bytes long, never
  // ends inside a character.
  while (s.size() < 64 * 1024)
    for (uint32_t cp : sample) s += utf8(cp);
  return s;
}

// qz_bt_charlen is not told where the text ends, so the text must end on a whole character.
void run_charlen(benchmark::State &st, const qz_byte_tree *t, const std::string &text) {
  int32_t cell = 0;
  for (auto _ : st) {
    const char *p = text.data(), *end = p + text.size();
    size_t chars = 0;
    while (p < end) {
      int32_t n = qz_bt_charlen(p, t, &cell);
      // Stepping at least one byte keeps the loop from standing still on a byte without a length.
      if (n <= 0) n = 1;
      p += n;
      chars++;
    }
    benchmark::DoNotOptimize(chars);
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)text.size());
}

void run_nlookup(benchmark::State &st, const qz_byte_tree *t, const std::string &text) {
  int32_t cell = 0;
  for (auto _ : st) {
    const char *p = text.data(), *end = p + text.size();
    unsigned sum = 0;
    while (p < end) {
      int32_t used = 0;
      const void *e = qz_bt_nlookup_len(p, t, (int32_t)(end - p), &used, &cell);
      // Adding up the elements makes the loop read each one found, not just obtain its address.
      if (e) {
        uint16_t v;
        memcpy(&v, e, 2);
        sum += v;
      }
      p += used > 0 ? used : 1;
    }
    benchmark::DoNotOptimize(sum);
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)text.size());
}

// mbrlen follows the process-wide locale, so LC_CTYPE is switched for the run and put back to "C"
// afterwards, leaving later benchmarks unaffected.
void run_mbrlen(benchmark::State &st, const char *locale, const std::string &text) {
  if (!setlocale(LC_CTYPE, locale)) {
    st.SkipWithError("locale not available");
    return;
  }
  for (auto _ : st) {
    const char *p = text.data(), *end = p + text.size();
    size_t chars = 0;
    mbstate_t ms;
    memset(&ms, 0, sizeof ms);
    while (p < end) {
      size_t n = mbrlen(p, (size_t)(end - p), &ms);
      // Zero means a NUL character; the error results (size_t)-1 and -2 are both above 4. The
      // state is unspecified after an error, so it is cleared before going on one byte later.
      if (n == 0 || n > 4) {
        n = 1;
        memset(&ms, 0, sizeof ms);
      }
      p += n;
      chars++;
    }
    benchmark::DoNotOptimize(chars);
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)text.size());
  setlocale(LC_CTYPE, "C");
}

// Initialised before main in the order written, so building the trees and texts is in no
// benchmark's time.
const qz_byte_tree *g_single = single_byte_tree();
const qz_byte_tree *g_utf8 = utf8_tree();
const std::string g_ascii = ascii_text();
const std::string g_utf8_text = utf8_text();

void BM_SingleByte_TreeCharlen(benchmark::State &st) { run_charlen(st, g_single, g_ascii); }
void BM_SingleByte_TreeNLookupLen(benchmark::State &st) { run_nlookup(st, g_single, g_ascii); }
void BM_SingleByte_GlibcMbrlen(benchmark::State &st) { run_mbrlen(st, "C", g_ascii); }
void BM_Utf8_TreeCharlen(benchmark::State &st) { run_charlen(st, g_utf8, g_utf8_text); }
void BM_Utf8_TreeNLookupLen(benchmark::State &st) { run_nlookup(st, g_utf8, g_utf8_text); }
void BM_Utf8_GlibcMbrlen(benchmark::State &st) { run_mbrlen(st, "C.UTF-8", g_utf8_text); }

BENCHMARK(BM_SingleByte_TreeCharlen);
BENCHMARK(BM_SingleByte_TreeNLookupLen);
BENCHMARK(BM_SingleByte_GlibcMbrlen);
BENCHMARK(BM_Utf8_TreeCharlen);
BENCHMARK(BM_Utf8_TreeNLookupLen);
BENCHMARK(BM_Utf8_GlibcMbrlen);

}  // namespace
