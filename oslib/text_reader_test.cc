#include "oslib/text_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/rt_ctype.h"

namespace {

class TextReader : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/txtreadXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Opens a file holding exactly these bytes.
  txt_file *open_with(const std::string &bytes) {
    std::string p = dir + "/f";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return txt_open(p.c_str(), "r", 1);
  }
  // Every line (or word) until -1, as stored with the limit.
  static std::vector<std::string> lines(txt_file *f, int32_t limit = 300) {
    std::vector<std::string> v;
    std::vector<char> buf((size_t)limit + 1);
    while (txt_read_line(f, buf.data(), limit) >= 0) v.push_back(buf.data());
    return v;
  }
  static std::vector<std::string> words(txt_file *f) {
    std::vector<std::string> v;
    char buf[301];
    while (txt_read_word(f, buf, 300) >= 0) v.push_back(buf);
    return v;
  }
};

using strings = std::vector<std::string>;

}  // namespace

TEST_F(TextReader, LinesSkipBlankLinesAndLeadingWhiteSpace) {
  struct {
    std::string bytes;
    strings want;
  } rows[] = {
      {"\n\n\nabc", {"abc"}},                      // no final newline
      {"one\r\ntwo\r\n", {"one\r", "two\r"}},     // the carriage return stays
      {"  \t lead and inner  \n\n  x", {"lead and inner  ", "x"}},
      {"", {}},
      {" \n\t\n\v\f\r\n", {}},
      {"ab\xFF" "cd\nef", {"ab"}},  // 0xFF ends the data
      {"\xFF" "abc", {}},
  };
  for (auto &r : rows) {
    txt_file *f = open_with(r.bytes);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(lines(f), r.want) << r.bytes;
    char buf[8] = "junk";
    EXPECT_EQ(txt_read_line(f, buf, 7), -1);  // stays at the end
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(txt_close(f), 0);
  }
}

TEST_F(TextReader, LongLineIsCountedInFullAndCutAtTheLimit) {
  std::string line(200, 'x');
  line[127] = 'L';
  line[128] = 'N';  // past the limit
  txt_file *f = open_with(line + "\nnext\n");
  std::vector<char> buf(160, '#');
  EXPECT_EQ(txt_read_line(f, buf.data(), 128), 200);
  EXPECT_EQ(buf[127], 'L');
  EXPECT_EQ(buf[128], 0);
  EXPECT_EQ(buf[129], '#');  // nothing beyond limit + 1
  EXPECT_EQ(txt_read_line(f, buf.data(), 128), 4);
  EXPECT_STREQ(buf.data(), "next");
  EXPECT_EQ(txt_read_line(f, buf.data(), 0), -1);
  txt_close(f);
}

TEST_F(TextReader, Words) {
  txt_file *f = open_with("machine  host1\n\tlogin bob\r\npassword   s3cr3t");
  EXPECT_EQ(words(f), (strings{"machine", "host1", "login", "bob", "password", "s3cr3t"}));
  txt_close(f);
  // A null buffer stores nothing and still counts; a limit cuts the stored part.
  f = open_with("  abcdef gh");
  EXPECT_EQ(txt_read_word(f, nullptr, 3), 6);
  char buf[4] = "zzz";
  EXPECT_EQ(txt_read_word(f, buf, 1), 2);
  EXPECT_STREQ(buf, "g");
  EXPECT_EQ(txt_read_word(f, buf, 3), -1);
  txt_close(f);
}

TEST_F(TextReader, FilesLargerThanTheBufferLoseAndRepeatNothing) {
  // Lines of varying length, so that line ends fall on both sides of every
  // 4096-byte boundary; one line straddles the first boundary exactly.
  std::string text;
  strings want;
  for (int i = 0; text.size() < 3 * TXT_BUFFER_SIZE + 500; i++) {
    std::string l = std::to_string(i) + ":" + std::string((size_t)(i * 37) % 211, (char)('a' + i % 26));
    want.push_back(l);
    text += l + (i % 5 == 0 ? "\n\n" : "\n");
  }
  txt_file *f = open_with(text);
  EXPECT_EQ(lines(f), want);
  txt_close(f);

  std::string w;
  strings want_words;
  for (int i = 0; w.size() < 2 * TXT_BUFFER_SIZE + 10; i++) {
    want_words.push_back("w" + std::to_string(i));
    w += want_words.back() + (i % 3 ? " " : "\t\n");
  }
  f = open_with(w);
  EXPECT_EQ(words(f), want_words);
  txt_close(f);

  // A line exactly at the end of the first buffer, and one after it.
  std::string exact(TXT_BUFFER_SIZE - 1, 'q');
  f = open_with(exact + "\nafter");
  EXPECT_EQ(lines(f, TXT_BUFFER_SIZE), (strings{exact, "after"}));
  txt_close(f);
}

TEST_F(TextReader, WhiteSpaceFollowsTheSharedClassTable) {
  unsigned char saved = rt_ctype_table.cls['x' + 1];
  rt_ctype_table.cls['x' + 1] |= RT_CT_SPACE;
  txt_file *f = open_with("axb x c");
  strings got = words(f);
  rt_ctype_table.cls['x' + 1] = saved;
  EXPECT_EQ(got, (strings{"a", "b", "c"}));
  txt_close(f);
}

TEST_F(TextReader, OpenFillAndClose) {
  EXPECT_EQ(txt_open((dir + "/missing").c_str(), "r", 1), nullptr);
  EXPECT_EQ(txt_close(nullptr), 0);
  txt_file *f = open_with("abc");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->size, TXT_BUFFER_SIZE);
  EXPECT_EQ(f->position, -1);
  EXPECT_EQ(f->last, 0);
  EXPECT_EQ(f->kind, 1);
  EXPECT_EQ(txt_fill(f), 0);
  EXPECT_EQ(memcmp(f->buffer, "abc\xFF\xFF", 5), 0);  // the tail reads as end of data
  EXPECT_EQ(f->buffer[TXT_BUFFER_SIZE - 1], 0xFF);
  EXPECT_EQ(txt_fill(f), -1);  // nothing more
  EXPECT_EQ(txt_fill(nullptr), -1);
  EXPECT_EQ(txt_close(f), 0);
  char buf[4] = "zzz";
  EXPECT_EQ(txt_read_line(nullptr, buf, 3), -1);
  EXPECT_EQ(txt_read_word(nullptr, buf, 3), -1);
}

TEST(TextNextWord, WordsOfAnInMemoryText) {
  char text[] = "  abcd efgh";
  char *cur = text;
  char buf[8];
  EXPECT_EQ(txt_next_word(&cur, buf, 7), 4);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(*cur, ' ');  // left on the delimiter
  EXPECT_EQ(txt_next_word(&cur, buf, 7), 4);
  EXPECT_STREQ(buf, "efgh");
  EXPECT_EQ(txt_next_word(&cur, buf, 7), -1);
  EXPECT_EQ(cur, text + strlen(text));  // on the NUL
  EXPECT_STREQ(buf, "");

  char high[] = " \xFF\xFFz\t\n";  // 0xFF is a word byte here
  cur = high;
  EXPECT_EQ(txt_next_word(&cur, buf, 7), 3);
  EXPECT_STREQ(buf, "\xFF\xFFz");

  char longw[] = "abcdefghij k";
  cur = longw;
  EXPECT_EQ(txt_next_word(&cur, buf, 4), 10);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(*cur, ' ');

  EXPECT_EQ(txt_next_word(nullptr, buf, 7), -1);
  char *none = nullptr;
  EXPECT_EQ(txt_next_word(&none, buf, 7), -1);
}
