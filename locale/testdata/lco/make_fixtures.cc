// Writes the small locale object files of the locale object tests into the
// current directory. The byte trees come from the tree writer; the rest is
// spelled out here so each file shows one case. Not part of the build:
//   g++ -std=c++20 -I/work/main make_fixtures.cc
//       ../../../tools/bytetree_writer/btw_writer.cc -o /tmp/mkfx && /tmp/mkfx
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/bytetree_writer/btw_writer.h"

namespace {

std::string hexstr(const std::string &s) {
  std::string out = std::to_string(s.size());
  if (s.empty()) return out;
  out += ' ';
  static const char *d = "0123456789ABCDEF";
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string hex8(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%08X", v);
  return b;
}
std::string hex4(uint32_t v) {
  char b[8];
  snprintf(b, sizeof b, "%04X", v);
  return b;
}

std::string tree(const std::vector<std::pair<std::string, uint16_t>> &chars, btw_form form) {
  const uint16_t zero = 0;
  btw_tree *t = btw_new(2, &zero, btw_elem_hex16);
  for (auto &c : chars)
    btw_add(t, reinterpret_cast<const unsigned char *>(c.first.data()), c.first.size(), &c.second);
  std::string s = btw_write(t, form);
  btw_delete(t);
  return s;
}

std::string header(const char *csname) {
  return std::string("FILE_TYPE=locale_object\nCOMPILER_VERSION=11\nHEADER_LINES=5\n") +
         "# hand-made locale for the tests\n# one case per file\n" + csname + "\n";
}

// Class masks of the toy code sets: upper 1, lower 2, digit 4, space 8.
uint16_t mask_of(unsigned c) {
  if (c >= 'A' && c <= 'Z') return 1;
  if (c >= 'a' && c <= 'z') return 2;
  if (c >= '0' && c <= '9') return 4;
  if (c == ' ' || c == '\n' || c == '\t') return 8;
  return 0x10;
}

// LC_CTYPE of ASCII: every byte 0x00..0x7F a character, letters paired
// except 'q'/'Q' (no counterpart), pair line ending as given.
std::string ctype_ascii(btw_form form, const std::string &pair_line_end,
                        const std::vector<std::pair<std::string, uint16_t>> &extra = {}) {
  std::vector<std::pair<std::string, uint16_t>> cs, cases;
  for (unsigned c = 0; c < 0x80; ++c) cs.push_back({std::string(1, char(c)), mask_of(c)});
  for (auto &e : extra) cs.push_back(e);
  std::string pairs;
  int n = 0;
  for (unsigned c = 'a'; c <= 'z'; ++c) {
    if (c == 'q') continue;
    ++n;
    cases.push_back({std::string(1, char(c)), uint16_t(n)});
    cases.push_back({std::string(1, char(c - 32)), uint16_t(n)});
    pairs += " " + hex8(c - 32) + " " + hex8(c);
  }
  std::string s = "### LC_CTYPE\n" + tree(cs, form) + "\n2\n1 alpha\n2 blank\n" +
                  tree(cases, form) + "\n" + std::to_string(n) + "\n" + pairs.substr(1) +
                  pair_line_end;
  return s;
}

// Collation: index = byte value + 1 for 0x00..0x7F (index 0 unused).
std::string collate_two_level(bool with_elem_exp) {
  std::vector<std::pair<std::string, uint16_t>> cs;
  for (unsigned c = 0; c < 0x80; ++c) cs.push_back({std::string(1, char(c)), uint16_t(c + 1)});
  const int h = 0x80 + (with_elem_exp ? 1 : 0);  // index 0x81: the element "ch"
  std::string s = "### LC_COLLATE\nas_specified\n" + tree(cs, BTW_NESTED) + "\n";
  s += "0 " + std::to_string(h) + " 2 " + (with_elem_exp ? "1 1" : "0 0") + " 300\n";
  s += "00010002\n";
  if (with_elem_exp) {
    s += "2" + hex4(0x81) + " 00000063 00000068\n";  // element c h -> index 0x81
    s += "2 0000006B 00000073\n";                     // expansion 0: k s
  }
  for (int i = 0; i <= h; ++i) {
    unsigned c = i - 1;
    uint16_t w1 = uint16_t(i), w2 = uint16_t(i);
    if (i >= 1 && c >= 'A' && c <= 'Z') w1 = uint16_t(c + 32 + 1), w2 = 2;  // same primary
    if (with_elem_exp && i >= 1 && c == 'x') w1 = 0x4000;                 // x expands to k s
    s += hex4(w1) + " " + hex4(w2) + (i % 8 == 7 ? "\n" : " ");
  }
  return s + "\n";
}

std::string numeric() {
  return "### LC_NUMERIC\n" + hexstr(",") + " " + hexstr(".") + "\n1 3\n" + hexstr("+") + " " +
         hexstr("-") + "\n";
}
std::string monetary() {
  return "### LC_MONETARY\n" + hexstr("TOY ") + " " + hexstr("$") + " " + hexstr(",") + " " +
         hexstr(".") + "\n2 3 2\n" + hexstr("") + " " + hexstr("-") +
         "\n2 2 1 0 1 0 1 2147483647\n";
}
std::string time_gregorian() {
  const char *ab[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const char *full[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                        "Saturday"};
  const char *abm[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char *mon[] = {"January", "February", "March",     "April",   "May",      "June",
                       "July",    "August",   "September", "October", "November", "December"};
  std::string s = "### LC_TIME\ngregorian\n";
  for (auto x : ab) s += hexstr(x) + " ";
  s += "\n";
  for (auto x : full) s += hexstr(x) + " ";
  s += "\n12\n";
  for (auto x : abm) s += hexstr(x) + " ";
  s += "\n12\n";
  for (auto x : mon) s += hexstr(x) + " ";
  s += "\n" + hexstr("%a %b %e %H:%M:%S %Y") + " " + hexstr("%m/%d/%y") + " " +
       hexstr("%H:%M:%S") + " " + hexstr("AM") + " " + hexstr("PM") + " " +
       hexstr("%I:%M:%S %p") + "\n0\n0 0 0\n0\n";
  return s;
}
std::string messages() {
  return "### LC_MESSAGES\n" + hexstr("^[yY]") + " " + hexstr("^[nN]") + " " + hexstr("yes") +
         " " + hexstr("no") + "\n";
}

void put(const char *name, const std::string &text) {
  FILE *f = fopen(name, "w");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

}  // namespace

int main() {
  // A single-byte locale; the case pair line ends right after the last pair.
  put("toy8.lco", header("819") + ctype_ascii(BTW_NESTED, "\n") + collate_two_level(false) +
                      numeric() + monetary() + time_gregorian() + messages());
  // The same with a collating element and an expansion, and factor 2.0.
  put("toy8_coll.lco", header("819") + ctype_ascii(BTW_NESTED, " 2.0\n") +
                           collate_two_level(true) + numeric() + monetary() +
                           time_gregorian() + messages());
  // Thai-mode collation: the section is the mode line alone.
  put("toy8_thai.lco", header("819") + ctype_ascii(BTW_NESTED, "\n") +
                           "### LC_COLLATE\nthai_smo\n" + numeric() + monetary() +
                           time_gregorian() + messages());
  // A two-byte code set (ASCII plus lead bytes 0x81..0x82 with trail bytes
  // 0x40..0x7E) in the nested and in the pooled tree form.
  std::vector<std::pair<std::string, uint16_t>> two;
  for (unsigned lead = 0x81; lead <= 0x82; ++lead)
    for (unsigned trail = 0x40; trail <= 0x7E; ++trail)
      two.push_back({std::string{char(lead), char(trail)}, 0x20});
  std::string coll2 = "### LC_COLLATE\nas_specified\n";
  {
    std::vector<std::pair<std::string, uint16_t>> cs;
    for (unsigned c = 0; c < 0x80; ++c) cs.push_back({std::string(1, char(c)), uint16_t(c + 1)});
    uint16_t ix = 0x81;
    for (auto &t : two) cs.push_back({t.first, ix++});
    coll2 += tree(cs, BTW_NESTED) + "\n0 " + std::to_string(ix - 1) + " 1 0 0 400\n0001\n";
    for (int i = 0; i < ix; ++i) coll2 += hex4(i) + (i % 16 == 15 ? "\n" : " ");
    coll2 += "\n";
  }
  put("toy16.lco", header("932") + ctype_ascii(BTW_NESTED, "\n", two) + coll2 + numeric() +
                       monetary() + time_gregorian() + messages());
  put("toy16_pooled.lco", header("932") + ctype_ascii(BTW_POOLED, "\n", two) + coll2 +
                              numeric() + monetary() + time_gregorian() + messages());
  return 0;
}
