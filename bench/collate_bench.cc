// Collation speed: the locale object's mbscoll and mbsxfrm slots beside
// glibc's strcoll_l and strxfrm_l on the same strings in the same run, for
// the generated de_DE ISO-8859-1 and en_US UTF-8 locales against the same
// locales compiled by localedef into a temporary folder. The strings are
// 2000 words of 3 to 14 letters, a fifth of them with accented letters, and
// every comparison takes a pair of neighbours from a shuffled list. The
// generated locales collate through the weight tables the generator writes
// from the locales' own LC_COLLATE sources (four levels, expansions and
// collating elements), so both sides order the words alike.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "locale/qz_collate.h"
#include "locale/qz_datafile.h"
#include "locale/qz_lcofile.h"
#include "locale/qz_locale.h"

namespace {

// One language seen by both libraries. The words are in that locale's own encoding, and the same
// index holds the same word in both sides. The locale handles are kept until the process ends.
struct side {
  qz_locale *qz = nullptr;
  locale_t gl = static_cast<locale_t>(0);
  std::vector<std::string> words;
};

struct fixture {
  // Holds the localedef output only while fix() runs; afterwards the folder is removed and this is
  // just its former name.
  std::string dir;
  side de, en;
};

fixture *g_fix = nullptr;

// Starts from an empty locale object, fills it from the file and then finishes it, in that order.
// Any failed step ends the process, so callers never get null.
qz_locale *load_qz(const char *file) {
  qz_locale *loc = nullptr;
  int32_t err = 0;
  if (qz_create_null_locale_4(&loc) != 0) exit(1);
  FILE *fp = qz_open_datafile(&err, file, "lc", "11");
  if (fp == nullptr || qz_lco_read_all(fp, loc) != 0 || qz_lc_finish(loc) != 0) {
    fprintf(stderr, "cannot load %s under %s\n", file, QZS_DATA_ROOT);
    exit(1);
  }
  // Cleared so that the check in run_qz_coll does not report something left over from loading.
  loc->error = 0;
  return loc;
}

// The name, such as de_DE.ISO-8859-1, serves both as the output folder and as the name newlocale
// looks up, so the two must stay identical.
locale_t load_glibc(const std::string &dir, const char *source, const char *charmap) {
  const std::string name = std::string(source) + "." + charmap;
  const std::string cmd = "localedef -c -i " + std::string(source) + " -f " + charmap + " '" +
                          dir + "/" + name + "' >/dev/null 2>&1";
  // Only a failure to start the command counts here. With -c localedef writes the locale despite
  // warnings and may still exit non-zero, so the presence of LC_COLLATE decides.
  if (system(cmd.c_str()) < 0) exit(1);
  struct stat st;
  if (stat((dir + "/" + name + "/LC_COLLATE").c_str(), &st) != 0) {
    fprintf(stderr, "localedef failed: %s\n", cmd.c_str());
    exit(1);
  }
  locale_t gl = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
  if (gl == static_cast<locale_t>(0)) {
    fprintf(stderr, "newlocale failed for %s\n", name.c_str());
    exit(1);
  }
  return gl;
}

std::string to_utf8(const std::string &latin1) {
  iconv_t cd = iconv_open("UTF-8", "ISO-8859-1");
  // A Latin-1 character takes at most two bytes in UTF-8, so twice the length always suffices.
  std::string out(latin1.size() * 2 + 1, '\0');
  char *ip = const_cast<char *>(latin1.data());
  size_t il = latin1.size();
  char *op = out.data();
  size_t ol = out.size();
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  // ol is the room left over. For a two-letter word with one accent, out starts at 5 bytes, 3 are
  // written, ol is 2 and the size becomes 3.
  out.resize(out.size() - ol);
  return out;
}

// The first call does the whole setup and later calls return the same object. The environment must
// be set before the locales are loaded, and the folder may go only after that.
fixture &fix() {
  if (g_fix != nullptr) return *g_fix;
  g_fix = new fixture;
  char tmpl[] = "/tmp/bench_collate_XXXXXX";
  g_fix->dir = mkdtemp(tmpl);
  setenv("TAVERLINDIR", QZS_DATA_ROOT, 1);
  unsetenv("QZ_PATH");
  // glibc's newlocale searches LOCPATH, which is how it finds the locales compiled into the
  // temporary folder.
  setenv("LOCPATH", g_fix->dir.c_str(), 1);
  g_fix->de.qz = load_qz("de_de/0333.lco");
  g_fix->en.qz = load_qz("en_us/e01c.lco");
  g_fix->de.gl = load_glibc(g_fix->dir, "de_DE", "ISO-8859-1");
  g_fix->en.gl = load_glibc(g_fix->dir, "en_US", "UTF-8");
  const char accented[] = "\xE4\xF6\xFC\xDF\xC4\xD6\xDC\xE9\xE8\xE0";
  // The fixed seed and plain remainders, instead of library distributions, give the same words on
  // every run.
  std::mt19937 rng(4242);
  for (int i = 0; i < 2000; ++i) {
    std::string w;
    // The remainder is 0 to 11, so lengths run from 3 to 14.
    const int n = 3 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      const unsigned r = rng() % 100;
      // Only words whose index divides by 5 can take accents, at 4 in 100 letters. In the others r
      // below 4 falls through to the next branch, so capitals make up 10 in 100 there and 6 in 100
      // here.
      if (r < 4 && i % 5 == 0)
        w += accented[rng() % (sizeof accented - 1)];
      else if (r < 10)
        w += static_cast<char>('A' + rng() % 26);
      else
        w += static_cast<char>('a' + rng() % 26);
    }
    g_fix->de.words.push_back(w);
    g_fix->en.words.push_back(to_utf8(w));
  }
  // The loaded locales no longer need their files: glibc has already read or mapped them, and a
  // mapping outlives the file's removal.
  const std::string cmd = "rm -rf '" + g_fix->dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", g_fix->dir.c_str());
  return *g_fix;
}

void run_qz_coll(benchmark::State &state, const side &s) {
  qz_locale *loc = s.qz;
  const size_t n = s.words.size();
  size_t i = 0;
  for (auto _ : state) {
    const int32_t r = loc->mbscoll(loc, s.words[i].c_str(), s.words[i + 1].c_str());
    benchmark::DoNotOptimize(r);
    // i + 1 must stay a valid index. With 2000 words the last pair is 1998 and 1999; then i
    // becomes 1999, 2000 >= 2000 holds and the walk restarts at 0.
    if (++i + 1 >= n) i = 0;
  }
  // Looked at once after the loop, which keeps the check out of the timed work.
  if (loc->error != 0) state.SkipWithError("comparison failed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Walks the pairs exactly as run_qz_coll does, so the two times are for the same comparisons.
void run_glibc_coll(benchmark::State &state, const side &s) {
  const size_t n = s.words.size();
  size_t i = 0;
  for (auto _ : state) {
    const int r = strcoll_l(s.words[i].c_str(), s.words[i + 1].c_str(), s.gl);
    benchmark::DoNotOptimize(r);
    if (++i + 1 >= n) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void run_qz_xfrm(benchmark::State &state, const side &s) {
  qz_locale *loc = s.qz;
  char out[512];
  const size_t n = s.words.size();
  size_t i = 0;
  for (auto _ : state) {
    const int32_t r = loc->mbsxfrm(loc, out, s.words[i].c_str(), sizeof out);
    benchmark::DoNotOptimize(r);
    // Makes the compiler treat the key's bytes as used, not only its length.
    benchmark::DoNotOptimize(out);
    // A result equal to the buffer size is already too long, since the terminating zero needs a
    // byte as well: 511 is the longest key accepted.
    if (r < 0 || r >= static_cast<int32_t>(sizeof out)) {
      fprintf(stderr, "sort key of '%s': %d, error %d\n", s.words[i].c_str(), r, loc->error);
      state.SkipWithError("sort key failed");
      break;
    }
    // Keys need one word, not a pair, so all 2000 words take part before the wrap.
    if (++i >= n) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void run_glibc_xfrm(benchmark::State &state, const side &s) {
  char out[512];
  const size_t n = s.words.size();
  size_t i = 0;
  for (auto _ : state) {
    const size_t r = strxfrm_l(out, s.words[i].c_str(), sizeof out, s.gl);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out);
    // strxfrm_l returns the length it needs without the zero; from 512 up the buffer's content is
    // unspecified, so the run stops.
    if (r >= sizeof out) {
      state.SkipWithError("strxfrm_l needs more room");
      break;
    }
    if (++i >= n) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// fix() is evaluated as an argument, before the runner's loop begins, so the setup done by
// whichever benchmark runs first is not timed.
void BM_qz_coll_de_DE_819(benchmark::State &s) { run_qz_coll(s, fix().de); }
void BM_glibc_strcoll_de_DE_819(benchmark::State &s) { run_glibc_coll(s, fix().de); }
void BM_qz_xfrm_de_DE_819(benchmark::State &s) { run_qz_xfrm(s, fix().de); }
void BM_glibc_strxfrm_de_DE_819(benchmark::State &s) { run_glibc_xfrm(s, fix().de); }
void BM_qz_coll_en_US_utf8(benchmark::State &s) { run_qz_coll(s, fix().en); }
void BM_glibc_strcoll_en_US_utf8(benchmark::State &s) { run_glibc_coll(s, fix().en); }
void BM_qz_xfrm_en_US_utf8(benchmark::State &s) { run_qz_xfrm(s, fix().en); }
void BM_glibc_strxfrm_en_US_utf8(benchmark::State &s) { run_glibc_xfrm(s, fix().en); }

BENCHMARK(BM_qz_coll_de_DE_819);
BENCHMARK(BM_glibc_strcoll_de_DE_819);
BENCHMARK(BM_qz_xfrm_de_DE_819);
BENCHMARK(BM_glibc_strxfrm_de_DE_819);
BENCHMARK(BM_qz_coll_en_US_utf8);
BENCHMARK(BM_glibc_strcoll_en_US_utf8);
BENCHMARK(BM_qz_xfrm_en_US_utf8);
BENCHMARK(BM_glibc_strxfrm_en_US_utf8);

}  // namespace
