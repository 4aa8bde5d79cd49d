// install_probe: a program linked with the client runtime that checks what an
// installation directory gives it when only TAVERLINDIR is set: the client
// locale starts, a converter between two shipped code sets loads, and
// message texts come from the installed catalogues.
//
// Prints one line per check; exit status 0 when all hold, else 1.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "locale/qz_convert.h"
#include "runtime/loc_init.h"
#include "runtime/msgcat.h"

int main() {
  int failed = 0;
  auto check = [&failed](bool ok, const char *what, const std::string &got) {
    printf("%s %s: %s\n", ok ? "ok" : "FAILED", what, got.c_str());
    if (!ok) failed = 1;
  };
  const char *dir = getenv("TAVERLINDIR");
  const std::string base = dir ? dir : "";
  int32_t r = loc_init(LOC_MODE_CLIENT);
  check(r == 0, "locale start-up", std::to_string(r));
  check(strcmp(loc_state.cat_names[LOC_CAT_CTYPE], "en_US.819") == 0, "client locale",
        loc_state.cat_names[LOC_CAT_CTYPE]);
  qz_cv *cv = nullptr;
  r = qz_cv_load(&cv, "en_US.utf8", "en_US.819", nullptr, nullptr);
  check(r == 1, "converter load", std::to_string(r));
  if (r == 1) qz_cv_unload(cv);
  const char *path = msgcat_find_file("cals.qxm");
  check(path != nullptr && base + "/msg/en_us/0333/cals.qxm" == path, "catalogue path",
        path ? path : "(null)");
  const char *text = msg_text(-23101);
  check(strcmp(text, "Unable to load locale categories.") == 0, "message -23101", text);
  text = msg_text(-1229);
  check(strcmp(text, "Message catalogue file is damaged or not a catalogue.") == 0,
        "message -1229", text);
  return failed;
}
