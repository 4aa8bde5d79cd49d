// Code-set converters: the four stateless converter functions and the
// stateful path on hand-written .cvo fixtures, with their bounds and room
// cases; the loader's refusals; the opening functions and their sentinels.
#include "locale/qz_convert.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "locale/qz_frame.h"
#include "tools/bytetree_writer/btw_writer.h"

namespace {

std::string fixture_path(const std::string &name) {
  const char *src = getenv("TAVL_SOURCE_DIR");
  return std::string(src ? src : ".") + "/locale/testdata/cvo/" + name;
}

std::string fixture_text(const std::string &name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/cv_test_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  std::string file(const std::string &name, const std::string &text) const {
    std::string p = path + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

// Loads a converter from a file path; the converter (never null here).
qz_cv *open_path(const std::string &path, int32_t *rc) {
  qz_cv *cv = nullptr;
  *rc = qz_iconv_open1(&cv, path.c_str());
  return cv;
}

struct Unload {
  qz_cv *cv;
  ~Unload() { qz_cv_unload(cv); }
};

// One conversion over exactly sized heap buffers (so a sanitizer catches any
// access outside them). left < 0: no bytes-left pointer; the input must then
// hold its terminator.
struct Result {
  int32_t rc = 0;
  int32_t err = 0;
  std::string out;
  int32_t consumed = 0;
  int32_t left = 0;
  int32_t room = 0;
  int32_t lossy = -1;
};

Result run(qz_cv *cv, qz_cv_state *st, const std::string &input, int32_t left, int32_t room,
           bool write = true) {
  Result r;
  char *in = (char *)malloc(input.size());
  memcpy(in, input.data(), input.size());
  char *out = (char *)malloc((size_t)room);
  memset(out, 0xA5, (size_t)room);  // what the caller keeps in the room
  const char *ip = in;
  char *op = out;
  r.left = left;
  r.room = room;
  cv->error = 0;
  r.rc = qz_cv_mconv(cv, st, &ip, left < 0 ? nullptr : &r.left, write ? &op : nullptr, &r.room,
                     &r.lossy);
  r.err = cv->error;
  r.consumed = (int32_t)(ip - in);
  if (write) {
    EXPECT_EQ(op - out, room - r.room) << "output cursor and room disagree";
    r.out.assign(out, (size_t)(op - out));
  }
  // Only the reported target bytes are written: the rest of the room is the
  // caller's, also when only counting.
  const char *rest = write ? op : out;
  for (const char *q = rest; q < out + room; q++)
    if ((unsigned char)*q != 0xA5) {
      ADD_FAILURE() << "room written at " << (q - out) << " past the " << (rest - out)
                    << " bytes reported";
      break;
    }
  free(in);
  free(out);
  return r;
}

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back((char)b);
  return s;
}

struct Case {
  const char *what;
  std::string in;
  int32_t left;  // -1: no bytes-left pointer
  int32_t room;
  int32_t rc, err;
  std::string out;
  int32_t consumed;
  int32_t lossy;
};

void check_cases(qz_cv *cv, const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    Result r = run(cv, nullptr, c.in, c.left, c.room);
    EXPECT_EQ(r.rc, c.rc) << c.what;
    if (c.rc != 0) {
      EXPECT_EQ(r.err, c.err) << c.what;
    }
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.consumed, c.consumed) << c.what;
    if (c.left >= 0) {
      EXPECT_EQ(r.left, c.left - c.consumed) << c.what;
    }
    EXPECT_EQ(r.room, c.room - (int32_t)c.out.size()) << c.what;
    EXPECT_EQ(r.lossy, c.lossy) << c.what;
  }
}

class Convert : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QZ_PATH", "/nonexistent-cv-test-dir", 1);
    unsetenv("QZSLOG");
    if (!getenv("CV_TEST_DEBUG")) unsetenv("QZSDEBUG");
  }
  qz_cv *load(const char *name) {
    int32_t rc = -2;
    qz_cv *cv = open_path(fixture_path(name), &rc);
    EXPECT_EQ(rc, 0) << name << " error " << (cv ? cv->error : -1);
    return cv;
  }
};

TEST_F(Convert, ByteConverter) {
  qz_cv *cv = load("byte.cvo");
  Unload u{cv};
  ASSERT_EQ(cv->conv, &qz_cv_conv_byte);
  check_cases(cv, {
      {"terminated text stops after its NUL", B({'a', 'b', 'a', 0, 'z'}), -1, 8, 0, 0,
       B({'A', 'B', 'A', 0}), 4, 0},
      {"bytes left 3 converts exactly 3", "abab", 3, 8, 0, 0, "ABA", 3, 0},
      {"NUL inside a counted text is converted on", B({'a', 0, 'b'}), 3, 8, 0, 0,
       B({'A', 0, 'B'}), 3, 0},
      {"lossy character", "ac", 2, 8, 0, 0, "A?", 2, 1},
      {"unmappable character in the tree", "ad", 2, 8, -1, QZ_EILSEQ, "A", 1, 0},
      {"byte not in the tree", B({'a', 0xFF}), 2, 8, -1, QZ_EILSEQ, "A", 1, 0},
      {"room runs out", "abc", 3, 2, -1, QZ_E2BIG, "AB", 2, 0},
      {"no room at all", "a", 1, 0, -1, QZ_E2BIG, "", 0, 0},
      {"nothing to convert", "", 0, 0, 0, 0, "", 0, 0},
  });
}

TEST_F(Convert, GenericConverter) {
  qz_cv *cv = load("generic.cvo");
  Unload u{cv};
  ASSERT_EQ(cv->conv, &qz_cv_conv_generic);
  const std::string text = B({'a', 0xE9, 0x81, 0x40});
  const std::string want = B({'a', 0xC3, 0xA9, 0xE3, 0x81, 0x82});
  check_cases(cv, {
      {"one-, two- and three-byte targets", text, 4, 6, 0, 0, want, 4, 0},
      {"room 1 for a two-byte target", text, 4, 2, -1, QZ_E2BIG, "a", 1, 0},
      {"room ends inside the third character", text, 4, 5, -1, QZ_E2BIG, want.substr(0, 3), 2,
       0},
      {"bytes left cut a two-byte source", B({'a', 0x81, 0x40}), 2, 8, -1, QZ_EINVAL, "a", 1, 0},
      {"invalid second byte", B({0x81, 0x50}), 2, 8, -1, QZ_EILSEQ, "", 0, 0},
      {"lossy two-byte source", B({0x81, 0x41, 'a'}), 3, 8, 0, 0, "?a", 3, 1},
      {"terminator ends an uncounted text", B({0x81, 0x40, 0, 0x81}), -1, 8, 0, 0,
       B({0xE3, 0x81, 0x82, 0}), 3, 0},
  });
}

TEST_F(Convert, CountingLeavesTheOutputAlone) {
  qz_cv *cv = load("generic.cvo");
  Unload u{cv};
  const std::string text = B({'a', 0xE9, 0x81, 0x40});
  char out[8];
  memset(out, 0x5A, sizeof out);
  const char *ip = text.data();
  int32_t left = 4, room = 8, lossy = -1;
  ASSERT_EQ(qz_mconvlen(cv, nullptr, &ip, &left, &room, &lossy), 0);
  EXPECT_EQ(room, 2);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(ip, text.data() + 4);
  for (char c : out) EXPECT_EQ(c, 0x5A);
  // The count respects the room as writing does.
  Result r = run(cv, nullptr, text, 4, 3, false);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, QZ_E2BIG);
  EXPECT_EQ(r.consumed, 2);
  EXPECT_EQ(r.room, 0);
}

TEST_F(Convert, FromTwoByteUnits) {
  qz_cv *cv = load("from2.cvo");
  Unload u{cv};
  ASSERT_EQ(cv->conv, &qz_cv_conv_from2);
  // Units in host (little-endian) order.
  check_cases(cv, {
      {"units to bytes", B({0x41, 0, 0xAC, 0x20, 0x42, 0}), 6, 8, 0, 0, B({'A', 0x80, 'B'}), 6,
       0},
      {"terminator unit ends an uncounted text", B({0x41, 0, 0, 0, 0x42, 0}), -1, 8, 0, 0,
       B({'A', 0}), 4, 0},
      {"odd byte left over", B({0x41, 0, 0x42}), 3, 8, -1, QZ_EINVAL, "A", 2, 0},
      {"high byte without a subtree", B({0x41, 0x30}), 2, 8, -1, QZ_EILSEQ, "", 0, 0},
      {"low byte without an entry", B({0x43, 0x00}), 2, 8, -1, QZ_EILSEQ, "", 0, 0},
      {"room", B({0x41, 0, 0x42, 0}), 4, 1, -1, QZ_E2BIG, "A", 2, 0},
  });
}

TEST_F(Convert, ToTwoByteUnits) {
  qz_cv *cv = load("to2.cvo");
  Unload u{cv};
  ASSERT_EQ(cv->conv, &qz_cv_conv_to2);
  check_cases(cv, {
      {"bytes to host-order units", B({'A', 0x80}), 2, 4, 0, 0, B({0x41, 0, 0xAC, 0x20}), 2, 0},
      {"terminator", B({'A', 0, 'A'}), -1, 8, 0, 0, B({0x41, 0, 0, 0}), 2, 0},
      {"room 3 for two units", B({'A', 'A'}), 2, 3, -1, QZ_E2BIG, B({0x41, 0}), 1, 0},
      {"unmappable", B({'B'}), 1, 4, -1, QZ_EILSEQ, "", 0, 0},
  });
}

TEST_F(Convert, ShiftStringsAroundShiftedRuns) {
  qz_cv *cv = load("shift.cvo");
  Unload u{cv};
  ASSERT_NE(cv->tree2, nullptr);
  EXPECT_EQ(cv->str_len[0], 1);
  EXPECT_EQ(cv->str[0][0], 0x0E);
  EXPECT_EQ(cv->str_len[1], 1);
  EXPECT_EQ(cv->str[1][0], 0x0F);
  check_cases(cv, {
      {"shifted run inside the text", "aKLa", 4, 16, 0, 0,
       B({'a', 0x0E, 0x4A, 0x21, 0x4A, 0x22, 0x0F, 'a'}), 4, 0},
      {"text ends shifted: shift-out follows", "aKL", 3, 16, 0, 0,
       B({'a', 0x0E, 0x4A, 0x21, 0x4A, 0x22, 0x0F}), 3, 0},
      {"terminator after a shifted run", B({'K', 0}), -1, 16, 0, 0,
       B({0x0E, 0x4A, 0x21, 0x0F, 0}), 2, 0},
      {"room for the character but not its shift strings", "aK", 2, 4, -1, QZ_E2BIG, "a", 1, 0},
      {"second table in force between switches", "XaXa", 4, 8, 0, 0, "za", 4, 0},
      {"character missing from the second table", "XK", 2, 8, -1, QZ_EILSEQ, "", 1, 0},
  });
}

TEST_F(Convert, StateCarriesAcrossCalls) {
  qz_cv *cv = load("shift.cvo");
  Unload u{cv};
  qz_cv_state st = {1, 0, 0, 0};
  Result r1 = run(cv, &st, "aK", 2, 16);
  ASSERT_EQ(r1.rc, 0);
  EXPECT_EQ(r1.out, B({'a', 0x0E, 0x4A, 0x21}));
  EXPECT_EQ(st.shifted, 1);
  st.start = 0;
  st.final = 1;
  Result r2 = run(cv, &st, "La", 2, 16);
  ASSERT_EQ(r2.rc, 0);
  EXPECT_EQ(r2.out, B({0x4A, 0x22, 0x0F, 'a'}));
  EXPECT_EQ(st.shifted, 0);

  // A failed call leaves the state as it was before the failing character.
  qz_cv_state s2 = {1, 1, 0, 0};
  Result r3 = run(cv, &s2, "XaK", 3, 16);
  EXPECT_EQ(r3.rc, -1);
  EXPECT_EQ(r3.consumed, 2);
  EXPECT_EQ(s2.second_table, 1);
  EXPECT_EQ(s2.shifted, 0);
  // The start flag clears a state left over from another text.
  qz_cv_state s3 = {1, 1, 1, 1};
  Result r4 = run(cv, &s3, "a", 1, 4);
  EXPECT_EQ(r4.out, "a") << "start must clear the second-table flag";
  s3 = {1, 1, 0, 1};
  Result r5 = run(cv, &s3, "K", 1, 8);
  EXPECT_EQ(r5.out, B({0x0E, 0x4A, 0x21, 0x0F}));
}

// Every input of up to three bytes from the fixtures' alphabet, at every
// room: nothing outside the buffers is touched (the buffers are exact), a
// smaller room gives a prefix of the output of a larger one, and counting
// agrees with writing.
TEST_F(Convert, BoundsHoldOnEveryShortInput) {
  const std::string alphabet = B({0, 'a', 'b', 'c', 'd', 'K', 'L', 'X', 0x81, 0x40, 0x41, 0xE9,
                                  0x80, 0xAC, 0x20, 0xFF});
  for (const char *name : {"byte.cvo", "generic.cvo", "shift.cvo", "from2.cvo", "to2.cvo"}) {
    qz_cv *cv = load(name);
    Unload u{cv};
    for (int len = 0; len <= 3; len++) {
      int total = 1;
      for (int i = 0; i < len; i++) total *= (int)alphabet.size();
      for (int k = 0; k < total; k++) {
        std::string in;
        for (int i = 0, v = k; i < len; i++, v /= (int)alphabet.size())
          in.push_back(alphabet[(size_t)(v % (int)alphabet.size())]);
        Result full = run(cv, nullptr, in, len, 32);
        Result counted = run(cv, nullptr, in, len, 32, false);
        ASSERT_EQ(counted.rc, full.rc) << name;
        ASSERT_EQ(counted.room, full.room) << name;
        ASSERT_LE(full.consumed, len);
        if (full.rc == 0) {
          ASSERT_EQ(full.consumed, len) << name;
        }
        for (int32_t room = 0; room < (int32_t)full.out.size(); room++) {
          Result r = run(cv, nullptr, in, len, room);
          ASSERT_EQ(r.rc, -1) << name;
          ASSERT_EQ(r.err, QZ_E2BIG) << name;
          ASSERT_EQ(full.out.compare(0, r.out.size(), r.out), 0) << name;
          ASSERT_LE(r.consumed, full.consumed);
        }
      }
    }
  }
}

// ---- the loader --------------------------------------------------------

int g_opens = 0, g_closes = 0;
FILE *counting_fopen(const char *p, const char *m) {
  FILE *fp = fopen(p, m);
  if (fp) g_opens++;
  return fp;
}
int counting_fclose(FILE *fp) {
  g_closes++;
  return fclose(fp);
}

std::string edit(std::string text, const std::string &from, const std::string &to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "fixture lacks: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(Convert, LoaderRefusesBadFiles) {
  const std::string good = fixture_text("byte.cvo");
  const std::string gen = fixture_text("generic.cvo");
  struct Bad {
    const char *what;
    std::string text;
    int32_t err;
  } cases[] = {
      {"wrong file type", edit(good, "codeset_conversion_object", "locale_object"), 8},
      {"file type with trailing text", edit(good, "object\n", "objectx\n"), 8},
      {"compiler version 8", edit(good, "VERSION=9", "VERSION=8"), 8},
      {"header count below 3", edit(good, "HEADER_LINES=4", "HEADER_LINES=2"), 8},
      {"third line without '='", edit(good, "HEADER_LINES=4", "HEADER_LINES 4"), 8},
      {"more header lines than the file has", edit(good, "HEADER_LINES=4", "HEADER_LINES=99"), 8},
      {"empty file", "", 8},
      {"byte string longer than 4", edit(good, "\n0000\n", "\n5010203040500\n"), 8},
      {"target longest 0", edit(good, "1 1 0 0 1 1 0", "1 0 0 0 1 1 0"), 8},
      {"target longest 5", edit(good, "1 1 0 0 1 1 0", "1 5 0 0 1 1 0"), 8},
      {"element with more bytes than the target longest", edit(good, "1141", "1A4141"), 8},
      {"oversized default element", edit(good, "1 1 0\n00\n", "1 1 0\n07AAAAAAAAAAAAAA\n"), 8},
      {"tree deeper than 4", edit(good, "1.0\n1 1 0", "1.0\n5 1 0"), QZ_ETOODEEP},
      {"tree cut short", good.substr(0, good.size() - 20), QZ_EBADFILE},
      {"second tree missing", edit(good, "0 0\n0000", "1 0\n0000"), QZ_EBADFILE},
      {"element too long in a subtree", edit(gen, "13E38182", "14E3818283"), 8},
      {"factor too large for a float", edit(good, "\n1.0\n", "\n1e39\n"), 8},
      {"factor not a number", edit(good, "\n1.0\n", "\nnan\n"), 8},
      {"factor infinite", edit(good, "\n1.0\n", "\ninf\n"), 8},
      {"factor zero", edit(good, "\n1.0\n", "\n0.0\n"), 8},
      {"factor negative", edit(good, "\n1.0\n", "\n-2.0\n"), 8},
      {"factor above what a character can give", edit(good, "\n1.0\n", "\n12.5\n"), 8},
      {"NUL without the terminator bit", edit(good, "1900", "1100"), 8},
      {"NUL without the terminator bit, multibyte", edit(gen, "10011900", "10011100"), 8},
      // Found by fuzzing: a root without element block, whose mapped default
      // element the byte converter takes for every byte, NUL included.
      {"NUL through a default element without the terminator bit",
       fixture_text("bad_nul_default.cvo"), 8},
  };
  TempDir d;
  qz_setextfunc(nullptr, QZ_EXT_FOPEN, (qz_ext_func)counting_fopen);
  qz_setextfunc(nullptr, QZ_EXT_FCLOSE, (qz_ext_func)counting_fclose);
  for (const Bad &c : cases) {
    g_opens = g_closes = 0;
    int32_t rc = 0;
    qz_cv *cv = open_path(d.file("bad.cvo", c.text), &rc);
    EXPECT_EQ(rc, -1) << c.what;
    ASSERT_NE(cv, nullptr);
    EXPECT_EQ(cv->error, c.err) << c.what;
    EXPECT_EQ(g_opens, 1) << c.what;
    EXPECT_EQ(g_closes, 1) << c.what << ": the stream is closed on failure";
    EXPECT_EQ(qz_cv_unload(cv), 0);
  }
  g_opens = g_closes = 0;
  int32_t rc = -2;
  qz_cv *cv = open_path(d.file("good.cvo", good), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(g_closes, 1);
  qz_cv_unload(cv);
  qz_setextfunc(nullptr, QZ_EXT_FOPEN, nullptr);
  qz_setextfunc(nullptr, QZ_EXT_FCLOSE, nullptr);
}

TEST_F(Convert, LoaderReadsEveryHeaderField) {
  qz_cv *cv = load("generic.cvo");
  Unload u{cv};
  EXPECT_EQ(cv->error, 0);
  EXPECT_EQ(cv->two_tables, 0);
  EXPECT_EQ(cv->shift, 0);
  EXPECT_EQ(cv->target_min, 1);
  EXPECT_EQ(cv->target_max, 3);
  EXPECT_EQ(cv->source_min, 1);
  EXPECT_EQ(cv->source_max, 2);
  EXPECT_DOUBLE_EQ(qz_iconv_expansion(cv), 1.5);
  EXPECT_EQ(cv->tree1->elem_size, 4u);
  EXPECT_EQ(cv->tree2, nullptr);
  // Header lines after the count are skipped whatever they hold, and hex
  // digits may be lower case.
  TempDir d;
  std::string text = fixture_text("generic.cvo");
  text = edit(text, "HEADER_LINES=3\n", "N=5\nFILE_TYPE=x\n=\n");
  text = edit(text, "13E38182", "13e38182");
  int32_t rc = -2;
  qz_cv *cv2 = open_path(d.file("x.cvo", text), &rc);
  Unload u2{cv2};
  ASSERT_EQ(rc, 0) << cv2->error;
  Result r = run(cv2, nullptr, B({0x81, 0x40}), 2, 4);
  EXPECT_EQ(r.out, B({0xE3, 0x81, 0x82}));
}

TEST(ConvertSize, OutbufLen) {
  struct {
    float f;
    int32_t n, want;
  } cases[] = {{1.5f, 10, 20}, {2.0f, 10, 20}, {3.0f, 7, 21}, {2.25f, 7, 21}, {1.0f, 0, 0},
               {0.5f, 9, 9}};
  for (auto &c : cases) {
    qz_cv cv{};
    cv.expansion = c.f;
    EXPECT_EQ(qz_cv_outbuflen(&cv, c.n), c.want) << c.f << " x " << c.n;
  }
  // A factor that is no number (never loaded, but the record is the
  // caller's) sizes nothing rather than converting NaN to an integer.
  for (float f : {INFINITY, NAN}) {
    qz_cv cv{};
    cv.expansion = f;
    EXPECT_EQ(qz_cv_outbuflen(&cv, 0), 0);
    EXPECT_EQ(qz_cv_outbuflen(&cv, 5), 0);
  }
}

// ---- opening -----------------------------------------------------------

void copy_fixture(const TempDir &d, const char *fixture, const std::string &name) {
  d.file(name, fixture_text(fixture));
}

TEST_F(Convert, IconvOpenByCodeSetNames) {
  TempDir d;
  copy_fixture(d, "byte.cvo", "lower_upper.cvo");
  setenv("QZ_PATH", d.path.c_str(), 1);
  qz_cv *cv = nullptr;
  ASSERT_EQ(qz_iconv_open(&cv, "upper", "lower"), 0);  // target first
  Unload u{cv};
  EXPECT_EQ(run(cv, nullptr, "ab", 2, 2).out, "AB");

  qz_cv *bad = nullptr;
  const std::string long_name(600, 'n'), long_name2(600, 'm');
  for (auto names : std::vector<std::pair<const char *, const char *>>{
           {"same", "same"},
           {"../lower", "upper"},
           {"upper", "x/y"},
           {"upper", "a\\b"},
           {"", "lower"},
           {nullptr, "lower"},
           {long_name.c_str(), long_name2.c_str()},
       }) {
    bad = nullptr;
    EXPECT_EQ(qz_iconv_open(&bad, names.first, names.second), -1);
    EXPECT_EQ(bad, &qz_cv_sentinel_8);
  }
  EXPECT_EQ(qz_cv_sentinel_8.error, QZ_ENOFILE);

  // A 0xFF byte stands for a path separator when a data file is opened: a
  // name holding one would reach a converter anywhere, here one outside
  // the search path that would load if the name were taken.
  TempDir outside;
  copy_fixture(outside, "byte.cvo", "lower_upper.cvo");
  std::string ff;
  for (char ch : outside.path) ff += ch == '/' ? '\xFF' : ch;
  for (auto names : std::vector<std::pair<std::string, std::string>>{
           {"upper", ff + "\xFF" "lower"},
           {"upper\xFF", "lower"},
       }) {
    bad = nullptr;
    EXPECT_EQ(qz_iconv_open(&bad, names.first.c_str(), names.second.c_str()), -1);
    EXPECT_EQ(bad, &qz_cv_sentinel_8);
    if (bad != &qz_cv_sentinel_8) qz_cv_unload(bad);
  }

  // A missing file leaves a real converter with error 8.
  qz_cv *missing = nullptr;
  EXPECT_EQ(qz_iconv_open(&missing, "upper", "nosuch"), -1);
  ASSERT_NE(missing, nullptr);
  EXPECT_NE(missing, &qz_cv_sentinel_8);
  EXPECT_EQ(missing->error, QZ_ENOFILE);
  EXPECT_EQ(qz_cv_unload(missing), 0);

  qz_cv *none = nullptr;
  EXPECT_EQ(qz_iconv_open1(&none, nullptr), -1);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->error, QZ_ENOFILE);
  qz_cv_unload(none);
}

void *null_malloc(size_t) { return nullptr; }

TEST_F(Convert, NoMemoryGivesSentinel3) {
  qz_setextfunc(nullptr, QZ_EXT_MALLOC, (qz_ext_func)null_malloc);
  qz_cv *cv = nullptr;
  int32_t rc = qz_iconv_open1(&cv, fixture_path("byte.cvo").c_str());
  qz_setextfunc(nullptr, QZ_EXT_MALLOC, nullptr);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(cv, &qz_cv_sentinel_3);
  EXPECT_EQ(qz_cv_sentinel_3.error, QZ_ENOMEM);
}

TEST_F(Convert, CvOpenByLocaleNames) {
  TempDir d;
  copy_fixture(d, "byte.cvo", "lower_upper.cvo");
  setenv("QZ_PATH", d.path.c_str(), 1);
  qz_cv *cv = &qz_cv_sentinel_3;
  EXPECT_EQ(qz_cv_open(&cv, "en_us.819", "de_de.819@euro"), 0);
  EXPECT_EQ(cv, nullptr);
  EXPECT_EQ(qz_cv_open(&cv, "en_us.upper", "de_de.lower@euro"), 1);
  ASSERT_NE(cv, nullptr);
  EXPECT_EQ(run(cv, nullptr, "ab", 2, 2).out, "AB");
  qz_cv_unload(cv);
  EXPECT_EQ(qz_cv_open(&cv, "en_us.upper x", "de_de.lower"), 1) << "code set ends at a space";
  qz_cv_unload(cv);
  for (auto names : std::vector<std::pair<const char *, const char *>>{
           {"en_us", "de_de.lower"}, {"en_us.upper", "de_de."}, {"en_us.upper", "de_de.@x"}}) {
    EXPECT_EQ(qz_cv_open(&cv, names.first, names.second), -1);
    EXPECT_EQ(cv, &qz_cv_sentinel_8);
  }
}

TEST_F(Convert, CvLoadBySpecs) {
  TempDir d;
  std::string reg = d.file("registry", "latin1 819\n8859-1 819\nutf8 57372\n");
  // Source number first, target second.
  copy_fixture(d, "byte.cvo", "0333e01c.cvo");
  qz_cv *cv = &qz_cv_sentinel_3;
  EXPECT_EQ(qz_cv_load(&cv, "fr_fr.819", "en_us.8859-1", reg.c_str(), nullptr), 0);
  EXPECT_EQ(cv, nullptr);
  EXPECT_EQ(qz_cv_load(&cv, "en_us.utf8", "en_us.latin1", reg.c_str(), d.path.c_str()), 1);
  ASSERT_NE(cv, nullptr);
  EXPECT_EQ(run(cv, nullptr, "ba", 2, 2).out, "BA");
  qz_cv_unload(cv);
  // Through the data-file search when no directory is given.
  setenv("QZ_PATH", d.path.c_str(), 1);
  EXPECT_EQ(qz_cv_load(&cv, "en_us.utf8", "en_us.latin1", reg.c_str(), nullptr), 1);
  qz_cv_unload(cv);
  // The other direction has no file.
  EXPECT_EQ(qz_cv_load(&cv, "en_us.latin1", "en_us.utf8", reg.c_str(), d.path.c_str()), -1);
  ASSERT_NE(cv, nullptr);
  EXPECT_EQ(cv->error, QZ_ENOFILE);
  qz_cv_unload(cv);
  EXPECT_EQ(qz_cv_load(&cv, "en_us.nosuch", "en_us.latin1", reg.c_str(), nullptr), -1);
  EXPECT_EQ(cv, &qz_cv_sentinel_7);
  EXPECT_EQ(qz_cv_sentinel_7.error, QZ_EINVAL);
}

TEST(ConvertUnload, SentinelsAndNull) {
  EXPECT_EQ(qz_cv_unload(&qz_cv_sentinel_3), 0);
  EXPECT_EQ(qz_cv_unload(&qz_cv_sentinel_7), 0);
  EXPECT_EQ(qz_cv_unload(&qz_cv_sentinel_8), 0);
  EXPECT_EQ(qz_cv_unload(nullptr), -1);
  // Sentinels are never converted with and keep their numbers.
  const char *in = "a";
  int32_t left = 1, room = 4, lossy = 0;
  char buf[4];
  char *op = buf;
  EXPECT_EQ(qz_cv_mconv(&qz_cv_sentinel_8, nullptr, &in, &left, &op, &room, &lossy), -1);
  EXPECT_EQ(qz_cv_sentinel_8.error, QZ_ENOFILE);
}

// ---- derived tables against the tree walk ------------------------------

// A converter file around one tree made by the tree writer.
std::string cvo_around(const btw_tree *t, int tmin, int tmax, int smax, btw_form form) {
  char head[200];
  snprintf(head, sizeof head,
           "FILE_TYPE=codeset_conversion_object\nCOMPILER_VERSION=9\nHEADER_LINES=3\n0 0\n0000\n"
           "%d %d 0 0 1 %d 0\n%d.0\n",
           tmin, tmax, smax, tmax);
  return head + btw_write(t, form) + "\n";
}

struct RandomCv {
  std::string text;
  std::vector<std::string> chars;  // every character of the source side
};

// A converter of random shape: one-byte characters, two-byte characters
// under lead bytes, three-byte ones under some leads, a lead whose
// characters all keep the default element, and bytes outside the code set;
// elements of every count up to tmax, lossy, unmappable, and with the
// stateful bits that stateless conversion ignores. ASCII maps to itself
// unless ascii_ident is false (then one ASCII byte differs). NUL is the
// terminator and never a trailing byte, so terminated inputs end there.
// Without high_ones no byte 0x80 or above is a one-byte character of a
// multibyte code set (their characters are told by the high bytes alone).
RandomCv random_cv(std::mt19937 &rng, int tmax, bool multibyte, bool ascii_ident, btw_form form,
                   int tmin = 1, bool high_ones = true) {
  RandomCv r;
  const size_t esize = (size_t)tmax + 1;
  std::vector<uint8_t> zero(esize, 0);
  btw_tree *t = btw_new(esize, zero.data(), btw_elem_cvo);
  auto elem = [&]() {
    std::vector<uint8_t> e(esize, 0);
    const unsigned kind = rng() % 16;
    if (kind == 0) return e;  // listed, but unmappable
    const int n = (int)(rng() % esize);
    e[0] = (uint8_t)(QZ_CVE_MAPPED | n);
    if (kind == 1) e[0] |= QZ_CVE_LOSSY;
    if (kind == 2) e[0] |= QZ_CVE_SHIFTED | QZ_CVE_SWITCH;
    for (int i = 1; i <= n; i++) e[(size_t)i] = (uint8_t)rng();
    return e;
  };
  auto add = [&](const std::string &c, const uint8_t *e) {
    EXPECT_EQ(btw_add(t, (const unsigned char *)c.data(), c.size(), e), 0);
    r.chars.push_back(c);
  };
  std::vector<uint8_t> nul(esize, 0);
  nul[0] = QZ_CVE_TERM | QZ_CVE_MAPPED | 1;
  add(std::string(1, '\0'), nul.data());
  const int odd = ascii_ident ? -1 : 1 + (int)(rng() % 127);
  for (int b = 1; b < 0x80; b++) {
    std::vector<uint8_t> e(esize, 0);
    e[0] = QZ_CVE_MAPPED | 1;
    e[1] = (uint8_t)b;
    if (b == odd) e[1] ^= 0x20;
    add(std::string(1, (char)b), e.data());
  }
  for (int b = 0x80; b < 0x100; b++) {
    const std::string lead(1, (char)b);
    const unsigned kind = rng() % 10;
    if ((kind < 3 && (high_ones || !multibyte)) || (!multibyte && kind < 9)) {
      add(lead, elem().data());
    } else if (!multibyte || kind == 9) {
      // not in the code set
    } else if (kind == 8) {
      for (int s2 = 0x40; s2 < 0x60; s2++) add(lead + (char)s2, nullptr);
    } else {
      for (int s2 = 1; s2 < 0x100; s2++) {
        const std::string c = lead + (char)s2;
        const unsigned k2 = rng() % 20;
        if (kind == 7 && k2 == 0) {
          for (int s3 = 1; s3 < 0x100; s3++)
            if (rng() % 3) add(c + (char)s3, elem().data());
        } else if (k2 < 14) {
          add(c, elem().data());
        }
      }
    }
  }
  r.text = cvo_around(t, tmin, tmax, multibyte ? 3 : 1, form);
  btw_delete(t);
  return r;
}

// A converter with its derived tables, and a twin from the same file that
// walks its tree (tables released).
struct Twin {
  qz_cv *fast = nullptr, *slow = nullptr;
  ~Twin() {
    qz_cv_unload(fast);
    qz_cv_unload(slow);
  }
};

void load_twin(Twin &tw, const std::string &path) {
  int32_t rc1 = -2, rc2 = -2;
  tw.fast = open_path(path, &rc1);
  tw.slow = open_path(path, &rc2);
  ASSERT_EQ(rc1, 0) << path << " error " << tw.fast->error;
  ASSERT_EQ(rc2, 0);
  ASSERT_NE(tw.fast->fast, nullptr) << path << ": no derived tables";
  qz_free(tw.slow->fast);
  tw.slow->fast = nullptr;
}

::testing::AssertionResult same(qz_cv *fast, qz_cv *slow, const std::string &in, int32_t left,
                                int32_t room, bool write) {
  Result a = run(fast, nullptr, in, left, room, write);
  Result b = run(slow, nullptr, in, left, room, write);
  if (a.rc == b.rc && a.err == b.err && a.out == b.out && a.consumed == b.consumed &&
      a.left == b.left && a.room == b.room && a.lossy == b.lossy)
    return ::testing::AssertionSuccess();
  std::string hex;
  for (unsigned char c : in) {
    char h[4];
    snprintf(h, sizeof h, "%02X ", c);
    hex += h;
  }
  return ::testing::AssertionFailure()
         << "input " << hex << "left " << left << " room " << room << " write " << write
         << ": tables rc " << a.rc << " err " << a.err << " consumed " << a.consumed << " room "
         << a.room << " lossy " << a.lossy << " out " << a.out.size() << "B; walk rc " << b.rc
         << " err " << b.err << " consumed " << b.consumed << " room " << b.room << " lossy "
         << b.lossy << " out " << b.out.size() << "B";
}

// Every character alone (at every room up to one past its need, and
// terminated), every character cut by its last byte, and random texts of
// characters, ASCII runs, stray bytes and cut characters (mostly short,
// some of a few kilobytes) at random rooms:
// the derived tables and the tree walk agree on output, error and every
// cursor.
void agree_everywhere(Twin &tw, const std::vector<std::string> &chars, std::mt19937 &rng) {
  const int32_t tmax = tw.fast->target_max;
  for (const std::string &c : chars) {
    const int32_t len = (int32_t)c.size();
    for (int32_t room = 0; room <= tmax + 1; room++)
      ASSERT_TRUE(same(tw.fast, tw.slow, c, len, room, true));
    ASSERT_TRUE(same(tw.fast, tw.slow, c, len, 8, false));
    ASSERT_TRUE(same(tw.fast, tw.slow, c + std::string(1, '\0'), -1, 16, true));
    if (len > 1) {
      ASSERT_TRUE(same(tw.fast, tw.slow, c.substr(0, c.size() - 1), len - 1, 8, true));
    }
  }
  for (int i = 0; i < 4000; i++) {
    std::string text;
    const size_t want = i % 100 == 0 ? 1000 + rng() % 3000 : rng() % 96;
    while (text.size() < want) {
      const unsigned k = rng() % 10;
      if (k < 6) {
        text += chars[rng() % chars.size()];
      } else if (k < 8) {
        for (unsigned n = 1 + rng() % 24; n > 0; n--) text.push_back((char)(1 + rng() % 127));
      } else if (k < 9) {
        text.push_back((char)rng());
      } else {
        const std::string &c = chars[rng() % chars.size()];
        text += c.substr(0, c.size() - 1);
      }
    }
    const int32_t len = (int32_t)text.size();
    const int32_t full = 4 * len + 8;
    const int32_t room = rng() % 2 ? full : (int32_t)(rng() % (uint32_t)full);
    ASSERT_TRUE(same(tw.fast, tw.slow, text, len, room, true));
    ASSERT_TRUE(same(tw.fast, tw.slow, text, len, room, false));
    const std::string term = text + std::string(1, '\0');
    ASSERT_TRUE(same(tw.fast, tw.slow, term, -1, room, true));
    ASSERT_TRUE(same(tw.fast, tw.slow, term, -1, room, false));
  }
}

// Long texts of characters the walk converts alone and ASCII runs, with
// at most one character of any kind (unmappable, cut, stray) at a random
// place: the block road runs long before it stops, and the checked loop
// takes the rest.
void agree_on_long_texts(Twin &tw, const std::vector<std::string> &chars, std::mt19937 &rng) {
  std::vector<std::string> good;
  for (const std::string &c : chars)
    if (run(tw.slow, nullptr, c, (int32_t)c.size(), 8).rc == 0) good.push_back(c);
  ASSERT_FALSE(good.empty());
  for (int i = 0; i < 300; i++) {
    std::string text;
    const size_t want = 200 + rng() % 3000;
    const size_t odd_at = rng() % 3 ? rng() % want : want;
    while (text.size() < want) {
      if (text.size() >= odd_at && text.size() < odd_at + 1) {
        const std::string &c = chars[rng() % chars.size()];
        text += rng() % 2 ? c : c.substr(0, c.size() - 1) + std::string(1, (char)rng());
      }
      if (rng() % 3 == 0)
        for (unsigned n = 1 + rng() % 40; n > 0; n--) text.push_back((char)(1 + rng() % 127));
      else
        text += good[rng() % good.size()];
    }
    const int32_t len = (int32_t)text.size();
    const int32_t full = 4 * len + 8;
    const int32_t room = rng() % 2 ? full : (int32_t)(rng() % (uint32_t)full);
    ASSERT_TRUE(same(tw.fast, tw.slow, text, len, room, true));
  }
}

TEST_F(Convert, DerivedTablesAgreeWithTheTreeWalk) {
  struct Shape {
    const char *what;
    int tmax;
    bool multibyte, ascii_ident;
    btw_form form;
    qz_cv_func conv;
    int tmin = 1;
    bool high_ones = true;
  } shapes[] = {
      {"single-byte to single-byte", 1, false, true, BTW_POOLED, qz_cv_conv_byte},
      {"single-byte, ASCII not itself", 1, false, false, BTW_NESTED, qz_cv_conv_byte},
      {"single-byte to two-byte", 2, false, true, BTW_POOLED, qz_cv_conv_generic},
      {"multibyte to single-byte", 1, true, true, BTW_POOLED, qz_cv_conv_generic},
      {"multibyte to two-byte, nested", 2, true, false, BTW_NESTED, qz_cv_conv_generic},
      {"multibyte to three-byte", 3, true, true, BTW_POOLED, qz_cv_conv_generic},
      {"multibyte to four-byte", 4, true, false, BTW_POOLED, qz_cv_conv_generic},
      {"multibyte to two-byte units", 2, true, true, BTW_POOLED, qz_cv_conv_to2, 2},
      {"multibyte, high bytes lead, to single-byte", 1, true, true, BTW_POOLED,
       qz_cv_conv_generic, 1, false},
      {"multibyte, high bytes lead, to three-byte", 3, true, true, BTW_NESTED,
       qz_cv_conv_generic, 1, false},
  };
  TempDir d;
  std::mt19937 rng(20240611);
  for (const Shape &sh : shapes) {
    SCOPED_TRACE(sh.what);
    RandomCv r =
        random_cv(rng, sh.tmax, sh.multibyte, sh.ascii_ident, sh.form, sh.tmin, sh.high_ones);
    Twin tw;
    load_twin(tw, d.file("random.cvo", r.text));
    ASSERT_EQ(tw.fast->conv, sh.conv);
    agree_everywhere(tw, r.chars, rng);
    agree_on_long_texts(tw, r.chars, rng);
  }
}

// A single-byte to two-byte converter of the shape the shuffle road takes:
// ASCII as itself and every byte b from 0x80 up as 0xC0 | b >> 6,
// 0x80 | (b & 0x3F). With flip >= 0x80 that byte's second target byte
// differs, which keeps the converter off that road. Every character alone,
// as a list for the random texts.
RandomCv pairs_cv(int flip, btw_form form) {
  RandomCv r;
  const uint8_t zero[3] = {0, 0, 0};
  btw_tree *t = btw_new(3, zero, btw_elem_cvo);
  for (int b = 0; b < 0x100; b++) {
    uint8_t e[3] = {(uint8_t)(QZ_CVE_MAPPED | 1), (uint8_t)b, 0};
    if (b == 0) e[0] |= QZ_CVE_TERM;
    if (b >= 0x80) {
      e[0] = QZ_CVE_MAPPED | 2;
      e[1] = (uint8_t)(0xC0 | b >> 6);
      e[2] = (uint8_t)(0x80 | (b & 0x3F));
      if (b == flip) e[2] ^= 0x01;
    }
    const std::string c(1, (char)b);
    EXPECT_EQ(btw_add(t, (const unsigned char *)c.data(), 1, e), 0);
    r.chars.push_back(c);
  }
  r.text = cvo_around(t, 1, 2, 1, form);
  btw_delete(t);
  return r;
}

// The shuffle road against the walk: texts of every density of high bytes
// and of ASCII runs long and short, at rooms that end the road on every
// turn, before and after its 64-byte ASCII copies, and where its last turn
// goes through the exact copy; with bytes past the reported output left as
// they were (run compares the whole buffer). The twin with one byte off the
// arithmetic takes the other roads and must agree as well.
TEST_F(Convert, ShuffleRoadAgreesWithTheTreeWalk) {
  TempDir d;
  std::mt19937 rng(46);
  for (int flip : {-1, 0xE9}) {
    SCOPED_TRACE(flip);
    RandomCv r = pairs_cv(flip, flip < 0 ? BTW_POOLED : BTW_NESTED);
    Twin tw;
    load_twin(tw, d.file("pairs.cvo", r.text));
    ASSERT_EQ(tw.fast->conv, qz_cv_conv_generic);
    agree_everywhere(tw, r.chars, rng);
    for (int i = 0; i < 600; i++) {
      const unsigned density = rng() % 5;  // none, 1 in 64, 1 in 8, half, all
      const size_t len = 1 + rng() % (i % 10 == 0 ? 5000 : 300);
      std::string text;
      for (size_t k = 0; k < len; k++) {
        const unsigned x = rng();
        const bool high = density == 4 || (density == 3 && x % 2) ||
                          (density == 2 && x % 8 == 0) || (density == 1 && x % 64 == 0);
        text.push_back((char)(high ? 0x80 | (x >> 8 & 0x7F) : 1 + (x >> 8) % 127));
      }
      const int32_t n = (int32_t)text.size();
      const int32_t full = 2 * n + 8;
      for (int32_t room : {full, 2 * n, n, (int32_t)(rng() % (uint32_t)full), 31, 32, 63, 64, 65})
        ASSERT_TRUE(same(tw.fast, tw.slow, text, n, room, true));
    }
  }
}

// Converters of the two shapes the roads for two-byte characters take,
// with the characters their texts are made of: ASCII, the two-byte
// characters of the road (good), and the others (odd: unmappable, lossy,
// longer, stray and cut bytes, a lead before ASCII).
struct PairShape {
  const char *what;
  RandomCv cv;
  std::vector<std::string> good, odd;
};

// UTF-8 to a single-byte code set whose upper half is U+0080-U+00FF: C2 t
// and C3 t as t and t | 0x40; C4 t lossy as '?', E2 82 AC as A4, and the
// rest of UTF-8 outside it. With flip, C3 A9 gives another byte, which
// keeps the converter off the arithmetic road.
PairShape utf8_latin_shape(bool flip) {
  PairShape sh{flip ? "UTF-8 to Latin-1, one character off" : "UTF-8 to Latin-1", {}, {}, {}};
  const uint8_t zero[2] = {0, 0};
  btw_tree *t = btw_new(2, zero, btw_elem_cvo);
  auto add = [&](const std::string &c, uint8_t b0, uint8_t target) {
    const uint8_t e[2] = {b0, target};
    EXPECT_EQ(btw_add(t, (const unsigned char *)c.data(), c.size(), e), 0);
    sh.cv.chars.push_back(c);
  };
  for (int b = 0; b < 0x80; b++) add(std::string(1, (char)b), (uint8_t)(QZ_CVE_MAPPED | 1 | (b ? 0 : QZ_CVE_TERM)), (uint8_t)b);
  for (int l = 0xC2; l <= 0xC4; l++)
    for (int u = 0x80; u < 0xC0; u++) {
      const std::string c{(char)l, (char)u};
      if (l == 0xC4) {
        add(c, QZ_CVE_MAPPED | QZ_CVE_LOSSY | 1, '?');
        sh.odd.push_back(c);
      } else {
        add(c, QZ_CVE_MAPPED | 1, (uint8_t)((u | (l & 1) << 6) ^ (flip && l == 0xC3 && u == 0xA9)));
        sh.good.push_back(c);
      }
    }
  add(B({0xE2, 0x82, 0xAC}), QZ_CVE_MAPPED | 1, 0xA4);
  sh.odd.push_back(B({0xE2, 0x82, 0xAC}));
  for (const std::string &c : {B({0x85}), B({0xC3}), B({0xC3, 'a'}), B({0xC2, 0xC3, 0xA9}),
                               B({0xF8}), B({0xE2, 0x82}), B({0xC5, 0x80})})
    sh.odd.push_back(c);
  sh.cv.text = cvo_around(t, 1, 1, 3, BTW_POOLED);
  btw_delete(t);
  return sh;
}

// An EUC-like code set to UTF-8: leads A1-FE over trails A1-FE (mostly
// three target bytes, some two, some lossy, a few unmappable), 8E over
// A1-DF, three-byte characters under 8F, and no other high byte.
PairShape euc_shape(std::mt19937 &rng) {
  PairShape sh{"EUC-like to UTF-8", {}, {}, {}};
  const uint8_t zero[4] = {0, 0, 0, 0};
  btw_tree *t = btw_new(4, zero, btw_elem_cvo);
  auto add = [&](const std::string &c, uint8_t b0) {
    uint8_t e[4] = {b0, (uint8_t)(0xE0 | rng() % 16), (uint8_t)(0x80 | rng() % 64),
                    (uint8_t)(0x80 | rng() % 64)};
    if ((b0 & QZ_CVE_COUNT) == 1) e[1] = (uint8_t)c[0];
    EXPECT_EQ(btw_add(t, (const unsigned char *)c.data(), c.size(), e), 0);
    sh.cv.chars.push_back(c);
  };
  for (int b = 0; b < 0x80; b++) add(std::string(1, (char)b), (uint8_t)(QZ_CVE_MAPPED | 1 | (b ? 0 : QZ_CVE_TERM)));
  for (int l = 0x8E; l <= 0xFE; l++) {
    if (l > 0x8E && l < 0xA1) continue;
    for (int u = 0xA1; u <= (l == 0x8E ? 0xDF : 0xFE); u++) {
      const std::string c{(char)l, (char)u};
      const unsigned k = rng() % 50;
      if (k == 0) {
        add(c, 0);  // listed, unmappable
        sh.odd.push_back(c);
      } else if (k == 1) {
        add(c, QZ_CVE_MAPPED | QZ_CVE_LOSSY | 3);
        sh.odd.push_back(c);
      } else {
        add(c, (uint8_t)(QZ_CVE_MAPPED | (k == 2 ? 2 : 3)));
        sh.good.push_back(c);
      }
    }
  }
  for (int u = 0xA1; u <= 0xFE; u += 7) {
    add(B({0x8F, 0xB0, u}), QZ_CVE_MAPPED | 3);
    sh.odd.push_back(B({0x8F, 0xB0, u}));
  }
  for (const std::string &c : {B({0x80}), B({0xA1}), B({0xB0, 'a'}), B({0xFF}), B({0x8F, 0xA1}),
                               B({0xB0, 0xA0})})
    sh.odd.push_back(c);
  sh.cv.text = cvo_around(t, 1, 3, 3, BTW_POOLED);
  btw_delete(t);
  return sh;
}

// The roads for two-byte characters (the arithmetic one of UTF-8 to
// Latin-1, the chunks of dense two-byte characters, with the CPU's wider
// vectors and without) against the walk: texts of every density of
// ASCII, at rooms that end the roads on every kind of turn (around one
// window, around a block's need of three bytes a byte), each text also
// with one odd character at every place and cut at its end; bytes past
// the reported output left as they were (run compares the whole buffer).
TEST_F(Convert, PairRoadsAgreeWithTheTreeWalk) {
  TempDir d;
  std::mt19937 rng(4646);
  PairShape shapes[] = {utf8_latin_shape(false), utf8_latin_shape(true), euc_shape(rng)};
  for (int pass = 0; pass < 6; pass++) {
    PairShape &sh = shapes[pass / 2];
    const bool narrow = pass % 2;
    SCOPED_TRACE(std::string(sh.what) + (narrow ? ", narrow vectors" : ""));
    Twin tw;
    load_twin(tw, d.file("pairs.cvo", sh.cv.text));
    ASSERT_EQ(tw.fast->conv, qz_cv_conv_generic);
    if (narrow) {
      ASSERT_EQ(qz_cv_keep_narrow(tw.fast), 0);
    }
    agree_everywhere(tw, sh.cv.chars, rng);
    for (int i = 0; i < 120; i++) {
      const unsigned ascii = (unsigned)(i % 5) * 2;  // in 8: none, 1/4, half, 3/4, all
      const size_t want = 1 + rng() % (i % 4 == 0 ? 4000 : 700);
      std::vector<std::string> parts;
      size_t len = 0;
      while (len < want) {
        parts.push_back(rng() % 8 < ascii ? std::string(1, (char)(1 + rng() % 127))
                                          : sh.good[rng() % sh.good.size()]);
        len += parts.back().size();
      }
      std::string text;
      for (const std::string &c : parts) text += c;
      const int32_t n = (int32_t)text.size();
      const int32_t full = 3 * n + 8;
      for (int32_t room : {full, n, n / 2, (int32_t)(rng() % (uint32_t)full), 15, 16, 17, 31, 32,
                           33, 965, 966, 967, 1000})
        ASSERT_TRUE(same(tw.fast, tw.slow, text, n, room, true));
      for (int32_t cut = n - 1; cut >= 0 && cut >= n - 3; cut--)
        ASSERT_TRUE(same(tw.fast, tw.slow, text.substr(0, (size_t)cut), cut, full, true));
      if (i % 8 != 0) continue;
      std::string before;
      for (size_t k = 0; k < parts.size() && k < 400; k++) {
        const std::string odd = before + sh.odd[rng() % sh.odd.size()] + text.substr(before.size());
        const int32_t m = (int32_t)odd.size();
        ASSERT_TRUE(same(tw.fast, tw.slow, odd, m, 3 * m + 8, true));
        before += parts[k];
      }
    }
  }
}

// The hand-written fixtures, and one whose element block holds a mapped
// element in the slot of a byte that ends no character (0x81 0x41): every
// input of one and two bytes.
TEST_F(Convert, DerivedTablesAgreeOnTheFixtures) {
  std::mt19937 rng(7);
  TempDir d;
  const std::string stray =
      d.file("stray.cvo", edit(fixture_text("generic.cvo"), "400020010404", "4000100104"));
  for (const std::string &path : {fixture_path("byte.cvo"), fixture_path("generic.cvo"),
                                  fixture_path("to2.cvo"), stray}) {
    SCOPED_TRACE(path);
    Twin tw;
    load_twin(tw, path);
    if (path == stray) {
      Result r = run(tw.fast, nullptr, B({'a', 0x81, 0x41}), 3, 8);
      EXPECT_EQ(r.rc, -1);
      EXPECT_EQ(r.err, QZ_EILSEQ);
      EXPECT_EQ(r.consumed, 1);
    }
    std::vector<std::string> all;
    for (int a = 0; a < 256; a++) {
      all.push_back(std::string(1, (char)a));
      for (int b = 0; b < 256; b++) all.push_back(std::string{(char)a, (char)b});
    }
    for (const std::string &in : all) {
      ASSERT_TRUE(same(tw.fast, tw.slow, in, (int32_t)in.size(), 8, true));
      ASSERT_TRUE(same(tw.fast, tw.slow, in, (int32_t)in.size(), 1, true));
    }
    std::vector<std::string> alphabet = {"a", "b", "c", "d", B({0xE9}), B({0x81, 0x40}),
                                         B({0x81, 0x41}), B({0xFF}), B({0})};
    agree_everywhere(tw, alphabet, rng);
  }
}

// Memory for the derived tables is the last allocation of a load; when it
// fails the converter loads all the same and walks its tree.
int g_mallocs = 0, g_fail_at = -1;
void *counting_malloc(size_t n) {
  if (++g_mallocs == g_fail_at) return nullptr;
  return malloc(n);
}

TEST_F(Convert, NoMemoryForDerivedTablesKeepsTheTreeWalk) {
  std::mt19937 rng(99);
  RandomCv r = random_cv(rng, 3, true, true, BTW_POOLED);
  TempDir d;
  const std::string path = d.file("r.cvo", r.text);
  qz_setextfunc(nullptr, QZ_EXT_MALLOC, (qz_ext_func)counting_malloc);
  g_mallocs = 0;
  g_fail_at = -1;
  int32_t rc = -2;
  Twin tw;
  tw.fast = open_path(path, &rc);
  const int loads = g_mallocs;
  g_mallocs = 0;
  g_fail_at = loads;
  int32_t rc2 = -2;
  tw.slow = open_path(path, &rc2);
  qz_setextfunc(nullptr, QZ_EXT_MALLOC, nullptr);
  ASSERT_EQ(rc, 0);
  ASSERT_NE(tw.fast->fast, nullptr);
  ASSERT_EQ(rc2, 0) << "a load without derived tables still succeeds";
  EXPECT_EQ(tw.slow->fast, nullptr);
  EXPECT_EQ(tw.slow->error, 0);
  EXPECT_EQ(tw.slow->conv, &qz_cv_conv_generic);
  agree_everywhere(tw, r.chars, rng);
}


}  // namespace
