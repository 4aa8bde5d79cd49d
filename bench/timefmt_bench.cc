// Time formatting and parsing speed: qz_mbsftime beside strftime_l and
// qz_mbsptime beside strptime_l on the same times and formats in the same
// run, in the generated en_US (ISO-8859-1) locale of this build and glibc's
// en_US.ISO-8859-1 compiled by localedef into a temporary directory.
#include <benchmark/benchmark.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "locale/qz_locale.h"
#include "locale/qz_setlocale.h"
#include "locale/qz_timefmt.h"
#include "locale/qz_timeinfo.h"
#include "locale/qz_timeparse.h"

namespace {

// Times how fast two libraries turn the same 1024 pseudo-random times into text and back, one
// format per benchmark argument. The locales and the time list are function-local statics, built
// on first call and then shared by every benchmark that asks for them. The parsing benchmarks get
// their input from texts(), which formats with glibc, so both parsers read identical strings.
qz_locale *ours() {
  static qz_locale *loc = [] {
    setenv("TAVERLINDIR", QZS_DATA_ROOT, 1);
    qz_locale *l = nullptr;
    if (qz_lc_load(&l, "en_us.8859-1", nullptr, nullptr) != 0) {
      fprintf(stderr, "cannot load en_us.8859-1 under %s\n", QZS_DATA_ROOT);
      exit(1);
    }
    qz_set_current_time(15, 6, 2026);
    return l;
  }();
  return loc;
}

locale_t glibc() {
  static locale_t gl = [] {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/bench_timefmt_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) exit(1);
    std::string dir = tmpl;
    std::string cmd = "localedef -c -i en_US -f ISO-8859-1 " + dir +
                      "/en_US.ISO-8859-1 >/dev/null 2>&1";
    // Only a failure to start the shell stops here; a non-zero exit of localedef passes, and
    // newlocale below decides whether the locale is usable.
    if (system(cmd.c_str()) < 0) exit(1);
    // Must precede newlocale, which searches this directory for the compiled locale.
    setenv("LOCPATH", dir.c_str(), 1);
    locale_t l = newlocale(LC_ALL_MASK, "en_US.ISO-8859-1", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) {
      fprintf(stderr, "localedef could not compile en_US.ISO-8859-1\n");
      exit(1);
    }
    // The files can go now, since glibc keeps the loaded locale data mapped.
    cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    return l;
  }();
  return gl;
}

const std::vector<struct tm> &times() {
  static std::vector<struct tm> v = [] {
    // The fixed seed repeats the same times in every run.
    std::mt19937 rng(3);
    std::vector<struct tm> r;
    for (int i = 0; i < 1024; ++i) {
      struct tm t {};
      // Seconds from 1970 up to the year 2096.
      time_t tt = static_cast<time_t>(rng() % 4000000000u);
      gmtime_r(&tt, &t);
      r.push_back(t);
    }
    return r;
  }();
  return v;
}

// Values keep struct tm's bases, so June 2026 is tm_mon 5 and tm_year 126; fields not copied stay
// zero.
qz_tm to_qz(const struct tm &t) {
  qz_tm q{};
  q.tm_sec = t.tm_sec;
  q.tm_min = t.tm_min;
  q.tm_hour = t.tm_hour;
  q.tm_mday = t.tm_mday;
  q.tm_mon = t.tm_mon;
  q.tm_year = t.tm_year;
  q.tm_wday = t.tm_wday;
  q.tm_yday = t.tm_yday;
  return q;
}

const char *const kFormats[] = {"%Y-%m-%d %H:%M:%S", "%A, %d %B %Y %I:%M:%S %p", "%x %X"};

void BM_qz_mbsftime(benchmark::State &state) {
  qz_locale *loc = ours();
  const char *f = kFormats[state.range(0)];
  std::vector<qz_tm> qs;
  // Converted ahead of the loop to keep the copying out of the timing.
  for (const struct tm &t : times()) qs.push_back(to_qz(t));
  char out[128];
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index (1024 & 1023 is 0), which relies on times() holding exactly 1024
    // entries.
    benchmark::DoNotOptimize(qz_mbsftime(loc, out, sizeof out, f, &qs[i++ & 1023]));
  }
  state.SetLabel(f);
}

void BM_strftime_l(benchmark::State &state) {
  locale_t gl = glibc();
  const char *f = kFormats[state.range(0)];
  char out[128];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(strftime_l(out, sizeof out, f, &times()[i++ & 1023], gl));
  }
  state.SetLabel(f);
}

std::vector<std::string> texts(const char *f) {
  std::vector<std::string> r;
  for (const struct tm &t : times()) {
    // Ample room: "Wednesday, 30 September 2026 12:59:59 PM" takes 40 characters.
    char b[128];
    strftime_l(b, sizeof b, f, &t, glibc());
    r.push_back(b);
  }
  return r;
}

void BM_qz_mbsptime(benchmark::State &state) {
  qz_locale *loc = ours();
  const char *f = kFormats[state.range(0)];
  const std::vector<std::string> in = texts(f);
  size_t i = 0;
  for (auto _ : state) {
    // Reset on each pass so no parse sees the previous result; this small cost is timed.
    qz_tm q{};
    q.tm_mday = 1;
    benchmark::DoNotOptimize(qz_mbsptime(loc, in[i++ & 1023].c_str(), f, &q, 'C'));
  }
  state.SetLabel(f);
}

void BM_strptime_l(benchmark::State &state) {
  locale_t gl = glibc();
  const char *f = kFormats[state.range(0)];
  const std::vector<std::string> in = texts(f);
  size_t i = 0;
  for (auto _ : state) {
    struct tm t {};
    benchmark::DoNotOptimize(strptime_l(in[i++ & 1023].c_str(), f, &t, gl));
  }
  state.SetLabel(f);
}

// DenseRange includes both ends, so 0, 1 and 2 index kFormats; a new format needs a higher bound
// here.
BENCHMARK(BM_qz_mbsftime)->DenseRange(0, 2);
BENCHMARK(BM_strftime_l)->DenseRange(0, 2);
BENCHMARK(BM_qz_mbsptime)->DenseRange(0, 2);
BENCHMARK(BM_strptime_l)->DenseRange(0, 2);

}  // namespace
