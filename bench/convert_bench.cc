// Code-set conversion speed: qz_cv_mconv beside glibc's iconv on the same
// 1 MB texts in the same run: 819 (ISO-8859-1) to UTF-8, UTF-8 to 819, and
// EUC-JP to UTF-8. The converters are built at start-up from iconv's own
// answers for every character of the source code set, written as .cvo files
// by the tree writer and loaded by the library's loader. The "_sized" runs
// give qz_cv_mconv only the room qz_cv_outbuflen asks for, as callers do.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "locale/qz_convert.h"
#include "tools/bytetree_writer/btw_writer.h"

namespace {

// The target bytes of one source character per iconv; empty when iconv
// refuses it.
std::string iconv_one(iconv_t cd, const std::string &src) {
  // The call with null buffers puts the descriptor back in its initial state, so a character
  // refused earlier cannot affect the answer for this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char out[16];
  char *ip = const_cast<char *>(src.data());
  size_t il = src.size();
  char *op = out;
  size_t ol = sizeof out;
  // Input left over counts as a refusal too: a source character is accepted only when iconv
  // consumes all of its bytes.
  if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 || il != 0) return std::string();
  return std::string(out, (size_t)(op - out));
}

// The map keeps its keys unique and in byte order. smin and smax are the shortest and longest
// source character in bytes, given by the caller rather than measured from the keys.
struct cvo_spec {
  int smin, smax;
  std::map<std::string, std::string> map;  // source character -> target bytes
};

// Writes the converter file and returns its path.
std::string write_cvo(const std::string &dir, const char *name, const cvo_spec &s) {
  // The start values are crossed over so that the first entry can replace both; targets of 1 and 2
  // bytes give tmin 1 and tmax 2.
  int tmin = 4, tmax = 1;
  for (auto &kv : s.map) {
    int n = (int)kv.second.size();
    if (n < tmin) tmin = n;
    if (n > tmax) tmax = n;
  }
  // Elements all have one size: a lead byte, then room for the longest target. With tmax 2 that is
  // 3 bytes, and a shorter target leaves zeros behind it.
  std::vector<unsigned char> def((size_t)tmax + 1, 0);
  btw_tree *t = btw_new((size_t)tmax + 1, def.data(), btw_elem_cvo);
  double factor = 0;
  for (auto &kv : s.map) {
    std::vector<unsigned char> e((size_t)tmax + 1, 0);
    // The lead byte carries the target length in its low bits and 0x10 on every mapped character,
    // which tells it from the all-zero default. Latin-1 0xE9 becomes C3 A9 in UTF-8, so its
    // element is 12 C3 A9.
    e[0] = (unsigned char)(0x10 | kv.second.size());
    // A source character made only of zero bytes also gets 0x08; NUL mapped to one byte therefore
    // has the lead byte 0x19. The flag shares the byte with the length, so lengths must stay below
    // 8.
    if (kv.first.find_first_not_of('\0') == std::string::npos) e[0] |= 0x08;
    memcpy(e.data() + 1, kv.second.data(), kv.second.size());
    btw_add(t, (const unsigned char *)kv.first.data(), kv.first.size(), e.data());
    // The factor is the worst growth of any single character, not an average: 2 for Latin-1 to
    // UTF-8 (one byte to two), 1.5 for EUC-JP (two bytes to three).
    double f = (double)kv.second.size() / (double)kv.first.size();
    if (f > factor) factor = f;
  }
  std::string text = "FILE_TYPE=codeset_conversion_object\nCOMPILER_VERSION=9\nHEADER_LINES=3\n";
  char line[128];
  snprintf(line, sizeof line, "0 0\n0000\n%d %d 0 0 %d %d 0\n%.4f\n", tmin, tmax, s.smin, s.smax,
           factor);
  text += line;
  text += btw_write(t, BTW_POOLED);
  text += "\n";
  btw_delete(t);
  std::string path = dir + "/" + name;
  FILE *fp = fopen(path.c_str(), "w");
  fwrite(text.data(), 1, text.size(), fp);
  fclose(fp);
  return path;
}

cvo_spec build_spec(const char *to, const char *from, const std::vector<std::string> &chars,
                    int smin, int smax) {
  cvo_spec s{smin, smax, {}};
  iconv_t cd = iconv_open(to, from);
  for (auto &c : chars) {
    std::string t = iconv_one(cd, c);
    // An empty answer means that the character stays out of the map. NUL is the exception: it is
    // always entered, as itself if iconv gave nothing.
    if (!t.empty() || c == std::string(1, '\0')) s.map[c] = t.empty() ? std::string(1, '\0') : t;
  }
  iconv_close(cd);
  return s;
}

// State shared by all the benchmarks here. The converters and texts are built once by fix() and
// kept until the process ends.
struct fixture {
  std::string dir;
  qz_cv *l1_u8 = nullptr, *u8_l1 = nullptr, *ej_u8 = nullptr;
  std::string l1_text, u8_text, ej_text, ascii_text;
};

fixture *g_fix = nullptr;

std::string convert_all(const char *to, const char *from, const std::string &in) {
  iconv_t cd = iconv_open(to, from);
  // Four bytes per input byte is ample for the conversions made here, which at most double the
  // length.
  std::string out(in.size() * 4, '\0');
  char *ip = const_cast<char *>(in.data());
  size_t il = in.size();
  char *op = out.data();
  size_t ol = out.size();
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  // iconv lowers ol by what it writes, so the size less ol is the length of the result.
  out.resize(out.size() - ol);
  return out;
}

// The open call may leave an object behind on failure, and its error field then gives the reason;
// -1 is printed when there is none. The program ends here because no row can run without its
// converter.
qz_cv *load(const std::string &path) {
  qz_cv *cv = nullptr;
  if (qz_iconv_open1(&cv, path.c_str()) != 0) {
    fprintf(stderr, "cannot load %s: error %d\n", path.c_str(), cv ? cv->error : -1);
    exit(1);
  }
  return cv;
}

// Builds everything on the first call and returns the same object afterwards. The benchmarks call
// it before their timing loops, so the set-up is not measured.
fixture &fix() {
  if (g_fix) return *g_fix;
  g_fix = new fixture;
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/bench_convert_XXXXXX";
  g_fix->dir = mkdtemp(tmpl);

  std::vector<std::string> bytes;
  for (int b = 0; b < 256; b++) bytes.push_back(std::string(1, (char)b));
  std::vector<std::string> u8;
  // Entry b is the UTF-8 form of byte b: one byte below 0x80 and two from there on, hence the
  // lengths 1 and 2 passed for u8_l1.
  for (int b = 0; b < 256; b++) u8.push_back(convert_all("UTF-8", "ISO-8859-1", bytes[b]));
  std::vector<std::string> ej;
  // Candidates for EUC-JP are listed by their byte ranges: single bytes, two-byte pairs, then the
  // forms led by 0x8E (two bytes) and 0x8F (three bytes). Unassigned ones need no care here, as
  // build_spec drops what iconv refuses.
  for (int b = 0; b < 0x80; b++) ej.push_back(bytes[b]);
  for (int hi = 0xA1; hi <= 0xFE; hi++)
    for (int lo = 0xA1; lo <= 0xFE; lo++) ej.push_back(std::string{(char)hi, (char)lo});
  for (int lo = 0xA1; lo <= 0xDF; lo++) ej.push_back(std::string{(char)0x8E, (char)lo});
  for (int hi = 0xA1; hi <= 0xFE; hi++)
    for (int lo = 0xA1; lo <= 0xFE; lo++) ej.push_back(std::string{(char)0x8F, (char)hi, (char)lo});

  g_fix->l1_u8 = load(write_cvo(g_fix->dir, "l1_u8.cvo", build_spec("UTF-8", "ISO-8859-1", bytes, 1, 1)));
  g_fix->u8_l1 = load(write_cvo(g_fix->dir, "u8_l1.cvo", build_spec("ISO-8859-1", "UTF-8", u8, 1, 2)));
  // Kept in a variable because its map is needed again below, to choose characters for the
  // Japanese text.
  cvo_spec ejs = build_spec("UTF-8", "EUC-JP", ej, 1, 3);
  g_fix->ej_u8 = load(write_cvo(g_fix->dir, "ej_u8.cvo", ejs));

  // Texts: Latin-1 prose (mostly ASCII letters and spaces, some accented
  // letters), its UTF-8 form, and Japanese text (mostly two-byte characters
  // with ASCII spaces and digits).
  std::mt19937 rng(12345);
  const size_t size = 1 << 20;
  while (g_fix->l1_text.size() < size) {
    // Out of 100 draws about 15 give a space, 73 a lower-case letter and 12 a byte in 0xC0..0xFF.
    // The generator's seed is fixed, so adding or moving a draw changes every text after it.
    unsigned r = rng() % 100;
    char c = r < 15 ? ' ' : r < 88 ? (char)('a' + rng() % 26) : (char)(0xC0 + rng() % 64);
    g_fix->l1_text.push_back(c);
  }
  // Longer than 1 MB by one byte for each accented letter, about 12 percent.
  g_fix->u8_text = convert_all("UTF-8", "ISO-8859-1", g_fix->l1_text);
  while (g_fix->ascii_text.size() < size) {
    unsigned r = rng() % 100;
    g_fix->ascii_text.push_back(r < 15 ? ' ' : r < 20 ? (char)('0' + rng() % 10) : (char)('a' + rng() % 26));
  }
  // Only characters that iconv accepted are in the map, so the text made from them converts
  // without a refusal. Pairs led by 0x8E are left out.
  std::vector<std::string> two;
  for (auto &kv : ejs.map)
    if (kv.first.size() == 2 && (unsigned char)kv.first[0] != 0x8E) two.push_back(kv.first);
  // A step adds one or two bytes, so the text can end one byte over the size.
  while (g_fix->ej_text.size() < size) {
    if (rng() % 10 == 0)
      g_fix->ej_text.push_back(rng() % 2 ? ' ' : (char)('0' + rng() % 10));
    else
      g_fix->ej_text += two[rng() % two.size()];
  }
  // The files can go once all three converters are loaded. A failed removal is only reported,
  // since it does not affect the timings.
  std::string cmd = "rm -rf '" + g_fix->dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", g_fix->dir.c_str());
  return *g_fix;
}

// One timed pass of each library, kept out of line so that an instruction
// counter can be limited to them (valgrind --tool=callgrind
// --toggle-collect=qz_pass or --toggle-collect=iconv_pass).
__attribute__((noinline)) int32_t qz_pass(qz_cv *cv, const char **ip, int32_t *left, char **op,
                                          int32_t *room, int32_t *lossy) {
  return qz_cv_mconv(cv, nullptr, ip, left, op, room, lossy);
}
__attribute__((noinline)) size_t iconv_pass(iconv_t cd, char **ip, size_t *il, char **op,
                                            size_t *ol) {
  // One descriptor serves all passes of a run, so each starts by resetting it; the reset is part
  // of the timed work.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return iconv(cd, ip, il, op, ol);
}

// sized: the output room is what qz_cv_outbuflen gives for the text (as
// callers size it), else four bytes per input byte.
void run_qz(benchmark::State &state, qz_cv *cv, const std::string &text, size_t expect,
            bool sized = false) {
  std::string out(sized ? (size_t)qz_cv_outbuflen(cv, (int32_t)text.size()) : text.size() * 4,
                  '\0');
  for (auto _ : state) {
    // The conversion moves these cursors and counts, so they are set afresh for every pass.
    const char *ip = text.data();
    int32_t left = (int32_t)text.size();
    char *op = out.data();
    int32_t room = (int32_t)out.size();
    int32_t lossy = 0;
    // Input left over is an error even when the call returns 0, or a partial pass would be timed
    // as a full one.
    if (qz_pass(cv, &ip, &left, &op, &room, &lossy) != 0 || left != 0) {
      state.SkipWithError("conversion failed");
      return;
    }
    if ((size_t)(op - out.data()) != expect) {
      state.SkipWithError("output length differs from iconv's");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Both libraries are rated by input bytes, which keeps their rows comparable.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void run_iconv(benchmark::State &state, const char *to, const char *from, const std::string &text) {
  iconv_t cd = iconv_open(to, from);
  std::string out(text.size() * 4, '\0');
  for (auto _ : state) {
    char *ip = const_cast<char *>(text.data());
    size_t il = text.size();
    char *op = out.data();
    size_t ol = out.size();
    if (iconv_pass(cd, &ip, &il, &op, &ol) == (size_t)-1) {
      state.SkipWithError("iconv failed");
      // Leaves the loop rather than the function, so that the descriptor is still closed.
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_qz_819_to_utf8(benchmark::State &s) {
  fixture &f = fix();
  run_qz(s, f.l1_u8, f.l1_text, f.u8_text.size());
}
void BM_iconv_819_to_utf8(benchmark::State &s) { run_iconv(s, "UTF-8", "ISO-8859-1", fix().l1_text); }
void BM_qz_utf8_to_819(benchmark::State &s) {
  fixture &f = fix();
  // The UTF-8 text was made from l1_text, so converting it back must give that length again.
  run_qz(s, f.u8_l1, f.u8_text, f.l1_text.size());
}
void BM_iconv_utf8_to_819(benchmark::State &s) { run_iconv(s, "ISO-8859-1", "UTF-8", fix().u8_text); }
void BM_qz_eucjp_to_utf8(benchmark::State &s) {
  fixture &f = fix();
  // The expected length comes from a separate iconv run, done before run_qz starts timing.
  run_qz(s, f.ej_u8, f.ej_text, convert_all("UTF-8", "EUC-JP", f.ej_text).size());
}
void BM_iconv_eucjp_to_utf8(benchmark::State &s) { run_iconv(s, "UTF-8", "EUC-JP", fix().ej_text); }

// Pure ASCII through the 819 to UTF-8 converter.
void BM_qz_ascii_to_utf8(benchmark::State &s) {
  fixture &f = fix();
  // ASCII keeps its length in UTF-8, so the text's own size is the expected one.
  run_qz(s, f.l1_u8, f.ascii_text, f.ascii_text.size());
}
void BM_iconv_ascii_to_utf8(benchmark::State &s) { run_iconv(s, "UTF-8", "ISO-8859-1", fix().ascii_text); }

void BM_qz_819_to_utf8_sized(benchmark::State &s) {
  fixture &f = fix();
  run_qz(s, f.l1_u8, f.l1_text, f.u8_text.size(), true);
}
void BM_qz_utf8_to_819_sized(benchmark::State &s) {
  fixture &f = fix();
  run_qz(s, f.u8_l1, f.u8_text, f.l1_text.size(), true);
}
void BM_qz_eucjp_to_utf8_sized(benchmark::State &s) {
  fixture &f = fix();
  run_qz(s, f.ej_u8, f.ej_text, convert_all("UTF-8", "EUC-JP", f.ej_text).size(), true);
}

BENCHMARK(BM_qz_819_to_utf8);
BENCHMARK(BM_iconv_819_to_utf8);
BENCHMARK(BM_qz_utf8_to_819);
BENCHMARK(BM_iconv_utf8_to_819);
BENCHMARK(BM_qz_eucjp_to_utf8);
BENCHMARK(BM_iconv_eucjp_to_utf8);
BENCHMARK(BM_qz_ascii_to_utf8);
BENCHMARK(BM_iconv_ascii_to_utf8);
BENCHMARK(BM_qz_819_to_utf8_sized);
BENCHMARK(BM_qz_utf8_to_819_sized);
BENCHMARK(BM_qz_eucjp_to_utf8_sized);

}  // namespace
