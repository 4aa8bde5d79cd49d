// Random multibyte input through the case conversions and the string
// conversions, every buffer allocated to exactly the size the library's own
// measuring functions give (or the caller's count), so that the sanitizer
// build catches any read or write past them. Seeded: a failure repeats.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "locale/qz_ctype.h"
#include "locale/qz_lco_test_util.h"
#include "locale/qz_mbchar.h"
#include "locale/qz_mbtest_locales.h"

namespace {

using mbtest::test_locale;

// A heap copy with nothing after its bytes.
std::unique_ptr<char[]> exact(const std::string &s) {
  std::unique_ptr<char[]> p(new char[s.size() ? s.size() : 1]);
  memcpy(p.get(), s.data(), s.size());
  return p;
}

struct Fuzzer {
  qz_locale *loc;
  std::vector<std::string> chars;  // characters of the code set, the zero one excluded
  std::mt19937 rng;
  int32_t m;

  Fuzzer(qz_locale *l, const mbtest::ctype_def &d, uint32_t seed) : loc(l), rng(seed) {
    m = qz_bt_min_len(l->codeset_tree);
    for (auto &c : d.chars)
      if (c.bytes.find_first_not_of('\0') != std::string::npos) chars.push_back(c.bytes);
  }

  // Mostly characters of the code set, sometimes random bytes; no
  // terminator inside unless a random byte run makes one.
  std::string text(bool valid_only) {
    std::string s;
    const int n = std::uniform_int_distribution<int>(0, 24)(rng);
    for (int i = 0; i < n; ++i) {
      if (valid_only || std::uniform_int_distribution<int>(0, 9)(rng) < 8) {
        s += chars[std::uniform_int_distribution<size_t>(0, chars.size() - 1)(rng)];
      } else {
        s += static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng));
      }
    }
    return s;
  }

  // Cuts s before its first terminator, as a NUL-terminated copy would be.
  std::string until_term(const std::string &s) {
    std::string t = s + std::string(m, '\0');
    for (size_t i = 0; i + m <= t.size(); ++i)
      if (qz_ismbsterm(loc, t.data() + i)) return t.substr(0, i);
    return s;
  }

  // valid: body holds characters of the code set only. The single-byte maps
  // take any byte, the tree functions only characters, so only then are the
  // two compared in a single-byte locale.
  void case_of_strings(const std::string &body, bool valid) {
    const std::string term(m, '\0');
    auto src = exact(body + term);
    const int32_t cap = qz_case_conv_outbuflen(loc, static_cast<int32_t>(body.size()));
    ASSERT_GE(cap, 0);
    for (bool upper : {true, false}) {
      std::unique_ptr<char[]> dst(new char[cap + m]);
      loc->error = 0;
      int32_t r = upper ? qz_tombsupper(loc, dst.get(), src.get())
                        : qz_tombslower(loc, dst.get(), src.get());
      if (r < 0) {
        EXPECT_EQ(loc->error, QZ_EILSEQ);
        continue;
      }
      ASSERT_LE(r, cap);
      EXPECT_EQ(qz_ismbsterm(loc, dst.get() + r), m);
      if (loc->single_byte && !valid) continue;
      // The string conversion is the character conversion applied in turn.
      std::string joined;
      int32_t at = 0;
      const int32_t len = static_cast<int32_t>(body.size());
      while (at < len && !qz_ismbsterm(loc, src.get() + at)) {
        char one[8];
        int32_t t = upper ? __qvt_qz_im_tomupper(loc, one, src.get() + at, len - at)
                          : __qvt_qz_im_tomlower(loc, one, src.get() + at, len - at);
        ASSERT_GT(t, 0);
        joined.append(one, t & 0xFF);
        at += t >> 8;
      }
      EXPECT_EQ(std::string(dst.get(), r), joined);
    }
  }

  void case_of_chars(const std::string &body) {
    // Counted forms on a buffer that ends with the text: no look past it.
    auto src = exact(body);
    const int32_t cap = qz_case_conv_outbuflen(loc, 4);
    for (size_t at = 0; at < body.size(); ++at) {
      std::unique_ptr<char[]> dst(new char[cap]);
      int32_t r = __qvt_qz_im_tomupper(loc, dst.get(), src.get() + at,
                                       static_cast<int32_t>(body.size() - at));
      if (r > 0) {
        EXPECT_LE(r & 0xFF, cap);
        EXPECT_LE(static_cast<size_t>(r >> 8), body.size() - at);
      }
    }
  }

  void conversions(const std::string &body) {
    const int32_t len = static_cast<int32_t>(body.size());
    auto counted = exact(body);
    std::uniform_int_distribution<int32_t> size(0, len + 2);
    const int32_t out_size = size(rng);
    std::unique_ptr<qz_wchar[]> wide(new qz_wchar[out_size ? out_size : 1]);
    int32_t r = loc->mbfstowcfs(loc, wide.get(), counted.get(), len, out_size);
    EXPECT_LE(r, out_size);
    (void)__qvt_qz_im_mbfslen(loc, counted.get(), len);
    if (len > 0) (void)qz_full_mbsprev(loc, counted.get(), counted.get() + len);

    // Whole string, then back with an exact or a short output.
    const std::string term(m, '\0');
    auto nul = exact(body + term);
    const int32_t chars = static_cast<int32_t>(body.size()) + 1;
    std::unique_ptr<qz_wchar[]> w(new qz_wchar[chars]);
    r = loc->mbstowcs(loc, w.get(), nul.get(), chars);
    if (r < 0) return;
    ASSERT_LT(r, chars);
    const std::string whole = until_term(body);
    const int32_t back_size = std::uniform_int_distribution<int32_t>(0, whole.size() + m)(rng);
    std::unique_ptr<char[]> back(new char[back_size ? back_size : 1]);
    int32_t b = loc->single_byte ? __qz_is_wcstombs(loc, back.get(), w.get(), back_size)
                                 : qz_full_wcstombs(loc, back.get(), w.get(), back_size);
    ASSERT_GE(b, 0);
    ASSERT_LE(b, back_size);
    EXPECT_EQ(std::string(back.get(), b), whole.substr(0, b));
    if (back_size >= static_cast<int32_t>(whole.size()) + m) {
      EXPECT_EQ(b, static_cast<int32_t>(whole.size()));
    }

    // Case of the wide form into an exact buffer.
    const int32_t wl = qz_wcslen(w.get());
    std::unique_ptr<qz_wchar[]> wcase(new qz_wchar[wl + 1]);
    EXPECT_EQ(qz_towcsupper(loc, wcase.get(), w.get()), 0);
    EXPECT_EQ(wcase[wl], 0u);
  }

  void run(int rounds) {
    for (int i = 0; i < rounds; ++i) {
      const bool valid = i % 4 == 0;
      const std::string body = text(valid);
      SCOPED_TRACE("round " + std::to_string(i));
      case_of_strings(body, valid);
      case_of_chars(body);
      conversions(body);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
};

TEST(CaseFuzz, RandomInputStaysInsideMeasuredBuffers) {
  struct Named {
    const char *name;
    mbtest::ctype_def def;
  } defs[] = {{"sb", mbtest::sb_def()}, {"dbcs", mbtest::dbcs_def()}, {"m2", mbtest::m2_def()}};
  uint32_t seed = 20240611;
  for (auto &d : defs) {
    for (btw_form form : {BTW_NESTED, BTW_POOLED}) {
      SCOPED_TRACE(std::string(d.name) + (form == BTW_POOLED ? " pooled" : " nested"));
      test_locale loc;
      mbtest::make_locale(d.def, &loc, form);
      Fuzzer f(loc, d.def, seed++);
      f.run(1500);
    }
  }
}

// A factor that understates the longest case change is the locale's fault,
// but the dbcs locale's 2.0 must hold for its one-to-two-byte partner:
// a string of nothing else fills the buffer exactly.
TEST(CaseFuzz, ExpandingPartnerFillsTheMeasuredBuffer) {
  test_locale loc;
  mbtest::make_locale(mbtest::dbcs_def(), &loc);
  const std::string body(50, '~');
  auto src = exact(body + '\0');
  const int32_t cap = qz_case_conv_outbuflen(loc, 50);
  ASSERT_EQ(cap, 100);
  std::unique_ptr<char[]> dst(new char[cap + 1]);
  EXPECT_EQ(qz_tombsupper(loc, dst.get(), src.get()), 100);
  EXPECT_EQ(dst[100], '\0');
}

}  // namespace
