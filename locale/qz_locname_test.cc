// Locale names: each conversion and check against a table of specs
// built from the short and long grammars, their errors, and the largest
// outputs the header promises.
#include "locale/qz_locname.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "locale/qz_codeset.h"
#include "locale/qz_frame.h"

namespace {

// Gives each test its own temporary directory holding a small code-set registry. Tests pass r() as
// the registry argument and may add locale files with touch(). Everything created this way is
// recorded, so TearDown can empty the directory before removing it.
class Spec : public ::testing::Test {
 protected:
  std::string dir;
  std::string reg;
  // Parents are recorded before the entries inside them. TearDown depends on that order, because
  // rmdir refuses a directory that is not empty.
  std::vector<std::string> made;  // files and directories to remove, in order

  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array rather than a
    // pointer to a literal. The finished name is copied to dir afterwards.
    char tmpl[] = "/tmp/qzf_spec_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    reg = dir + "/registry";
    // Two names share 819, so specs can spell the code set differently and still agree, while
    // cp1252 supplies a number that conflicts. The last name has 21 characters, the longest
    // code-set name the header's size limits allow for. The stream is a temporary, so the file is
    // flushed and closed at the end of this statement, before any look-up reads it.
    std::ofstream(reg) << "8859-1 819\nlatin-1 819\ncp1252 1252\nutf8 57372\n"
                          "abcdefghijklmnopqrstu 819\n";
    // Done once the new registry is on disk, so that look-ups in this test do not depend on
    // entries kept from another test's registry.
    qz_free_registry_cache();
  }
  void TearDown() override {
    // Walks backwards so that files go before their directories and inner directories before outer
    // ones.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      // Both calls are made on every entry and their results ignored: unlink fails on a directory
      // and rmdir fails on a file, so the list need not record which kind an entry is.
      unlink(it->c_str());
      rmdir(it->c_str());
    }
    unlink(reg.c_str());
    rmdir(dir.c_str());
  }
  const char *r() const { return reg.c_str(); }
  // Creates the file base/rel together with each directory on the way. For
  // "qzs/lc11/en_us/04e4.lco" the loop makes qzs, then qzs/lc11, then qzs/lc11/en_us, and the file
  // is written last. base itself must already exist.
  void touch(const std::string &base, const std::string &rel) {
    std::string path = base;
    size_t start = 0;
    for (;;) {
      size_t slash = rel.find('/', start);
      if (slash == std::string::npos) break;
      path = base + "/" + rel.substr(0, slash);
      // mkdir fails when the directory is already there, so a directory shared by two files is
      // recorded once, by the call that really made it.
      if (mkdir(path.c_str(), 0755) == 0) made.push_back(path);
      start = slash + 1;
    }
    std::string file = base + "/" + rel;
    std::ofstream(file) << "x";
    made.push_back(file);
  }
};

struct Case {
  std::string in;
  int32_t result;  // 0 or -1
  std::string out;  // expected output on success
  int32_t cell;     // expected error cell on failure
};

// Ends with " ; " after the last piece. Functions differ on whether that ending is required, so
// tests that need the other form cut off these three characters or use six_of, which leaves them
// out.
const std::string kSix =
    "QZ_CTYPE = en_us.8859-1 ; QZ_COLLATE = en_us.8859-1 ; QZ_NUMERIC = en_us.8859-1 ; "
    "QZ_MONETARY = en_us.8859-1 ; QZ_TIME = en_us.8859-1 ; QZ_MESSAGES = en_us.8859-1 ; ";

// The hex digits in the expected names come from the code-set number: 819 is 0x333, padded to
// 0333, and cp1252 gives 1252, which is 04e4. The registry has no entry named 819, so the
// "en_us.819@E1" row shows that digits are taken as the number itself. Letter case is folded in
// language and territory but kept in the modifier, as E1 shows.
TEST_F(Spec, Spec2LcFname) {
  const std::string ff = "\xFF";
  std::string name22 = "en_us.abcdefghijklmnopqrstuv";
  std::string name21 = "en_us.abcdefghijklmnopqrstu";
  Case cases[] = {
      {"en_us.8859-1", 0, "en_us/0333.lco", 0},
      {"EN_US.8859-1", 0, "en_us/0333.lco", 0},
      {"en_us.8859-1@euro", 0, "en_us/0333euro.lco", 0},
      {"en_us.819@E1", 0, "en_us/0333E1.lco", 0},
      {"de_de.CP1252", 0, "de_de/04e4.lco", 0},
      {name21, 0, "en_us/0333.lco", 0},
      {"en_us.8859-1@euros", -1, "", 7},
      {"en_us.8859-1@", -1, "", 7},
      {"en_us", -1, "", 7},
      {"en_us.", -1, "", 7},
      {"en_us.#819", -1, "", 7},
      {"en_us.nosuch", -1, "", 7},
      {name22, -1, "", 7},
      {"en_us.8859-1 ", -1, "", 7},
      {"en-us.8859-1", -1, "", 7},
      {"e1_us.8859-1", -1, "", 7},
      {"QZ_CTYPE = en_us.8859-1 ; QZ_COLLATE = fr_fr.latin-1", 0,
       "QZ_CTYPE = en_us/0333.lco ; QZ_COLLATE = fr_fr/0333.lco", 0},
      {"QZ_TIME = en_us.8859-1 ; ", 0, "QZ_TIME = en_us/0333.lco ; ", 0},
      {"QZ_CTYPE = en_us.8859-1 ; QZ_COLLATE = en_us.cp1252", -1, "", 7},
      {"QZ_CTYPE = en_us.8859-1 ; QZ_CTYPE = en_us.8859-1", -1, "", 7},
      {"QZ_CTYPE=en_us.8859-1", -1, "", 7},
      {"QZ_CTYPE = en_us.8859-1 ;", -1, "", 7},
      {"QZ_CTYPE = en_us.8859-1 ; x", -1, "", 7},
      {"QZ_CTYPE = en_us", -1, "", 7},
  };
  for (const auto &c : cases) {
    // A plain int32_t stands in for the error object, its address being passed as err. It is reset
    // for each row so that an error number left by an earlier row cannot satisfy the check.
    int32_t cell = 0;
    char out[QZ_LC_FNAME_MAX];
    EXPECT_EQ(qz_lc_spec2lc_fname(&cell, c.in.c_str(), out, r(), nullptr), c.result) << c.in;
    if (c.result == 0)
      EXPECT_EQ(std::string(out), c.out) << c.in;
    else
      EXPECT_EQ(cell, c.cell) << c.in;
  }

  // A directory prefixes every file name of a long spec, and only those.
  char out[QZ_LC_FNAME_MAX];
  // Pieces may name the code set differently, here 8859-1 and 819, because the numbers are
  // compared and not the text.
  ASSERT_EQ(qz_lc_spec2lc_fname(nullptr, "QZ_CTYPE = en_us.8859-1 ; QZ_TIME = en_us.819", out,
                                r(), "/d"),
            0);
  EXPECT_EQ(std::string(out),
            "QZ_CTYPE = /d" + ff + "en_us/0333.lco ; QZ_TIME = /d" + ff + "en_us/0333.lco");
  ASSERT_EQ(qz_lc_spec2lc_fname(nullptr, "en_us.8859-1", out, r(), "/d"), 0);
  EXPECT_STREQ(out, "en_us/0333.lco");
  // An empty directory counts as none: not even the 0xFF byte is written.
  ASSERT_EQ(qz_lc_spec2lc_fname(nullptr, "QZ_CTYPE = en_us.8859-1", out, r(), ""), 0);
  EXPECT_STREQ(out, "QZ_CTYPE = en_us/0333.lco");
  std::string too_long(QZ_LC_DIR_MAX + 1, 'd');
  int32_t cell = 0;
  EXPECT_EQ(qz_lc_spec2lc_fname(&cell, "QZ_CTYPE = en_us.8859-1", out, r(), too_long.c_str()),
            -1);
  EXPECT_EQ(cell, 7);
}

// The largest file-name form fits the size the header gives, exactly.
TEST_F(Spec, LongestFileNameFormFitsTheStatedMaximum) {
  std::string spec;
  const char *kw[] = {"QZ_CTYPE", "QZ_COLLATE", "QZ_NUMERIC", "QZ_MONETARY", "QZ_TIME",
                      "QZ_MESSAGES"};
  // The keywords total 57 characters. Each piece adds " = ", an 18-character file name such as
  // en_us/0333abcd.lco, and " ; ", which is 24 more, so six pieces make 57 + 144 = 201, or 202
  // with the terminator. A directory of 1000 bytes plus its 0xFF adds 6 * 1001 = 6006, giving
  // 6208.
  for (const char *k : kw) spec += std::string(k) + " = en_us.8859-1@abcd ; ";
  std::string maxdir(QZ_LC_DIR_MAX, 'd');
  // The spare bytes let an output that is too long show up as a failed length check instead of
  // overwriting other memory. The fill is not zero, so the terminator strlen finds must have been
  // written by the call.
  std::vector<char> out(QZ_LC_FNAME_MAX + 64, '\x7F');
  ASSERT_EQ(qz_lc_spec2lc_fname(nullptr, spec.c_str(), out.data(), r(), maxdir.c_str()), 0);
  EXPECT_EQ(strlen(out.data()) + 1, static_cast<size_t>(QZ_LC_FNAME_MAX));
  ASSERT_EQ(qz_lc_spec2lc_fname(nullptr, spec.c_str(), out.data(), r(), nullptr), 0);
  EXPECT_EQ(strlen(out.data()) + 1, 202u);

  // The value is 32 characters long: 6 for "en_us.", 21 for the name and 5 for "@abcd". Six pieces
  // take 57 + 6 * (3 + 32) = 267, the five separators between them add 15, and the terminator
  // makes 283.
  std::string longest = "en_us.abcdefghijklmnopqrstu@abcd";
  char lng[QZ_LC_LONG_MAX + 16];
  ASSERT_EQ(qz_lc_short2lc_long(nullptr, longest.c_str(), lng, r()), 0);
  EXPECT_EQ(strlen(lng) + 1, static_cast<size_t>(QZ_LC_LONG_MAX));

  // Normal form of six pieces with the longest numbers and modifiers.
  std::string six;
  // 65535 is the largest number a uint16_t holds, so it has the most decimal digits. Each
  // normalised value is then 16 characters, and 57 + 6 * (3 + 16 + 3) + 1 = 190.
  for (const char *k : kw) six += std::string(k) + " = en_us.65535@abcd ; ";
  char norm[QZ_LC_NORM_MAX + 16];
  ASSERT_EQ(qz_lc_spec2lc_norm(nullptr, six.c_str(), norm, r()), 0);
  EXPECT_EQ(strlen(norm) + 1, static_cast<size_t>(QZ_LC_NORM_MAX));
}

// Covers the accepted shapes: short spec, long spec and bare code-set name or number. A long spec
// may have fewer than six pieces, but its last one must also be followed by " ; ", and a repeated
// keyword is refused even when the numbers agree.
TEST_F(Spec, Spec2CsNum) {
  struct {
    std::string in;
    uint16_t num;
    int32_t cell;
  } cases[] = {
      {"en_us.8859-1", 819, 0},
      {"819", 819, 0},
      {"latin-1", 819, 0},
      {"8859-1", 819, 0},
      {"fr_fr.cp1252@euro", 1252, 0},
      {kSix, 819, 0},
      {"QZ_CTYPE = en_us.cp1252 ; ", 1252, 0},
      {"QZ_CTYPE = en_us.8859-1 ; QZ_TIME = en_us.8859-1", QZ_CS_UNKNOWN, 7},
      {"QZ_CTYPE = en_us.8859-1 ; QZ_TIME = en_us.cp1252 ; ", QZ_CS_UNKNOWN, 7},
      {"QZ_CTYPE = en_us.8859-1 ; QZ_CTYPE = en_us.8859-1 ; ", QZ_CS_UNKNOWN, 7},
      {"en_us", QZ_CS_UNKNOWN, 7},
      {"en_us.nosuch", QZ_CS_UNKNOWN, 7},
  };
  for (const auto &c : cases) {
    int32_t cell = 0;
    EXPECT_EQ(qz_lc_spec2cs_num(&cell, c.in.c_str(), r()), c.num) << c.in;
    // Checked on success too: a good look-up must leave the cell at 0.
    EXPECT_EQ(cell, c.cell) << c.in;
  }
  // The output of qz_lc_short2lc_long has no " ; " after its last piece.
  char lng[QZ_LC_LONG_MAX];
  ASSERT_EQ(qz_lc_short2lc_long(nullptr, "en_us.8859-1", lng, r()), 0);
  int32_t cell = 0;
  EXPECT_EQ(qz_lc_spec2cs_num(&cell, lng, r()), QZ_CS_UNKNOWN);
  EXPECT_EQ(cell, 7);
  char fn[QZ_LC_FNAME_MAX];
  // The same string is accepted here, because for the file-name form the final " ; " is optional.
  // The two functions therefore cannot be swapped as validity checks.
  EXPECT_EQ(qz_lc_spec2lc_fname(&cell, lng, fn, r(), nullptr), 0);
}

TEST_F(Spec, Spec2MsgDname) {
  Case cases[] = {
      {"QZ_CTYPE = en_us.8859-1 ; QZ_MESSAGES = fr_fr.8859-1 ; ", 0, "fr_fr/0333", 0},
      {"de_de.cp1252@euro", 0, "de_de/04e4", 0},
      {"QZ_CTYPE = en_us.8859-1", -1, "", 7},
      {"en_us", -1, "", 7},
  };
  for (const auto &c : cases) {
    int32_t cell = 0;
    char out[QZ_LC_MSG_DNAME_MAX + 4];
    // The buffer is four bytes longer than the promised output and filled with a marker.
    // "fr_fr/0333" and its terminator occupy indexes 0 to 10, so index 11 must still hold 'Z'.
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(qz_lc_spec2msg_dname(&cell, c.in.c_str(), out, r(), nullptr), c.result) << c.in;
    if (c.result == 0) {
      EXPECT_EQ(std::string(out), c.out) << c.in;
      EXPECT_EQ(out[QZ_LC_MSG_DNAME_MAX], 'Z') << c.in;  // nothing past the 11 bytes
    } else {
      EXPECT_EQ(cell, c.cell) << c.in;
    }
  }
  // With a directory the name still comes from the file name, not the directory.
  char out[QZ_LC_MSG_DNAME_MAX];
  // This directory contains the text "QZ_MESSAGES = " itself, so taking the first match of the
  // keyword in an expanded name could pick up "x" instead of the real piece.
  ASSERT_EQ(qz_lc_spec2msg_dname(nullptr, "QZ_MESSAGES = fr_fr.8859-1 ; ", out, r(),
                                 "/QZ_MESSAGES = x"),
            0);
  EXPECT_STREQ(out, "fr_fr/0333");
}

// Numbers above 16 bits lose their upper part: 0x10333 gives 0333 and 0xFFFFF gives ffff. In the
// row with a directory the literal is split after \xFF because a hex escape takes in all hex
// digits that follow, and the name begins with some.
TEST_F(Spec, NumsToConverterFileName) {
  struct {
    uint32_t a, b;
    const char *dir;
    std::string out;
  } cases[] = {
      {0x0333, 0x04E4, nullptr, "033304e4.cvo"},
      {0x0333, 0x04E4, "", "033304e4.cvo"},
      {0x0333, 0x04E4, "/x", "/x\xFF" "033304e4.cvo"},
      {0x10333, 0xFFFFF, nullptr, "0333ffff.cvo"},
      {0, 57372, nullptr, "0000e01c.cvo"},
  };
  for (const auto &c : cases) {
    char out[QZ_LC_CV_FNAME_MAX];
    qz_cs_nums2cv_fname(nullptr, c.a, c.b, out, c.dir);
    EXPECT_EQ(std::string(out), c.out);
  }
  std::string maxdir(QZ_LC_DIR_MAX, 'd');
  std::vector<char> out(QZ_LC_CV_FNAME_MAX + 16, '\x7F');
  // 1000 bytes of directory, one 0xFF, twelve characters of name and the terminator make the
  // promised 1014.
  qz_cs_nums2cv_fname(nullptr, 1, 2, out.data(), maxdir.c_str());
  EXPECT_EQ(strlen(out.data()) + 1, static_cast<size_t>(QZ_LC_CV_FNAME_MAX));
  std::string too_long(QZ_LC_DIR_MAX + 1, 'd');
  // The buffer still holds the previous long name, so reading "" proves that the refusal wrote a
  // terminator. The function returns nothing, which leaves the empty output as the sign of
  // failure.
  qz_cs_nums2cv_fname(nullptr, 1, 2, out.data(), too_long.c_str());
  EXPECT_STREQ(out.data(), "");
}

// The pieces are joined as text: no registry is passed, and the case of EN_us is kept. Digits
// beyond the fifth are dropped, so 12345678 becomes 12345, while a character that is not a hex
// digit among the first five, as in 1234x, is an error. An empty modifier acts like a null one and
// adds no '@'.
TEST_F(Spec, PiecesToSpec) {
  struct {
    const char *lt, *cs, *mod;
    int32_t result;
    const char *out;
  } cases[] = {
      {"en_US", "819", nullptr, 0, "en_US.819"},
      {"en_US", "819", "", 0, "en_US.819"},
      {"en_US", "819", "euro", 0, "en_US.819@euro"},
      {"en_US", "819", "euro-zone", 0, "en_US.819@euro"},
      {"EN_us", "65535", "a b", 0, "EN_us.65535@a b"},
      {"en_US", "12345678", nullptr, 0, "en_US.12345"},
      {"en_US", "1234x", nullptr, -1, nullptr},
      {"en_US", "81x", nullptr, -1, nullptr},
      {"en_US", "", nullptr, -1, nullptr},
      {"en-US", "819", nullptr, -1, nullptr},
      {"e1_US", "819", nullptr, -1, nullptr},
      {"en_U", "819", nullptr, -1, nullptr},
  };
  for (const auto &c : cases) {
    int32_t cell = 0;
    char out[QZ_LC_PIECES_SPEC_MAX];
    EXPECT_EQ(qz_lc_pieces2lc_spec(&cell, c.lt, c.cs, c.mod, out), c.result) << c.lt << c.cs;
    if (c.result == 0)
      EXPECT_STREQ(out, c.out);
    else
      EXPECT_EQ(cell, 7) << c.lt << " " << c.cs;
    // A null error object is allowed: the result is the same.
    EXPECT_EQ(qz_lc_pieces2lc_spec(nullptr, c.lt, c.cs, c.mod, out), c.result);
  }
}

// The number is read as hex and written in decimal: 04e4 becomes 1252, and the shorter 33 becomes
// 51. At most four hex digits belong to it, so in 0333abcdef the letters after 0333 start the
// modifier, which is then cut to abcd. The long form is refused, since this function takes one
// file name.
TEST_F(Spec, FileNameToPieces) {
  struct {
    const char *in;
    int32_t result;
    const char *lt, *cs, *mod;
  } cases[] = {
      {"en_us/0333.lco", 0, "en_US", "819", ""},
      {"en_us\\04e4euro.lco", 0, "en_US", "1252", "euro"},
      {"EN_us/FFFF", 0, "en_US", "65535", ""},
      {"en_us/33.lco", 0, "en_US", "51", ""},
      {"en_us/0333abcdef.lco", 0, "en_US", "819", "abcd"},
      {"en_us0333.lco", -1, nullptr, nullptr, nullptr},
      {"en_us/x333.lco", -1, nullptr, nullptr, nullptr},
      {"en_u/0333.lco", -1, nullptr, nullptr, nullptr},
      {"QZ_CTYPE = en_us/0333.lco", -1, nullptr, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    int32_t cell = 0;
    // Exactly the promised sizes: ll_TT, five decimal digits and four modifier characters, each
    // with its terminator.
    char lt[6], cs[6], mod[5];
    EXPECT_EQ(qz_lc_fname2lc_pieces(&cell, c.in, lt, cs, mod), c.result) << c.in;
    if (c.result == 0) {
      EXPECT_STREQ(lt, c.lt) << c.in;
      EXPECT_STREQ(cs, c.cs) << c.in;
      EXPECT_STREQ(mod, c.mod) << c.in;
    } else {
      EXPECT_EQ(cell, 7) << c.in;
      EXPECT_EQ(qz_lc_fname2lc_pieces(nullptr, c.in, lt, cs, mod), -1);
    }
  }
}

TEST_F(Spec, NormalForms) {
  // Shows that pieces keep the order they came in and that text after the sixth separator is not
  // examined. Locales may differ between pieces as long as the code-set numbers agree.
  std::string six_any_order =
      "QZ_MESSAGES = EN_us.latin-1 ; QZ_TIME = fr_fr.8859-1@euro ; QZ_CTYPE = en_us.819 ; "
      "QZ_NUMERIC = en_us.8859-1 ; QZ_MONETARY = en_us.8859-1 ; QZ_COLLATE = en_us.8859-1 ; "
      "trailing text is ignored";
  std::string five =
      "QZ_CTYPE = en_us.8859-1 ; QZ_COLLATE = en_us.8859-1 ; QZ_NUMERIC = en_us.8859-1 ; "
      "QZ_MONETARY = en_us.8859-1 ; QZ_TIME = en_us.8859-1 ; ";
  // Removes the final " ; ", which the normal form requires after the sixth piece as well.
  std::string no_last_sep = kSix.substr(0, kSix.size() - 3);
  std::string mixed = kSix;
  // 22 is the length of "QZ_TIME = en_us.8859-1". The replacement brings in 1252 beside five
  // pieces with 819, which must be refused.
  mixed.replace(mixed.find("QZ_TIME = en_us.8859-1"), 22, "QZ_TIME = en_us.cp1252");
  struct {
    std::string in;
    int32_t short_result;
    std::string short_out;
    int32_t norm_result;
    std::string norm_out;
  } cases[] = {
      {"EN_us.Latin-1", 0, "en_US.819", 0, "en_US.819"},
      {"en_us.8859-1@euro", 0, "en_US.819@euro", 0, "en_US.819@euro"},
      {"en_us.utf8", 0, "en_US.57372", 0, "en_US.57372"},
      {"en_us", -1, "", -1, ""},
      {kSix, -1, "", 0,
       "QZ_CTYPE = en_US.819 ; QZ_COLLATE = en_US.819 ; QZ_NUMERIC = en_US.819 ; "
       "QZ_MONETARY = en_US.819 ; QZ_TIME = en_US.819 ; QZ_MESSAGES = en_US.819 ; "},
      {six_any_order, -1, "", 0,
       "QZ_MESSAGES = en_US.819 ; QZ_TIME = fr_FR.819@euro ; QZ_CTYPE = en_US.819 ; "
       "QZ_NUMERIC = en_US.819 ; QZ_MONETARY = en_US.819 ; QZ_COLLATE = en_US.819 ; "},
      {five, -1, "", -1, ""},
      {no_last_sep, -1, "", -1, ""},
      {mixed, -1, "", -1, ""},
  };
  for (const auto &c : cases) {
    int32_t cell = 0;
    char out[QZ_LC_NORM_MAX];
    // Each row goes through both functions, because a long spec is valid only for the second. The
    // cell is cleared between the calls so that the first one's error cannot pass for the
    // second's.
    EXPECT_EQ(__qz_lc_short_spec2lc_short_norm(&cell, c.in.c_str(), out, r()), c.short_result)
        << c.in;
    if (c.short_result == 0)
      EXPECT_EQ(std::string(out), c.short_out);
    else
      EXPECT_EQ(cell, 7) << c.in;
    cell = 0;
    EXPECT_EQ(qz_lc_spec2lc_norm(&cell, c.in.c_str(), out, r()), c.norm_result) << c.in;
    if (c.norm_result == 0)
      EXPECT_EQ(std::string(out), c.norm_out);
    else
      EXPECT_EQ(cell, 7) << c.in;
  }
}

// Same layout as the output of qz_lc_short2lc_long: six pieces in fixed order and no " ; " at the
// end. Tests that need the ending append it.
std::string six_of(const std::string &x) {
  return "QZ_CTYPE = " + x + " ; QZ_COLLATE = " + x + " ; QZ_NUMERIC = " + x +
         " ; QZ_MONETARY = " + x + " ; QZ_TIME = " + x + " ; QZ_MESSAGES = " + x;
}

// Unlike the file-name conversion, this accepts a spec without a code set, and it keeps the
// code-set name instead of turning it into a number. What may follow depends on the modifier:
// after @euro a final " ; " is dropped and "-x" is cut off, but ';' alone, a tab or " x" is an
// error. Without a modifier even " ; " is refused.
TEST_F(Spec, ShortToLong) {
  Case cases[] = {
      {"en_us", 0, six_of("en_us"), 0},
      {"EN_US.Latin-1@EURO", 0, six_of("en_us.latin-1@euro"), 0},
      {"en_us.8859-1", 0, six_of("en_us.8859-1"), 0},
      {"en_us.8859-1@euro ; ", 0, six_of("en_us.8859-1@euro"), 0},
      {"en_us.8859-1@euro-x", 0, six_of("en_us.8859-1@euro"), 0},
      {"en_us.8859-1@euro;", -1, "", 7},
      {"en_us.8859-1@euro x", -1, "", 7},
      {"en_us.8859-1@euro\t", -1, "", 7},
      {"en_us.8859-1@euros", -1, "", 7},
      {"en_us.8859-1 ; ", -1, "", 7},
      {"en_us.8859-1;", -1, "", 7},
      {"en_us.", -1, "", 7},
      {"en_us.#1", -1, "", 7},
      {"en_us. x", -1, "", 7},
      {"en_usx", -1, "", 7},
      {"en_us.abcdefghijklmnopqrstuv", -1, "", 7},
      {"en_us.nosuch", -1, "", 7},
      {"QZ_CTYPE = en_us", -1, "", 7},
  };
  for (const auto &c : cases) {
    int32_t cell = 0;
    char out[QZ_LC_LONG_MAX];
    EXPECT_EQ(qz_lc_short2lc_long(&cell, c.in.c_str(), out, r()), c.result) << c.in;
    if (c.result == 0)
      EXPECT_EQ(std::string(out), c.out) << c.in;
    else
      EXPECT_EQ(cell, c.cell) << c.in;
  }
  int32_t cell = 0;
  EXPECT_EQ(qz_lc_short2lc_long(&cell, "en_us", nullptr, r()), -1);
  EXPECT_EQ(cell, 7);
  // An unresolvable code set keeps the look-up's own error.
  char out[QZ_LC_LONG_MAX];
  std::string missing = dir + "/missing";
  // The cell still holds 7 from the call above, so 15 has to come from this one. It tells a
  // registry that cannot be opened apart from a name that the registry does not list, which gives
  // 7.
  EXPECT_EQ(qz_lc_short2lc_long(&cell, "en_us.8859-1", out, missing.c_str()), -1);
  EXPECT_EQ(cell, 15);
}

// No registry is passed, so code sets need not exist, and the eight-character modifier passes here
// although conversions limit it to four. One piece is enough, but repeated keywords, extra spaces
// and text after the last separator are refused.
TEST_F(Spec, IsLcSpec) {
  struct {
    std::string in;
    int32_t result;
  } cases[] = {
      {"QZ_CTYPE = en_us", 0},
      {"QZ_CTYPE = en_us ; ", 0},
      {"QZ_CTYPE = en_us.8859-1 ; QZ_TIME = fr_fr@x1", 0},
      {"QZ_CTYPE = en_us.not-resolved@abcdefgh ; QZ_TIME = fr_fr ; ", 0},
      {kSix, 0},
      {six_of("en_us.x"), 0},
      {"en_us.8859-1", -1},
      {"", -1},
      {"QZ_CTYPE = en_us ; QZ_CTYPE = en_us", -1},
      {"QZ_CTYPE = en_us;", -1},
      {"QZ_CTYPE = en_us#", -1},
      {"QZ_CTYPE = en_usx", -1},
      {"QZ_CTYPE = en_us.8859-1;x", -1},
      {"QZ_CTYPE = en_us  ; ", -1},
      {"QZ_CTYPE = en_us ; junk", -1},
      {"QZ_CTYPE = en_us@a-b", -1},
      {"QZ_CTYPE = en_us.a\tb", -1},
      {"QZ_CTYPE=en_us", -1},
      {"QZ_CTYPE = e_us", -1},
  };
  for (const auto &c : cases) {
    int32_t cell = 0;
    EXPECT_EQ(qz_is_lc_spec(&cell, c.in.c_str()), c.result) << c.in;
    EXPECT_EQ(cell, c.result == 0 ? 0 : 7) << c.in;
  }
  int32_t cell = 0;
  EXPECT_EQ(qz_is_lc_spec(&cell, nullptr), -1);
  EXPECT_EQ(cell, 7);
}

TEST_F(Spec, LongToShort) {
  // The values differ only in letter case and the keywords are out of order. Neither prevents
  // agreement, and the result is lower-cased throughout.
  std::string reordered =
      "QZ_TIME = EN_US.LATIN-1@Euro ; QZ_CTYPE = en_us.latin-1@euro ; QZ_COLLATE = "
      "en_us.Latin-1@euro ; QZ_NUMERIC = en_us.latin-1@EURO ; QZ_MONETARY = en_us.latin-1@euro "
      "; QZ_MESSAGES = en_us.latin-1@euro";
  std::string differ = six_of("en_us.8859-1");
  differ.replace(differ.find("QZ_TIME = en_us"), 15, "QZ_TIME = fr_fr");
  std::string partial = six_of("en_us");
  // One value with a code set among five without counts as a disagreement, although language and
  // territory match.
  partial.replace(partial.find("QZ_TIME = en_us"), 15, "QZ_TIME = en_us.8859-1");
  std::string no_time = six_of("en_us");
  // Breaks one keyword while keeping the length, so that six pieces remain but QZ_TIME is not
  // among them.
  no_time.replace(no_time.find("QZ_TIME"), 7, "QZ_TIMX");
  Case cases[] = {
      {six_of("en_us.8859-1"), 0, "en_us.8859-1", 0},
      {kSix, 0, "en_us.8859-1", 0},
      {six_of("EN_us"), 0, "en_us", 0},
      {reordered, 0, "en_us.latin-1@euro", 0},
      {differ, -1, "", 7},
      {partial, -1, "", 7},
      {no_time, -1, "", 7},
      {six_of("en_us.nosuch"), -1, "", 7},
      {six_of("en_us.8859-1@"), -1, "", 7},
      {"en_us.8859-1", -1, "", 7},
  };
  for (const auto &c : cases) {
    int32_t cell = 0;
    char out[QZ_LC_SHORT_MAX];
    EXPECT_EQ(qz_lc_spec2lc_short(&cell, c.in.c_str(), out, r()), c.result) << c.in;
    if (c.result == 0)
      EXPECT_EQ(std::string(out), c.out) << c.in;
    else
      EXPECT_EQ(cell, c.cell) << c.in;
  }
}

TEST_F(Spec, Category) {
  std::string spec =
      "QZ_CTYPE = en_us.8859-1 ; QZ_COLLATE = de_de.8859-1 ; QZ_NUMERIC = FR_fr.Latin-1@Euro ; "
      "QZ_MONETARY = it_it.819 ; QZ_TIME = es_ES.latin-1 ; QZ_MESSAGES = pt_br.8859-1 ; ";
  struct {
    int32_t cat;
    const char *out;
  } values[] = {{2, "en_us.8859-1"},      {3, "de_de.8859-1"}, {4, "fr_fr.Latin-1@Euro"},
                {5, "it_it.819"},         {6, "es_es.latin-1"}, {7, "pt_br.8859-1"}};
  for (const auto &v : values) {
    int32_t cell = 0;
    char out[QZ_LC_SHORT_MAX];
    EXPECT_EQ(qz_lc_spec2category(&cell, spec.c_str(), v.cat, out, r()), 0) << v.cat;
    EXPECT_STREQ(out, v.out);
  }
  for (int32_t cat : {0, 1, 8, 9, -1}) {
    int32_t cell = 0;
    // Much smaller than a normal output buffer, which is enough only because a category outside
    // 2..7 must leave it untouched. The text "keep" proves that.
    char out[8] = "keep";
    EXPECT_EQ(qz_lc_spec2category(&cell, spec.c_str(), cat, out, r()), -1) << cat;
    EXPECT_EQ(cell, 9) << cat;
    EXPECT_STREQ(out, "keep") << cat;
  }
  std::string differ = spec;
  // Only the QZ_MONETARY piece is changed, yet the later request for QZ_CTYPE must fail: the whole
  // spec is checked, not just the piece asked for.
  differ.replace(differ.find("it_it.819"), 9, "it_it.cp1252");
  std::string partial = six_of("en_us");
  partial.replace(partial.find("QZ_TIME = en_us"), 15, "QZ_TIME = en_us.8859-1");
  Case cases[] = {
      {six_of("EN_US"), 0, "en_us", 0},
      {six_of("en_us.8859-1;"), -1, "", 7},
      {differ, -1, "", 7},
      {partial, -1, "", 7},
      {six_of("en_us.nosuch"), -1, "", 7},
      {"x " + six_of("en_us"), -1, "", 7},
      {"QZ_CTYPE = en_us", -1, "", 7},
  };
  for (const auto &c : cases) {
    int32_t cell = 0;
    char out[QZ_LC_SHORT_MAX];
    EXPECT_EQ(qz_lc_spec2category(&cell, c.in.c_str(), QZ_CAT_CTYPE, out, r()), c.result)
        << c.in;
    if (c.result == 0)
      EXPECT_EQ(std::string(out), c.out) << c.in;
    else
      EXPECT_EQ(cell, c.cell) << c.in;
  }
}

TEST_F(Spec, FileNamesBackToSpec) {
  touch(dir, "en_us/0333.lco");
  touch(dir, "fr_fr/0333euro.lco");
  // The names carry no directory, since it is passed separately. One piece uses a backslash, which
  // is accepted as the separator too.
  std::string fnames =
      "QZ_CTYPE = en_us/0333.lco ; QZ_COLLATE = en_us/0333.lco ; QZ_NUMERIC = en_us\\0333.lco ; "
      "QZ_MONETARY = en_us/0333.lco ; QZ_TIME = fr_fr/0333euro.lco ; QZ_MESSAGES = "
      "en_us/0333.lco";
  std::string expected =
      "QZ_CTYPE = en_us.819 ; QZ_COLLATE = en_us.819 ; QZ_NUMERIC = en_us.819 ; "
      "QZ_MONETARY = en_us.819 ; QZ_TIME = fr_fr.819@euro ; QZ_MESSAGES = en_us.819";
  std::string missing_file = fnames;
  // The new name is well formed but no such file was created, so the result is error 15 rather
  // than the 7 given for bad syntax.
  missing_file.replace(missing_file.find("fr_fr/0333euro"), 14, "fr_fr/0333xx");
  std::string repeated = fnames + " ; QZ_CTYPE = en_us/0333.lco";
  std::string bad_sep = fnames;
  bad_sep.replace(bad_sep.find(" ; QZ_COLLATE"), 3, " ;;");
  Case cases[] = {
      {fnames, 0, expected, 0},
      {fnames + " ; ", 0, expected + " ; ", 0},
      {missing_file, -1, "", 15},
      {repeated, -1, "", 7},
      {bad_sep, -1, "", 7},
      {six_of("en_us/0333"), -1, "", 7},
      {six_of("en_us.819"), -1, "", 7},
  };
  for (const auto &c : cases) {
    int32_t cell = 0;
    char out[QZ_LC_NORM_MAX];
    EXPECT_EQ(qz_lc_fname2lc_spec(&cell, c.in.c_str(), out, dir.c_str()), c.result) << c.in;
    if (c.result == 0)
      EXPECT_EQ(std::string(out), c.out) << c.in;
    else
      EXPECT_EQ(cell, c.cell) << c.in;
  }
}

// Without a directory the files are found by the data-file search; the
// file-name form that qz_lc_spec2lc_fname makes converts back to a spec.
TEST_F(Spec, FileNamesBackToSpecThroughTheSearch) {
  // The search looks for category "lc" and version "11" joined as lc11, below qzs in the directory
  // named by the environment.
  touch(dir, "qzs/lc11/en_us/04e4.lco");
  const char *old_path = getenv("QZ_PATH");
  // Copied before the environment is changed, since unsetenv or setenv may invalidate what getenv
  // returned. Afterwards old_path is only tested for null.
  std::string saved = old_path ? old_path : "";
  // Removed so that a value set outside the test cannot influence where the files are looked for.
  unsetenv("QZ_PATH");
  setenv("TAVERLINDIR", dir.c_str(), 1);
  std::string spec = six_of("en_us.cp1252") + " ; ";
  char fn[QZ_LC_FNAME_MAX];
  ASSERT_EQ(qz_lc_spec2lc_fname(nullptr, spec.c_str(), fn, r(), nullptr), 0);
  char back[QZ_LC_NORM_MAX];
  int32_t cell = 0;
  ASSERT_EQ(qz_lc_fname2lc_spec(&cell, fn, back, nullptr), 0);
  // The code set comes back as its number; language and territory in lower case.
  EXPECT_EQ(std::string(back), six_of("en_us.1252") + " ; ");

  std::string other = six_of("en_us.8859-1");
  // Making the file-name form does not need the file, so this succeeds although only 04e4.lco was
  // created. The conversion back does need it and reports 15 for 0333.lco.
  ASSERT_EQ(qz_lc_spec2lc_fname(nullptr, other.c_str(), fn, r(), nullptr), 0);
  EXPECT_EQ(qz_lc_fname2lc_spec(&cell, fn, back, nullptr), -1);
  EXPECT_EQ(cell, 15);
  unsetenv("TAVERLINDIR");
  if (old_path) setenv("QZ_PATH", saved.c_str(), 1);
}

TEST_F(Spec, NullArgumentsFailCleanly) {
  int32_t cell = 0;
  char out[QZ_LC_FNAME_MAX];
  EXPECT_EQ(qz_lc_spec2lc_fname(&cell, nullptr, out, r(), nullptr), -1);
  EXPECT_EQ(cell, QZ_ENULLARG);
  // The return type is unsigned, so failure is reported as QZ_CS_UNKNOWN where the other calls
  // return -1.
  EXPECT_EQ(qz_lc_spec2cs_num(&cell, nullptr, r()), QZ_CS_UNKNOWN);
  EXPECT_EQ(qz_lc_spec2lc_norm(&cell, nullptr, out, r()), -1);
  // Here the spec is valid and the output pointer is null, so the failure can only come from the
  // output argument.
  EXPECT_EQ(qz_lc_spec2lc_short(&cell, kSix.c_str(), nullptr, r()), -1);
  EXPECT_EQ(qz_lc_spec2category(&cell, nullptr, 2, out, r()), -1);
  EXPECT_EQ(qz_lc_fname2lc_spec(&cell, nullptr, out, nullptr), -1);
  EXPECT_EQ(qz_lc_spec2msg_dname(&cell, nullptr, out, r(), nullptr), -1);
  EXPECT_EQ(qz_lc_pieces2lc_spec(&cell, nullptr, "819", nullptr, out), -1);
  EXPECT_EQ(qz_lc_fname2lc_pieces(&cell, nullptr, out, out, out), -1);
}

}  // namespace
