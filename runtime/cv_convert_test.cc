/*
 * Checks the conversion helpers, the database-name parser, the name hash and the 8-bit test
 * against worked values and independent conversions. Small fixture tables with known factors are
 * written out as .cvo files, loaded once for the suite as converters and handed to the helpers;
 * reference() converts the same text from the same table for comparison. Converters loaded by
 * locale name are compared with iconv instead. Random texts come from fixed seeds, so a failing
 * run can be repeated. The tests that set locale variables run their bodies inside RT_IN_CHILD.
 */
#include "runtime/cv_convert.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "runtime/loc_init.h"
#include "runtime/rt_testing.h"
#include "tools/bytetree_writer/btw_writer.h"

namespace {

// ---- fixture converters ------------------------------------------------------
// Each maps a source character to target bytes; characters it does not list
// are unmappable. The .cvo text is written with the byte-tree writer.
struct fixture_cv {
  const char *name;
  const char *factor;
  // Longest target and longest source character in bytes. No target in chars may exceed tmax,
  // which sizes the table elements.
  int32_t tmax, smax;
  // Source characters with their targets.
  std::vector<std::pair<std::string, std::string>> chars;
};

// An element is one byte of flags and target length followed by tmax bytes of target, so f3 with
// tmax 3 has elements of 4 bytes.
std::string cvo_text(const fixture_cv &f) {
  const size_t esize = static_cast<size_t>(f.tmax) + 1;
  std::vector<unsigned char> zero(esize, 0);
  btw_tree *t = btw_new(esize, zero.data(), btw_elem_cvo);
  std::vector<unsigned char> nul(esize, 0);
  // The zero byte is mapped to a single zero byte in each fixture, so "ab" through f3 gives 6 + 1
  // = 7 bytes when it is converted through its terminator.
  nul[0] = QZ_CVE_TERM | QZ_CVE_MAPPED | 1;
  btw_add(t, reinterpret_cast<const unsigned char *>("\0"), 1, nul.data());
  for (const auto &c : f.chars) {
    std::vector<unsigned char> e(esize, 0);
    e[0] = static_cast<unsigned char>(QZ_CVE_MAPPED | c.second.size());
    // Stays inside e only while the target is no longer than tmax.
    memcpy(e.data() + 1, c.second.data(), c.second.size());
    btw_add(t, reinterpret_cast<const unsigned char *>(c.first.data()), c.first.size(), e.data());
  }
  std::string text = "FILE_TYPE=codeset_conversion_object\nCOMPILER_VERSION=9\nHEADER_LINES=3\n0 0\n0000\n";
  text += "1 " + std::to_string(f.tmax) + " 0 0 1 " + std::to_string(f.smax) + " 0\n";
  text += std::string(f.factor) + "\n" + btw_write(t, BTW_NESTED) + "\n";
  btw_delete(t);
  return text;
}

// Factor 1: every byte but 0x7F to itself, lower-case ASCII letters upper-cased.
fixture_cv make_f1() {
  fixture_cv f{"f1", "1.0", 1, 1, {}};
  // Starts at 1 because cvo_text adds the zero byte itself. Leaving out 0x7F gives the error tests
  // a byte that cannot be converted.
  for (int b = 1; b < 256; ++b) {
    if (b == 0x7F) continue;
    // Changing the case lets a test tell a conversion from a plain copy: 'a' 0x61 becomes 0x41.
    int t = (b >= 'a' && b <= 'z') ? b - 32 : b;
    f.chars.push_back({std::string(1, static_cast<char>(b)), std::string(1, static_cast<char>(t))});
  }
  return f;
}

// Factor 1.5: ASCII to itself; two-byte characters (lead 0x80..0x83, trail
// 0x40..0x7E) to three bytes.
fixture_cv make_f15() {
  fixture_cv f{"f15", "1.5", 1, 2, {}};
  f.tmax = 3;
  for (int b = 1; b < 0x80; ++b)
    f.chars.push_back({std::string(1, static_cast<char>(b)), std::string(1, static_cast<char>(b))});
  // 0x81 0x41 becomes 0xE1 0x81 0x41. Two bytes to three is the full factor 1.5, while ASCII stays
  // below it, so the factor is an upper bound here.
  for (int l = 0x80; l <= 0x83; ++l)
    for (int t = 0x40; t <= 0x7E; ++t)
      f.chars.push_back({std::string{static_cast<char>(l), static_cast<char>(t)},
                         std::string{static_cast<char>(0xE0 | (l & 3)), static_cast<char>(0x80 | (t & 0x3F)),
                                     static_cast<char>(t)}});
  return f;
}

// Factor 3: every byte to three copies of itself.
fixture_cv make_f3() {
  fixture_cv f{"f3", "3.0", 3, 1, {}};
  for (int b = 1; b < 256; ++b) {
    char c = static_cast<char>(b);
    // Each character uses the whole factor, so a buffer of count x 3 bytes is filled to the last
    // byte.
    f.chars.push_back({std::string(1, c), std::string(3, c)});
  }
  return f;
}

struct loaded_cv {
  fixture_cv f;
  qz_cv *cv = nullptr;
};

class CvFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new rt_temp_dir();
    // The tests pick converters by this order: 0 is f1, 1 is f15, 2 is f3.
    fixtures_ = new std::vector<loaded_cv>{{make_f1()}, {make_f15()}, {make_f3()}};
    for (loaded_cv &l : *fixtures_) {
      dir_->write(std::string(l.f.name) + ".cvo", cvo_text(l.f));
      ASSERT_EQ(qz_iconv_open1(&l.cv, dir_->file(std::string(l.f.name) + ".cvo").c_str()), 0)
          << l.f.name;
    }
  }
  static void TearDownTestSuite() {
    // The converters are released while the vector that holds their pointers still exists.
    for (loaded_cv &l : *fixtures_) qz_cv_unload(l.cv);
    delete fixtures_;
    delete dir_;
  }
  static rt_temp_dir *dir_;
  static std::vector<loaded_cv> *fixtures_;
};
rt_temp_dir *CvFixture::dir_ = nullptr;
std::vector<loaded_cv> *CvFixture::fixtures_ = nullptr;

// The expected conversion of the fixture: target bytes, or false at the
// first character it cannot convert.
bool reference(const fixture_cv &f, const std::string &in, std::string *out) {
  out->clear();
  for (size_t i = 0; i < in.size();) {
    bool hit = false;
    // The first match is the right one, as no source character of a fixture begins another: in f15
    // single bytes lie below 0x80 and lead bytes from 0x80 on.
    for (const auto &c : f.chars) {
      // compare() stops at the end of in, so a lone lead byte 0x81 differs from each two-byte
      // character and ends as unconvertible.
      if (in.compare(i, c.first.size(), c.first) == 0) {
        *out += c.second;
        i += c.first.size();
        hit = true;
        break;
      }
    }
    // What was converted before the bad character stays in *out; the random test compares it with
    // output that filled up before reaching that character.
    if (!hit) return false;
  }
  return true;
}

TEST_F(CvFixture, BufferSizeFollowsTheFactor) {
  const qz_cv *f15 = (*fixtures_)[1].cv;
  const struct {
    const qz_cv *cv;
    int32_t count;
    int32_t n;
  } cases[] = {{f15, 3, 5}, {f15, 4, 6}, {f15, 1, 2}, {(*fixtures_)[2].cv, 5, 15},
               {(*fixtures_)[0].cv, 7, 7}, {nullptr, 9, 9}};
  // Worked out, 3 x 1.5 = 4.5 goes up to 5 and 4 x 1.5 = 6 stays. With a count the text is not
  // read for its length.
  for (const auto &c : cases) EXPECT_EQ(cv_buffer_size(c.cv, "xxxxxxxxxx", &c.count), c.n) << c.count;
  EXPECT_EQ(cv_buffer_size(f15, "abc", nullptr), 6);  // 4.5 rounded up, plus the terminator
  EXPECT_EQ(cv_buffer_size(nullptr, "abc", nullptr), 4);
}

TEST_F(CvFixture, AllocSizedByFactorThreeHoldsTheWholeText) {
  qz_cv *f3 = (*fixtures_)[2].cv;
  char *out = nullptr;
  int32_t count = 4;
  EXPECT_EQ(cv_convert_alloc(f3, "ab\xE9z", &count, &out), 12);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, 12), "aaabbb\xE9\xE9\xE9zzz");
  free(out);
  EXPECT_EQ(cv_convert_alloc(f3, "ab", nullptr, &out), 7);  // the terminator converts too
  EXPECT_EQ(std::string(out, 7), std::string("aaabbb\0", 7));
  free(out);
  EXPECT_EQ(cv_converted_len(f3, "ab", nullptr), 7);
}

TEST_F(CvFixture, ErrorsAndTheFullOutputFlag) {
  qz_cv *f1 = (*fixtures_)[0].cv;
  char buf[8];
  // Starts as neither 0 nor 1, so the 0 checked below shows that a refused call clears it.
  int32_t full = 7;
  int32_t zero = 0;
  EXPECT_EQ(cv_convert(f1, "abc", &zero, buf, sizeof buf, &full), -1);
  EXPECT_EQ(loc_get_error(), -23112);
  EXPECT_EQ(full, 0);
  EXPECT_EQ(cv_convert(f1, nullptr, nullptr, buf, sizeof buf, &full), -1);
  EXPECT_EQ(cv_convert(f1, "abc", nullptr, buf, 0, &full), -1);
  EXPECT_EQ(cv_convert_growbuf(f1, "abc", nullptr, nullptr), -1);
  EXPECT_EQ(loc_get_error(), -23112);
  // An unmappable character.
  EXPECT_EQ(cv_convert(f1, "a\x7F" "b", nullptr, buf, sizeof buf, &full), -1);
  EXPECT_EQ(loc_get_error(), -23103);
  // A pointer that is not null, and is never followed, shows that the failing call resets it.
  char *out = reinterpret_cast<char *>(1);
  EXPECT_EQ(cv_convert_alloc(f1, "a\x7F", nullptr, &out), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(cv_converted_len(f1, "\x7F", nullptr), -1);
  // A full destination keeps what fitted and counts as success.
  EXPECT_EQ(cv_convert(f1, "abcdefghij", nullptr, buf, 4, &full), 4);
  EXPECT_EQ(full, 1);
  EXPECT_EQ(std::string(buf, 4), "ABCD");
  char text[16] = "abcdef";
  // Three of six bytes are converted, as bufsize limits the output; the rest of the text keeps its
  // lower case.
  EXPECT_EQ(cv_convert_in_place(f1, text, nullptr, 3, &full), 3);
  EXPECT_EQ(full, 1);
  EXPECT_STREQ(text, "ABCdef");
}

TEST(CvConvert, NoConverterCopiesTheText) {
  char buf[10];
  memset(buf, 'x', sizeof buf);
  int32_t full = 1;
  EXPECT_EQ(cv_convert(nullptr, "abc", nullptr, buf, sizeof buf, &full), 0);
  EXPECT_EQ(full, 0);
  EXPECT_EQ(std::string(buf, 5), std::string("abc\0x", 5));
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(cv_convert(nullptr, "abcdef", nullptr, buf, 3, &full), 0);  // cut to the size
  EXPECT_EQ(std::string(buf, 4), "abcx");
  char text[] = "keep";
  EXPECT_EQ(cv_convert_in_place(nullptr, text, nullptr, sizeof text, &full), 0);
  EXPECT_STREQ(text, "keep");
  char *out = nullptr;
  int32_t count = 2;
  EXPECT_EQ(cv_convert_alloc(nullptr, "xyz", &count, &out), 0);
  EXPECT_EQ(std::string(out, 2), "xy");
  free(out);
  EXPECT_EQ(cv_converted_len(nullptr, "xyz", nullptr), 4);
  EXPECT_EQ(cv_converted_len(nullptr, "xyz", &count), 2);
  int32_t neg = -1;
  EXPECT_EQ(cv_converted_len(nullptr, "xyz", &neg), -1);
  cv_growbuf g{0, nullptr};
  EXPECT_EQ(cv_convert_growbuf(nullptr, "hello", nullptr, &g), 0);
  // 5 characters and the terminator; the 4 spare bytes allocated are not counted.
  EXPECT_EQ(g.capacity, 6);
  EXPECT_STREQ(g.bytes, "hello");
  free(g.bytes);
}

// Every helper on random texts with each fixture factor: the output is the
// reference conversion (or its start when the room ends), and no helper
// writes past a buffer (exact-size heap buffers, checked under asan).
TEST_F(CvFixture, RandomTextsStayInsideTheirBuffers) {
  std::mt19937 rng(1234);
  for (loaded_cv &l : *fixtures_) {
    const fixture_cv &f = l.f;
    for (int round = 0; round < 300; ++round) {
      std::string in;
      int chars = static_cast<int>(rng() % 40) + 1;
      for (int i = 0; i < chars; ++i) in += f.chars[rng() % f.chars.size()].first;
      // In f15 it can land between a lead and a trail byte, where 0x7F is no valid trail, so the
      // text fails there too.
      if (rng() % 8 == 0) in.insert(rng() % in.size(), 1, '\x7F');  // unmappable in f1
      if (rng() % 8 == 0 && f.smax == 2) in.push_back('\x81');     // a cut two-byte character
      std::string want;
      const bool ok = reference(f, in, &want);
      const int32_t count = static_cast<int32_t>(in.size());

      // cv_convert into a destination of random size.
      int32_t size = static_cast<int32_t>(rng() % (want.size() + 8)) + 1;
      // size lies between 1 and the expected length plus 8, so both a full output and a complete
      // one come up.
      std::vector<char> dst(static_cast<size_t>(size));
      int32_t full = 0;
      int32_t r = cv_convert(l.cv, in.data(), &count, dst.data(), size, &full);
      if (r >= 0) {
        EXPECT_LE(r, size);
        EXPECT_EQ(std::string(dst.data(), static_cast<size_t>(r)), want.substr(0, static_cast<size_t>(r)));
        if (full == 0) {
          EXPECT_EQ(r, static_cast<int32_t>(want.size())) << f.name;
        }
      } else {
        EXPECT_FALSE(ok && static_cast<int32_t>(want.size()) <= size) << f.name;
      }

      // cv_convert_alloc and cv_converted_len.
      char *out = nullptr;
      r = cv_convert_alloc(l.cv, in.data(), &count, &out);
      // The buffer is sized from the factor, which is never too low in these fixtures, so the call
      // succeeds exactly when the text can be converted.
      EXPECT_EQ(r >= 0, ok) << f.name;
      if (r >= 0) {
        EXPECT_EQ(std::string(out, static_cast<size_t>(r)), want);
        EXPECT_EQ(cv_converted_len(l.cv, in.data(), &count), r);
      }
      free(out);

      // cv_convert_in_place in a buffer of exactly bufsize bytes.
      int32_t bufsize = count + static_cast<int32_t>(rng() % (want.size() + 1));
      char *text = static_cast<char *>(malloc(static_cast<size_t>(bufsize)));
      memcpy(text, in.data(), in.size());
      full = 0;
      r = cv_convert_in_place(l.cv, text, &count, bufsize, &full);
      if (r >= 0) {
        EXPECT_LE(r, bufsize);
        EXPECT_EQ(std::string(text, static_cast<size_t>(r)), want.substr(0, static_cast<size_t>(r)));
      }
      free(text);

      // cv_convert_growbuf, starting small.
      cv_growbuf g{1, static_cast<char *>(malloc(5))};
      // The 5 bytes follow the helper's own rule of capacity + 4; longer input must make it
      // reallocate.
      r = cv_convert_growbuf(l.cv, in.data(), &count, &g);
      if (r >= 0) {
        EXPECT_LE(r, g.capacity);
        EXPECT_EQ(std::string(g.bytes, static_cast<size_t>(r)), want);
      } else {
        EXPECT_FALSE(ok) << f.name;
      }
      free(g.bytes);
    }
  }
}

// ---- against glibc iconv on the generated converters --------------------------
std::string by_iconv(const char *to, const char *from, const std::string &in, bool *ok) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(in.size() * 4 + 4, '\0');
  char *ip = const_cast<char *>(in.data());
  char *op = out.data();
  size_t il = in.size(), ol = out.size();
  *ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
  iconv_close(cd);
  // iconv lowers ol by what it writes, so size minus ol is the length of the output, also when it
  // stopped at an error.
  out.resize(out.size() - ol);
  return out;
}

TEST(CvConvert, GeneratedConvertersAgreeWithIconv) {
  const struct {
    const char *to_spec, *from_spec, *to_cs, *from_cs;
    std::function<std::string(std::mt19937 &)> gen;
  } pairs[] = {
      {"en_US.utf8", "en_US.819", "UTF-8", "ISO-8859-1",
       [](std::mt19937 &r) { return std::string(1, static_cast<char>(r() % 255 + 1)); }},
      {"en_US.819", "en_US.utf8", "ISO-8859-1", "UTF-8",
       [](std::mt19937 &r) {
         // Starts from a Latin-1 byte, so the UTF-8 character it turns into always has a target in
         // ISO-8859-1.
         int c = static_cast<int>(r() % 255) + 1;
         bool ok = false;
         return by_iconv("UTF-8", "ISO-8859-1", std::string(1, static_cast<char>(c)), &ok);
       }},
      {"en_US.utf8", "ja_JP.eucjp", "UTF-8", "EUC-JP",
       [](std::mt19937 &r) {
         if (r() % 3 == 0) return std::string(1, static_cast<char>(r() % 0x7F + 1));
         return std::string{static_cast<char>(0xB0 + r() % 0x20), static_cast<char>(0xA1 + r() % 0x5E)};
       }},
      {"en_US.1252", "en_US.utf8", "CP1252", "UTF-8",
       [](std::mt19937 &r) {
         // Each of the six exists as one byte in CP1252, so multibyte input shrinks here.
         const char *s[] = {"a", "\xE2\x82\xAC", "\xC3\xA9", "\xE2\x80\x9C", "Z", "\xC5\x92"};
         return std::string(s[r() % 6]);
       }},
  };
  std::mt19937 rng(99);
  for (const auto &p : pairs) {
    qz_cv *cv = nullptr;
    ASSERT_EQ(qz_cv_load(&cv, p.to_spec, p.from_spec, nullptr, nullptr), 1) << p.from_spec;
    int compared = 0;
    for (int round = 0; round < 200; ++round) {
      std::string in;
      for (int i = static_cast<int>(rng() % 30) + 1; i > 0; --i) in += p.gen(rng);
      bool ok = false;
      std::string want = by_iconv(p.to_cs, p.from_cs, in, &ok);
      if (!ok) continue;  // a character iconv does not know either
      ++compared;
      char *out = nullptr;
      // Without a count the result includes the terminator, hence r - 1 bytes of text below. The
      // generators yield no zero byte, so c_str() shows the whole input.
      int32_t r = cv_convert_alloc(cv, in.c_str(), nullptr, &out);
      ASSERT_GE(r, 1) << p.from_spec;
      EXPECT_EQ(std::string(out, static_cast<size_t>(r - 1)), want) << p.from_spec;
      EXPECT_EQ(out[r - 1], '\0');
      free(out);
      cv_growbuf g{0, nullptr};
      int32_t count = static_cast<int32_t>(in.size());
      r = cv_convert_growbuf(cv, in.data(), &count, &g);
      // A failed call is compared as an empty string, as -1 cast to size_t would be an enormous
      // length.
      EXPECT_EQ(std::string(g.bytes, static_cast<size_t>(r > 0 ? r : 0)), want);
      free(g.bytes);
    }
    // Skipped rounds must not hollow out the test: more than half of the 200 have to be compared.
    EXPECT_GT(compared, 100) << p.from_spec;
    qz_cv_unload(cv);
  }
}

TEST(CvConvert, FileNamesInTheOsCodeSet) {
  // The environment and the current directory belong to the whole process, and this body changes
  // both.
  RT_IN_CHILD({
    rt_temp_dir dir;
    dir.write("caf\xC3\xA9", "x");  // the name in UTF-8
    unsetenv("CLIENT_LOCALE");
    setenv("SERVER_LOCALE", "en_US.utf8", 1);  // the OS side speaks UTF-8
    ASSERT_EQ(loc_init(LOC_MODE_SERVER), 0);
    ASSERT_NE(loc_state.cv_client_to_os, nullptr);
    EXPECT_EQ(cv_file_access(dir.file("caf\xE9").c_str(), 4), 0);  // the client writes Latin-1
    EXPECT_EQ(cv_file_access(dir.file("cafe").c_str(), 0), -1);
    EXPECT_EQ(cv_file_access((std::string(130, 'a')).c_str(), 0), -1);  // fills the buffer
    ASSERT_EQ(mkdir(dir.file("d\xC3\xA9").c_str(), 0755), 0);
    EXPECT_EQ(cv_chdir(dir.file("d\xE9").c_str()), 0);
    char cwd[512];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), dir.file("d\xC3\xA9"));
    EXPECT_EQ(cv_chdir(std::string(1100, 'a').c_str()), -1);
    ASSERT_EQ(chdir("/"), 0);
  });
}

TEST(DbnameParse, WorkedExamples) {
  const struct {
    const char *spec;
    int32_t result;
    const char *db, *server;
    int32_t path, dslash;
  } cases[] = {
      {"stores@ol_srv", 0, "stores", "ol_srv", 0, 0},
      {"@ol_srv", 0, "", "ol_srv", 0, 0},
      {"stores@", -1, "", "", 0, 0},
      {"//ol_srv/stores", 0, "/stores", "ol_srv", 0, 1},
      {"//ol_srv/dir/stores", 0, "/dir/stores", "ol_srv", 1, 1},
      {"//ol_srv", 0, "", "ol_srv", 0, 1},
      {"///stores", -1, "", "", 0, 1},
      {"/usr/data/stores", 0, "/usr/data/stores", "", 1, 0},
      {"stores", 0, "stores", "", 0, 0},
      {"", -1, "", "", 0, 0},
      {"a2345678901234567890@s", -1, "", "", 0, 0},  // database name as long as its buffer
      {"d@s234567890", -1, "d", "", 0, 0},       // server name as long as its buffer
      {"//s234567890", -1, "", "", 0, 1},
      {"a2345678901234567a9@s23456789", 0, "a2345678901234567a9", "s23456789", 0, 0},
  };
  for (const auto &c : cases) {
    // The longest parts that fit are 19 and 9 bytes; the cases stand on both sides of these
    // limits.
    char db[20], server[10];
    int32_t path = 7, dslash = 7;
    EXPECT_EQ(dbname_parse(c.spec, db, sizeof db, server, sizeof server, &path, &dslash), c.result)
        << c.spec;
    // The buffers are not compared after a failure, which may leave the first part filled, as with
    // "d@s234567890".
    if (c.result == 0) {
      EXPECT_STREQ(db, c.db) << c.spec;
      EXPECT_STREQ(server, c.server) << c.spec;
      EXPECT_EQ(path, c.path) << c.spec;
    }
    // Checked on failures as well: "///stores" sets it before the empty server name is found.
    EXPECT_EQ(dslash, c.dslash) << c.spec;
  }
  char db[4], server[4];
  int32_t p, d;
  EXPECT_EQ(dbname_parse(nullptr, db, 4, server, 4, &p, &d), -1);
}

TEST(DbnameParse, AtSignInsideAMultibyteCharacterIsNoSeparator) {
  RT_IN_CHILD({
    // In EUC-JP a two-byte character never holds '@' (0x40), so use the
    // UTF-8 database locale: "\xC3\xA9@s" splits after the e acute.
    setenv("CLIENT_LOCALE", "en_US.utf8", 1);
    ASSERT_EQ(loc_init(LOC_MODE_CLIENT), 0);
    char db[16];
    char server[16];
    int32_t p = 0;
    int32_t d = 0;
    EXPECT_EQ(dbname_parse("\xC3\xA9@s", db, 16, server, 16, &p, &d), 0);
    EXPECT_STREQ(db, "\xC3\xA9");
    EXPECT_STREQ(server, "s");
    // An invalid byte is stepped over.
    EXPECT_EQ(dbname_parse("\xC3@s", db, 16, server, 16, &p, &d), 0);
    EXPECT_STREQ(server, "s");
  });
}

TEST(NameHash, WorkedExamplesAndLookup) {
  EXPECT_EQ(name_hash("", 31), 0);
  EXPECT_EQ(name_hash("a", 31), 'a' % 31);
  // 0x610 + 0x62 = 0x672, or 1650, is below 4096, so the modulus does not change it.
  EXPECT_EQ(name_hash("ab", 4096), ('a' << 4) + 'b');
  // Seven bytes shift bits into the top four: h is folded.
  uint16_t h = 0;
  for (const char *p = "abcdefg"; *p; ++p) {
    h = static_cast<uint16_t>((h << 4) + static_cast<unsigned char>(*p));
    uint16_t g = h & 0xF000;
    if (g) h = static_cast<uint16_t>(h ^ (g >> 8) ^ g);
  }
  // 65536 is above any 16-bit value, so the result is h itself.
  EXPECT_EQ(name_hash("abcdefg", 65536), h);
  EXPECT_LT(h, 0x1000);
  EXPECT_EQ(name_hash("x", 0), 0);

  // name must stay the first member, because the lookup reads a pointer to the name at the start
  // of an entry.
  struct named {
    const char *name;
    int value;
  } a{"cursor1", 1}, b{"Cursor1", 2}, c{"other", 3};
  name_hash_node *heads[7] = {};
  name_hash_node nodes[3];
  named *all[] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    int32_t k = name_hash(all[i]->name, 7);
    // Each node goes in front of its chain, so entries that share a bucket remain reachable
    // through next.
    nodes[i] = {heads[k], all[i]};
    heads[k] = &nodes[i];
  }
  name_hash_table t{7, heads};
  EXPECT_EQ(name_hash_lookup(&t, "cursor1"), &a);
  EXPECT_EQ(name_hash_lookup(&t, "Cursor1"), &b);  // case-sensitive
  EXPECT_EQ(name_hash_lookup(&t, "cursor"), nullptr);
  EXPECT_EQ(name_hash_lookup(nullptr, "cursor1"), nullptr);
}

TEST(TextHas8bit, HighBytes) {
  EXPECT_EQ(text_has_8bit("plain ascii"), 0);
  EXPECT_EQ(text_has_8bit("caf\xE9"), 1);
  // 0x80 is the lowest byte that counts as 8-bit, the edge of the test.
  EXPECT_EQ(text_has_8bit("\x80"), 1);
  EXPECT_EQ(text_has_8bit(""), 0);
  EXPECT_EQ(text_has_8bit(nullptr), 0);
}

}  // namespace
