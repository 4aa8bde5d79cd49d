// DATE and DATETIME text speed in the same run as the C library: DATE values
// written under DBDATE 'MDY4/' (date_to_text) beside strftime "%m/%d/%Y",
// read back (date_from_text) beside strptime; DATETIME YEAR TO SECOND in its
// fixed form (dt_format, dt_parse) beside strftime and strptime of
// "%Y-%m-%d %H:%M:%S", and by a DBTIME-style pattern (dt_format_by_pattern)
// beside strftime. The client locale is this build's en_US; the C library
// runs in its "C" locale.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/date_text.h"
#include "runtime/datetime_text.h"
#include "runtime/datetime_value.h"
#include "runtime/loc_init.h"

namespace {

// One moment in every form the rows need: the C library's broken-down time, the runtime's DATE and
// DATETIME values, and both texts. Both libraries thus work on the same data.
struct sample {
  struct tm tm;
  date_value day;
  dec_value dt;
  std::string date_text, dt_text;
};

// The samples are built on the first call, and later calls return the same vector. Callers fetch
// it before their loops, which keeps locale start-up and generation out of the timings.
const std::vector<sample> &samples() {
  static std::vector<sample> v = [] {
    const std::string root = QZS_DATA_ROOT "/qzs/";
    setenv("QZ_PATH", (root + "lc11;" + root + "cv9;" + root + "cm3").c_str(), 1);
    // The environment is set before loc_ensure_init so that start-up sees it. This format matches
    // strftime's "%m/%d/%Y", for example 03/07/1995.
    setenv("DBDATE", "MDY4/", 1);
    if (loc_ensure_init() != 0) {
      fprintf(stderr, "locale start-up failed\n");
      exit(1);
    }
    std::mt19937 rng(18);
    // The count is a power of two, so the loops can wrap their index with & 1023; changing it
    // means changing that mask everywhere.
    std::vector<sample> out(1024);
    for (sample &s : out) {
      s.tm = tm{};
      // tm_year counts from 1900, so this leaves 0..199, the years 1900 to 2099.
      s.tm.tm_year = 1900 + static_cast<int>(rng() % 200) - 1900;
      s.tm.tm_mon = static_cast<int>(rng() % 12);
      // Days stop at 28, which every month has, so no combination is an invalid date.
      s.tm.tm_mday = 1 + static_cast<int>(rng() % 28);
      s.tm.tm_hour = static_cast<int>(rng() % 24);
      s.tm.tm_min = static_cast<int>(rng() % 60);
      s.tm.tm_sec = static_cast<int>(rng() % 60);
      // struct tm counts months from 0 and years from 1900, while date_mdy takes them as written:
      // tm_mon 2 and tm_year 95 become 3 and 1995.
      const date_mdy mdy{static_cast<int16_t>(s.tm.tm_mon + 1), static_cast<int16_t>(s.tm.tm_mday),
                         static_cast<int16_t>(s.tm.tm_year + 1900)};
      date_from_mdy(&mdy, &s.day);
      char buf[64];
      strftime(buf, sizeof buf, "%m/%d/%Y", &s.tm);
      s.date_text = buf;
      strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &s.tm);
      s.dt_text = buf;
      // The DATETIME value is read from the very text that the parse rows use, so the two agree.
      dt_parse(buf, &s.dt, DT_YEAR_TO_SECOND);
    }
    return out;
  }();
  return v;
}

void BM_date_to_text(benchmark::State &state) {
  const auto &v = samples();
  char out[64];
  size_t i = 0;
  // The index runs on and the mask wraps it, so 1024 different dates are visited in turn rather
  // than one repeated value.
  for (auto _ : state) benchmark::DoNotOptimize(date_to_text(v[i++ & 1023].day, out, sizeof out));
}
void BM_strftime_date(benchmark::State &state) {
  const auto &v = samples();
  char out[64];
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(strftime(out, sizeof out, "%m/%d/%Y", &v[i++ & 1023].tm));
}
void BM_date_from_text(benchmark::State &state) {
  const auto &v = samples();
  date_value d;
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(date_from_text(v[i++ & 1023].date_text.c_str(), &d));
}
void BM_strptime_date(benchmark::State &state) {
  const auto &v = samples();
  struct tm t;
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(strptime(v[i++ & 1023].date_text.c_str(), "%m/%d/%Y", &t));
}
void BM_dt_format(benchmark::State &state) {
  const auto &v = samples();
  char out[64];
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(dt_format(&v[i++ & 1023].dt, DT_YEAR_TO_SECOND, out, sizeof out));
}
void BM_dt_format_by_pattern(benchmark::State &state) {
  const auto &v = samples();
  char out[64];
  size_t i = 0;
  for (auto _ : state) {
    // The pattern call takes a value with its qualifier, so one is put together in each pass and
    // that copy is included in the time.
    datetime_value d{DT_YEAR_TO_SECOND, v[i++ & 1023].dt};
    benchmark::DoNotOptimize(dt_format_by_pattern(&d, out, sizeof out, "%Y-%m-%d %H:%M:%S"));
  }
}
void BM_strftime_datetime(benchmark::State &state) {
  const auto &v = samples();
  char out[64];
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &v[i++ & 1023].tm));
}
void BM_dt_parse(benchmark::State &state) {
  const auto &v = samples();
  dec_value d;
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(dt_parse(v[i++ & 1023].dt_text.c_str(), &d, DT_YEAR_TO_SECOND));
}
void BM_strptime_datetime(benchmark::State &state) {
  const auto &v = samples();
  struct tm t;
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(strptime(v[i++ & 1023].dt_text.c_str(), "%Y-%m-%d %H:%M:%S", &t));
}

}  // namespace

// Each runtime row is registered near its C library counterpart, so they run and print close
// together.
BENCHMARK(BM_date_to_text);
BENCHMARK(BM_strftime_date);
BENCHMARK(BM_date_from_text);
BENCHMARK(BM_strptime_date);
BENCHMARK(BM_dt_format);
BENCHMARK(BM_dt_format_by_pattern);
BENCHMARK(BM_strftime_datetime);
BENCHMARK(BM_dt_parse);
BENCHMARK(BM_strptime_datetime);
