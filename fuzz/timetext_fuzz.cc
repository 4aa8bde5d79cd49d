// Date and time texts and formats from outside (user input, settings)
// through the time parser and formatter of a locale without eras, one with
// eras and alternative digits, and a Hebrew one: any bytes stay inside the
// buffers, and a formatted result always fits the size it was given. The
// byte road of these single-byte locales, and the compiled programs of
// plain numeric formats it runs first, must end as the wide engine and walk
// do, which a slot that widens through another function selects.
// Input: byte 0 picks the locale, byte 1 the split point, byte 2 the output
// size; the rest is a format and a text.
// fuzz-libs: tavl_locale
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "locale/qz_lcofile.h"
#include "locale/qz_locale.h"
#include "locale/qz_mbchar.h"
#include "locale/qz_timefmt.h"
#include "locale/qz_timeparse.h"

namespace {

std::string source_file(const std::string &rel) {
  // The fixtures sit in the source tree: TAVL_SOURCE_DIR (set by the test
  // runner), else the folder above this file's, which a build that rewrites
  // __FILE__ relative to its own directory no longer names.
  const char *env = getenv("TAVL_SOURCE_DIR");
  const std::string here = __FILE__;
  const size_t at = here.rfind("fuzz/timetext_fuzz.cc");
  const std::string root = env != nullptr && env[0] != 0 ? std::string(env)
                           : at == std::string::npos || at == 0 ? "."
                                                                : here.substr(0, at - 1);
  std::ifstream in(root + "/" + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string tok(const std::string &s) {
  if (s.empty()) return "0";
  static const char hex[] = "0123456789ABCDEF";
  std::string out = std::to_string(s.size()) + " ";
  for (unsigned char c : s) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

qz_locale *load(const std::string &text) {
  qz_locale *loc = nullptr;
  if (qz_create_null_locale_4(&loc) != 0) return nullptr;
  std::string copy = text;
  FILE *fp = fmemopen(copy.data(), copy.size(), "r");
  if (fp == nullptr || qz_lco_read_all(fp, loc) != 0 || qz_lc_finish(loc) != 0) {
    fprintf(stderr, "timetext_fuzz: fixture locale does not load (error %d)\n", loc->error);
    abort();
  }
  return loc;
}

qz_locale *g_locs[3];

int32_t wide_mbstowcs(qz_locale *loc, qz_wchar *out, const char *s, int32_t out_size) {
  return __qz_is_mbstowcs(loc, out, s, out_size);
}

// One parse and one format of the input; the end, the cells, the record and
// the output bytes.
struct outcome {
  int64_t end;
  int32_t parse_error, n, format_error;
  qz_tm tm;
  char out[300];
};

void run(qz_locale *loc, const std::string &text, const std::string &fmt, int32_t out_size,
         outcome *o) {
  memset(o, 0, sizeof *o);
  o->tm.tm_mday = 1;
  o->tm.tm_year = 100;
  loc->error = 0;
  const char *end = qz_mbsptime(loc, text.data(), fmt.data(), &o->tm, 'C');
  if (end != nullptr && (end < text.data() || end > text.data() + text.size())) abort();
  o->end = end == nullptr ? -1 : end - text.data();
  o->parse_error = loc->error;
  memset(o->out, 0x5A, sizeof o->out);
  loc->error = 0;
  o->n = qz_mbsftime(loc, o->out, out_size, fmt.data(), &o->tm);
  o->format_error = loc->error;
  if (o->n > 0 && o->n >= out_size) abort();
  for (size_t i = static_cast<size_t>(out_size); i < sizeof o->out; ++i)
    if (o->out[i] != 0x5A) abort();
}

void setup() {
  const std::string toy = source_file("locale/testdata/lco/toy8.lco");
  g_locs[0] = load(toy);
  std::string eras = toy;
  const std::string empty = "0\n0 0 0\n0\n### LC_MESSAGES";
  std::string tail = "2 " + tok("+:1:2019/05/01:+*:Reiwa:R:%EC%Ey") + " " +
                     tok("+:1:1989/01/08:2019/04/30:Heisei:H:%EC%Ey") + "\n" +
                     tok("%EC%Ey/%m/%d") + " " + tok("%H:%M") + " " + tok("%Ex %EX") + "\n3 " +
                     tok("z") + " " + tok("i") + " " + tok("ii") + "\n### LC_MESSAGES";
  eras.replace(eras.find(empty), empty.size(), tail);
  g_locs[1] = load(eras);
  const size_t t = toy.find("### LC_TIME\n"), m = toy.find("### LC_MESSAGES\n");
  g_locs[2] = load(toy.substr(0, t) + "### LC_TIME\n" +
                   source_file("locale/testdata/lctime/hebrew.sec") + toy.substr(m));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (g_locs[0] == nullptr) setup();
  if (size < 3) return 0;
  qz_locale *loc = g_locs[data[0] % 3];
  const size_t rest = size - 3;
  const size_t split = rest == 0 ? 0 : data[1] % (rest + 1);
  const int32_t out_size = data[2];
  std::string fmt(reinterpret_cast<const char *>(data + 3), split);
  std::string text(reinterpret_cast<const char *>(data + 3 + split), rest - split);
  fmt.append(4, '\0');
  text.append(4, '\0');

  static outcome bytes, wide;
  run(loc, text, fmt, out_size, &bytes);
  qz_mbstowcs_fn slot = loc->mbstowcs;
  loc->mbstowcs = wide_mbstowcs;
  run(loc, text, fmt, out_size, &wide);
  loc->mbstowcs = slot;
  if (memcmp(&bytes, &wide, sizeof bytes) != 0) abort();
  qz_mbsfmtexpand(loc, 1, fmt.data());
  return 0;
}
