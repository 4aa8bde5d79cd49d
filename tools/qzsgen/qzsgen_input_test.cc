// Tests of the generator's input readers on small hand-written files: good
// forms, and bad ones refused with a message instead of a crash.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "tools/qzsgen/qzsgen_input.h"

namespace {

// Runs the readers on small inputs and checks both the parsed values and the refusals. Tests that
// need files write them through a TempDir of their own, whose destructor removes the directory
// even when an ASSERT leaves the test early. The value list parsers are also called directly on
// strings, with no file behind them.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array.
    char t[] = "/tmp/qzsgen_in_XXXXXX";
    path = mkdtemp(t) ? t : "";
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    // ADD_FAILURE is used because the fatal ASSERT macros return from the function, which a
    // destructor does not allow.
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  std::string put(const std::string &name, const std::string &text) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a reader opens the path.
    std::ofstream(path + "/" + name, std::ios::binary) << text;
    return path + "/" + name;
  }
};

TEST(CharmapReader, ReadsCharactersRangesAndEscapes) {
  TempDir d;
  std::string p = d.put("T", "<code_set_name> T\n<escape_char> /\n% c\nCHARMAP\n<U0041> /x41 A\n"
                             "<U3000>..<U3002> /xa1/xfe x\n<U0042> /d66 dup\nEND CHARMAP\n");
  charmap cm;
  std::string err;
  ASSERT_EQ(cm_read(p, &cm, &err), 0) << err;
  EXPECT_EQ(cm.name, "T");
  // One for U+0041, three for the range and one for U+0042. The "% c" line is no comment here, as
  // no comment character is declared; it is skipped as an unknown header line.
  ASSERT_EQ(cm.chars.size(), 5u);
  EXPECT_EQ(cm.to_bytes.at(0x3002), std::string("\xa2\x00", 2));  // the range carries into the lead byte
  EXPECT_EQ(cm.to_ucs.at("B"), 0x42u);
  EXPECT_EQ(cm.min_len, 1);
  EXPECT_EQ(cm.max_len, 2);
}

// Widths as localedef applies them: ranges over byte forms of one length,
// later rules over earlier ones, rules naming missing characters skipped.
TEST(CharmapReader, ReadsDoubleWidthCharactersFromTheWidthSection) {
  TempDir d;
  std::string p = d.put("W", "<code_set_name> W\n<escape_char> /\n<comment_char> %\nCHARMAP\n<U0041> /x41\n<U3000> /xa1/xa1\n"
                             "<U3001> /xa1/xa2\n<U4E00> /xa1/xa3\n<U4E01> /xb0/xa1\n"
                             "<U4E02> /x8f/xa1/xa1\nEND CHARMAP\n% c\nWIDTH\n"
                             "<U3000>...<U4E01> 2\n<U3001> 1\n<U0041>...<U4E02> 2\n"
                             "<U9999> 2\n<U4E02> 2\nEND WIDTH\n");
  charmap cm;
  std::string err;
  ASSERT_EQ(cm_read(p, &cm, &err), 0) << err;
  // The first rule gives width 2 to the four two-byte forms and the second sets A1 A2 back to 1.
  // The third joins a one-byte form to a three-byte one and is skipped, as is the one for the
  // absent U+9999. The last adds 8F A1 A1 on its own.
  const std::set<std::string> want = {"\xa1\xa1", "\xa1\xa3", "\xb0\xa1", "\x8f\xa1\xa1"};
  EXPECT_EQ(cm.double_width, want);
}

TEST(CharmapReader, RefusesBadFiles) {
  TempDir d;
  const char *bad[] = {
      "<code_set_name> T\nCHARMAP\n<U0041> 41\nEND CHARMAP\n",           // no byte form
      "<code_set_name> T\nCHARMAP\n<U0041> /x41/x42/x43/x44/x45\n",       // five bytes
      "<code_set_name> T\nCHARMAP\n<U0042>..<U0041> /x41\n",              // backward range
      "<code_set_name> T\n",                                              // no characters
      "CHARMAP\n<U0041> /x41\n",                                          // no name
  };
  for (const char *text : bad) {
    charmap cm;
    std::string err;
    EXPECT_EQ(cm_read(d.put("B", text), &cm, &err), -1) << text;
    EXPECT_FALSE(err.empty());
  }
  charmap cm;
  std::string err;
  // Takes the gzip route, where the failure is known only from the exit status of the command.
  EXPECT_EQ(cm_read(d.path + "/missing.gz", &cm, &err), -1);
}

TEST(LocaleSourceReader, FollowsCopyAndJoinsContinuations) {
  TempDir d;
  d.put("base", "comment_char %\nescape_char /\nLC_NUMERIC\ndecimal_point \",\"\n"
                "thousands_sep \"<U002E>\"\nEND LC_NUMERIC\n");
  d.put("top", "comment_char %\nescape_char /\nLC_NUMERIC\ncopy \"base\"\ngrouping 3;/\n  3 % tail\nEND LC_NUMERIC\n"
               "LC_TIME\nd_fmt \"%d//%m\"\n% a comment line\n"
               "d_t_fmt \"%Y<U5E74> %H/\n%M;x\" % after the string\n"
               "t_fmt \"%H/\n   %M\"\nday \"a\"; % first /\n  \"b\" % second\nEND LC_TIME\n");
  ls_locale loc;
  std::string err;
  ASSERT_EQ(ls_read(d.path, "top", &loc, &err), 0) << err;
  const ls_category &n = loc.cats["LC_NUMERIC"];
  std::vector<std::u32string> s;
  ASSERT_NE(ls_find(n, "thousands_sep"), nullptr);
  ASSERT_EQ(ls_strings(*ls_find(n, "thousands_sep"), &s), 0);
  EXPECT_EQ(s[0], U".");
  std::vector<long> g;
  ASSERT_EQ(ls_ints(ls_find(n, "grouping")->rest, &g), 0);
  // The two physical lines join to "3;  3", with the comment cut from the second. The blanks
  // before the number are skipped by the parser.
  EXPECT_EQ(g, (std::vector<long>{3, 3}));
  ASSERT_EQ(ls_strings(*ls_find(loc.cats["LC_TIME"], "d_fmt"), &s), 0);
  // The doubled escape inside the string stands for one slash.
  EXPECT_EQ(s[0], U"%d/%m");
  // A continuation line is text even when it begins with the comment
  // character, and inside a string that runs on it no comment starts.
  ASSERT_NE(ls_find(loc.cats["LC_TIME"], "d_t_fmt"), nullptr);
  ASSERT_EQ(ls_strings(*ls_find(loc.cats["LC_TIME"], "d_t_fmt"), &s), 0);
  EXPECT_EQ(s[0], U"%Y\u5E74 %H%M;x");
  ASSERT_EQ(ls_strings(*ls_find(loc.cats["LC_TIME"], "t_fmt"), &s), 0);
  EXPECT_EQ(s[0], U"%H   %M");
  // A comment ends its physical line; the escape after it still continues.
  ASSERT_EQ(ls_strings(*ls_find(loc.cats["LC_TIME"], "day"), &s), 0);
  EXPECT_EQ(s, (std::vector<std::u32string>{U"a", U"b"}));
}

TEST(LocaleSourceReader, RefusesCopyLoopsAndMissingFiles) {
  TempDir d;
  d.put("loop", "LC_TIME\ncopy \"loop\"\nEND LC_TIME\n");
  d.put("lost", "LC_TIME\ncopy \"nowhere\"\nEND LC_TIME\n");
  d.put("path", "LC_TIME\ncopy \"../etc/x\"\nEND LC_TIME\n");
  // Each name fails at a different point: the nesting limit, a copied file that does not exist, a
  // slash in the copied name, and a top file that is not there.
  for (const char *name : {"loop", "lost", "path", "absent"}) {
    ls_locale loc;
    std::string err;
    EXPECT_EQ(ls_read(d.path, name, &loc, &err), -1) << name;
    EXPECT_FALSE(err.empty());
  }
}

TEST(LocaleSourceReader, ValueListsRefuseMalformedText) {
  std::vector<std::u32string> s;
  std::vector<long> n;
  std::vector<uint32_t> c;
  std::vector<std::pair<uint32_t, uint32_t>> p;
  EXPECT_EQ(ls_strings(ls_stmt{"k", "\"open", '/'}, &s), -1);
  // Two strings without a ';' between them are not a list.
  EXPECT_EQ(ls_strings(ls_stmt{"k", "\"a\" \"b\"", '/'}, &s), -1);
  EXPECT_EQ(ls_ints("3;x", &n), -1);
  EXPECT_EQ(ls_charset("<U0041>..<U0040>", &c), -1);
  EXPECT_EQ(ls_charset("<U0041>..<U0043>;<U0061>", &c), 0);
  // The range contributes three values and the single character one.
  EXPECT_EQ(c.size(), 4u);
  // The first pair is complete, but the cut-off second one makes the whole call fail.
  EXPECT_EQ(ls_pairs("(<U0061>,<U0041>);(<U0062>", &p), -1);
}

}  // namespace
