// DECIMAL values and number text from outside (the wire's packed bytes,
// user and file text): packed bytes read as a normalised record that packs
// back to bytes reading as the same value; number, double, SMALLINT and
// MONEY text read without passing the text; every value read displays
// within its field. The first byte picks the reader and the field width;
// the rest is the input.
// fuzz-libs: tavl_runtime
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/dec_value.h"
#include "runtime/loc_init.h"
#include "runtime/money_text.h"
#include "runtime/num_text.h"
#include "runtime/rt_tls.h"

namespace {

void check_record(const dec_value &v) {
  if (v.sign == DEC_SIGN_NULL) return;
  if (v.count < 0 || v.count > DEC_MAX_DIGITS) __builtin_trap();
  if (v.exponent < DEC_EXP_MIN || v.exponent > DEC_EXP_MAX) __builtin_trap();
  for (int i = 0; i < v.count; ++i)
    if (v.digits[i] > 99) __builtin_trap();
  if (v.count > 0 && (v.digits[0] == 0 || v.digits[v.count - 1] == 0)) __builtin_trap();
}

void display_all(const dec_value &v, int32_t width) {
  std::vector<char> field(static_cast<size_t>(width));
  dec_to_display(&v, field.data(), width, -1);
  dec_to_display(&v, field.data(), width, 3);
  dec_to_display_float(&v, field.data(), width, 16);
  double d;
  dec_to_double(&v, &d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // No locale data here: start-up counts as done without a client locale,
  // and the thread's conventions are set by hand.
  loc_state.done_mask = LOC_MODE_CLIENT;
  numfmt_conventions &c = rt_tls()->numfmt;
  c.setup = NUMFMT_FROM_DBMONEY;
  strcpy(c.front_symbol, "$");
  strcpy(c.back_symbol, "DM");
  c.decimal_point = {".", 1};
  c.thousands_sep = {",", 1};
  c.mon_decimal_point = {",", 1};
  c.mon_thousands_sep = {".", 1};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  if (loc_state.done_mask == 0) LLVMFuzzerInitialize(nullptr, nullptr);
  const int32_t mode = data[0] & 7;
  const int32_t width = 1 + (data[0] >> 3);
  const char *text = reinterpret_cast<const char *>(data + 1);
  const int32_t n = static_cast<int32_t>(size - 1);
  const std::string terminated(text, static_cast<size_t>(n));
  dec_value v;
  switch (mode) {
    case 0: {
      const int32_t rc = dec_from_packed(data + 1, n, &v);
      check_record(v);
      if (rc == 0 && n >= 2) {
        std::vector<unsigned char> again(static_cast<size_t>(n));
        dec_to_packed(&v, again.data(), n);
        dec_value back;
        if (dec_from_packed(again.data(), n, &back) != 0) __builtin_trap();
        const bool null_bytes = again[0] == 0 && again[1] == 0;
        if (!null_bytes && n <= DEC_PACKED_MAX && dec_cmp(&v, &back) != 0) __builtin_trap();
      }
      display_all(v, width);
      break;
    }
    case 1:
      dec_from_text(text, n, &v);
      check_record(v);
      display_all(v, width);
      break;
    case 2: {
      double d;
      text_to_double(terminated.c_str(), &d);
      int32_t s;
      text_to_smallint(terminated.c_str(), &s);
      break;
    }
    case 3: {
      std::vector<char> out(static_cast<size_t>(width));
      money_strip(text, n, out.data(), width);
      money_decorate(terminated.c_str(), out.data(), width);
      std::vector<char> field(terminated.begin(), terminated.end());
      if (!field.empty()) text_point_localize(field.data(), static_cast<int32_t>(field.size()));
      break;
    }
    default: {
      // Two records from the bytes, through the arithmetic.
      if (n < 4) break;
      dec_value a, b, r;
      dec_from_packed(data + 1, n / 2, &a);
      dec_from_packed(data + 1 + n / 2, n - n / 2, &b);
      dec_add(&a, &b, &r);
      check_record(r);
      dec_mul(&a, &b, &r);
      check_record(r);
      dec_round(&a, static_cast<int32_t>(data[0]) - 128);
      check_record(a);
      dec_trunc(&b, static_cast<int32_t>(data[0]) - 128);
      check_record(b);
      break;
    }
  }
  return 0;
}
