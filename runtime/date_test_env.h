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
