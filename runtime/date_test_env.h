// Shared set-up of the DATE and DATETIME tests: the client locale is made once
// per process and the century rule and DBTODAY once per thread, so each
// scenario that changes them runs in a forked child with its settings first.
#pragma once
#include <stdlib.h>

#include "locale/qz_timeinfo.h"
#include "runtime/loc_init.h"
#include "runtime/rt_state.h"
#include "runtime/rt_testing.h"
#include "runtime/rt_tls.h"

// Clears the date settings, sets the given ones (null: unset) and fixes
// today at day/month/year; the thread's century rule and DBTODAY state are
// made to be read again.
inline void date_test_settings(const char *dbcentury, int32_t day, int32_t month, int32_t year) {
  loc_state.done_mask = 0;
  for (const char *v : {"CLIENT_LOCALE", "DB_LOCALE", "DBNLS", "LC_CTYPE", "LC_TIME", "LANG",
                        "DBCENTURY", "DBDATE", "QZ_DATE", "DBTIME", "QZ_DATETIME", "DBTODAY"})
    unsetenv(v);
  if (dbcentury != nullptr) setenv("DBCENTURY", dbcentury, 1);
  rt_tls()->century_rule = 0;
  if (rt_thread_state *ts = rt_thread_state_get()) ts->dbtoday_flags = 0;
  qz_set_current_time(day, month, year);
}

#include <time.h>

#include <string>

#include "runtime/datetime_value.h"
#include "win32/w32_core.h"

// A fixed clock for the current time (milliseconds since 1970, UTC).
inline int64_t &date_test_clock_ms() {
  static int64_t ms = 0;
  return ms;
}
inline int64_t date_test_clock() { return date_test_clock_ms(); }
// Local time is UTC and the clock stands at the given UTC time.
inline void date_test_fix_clock(int y, int mo, int d, int h, int mi, int s) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  date_test_clock_ms() = static_cast<int64_t>(timegm(&tm)) * 1000;
  w32_set_clock(date_test_clock);
}

// Text of a DATETIME (or, with is_interval, an INTERVAL) in its fixed form.
inline std::string dt_text(const dec_value &v, dt_qualifier q, bool is_interval = false) {
  char buf[DT_TEXT_SIZE];
  const int32_t rc = is_interval ? iv_format(&v, q, buf, sizeof buf) : dt_format(&v, q, buf, sizeof buf);
  if (rc != 0) return "error " + std::to_string(rc);
  return buf;
}
