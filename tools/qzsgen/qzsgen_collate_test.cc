// Collation of the generated locales against the same locales compiled by
// localedef: a word list of accented Latin, both cases, digits, punctuation
// and ligatures is ordered by the locale's mbscoll slot exactly as strcoll
// orders it, pair by pair, and the byte order of the mbsxfrm keys is that
// order too.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "locale/qz_collate.h"
#include "locale/qz_datafile.h"
#include "locale/qz_glibc_test_locale.h"
#include "locale/qz_lcofile.h"
#include "locale/qz_locale.h"
#include "tools/qzsgen/qzsgen_data.h"
#include "tools/qzsgen/qzsgen_input.h"

extern "C" const char *__lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

const char *const kWords[] = {
    "apple", "Apple", "APPLE", "äpfel", "Äpfel", "apfel", "Apfel", "Zebra", "zebra", "Zucker",
    "zucker", "Müller", "Mueller", "Muller", "Mülheim", "côte", "cote", "coté", "côté", "Straße",
    "Strasse", "strasse", "Strauß", "strasze", "Æther", "aether", "æther", "Ærø", "encyclopædia",
    "Ångström", "angstrom", "Øre", "øre", "ore", "ñandú", "nandu", "Ñu", "façade", "facade", "naïve",
    "naive", "résumé", "resume", "Résumé", "élan", "Élan", "Eli", "über", "Uber", "ueber", "ÿ", "y",
    "þorn", "ðe", "de", "10", "9", "1,0", "1.5", "2nd", "100%", "½", "a-b", "ab", "a b", "a_b", "a.b",
    "co-op", "coop", "Co-op", "COOP", "#1", "!x", "(x)", "x", "x!", "$5", "€5", "œuvre", "oeuvre",
    "Œil", "ﬁx", "fix", "ﬂat", "flat", "Ĳssel", "ijssel", " lead", "tab\tbed", "¿qué?", "«x»",
    "l·l", "L·L", "ll", "a", "A", "", "Á", "á", "à", "â", "ã", "å", "ā"};

// The code set's bytes of a UTF-8 word, or false when it has a character
// outside ISO-8859-1.
bool to_latin1(const std::string &u, std::string *out) {
  out->clear();
  for (size_t i = 0; i < u.size();) {
    unsigned c = static_cast<unsigned char>(u[i]);
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < u.size()) {
      unsigned v = (c & 0x1F) << 6 | (static_cast<unsigned char>(u[i + 1]) & 0x3F);
      if (v > 0xFF) return false;
      out->push_back(static_cast<char>(v));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

int sign(long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

struct coll_case {
  const char *file;     // under qzs/lc11
  const char *source;   // localedef -i
  const char *charmap;  // localedef -f
  bool latin1;  // the words in ISO-8859-1 bytes, those outside it left out
};

const coll_case kCases[] = {
    {"de_de/0333.lco", "de_DE", "ISO-8859-1", true},
    {"en_us/0333.lco", "en_US", "ISO-8859-1", true},
    {"en_us/04e4.lco", "en_US", "CP1252", true},  // the words' bytes are those of 8859-1
    {"en_us/e01c.lco", "en_US", "UTF-8", false},
};

class GeneratedCollation : public ::testing::TestWithParam<coll_case> {
 protected:
  void SetUp() override {
    setenv("TAVERLINDIR", QZSGEN_DATA_ROOT, 1);
    unsetenv("QZ_PATH");
    ASSERT_EQ(qz_create_null_locale_4(&loc_), 0);
    int32_t err = 0;
    FILE *fp = qz_open_datafile(&err, GetParam().file, "lc", "11");
    ASSERT_NE(fp, nullptr) << GetParam().file;
    ASSERT_EQ(qz_lco_read_all(fp, loc_), 0) << loc_->error;
    ASSERT_EQ(qz_lc_finish(loc_), 0);
    std::string why;
    qz_test_glibc_locale_make("/tmp/qzsgen_coll_XXXXXX", GetParam().source, GetParam().charmap,
                              "LC_COLLATE", &dir_, &gl_, &why);
    if (HasFatalFailure()) return;
    if (!why.empty()) GTEST_SKIP() << why;
    for (const char *w : kWords) {
      std::string s = w;
      if (GetParam().latin1 && !to_latin1(w, &s)) continue;
      words_.push_back(s);
    }
  }
  void TearDown() override {
    qz_test_glibc_locale_drop(&dir_, &gl_);
    if (loc_ != nullptr) qz_lc_destroy(loc_);
  }
  std::string key(const std::string &s) {
    const int32_t n = loc_->mbsxfrm(loc_, nullptr, s.c_str(), 0);
    EXPECT_GE(n, 0) << s;
    std::string k(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
    EXPECT_EQ(loc_->mbsxfrm(loc_, k.data(), s.c_str(), n + 1), n);
    k.resize(static_cast<size_t>(n > 0 ? n : 0));
    return k;
  }
  qz_locale *loc_ = nullptr;
  std::string dir_;
  locale_t gl_ = static_cast<locale_t>(0);
  std::vector<std::string> words_;
};

TEST_P(GeneratedCollation, OrdersWordsAsStrcoll) {
  ASSERT_GT(words_.size(), 80u);
  std::vector<std::string> keys;
  for (const std::string &w : words_) keys.push_back(key(w));
  int wrong = 0;
  for (size_t i = 0; i < words_.size(); ++i) {
    for (size_t j = 0; j < words_.size(); ++j) {
      const int want = sign(strcoll_l(words_[i].c_str(), words_[j].c_str(), gl_));
      loc_->error = 0;
      const int got = sign(loc_->mbscoll(loc_, words_[i].c_str(), words_[j].c_str()));
      EXPECT_EQ(loc_->error, 0);
      const int by_key = sign(keys[i].compare(keys[j]));
      if ((got != want || by_key != want) && ++wrong <= 20)
        ADD_FAILURE() << "'" << words_[i] << "' vs '" << words_[j] << "': strcoll " << want
                      << ", mbscoll " << got << ", keys " << by_key;
    }
  }
  EXPECT_EQ(wrong, 0);
  // The sorted lists are the same list.
  std::vector<std::string> a = words_, b = words_;
  std::sort(a.begin(), a.end(), [&](const std::string &x, const std::string &y) {
    return strcoll_l(x.c_str(), y.c_str(), gl_) < 0;
  });
  std::sort(b.begin(), b.end(), [&](const std::string &x, const std::string &y) {
    return loc_->mbscoll(loc_, x.c_str(), y.c_str()) < 0;
  });
  EXPECT_EQ(a, b);
}

// The byte roads of the comparison and the sort key (the fast roads, the
// single-byte and one-pass widening roads) against the wide ones, which walk the
// weight iterators alone: random strings over letters of both cases,
// accented letters, ignorable punctuation, digits and the characters of a
// collating element (l and the middle dot), so that the roads are left at
// every kind of character.
TEST_P(GeneratedCollation, ByteRoadsAgreeWithTheWideComparison) {
  const char *const alphabet[] = {"a", "b", "l", "L", "s", "z", "Z", "A", "·", "-", " ", "'", "0",
                                  "9", "ä", "Ä", "ß", "æ", "é", "ÿ", "œ", "ﬁ", "€"};
  std::vector<std::string> pieces;
  for (const char *c : alphabet) {
    std::string s = c;
    if (GetParam().latin1 && !to_latin1(c, &s)) continue;
    pieces.push_back(s);
  }
  uint32_t seed = 12345;
  auto rnd = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  std::vector<std::string> strs;
  std::vector<uint32_t> prev;
  for (int i = 0; i < 400; ++i) {
    // Half the strings share their first characters with the one before,
    // so that the first levels often tie.
    std::vector<uint32_t> chosen;
    if (i % 2 == 1) chosen.assign(prev.begin(), prev.begin() + static_cast<long>(prev.size() / 2));
    const uint32_t n = rnd(7);
    for (uint32_t k = 0; k < n; ++k) chosen.push_back(rnd(static_cast<uint32_t>(pieces.size())));
    std::string s;
    for (uint32_t c : chosen) s += pieces[c];
    strs.push_back(s);
    prev = chosen;
  }
  std::vector<std::vector<qz_wchar>> wide;
  for (const std::string &s : strs) {
    std::vector<qz_wchar> w(s.size() + 1, 0);
    ASSERT_GE(loc_->mbstowcs(loc_, w.data(), s.c_str(), static_cast<int32_t>(w.size())), 0) << s;
    wide.push_back(w);
  }
  int wrong = 0;
  // The sort key from the bytes is the key of the wide string.
  for (size_t i = 0; i < strs.size(); ++i) {
    char a[512], b[512];
    const int32_t na = loc_->mbsxfrm(loc_, a, strs[i].c_str(), sizeof a);
    const int32_t nb = qz_wcsxfrm(loc_, b, wide[i].data(), sizeof b);
    ASSERT_GE(na, 0);
    ASSERT_LT(na, static_cast<int32_t>(sizeof a));
    if ((na != nb || memcmp(a, b, static_cast<size_t>(na)) != 0) && ++wrong <= 10)
      ADD_FAILURE() << "key of '" << strs[i] << "' differs from its wide key";
  }
  for (size_t i = 0; i < strs.size(); ++i) {
    for (size_t j = i; j < strs.size() && j < i + 40; ++j) {
      const int want = sign(qz_full_wcscoll(loc_, wide[i].data(), wide[j].data()));
      const int got = sign(loc_->mbscoll(loc_, strs[i].c_str(), strs[j].c_str()));
      const int counted = sign(loc_->mbfscoll(loc_, strs[i].data(), static_cast<int32_t>(strs[i].size()),
                                              strs[j].data(), static_cast<int32_t>(strs[j].size())));
      if ((got != want || counted != want) && ++wrong <= 10)
        ADD_FAILURE() << "'" << strs[i] << "' vs '" << strs[j] << "': wide " << want << ", mbscoll "
                      << got << ", mbfscoll " << counted;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(loc_->error, 0);
}

// A key cut by a short output is the full key's first bytes, and nothing
// is written past the room given: every room from 0 to the full length, for
// words that keep the byte roads and words that leave them.
TEST_P(GeneratedCollation, CutKeysArePrefixesOfTheFullKey) {
  int checked = 0;
  for (size_t i = 0; i < words_.size(); i += 7) {
    const std::string full = key(words_[i]);
    const int32_t n = static_cast<int32_t>(full.size());
    // Every cut, and a room well past the key (the end byte, nothing after).
    for (int32_t room = 0; room <= n + 40; room = room == n + 1 ? n + 40 : room + 1) {
      std::string out(static_cast<size_t>(n) + 48, '\x7E');
      ASSERT_EQ(loc_->mbsxfrm(loc_, out.data(), words_[i].c_str(), room), n) << words_[i];
      const size_t kept = static_cast<size_t>(room < n ? room : n);
      EXPECT_EQ(out.substr(0, kept), full.substr(0, kept)) << words_[i] << " room " << room;
      if (room > n) EXPECT_EQ(out[static_cast<size_t>(n)], '\0') << words_[i];
      const size_t untouched = static_cast<size_t>(room > n ? n + 1 : room);
      EXPECT_EQ(out.find_first_not_of('\x7E', untouched), std::string::npos)
          << words_[i] << " room " << room;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
  EXPECT_EQ(loc_->error, 0);
}

// A comparison that the first characters decide still checks the rest of
// both strings, and the ASCII checks read aligned blocks that must stay
// within the string's page: strings of every length up to 40 (so every
// alignment) ending at the last byte before a page the process may not
// read, valid and (where some byte is no character) with an invalid byte at
// their end.
TEST_P(GeneratedCollation, ChecksWholeStringsWithinTheirPages) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  char *m = static_cast<char *>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(m, MAP_FAILED);
  ASSERT_EQ(mprotect(m + page, page, PROT_NONE), 0);
  for (size_t len = 1; len <= 40; ++len) {
    char *s = m + page - len - 1;
    const std::string text = "b" + std::string(len - 1, 'x');
    memcpy(s, text.c_str(), len + 1);
    loc_->error = 0;
    EXPECT_EQ(loc_->mbscoll(loc_, "a", s), -1) << len;
    EXPECT_EQ(loc_->mbscoll(loc_, s, "a"), 1) << len;
    EXPECT_GT(loc_->mbsxfrm(loc_, nullptr, s, 0), 0) << len;
    EXPECT_EQ(loc_->error, 0) << len;
    if (len < 2 || GetParam().latin1) continue;  // there every byte is a character
    s[len - 1] = '\xFF';
    for (int order = 0; order < 2; ++order) {
      loc_->error = 0;
      EXPECT_EQ(order == 0 ? loc_->mbscoll(loc_, "a", s) : loc_->mbscoll(loc_, s, "a"), 0) << len;
      EXPECT_EQ(loc_->error, QZ_EILSEQ) << len;
    }
    loc_->error = 0;
    EXPECT_EQ(loc_->mbsxfrm(loc_, nullptr, s, 0), -1) << len;
    EXPECT_EQ(loc_->error, QZ_EILSEQ) << len;
  }
  loc_->error = 0;
  munmap(m, 2 * page);
}

// The key of every byte road (the one pass over short strings, the
// level-by-level rows of longer ones, the weight iterators where the rows
// do not serve) is the key the weight iterators make from the wide string,
// and a cut key is its first bytes with nothing written past the room:
// the words, and strings of 60 to 70 bytes whose two-byte characters and
// collating elements lie on both sides of the bytes the one pass takes.
TEST_P(GeneratedCollation, KeysOfEveryRoadAreTheWideKey) {
  std::vector<std::string> strs = words_;
  std::string joined;
  for (const std::string &w : words_) joined += w + " ";
  const std::string tail_pieces[] = {"\xC3\xA9", "l\xC2\xB7l", "\xE2\x82\xAC", "Z"};
  for (size_t len = 60; len <= 70; ++len) {
    strs.push_back(joined.substr(0, len));
    for (const std::string &piece : tail_pieces) {
      std::string t = piece;
      if (GetParam().latin1 && !to_latin1(piece, &t)) continue;
      strs.push_back(std::string(len - 2, 'a') + t + "b");
    }
  }
  int wrong = 0, cut = 0;
  for (const std::string &s : strs) {
    std::vector<qz_wchar> w(s.size() + 1, 0);
    ASSERT_GE(loc_->mbstowcs(loc_, w.data(), s.c_str(), static_cast<int32_t>(w.size())), 0) << s;
    char wide[1024];
    const int32_t nw = qz_wcsxfrm(loc_, wide, w.data(), sizeof wide);
    ASSERT_GE(nw, 0) << s;
    ASSERT_LT(nw, static_cast<int32_t>(sizeof wide)) << s;
    const std::string full = key(s);
    if (full != std::string(wide, static_cast<size_t>(nw)) && ++wrong <= 10)
      ADD_FAILURE() << "key of '" << s << "' (" << s.size() << " bytes) differs from its wide key";
    if (s.size() < 60) continue;
    const int32_t n = static_cast<int32_t>(full.size());
    for (int32_t room = 0; room <= n + 1; ++room) {
      std::string out(static_cast<size_t>(n) + 8, '\x7E');
      ASSERT_EQ(loc_->mbsxfrm(loc_, out.data(), s.c_str(), room), n) << s;
      const size_t kept = static_cast<size_t>(room < n ? room : n);
      const size_t untouched = static_cast<size_t>(room > n ? n + 1 : room);
      if ((out.compare(0, kept, full, 0, kept) != 0 || (room > n && out[static_cast<size_t>(n)] != 0) ||
           out.find_first_not_of('\x7E', untouched) != std::string::npos) &&
          ++wrong <= 10)
        ADD_FAILURE() << "key of '" << s << "' cut at " << room;
      ++cut;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(cut, 1000);
  EXPECT_EQ(loc_->error, 0);
}

// An invalid character anywhere fails the comparison and the key, whichever
// road meets it: a byte that begins no character, a lone continuation byte,
// a two-byte character cut by the next character or by the end, a cut
// three-byte character; at every character boundary of a short word with
// two-byte characters and of one longer than the one-pass key takes, beside
// strings that the first character decides against and the valid word itself.
TEST_P(GeneratedCollation, InvalidCharactersFailAtEveryPosition) {
  if (GetParam().latin1) GTEST_SKIP() << "every byte is a character";
  const std::string bases[] = {"M\xC3\xBCller r\xC3\xA9sum\xC3\xA9",
                               std::string(60, 'x') + "\xC3\xA9t\xC3\xA9 ab"};
  const std::string bad[] = {"\xFF", "\xA9", "\xC3" "x", "\xE2\x82"};
  int checked = 0, wrong = 0;
  for (const std::string &base : bases) {
    for (size_t at = 0; at <= base.size(); ++at) {
      if (at < base.size() && (static_cast<unsigned char>(base[at]) & 0xC0) == 0x80) continue;
      for (const std::string &b : bad) {
        for (int at_end = 0; at_end < 2; ++at_end) {
          // At the end, a cut character is followed by the terminator.
          if (at_end == 1 && (at != base.size() || b.size() < 2)) continue;
          const std::string s = base.substr(0, at) + (at_end ? b.substr(0, b.size() - 1) : b) +
                                base.substr(at);
          const std::string others[] = {"a", "zzz", base, ""};
          for (const std::string &o : others) {
            for (int order = 0; order < 2; ++order) {
              const std::string &x = order == 0 ? s : o, &y = order == 0 ? o : s;
              loc_->error = 0;
              const int32_t r = loc_->mbscoll(loc_, x.c_str(), y.c_str());
              const int32_t e = loc_->error;
              loc_->error = 0;
              const int32_t rc = loc_->mbfscoll(loc_, x.data(), static_cast<int32_t>(x.size()),
                                                y.data(), static_cast<int32_t>(y.size()));
              if ((r != 0 || e != QZ_EILSEQ || rc != 0 || loc_->error != QZ_EILSEQ) && ++wrong <= 10)
                ADD_FAILURE() << "'" << x << "' vs '" << y << "': " << r << " error " << e
                              << ", counted " << rc << " error " << loc_->error;
            }
          }
          char out[1024];
          for (const int32_t room : {0, 1, static_cast<int32_t>(sizeof out)}) {
            loc_->error = 0;
            const int32_t k = loc_->mbsxfrm(loc_, room == 0 ? nullptr : out, s.c_str(), room);
            if ((k != -1 || loc_->error != QZ_EILSEQ) && ++wrong <= 10)
              ADD_FAILURE() << "key of '" << s << "' room " << room << ": " << k << " error "
                            << loc_->error;
          }
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(checked, 200);
  loc_->error = 0;
}

// ---- a small hand-written source ---------------------------------------------

struct temp_dir {
  std::string path;
  temp_dir() {
    char t[] = "/tmp/qzsgen_coll_src_XXXXXX";
    path = mkdtemp(t) != nullptr ? t : "";
  }
  ~temp_dir() {
    if (!path.empty() && system(("rm -rf '" + path + "'").c_str()) != 0) ADD_FAILURE() << path;
  }
  void put(const std::string &name, const std::string &text) const {
    std::ofstream(path + "/" + name, std::ios::binary) << text;
  }
};

const char kCharmap[] =
    "<code_set_name> T\n<escape_char> /\nCHARMAP\n<U0000> /x00 NUL\n<U0020>..<U007E> /x20 ASCII\n"
    "<U00E4> /xe4 a-umlaut\n<U00E6> /xe6 ae\nEND CHARMAP\n";

// Three levels over symbols; an ellipsis; a collating element "ch" after h;
// a reorder that moves z after b; an expansion (ae); a level-2 list without
// a carrier (the umlaut); ignorable punctuation; the digits left out of the
// order; the case order chosen by ifdef.
const char kCollate[] =
    "LC_COLLATE\n"
    "@DEFINE@"
    "collating-symbol <BASE>\ncollating-symbol <UML>\ncollating-symbol <MIN>\ncollating-symbol <CAP>\n"
    "collating-element <ch> from \"<U0063><U0068>\"\n"
    "symbol-equivalence <X> <Y>\n"
    "order_start forward;forward;forward\n"
    "ifdef UPPER_FIRST\n<CAP>\n<MIN>\nelse\n<MIN>\n<CAP>\nendif\n"
    "<BASE>\n<UML>\n"
    "<U0020> IGNORE;IGNORE;<U0020>\n<U002D> IGNORE;IGNORE;<U002D>\n"
    "<U0061> <U0061>;<BASE>;<MIN>\n.. ..;<BASE>;<MIN>\n<U0068> <U0068>;<BASE>;<MIN>\n"
    "<ch> <ch>;<BASE>;<MIN>\n"
    "<U0069> <U0069>;<BASE>;<MIN>\n.. ..;<BASE>;<MIN>\n<U007A> <U007A>;<BASE>;<MIN>\n"
    "<U0041> <U0061>;<BASE>;<CAP>\n"
    "<U00E4> <U0061>;\"<BASE><UML>\";\"<MIN><MIN>\"\n"
    "<U00E6> \"<U0061><U0065>\";\"<BASE><BASE>\";\"<MIN><MIN>\"\n"
    "order_end\n"
    "reorder-after <U0062>\n<U007A> <U007A>;<BASE>;<MIN>\nreorder-end\n"
    "END LC_COLLATE\n";

class SourceCollation : public ::testing::Test {
 protected:
  // Generates and loads the source, with "define UPPER_FIRST" when asked.
  void make(bool upper_first) {
    std::string text = kCollate;
    text.replace(text.find("@DEFINE@"), 8, upper_first ? "define UPPER_FIRST\n" : "");
    dir_.put("t", text);
    dir_.put("T", kCharmap);
    charmap cm;
    std::string err, out;
    ASSERT_EQ(cm_read(dir_.path + "/T", &cm, &err), 0) << err;
    ls_locale src;
    ASSERT_EQ(ls_read(dir_.path, "t", &src, &err), 0) << err;
    gen_lco_opts opts;
    opts.csname = "8859-1";
    warn_.clear();
    ASSERT_EQ(gen_lco(src, cm, opts, &out, &err, &warn_), 0) << err;
    if (loc_ != nullptr) qz_lc_destroy(loc_);
    ASSERT_EQ(qz_create_null_locale_4(&loc_), 0);
    FILE *fp = fmemopen(out.data(), out.size(), "r");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(qz_lco_read_all(fp, loc_), 0) << loc_->error;  // closes fp
    ASSERT_EQ(qz_lc_finish(loc_), 0);
    loc_->error = 0;
  }
  void TearDown() override {
    if (loc_ != nullptr) qz_lc_destroy(loc_);
  }
  int coll(const std::string &a, const std::string &b) { return sign(loc_->mbscoll(loc_, a.c_str(), b.c_str())); }
  std::string key(const std::string &s) {
    char buf[256];
    const int32_t n = loc_->mbsxfrm(loc_, buf, s.c_str(), sizeof buf);
    EXPECT_GE(n, 0);
    EXPECT_LT(n, static_cast<int32_t>(sizeof buf));
    return std::string(buf, static_cast<size_t>(n < 0 ? 0 : n));
  }
  temp_dir dir_;
  qz_locale *loc_ = nullptr;
  std::string warn_;
};

TEST_F(SourceCollation, FollowsTheOrderItsSourceDefines) {
  make(false);
  if (HasFatalFailure()) return;
  EXPECT_EQ(loc_->coll_levels, 3);
  EXPECT_EQ(loc_->coll_elem_count, 1);
  EXPECT_GT(loc_->coll_exp_count, 0);
  const std::vector<std::string> want = {
      "a",  "A",  "\xe4" "a", "ab", "a-b", "\xe4" "b", "ad",   "\xe6",  "af",
      "0b", "b",  "z",        "ca", "cz",  "ci",       "hrad", "chata", "ihned"};
  for (size_t i = 0; i < want.size(); ++i) {
    for (size_t j = 0; j < want.size(); ++j) {
      const int expect = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(coll(want[i], want[j]), expect) << want[i] << " / " << want[j];
      EXPECT_EQ(sign(key(want[i]).compare(key(want[j]))), expect) << want[i] << " / " << want[j];
    }
  }
  EXPECT_EQ(loc_->error, 0);
  EXPECT_NE(warn_.find("symbol-equivalence is not followed"), std::string::npos) << warn_;
}

TEST_F(SourceCollation, IfdefTakesTheBranchOfDefinedNames) {
  make(true);
  if (HasFatalFailure()) return;
  EXPECT_EQ(coll("A", "a"), -1);
  EXPECT_EQ(coll("Ab", "ab"), -1);
  EXPECT_EQ(coll("Ab", "aa"), 1);  // level 1 first
}

std::string case_name(const ::testing::TestParamInfo<coll_case> &i) {
  std::string n = std::string(i.param.source) + "_" + i.param.charmap;
  for (char &c : n)
    if (c == '-') c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(All, GeneratedCollation, ::testing::ValuesIn(kCases), case_name);

}  // namespace
