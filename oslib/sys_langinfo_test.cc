#include "oslib/sys_langinfo.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "win32/w32_registry.h"
#include "win32/w32_test_env.h"

namespace {

void set_intl(const char *name, const char *text) {
  HKEY key;
  DWORD disp;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &disp),
            ERROR_SUCCESS);
  if (text) {
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)text, (DWORD)strlen(text) + 1), 0);
  } else {
    RegDeleteValueA(key, name);
  }
  RegCloseKey(key);
}

}  // namespace

TEST(SysLanginfo, DateOrderFromTheShortDateFormat) {
  struct {
    const char *sdate;       // null: value missing
    const char *shortdate;
    const char *expect;
  } cases[] = {
      {"/", "M/d/yy", "/M/D/Y"},
      {".", "dd.MM.yyyy", ".D.M.Y"},   // repeated letters count once
      {"/", "yyyy-MM-dd", "/Y-M-D"},   // byte 0 from sDate, the rest from sShortDate
      {"-", "YYYY.mm.DD", "-Y.M.D"},   // either letter case
      {"/", "d/M yy", ""},             // two separators
      {"/", "d/M", ""},                // no year
      {"/", "dMy", ""},                // no separator
      {"/", "", ""},
      {"", "d/M/y", ""},               // sDate of length 1 (only the NUL)
      {nullptr, "d/M/y", ""},
      {"/", nullptr, ""},
  };
  w32_test_fresh_root();
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.sdate ? c.sdate : "(none)") + " " + (c.shortdate ? c.shortdate : "(none)"));
    set_intl("sDate", c.sdate);
    set_intl("sShortDate", c.shortdate);
    const char *r = sys_nl_langinfo(SYS_LANGINFO_DATE_ORDER);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, c.expect);
    if (*c.expect) {
      EXPECT_EQ(strlen(r), 6u);
    }
  }
}

TEST(SysLanginfo, LanguageAndOtherItems) {
  w32_test_fresh_root();
  EXPECT_STREQ(sys_nl_langinfo(SYS_LANGINFO_LANGUAGE), "");  // no key yet
  set_intl("sLanguage", "ENU");
  set_intl("sDate", "/");
  set_intl("sShortDate", "M/d/yy");
  EXPECT_STREQ(sys_nl_langinfo(SYS_LANGINFO_LANGUAGE), "ENU");
  EXPECT_STREQ(sys_nl_langinfo(2), "");
  EXPECT_STREQ(sys_nl_langinfo(0), "");
  set_intl("sLanguage", "");
  EXPECT_STREQ(sys_nl_langinfo(SYS_LANGINFO_LANGUAGE), "");
  // A value longer than the 80-byte result is refused, not cut or overrun.
  set_intl("sShortDate", std::string(100, 'd').c_str());
  EXPECT_STREQ(sys_nl_langinfo(SYS_LANGINFO_DATE_ORDER), "");
}

// A value stored without a terminator (binary, as an import may leave it)
// ends at its stored length and never shows bytes of an earlier result.
TEST(SysLanginfo, ValuesWithoutTerminatorEndAtTheirStoredLength) {
  w32_test_fresh_root();
  set_intl("sDate", "/");
  set_intl("sShortDate", "M/d/yy");
  ASSERT_STREQ(sys_nl_langinfo(SYS_LANGINFO_DATE_ORDER), "/M/D/Y");
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "sLanguage", 0, REG_BINARY, (const BYTE *)"EN", 2), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_STREQ(sys_nl_langinfo(SYS_LANGINFO_LANGUAGE), "EN");
}
