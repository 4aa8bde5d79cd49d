/*
 * Checks the catalogue compiler at two levels. Most tests hand source text straight to
 * msgc_compile and either decode the returned bytes with be16 and be32 or compare the exact error
 * string. The last one runs the built program, whose path comes from the MSGC_PROGRAM macro,
 * through the shell in a temporary directory and looks at its exit status, error output and output
 * file.
 */
#include "tools/msgc/msgc_compile.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// The cast to uint8_t comes first because char may be signed; a byte such as 0xFE would otherwise
// spread its sign into the upper bits.
uint32_t be16(const std::string &s, size_t at) {
  return (static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]);
}
uint32_t be32(const std::string &s, size_t at) { return (be16(s, at) << 16) | be16(s, at + 2); }

TEST(Msgc, NarrowIndexSortedBySignedNumberWithTextsAfterIt) {
  std::string out, err;
  // The numbers are out of order on purpose, and 32767 is the largest that still keeps the narrow
  // index.
  ASSERT_EQ(msgc_compile("# comment\n\n5\tfive\n-3\tminus\\tthree\\n\n32767\tlast\\\\\n", &out, &err), 0)
      << err;
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(static_cast<uint8_t>(out[0]), 0xFE);
  EXPECT_EQ(out[1], 'h');
  EXPECT_EQ(be16(out, 2), 3u);
  const struct {
    int16_t number;
    std::string text;
  } want[] = {{-3, "minus\tthree\n\n"}, {5, "five\n"}, {32767, "last\\\n"}};
  // The first text is at 28; with lengths 13, 5 and 6 the next ones are at 41 and 46, and the file
  // ends at 52.
  uint32_t next = 4 + 3 * 8;
  for (int i = 0; i < 3; ++i) {
    size_t e = 4 + i * 8;
    EXPECT_EQ(static_cast<int16_t>(be16(out, e)), want[i].number);
    EXPECT_EQ(be16(out, e + 2), want[i].text.size());
    EXPECT_EQ(be32(out, e + 4), next);
    EXPECT_EQ(out.substr(next, want[i].text.size()), want[i].text);
    next += want[i].text.size();
  }
  EXPECT_EQ(out.size(), next);
}

TEST(Msgc, WideIndexWhenANumberNeedsThirtyTwoBits) {
  std::string out, err;
  // 32768 is one past the 16-bit range. Entries are 10 bytes here, so the second starts at 14 and
  // the texts at 24.
  ASSERT_EQ(msgc_compile("-77600\tx\n32768\ty\n", &out, &err), 0) << err;
  EXPECT_EQ(out[1], 'i');
  EXPECT_EQ(static_cast<int32_t>(be32(out, 4)), -77600);
  EXPECT_EQ(be16(out, 8), 2u);
  EXPECT_EQ(be32(out, 10), 4u + 20u);
  EXPECT_EQ(static_cast<int32_t>(be32(out, 14)), 32768);
  EXPECT_EQ(out.substr(24), "x\ny\n");
}

TEST(Msgc, BadSourcesNameTheirLine) {
  const struct {
    std::string source;
    const char *error;
  } cases[] = {
      {"1\tok\n2 no tab\n", "2: no tab between number and text"},
      {"x1\ttext\n", "1: bad message number"},
      {"\ttext\n", "1: bad message number"},
      {"-\ttext\n", "1: bad message number"},
      {"2147483648\ttext\n", "1: bad message number"},
      {"1\tok\n# c\n3\tbad \\q escape\n", "3: bad escape (\\n, \\t, \\\\ only)"},
      {"1\ttrailing \\\n", "1: bad escape (\\n, \\t, \\\\ only)"},
      {"7\ta\n7\tb\n", "2: duplicate message number"},
      {"1\t" + std::string(65535, 'a') + "\n", "1: text too long for the catalogue format"},
  };
  for (const auto &c : cases) {
    std::string out, err;
    EXPECT_EQ(msgc_compile(c.source, &out, &err), -1) << c.error;
    EXPECT_EQ(err, c.error);
  }
  std::string out, err;
  EXPECT_EQ(msgc_compile("1\t" + std::string(65534, 'a') + "\n", &out, &err), 0);  // 65535 with its newline
  std::string many;
  // One message over the limit. The count is checked after all lines are read, so the error has no
  // line number.
  for (int i = 0; i < 32768; ++i) many += std::to_string(i) + "\tt\n";
  EXPECT_EQ(msgc_compile(many, &out, &err), -1);
  EXPECT_EQ(err, "more than 32767 messages");
}

TEST(Msgc, ProgramWritesNothingForABadSource) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/msgc_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string src = std::string(dir) + "/a.msg", out = std::string(dir) + "/a.qxm";
  FILE *f = fopen(src.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("1\tone\n1\tagain\n", f);
  fclose(f);
  std::string cmd = std::string(MSGC_PROGRAM) + " " + src + " " + out + " 2>" + dir + "/err";
  int st = system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_NE(access(out.c_str(), F_OK), 0);
  FILE *e = fopen((std::string(dir) + "/err").c_str(), "r");
  ASSERT_NE(e, nullptr);
  char line[256] = {};
  EXPECT_NE(fgets(line, sizeof line, e), nullptr);
  fclose(e);
  // The program puts the source path and a colon before the compiler's "2: ..." message.
  EXPECT_EQ(std::string(line), src + ":2: duplicate message number\n");
  // A good source at the same paths must succeed, which ties the earlier failure to the content.
  f = fopen(src.c_str(), "w");
  fputs("1\tone\n", f);
  fclose(f);
  cmd = std::string(MSGC_PROGRAM) + " " + src + " " + out;
  EXPECT_EQ(WEXITSTATUS(system(cmd.c_str())), 0);
  EXPECT_EQ(access(out.c_str(), F_OK), 0);
  system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
