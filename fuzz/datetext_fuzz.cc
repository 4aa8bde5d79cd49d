// DATE, DATETIME and INTERVAL texts and patterns from outside (user input,
// DBDATE, DBTIME, the wire): the fixed-form scanners, the DATE readers under
// a DBDATE built from the input, and the pattern translators and formatters
// read any bytes without running past the text or the output size, and a
// value they accept formats again.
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
#include "runtime/loc_init.h"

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
  date_from_text_pattern(&d, pattern.c_str(), t);
  date_parse_format(&d, pattern.c_str(), t);
  if (date_format(d, pattern.c_str(), out, out_size) == 0 && strlen(out) >= out_size) abort();
  free(out);
  return 0;
}
