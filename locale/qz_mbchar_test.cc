// Multibyte and wide characters in one-byte, two-byte and shortest-length-2
// code sets, and through the loaded fixture locales' function slots.
#include "locale/qz_mbchar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locale/qz_lco_test_util.h"
#include "locale/qz_mbtest_locales.h"

namespace {

using mbtest::test_locale;

// The value differs from the codes expected below (1, 2, 5 and 7) and from 0, so a call that
// wrongly clears the cell on success is caught as well as one that sets it.
constexpr int32_t kUntouched = 99;  // error cell value that a success leaves

class MbChar : public mbtest::three_locales {};

// Later tables rest on these facts. If the fixtures change shape, this test fails first and
// explains the failures that follow.
TEST_F(MbChar, FixturesHaveTheIntendedShape) {
  EXPECT_EQ(sb->single_byte, 1);
  EXPECT_EQ(db->single_byte, 0);
  EXPECT_EQ(qz_bt_min_len(m2->codeset_tree), 2);
  // MultibyteToWide calls the conversions only through these slots, so the pointers decide which
  // implementation its rows exercise: the byte copy or the tree walk.
  EXPECT_EQ(sb->mbstowcs, &__qz_is_mbstowcs);
  EXPECT_EQ(sb->mbfstowcfs, &__qvt_qz_is_mbfstowcfs);
  EXPECT_EQ(db->mbstowcs, &__qz_im_mbstowcs);
  EXPECT_EQ(db->mbfstowcfs, &__qvt_qz_im_mbfstowcfs);
}

// qz_full_mblen and __qvt_qz_full_mblen over one table: only the all-zero
// character tells them apart.
TEST_F(MbChar, CharacterLengths) {
  // Both expected lengths sit in one row because the functions share mb_walk. Two zero bytes in an
  // 'm' row give 0 from the first, which tests the value, and 2 from the second, which returns the
  // walked length.
  struct Case {
    char loc;
    std::string s;
    int32_t avail, mblen, qvt_mblen, err;
  } cases[] = {
      {'s', "A", 4, 1, 1, 0},
      {'s', std::string(1, '\0'), 4, 0, 1, 0},
      {'s', "\x80", 4, -1, -1, 1},  // not in the code set
      {'s', "A", 0, -1, -1, 7},
      {'s', "A", -1, -1, -1, 7},
      {'d', "\xA4\xA2", 2, 2, 2, 0},
      {'d', "\xA4\xA2", 9, 2, 2, 0},
      {'d', "\xA4", 1, -1, -1, 7},        // lead byte, nothing after it
      {'d', "\xA4\x20", 2, -1, -1, 1},    // lead byte, bad trail
      {'d', "\xA4\xA2", -5, -1, -1, 7},
      {'m', std::string("\0A", 2), 4, 2, 2, 0},
      {'m', std::string("\0\0", 2), 4, 0, 2, 0},
      {'m', std::string("\0", 1), 1, -1, -1, 7},
      {'m', "\x8F\xA1\xA3", 3, 3, 3, 0},
      {'m', "\x8F\xA1\xA3", 2, -1, -1, 7},
      {'m', "A", 4, -1, -1, 1},  // a lone ASCII byte is no character here
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.loc) + " avail " + std::to_string(c.avail) + " first byte " +
                 std::to_string(static_cast<unsigned char>(c.s[0])));
    qz_locale *loc = pick(c.loc);
    // The padding keeps the larger avail values harmless: the two-byte row with avail 9 has only
    // six bytes here, but the walk ends after the second.
    std::string buf = c.s + std::string(4, '\x55');  // never part of the character
    loc->error = kUntouched;
    EXPECT_EQ(qz_full_mblen(loc, buf.data(), c.avail), c.mblen);
    EXPECT_EQ(loc->error, c.err ? c.err : kUntouched);
    // Reset again, or the code left by the first call would let a second call that sets nothing
    // pass.
    loc->error = kUntouched;
    EXPECT_EQ(__qvt_qz_full_mblen(loc, buf.data(), c.avail), c.qvt_mblen);
    EXPECT_EQ(loc->error, c.err ? c.err : kUntouched);
  }
  EXPECT_EQ(qz_full_mblen(db, nullptr, 4), 0);
  EXPECT_EQ(__qvt_qz_full_mblen(db, nullptr, 4), 0);
}

TEST_F(MbChar, ToWideValue) {
  // With n of -1 the last byte examined separates the two failures. After 0xA4 the walk fails on
  // the terminator's zero, which turns the error into 7; after 0xA4 0x20 it fails on 0x20 and the
  // error stays 1. An n of -2 is not a second uncounted form: it counts as no bytes available.
  struct Case {
    char loc;
    std::string s;  // NUL-terminated with its locale's terminator appended
    int32_t n, result, err;
    qz_wchar value;
  } cases[] = {
      {'s', "A", -1, 1, 0, 0x41},
      {'s', "", -1, -1, 7, 0},          // empty string: nothing available
      {'d', "\xA4\xA2", -1, 2, 0, 0xA4A2},
      {'d', "\xA4\xA2", 2, 2, 0, 0xA4A2},
      {'d', "\xA4", -1, -1, 7, 0},      // the terminator cuts the character
      {'d', "\xA4", 1, -1, 7, 0},
      {'d', "\xA4\x20", -1, -1, 1, 0},
      {'d', "A", -2, -1, 7, 0},
      {'m', std::string("\0A", 2), -1, 2, 0, 0x41},
      {'m', "\x8F\xA1\xA2", 3, 3, 0, 0x8FA1A2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.loc) + " n " + std::to_string(c.n) + " size " +
                 std::to_string(c.s.size()));
    qz_locale *loc = pick(c.loc);
    // The uncounted form first compares the shortest character length in bytes with zero, so 'm'
    // rows need two zero bytes to end the string.
    std::string buf = c.s + std::string(c.loc == 'm' ? 2 : 1, '\0');
    qz_wchar w = 0xDEAD;
    loc->error = kUntouched;
    EXPECT_EQ(__qvt_qz_full_mbtowc(loc, &w, buf.data(), c.n), c.result);
    EXPECT_EQ(loc->error, c.err ? c.err : kUntouched);
    // A failing call returns before it stores through the pointer, so the value column means
    // nothing in those rows.
    if (c.result > 0) {
      EXPECT_EQ(w, c.value);
    }
  }
  // The all-zero character stores 0 and gives 0 in a counted call.
  qz_wchar w = 0xDEAD;
  // A count of 2 skips the terminator test that n of -1 makes first, so the zero character is
  // walked and stored. The same bytes with -1 would give -1 and error 7.
  EXPECT_EQ(__qvt_qz_full_mbtowc(m2, &w, std::string(2, '\0').data(), 2), 0);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(qz_full_mbtowc(db, &w, nullptr, 4), 0);
  db->error = 0;
  // This entry point refuses a count below 1 itself, before delegating, so -1 does not select the
  // uncounted form here.
  EXPECT_EQ(qz_full_mbtowc(db, &w, "A", 0), -1);
  EXPECT_EQ(db->error, 7);
  EXPECT_EQ(qz_full_mbtowc(db, &w, "\xA4\xA3", 2), 2);
  EXPECT_EQ(w, 0xA4A3u);
}

// Multibyte form of a wide value: the length rule by value and shortest
// length, the tree check of every byte, and the bytes left by a failure.
TEST_F(MbChar, FromWideValue) {
  // The length comes from the value and the shortest character length: 0x41 takes one byte in a
  // 'd' row but two, 00 41, in an 'm' row. For 0xA420 the lead 0xA4 passes and is written, then
  // 0x20 cannot end the character, so one byte remains after the failure.
  struct Case {
    char loc;
    qz_wchar w;
    int32_t result;
    std::string written;  // bytes at out, even on failure
  } cases[] = {
      {'d', 0xA4A2, 2, "\xA4\xA2"},
      {'d', 0x41, 1, "A"},
      {'d', 0x1234, -1, ""},
      {'d', 0xA420, -1, "\xA4"},
      {'m', 0x41, 2, std::string("\0A", 2)},
      {'m', 0xA4A2, 2, "\xA4\xA2"},
      {'m', 0x8FA1A3, 3, "\x8F\xA1\xA3"},
      // Above 0xFFFFFF four bytes are tried: the third byte ends a character
      // where a continue byte was needed.
      {'m', 0x8FA1A1A1u, -1, "\x8F\xA1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.loc) + " w " + std::to_string(c.w));
    qz_locale *loc = pick(c.loc);
    char out[8];
    memset(out, 0x55, sizeof out);
    loc->error = kUntouched;
    EXPECT_EQ(qz_full_wctomb(loc, out, c.w), c.result);
    EXPECT_EQ(loc->error, c.result < 0 ? 1 : kUntouched);
    EXPECT_EQ(std::string(out, c.written.size()), c.written);
    // The byte after the expected output must keep its fill, which shows that a rejected byte is
    // not stored.
    EXPECT_EQ(out[c.written.size()], '\x55');
    // Outside single-byte locales qz_wclen runs the same conversion into a scratch buffer, so it
    // must agree even on -1.
    EXPECT_EQ(qz_wclen(loc, c.w), c.result);
  }
  EXPECT_EQ(qz_wclen(sb, 0x12345), 1);  // single-byte locales never look
}

TEST_F(MbChar, StepForwardAndBack) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xA2
  // escape. Characters start at offsets 0, 1 and 3.
  const char s[] = "a\xA4\xA2" "b";
  EXPECT_EQ(qz_full_mbsnext(db, s), s + 1);
  EXPECT_EQ(qz_full_mbsnext(db, s + 1), s + 3);
  EXPECT_EQ(__qvt_qz_full_mbsnext(db, s + 1, 2), s + 3);
  struct Bad {
    const char *s;
    int32_t left;  // -9: the unbounded form
    int32_t err;
  } bad[] = {
      {"\xA4\x20", -9, 1}, {nullptr, -9, 2}, {s + 1, 1, 7},
      {s, 0, 7},           {s, -1, 7},       {nullptr, 4, 2},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.left);
    db->error = 0;
    // The bounded form treats a negative left as 0, not as unbounded, so the row with -1 expects
    // error 7 and the unbounded form needs its own marker.
    EXPECT_EQ(b.left == -9 ? qz_full_mbsnext(db, b.s) : __qvt_qz_full_mbsnext(db, b.s, b.left),
              nullptr);
    EXPECT_EQ(db->error, b.err);
  }

  const char two[] = "\xA4\xA1\xA4\xA2\xA4\xA3";
  // Characters start at offsets 0, 2 and 4. For position 3 the walk passes the first character and
  // has one byte left for the second, hence 7; for position 4 it ends exactly there and returns
  // offset 2.
  struct Prev {
    int pos;
    const char *want;
    int32_t err;
  } prev[] = {{0, nullptr, 5}, {3, nullptr, 7}, {4, two + 2, 0}, {6, two + 4, 0}, {2, two, 0}};
  for (const Prev &p : prev) {
    SCOPED_TRACE(p.pos);
    db->error = kUntouched;
    EXPECT_EQ(qz_full_mbsprev(db, two, two + p.pos), p.want);
    EXPECT_EQ(db->error, p.err ? p.err : kUntouched);
  }
  EXPECT_EQ(qz_full_mbsprev(db, s, s + 4), s + 3);
  const char invalid[] = "\xA4\x20x";
  db->error = 0;
  // The walk begins at the start of the string, so the bad first pair fails the call although only
  // the last character is wanted.
  EXPECT_EQ(qz_full_mbsprev(db, invalid, invalid + 3), nullptr);
  EXPECT_EQ(db->error, 1);
  EXPECT_EQ(qz_full_mbsprev(db, nullptr, s), nullptr);
  EXPECT_EQ(db->error, 2);
  // Single-byte locales step one byte, whatever the byte.
  const char high[] = "\x80\x81";
  // 0x80 is rejected by the length functions in this locale, but the single-byte flag makes the
  // step skip the tree.
  EXPECT_EQ(qz_full_mbsprev(sb, high, high + 2), high + 1);
}

TEST_F(MbChar, StringLengthsAndTerminator) {
  EXPECT_EQ(qz_mbsbytes(sb, "abc"), 4);
  EXPECT_EQ(qz_mbsbytes(sb, ""), 1);
  EXPECT_EQ(qz_mbsbytes(db, "a\xA4\xA2"), 4);
  // Two characters of two bytes plus a two-byte terminator make 6. The explicit length keeps the
  // embedded zeros in the string.
  EXPECT_EQ(qz_mbsbytes(m2, std::string("\0a\0b\0\0", 6).data()), 6);
  EXPECT_EQ(qz_mbsbytes(db, nullptr), 0);
  db->error = 0;
  // A valid string counts at least its terminator, so 0 cannot be a real size; the error cell
  // separates invalid input from a null pointer.
  EXPECT_EQ(qz_mbsbytes(db, "a\xA4\x20"), 0);
  EXPECT_EQ(db->error, 1);

  EXPECT_EQ(__qz_im_mbslen(db, "a\xA4\xA2" "b"), 3);
  EXPECT_EQ(__qz_im_mbslen(db, ""), 0);
  EXPECT_EQ(__qz_im_mbslen(db, "a\xA4"), -1);
  EXPECT_EQ(__qz_im_mbslen(m2, std::string("\x8F\xA1\xA1\0a\0\0", 7).data()), 2);

  // An all-zero character has length 0 from qz_full_mblen, so the count advances by the shortest
  // length instead. The six-byte 'm' row reads 00 61, 00 00, 00 62 and gives 3; with n of 5 the
  // last character has one byte left and the call fails.
  struct Counted {
    char loc;
    std::string s;
    int32_t n, result;
  } counted[] = {
      {'d', "a\xA4\xA2", 3, 2},
      {'d', "a\xA4\xA2", -1, 2},
      {'d', "a\xA4\xA2", 2, -1},             // the last character runs past n
      {'d', std::string("a\0b", 3), 3, 3},   // an embedded zero counts once
      {'d', "a\xA4\x20", 3, -1},
      {'d', "a", -2, -1},
      {'m', std::string("\0a\0\0\0b", 6), 6, 3},
      {'m', std::string("\0a\0\0\0b", 6), 5, -1},
      {'s', std::string("a\0b", 3), 3, 3},
      {'s', "\x80\x81", 2, 2},  // one byte each without a look-up
  };
  for (const Counted &c : counted) {
    SCOPED_TRACE(std::string(1, c.loc) + " n " + std::to_string(c.n));
    std::string buf = c.s + std::string(2, '\0');
    EXPECT_EQ(__qvt_qz_im_mbfslen(pick(c.loc), buf.data(), c.n), c.result);
  }

  const qz_wchar ws[] = {0x41, 0xA4A2, 0};
  EXPECT_EQ(qz_wcslen(ws), 2);
  // Two values and the closing 0 at four bytes each make 12; the empty string below still takes 4.
  EXPECT_EQ(qz_wcsbytes(ws), 12);
  EXPECT_EQ(qz_wcsbytes(ws + 2), 4);

  char buf[4] = {'x', 'y', 'z', 'w'};
  EXPECT_EQ(qz_mbsterm(m2, buf), 2);
  EXPECT_EQ(std::string(buf, 4), std::string("\0\0zw", 4));
  EXPECT_EQ(qz_ismbsterm(m2, buf), 2);
  // One zero byte is not enough where the terminator has two.
  EXPECT_EQ(qz_ismbsterm(m2, "\0A"), 0);
  EXPECT_EQ(qz_mbsterm(sb, buf + 2), 1);
  EXPECT_EQ(buf[3], 'w');
  EXPECT_EQ(qz_ismbsterm(db, ""), 1);
  EXPECT_EQ(qz_ismbsterm(db, "a"), 0);
}

// Output slots past the returned count keep this value.
constexpr qz_wchar kFill = 0x5A5A5A5A;

TEST_F(MbChar, MultibyteToWide) {
  // The result leaves out the terminator although its 0 is stored: the first row stores four
  // values and returns 3. When out_size stops the conversion no 0 is added, so the caller must use
  // the count.
  struct Case {
    char loc;
    std::string s;
    int32_t n, out_size, result;
    std::vector<qz_wchar> stored;  // out[0..] after the call, then kFill
  } cases[] = {
      {'d', "a\xA4\xA2" "b", -1, 10, 3, {0x61, 0xA4A2, 0x62, 0}},
      {'d', "a\xA4\xA2" "b", -1, 2, 2, {0x61, 0xA4A2}},
      {'d', "a\xA4\xA2" "b", 3, 10, 2, {0x61, 0xA4A2}},     // no terminator stored
      {'d', std::string("a\0b", 3), 3, 10, 3, {0x61, 0, 0x62}},
      {'d', "a\xA4\xA2", 2, 10, -1, {0x61}},                // cut at n
      {'d', "ab\xA4\x20", -1, 10, -1, {0x61, 0x62}},        // invalid: kept so far
      {'d', "ab", 0, 10, 0, {}},
      {'d', "ab", -1, 0, 0, {}},
      {'d', "ab", -3, 10, -1, {}},
      {'m', std::string("\0a\x8F\xA1\xA1", 5), -1, 10, 2, {0x61, 0x8FA1A1, 0}},
      {'s', "ab\x80", -1, 10, 3, {0x61, 0x62, 0x80, 0}},
      {'s', "abc", -1, 2, 2, {0x61, 0x62}},
      {'s', "abc", 2, 10, 2, {0x61, 0x62}},
      {'s', "abc", 3, 2, 2, {0x61, 0x62}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.loc) + " n " + std::to_string(c.n) + " out " +
                 std::to_string(c.out_size));
    qz_locale *loc = pick(c.loc);
    std::string buf = c.s + std::string(2, '\0');
    std::vector<qz_wchar> out(12, kFill);
    int32_t got = loc->mbfstowcfs(loc, out.data(), buf.data(), c.n, c.out_size);
    EXPECT_EQ(got, c.result);
    for (size_t i = 0; i < c.stored.size(); ++i) EXPECT_EQ(out[i], c.stored[i]) << i;
    // The vector has 12 slots against an out_size of at most 10, so there is room to look one past
    // the stored values.
    EXPECT_EQ(out[c.stored.size()], kFill);
    if (c.n == -1) {
      std::vector<qz_wchar> again(12, kFill);
      EXPECT_EQ(loc->mbstowcs(loc, again.data(), buf.data(), c.out_size), c.result);
      // Comparing the whole vectors also covers the slots neither call should touch.
      EXPECT_EQ(again, out);
    }
  }
}

TEST_F(MbChar, WideToMultibyte) {
  // A character is written whole or not at all: with out_size 3 the first row has one byte left
  // for 0xA4A2 and returns 2. The terminator follows the same rule, so after five bytes in an 'm'
  // row a size of 6 leaves it out.
  struct Case {
    char loc;
    std::vector<qz_wchar> ws;
    int32_t n, out_size, result;
    std::string written;  // then an untouched byte
  } cases[] = {
      {'d', {0xA4A1, 0xA4A2, 0}, -1, 3, 2, "\xA4\xA1"},
      {'d', {0xA4A1, 0x41, 0}, -1, 3, 3, "\xA4\xA1" "A"},     // no room for the terminator
      {'d', {0xA4A1, 0x41, 0}, -1, 4, 3, std::string("\xA4\xA1" "A\0", 4)},
      {'d', {0x41, 0x1234, 0x42, 0}, -1, 10, -1, "A"},
      {'d', {0x41, 0, 0x42}, 3, 10, 3, std::string("A\0B", 3)},
      {'d', {0x41, 0x42}, 0, 10, 0, ""},
      {'m', {0x41, 0x8FA1A1, 0}, -1, 10, 5, std::string("\0A\x8F\xA1\xA1\0\0", 7)},
      {'m', {0x41, 0x8FA1A1, 0}, -1, 6, 5, std::string("\0A\x8F\xA1\xA1", 5)},
      {'s', {0x41, 0x100, 0}, -1, 10, -1, "A"},
      {'s', {0x41, 0x42, 0}, -1, 2, 2, "AB"},
      {'s', {0x41, 0x42, 0}, -1, 3, 2, std::string("AB\0", 3)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.loc) + " n " + std::to_string(c.n) + " out " +
                 std::to_string(c.out_size));
    qz_locale *loc = pick(c.loc);
    std::string out(16, '\x55');
    loc->error = kUntouched;
    int32_t got = __qvt_qz_full_wcstombs(loc, out.data(), c.ws.data(), c.n, c.out_size);
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(loc->error, c.result < 0 ? 1 : kUntouched);
    EXPECT_EQ(out.substr(0, c.written.size()), c.written);
    EXPECT_EQ(out[c.written.size()], '\x55');
    if (c.n == -1) {
      std::string again(16, '\x55');
      EXPECT_EQ(qz_full_wcstombs(loc, again.data(), c.ws.data(), c.out_size), c.result);
      EXPECT_EQ(again, out);
    }
  }
  // The single-byte form: one byte per value whatever the code set.
  struct SbCase {
    std::vector<qz_wchar> ws;
    int32_t n, out_size, result;
    std::string written;
  } sbcases[] = {
      {{0x41, 0x100, 0}, -1, 10, -1, "A"},
      {{0x41, 0x42, 0}, -1, 2, 2, "AB"},
      {{0x41, 0x42, 0}, -1, 3, 2, std::string("AB\0", 3)},
      {{0x41, 0, 0x42}, 3, 10, 3, std::string("A\0B", 3)},
      {{0x41, 0x42, 0x43}, 3, 2, 2, "AB"},
  };
  for (const SbCase &c : sbcases) {
    SCOPED_TRACE("is n " + std::to_string(c.n) + " out " + std::to_string(c.out_size));
    std::string out(16, '\x55');
    // The end of the input is tested before the room, so two values in two bytes return 2 with no
    // terminator.
    EXPECT_EQ(__qvt_qz_is_wcstombs(sb, out.data(), c.ws.data(), c.n, c.out_size), c.result);
    EXPECT_EQ(out.substr(0, c.written.size()), c.written);
    EXPECT_EQ(out[c.written.size()], '\x55');
    if (c.n == -1) {
      std::string again(16, '\x55');
      EXPECT_EQ(__qz_is_wcstombs(sb, again.data(), c.ws.data(), c.out_size), c.result);
      EXPECT_EQ(again, out);
    }
  }
}

// The fixture locales of the locale file reader, nested and pooled: the slots
// the loader chose convert every character of the code set there and back.
TEST(MbCharFixtures, LoadedLocalesRoundTrip) {
  lco_test::isolate_environment();
  for (const char *name : {"toy8.lco", "toy16.lco", "toy16_pooled.lco"}) {
    SCOPED_TRACE(name);
    lco_test::Loaded l;
    lco_test::load_path(lco_test::fixture_path(name), &l);
    // Stop here on a failed load, since the locale is dereferenced below.
    ASSERT_EQ(l.read, 0);
    ASSERT_EQ(l.finish, 0);
    qz_locale *loc = l.loc;
    const bool sb = std::string(name) == "toy8.lco";
    EXPECT_EQ(loc->single_byte, sb ? 1 : 0);
    EXPECT_EQ(loc->mbstowcs, sb ? &__qz_is_mbstowcs : &__qz_im_mbstowcs);
    std::string text;
    std::vector<qz_wchar> want;
    // Start at 1, because a zero byte would end the text early.
    for (unsigned c = 1; c < 0x80; ++c) {
      text += static_cast<char>(c);
      want.push_back(c);
    }
    if (!sb)
      for (unsigned lead = 0x81; lead <= 0x82; ++lead)
        for (unsigned trail = 0x40; trail <= 0x7E; ++trail) {
          // Two leads with 63 trails each add 126 characters to the 127 single bytes: 253
          // characters in 379 bytes for the two-byte locales.
          text += static_cast<char>(lead);
          text += static_cast<char>(trail);
          want.push_back(lead << 8 | trail);
        }
    want.push_back(0);
    // The spare slots make the terminator, not the output size, end the conversion; they are cut
    // off before the comparison.
    std::vector<qz_wchar> wide(want.size() + 4, kFill);
    loc->error = 0;
    EXPECT_EQ(loc->mbstowcs(loc, wide.data(), text.c_str(), int32_t(wide.size())),
              int32_t(want.size() - 1));
    wide.resize(want.size());
    EXPECT_EQ(wide, want);
    EXPECT_EQ(__qvt_qz_im_mbfslen(loc, text.c_str(), -1), int32_t(want.size() - 1));
    EXPECT_EQ(qz_mbsbytes(loc, text.c_str()), int32_t(text.size() + 1));
    // Exactly one byte beyond the text, so the terminator just fits and must be written.
    std::string back(text.size() + 1, '\x55');
    EXPECT_EQ(qz_full_wcstombs(loc, back.data(), wide.data(), int32_t(back.size())),
              int32_t(text.size()));
    EXPECT_EQ(back, text + '\0');
    EXPECT_EQ(loc->error, 0);
    // Stepping back from the end visits every character start.
    size_t starts = 0;
    // The trail bytes used here are also characters on their own, so a step that judged only the
    // preceding byte would give a wrong count.
    for (const char *p = text.c_str() + text.size(); p != text.c_str(); ++starts) {
      p = qz_full_mbsprev(loc, text.c_str(), p);
      // A null result fed back in would return null again and the loop would never end.
      ASSERT_NE(p, nullptr);
    }
    EXPECT_EQ(starts, want.size() - 1);
  }
}

}  // namespace
