// Number formatting: the locale's printf for numbers, characters and
// strings (qz_wcsfnum, qz_mbsfnum), and the pieces the other formatters and
// scanners share: the conversion-directive parser, the integer, float,
// character and string writers, and the integer-field reader.
//
// Format: ordinary characters are copied, "%%" writes '%', and a conversion
// is '%', flags, width, precision, an optional length modifier h / H (short)
// or l / L (long), and the conversion character:
//   d i       int (h: its low 16 bits, sign-extended), signed decimal
//   u         unsigned int (h: low 16 bits), unsigned decimal
//   o x X b q int, signed: base 8, 16 (a-f / A-F), 2, 4; a negative value is
//             the locale's negative sign and the magnitude ("%x" of -1 is -1)
//   e E f g G double (the modifier changes nothing)
//   c         with l a qz_wchar, else a pointer to one multibyte character
//   s         with l a wide string, else a multibyte string
// Flags: ' group the integer digits (LC_NUMERIC separator and grouping),
// - left-justify, + write the positive sign, space write spaces for it,
// 0 pad with '0' (it ends the flags, and is not taken after '-'), #
// alternate form: "0x" / "0X" before hexadecimal digits (also for 0), one
// leading '0' for octal ("%#o" of 0 is 00). Zero pads stand after the sign
// and before the prefix ("%#08x" of 255 is 00000xff). A width cuts "%s" to
// that many characters when no precision is given ("%5s" of abcdefgh is
// abcde). Widths count display columns (qz_fmt_wcwidth). Signs are the
// LC_NUMERIC sign strings, in a float's exponent too; a locale whose
// negative sign is empty or missing writes '-', one whose positive sign is
// missing writes '+'.
// Sizes count characters of the output (wide characters, or bytes for
// qz_mbsfnum) and exclude the terminator: a wide output needs room for the
// size plus one terminating character.
//
// Errors (locale cell): 1 a character without a multibyte or wide form;
// 2 a null string or character pointer; 3 no memory; 9 a base above 36, an
// integer field with nothing to read; 14 the output is full, or a floating
// width of 100 or more; 15 the format ends inside a conversion; 22 a
// conversion character not in the table; 45 a '.' followed by neither '*',
// digits nor a letter, or a position prefix ("%1$d"), which no caller here
// has arguments for. After a failure the result is -1 and the output holds
// only an empty text.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "locale/qz_locale.h"

extern "C" {

// qz_fmt_flags: the flag bits of one conversion directive.
enum qz_fmt_flag_bits : uint32_t {
  QZ_FMT_GROUP = 0x1,      // '  (scanning: floating fields accept separators)
  QZ_FMT_LEFT = 0x2,       // -
  QZ_FMT_PLUS = 0x4,       // +
  QZ_FMT_SPACE = 0x8,      // space
  QZ_FMT_ZERO = 0x10,      // 0
  QZ_FMT_UPPER = 0x80,     // conversion X
  QZ_FMT_ALT = 0x100,      // #
  QZ_FMT_ARGWIDTH = 0x200, // set by the caller: '*' takes the width from the arguments
  QZ_FMT_SUPPRESS = 0x400, // '*' without 0x200: scanning reads but assigns nothing
};
typedef uint32_t qz_fmt_flags;

enum { QZ_FMT_MOD_NONE = 0, QZ_FMT_MOD_SHORT = 1, QZ_FMT_MOD_LONG = 2 };
// Kinds of qz_fmt_put_float.
enum { QZ_FLT_E = 1, QZ_FLT_G = 3, QZ_FLT_LE = 5, QZ_FLT_F = 6, QZ_FLT_LG = 7 };
enum { QZ_EFMTEND = 15, QZ_EFMTCONV = 22, QZ_EFMTPREC = 45 };

// The output of a formatter: the next place to write, the characters
// written so far and the size they may reach.
struct qz_fmt_out {
  qz_wchar *pos;
  int32_t written;
  int32_t size;
};

// Parses a directive after its '%' up to the length modifier and moves
// *fmt past it: flags, width (ASCII digits, or '*': the next int of *ap when
// 0x200 is set in *flags, a negative one left-justifying; else 0x400), and
// precision ('.' then '*' = the next int of *ap, negative = none; digits; a
// letter directly after '.' gives 0). *width 0 = none, *prec -1 = none;
// *flags keeps the bits the caller set. pos receives a position prefix
// ("3$") when not null; with a null pos such a prefix is error 45. ap may be
// null when no argument list exists: a '*' needing one is then error 22.
// 0, or -1 with the error set.
int32_t qz_fmt_parse_spec(qz_locale *loc, const qz_wchar **fmt, int32_t *width, int32_t *prec,
                          qz_fmt_flags *flags, int32_t *pos, va_list *ap);

// Writes one integer of magnitude mag: 0, or -1 with 9 (base above 36) or 14.
int32_t qz_fmt_put_int(qz_locale *loc, uint32_t mag, int32_t negative, int32_t base,
                       qz_fmt_out *out, int32_t width, int32_t prec, qz_fmt_flags flags);
// Writes one double under kind (QZ_FLT_*): 0, or -1 with 14 or 1.
int32_t qz_fmt_put_float(qz_locale *loc, double value, qz_fmt_out *out, int32_t width,
                         int32_t prec, qz_fmt_flags flags, int32_t kind);
// One character / the first characters of a wide string, padded: 0 or -1 (14).
int32_t qz_fmt_put_char(qz_locale *loc, qz_wchar c, qz_fmt_out *out, int32_t width,
                        qz_fmt_flags flags);
int32_t qz_fmt_put_string(qz_locale *loc, const qz_wchar *s, qz_fmt_out *out, int32_t width,
                          int32_t prec, qz_fmt_flags flags);

// Reads one integer field (base 2..36) at *in: the magnitude and whether a
// negative sign (the whole LC_NUMERIC negative sign, or '-') came first. Without a width (0 or less) qz_wcstoul converts from
// after the sign, skipping white space itself; with a width, white space is
// skipped while the width lasts, then the sign, then the digits of the base
// that fit in the width, then white space while the width lasts. prec > 0
// is the least number of characters the field must take, else it fails
// without an error code. 0 with *in after the field, or -1 (error 9 when no
// digit was read).
int32_t qz_scan_int_field(qz_locale *loc, uint32_t *mag, int32_t *negative, int32_t base,
                          const qz_wchar **in, int32_t width, int32_t prec);

// Display columns of w: 2 for a character of the locale class "full_width",
// else 1 (also for a non-printable one, which formatting counts like any
// other); the error cell is left as it was.
int32_t qz_fmt_wcwidth(qz_locale *loc, qz_wchar w);

// The loop over a wide format into out (size characters plus a terminator).
int32_t qz_fnum_engine(qz_locale *loc, qz_wchar *out, int32_t size, const qz_wchar *fmt,
                       va_list ap);

// Exported, plain names.
int32_t qz_wcsfnum(qz_locale *loc, qz_wchar *out, int32_t size, const qz_wchar *fmt, ...);
int32_t qz_mbsfnum(qz_locale *loc, char *out, int32_t size, const char *fmt, ...);

}  // extern "C"
