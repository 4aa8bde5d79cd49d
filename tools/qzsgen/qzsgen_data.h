// Writers of the locale data: locale object files (.lco) from a locale
// source and a charmap, conversion object files (.cvo) between two charmaps
// through Unicode, and the code-set registry file. Every text is LF-ended,
// ends with a newline and depends only on its inputs.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/qzsgen/qzsgen_input.h"

// Class-mask bits of the code-set tree's elements.
enum {
  GEN_UPPER = 1, GEN_LOWER = 2, GEN_ALPHA = 4, GEN_DIGIT = 8, GEN_SPACE = 16, GEN_CNTRL = 32,
  GEN_PUNCT = 64, GEN_GRAPH = 128, GEN_PRINT = 256, GEN_XDIGIT = 512, GEN_BLANK = 1024,
  GEN_USER0 = 2048,  // user class k: GEN_USER0 << k, k 0..4
};

struct gen_lco_opts {
  std::string csname;   // code-set line, at most 19 characters
  bool thai_collation = false;  // LC_COLLATE "thai_smo" instead of the source's order
  std::string origin;   // one comment line naming the inputs
};

// The .lco text of `src` in code set `cm`. 0; -1 with *err. Warnings (a
// string with characters outside the code set, which are dropped) go to
// *warn, one per line.
int gen_lco(const ls_locale &src, const charmap &cm, const gen_lco_opts &opts, std::string *out,
            std::string *err, std::string *warn);

// The .cvo text converting `from` into `to`: every character of `from` is in
// the source tree; characters without a counterpart in `to` are unmappable
// unless `to` has a one-way conversion of them (gen_oneway_bytes), those
// whose round trip does not give them back are lossy; NUL carries the
// terminator bit. A one-way conversion longer than `to`'s longest character
// widens the target elements to it. A UTF-8 target writes every scalar
// value, also those its charmap does not list. Multibyte sources use the pooled tree form.
std::string gen_cvo(const charmap &from, const charmap &to);

// One-way conversions into a code set (by its charmap's code-set name) of
// characters its charmap does not list: the bytes written for ucs (their
// count in *len), or null. gen_oneway_longest gives the longest of a code
// set's (0 for none).
struct gen_oneway {
  const char *code_set;
  uint32_t ucs;
  const char *bytes;
};
const char *gen_oneway_bytes(const std::string &code_set, uint32_t ucs, size_t *len);
size_t gen_oneway_longest(const std::string &code_set);

// Registry text: one "name number" line per row, in the order given.
std::string gen_registry(const std::vector<std::pair<std::string, int>> &rows);

// A time format of the locale source rewritten into this system's time
// conversions: conversions both know alike stay; %T, %R, %F, %P, %k and %l
// become their equivalents and %u, %w and %C get the precision that gives
// their digit count there; glibc-only flags are dropped, '-' (no padding)
// becoming precision 1; conversions without an equivalent (%Z, %z, %U, %V,
// %W, %G, %g, %s, %+) are dropped with one blank beside them, each noted in
// *warn.
std::u32string gen_time_format(const std::u32string &fmt, std::string *warn);

// Bytes of a character, as the locale library's wide value (big-endian).
uint32_t gen_wchar(const std::string &bytes);
