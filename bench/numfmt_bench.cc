// Number formatting and conversion speed: qz_mbsfnum beside snprintf and
// qz_mbstod beside strtod on the same values in the same run, in the
// generated en_US (ISO-8859-1) locale of this build.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "locale/qz_locale.h"
#include "locale/qz_numconv.h"
#include "locale/qz_numfmt.h"
#include "locale/qz_setlocale.h"

namespace {

// Loads the locale on the first call and returns the same pointer afterwards, because the static
// is initialised once. A failed load ends the process, so the benchmarks use the result without a
// null check.
qz_locale *en_us() {
  static qz_locale *loc = [] {
    // Set before the load and replacing any inherited value, so the run uses the data root
    // compiled into it.
    setenv("TAVERLINDIR", QZS_DATA_ROOT, 1);
    qz_locale *l = nullptr;
    if (qz_lc_load(&l, "en_us.8859-1", nullptr, nullptr) != 0) {
      fprintf(stderr, "cannot load en_us.8859-1 under %s\n", QZS_DATA_ROOT);
      exit(1);
    }
    return l;
  }();
  return loc;
}

const std::vector<int> &ints() {
  static std::vector<int> v = [] {
    // The fixed seed repeats the same numbers in each run. The count of 1024 is a power of two,
    // which lets callers wrap an index with & 1023.
    std::mt19937 rng(7);
    std::vector<int> r;
    // Shifting by 0 to 30 bits varies the number of digits and keeps the sign: a shift of 0 leaves
    // the full 32-bit value, a shift of 30 leaves only -2 to 1.
    for (int i = 0; i < 1024; ++i) r.push_back(static_cast<int>(rng()) >> (rng() % 31));
    return r;
  }();
  return v;
}

const std::vector<double> &doubles() {
  static std::vector<double> v = [] {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-1e6, 1e6);
    std::vector<double> r;
    for (int i = 0; i < 1024; ++i) r.push_back(d(rng));
    return r;
  }();
  return v;
}

// Prints doubles() with six decimals, so both parsers read ordinary decimal text; the longest,
// such as -999999.999999, takes 14 characters.
const std::vector<std::string> &texts() {
  static std::vector<std::string> v = [] {
    std::vector<std::string> r;
    for (double d : doubles()) {
      char b[64];
      snprintf(b, sizeof b, "%.6f", d);
      r.push_back(b);
    }
    return r;
  }();
  return v;
}

void BM_qz_mbsfnum_int(benchmark::State &st) {
  qz_locale *loc = en_us();
  char out[64];
  size_t i = 0;
  for (auto _ : st) {
    // The index wraps from 1023 back to 0, and DoNotOptimize keeps the call from being dropped as
    // unused.
    benchmark::DoNotOptimize(qz_mbsfnum(loc, out, sizeof out, "%d", ints()[i++ & 1023]));
  }
}
BENCHMARK(BM_qz_mbsfnum_int);

void BM_snprintf_int(benchmark::State &st) {
  char out[64];
  size_t i = 0;
  for (auto _ : st) benchmark::DoNotOptimize(snprintf(out, sizeof out, "%d", ints()[i++ & 1023]));
}
BENCHMARK(BM_snprintf_int);

// Integer and fixed formats with widths, flags and literals: each beside
// snprintf of the same format on the same values (the argument picks it).
const char *const kFormats[] = {"%5d",  "%-8d|", "%+d",   "n=%d;", "%08x", "%#o",
                                "%.2f", "%10.2f", "x=%.2f", "%-+9.3f", "%3d-%02d-%02d"};
// Derived from the array, so a format added to kFormats gets its own row in the three benchmarks
// that range over it.
constexpr int kFormatCount = sizeof kFormats / sizeof kFormats[0];

// Decides whether a double or ints go through the variadic call, where a mismatch is undefined
// behaviour. It finds the letter f anywhere in the string, so formats in kFormats must keep f out
// of their literals and use no other floating conversion.
bool is_float(const char *f) { return strchr(f, 'f') != nullptr; }

void BM_qz_mbsfnum_format(benchmark::State &st) {
  qz_locale *loc = en_us();
  const char *f = kFormats[st.range(0)];
  // Worked out before the loop, so the string search is not timed.
  const bool fl = is_float(f);
  char out[64];
  size_t i = 0;
  for (auto _ : st) {
    // Flipping a low bit of k stays within 0 to 1023, so k ^ 1 and k ^ 2 need no further wrap: k =
    // 5 takes elements 5, 4 and 7. The masks 63 and 31 make the second and third values
    // non-negative with at most two digits; only the last format uses them.
    const size_t k = i++ & 1023;
    if (fl)
      benchmark::DoNotOptimize(qz_mbsfnum(loc, out, sizeof out, f, doubles()[k]));
    else
      benchmark::DoNotOptimize(
          qz_mbsfnum(loc, out, sizeof out, f, ints()[k], ints()[k ^ 1] & 63, ints()[k ^ 2] & 31));
  }
  st.SetLabel(f);
}
BENCHMARK(BM_qz_mbsfnum_format)->DenseRange(0, kFormatCount - 1);

void BM_snprintf_format(benchmark::State &st) {
  const char *f = kFormats[st.range(0)];
  const bool fl = is_float(f);
  char out[64];
  size_t i = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  for (auto _ : st) {
    // Chooses elements exactly as BM_qz_mbsfnum_format does, which keeps the two rows comparable.
    const size_t k = i++ & 1023;
    if (fl)
      benchmark::DoNotOptimize(snprintf(out, sizeof out, f, doubles()[k]));
    else
      benchmark::DoNotOptimize(
          snprintf(out, sizeof out, f, ints()[k], ints()[k ^ 1] & 63, ints()[k ^ 2] & 31));
  }
#pragma GCC diagnostic pop
  st.SetLabel(f);
}
BENCHMARK(BM_snprintf_format)->DenseRange(0, kFormatCount - 1);

// Both of one format alternately in batches of 64 calls, each batch timed:
// the medians (`ours_ns`, `snprintf_ns`, per call) and their `ratio` (below
// 1: faster), which a busy machine disturbs far less than separate rows.
void BM_PairedFormat(benchmark::State &st) {
  qz_locale *loc = en_us();
  const char *f = kFormats[st.range(0)];
  const bool fl = is_float(f);
  char out[64];
  std::vector<double> ours, theirs;
  size_t i = 0;
  using clock = std::chrono::steady_clock;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  for (auto _ : st) {
    // Remembered so that the second batch can replay the same 64 values. With base 0 both batches
    // use 0 to 63 and the next iteration goes on at 64.
    const size_t base = i;
    auto t0 = clock::now();
    for (int k = 0; k < 64; ++k) {
      const size_t j = i++ & 1023;
      if (fl)
        benchmark::DoNotOptimize(qz_mbsfnum(loc, out, sizeof out, f, doubles()[j]));
      else
        benchmark::DoNotOptimize(
            qz_mbsfnum(loc, out, sizeof out, f, ints()[j], ints()[j ^ 1] & 63, ints()[j ^ 2] & 31));
    }
    // One reading ends the first batch and starts the second.
    auto t1 = clock::now();
    i = base;
    for (int k = 0; k < 64; ++k) {
      const size_t j = i++ & 1023;
      if (fl)
        benchmark::DoNotOptimize(snprintf(out, sizeof out, f, doubles()[j]));
      else
        benchmark::DoNotOptimize(
            snprintf(out, sizeof out, f, ints()[j], ints()[j ^ 1] & 63, ints()[j ^ 2] & 31));
    }
    auto t2 = clock::now();
    // Stored after t2 is taken, so growing the vectors falls outside both timed batches.
    ours.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / 64);
    theirs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / 64);
  }
#pragma GCC diagnostic pop
  // Takes a copy because nth_element reorders its input. For an even count it picks the upper
  // middle value, index 2 of 4, and for no samples it gives 0.
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double a = median(ours), b = median(theirs);
  st.counters["ours_ns"] = a;
  st.counters["snprintf_ns"] = b;
  // A ratio of 0 means that there was no usable snprintf time to divide by.
  st.counters["ratio"] = b > 0 ? a / b : 0;
  st.SetLabel(f);
}
BENCHMARK(BM_PairedFormat)->DenseRange(0, kFormatCount - 1);

void BM_qz_mbsfnum_double(benchmark::State &st) {
  qz_locale *loc = en_us();
  char out[64];
  size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(qz_mbsfnum(loc, out, sizeof out, "%.2f", doubles()[i++ & 1023]));
  }
}
BENCHMARK(BM_qz_mbsfnum_double);

void BM_snprintf_double(benchmark::State &st) {
  char out[64];
  size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(snprintf(out, sizeof out, "%.2f", doubles()[i++ & 1023]));
  }
}
BENCHMARK(BM_snprintf_double);

void BM_qz_mbstod(benchmark::State &st) {
  qz_locale *loc = en_us();
  size_t i = 0;
  for (auto _ : st) {
    // The null argument asks for no end position, as in BM_strtod.
    benchmark::DoNotOptimize(qz_mbstod(loc, texts()[i++ & 1023].c_str(), nullptr, 0));
  }
}
BENCHMARK(BM_qz_mbstod);

void BM_strtod(benchmark::State &st) {
  size_t i = 0;
  for (auto _ : st) benchmark::DoNotOptimize(strtod(texts()[i++ & 1023].c_str(), nullptr));
}
BENCHMARK(BM_strtod);

}  // namespace
