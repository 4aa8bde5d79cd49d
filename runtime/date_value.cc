// DATE day numbers, weekdays and the century of two-digit years.
#include "runtime/date_value.h"

#include <string.h>

#include "locale/qz_timeinfo.h"
#include "runtime/env_settings.h"
#include "runtime/loc_init.h"
#include "runtime/rt_tls.h"

namespace {

constexpr int32_t k_month_len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days of a common year before each month.
constexpr int32_t k_days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace

extern "C" {

int32_t date_is_leap(int32_t y) { return (y % 4 == 0 && (y % 400 == 0 || y % 100 != 0)) ? 1 : 0; }

int32_t date_month_length(int32_t month, int32_t year) {
  if (month < 1 || month > 12) return 0;
  return month == 2 ? 28 + date_is_leap(year) : k_month_len[month - 1];
}

int32_t date_weekday(date_value d) {
  if (d == DATE_NULL) return 0;
  // For days outside the valid range the sum may be negative: keep 0..6.
  const int64_t r = (static_cast<int64_t>(d) + 693595) % 7;
  return static_cast<int32_t>(r < 0 ? r + 7 : r);
}

int32_t date_to_mdy(date_value d, date_mdy *out) {
  *out = date_mdy{0, 0, 0};
  if (d == DATE_NULL) return 0;
  if (d < DATE_MIN || d > DATE_MAX) return DATE_ERR_RANGE;
  // Days since 0000-03-01 of a calendar whose years start in March, so
  // that February's length never moves a later month: the year and the day
  // of that year come from the 400-year cycle and the four-year rule, the
  // month and day from a linear map of the day of the year (March = 3 ..
  // February = 14), all in exact integer steps.
  const uint32_t n = static_cast<uint32_t>(d + 693900);
  const uint32_t n1 = 4 * n + 3;
  const uint32_t century = n1 / 146097;
  const uint32_t n2 = n1 % 146097 / 4 * 4 + 3;
  const uint64_t p2 = uint64_t{2939745} * n2;
  const uint32_t year_of_century = static_cast<uint32_t>(p2 >> 32);
  const uint32_t day_of_year = static_cast<uint32_t>(p2) / 2939745 / 4;
  const uint32_t n3 = 2141 * day_of_year + 197913;
  const bool next_year = day_of_year >= 306;  // January and February
  const int32_t year = static_cast<int32_t>(100 * century + year_of_century) + (next_year ? 1 : 0);
  const int32_t month = static_cast<int32_t>(n3 >> 16) - (next_year ? 12 : 0);
  const int32_t day = static_cast<int32_t>((n3 & 0xFFFF) / 2141) + 1;
  *out = date_mdy{static_cast<int16_t>(month), static_cast<int16_t>(day),
                  static_cast<int16_t>(year)};
  return 0;
}

int32_t date_from_mdy(const date_mdy *mdy, date_value *out) {
  const int32_t m = mdy->month, d = mdy->day, y = mdy->year;
  if (m == 0 && d == 0 && y == 0) {
    *out = DATE_NULL;
    return 0;
  }
  if (y < 1 || y > 9999) return DATE_ERR_YEAR;
  if (m < 1 || m > 12) return DATE_ERR_MONTH;
  const int32_t leap = date_is_leap(y);
  if (d < 1 || d > (m == 2 ? 28 + leap : k_month_len[m - 1])) return DATE_ERR_DAY;
  const int32_t v = ((y - 1) % 100) * 1461 / 4 + ((y - 1) / 100) * 146097 / 4 + d - 693595;
  *out = v + k_days_before[m - 1] + (m > 2 ? leap : 0);
  return 0;
}

void date_century_rule(void) {
  rt_tls_block *tls = rt_tls();
  if (tls->century_rule != 0) return;
  const char *v = env_get("DBCENTURY");
  if (v == nullptr) {
    tls->century_rule = 'R';
  } else if (v[0] != '\0' && v[1] == '\0' && strchr("PFCR", v[0]) != nullptr) {
    tls->century_rule = v[0];
  }
}

int32_t date_century_letter(void) { return rt_tls()->century_rule; }

int32_t date_century(int32_t month, int32_t day, int32_t y2) {
  date_century_rule();
  if (loc_ensure_init() < 0 || loc_state.client_locale == nullptr) return DATE_ERR_CENTURY;
  qz_locale *loc = loc_state.client_locale;
  loc->error = 0;
  const int32_t r = qz_getcentury(loc, month, day, y2, rt_tls()->century_rule);
  if (r >= 0) return r;
  // The locale library reports why in the locale object's error cell.
  switch (loc->error) {
    case QZ_EBADDAY: return DATE_ERR_DAY;
    case QZ_EBADMONTH: return DATE_ERR_MONTH;
    case QZ_EBADYEAR: return DATE_ERR_YEAR;
    default: return DATE_ERR_CENTURY;
  }
}

}  // extern "C"
