// Readers of the generator's inputs: charmaps (gzipped or plain) and locale
// source files as the build machine's locale package installs them, with
// their `copy` directives followed. Characters are Unicode scalar values.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// ---- charmaps ----------------------------------------------------------------
struct cm_char {
  std::string bytes;  // 1..4 bytes
  uint32_t ucs;
};

struct charmap {
  std::string name;              // <code_set_name>
  std::vector<cm_char> chars;    // in file order, ranges expanded
  std::map<uint32_t, std::string> to_bytes;  // first byte form of each value
  std::map<std::string, uint32_t> to_ucs;    // first value of each byte form
  int min_len = 4, max_len = 0;              // over the characters read
  // Byte forms of the characters whose display width is 2, by the WIDTH
  // section as localedef applies it: each rule "<a>...<b> w" (or "<a> w")
  // covers the characters whose byte forms, of the length of <a>'s, lie
  // between those of <a> and <b>; a later rule overrides an earlier one.
  std::set<std::string> double_width;
};

// Reads `path` (a name ending in ".gz" is read through `gzip -dc`). 0; -1
// with a message in *err.
int cm_read(const std::string &path, charmap *cm, std::string *err);

// The UTF-8 bytes of a Unicode scalar value (1 to 4 of them).
std::string cm_utf8_bytes(uint32_t u);

// ---- locale sources -------------------------------------------------------
// One statement of a category: its keyword and the rest of its logical line
// (continuations joined, comments removed, escapes still in place).
struct ls_stmt {
  std::string key;
  std::string rest;
  char esc = '\\';  // escape character of the file the statement came from
};

struct ls_category {
  bool present = false;
  std::vector<ls_stmt> stmts;  // copied categories first, in file order
};

struct ls_locale {
  std::map<std::string, ls_category> cats;  // "LC_CTYPE" -> statements
  // LC_CTYPE transliteration, includes followed: the replacements of a
  // character in the order to try (the first definition of a character
  // counts), and the replacement of last resort.
  std::map<uint32_t, std::vector<std::u32string>> translit;
  std::u32string default_missing;
  bool has_default_missing = false;
};

// Reads locale source `name` from directory `dir`, following `copy` inside
// the categories the generator uses. 0; -1 with *err.
int ls_read(const std::string &dir, const std::string &name, ls_locale *loc, std::string *err);

// The statement of `key` in a category, or null.
const ls_stmt *ls_find(const ls_category &cat, const std::string &key);

// Values of a statement. A string list is ';'-separated quoted strings whose
// <Uxxxx> symbols, escapes and plain UTF-8 bytes become values. -1 when the
// text is not such a list.
int ls_strings(const ls_stmt &st, std::vector<std::u32string> *out);
// ';'-separated integers.
int ls_ints(const std::string &rest, std::vector<long> *out);
// ';'-separated characters and ranges (<Ux>..<Uy>) of a class statement.
int ls_charset(const std::string &rest, std::vector<uint32_t> *out);
// ';'-separated (<Ux>,<Uy>) pairs of a map statement.
int ls_pairs(const std::string &rest, std::vector<std::pair<uint32_t, uint32_t>> *out);
