/*
 * Serves time names, day numbers and the century of a two-digit year. The setter packs a date into
 * one process-wide word, and qz_today unpacks it over what the current-date hook gave.
 * qz_getcentury reads today through qz_today, places the year in three neighbouring centuries and
 * compares their day numbers from qz_date_to_daynum. Copying names is separate: borrowed pointers
 * are gathered first, then duplicated into memory the caller owns.
 */
#include "locale/qz_timeinfo.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "locale/qz_calendar.h"
#include "locale/qz_mbchar.h"
#include "locale/qz_mbstring.h"

namespace {

// The override: bit 48 set, month in bits 32..47, day 16..31, year 0..15.
std::atomic<uint64_t> g_override{0};
// A flag apart from the fields tells an override of 0/0/0 from no override, which is the word 0.
constexpr uint64_t kSet = uint64_t{1} << 48;

const int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Month must already be 1..12, as it indexes the table; qz_date_to_daynum checks it first.
int32_t month_days(int32_t month, int32_t year) {
  return month == 2 && qz_isleap(year) ? 29 : kMonthDays[month - 1];
}

// The source strings of an item: a pointer to the first and the count.
int32_t item_strings(qz_locale *loc, int32_t item, const char *const **list, int32_t *count,
                     char **scratch, int32_t scratch_size) {
  const qz_time_data &t = loc->time;
  switch (item) {
    case QZ_TI_DAY: *list = t.day; *count = 7; return 0;
    case QZ_TI_ABDAY: *list = t.abday; *count = 7; return 0;
    case QZ_TI_MON: *list = t.mon; *count = t.mon != nullptr ? t.mon_count : 0; return 0;
    case QZ_TI_ABMON: *list = t.abmon; *count = t.abmon != nullptr ? t.abmon_count : 0; return 0;
    case QZ_TI_ALTDIGITS:
      *list = t.alt_digits;
      *count = t.alt_digits != nullptr ? t.alt_digit_count : 0;
      return 0;
    // AM and PM are separate fields, so their pointers are gathered in the caller's two-entry
    // array, which must outlive the use of list.
    case QZ_TI_AMPM:
      scratch[0] = t.am;
      scratch[1] = t.pm;
      *list = scratch;
      *count = 2;
      return 0;
    default: break;
  }
  (void)scratch_size;
  return -1;
}

}  // namespace

extern "C" {

int32_t qz_isleap(int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0;
}

int32_t qz_date_to_daynum(qz_locale *loc, const qz_date *d, int32_t *daynum) {
  // This comes before the range checks, which would reject year 0.
  if (d->month == 0 && d->day == 0 && d->year == 0) {
    *daynum = static_cast<int32_t>(QZ_NULL_DAYNUM);
    return 0;
  }
  if (d->year < 1 || d->year > 9999) {
    qz_set_error(loc, QZ_EBADYEAR);
    return -1;
  }
  if (d->month < 1 || d->month > 12) {
    qz_set_error(loc, QZ_EBADMONTH);
    return -1;
  }
  if (d->day < 1 || d->day > month_days(d->month, d->year)) {
    qz_set_error(loc, QZ_EBADDAY);
    return -1;
  }
  const int32_t y = d->year - 1;
  static const int32_t before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // 1461 days make four years and 146097 make 400; the divisions drop the part of a leap day not
  // yet reached. For 1900-01-01, y is 1899: 36159 + 657436 + 1 - 693595 = 1.
  int32_t n = ((y % 100) * 1461) / 4 + ((y / 100) * 146097) / 4 + d->day - 693595 +
              before[d->month - 1] + (d->month > 2 && qz_isleap(d->year));
  *daynum = n;
  return 0;
}

int32_t qz_set_current_time(int32_t day, int32_t month, int32_t year) {
  // The 16-bit casts keep a negative value from spreading into the fields above it.
  const uint64_t v = kSet | uint64_t{static_cast<uint16_t>(month)} << 32 |
                     uint64_t{static_cast<uint16_t>(day)} << 16 |
                     uint64_t{static_cast<uint16_t>(year)};
  g_override.store(v, std::memory_order_release);
  return 0;
}

int32_t qz_reset_time(void) {
  g_override.store(0, std::memory_order_release);
  return 0;
}

void qz_today(qz_date *out) {
  qz_date d{0, 0, 0};
  __qz_ext_currdate(&d);
  // One load supplies all three fields, so they come from the same call of the setter.
  const uint64_t v = g_override.load(std::memory_order_acquire);
  if (v & kSet) {
    d.month = static_cast<int16_t>(v >> 32 & 0xFFFF);
    d.day = static_cast<int16_t>(v >> 16 & 0xFFFF);
    d.year = static_cast<int16_t>(v & 0xFFFF);
  }
  *out = d;
}

int32_t qz_mbstimeinfo(qz_locale *loc, int32_t item, char ***array, int32_t *count) {
  if (item < 1 || item > 8) return -1;
  const char *const *list = nullptr;
  int32_t n = 0;
  char *pair[2] = {nullptr, nullptr};
  // Declared out here because list points into it until the copying ends.
  std::vector<const char *> eras;
  if (item == QZ_TI_ERA || item == QZ_TI_ERA2) {
    if (loc->time.eras != nullptr)
      for (int32_t i = 0; i < loc->time.era_count; ++i) {
        const qz_era *e = loc->time.eras[i];
        eras.push_back(e == nullptr ? nullptr : item == QZ_TI_ERA ? e->name : e->name2);
      }
    list = eras.data();
    n = static_cast<int32_t>(eras.size());
  } else {
    item_strings(loc, item, &list, &n, pair, 2);
  }
  if (n <= 0 || list == nullptr) {
    *array = nullptr;
    *count = 0;
    return -1;
  }
  char **out = static_cast<char **>(qz_alloc(sizeof(char *) * static_cast<size_t>(n)));
  if (out == nullptr) {
    qz_set_error(loc, QZ_ENOMEM);
    return -1;
  }
  for (int32_t i = 0; i < n; ++i) {
    out[i] = nullptr;
    const char *s = list[i];
    if (s == nullptr) {
      qz_set_error(loc, QZ_ENULLARG);
      continue;
    }
    const int32_t bytes = qz_mbsbytes(loc, s);
    char *copy = bytes > 0 ? static_cast<char *>(qz_alloc(static_cast<size_t>(bytes))) : nullptr;
    if (copy == nullptr) {
      // Entry i is still null, so only the entries before it can hold copies.
      for (int32_t k = 0; k < i; ++k) qz_free(out[k]);
      qz_free(out);
      qz_set_error(loc, QZ_ENOMEM);
      return -1;
    }
    if (loc->single_byte) std::memcpy(copy, s, static_cast<size_t>(bytes));
    else qz_full_mbscpy(loc, copy, s);
    out[i] = copy;
  }
  *array = out;
  *count = n;
  return 0;
}

int32_t qz_getcentury(qz_locale *loc, int32_t month, int32_t day, int32_t year, int32_t mode) {
  const int32_t cal = loc->time.calendar;
  if (cal != QZ_CAL_GREGORIAN && cal != QZ_CAL_NONE)
    return qz_alt_getcentury(loc, month, day, year, mode);
  if (year > 99) return year / 100;
  qz_date today;
  qz_today(&today);
  int32_t dt = 0;
  // Today is checked before the mode is looked at, so an override of 31 February fails 'R' too.
  if (qz_date_to_daynum(loc, &today, &dt) != 0) return -1;
  const int32_t c = today.year / 100;
  if (mode == 'R') return c;
  if (month == 0) month = today.month;
  if (day == 0) day = today.day;
  int32_t dn[3];  // current, previous, next century
  const int32_t years[3] = {100 * c + year, 100 * (c - 1) + year, 100 * (c + 1) + year};
  for (int32_t k = 0; k < 3; ++k) {
    qz_date d{static_cast<int16_t>(month), static_cast<int16_t>(day),
              static_cast<int16_t>(years[k])};
    // Without this test month 65537 would narrow to 1 and pass as January.
    if (month != static_cast<int16_t>(month) || day != static_cast<int16_t>(day) ||
        years[k] != static_cast<int16_t>(years[k])) {
      qz_set_error(loc, QZ_ERANGE);
      return -1;
    }
    // Decided per candidate: with year 0, 2000 keeps 29 February while 1900 and 2100 take 1 March.
    if (month == 2 && day == 29 && !qz_isleap(years[k])) {
      d.month = 3;
      d.day = 1;
    }
    // All three must be dates whatever the mode, so a today in 9900..9999 fails on the next
    // century's year.
    if (qz_date_to_daynum(loc, &d, &dn[k]) != 0) return -1;
  }
  const int64_t f = dn[0] > dt ? int64_t{dn[0]} - dt : int64_t{dt} - dn[0];
  const int64_t g = dn[1] > dt ? int64_t{dn[1]} - dt : int64_t{dt} - dn[1];
  const int64_t h = dn[2] > dt ? int64_t{dn[2]} - dt : int64_t{dt} - dn[2];
  switch (mode) {
    case 'C':
      // On 2050-01-01 with year 0, 2000 lies 18263 days back and 2100 lies 18262 ahead, so the
      // next century wins.
      if (f < g) return h <= f ? c + 1 : c;
      return h <= g ? c + 1 : c - 1;
    // 'F' and 'P' are strict: a candidate equal to today is neither future nor past and moves a
    // century.
    case 'F': return dn[0] <= dt ? c + 1 : c;
    case 'P': return dn[0] >= dt ? c - 1 : c;
    default: return c;
  }
}

}  // extern "C"
