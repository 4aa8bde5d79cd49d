/*
 * Exercises both identifier checks through their public functions, with expected results written
 * out by hand instead of taken from the implementation's table. The reserved-word tests cover
 * matches in both cases and near misses around the table's entries; the name test runs one table
 * of cases with the delimiter setting absent or present. The accented cases depend on the client
 * locale being en_US.819, where one byte is one character.
 */
#include "runtime/ident_check.h"

#include <gtest/gtest.h>
#include <string.h>

#include <sstream>
#include <string>

namespace {

TEST(IdentReserved, EveryAnsiWordIsFoundCaseFolded) {
  const char *words =
      "all and any as asc authorization avg begin between by char character check close cobol commit "
      "continue count create current cursor dec decimal declare default delete desc distinct double end "
      "escape exec exists fetch float for foreign fortran found from go goto grant group having in "
      "indicator insert int integer into is key language like max min module not null numeric of on open "
      "option or order pascal pli precision primary privileges procedure public real references rollback "
      "schema section select set smallint some sql sqlcode sqlerror sum table to union unique update user "
      "values view whenever where with work";
  std::istringstream in(words);
  std::string w;
  int n = 0;
  for (; in >> w; ++n) {
    EXPECT_EQ(ident_is_reserved(w.c_str()), 0) << w;
    // The cast to unsigned char is required because toupper is undefined for negative values other
    // than EOF.
    for (char &ch : w) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(ident_is_reserved(w.c_str()), 0) << w;
  }
  // Guards the list itself: without the count, a word dropped from the string would go unnoticed.
  EXPECT_EQ(n, 99);
}

TEST(IdentReserved, OtherWordsAreNot) {
  // "a" sorts before the first entry and "zzz" after the last, so the search runs off each end.
  // "authorizations" has 14 bytes, one over the longest entry, and "select " shows that blanks are
  // not trimmed here.
  for (const char *w : {"selected", "selec", "a", "alz", "workx", "zzz", "", "authorizations",
                        "authorization_longer_than_any", "select ", "Select\xC9"}) {
    EXPECT_EQ(ident_is_reserved(w), -1) << w;
  }
  EXPECT_EQ(ident_is_reserved("Select"), 0);
  EXPECT_EQ(ident_is_reserved(nullptr), -1);
}

TEST(IdentCheck, NamesWithAndWithoutDelimitedIdentifiers) {
  const struct {
    const char *name;
    bool delim;
    int32_t expect;
    // Null for rejected names, whose buffer is then not compared.
    const char *out;  // buffer contents on success
  } cases[] = {
      {"abcdefghijklmnopqr", false, 0, "abcdefghijklmnopqr"},  // 18 bytes
      {"abcdefghijklmnopqrs", false, -1, nullptr},             // 19 bytes
      {"_cursor1", false, 0, "_cursor1"},
      {"1cursor", false, -1, nullptr},
      {"1cursor", true, 0, "1cursor"},
      {"my cursor", false, -1, nullptr},
      {"my cursor", true, 0, "my cursor"},
      {"cur   ", false, 0, "cur"},  // trailing blanks are cut, not checked
      {"a-b", false, -1, nullptr},
      {"a-b", true, 0, "a-b"},
      {"$x", true, 0, "$x"},
      {"a\tb", true, 0, "a\tb"},
      {"a\x01" "b", true, -1, nullptr},  // a control character is no class of either set
      {"caf\xE9", false, 0, "caf\xE9"},  // e acute is a letter of the client locale en_US.819
      {"a\xD7" "b", false, -1, nullptr},  // the multiplication sign is no letter
      {"", false, -1, nullptr},
      {"", true, -1, nullptr},
  };
  for (const auto &c : cases) {
    char out[IDENT_MAX_LEN + 1];
    // Filling with 'x' leaves no zero byte behind, so the string comparison passes only if
    // ident_check wrote the terminator itself.
    memset(out, 'x', sizeof out);
    EXPECT_EQ(ident_check(c.name, c.delim ? "y" : nullptr, out), c.expect) << "'" << c.name << "'";
    if (c.out) {
      EXPECT_STREQ(out, c.out);
    }
  }
  char out[IDENT_MAX_LEN + 1];
  EXPECT_EQ(ident_check(nullptr, nullptr, out), -1);
}

}  // namespace
