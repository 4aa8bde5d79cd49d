// The string and collation functions over the generated locale data of this
// build (en_US, de_DE, ja_JP, th_TH): the same texts give the same results in
// every locale and through the single-byte and tree paths, sort keys order as
// the comparisons do on random strings of each locale's characters, and every
// function runs on random bytes without a fault (the sanitizer build checks).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "locale/qz_collate.h"
#include "locale/qz_datafile.h"
#include "locale/qz_frame.h"
#include "locale/qz_lcofile.h"
#include "locale/qz_mbchar.h"
#include "locale/qz_mbstring.h"
#include "locale/qz_mbtest_locales.h"
#include "locale/qz_thaicoll.h"

namespace {

// The name appears in failure messages and picks nothing; the file alone decides which locale is
// loaded.
struct gen {
  const char *name;
  const char *file;  // under qzs/lc11
};
const gen kEnLatin1 = {"en_US.8859-1", "en_us/0333.lco"};
const gen kDeLatin1 = {"de_DE.8859-1", "de_de/0333.lco"};
const gen kEnUtf8 = {"en_US.utf8", "en_us/e01c.lco"};
const gen kJaEuc = {"ja_JP.eucjp", "ja_jp/13ba.lco"};
const gen kThTis = {"th_TH.thai620", "th_th/e01d.lco"};

// Sole owner of a locale, which load() fills in through the address of loc. Copying is forbidden
// because two owners would destroy the same locale twice. A load that stops halfway is still
// cleaned up, as the destructor tests for null.
struct loaded {
  qz_locale *loc = nullptr;
  loaded() = default;
  loaded(const loaded &) = delete;
  loaded &operator=(const loaded &) = delete;
  ~loaded() {
    if (loc != nullptr) qz_lc_destroy(loc);
  }
};

// Loads a generated file through the data-file search under the build's
// TAVERLINDIR; tree_path forces the multibyte code paths of a single-byte
// locale.
void load(const gen &g, loaded *out, bool tree_path = false) {
  // The search is steered through the process environment: the root is overwritten and any QZ_PATH
  // removed, so settings of the calling shell do not reach the test.
  setenv("TAVERLINDIR", QZS_DATA_ROOT, 1);
  unsetenv("QZ_PATH");
  // The steps build on each other: an empty locale is created, the file is read into it, and
  // qz_lc_finish completes it. A failed ASSERT returns from load() alone, so callers must check
  // HasFatalFailure() before using the locale.
  ASSERT_EQ(qz_create_null_locale_4(&out->loc), 0);
  int32_t err = 0;
  FILE *fp = qz_open_datafile(&err, g.file, "lc", "11");
  ASSERT_NE(fp, nullptr) << g.file << " not found under " << QZS_DATA_ROOT;
  ASSERT_EQ(qz_lco_read_all(fp, out->loc), 0) << g.name << " error " << out->loc->error;
  ASSERT_EQ(qz_lc_finish(out->loc), 0);
  if (tree_path) {
    // The flag has to change before qz_lc_tables runs again, so that the tables are made for the
    // multibyte setting and not the one the file was finished with.
    out->loc->single_byte = 0;
    ASSERT_EQ(qz_lc_tables(out->loc), 0);
  }
  out->loc->error = 0;
}

// The text in a locale's code set: ASCII as itself, or as two bytes in m2.
std::string enc(const qz_locale *loc, const std::string &t) {
  // Four zero bytes end the text in any of these locales, whatever the length of their terminator,
  // as no character is longer than four bytes.
  if (loc->codeset_tree->min_len < 2) return t + std::string(4, '\0');
  std::string s;
  for (char c : t) s += std::string(1, '\0') + c;
  return s + std::string(4, '\0');
}

// A battery of string functions over one text, every position and length
// given in characters so that locales of different widths compare.
std::vector<long> battery(qz_locale *loc, const std::string &text) {
  // Byte results are divided by unit and byte arguments multiplied by it. A match 6 bytes into the
  // two-byte text becomes 3, the same as in a single-byte locale.
  const int unit = loc->codeset_tree->min_len < 2 ? 1 : 2;
  const std::string s = enc(loc, text);
  const char *p = s.data();
  // A null result becomes -1, which no real offset can equal, so not found and found at the start
  // stay distinct.
  auto at = [&](const char *q) -> long { return q == nullptr ? -1 : (q - p) / unit; };
  std::vector<long> r;
  loc->error = 0;
  r.push_back(qz_mbsntslen(loc, p));
  r.push_back(qz_mbsntsbytes(loc, p) / unit);
  r.push_back(__qvt_qz_mbsntslen(loc, p, static_cast<int32_t>(text.size()) * unit));
  r.push_back(qz_mbswidth(loc, p, 99));
  r.push_back(qz_mbspwidth(loc, p, p + text.size() * unit));
  // The temporary string made by enc() lives until the end of the full statement, which is long
  // enough because the results kept are numbers, not pointers into it.
  r.push_back(qz_full_mbsspn(loc, p, enc(loc, "ab ").data()));
  r.push_back(qz_full_mbscspn(loc, p, enc(loc, "o,").data()));
  r.push_back(at(qz_full_mbspbrk(loc, p, enc(loc, ",x").data())));
  r.push_back(at(qz_full_mbschr(loc, p, enc(loc, " ").data())));
  r.push_back(at(qz_full_mbsrchr(loc, p, enc(loc, "l").data())));
  r.push_back(at(qz_full_mbsmbs(loc, p, enc(loc, "lo").data())));
  r.push_back(at(qz_full_getmbsi(loc, p, 2)));
  std::vector<char> buf(s.size() + 8);
  // The copy is measured rather than compared byte by byte, since its bytes differ between widths.
  // The next call shortens this same buffer, so the two lines must stay in order.
  r.push_back(qz_mbsncpy(loc, buf.data(), p, 3) == nullptr ? -1 : qz_mbsntslen(loc, buf.data()));
  // Only success matters here: p itself is passed on, giving 0, while a null result gives -1.
  r.push_back(at(qz_mbsntstrunc(loc, buf.data()) == nullptr ? nullptr : p));
  std::vector<qz_wchar> w;
  // The texts are ASCII, whose wide value equals the byte in each locale used, including the one
  // that stores it in two bytes.
  for (unsigned char c : text) w.push_back(c);
  w.push_back(0);
  r.push_back(qz_wcsntslen(loc, w.data()));
  r.push_back(qz_wcswidth(loc, w.data(), 99));
  // The error cell goes last and was cleared at the start, so a locale that reports an error where
  // the others do not fails the comparison even if all results match.
  r.push_back(loc->error);
  return r;
}

// The texts cover the empty string, trailing blanks, blanks and tabs only, control characters, and
// repeated letters where the first and last match differ.
const char *const kTexts[] = {"",   "a",         "ab  ",           " \t x\t ",
                              "Hello, world  ", "\x01\x7F", "abcabc lo", "x,y"};

TEST(GeneratedStrings, AsciiTextsAgreeEverywhere) {
  // The owner type can be neither copied nor moved, so the vector holds pointers to it.
  std::vector<std::unique_ptr<loaded>> gens;
  for (const gen &g : {kEnLatin1, kDeLatin1, kEnUtf8, kJaEuc, kThTis}) {
    gens.emplace_back(new loaded);
    load(g, gens.back().get());
    if (HasFatalFailure()) return;
  }
  mbtest::test_locale sb, db, m2, tree;
  mbtest::make_locale(mbtest::sb_def(), &sb);
  mbtest::make_locale(mbtest::dbcs_def(), &db);
  mbtest::make_locale(mbtest::m2_def(), &m2);
  loaded latin1_tree;
  load(kDeLatin1, &latin1_tree, true);
  std::vector<std::pair<std::string, qz_locale *>> all = {
      {"sb", sb.loc}, {"dbcs", db.loc}, {"m2", m2.loc}, {"de_DE tree path", latin1_tree.loc}};
  // This order must match the loading loop above, because names and locales are paired by index.
  const char *names[] = {kEnLatin1.name, kDeLatin1.name, kEnUtf8.name, kJaEuc.name, kThTis.name};
  for (size_t i = 0; i < gens.size(); ++i) all.push_back({names[i], gens[i]->loc});
  for (const char *t : kTexts) {
    // The small single-byte test locale sets the expected values. It is also in the list, so it is
    // run twice and must repeat its own results.
    const std::vector<long> want = battery(sb.loc, t);
    for (auto &[name, loc] : all) EXPECT_EQ(battery(loc, t), want) << name << " '" << t << "'";
  }
}

// Random strings of valid characters of the locale.
std::string random_text(const std::vector<std::string> &chars, std::mt19937 &rng) {
  std::string s;
  // Between 0 and 7 characters are drawn, so empty strings take part as well.
  const int n = static_cast<int>(rng() % 8);
  for (int i = 0; i < n; ++i) s += chars[rng() % chars.size()];
  return s;
}

std::vector<std::string> characters_of(qz_locale *loc, const std::vector<std::string> &candidates) {
  std::vector<std::string> ok;
  for (const std::string &c : candidates) {
    loc->error = 0;
    // A candidate stays only if the locale reads it as one character of exactly its own size. The
    // pair 0xC3 0xA9 passes in UTF-8 with length 2, but in Latin-1 its first byte is already a
    // character of length 1, so it is dropped.
    if (qz_full_mblen(loc, c.c_str(), 4) == static_cast<int32_t>(c.size())) ok.push_back(c);
  }
  // Rejected candidates may leave an error behind, and callers go on to check the error cell.
  loc->error = 0;
  return ok;
}

// Single-byte locales: the table path and the tree path agree on texts of
// every byte, the upper half included.
TEST(GeneratedStrings, SingleBytePathsAgreeOnEveryByte) {
  // The same file is loaded twice, once as it is and once forced onto the tree path, so any
  // difference comes from the code and not from the data.
  for (const gen &g : {kDeLatin1, kThTis}) {
    loaded fast, tree;
    load(g, &fast);
    load(g, &tree, true);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fast.loc->single_byte);
    // The table path takes every byte for a character, the tree only those of
    // the code set: the texts are made of characters.
    std::vector<std::string> cands;
    // Zero is left out because it would end the string.
    for (int b = 1; b < 256; ++b) cands.push_back(std::string(1, static_cast<char>(b)));
    const std::vector<std::string> chars = characters_of(tree.loc, cands);
    // The fixed indexes below go up to 141, so this check also guards them against running past
    // the end.
    ASSERT_GT(chars.size(), 150u);
    const std::string set = chars[120] + chars[130] + " a", sub = chars[140] + chars[141];
    // A constant seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 400; ++i) {
      const std::string t = random_text(chars, rng) + random_text(chars, rng);
      auto run = [&](qz_locale *loc) {
        std::vector<long> r;
        loc->error = 0;
        const char *p = t.c_str();
        r.push_back(qz_mbsntslen(loc, p));
        r.push_back(qz_mbsntsbytes(loc, p));
        r.push_back(qz_mbswidth(loc, p, 99));
        r.push_back(qz_full_mbsspn(loc, p, set.c_str()));
        const char *q = qz_full_mbschr(loc, p, chars[100].c_str());
        r.push_back(q == nullptr ? -1 : q - p);
        q = qz_full_mbsmbs(loc, p, sub.c_str());
        r.push_back(q == nullptr ? -1 : q - p);
        std::vector<qz_wchar> w(t.begin(), t.end());
        // Where char is signed, a byte such as 0xE9 is sign-extended on its way into the wide
        // vector; the mask brings it back to 0xE9.
        for (auto &v : w) v &= 0xFF;
        w.push_back(0);
        r.push_back(qz_wcsntslen(loc, w.data()));
        r.push_back(qz_wcswidth(loc, w.data(), 99));
        r.push_back(loc->mbscoll(loc, p, sub.c_str()));
        r.push_back(loc->error);
        return r;
      };
      // The message gives the text's size instead of its bytes, which may not be printable.
      ASSERT_EQ(run(fast.loc), run(tree.loc)) << g.name << " text of " << t.size() << " bytes";
    }
  }
}

std::string key_of(qz_locale *loc, const std::string &s) {
  // The first call, with no buffer, only asks for the length. The second must return the same n
  // although it has 4 bytes to spare, and the key is then cut to n so that unused bytes do not
  // take part in comparisons.
  const int32_t n = loc->mbsxfrm(loc, nullptr, s.c_str(), 0);
  if (n < 0) return "?";
  std::string k(static_cast<size_t>(n) + 4, '\0');
  EXPECT_EQ(loc->mbsxfrm(loc, k.data(), s.c_str(), n + 4), n);
  k.resize(n);
  return k;
}

// A string comparison may return any positive or negative number, while the collation result is
// compared here as exactly -1, 0 or 1.
int sgn(long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(GeneratedCollation, KeysOrderAsTheComparison) {
  std::vector<std::string> cands;
  for (int b = 1; b < 256; ++b) cands.push_back(std::string(1, static_cast<char>(b)));
  // These are multibyte sequences of different code sets; characters_of() drops those that are not
  // a single character in the locale under test.
  for (const char *c : {"\xC3\xA9", "\xC3\x9F", "\xE4\xB8\x80", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                        "\xA4\xA2", "\xA4\xF3", "\x8E\xB1", "\x8F\xB0\xA1", "\xB0\xA1"})
    cands.push_back(c);
  for (const gen &g : {kEnLatin1, kDeLatin1, kEnUtf8, kJaEuc}) {
    loaded l;
    load(g, &l);
    if (HasFatalFailure()) return;
    qz_locale *loc = l.loc;
    const std::vector<std::string> chars = characters_of(loc, cands);
    ASSERT_GT(chars.size(), 100u) << g.name;
    std::mt19937 rng(1234);
    for (int i = 0; i < 3000; ++i) {
      const std::string a = random_text(chars, rng);
      // Every fourth pair makes b an extension of a, or equal to it when nothing is added.
      // Independent random strings would seldom test such shared beginnings.
      const std::string b = i % 4 == 0 ? a + random_text(chars, rng) : random_text(chars, rng);
      const int c = loc->mbscoll(loc, a.c_str(), b.c_str());
      ASSERT_EQ(loc->error, 0) << g.name;
      // std::string compares bytes as unsigned, so key bytes of 0x80 and above rank over the lower
      // ones, as they would with memcmp.
      ASSERT_EQ(c, sgn(key_of(loc, a).compare(key_of(loc, b)))) << g.name;
      // The counted form gets the bytes without their terminator and has to agree with the
      // terminated one.
      ASSERT_EQ(c, loc->mbfscoll(loc, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                 static_cast<int32_t>(b.size())));
      // The wide forms order the same way.
      std::vector<qz_wchar> wa(a.size() + 1), wb(b.size() + 1);
      // A string never has more characters than bytes, so one value per byte plus one for the
      // final 0 is enough for the converted text.
      ASSERT_GE(loc->mbstowcs(loc, wa.data(), a.c_str(), static_cast<int32_t>(wa.size())), 0);
      ASSERT_GE(loc->mbstowcs(loc, wb.data(), b.c_str(), static_cast<int32_t>(wb.size())), 0);
      ASSERT_EQ(c, qz_full_wcscoll(loc, wa.data(), wb.data())) << g.name;
    }
  }
}

TEST(GeneratedCollation, ThaiLocaleCollatesThai) {
  loaded l;
  load(kThTis, &l);
  if (HasFatalFailure()) return;
  qz_locale *loc = l.loc;
  // Checked first, because the results below hold for the Thai mode; with another mode they would
  // fail for a reason that is hard to see.
  EXPECT_EQ(loc->coll_mode, QZ_COLL_THAI);
  // The sort key of 0xE0 0xA1, checked below, is the same two bytes swapped, and still the
  // comparison places the text after 0xA1 0xE0 instead of calling them equal.
  EXPECT_EQ(loc->mbscoll(loc, "\xE0\xA1", "\xA1\xE0"), 1);
  // Both texts begin with the same byte, so the order comes from 0xE8 against 0xE9 in second
  // place.
  EXPECT_EQ(loc->mbscoll(loc, "\xA1\xE8", "\xA1\xE9"), -1);
  char out[8];
  EXPECT_EQ(loc->mbsxfrm(loc, out, "\xE0\xA1", sizeof out), 2);
  EXPECT_EQ(std::string(out, 2), "\xA1\xE0");
  // The wide forms of the first pair above, which must give the same result as the byte
  // comparison.
  const qz_wchar w1[] = {0xE0, 0xA1, 0}, w2[] = {0xA1, 0xE0, 0};
  EXPECT_EQ(qz_full_wcscoll(loc, w1, w2), 1);
}

// Every string and collation function on random bytes: no fault, no write
// past a buffer sized as the function's contract says.
TEST(GeneratedRandomBytes, EveryFunctionRuns) {
  for (const gen &g : {kDeLatin1, kEnUtf8, kJaEuc, kThTis}) {
    loaded l;
    load(g, &l);
    if (HasFatalFailure()) return;
    qz_locale *loc = l.loc;
    // The generator restarts for each locale, so all of them face the same sequence of inputs.
    std::mt19937 rng(99);
    auto bytes = [&](int max) {
      std::string s;
      const int n = static_cast<int>(rng() % max);
      for (int i = 0; i < n; ++i) {
        // Mostly high bytes and lead bytes, some ASCII and some zeros.
        const unsigned r = rng() % 10;
        // Of ten equally likely values, six give a byte from 0x80 to 0xFF, three one from 0x20 to
        // 0x7F and one a zero. The zeros make terminated calls stop early while counted calls go
        // on to the given length.
        s += static_cast<char>(r < 6 ? 0x80 + rng() % 0x80 : r < 9 ? 0x20 + rng() % 0x60 : 0);
      }
      return s;
    };
    for (int i = 0; i < 1500; ++i) {
      const std::string a = bytes(20), b = bytes(8);
      // The added zeros give even a text that ends in a lead byte a full terminator. The counted
      // calls get na and nb, which leave these zeros out.
      const std::string az = a + std::string(4, '\0'), bz = b + std::string(4, '\0');
      const char *pa = az.c_str(), *pb = bz.c_str();
      const int32_t na = static_cast<int32_t>(a.size()), nb = static_cast<int32_t>(b.size());
      loc->error = 0;
      qz_mbsntslen(loc, pa);
      __qvt_qz_mbsntslen(loc, pa, na);
      __qvt_qz_mbsntsbytes(loc, pa, na);
      qz_mbwidth(loc, pa);
      qz_mbswidth(loc, pa, 30);
      qz_mbspwidth(loc, pa, pa + na);
      // The index runs from 0 to 5 and may lie past the last character, as the text can be empty.
      qz_full_getmbsi(loc, pa, static_cast<int32_t>(rng() % 6));
      qz_full_mbschr(loc, pa, pb);
      __qvt_qz_mbschr(loc, pa, na, pb, nb);
      qz_full_mbsrchr(loc, pa, pb);
      __qvt_qz_mbsrchr(loc, pa, na, pb, nb);
      qz_full_mbsspn(loc, pa, pb);
      __qvt_qz_mbsspn(loc, pa, na, pb, nb);
      qz_full_mbscspn(loc, pa, pb);
      __qvt_qz_mbscspn(loc, pa, na, pb, nb);
      qz_full_mbspbrk(loc, pa, pb);
      __qvt_qz_mbspbrk(loc, pa, na, pb, nb);
      qz_full_mbsmbs(loc, pa, pb);
      __qvt_qz_mbsmbs(loc, pa, na, pb, nb);
      {
        // Functions that change their argument work on copies, since az is read again by later
        // calls. The buffers are sized per call, so a write beyond one shows up in a sanitizer
        // build.
        std::vector<char> d(az.size());
        std::memcpy(d.data(), pa, az.size());
        qz_mbsntstrunc(loc, d.data());
        std::vector<char> e(az.size() + 8);
        std::memcpy(e.data(), pa, az.size());
        qz_full_putmbsi(loc, e.data(), static_cast<int32_t>(rng() % 4), "x");
        // Room for both texts with their terminators, so each of the four concatenations fits. The
        // first operand is copied in again before each one, because the call before has lengthened
        // it.
        std::vector<char> cat(az.size() + bz.size());
        std::memcpy(cat.data(), pa, az.size());
        qz_full_mbscat(loc, cat.data(), pb);
        std::memcpy(cat.data(), pa, az.size());
        __qvt_qz_mbscat(loc, cat.data(), na, pb, nb);
        std::memcpy(cat.data(), pa, az.size());
        qz_mbsncat(loc, cat.data(), pb, 3);
        std::memcpy(cat.data(), pa, az.size());
        __qvt_qz_mbsncat(loc, cat.data(), na, pb, nb, 3);
        std::vector<char> cpy(az.size());
        qz_full_mbscpy(loc, cpy.data(), pa);
        __qvt_qz_mbscpy(loc, cpy.data(), pa, na);
        qz_mbsncpy(loc, cpy.data(), pa, 5);
        __qvt_qz_mbsncpy(loc, cpy.data(), pa, na, 5);
      }
      // Collation and code-value comparison.
      loc->mbscoll(loc, pa, pb);
      loc->mbfscoll(loc, pa, na, pb, nb);
      __qz_im_mbscoll(loc, pa, pb);
      __qvt_qz_im_mbfscoll(loc, pa, na, pb, nb);
      // These comparisons are called directly and not through the locale's own pointer, so the
      // test itself has to keep them to single-byte locales without Thai collation.
      if (loc->single_byte && loc->coll_mode != QZ_COLL_THAI) {
        __qz_is_mbscoll_back(loc, pa, pb);
        __qvt_qz_is_mbfscoll_exp(loc, pa, na, pb, nb);
        __qz_is_mbscoll_elem(loc, pa, pb);
      }
      // The Thai functions, in contrast, run for every locale here, including those that would not
      // select them.
      __qz_thaismocoll(loc, pa, pb);
      __qvt_qz_thaismoncoll(loc, pa, na, pb, nb);
      const int32_t klen = loc->mbsxfrm(loc, nullptr, pa, 0);
      // Random bytes may not form a valid text, so a negative length is accepted and the key calls
      // are skipped.
      if (klen >= 0) {
        std::vector<char> k(static_cast<size_t>(klen) + 1);
        EXPECT_EQ(loc->mbsxfrm(loc, k.data(), pa, klen + 1), klen);
        // About half the needed size: a key of 9 bytes gets a buffer of 5. The result is ignored,
        // as the point is that a short buffer is not overrun.
        std::vector<char> shortk(static_cast<size_t>(klen / 2 + 1));
        loc->mbsxfrm(loc, shortk.data(), pa, static_cast<int32_t>(shortk.size()));
      }
      // Two key bytes for each text byte and one for the end.
      std::vector<char> tk(static_cast<size_t>(na) * 2 + 1);
      __qz_thaismoxfrm(loc, tk.data(), pa, static_cast<int32_t>(tk.size()));
      qz_full_mbsncmp(loc, pa, pb, static_cast<int32_t>(rng() % 6));
      qz_full_mbscmp(loc, pa, pb);
      __qvt_qz_mbscmp(loc, pa, na, pb, nb);
      // Wide functions over random 32-bit values.
      std::vector<qz_wchar> wa, wb;
      // About a third of the values are arbitrary 32-bit numbers, mostly no characters at all, and
      // the rest lie below 0x100. A zero among them ends the terminated calls early, but not the
      // counted ones.
      for (int k = 0; k < na; ++k) wa.push_back(rng() % 3 == 0 ? rng() : rng() % 0x100);
      for (int k = 0; k < nb; ++k) wb.push_back(rng() % 3 == 0 ? rng() : 0x20 + rng() % 0x60);
      wa.push_back(0);
      wb.push_back(0);
      qz_wcsntslen(loc, wa.data());
      __qvt_qz_wcsntslen(loc, wa.data(), na);
      qz_wcswidth(loc, wa.data(), 30);
      qz_wcspwidth(loc, wa.data(), wa.data() + na);
      qz_wcwidth(loc, wa[0]);
      qz_wcschr(loc, wa.data(), wb[0]);
      qz_wcsrchr(loc, wa.data(), wb[0]);
      qz_wcsspn(loc, wa.data(), wb.data());
      qz_wcscspn(loc, wa.data(), wb.data());
      qz_wcspbrk(loc, wa.data(), wb.data());
      qz_wcswcs(loc, wa.data(), wb.data());
      __qvt_qz_wcswcs(loc, wa.data(), na, wb.data(), nb);
      qz_full_wcscoll(loc, wa.data(), wb.data());
      __qvt_qz_full_wcscoll(loc, wa.data(), na, wb.data(), nb);
      const int32_t wk = qz_wcsxfrm(loc, nullptr, wa.data(), 0);
      if (wk >= 0) {
        std::vector<char> k(static_cast<size_t>(wk) + 1);
        EXPECT_EQ(qz_wcsxfrm(loc, k.data(), wa.data(), wk + 1), wk);
      }
      qz_wcscmp(wa.data(), wb.data());
      qz_wcsncmp(wa.data(), wb.data(), 4);
      __qvt_qz_wcfscmp(wa.data(), na, wb.data(), nb);
      {
        // Holds na + nb + 2 values, enough for both strings and a final 0 in each sequence below.
        std::vector<qz_wchar> d(wa.size() + wb.size());
        qz_wcscpy(d.data(), wa.data());
        qz_wcscat(d.data(), wb.data());
        // The copy restarts the buffer for a second round with the counted functions, overwriting
        // the joined string left by qz_wcscat.
        qz_wcsncpy(d.data(), wa.data(), na);
        d[static_cast<size_t>(na)] = 0;  // a full copy of na values has no terminator
        qz_wcsncat(d.data(), wb.data(), nb);
        qz_wcsntstrunc(loc, d.data());
      }
    }
  }
}

}  // namespace
