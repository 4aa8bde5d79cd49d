// Collation of the generated locales against the same locales compiled by
// localedef: a word list of accented Latin, both cases, digits, punctuation
// and ligatures is ordered by the locale's mbscoll slot exactly as strcoll
// orders it, pair by pair, and the byte order of the mbsxfrm keys is that
// order too.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "locale/qz_datafile.h"
#include "locale/qz_glibc_test_locale.h"
#include "locale/qz_lcofile.h"
#include "locale/qz_locale.h"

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
  bool latin1;
};

const coll_case kCases[] = {
    {"de_de/0333.lco", "de_DE", "ISO-8859-1", true},
    {"en_us/0333.lco", "en_US", "ISO-8859-1", true},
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

std::string case_name(const ::testing::TestParamInfo<coll_case> &i) {
  std::string n = std::string(i.param.source) + "_" + i.param.charmap;
  for (char &c : n)
    if (c == '-') c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(All, GeneratedCollation, ::testing::ValuesIn(kCases), case_name);

}  // namespace
