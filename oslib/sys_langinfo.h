// Two items of the Windows user's regional settings, read from
// HKEY_CURRENT_USER "Control Panel\International": the short date's field
// order with its separators, and the language name.
//
// Built as sys_nl_langinfo so that glibc's nl_langinfo is never replaced in a
// process; a shared library that must offer the name nl_langinfo maps it in
// its export list.
#pragma once
#include <stdint.h>

#define SYS_LANGINFO_DATE_ORDER 1
#define SYS_LANGINFO_LANGUAGE 100

extern "C" {
// Item 1: seven bytes: the first character of "sDate", then "D", "M", "Y" in
// the order they first appear in "sShortDate", with its separator between
// them (".D.M.Y"). Item 100: "sLanguage". The empty text for any other item
// or any failure. The result stays valid until the next call.
const char *sys_nl_langinfo(int32_t item);
}
