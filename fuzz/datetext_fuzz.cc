// DATE, DATETIME and INTERVAL texts and patterns from outside (user input,
// DBDATE, DBTIME, the wire): the fixed-form scanners, the DATE readers under
// a DBDATE built from the input, and the pattern translators and formatters
// read any bytes without running past the text or the output size, and a
// value they accept formats again. The quick ways of the fixed forms, the
// numeric DATE settings and the numeric patterns give exactly what the
// general paths give for the same input.
// Input: byte 0 the qualifier's first and last field, byte 1 its digit
// count, byte 2 the output size; then a pattern (up to the first NUL) and a
// text.
// fuzz-libs: tavl_runtime tavl_runtime_testdata
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "runtime/date_text.h"
#include "runtime/datetime_text.h"
#include "runtime/datetime_value.h"
#include "runtime/dt_quick_format.h"
#include "runtime/loc_init.h"

namespace {

// Runs f with the quick ways on, then off: both must leave the same result
// and the same bytes in its output.
template <class F>
void same_both_ways(F f) {
  std::string quick, general;
  const int32_t rq = f(&quick);
  dtq_set_off(1);
  const int32_t rg = f(&general);
  dtq_set_off(0);
  if (rq != rg || quick != general) abort();
}

std::string dec_bytes(const dec_value &v) {
  if (dec_is_null(&v)) return "null";
  std::string s(reinterpret_cast<const char *>(&v), 6);
  s.append(reinterpret_cast<const char *>(v.digits), static_cast<size_t>(v.count));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  static const bool ready = [] {
    setenv("DBDATE", "MDY4/", 1);
    setenv("DBCENTURY", "C", 1);
    return loc_ensure_init() == 0;
  }();
  (void)ready;
  const dt_qualifier q = dt_qual(data[1] % 26, (data[0] >> 4) & 0xE, data[0] & 0xF);
  const size_t out_size = 1 + data[2] % 96;
  const std::string rest(reinterpret_cast<const char *>(data) + 3, size - 3);
  const size_t nul = rest.find('\0');
  const std::string pattern = rest.substr(0, nul);
  const std::string text = nul == std::string::npos ? rest : rest.substr(nul + 1);
  const char *t = text.c_str();

  char *out = static_cast<char *>(malloc(out_size));
  same_both_ways([&](std::string *r) {
    dec_value p;
    const int32_t rc = dt_parse(t, &p, q);
    *r = dec_bytes(p);
    return rc;
  });
  same_both_ways([&](std::string *r) {
    date_value p = 0;
    const int32_t rc = date_from_text(t, &p);
    *r = std::to_string(p);
    return rc;
  });
  dec_value v;
  for (int interval = 0; interval < 2; ++interval) {
    const int32_t rc = interval ? iv_parse(t, &v, q) : dt_parse(t, &v, q);
    if (rc == 0) {
      const int32_t frc = interval ? iv_format(&v, q, out, out_size) : dt_format(&v, q, out, out_size);
      if (frc == 0 && strlen(out) >= out_size) abort();
      dec_value w;
      if (interval) {
        iv_extend(&v, q, &w, IV_DAY9_TO_SECOND);
      } else {
        dt_extend(&v, q, &w, DT_YEAR_TO_FRAC5);
        datetime_value dv{static_cast<int16_t>(q), v};
        if (dt_format_by_pattern(&dv, out, out_size, pattern.c_str()) == 0 &&
            strlen(out) >= out_size)
          abort();
        same_both_ways([&](std::string *r) {
          memset(out, '#', out_size);
          const int32_t frc = dt_format_by_pattern(&dv, out, out_size, pattern.c_str());
          r->assign(out, out_size);
          return frc;
        });
        same_both_ways([&](std::string *r) {
          memset(out, '#', out_size);
          const int32_t frc = dt_format(&v, q, out, out_size);
          r->assign(out, out_size);
          return frc;
        });
      }
    }
  }
  char *format = nullptr;
  if (dt_pattern_translate(pattern.c_str(), &format) == 0) {
    dt_pattern_qualifier(format);
    free(format);
  }
  int32_t mode = 0, order[3];
  if (dbdate_parse(pattern.c_str(), &format, &mode, order) == 0) free(format);
  if (date_pattern_translate(pattern.c_str(), &format, &mode, order) == 0) free(format);
  date_value d = 0;
  date_from_text(t, &d);
  same_both_ways([&](std::string *r) {
    memset(out, '#', out_size);
    const int32_t trc = date_to_text(d, out, out_size);
    r->assign(out, out_size);
    return trc;
  });
  date_from_text_pattern(&d, pattern.c_str(), t);
  date_parse_format(&d, pattern.c_str(), t);
  if (date_format(d, pattern.c_str(), out, out_size) == 0 && strlen(out) >= out_size) abort();
  free(out);
  return 0;
}
