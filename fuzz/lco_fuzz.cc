// Locale object files from outside: any bytes load as a locale or are
// refused with an error, never a crash; a loaded locale then answers class,
// case and character queries on text taken from the input, every output in
// a buffer of exactly the size the library's own measures give.
// fuzz-libs: tavl_locale
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "fuzz/fuzz_util.h"
#include "locale/qz_bytetree.h"
#include "locale/qz_ctype.h"
#include "locale/qz_frame.h"
#include "locale/qz_lcofile.h"
#include "locale/qz_locale.h"
#include "locale/qz_mbchar.h"

namespace {

// Queries over one text (body, then the terminator) of a loaded locale.
void query(qz_locale *loc, const uint8_t *body, size_t n) {
  const int32_t m = qz_bt_min_len(loc->codeset_tree) < 1 ? 1 : qz_bt_min_len(loc->codeset_tree);
  auto text = fuzz::exact(body, n, n + static_cast<size_t>(m));
  const char *s = reinterpret_cast<const char *>(text.get());
  for (size_t i = 0; i < n; ++i) {
    __qz_im_ismctype(loc, s + i, 0x7FF);
    __qvt_qz_im_ismctype(loc, s + i, static_cast<int32_t>(n - i), 0x7FF);
    char one[4];
    __qvt_qz_im_tomupper(loc, one, s + i, static_cast<int32_t>(n - i));
    qz_full_mblen(loc, s + i, static_cast<int32_t>(n - i));
    qz_wchar w = 0;
    if (__qvt_qz_full_mbtowc(loc, &w, s + i, static_cast<int32_t>(n - i)) > 0) {
      __qz_im_iswctype(loc, w, 0x7FF);
      __qz_im_towupper(loc, w);
      __qz_im_towlower(loc, w);
      char back[4];
      qz_full_wctomb(loc, back, w);
    }
  }
  // Whole strings: the text cut at its first terminator, as a NUL-terminated
  // copy would be, converted into a buffer sized by the case factor.
  size_t len = 0;
  while (len < n && !qz_ismbsterm(loc, s + len)) ++len;
  auto src = fuzz::exact(body, len, len + static_cast<size_t>(m));
  const int32_t cap = qz_case_conv_outbuflen(loc, static_cast<int32_t>(len));
  if (cap >= 0) {
    for (bool upper : {true, false}) {
      std::unique_ptr<char[]> dst(new char[static_cast<size_t>(cap) + static_cast<size_t>(m)]);
      const char *in = reinterpret_cast<const char *>(src.get());
      int32_t r = upper ? qz_tombsupper(loc, dst.get(), in) : qz_tombslower(loc, dst.get(), in);
      FUZZ_CHECK(r <= cap);
    }
  }
  const int32_t chars = __qvt_qz_im_mbfslen(loc, s, static_cast<int32_t>(n));
  if (chars > 0) {
    std::vector<qz_wchar> wide(static_cast<size_t>(chars));
    __qvt_qz_im_mbfstowcfs(loc, wide.data(), s, static_cast<int32_t>(n), chars);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!fp) return 0;
  qz_locale *loc = nullptr;
  if (qz_create_null_locale_4(&loc) != 0) {
    fclose(fp);
    return 0;
  }
  if (qz_lco_read_all(fp, loc) == 0 && qz_lc_finish(loc) == 0 && loc->codeset_tree) {
    loc->error = 0;
    query(loc, data + size / 2, size - size / 2 < 64 ? size - size / 2 : 64);
  }
  qz_lc_destroy(loc);
  return 0;
}
