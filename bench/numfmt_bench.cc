// Number formatting and conversion speed: qz_mbsfnum beside snprintf and
// qz_mbstod beside strtod on the same values in the same run, in the
// generated en_US (ISO-8859-1) locale of this build.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "locale/qz_locale.h"
#include "locale/qz_numconv.h"
#include "locale/qz_numfmt.h"
#include "locale/qz_setlocale.h"

namespace {

qz_locale *en_us() {
  static qz_locale *loc = [] {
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
    std::mt19937 rng(7);
    std::vector<int> r;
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
