// Code-set registry: look-ups in the three states (file scan, cache,
// fall-back to the alias table), the registry file's syntax and its errors,
// and the whole built-in alias table.
#include "locale/qz_codeset.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "locale/qz_frame.h"

namespace {

// Gives each test its own temporary directory and clears the process-wide registry state before
// and after it, because a cache or fall-back left by one test would change the look-ups of the
// next.
class Registry : public ::testing::Test {
 protected:
  std::string dir;
  // Paths to unlink in TearDown. A path written twice is listed twice, and its second unlink fails
  // without effect.
  std::vector<std::string> files;

  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/qzf_registry_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    qz_free_registry_cache();
  }
  void TearDown() override {
    qz_free_registry_cache();
    // Files go before the directory, because rmdir removes an empty directory only.
    for (const auto &f : files) unlink(f.c_str());
    rmdir(dir.c_str());
  }
  std::string file(const std::string &name, const std::string &text) {
    std::string path = dir + "/" + name;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned. Opening truncates, so a second call with the same name replaces the
    // earlier contents.
    std::ofstream(path, std::ios::binary) << text;
    files.push_back(path);
    return path;
  }
  struct Lookup {
    const char *name;
    uint16_t num;
    int32_t cell;  // -1: a success, which leaves the cell as it was
  };
  // Runs a list of look-ups against one registry path and checks both number and error cell. An
  // empty reg stands for a null path, which selects the default search; state only labels
  // failures.
  void expect(const std::string &reg, std::initializer_list<Lookup> cases, const char *state) {
    for (const auto &c : cases) {
      // No error number is -1, so a success that wrote even 0 into the cell would be noticed.
      int32_t cell = -1;
      EXPECT_EQ(qz_cs_name2cs_num(&cell, c.name, reg.empty() ? nullptr : reg.c_str()), c.num)
          << state << ": " << c.name;
      EXPECT_EQ(cell, c.cell) << state << ": " << c.name;
    }
  }
};

// A registry that shows the syntax: comments where a name would start,
// blank lines, a number on the line after its name, comments after numbers,
// upper-case names, '#' inside a name, and a 21-character name.
const char *kRegistry =
    "# code-set registry\n"
    "# second comment line\n"
    "\n"
    "8859-1\t819\n"
    "Greek 737 # modern greek\n"
    "latin#9 \n"
    "  923\n"
    "abcdefghijklmnopqrstu 4242\n"
    "big 70000\n"
    "\n";

TEST_F(Registry, ScanStateReadsTheFileForEveryLookup) {
  std::string reg = file("registry", kRegistry);
  // "big" shows that a number is cut to 16 bits: 70000 - 65536 = 4464. "1252" and "0819" match no
  // entry and resolve by their decimal value; 65535 is the last value accepted that way, so 65536
  // is unknown.
  expect(reg,
         {{"8859-1", 819, -1},
          {"GREEK", 737, -1},
          {"latin#9", 923, -1},
          {"big", 70000 % 65536, -1},
          {"abcdefghijklmnopqrstu", 4242, -1},
          {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 4242, -1},  // compared by its first 21 characters
          {"latin-1", QZ_CS_UNKNOWN, 7},  // the alias table serves only in fall-back
          {"1252", 1252, -1},
          {"0819", 819, -1},
          {"65535", 65535, -1},
          {"65536", QZ_CS_UNKNOWN, 7},
          {"12a", QZ_CS_UNKNOWN, 7},
          {"", QZ_CS_UNKNOWN, 7}},
         "scan");
  int32_t cell = 0;
  EXPECT_EQ(qz_cs_name2cs_num(&cell, nullptr, reg.c_str()), QZ_CS_UNKNOWN);
  // A null name has its own error, unlike the empty name above, which is merely unknown (7).
  EXPECT_EQ(cell, QZ_ENULLARG);
}

TEST_F(Registry, ScanErrors) {
  // The last entry's digits run into the end of the file: that entry is bad,
  // and so is every look-up that has to skip past it.
  std::string noeol = file("noeol", "greek 737\nutf8 57372");
  // "greek" stands before the bad entry, so the scan stops at its match and succeeds; "other" has
  // to read on and meets the error.
  expect(noeol, {{"utf8", QZ_CS_UNKNOWN, 11}, {"greek", 737, -1}, {"other", QZ_CS_UNKNOWN, 11}},
         "no newline");
  std::string badnum = file("badnum", "greek x737\n");
  expect(badnum, {{"greek", QZ_CS_UNKNOWN, 11}}, "bad number");
  std::string missing = dir + "/missing";
  // A name needs the file and reports 15, while the decimal key still resolves and leaves the cell
  // untouched.
  expect(missing, {{"greek", QZ_CS_UNKNOWN, 15}, {"819", 819, -1}}, "no file");
  // A name of 22 characters ends the reading as if the file ended there.
  std::string longname = file("longname", "abcdefghijklmnopqrstuv 1\nafter 2\n");
  // The result is 7, not 11: a name one character over QZ_CS_NAME_MAX hides the entries after it
  // without being reported as a bad entry.
  expect(longname, {{"after", QZ_CS_UNKNOWN, 7}}, "long name");
}

TEST_F(Registry, DefaultSearchFindsTheFileUnderTaverlindir) {
  ASSERT_EQ(mkdir((dir + "/qzs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/qzs/cm3").c_str(), 0755), 0);
  // The directories must exist by now, because the output stream creates the file but not its
  // parents.
  std::string reg = file("qzs/cm3/registry", "tis-620 57373\n");
  const char *old_path = getenv("QZ_PATH");
  // Copied, because the pointer from getenv may not survive the changes to the environment below.
  std::string saved = old_path ? old_path : "";
  unsetenv("QZ_PATH");
  setenv("TAVERLINDIR", dir.c_str(), 1);
  expect("", {{"TIS-620", 57373, -1}}, "default search");
  // The search must follow the environment at each look-up: the location that just succeeded may
  // not be remembered.
  setenv("TAVERLINDIR", (dir + "/nothing").c_str(), 1);
  expect("", {{"tis-620", QZ_CS_UNKNOWN, 15}}, "default search, no file");
  unsetenv("TAVERLINDIR");
  if (old_path) setenv("QZ_PATH", saved.c_str(), 1);
  rmdir((dir + "/qzs/cm3").c_str());
  rmdir((dir + "/qzs").c_str());
}

TEST_F(Registry, CachedStateSearchesTheListOnly) {
  std::string reg = file("registry", kRegistry);
  int32_t cell = 0;
  ASSERT_EQ(qz_cache_registry(&cell, reg.c_str()), 0);
  // Changing the file after caching shows that look-ups no longer read it.
  file("registry", "8859-1 1\nnew 5\n");
  // "8859-1" keeps 819 although the file now says 1. A name missing from the list goes neither to
  // the file ("new") nor to the alias table ("latin-1").
  expect(reg,
         {{"8859-1", 819, -1},
          {"greek", 737, -1},
          {"new", QZ_CS_UNKNOWN, 7},
          {"latin-1", QZ_CS_UNKNOWN, 7},
          {"1252", 1252, -1},
          {"99999", QZ_CS_UNKNOWN, 7}},
         "cached");
  EXPECT_EQ(qz_free_registry_cache(), 0);
  // The same path is scanned again once the cache is released, so the rewritten entries appear.
  expect(reg, {{"8859-1", 1, -1}, {"new", 5, -1}}, "after free");
}

// Here a space ends the digits and the comment runs into the end of the file, which is accepted;
// digits that themselves touch the end are an error.
TEST_F(Registry, CachingAcceptsALastLineWithoutNewlineAfterItsNumber) {
  std::string reg = file("registry", "greek 737 # comment");
  int32_t cell = 0;
  ASSERT_EQ(qz_cache_registry(&cell, reg.c_str()), 0);
  expect(reg, {{"greek", 737, -1}}, "cached");
}

TEST_F(Registry, EmptyFileLeavesNoCacheAndNoFallBack) {
  std::string reg = file("registry", "");
  int32_t cell = 0;
  ASSERT_EQ(qz_cache_registry(&cell, reg.c_str()), 0);
  file("registry", "later 9\n");
  // Finding "later" proves that the file is scanned, and the unknown "latin-1" proves that the
  // fall-back was not set.
  expect(reg, {{"later", 9, -1}, {"latin-1", QZ_CS_UNKNOWN, 7}}, "empty cache");
}

TEST_F(Registry, FailedCachingSwitchesToTheAliasTable) {
  // The texts begin with a good entry, so caching fails after part of the list was read. 57344 is
  // 0xE000, the value of QZ_CS_UNKNOWN, and is refused as an entry's number.
  struct {
    const char *what;
    const char *text;  // null: the file does not exist
    int32_t error;
  } cases[] = {
      {"no file", nullptr, 15},
      {"number 0xE000", "greek 737\nodd 57344\n", 11},
      {"no number", "greek 737\nodd abc\n", 11},
      {"digits at end of file", "greek 737\nutf8 57372", 11},
  };
  // The state is not cleared between cases, so from the second on caching starts in the fall-back
  // state and must still report its own error.
  for (const auto &c : cases) {
    std::string reg = c.text ? file("registry", c.text) : dir + "/missing";
    int32_t cell = 0;
    EXPECT_NE(qz_cache_registry(&cell, reg.c_str()), 0) << c.what;
    EXPECT_EQ(cell, c.error) << c.what;
    // The partial list is gone: "greek" now comes from the alias table.
    expect(reg,
           {{"greek", 737, -1},
            {"Latin-1", 819, -1},
            {"LATIN-1", 819, -1},
            {"ccsid28709", 28709, -1},
            {"utf8", 57372, -1},
            {"odd", QZ_CS_UNKNOWN, 7},
            {"1252", 1252, -1},
            {"70000", QZ_CS_UNKNOWN, 7}},
           c.what);
  }
  qz_free_registry_cache();
  std::string missing = dir + "/missing";
  // Error 15 instead of 819 shows that the alias table is no longer consulted.
  expect(missing, {{"latin-1", QZ_CS_UNKNOWN, 15}}, "after free");
}

// The alias table, grouped by number as the library documents it.
struct AliasGroup {
  int32_t num;
  std::vector<const char *> names;
};
// An independent copy of the expected table: a change to the library's aliases must be made here
// too, along with the counts of 122 below.
const std::vector<AliasGroup> kAliases = {
    {364, {"ascii"}},
    {819, {"c", "posix", "8859-1", "latin-1"}},
    {437, {"unitedstates", "cp437"}},
    {833, {"korhstextsbcs", "ccsid833"}},
    {834, {"korhstdbcs", "ccsid834"}},
    {835, {"tchhstdbcs", "ccsid835"}},
    {836, {"schhstextsbcs", "ccsid836"}},
    {837, {"schhstdbcs", "ccsid837"}},
    {850, {"pc-latin-1"}},
    {852, {"pc-latin-2"}},
    {856, {"pc-data-hebrew", "pc-hebrew-saa"}},
    {866, {"pc-cyrillic", "cis-1", "pc866"}},
    {912, {"8859-2", "latin-2"}},
    {915, {"cyrillic-8bit", "8859-5", "latin-cyrillic"}},
    {932, {"ccsid932", "sjis-s", "pc-sjis"}},
    {933, {"korhstmxexsbcs", "csid933"}},
    {935, {"schmxexsbcs", "ccsid935"}},
    {937, {"tchhstmxexsbcs", "ccsid937"}},
    {28709, {"tchhstexsbcs", "ccsid28709"}},
    {57346, {"8859-3", "latin-3"}},
    {57347, {"8859-4", "latin-4"}},
    {1089, {"8859-6", "latin-arabic"}},
    {813, {"8859-7", "latin-greek"}},
    {916, {"8859-8", "latin-hebrew"}},
    {920, {"8859-9", "latin-5"}},
    {1011, {"iso-7-german", "646de"}},
    {1017, {"iso-7-danish"}},
    {1046, {"pc1046", "arabic-pc"}},
    {57349, {"unicode"}},
    {1250, {"east-europe", "cp1250"}},
    {1251, {"pc-slavic", "cp1251"}},
    {1252, {"west-europe", "cp1252"}},
    {1253, {"pc-greek", "cp1253"}},
    {1254, {"pc-latin5", "cp1254", "pc-turkish"}},
    {1255, {"pc-hebrew", "cp1255"}},
    {1256, {"pc-arabic", "cp1256"}},
    {57350, {"sjis", "shift-jis"}},
    {57351, {"ujis"}},
    {5050, {"eucjp"}},
    {57352, {"big5", "big-5"}},
    {57353, {"sbig5", "shift-big-5"}},
    {57354, {"ccdc"}},
    {57355, {"cccii"}},
    {737, {"greek"}},
    {57356, {"ksc", "ks5601", "cp949"}},
    {57357, {"gb", "gb2312-80", "guobiao2312"}},
    {37, {"ebcdic", "ebcdic-us"}},
    {57358, {"chngcase"}},
    {57359, {"banga"}},
    {57360, {"shift1"}},
    {57361, {"rot13"}},
    {57362, {"swap0to9"}},
    {57363, {"pcwin"}},
    {57365, {"qacvtest"}},
    {57366, {"swap09-nl"}},
    {57367, {"qa-unix-client"}},
    {57368, {"qa-unix-server"}},
    {57369, {"qa-win-client"}},
    {57370, {"mik"}},
    {57372, {"utf8"}},
    {57373, {"thai", "thai620"}},
    {57374, {"sopstw"}},
    {57375, {"euctw", "cns"}},
    {57378, {"cns-extended", "eucxtw"}},
    {57376, {"tst"}},
    {57377, {"qa-win-950"}},
    {57379, {"qa-win-932"}},
    {57382, {"koi-8"}},
    {57383, {"csk"}},
    {57384, {"mazovia", "maz"}},
    {57385, {"roman8"}},
    {57386, {"qa-win-unicode"}},
    {57387, {"qa-unix-big5"}},
};

// Together the checks prove an exact match: 122 distinct names are all found, and the table has
// 122 rows, which leaves no room for an extra or repeated row.
TEST_F(Registry, AliasTableHoldsEveryRowOnce) {
  size_t rows = 0;
  std::set<std::string> names;
  for (const auto &g : kAliases) {
    for (const char *n : g.names) {
      ++rows;
      names.insert(n);
      bool found = false;
      // The loop goes on after a match, so a second row with the same name and another number
      // would fail too.
      for (const qz_cs_alias *a = qz_cs_alias_table; a->name != nullptr; ++a)
        if (std::strcmp(a->name, n) == 0) {
          EXPECT_EQ(a->num, g.num) << n;
          found = true;
        }
      EXPECT_TRUE(found) << n;
    }
  }
  EXPECT_EQ(rows, 122u);
  EXPECT_EQ(names.size(), 122u);
  size_t table_rows = 0;
  while (qz_cs_alias_table[table_rows].name != nullptr) ++table_rows;
  // Counting up to the null name also checks that the terminating row stands where
  // QZ_CS_ALIAS_ROWS puts it.
  EXPECT_EQ(table_rows, 122u);
  EXPECT_EQ(QZ_CS_ALIAS_ROWS, 122);

  // In the fall-back state every alias resolves, upper-cased too.
  int32_t cell = 0;
  // A missing file is enough to enter the fall-back state, and the look-ups below depend on it.
  ASSERT_NE(qz_cache_registry(&cell, (dir + "/missing").c_str()), 0);
  for (const auto &g : kAliases)
    for (const char *n : g.names) {
      std::string upper(n);
      // The cast to unsigned char is needed because toupper is undefined for negative values other
      // than EOF.
      for (char &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(qz_cs_name2cs_num(&cell, upper.c_str(), nullptr), g.num) << n;
    }
}

TEST(CodeSetName, SafeForFileNames) {
  // One dot is allowed, two in a row are refused anywhere in the name. In "\xFFtmp" the hex escape
  // ends at 't'; a following hex digit would be read as part of it.
  struct {
    const char *name;
    int32_t safe;
  } cases[] = {{"8859-1", 1},       {"utf8", 1},        {"a.b", 1},     {"", 0},
               {"../etc", 0},       {"a..b", 0},        {"a/b", 0},     {"a\\b", 0},
               {"/abs", 0},         {"..", 0},          {"\xFFtmp", 0},  {"a\xFF", 0}};
  for (const auto &c : cases) EXPECT_EQ(qz_cs_name_is_safe(c.name), c.safe) << c.name;
  EXPECT_EQ(qz_cs_name_is_safe(nullptr), 0);
}

}  // namespace
