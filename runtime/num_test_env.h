// Shared set-up of the numeric and MONEY text tests: the conventions are set
// up once per thread and the client locale once per process, so each
// scenario runs in a forked child with its settings made first.
#pragma once
#include <stdlib.h>

#include <string>

#include "runtime/loc_init.h"
#include "runtime/rt_testing.h"
#include "runtime/rt_tls.h"

// Clears the settings that choose the client locale and the conventions,
// then sets CLIENT_LOCALE and DBMONEY (null: unset). Locale start-up and the
// thread's conventions are made to run again (a child inherits its parent's).
inline void num_test_settings(const char *client_locale, const char *dbmoney) {
  loc_state.done_mask = 0;
  rt_tls()->numfmt.setup = NUMFMT_NOT_SET;
  for (const char *v : {"CLIENT_LOCALE", "DB_LOCALE", "SERVER_LOCALE", "DBNLS", "LC_CTYPE",
                        "LC_COLLATE", "LC_NUMERIC", "LC_MONETARY", "LC_TIME", "LANG", "DBCODESET",
                        "DBMONEY"})
    unsetenv(v);
  if (client_locale != nullptr) setenv("CLIENT_LOCALE", client_locale, 1);
  if (dbmoney != nullptr) setenv("DBMONEY", dbmoney, 1);
}

// Field text as a string of exactly its bytes.
inline std::string num_field(const char *field, int width) { return std::string(field, width); }
