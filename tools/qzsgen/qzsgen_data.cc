// Locale object, conversion object and registry writers of the locale data
// generator.
#include "tools/qzsgen/qzsgen_data.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>

#include "tools/bytetree_writer/btw_writer.h"
#include "tools/qzsgen/qzsgen_collate.h"

namespace {

enum : uint32_t { UCS_LIMIT = 0x110000 };

struct tree_ptr {
  btw_tree *t;
  explicit tree_ptr(btw_tree *p) : t(p) {}
  ~tree_ptr() { btw_delete(t); }
  tree_ptr(const tree_ptr &) = delete;
  tree_ptr &operator=(const tree_ptr &) = delete;
};

void add_char(btw_tree *t, const std::string &bytes, const void *elem) {
  btw_add(t, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), elem);
}

// A floating-point factor as the readers take it, always with a fraction
// ("1.0", "1.5", "3.0").
std::string factor_text(double f) {
  char buf[32];
  if (f == static_cast<double>(static_cast<long>(f))) snprintf(buf, sizeof buf, "%ld.0", static_cast<long>(f));
  else snprintf(buf, sizeof buf, "%.6g", f);
  return buf;
}

// ---- locale source values ------------------------------------------------------

struct values {
  const ls_locale &src;
  const charmap &cm;
  std::string *warn;

  const ls_category *cat(const char *name) const {
    auto it = src.cats.find(name);
    return it == src.cats.end() ? nullptr : &it->second;
  }

  // Bytes of a text in the code set; a character outside it takes its
  // first replacement that fits, else the replacement of last resort, else
  // it is dropped.
  bool fits(const std::u32string &s) const {
    for (char32_t c : s)
      if (!cm.to_bytes.count(static_cast<uint32_t>(c))) return false;
    return true;
  }
  std::string encode(const std::u32string &s, const std::string &what) const {
    std::string out;
    for (char32_t c : s) {
      auto it = cm.to_bytes.find(static_cast<uint32_t>(c));
      if (it == cm.to_bytes.end()) {
        auto tr = src.translit.find(static_cast<uint32_t>(c));
        const std::u32string *rep = nullptr;
        if (tr != src.translit.end())
          for (const std::u32string &alt : tr->second)
            if (rep == nullptr && fits(alt)) rep = &alt;
        if (rep == nullptr && src.has_default_missing && fits(src.default_missing)) rep = &src.default_missing;
        if (rep != nullptr) {
          for (char32_t r : *rep) out += cm.to_bytes.at(static_cast<uint32_t>(r));
          continue;
        }
        char buf[96];
        snprintf(buf, sizeof buf, "U+%04X of %s is not in %s; dropped\n", static_cast<unsigned>(c),
                 what.c_str(), cm.name.c_str());
        *warn += buf;
        continue;
      }
      out += it->second;
    }
    return out;
  }

  std::vector<std::u32string> strings(const char *category, const std::string &key) const {
    std::vector<std::u32string> v;
    const ls_category *c = cat(category);
    if (c == nullptr) return v;
    const ls_stmt *st = ls_find(*c, key);
    if (st == nullptr) return v;
    if (ls_strings(*st, &v) != 0) {
      *warn += key + " of " + category + " is not a string list; left empty\n";
      v.clear();
    }
    return v;
  }

  std::string str(const char *category, const std::string &key) const {
    std::vector<std::u32string> v = strings(category, key);
    return v.empty() ? std::string() : encode(v[0], key);
  }

  std::vector<long> ints(const char *category, const std::string &key) const {
    std::vector<long> v;
    const ls_category *c = cat(category);
    if (c == nullptr) return v;
    const ls_stmt *st = ls_find(*c, key);
    if (st != nullptr && ls_ints(st->rest, &v) != 0) v.clear();
    return v;
  }

  // A missing value is the source's "not available", -1.
  long num(const char *category, const std::string &key) const {
    std::vector<long> v = ints(category, key);
    return v.empty() ? -1 : v[0];
  }
};

void put_string(std::string &out, const std::string &bytes) {
  char buf[8];
  snprintf(buf, sizeof buf, "%zu", bytes.size());
  out += buf;
  if (!bytes.empty()) {
    out += ' ';
    for (unsigned char b : bytes) {
      snprintf(buf, sizeof buf, "%02X", b);
      out += buf;
    }
  }
  out += '\n';
}

void put_number(std::string &out, long v) {
  out += std::to_string(v);
  out += '\n';
}

// Grouping from the source: -1 ends the grouping (stored as 127, the "no
// further grouping" byte); a lone -1 is no grouping at all.
void put_grouping(std::string &out, const std::vector<long> &g) {
  std::vector<long> sizes;
  for (long v : g) sizes.push_back(v < 0 ? 127 : v);
  if (sizes.size() == 1 && sizes[0] == 127) sizes.clear();
  if (sizes.size() > 15) sizes.resize(15);
  std::string line = std::to_string(sizes.size());
  for (long v : sizes) line += " " + std::to_string(v);
  out += line + "\n";
}

// ---- LC_CTYPE ------------------------------------------------------------------

const char *const kClassNames[] = {"upper", "lower", "alpha", "digit", "space", "cntrl",
                                   "punct", "graph", "print", "xdigit", "blank"};

// The class words of every value, and the names of the user classes (at
// most five). With full_width, the class "full_width" that display widths
// use is one of them: after the source's classes, or in place of the fifth
// when the source fills all five (noted in *warn).
int ctype_masks(const ls_category *ct, bool full_width, std::vector<uint16_t> *mask,
                std::vector<std::string> *user, std::string *err, std::string *warn) {
  mask->assign(UCS_LIMIT, 0);
  uint32_t defined = 0;
  user->clear();
  if (ct == nullptr && full_width) user->push_back("full_width");
  if (ct != nullptr) {
    for (const ls_stmt &st : ct->stmts) {
      if (st.key != "charclass") continue;
      size_t i = 0;
      while (i < st.rest.size()) {
        size_t e = st.rest.find(';', i);
        if (e == std::string::npos) e = st.rest.size();
        std::string n = st.rest.substr(i, e - i);
        n.erase(0, n.find_first_not_of(" \t"));
        n.erase(n.find_last_not_of(" \t") + 1);
        if (!n.empty() && std::find(user->begin(), user->end(), n) == user->end()) user->push_back(n);
        i = e + 1;
      }
    }
    if (full_width && std::find(user->begin(), user->end(), "full_width") == user->end()) {
      if (user->size() >= 5) {
        *warn += "LC_CTYPE class " + (*user)[4] + " gives way to full_width\n";
        user->resize(4);
      }
      user->push_back("full_width");
    }
    if (user->size() > 5) user->resize(5);  // class words hold five user classes
    for (const ls_stmt &st : ct->stmts) {
      uint32_t bit = 0;
      for (int k = 0; k < 11; ++k)
        if (st.key == kClassNames[k]) bit = 1u << k;
      for (size_t k = 0; k < user->size(); ++k)
        if (st.key == (*user)[k]) bit = GEN_USER0 << k;
      if (bit == 0) continue;
      std::vector<uint32_t> chars;
      if (ls_charset(st.rest, &chars) != 0) {
        *err = "LC_CTYPE class " + st.key + " cannot be read";
        return -1;
      }
      for (uint32_t u : chars)
        if (u < UCS_LIMIT) (*mask)[u] |= static_cast<uint16_t>(bit);
      defined |= bit;
    }
  }
  // Classes a source leaves out take their POSIX defaults.
  auto set_range = [&](uint32_t a, uint32_t b, uint16_t bit) {
    for (uint32_t u = a; u <= b; ++u) (*mask)[u] |= bit;
  };
  if (!(defined & GEN_UPPER)) set_range('A', 'Z', GEN_UPPER);
  if (!(defined & GEN_LOWER)) set_range('a', 'z', GEN_LOWER);
  if (!(defined & GEN_DIGIT)) set_range('0', '9', GEN_DIGIT);
  if (!(defined & GEN_SPACE)) {
    for (uint32_t u : {0x20u, 0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du}) (*mask)[u] |= GEN_SPACE;
  }
  if (!(defined & GEN_BLANK)) {
    (*mask)[0x20] |= GEN_BLANK;
    (*mask)[0x09] |= GEN_BLANK;
  }
  if (!(defined & GEN_XDIGIT)) {
    set_range('0', '9', GEN_XDIGIT);
    set_range('A', 'F', GEN_XDIGIT);
    set_range('a', 'f', GEN_XDIGIT);
  }
  for (uint32_t u = 0; u < UCS_LIMIT; ++u) {
    uint16_t &m = (*mask)[u];
    if (!(defined & GEN_ALPHA) && (m & (GEN_UPPER | GEN_LOWER))) m |= GEN_ALPHA;
    if (!(defined & GEN_GRAPH) && (m & (GEN_ALPHA | GEN_DIGIT | GEN_PUNCT))) m |= GEN_GRAPH;
  }
  for (uint32_t u = 0; u < UCS_LIMIT; ++u) {
    uint16_t &m = (*mask)[u];
    if (!(defined & GEN_PRINT) && ((m & GEN_GRAPH) || u == 0x20)) m |= GEN_PRINT;
  }
  return 0;
}

void case_map(const ls_category *ct, const char *key, std::map<uint32_t, uint32_t> *m,
              std::string *warn) {
  m->clear();
  if (ct == nullptr) return;
  for (const ls_stmt &st : ct->stmts) {
    if (st.key != key) continue;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    if (ls_pairs(st.rest, &pairs) != 0) {
      *warn += std::string(key) + " cannot be read; ignored\n";
      continue;
    }
    for (auto &p : pairs) (*m)[p.first] = p.second;
  }
}

void put_hex32(std::string &out, uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%08X", v);
  out += buf;
}

int put_ctype(std::string &out, const values &v, std::string *err) {
  const charmap &cm = v.cm;
  const ls_category *ct = v.cat("LC_CTYPE");
  std::vector<uint16_t> mask;
  std::vector<std::string> user;
  const bool full_width = !cm.double_width.empty();
  if (ctype_masks(ct, full_width, &mask, &user, err, v.warn) != 0) return -1;
  uint16_t full_bit = 0;
  for (size_t k = 0; k < user.size(); ++k)
    if (user[k] == "full_width") full_bit = static_cast<uint16_t>(GEN_USER0 << k);
  std::map<uint32_t, uint32_t> up, lo;
  case_map(ct, "toupper", &up, v.warn);
  case_map(ct, "tolower", &lo, v.warn);

  const bool multibyte = cm.max_len > 1;
  const btw_form form = multibyte ? BTW_POOLED : BTW_NESTED;
  uint16_t zero = 0;

  // Code-set tree: every character with its class word.
  tree_ptr cs(btw_new(2, &zero, btw_elem_hex16));
  for (const auto &c : cm.to_ucs) {
    uint16_t m = c.second < UCS_LIMIT ? mask[c.second] : 0;
    if (cm.double_width.count(c.first)) m |= full_bit;
    add_char(cs.t, c.first, &m);
  }
  out += btw_write(cs.t, form);
  out += '\n';

  out += std::to_string(user.size()) + "\n";
  for (size_t k = 0; k < user.size(); ++k) out += std::to_string(k) + " " + user[k] + "\n";

  // Case pairs {upper partner, lower partner}; the partner must be a
  // character of the code set.
  auto partner = [&](const std::map<uint32_t, uint32_t> &m, uint32_t u) -> const std::string * {
    auto it = m.find(u);
    if (it == m.end() || it->second == u) return nullptr;
    auto b = cm.to_bytes.find(it->second);
    return b == cm.to_bytes.end() ? nullptr : &b->second;
  };
  std::map<std::pair<uint32_t, uint32_t>, uint16_t> pair_index;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  double expansion = 1.0;
  tree_ptr ca(btw_new(2, &zero, btw_elem_hex16));
  std::set<std::string> in_case;
  for (const auto &c : cm.to_ucs) {
    const std::string *ub = partner(up, c.second), *lb = partner(lo, c.second);
    uint16_t idx = 0;
    if (ub != nullptr || lb != nullptr) {
      // A direction without a partner names the character itself, so that
      // a character and its partner share one pair.
      const uint32_t self = gen_wchar(c.first);
      auto key = std::make_pair(ub ? gen_wchar(*ub) : self, lb ? gen_wchar(*lb) : self);
      auto it = pair_index.find(key);
      if (it == pair_index.end()) {
        if (pairs.size() >= 65535) {
          *err = "too many case pairs";
          return -1;
        }
        pairs.push_back(key);
        it = pair_index.emplace(key, static_cast<uint16_t>(pairs.size())).first;
      }
      idx = it->second;
      for (const std::string *b : {ub, lb})
        if (b != nullptr)
          expansion = std::max(expansion, static_cast<double>(b->size()) / c.first.size());
    }
    add_char(ca.t, c.first, &idx);
    in_case.insert(c.first);
  }
  // A single-byte case tree covers every byte, so that the 256-entry maps
  // are made without a failed look-up.
  if (!multibyte) {
    for (int b = 0; b < 256; ++b) {
      std::string s(1, static_cast<char>(b));
      if (!in_case.count(s)) add_char(ca.t, s, &zero);
    }
  }
  out += btw_write(ca.t, form);
  out += '\n';
  out += std::to_string(pairs.size()) + "\n";
  for (size_t i = 0; i < pairs.size(); ++i) {
    put_hex32(out, pairs[i].first);
    out += ' ';
    put_hex32(out, pairs[i].second);
    out += (i + 1 == pairs.size()) ? ' ' : ((i % 4 == 3) ? '\n' : ' ');
  }
  if (pairs.empty()) out.back() = ' ';  // the factor stands on the count's line
  out += factor_text(expansion) + "\n";
  return 0;
}

// ---- LC_COLLATE ------------------------------------------------------------------

// The locale's own collation (qzsgen_collate.h), or Thai collation.
int put_collate(std::string &out, const ls_locale &src, const charmap &cm, bool thai, std::string *err,
                std::string *warn) {
  if (thai) {
    out += "thai_smo\n";
    return 0;
  }
  out += "as_specified\n";
  std::string body;
  if (gen_collate_tables(src, cm, &body, err, warn) != 0) return -1;
  out += body;
  return 0;
}

// ---- categories ------------------------------------------------------------------

void put_numeric(std::string &out, const values &v) {
  put_string(out, v.str("LC_NUMERIC", "decimal_point"));
  put_string(out, v.str("LC_NUMERIC", "thousands_sep"));
  put_grouping(out, v.ints("LC_NUMERIC", "grouping"));
  put_string(out, "+");
  put_string(out, "-");
}

void put_monetary(std::string &out, const values &v) {
  const char *m = "LC_MONETARY";
  for (const char *k : {"int_curr_symbol", "currency_symbol", "mon_decimal_point", "mon_thousands_sep"})
    put_string(out, v.str(m, k));
  put_grouping(out, v.ints(m, "mon_grouping"));
  put_string(out, v.str(m, "positive_sign"));
  put_string(out, v.str(m, "negative_sign"));
  // The source's "not available" (-1, or a value left out) is written as
  // 2147483647, which qz_localeconv shows as 127 like the empty category.
  for (const char *k : {"int_frac_digits", "frac_digits", "p_cs_precedes", "p_sep_by_space",
                        "n_cs_precedes", "n_sep_by_space", "p_sign_posn", "n_sign_posn"}) {
    long n = v.num(m, k);
    put_number(out, n < 0 ? 2147483647L : n);
  }
}

void put_list(std::string &out, const values &v, const std::vector<std::u32string> &list,
              const std::string &what) {
  put_number(out, static_cast<long>(list.size()));
  for (const std::u32string &s : list) put_string(out, v.encode(s, what));
}

// A date of an era description with its year counted as ours: the source
// counts the years before year 1 without a year 0 (-1 is the year before 1),
// ours count them on from 0 (0 is the year before 1), as the time records
// and the era-year arithmetic do. "-543/01/01" becomes "-542/01/01".
std::u32string era_date(const std::u32string &d) {
  if (d.size() < 2 || d[0] != U'-' || d[1] < U'0' || d[1] > U'9') return d;
  size_t i = 1;
  long n = 0;
  while (i < d.size() && d[i] >= U'0' && d[i] <= U'9' && n < 100000000) n = n * 10 + (d[i++] - U'0');
  if (i >= d.size() || d[i] != U'/' || n == 0) return d;
  std::string y = n == 1 ? "0" : "-" + std::to_string(n - 1);
  return std::u32string(y.begin(), y.end()) + d.substr(i);
}

// Era descriptions of the source have one name; ours carry a second name,
// which repeats the first. The era's format is rewritten as the other time
// formats are, and its dates count the years as ours.
std::u32string era_text(const std::u32string &e, std::string *warn) {
  size_t at = 0;
  size_t field[5];
  for (int f = 0; f < 4; ++f) {  // direction, offset, start, end
    at = e.find(U':', at);
    if (at == std::u32string::npos) return e;
    field[f] = ++at;
  }
  size_t name_end = e.find(U':', at);
  if (name_end == std::u32string::npos) return e;
  std::u32string name = e.substr(at, name_end - at);
  const std::u32string start = e.substr(field[1], field[2] - 1 - field[1]);
  const std::u32string end = e.substr(field[2], field[3] - 1 - field[2]);
  return e.substr(0, field[1]) + era_date(start) + U":" + era_date(end) + U":" + name + U":" +
         name + U":" + gen_time_format(e.substr(name_end + 1), warn);
}

std::string ascii(const std::u32string &s) {
  std::string o;
  for (char32_t c : s) o += c < 0x80 ? static_cast<char>(c) : '?';
  return o;
}

void put_time(std::string &out, const values &v) {
  const char *t = "LC_TIME";
  out += "gregorian\n";
  std::vector<std::u32string> abday = v.strings(t, "abday"), day = v.strings(t, "day");
  abday.resize(7);
  day.resize(7);
  for (const auto &s : abday) put_string(out, v.encode(s, "abday"));
  for (const auto &s : day) put_string(out, v.encode(s, "day"));
  put_list(out, v, v.strings(t, "abmon"), "abmon");
  put_list(out, v, v.strings(t, "mon"), "mon");
  std::vector<std::u32string> ampm = v.strings(t, "am_pm");
  ampm.resize(2);
  auto fmt = [&](const char *key) {
    std::vector<std::u32string> f = v.strings(t, key);
    return f.empty() ? std::string() : v.encode(gen_time_format(f[0], v.warn), key);
  };
  // An empty sub-format is no format at all to this system, where the C
  // library's strftime and strptime take a fallback: "%I:%M:%S %p" for an
  // empty 12-hour format, the plain format for an empty era one (read only
  // in a locale with eras). The fallback is written in its place, so that
  // "%r" and "%EX" write and read what they do there.
  auto fmt_or = [&](const char *key, const std::string &fallback) {
    const std::string f = fmt(key);
    return f.empty() ? fallback : f;
  };
  const std::string d_t_fmt = fmt("d_t_fmt"), d_fmt = fmt("d_fmt"), t_fmt = fmt("t_fmt");
  put_string(out, d_t_fmt);
  put_string(out, d_fmt);
  put_string(out, t_fmt);
  put_string(out, v.encode(ampm[0], "am_pm"));
  put_string(out, v.encode(ampm[1], "am_pm"));
  const std::string ampm_fallback = v.encode(gen_time_format(U"%I:%M:%S %p", v.warn), "t_fmt_ampm");
  put_string(out, fmt_or("t_fmt_ampm", ampm_fallback));
  std::vector<std::u32string> eras = v.strings(t, "era");
  for (auto &e : eras) e = era_text(e, v.warn);
  put_list(out, v, eras, "era");
  const bool has_eras = !eras.empty();
  put_string(out, has_eras ? fmt_or("era_d_fmt", d_fmt) : fmt("era_d_fmt"));
  put_string(out, has_eras ? fmt_or("era_t_fmt", t_fmt) : fmt("era_t_fmt"));
  put_string(out, has_eras ? fmt_or("era_d_t_fmt", d_t_fmt) : fmt("era_d_t_fmt"));
  put_list(out, v, v.strings(t, "alt_digits"), "alt_digits");
}

void put_messages(std::string &out, const values &v) {
  for (const char *k : {"yesexpr", "noexpr", "yesstr", "nostr"}) put_string(out, v.str("LC_MESSAGES", k));
}

}  // namespace

std::u32string gen_time_format(const std::u32string &fmt, std::string *warn) {
  // Conversions that read the same in both (after an optional E or O when
  // this system has that form too).
  static const std::u32string kSame = U"aAbBcCdDehHIjmMnprStuwxXyY%";
  static const std::u32string kSameE = U"cCxXyY", kSameO = U"deHImMSuwy";
  // Numeric conversions, for the '-' flag.
  static const std::u32string kNumeric = U"CdeHIjmMSuwyYkl";
  std::u32string out;
  size_t i = 0;
  while (i < fmt.size()) {
    if (fmt[i] != U'%') {
      out += fmt[i++];
      continue;
    }
    const size_t start = i++;
    bool no_pad = false;
    std::u32string dropped_flags;
    while (i < fmt.size() && (fmt[i] == U'-' || fmt[i] == U'_' || fmt[i] == U'^' || fmt[i] == U'#')) {
      if (fmt[i] == U'-') no_pad = true;
      else dropped_flags += fmt[i];
      ++i;
    }
    std::u32string width;
    while (i < fmt.size() && fmt[i] >= U'0' && fmt[i] <= U'9') width += fmt[i++];
    char32_t mod = 0;
    if (i < fmt.size() && (fmt[i] == U'E' || fmt[i] == U'O')) mod = fmt[i++];
    if (i >= fmt.size()) {
      *warn += "time format '" + ascii(fmt) + "' ends inside a conversion; the rest is dropped\n";
      break;
    }
    const char32_t c = fmt[i++];
    if (!dropped_flags.empty())
      *warn += "flags '" + ascii(dropped_flags) + "' of '" + ascii(fmt.substr(start, i - start)) +
               "' have no equivalent; dropped\n";
    // The prefix written before the conversion letter: zero padding and width
    // carry over; '-' asks for no padding, which precision 1 gives.
    std::u32string spec = U"%" + width + (no_pad && kNumeric.find(c) != std::u32string::npos ? U".1" : U"");
    if (mod != 0 && (mod == U'E' ? kSameE : kSameO).find(c) != std::u32string::npos) {
      out += spec + mod + c;
      continue;
    }
    // A modifier this system does not have for the conversion is dropped,
    // as the source's own formatter ignores it. %u and %w write one digit
    // there and two here; %C two digits there and as many as needed here.
    if (kSame.find(c) != std::u32string::npos) {
      if (!no_pad && (c == U'u' || c == U'w')) spec += U".1";
      if (!no_pad && c == U'C') spec += U".2";
      out += spec + c;
      continue;
    }
    switch (c) {
      case U'T': out += spec + U"H:" + spec + U"M:" + spec + U"S"; continue;
      case U'R': out += spec + U"H:" + spec + U"M"; continue;
      case U'F': out += spec + U"Y-%m-%d"; continue;
      case U'P': out += spec + U"p"; continue;
      case U'k': out += no_pad ? spec + U"H" : U"%" + (width.empty() ? U"2" : width) + U".1H"; continue;
      case U'l': out += no_pad ? spec + U"I" : U"%" + (width.empty() ? U"2" : width) + U".1I"; continue;
      default: break;
    }
    *warn += "time conversion '" + ascii(fmt.substr(start, i - start)) + "' has no equivalent; dropped\n";
    // One blank beside it goes too, so that "%r %Z" becomes "%r".
    if (!out.empty() && out.back() == U' ') out.pop_back();
    else if (i < fmt.size() && fmt[i] == U' ') ++i;
  }
  return out;
}

uint32_t gen_wchar(const std::string &bytes) {
  uint32_t w = 0;
  for (unsigned char b : bytes) w = w << 8 | b;
  return w;
}

int gen_lco(const ls_locale &src, const charmap &cm, const gen_lco_opts &opts, std::string *out,
            std::string *err, std::string *warn) {
  if (opts.csname.empty() || opts.csname.size() > 19) {
    *err = "code-set name '" + opts.csname + "' must have 1 to 19 characters";
    return -1;
  }
  values v{src, cm, warn};
  std::string &o = *out;
  o.clear();
  o += "FILE_TYPE=locale_object\n";
  o += "COMPILER_VERSION=11\n";
  o += "HEADER_LINES=4\n";
  o += "# " + opts.origin + "\n";
  o += opts.csname + "\n";
  o += "### LC_CTYPE\n";
  if (put_ctype(o, v, err) != 0) return -1;
  o += "### LC_COLLATE\n";
  if (put_collate(o, src, cm, opts.thai_collation, err, warn) != 0) return -1;
  o += "### LC_NUMERIC\n";
  put_numeric(o, v);
  o += "### LC_MONETARY\n";
  put_monetary(o, v);
  o += "### LC_TIME\n";
  put_time(o, v);
  o += "### LC_MESSAGES\n";
  put_messages(o, v);
  return 0;
}

std::string gen_cvo(const charmap &from, const charmap &to) {
  const int tmax = std::max(to.max_len, static_cast<int>(gen_oneway_longest(to.name)));
  const size_t esize = static_cast<size_t>(tmax) + 1;
  std::vector<unsigned char> zero(esize, 0);
  tree_ptr tr(btw_new(esize, zero.data(), btw_elem_cvo));
  double expansion = 1.0;
  for (const auto &c : from.to_ucs) {
    auto t = to.to_bytes.find(c.second);
    if (t == to.to_bytes.end() && to.name == "UTF-8" && c.second < 0x110000 &&
        (c.second < 0xD800 || c.second > 0xDFFF)) {
      // UTF-8 writes every scalar value, those its charmap leaves unassigned
      // too (GB18030 maps them all).
      const std::string b = cm_utf8_bytes(c.second);
      std::vector<unsigned char> e(esize, 0);
      e[0] = static_cast<unsigned char>(b.size() | 0x10);
      memcpy(e.data() + 1, b.data(), b.size());
      add_char(tr.t, c.first, e.data());
      expansion = std::max(expansion, static_cast<double>(b.size()) / c.first.size());
      continue;
    }
    if (t == to.to_bytes.end()) {
      size_t n = 0;
      if (const char *b = gen_oneway_bytes(to.name, c.second, &n)) {
        std::vector<unsigned char> e(esize, 0);
        e[0] = static_cast<unsigned char>(n | 0x10 | 0x20);
        memcpy(e.data() + 1, b, n);
        add_char(tr.t, c.first, e.data());
        expansion = std::max(expansion, static_cast<double>(n) / c.first.size());
      } else if (c.second >= 0xE0000 && c.second <= 0xE007F) {
        // Tag characters carry no text of their own: they convert to
        // nothing, and the conversion is lossy.
        std::vector<unsigned char> e(esize, 0);
        e[0] = 0x10 | 0x20;
        add_char(tr.t, c.first, e.data());
      } else {
        add_char(tr.t, c.first, nullptr);  // unmappable
      }
      continue;
    }
    std::vector<unsigned char> e(esize, 0);
    e[0] = static_cast<unsigned char>(t->second.size()) | 0x10;
    if (c.first.size() == 1 && c.first[0] == '\0') e[0] |= 0x08;
    bool exact = from.to_bytes.at(c.second) == c.first && to.to_ucs.at(t->second) == c.second;
    if (!exact) e[0] |= 0x20;
    memcpy(e.data() + 1, t->second.data(), t->second.size());
    add_char(tr.t, c.first, e.data());
    expansion = std::max(expansion, static_cast<double>(t->second.size()) / c.first.size());
  }
  std::string o;
  o += "FILE_TYPE=codeset_conversion_object\n";
  o += "COMPILER_VERSION=9\n";
  o += "HEADER_LINES=4\n";
  o += "# " + from.name + " to " + to.name + "\n";
  o += "0 0\n";
  o += "0000\n";
  o += std::to_string(to.min_len) + " " + std::to_string(tmax) + " 0 0 " +
       std::to_string(from.min_len) + " " + std::to_string(from.max_len) + " 0\n";
  o += factor_text(expansion) + "\n";
  o += btw_write(tr.t, from.max_len > 1 ? BTW_POOLED : BTW_NESTED);
  o += '\n';
  return o;
}

std::string gen_registry(const std::vector<std::pair<std::string, int>> &rows) {
  std::string o = "# code-set registry: code-set name and code-set number\n";
  for (const auto &r : rows) o += r.first + " " + std::to_string(r.second) + "\n";
  return o;
}
