// DECIMAL speed: dec_add, dec_mul and dec_to_packed beside Python's decimal
// module on the same values (Python is timed by bench/decimal_bench.py in a
// subprocess of this run and reported as the Python_* rows, in nanoseconds
// per operation), beside GCC's decimal128 (libstdc++'s <decimal/decimal>,
// software decimal floating point) on the same values as the d128_* rows,
// and text_to_double beside strtod on the same texts, in the generated en_US
// (ISO-8859-1) locale of this build.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

// decimal128 comes with GCC only; other compilers build the benchmark
// without its rows.
#if defined(__GNUC__) && !defined(__clang__) && __has_include(<decimal/decimal>)
#include <decimal/decimal>
#define BENCH_HAVE_D128 1
#endif

#include "runtime/dec_value.h"
#include "runtime/loc_init.h"
#include "runtime/num_text.h"

namespace {

constexpr int kValues = 2048;

void use_build_locale() {
  static bool done = [] {
    const std::string root = QZS_DATA_ROOT "/qzs/";
    setenv("QZ_PATH", (root + "lc11;" + root + "cv9;" + root + "cm3").c_str(), 1);
    setenv("CLIENT_LOCALE", "en_US.819", 1);
    if (loc_ensure_init() != 0) {
      fprintf(stderr, "client locale start-up failed under %s\n", QZS_DATA_ROOT);
      exit(1);
    }
    return true;
  }();
  (void)done;
}

// Random values of 1..32 significant digits and moderate exponents, as
// texts (shared with Python) and as records.
const std::vector<std::string> &value_texts() {
  static std::vector<std::string> v = [] {
    std::mt19937_64 rng(2026);
    std::vector<std::string> r;
    for (int i = 0; i < kValues; ++i) {
      const int nd = 1 + static_cast<int>(rng() % 32);
      std::string d;
      for (int k = 0; k < nd; ++k) d += static_cast<char>('0' + rng() % 10);
      if (d[0] == '0') d[0] = '7';
      std::string t = (rng() & 1 ? "-" : "") + d.substr(0, 1) + "." + d.substr(1) + "e" +
                      std::to_string(static_cast<int>(rng() % 41) - 20);
      r.push_back(t);
    }
    return r;
  }();
  return v;
}

const std::vector<dec_value> &values() {
  static std::vector<dec_value> v = [] {
    use_build_locale();
    std::vector<dec_value> r;
    for (const std::string &t : value_texts()) {
      dec_value d;
      if (dec_from_text(t.c_str(), static_cast<int32_t>(t.size()), &d) != 0) exit(1);
      r.push_back(d);
    }
    return r;
  }();
  return v;
}

// Python's rows are the best of 30 rounds; with --benchmark_repetitions the
// rows of this program also report their best repetition ("_min"), the
// like-for-like figure.
double best_of(const std::vector<double> &v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

void BM_dec_add(benchmark::State &state) {
  const auto &v = values();
  size_t i = 0;
  dec_value out;
  for (auto _ : state) {
    dec_add(&v[i], &v[i + 1], &out);
    benchmark::DoNotOptimize(out);
    i = (i + 2) & (kValues - 1);
  }
}
BENCHMARK(BM_dec_add)->ComputeStatistics("min", best_of);

void BM_dec_mul(benchmark::State &state) {
  const auto &v = values();
  size_t i = 0;
  dec_value out;
  for (auto _ : state) {
    dec_mul(&v[i], &v[i + 1], &out);
    benchmark::DoNotOptimize(out);
    i = (i + 2) & (kValues - 1);
  }
}
BENCHMARK(BM_dec_mul)->ComputeStatistics("min", best_of);

void BM_dec_to_packed(benchmark::State &state) {
  const auto &v = values();
  size_t i = 0;
  unsigned char buf[9];  // DECIMAL(16): rounds most values
  for (auto _ : state) {
    dec_to_packed(&v[i], buf, sizeof buf);
    benchmark::DoNotOptimize(buf);
    i = (i + 2) & (kValues - 1);
  }
}
BENCHMARK(BM_dec_to_packed)->ComputeStatistics("min", best_of);

void BM_dec_from_text(benchmark::State &state) {
  use_build_locale();
  const auto &t = value_texts();
  size_t i = 0;
  dec_value out;
  for (auto _ : state) {
    dec_from_text(t[i].c_str(), static_cast<int32_t>(t[i].size()), &out);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kValues - 1);
  }
}
BENCHMARK(BM_dec_from_text)->ComputeStatistics("min", best_of);

#ifdef BENCH_HAVE_D128
using std::decimal::decimal128;

// Powers of ten 10^-80..10^80, exact in decimal128 (a one-digit coefficient).
constexpr int kPowMax = 80;
const decimal128 *d128_pow10() {
  static const std::vector<decimal128> p = [] {
    std::vector<decimal128> r(2 * kPowMax + 1);
    r[kPowMax] = decimal128(1);
    for (int k = 1; k <= kPowMax; ++k) {
      r[kPowMax + k] = r[kPowMax + k - 1] * decimal128(10);
      r[kPowMax - k] = r[kPowMax - k + 1] / decimal128(10);
    }
    return r;
  }();
  return p.data() + kPowMax;
}

// The value texts ("-d.ddde-7") to decimal128: the significand's digits
// taken as two integers of at most 16 digits each, scaled by a power of ten
// from a table and joined with decimal128's own arithmetic (exact: 32 digits
// fit its 34). libstdc++ has no text reader, and its make_decimal128 scales
// one multiplication per power of ten, so this is the short road a caller
// would take.
decimal128 d128_from_text(const char *s) {
  bool neg = false;
  if (*s == '-' || *s == '+') neg = *s++ == '-';
  long long hi = 0, lo = 0;
  int nhi = 0, nlo = 0, frac = 0;
  bool dot = false;
  for (;; ++s) {
    if (*s == '.' && !dot) {
      dot = true;
      continue;
    }
    if (*s < '0' || *s > '9') break;
    if (nhi < 16) {
      hi = hi * 10 + (*s - '0');
      ++nhi;
    } else {
      lo = lo * 10 + (*s - '0');
      ++nlo;
    }
    if (dot) ++frac;
  }
  int e = 0;
  if (*s == 'e' || *s == 'E') e = atoi(s + 1);
  e -= frac;
  // The value texts keep e within +-60 (exponents of +-20, 32 digits).
  const decimal128 *p10 = d128_pow10();
  decimal128 r = decimal128(hi) * p10[e + nlo];
  if (nlo) r += decimal128(lo) * p10[e];
  return neg ? -r : r;
}

const std::vector<decimal128> &d128_values() {
  static std::vector<decimal128> v = [] {
    std::vector<decimal128> r;
    for (const std::string &t : value_texts()) {
      r.push_back(d128_from_text(t.c_str()));
      // The reader above is held to strtod, so that the rows time real values.
      const double want = strtod(t.c_str(), nullptr);
      const double got = std::decimal::decimal128_to_double(r.back());
      if (!(fabs(got - want) <= fabs(want) * 1e-15)) {
        fprintf(stderr, "decimal128 reads %s as %.17g\n", t.c_str(), got);
        exit(1);
      }
    }
    return r;
  }();
  return v;
}

void BM_d128_add(benchmark::State &state) {
  const auto &v = d128_values();
  size_t i = 0;
  for (auto _ : state) {
    decimal128 out = v[i] + v[i + 1];
    benchmark::DoNotOptimize(out);
    i = (i + 2) & (kValues - 1);
  }
}
BENCHMARK(BM_d128_add)->ComputeStatistics("min", best_of);

void BM_d128_mul(benchmark::State &state) {
  const auto &v = d128_values();
  size_t i = 0;
  for (auto _ : state) {
    decimal128 out = v[i] * v[i + 1];
    benchmark::DoNotOptimize(out);
    i = (i + 2) & (kValues - 1);
  }
}
BENCHMARK(BM_d128_mul)->ComputeStatistics("min", best_of);

void BM_d128_from_text(benchmark::State &state) {
  const auto &t = value_texts();
  size_t i = 0;
  for (auto _ : state) {
    decimal128 out = d128_from_text(t[i].c_str());
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kValues - 1);
  }
}
BENCHMARK(BM_d128_from_text)->ComputeStatistics("min", best_of);
#endif

// Python's decimal on the same values: one subprocess, its results.
const std::map<std::string, double> &python_times() {
  static std::map<std::string, double> t = [] {
    std::map<std::string, double> r;
    char path[] = "/tmp/decimal_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return r;
    FILE *f = fdopen(fd, "w");
    for (const std::string &s : value_texts()) fprintf(f, "%s\n", s.c_str());
    fclose(f);
    const std::string cmd = std::string("python3 ") + DECIMAL_BENCH_PY + " " + path;
    FILE *p = popen(cmd.c_str(), "r");
    if (p != nullptr) {
      char op[16];
      double ns;
      while (fscanf(p, "%15s %lf", op, &ns) == 2) r[op] = ns;
      pclose(p);
    }
    unlink(path);
    return r;
  }();
  return t;
}

void BM_Python_decimal(benchmark::State &state, const char *op) {
  const auto &t = python_times();
  const auto it = t.find(op);
  if (it == t.end()) {
    state.SkipWithError("python3 with the decimal module is not available");
    return;
  }
  for (auto _ : state) state.SetIterationTime(it->second * 1e-9);
}
BENCHMARK_CAPTURE(BM_Python_decimal, add, "add")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Python_decimal, mul, "mul")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Python_decimal, pack, "pack")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Python_decimal, from_text, "text")->UseManualTime()->Iterations(1);

const std::vector<std::string> &double_texts() {
  static std::vector<std::string> v = [] {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-1e6, 1e6);
    std::vector<std::string> r;
    for (int i = 0; i < 1024; ++i) {
      char b[64];
      snprintf(b, sizeof b, i % 2 ? "%.6f" : "%.15e", d(rng));
      r.push_back(b);
    }
    return r;
  }();
  return v;
}

void BM_text_to_double(benchmark::State &state) {
  use_build_locale();
  const auto &t = double_texts();
  size_t i = 0;
  double out;
  for (auto _ : state) {
    text_to_double(t[i].c_str(), &out);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & 1023;
  }
}
BENCHMARK(BM_text_to_double)->ComputeStatistics("min", best_of);

void BM_strtod(benchmark::State &state) {
  const auto &t = double_texts();
  size_t i = 0;
  for (auto _ : state) {
    double out = strtod(t[i].c_str(), nullptr);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & 1023;
  }
}
BENCHMARK(BM_strtod)->ComputeStatistics("min", best_of);

}  // namespace
