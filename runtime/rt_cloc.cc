// Case, class and wide services of the client locale, and the OS-side to
// client conversion of settings, over the objects in loc_state.
#include "runtime/rt_cloc.h"

#include <stdlib.h>

#include "locale/qz_ctype.h"
#include "locale/qz_mbchar.h"
#include "runtime/cv_convert.h"
#include "runtime/loc_init.h"

namespace {

// The cell the services report into when there is no client locale.
thread_local int32_t t_no_locale_cell = 0;

// The result of loc_ensure_init is not looked at: the pointer read afterwards decides, and it may
// still be null, so callers test it. No failure is remembered here, so while the pointer stays
// null the next call enters start-up again.
qz_locale *cloc() {
  if (loc_state.client_locale == nullptr) loc_ensure_init();
  return loc_state.client_locale;
}

// Without a locale dst is left untouched and the result 0 reads as no bytes consumed, so a loop
// that advances by the count of bytes read must check the error cell or it would not move on.
int32_t tom(bool lower, unsigned char *dst, const unsigned char *src) {
  qz_locale *loc = cloc();
  if (loc == nullptr) {
    t_no_locale_cell = 1;
    return 0;
  }
  char *d = reinterpret_cast<char *>(dst);
  const char *s = reinterpret_cast<const char *>(src);
  return lower ? __qz_im_tomlower(loc, d, s) : __qz_im_tomupper(loc, d, s);
}

}  // namespace

// Nothing in this file sets the no-locale cell back to 0, so a caller has to store 0 through the
// pointer beforehand to tell a new failure from an old one.
int32_t *rt_cloc_error_cell(void) {
  qz_locale *loc = cloc();
  return loc ? __qz_ext_errno(loc) : &t_no_locale_cell;
}

int32_t rt_cloc_case_outbuflen(int32_t n) {
  qz_locale *loc = cloc();
  return loc ? qz_case_conv_outbuflen(loc, n) : n;
}

const unsigned char *rt_cloc_lower_map(void) {
  qz_locale *loc = cloc();
  return loc ? loc->lower_map : nullptr;
}

const unsigned char *rt_cloc_upper_map(void) {
  qz_locale *loc = cloc();
  return loc ? loc->upper_map : nullptr;
}

int32_t rt_cloc_tomlower(unsigned char *dst, const unsigned char *src) { return tom(true, dst, src); }
int32_t rt_cloc_tomupper(unsigned char *dst, const unsigned char *src) { return tom(false, dst, src); }

const uint16_t *rt_cloc_class_table(void) {
  qz_locale *loc = cloc();
  return loc ? loc->class_table : nullptr;
}

int32_t rt_cloc_ismctype(const char *s, int32_t mask) {
  qz_locale *loc = cloc();
  if (loc == nullptr) {
    t_no_locale_cell = 1;
    return 0;
  }
  return __qz_im_ismctype(loc, s, mask);
}

int32_t rt_cloc_iswctype(uint32_t w, int32_t mask) {
  qz_locale *loc = cloc();
  if (loc == nullptr) {
    t_no_locale_cell = 1;
    return 0;
  }
  return __qz_im_iswctype(loc, w, mask);
}

int32_t rt_cloc_mbstowcs(uint32_t *dst, const char *src, int32_t max) {
  qz_locale *loc = cloc();
  if (loc == nullptr || loc->mbstowcs == nullptr) {
    t_no_locale_cell = 1;
    return -1;
  }
  return loc->mbstowcs(loc, dst, src, max);
}

// Unlike the services above, this does not run locale start-up: until the converter has been set
// in loc_state, the result is null.
char *rt_os_text_to_client(const char *text) {
  if (text == nullptr || loc_state.cv_os_to_client == nullptr) return nullptr;
  char *out = nullptr;
  if (cv_convert_alloc(loc_state.cv_os_to_client, text, nullptr, &out) < 0) return nullptr;
  return out;
}
