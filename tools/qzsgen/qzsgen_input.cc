// Charmap and locale source readers of the locale data generator.
#include "tools/qzsgen/qzsgen_input.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>

namespace {

// Turns charmap and locale source text into the tables of charmap and ls_locale. Both readers load
// a whole file, cut it into lines and parse with small functions that take a position by pointer
// and move it past what they accept. cm_read fills the character tables first, then has cm_widths
// go over the same text again, because width rules look characters up in those tables.
// ls_read_file joins physical lines into logical ones, files them as statements by category, and
// calls itself for copied and included sources. Those statements stay text until ls_strings,
// ls_ints, ls_charset or ls_pairs parses them.
bool read_whole(const std::string &path, std::string *out) {
  FILE *fp;
  bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
  if (gz) {
    // The path is placed between single quotes in a shell command, so a quote inside it would end
    // the quoting early.
    if (path.find('\'') != std::string::npos) return false;
    std::string cmd = "gzip -dc '" + path + "'";
    fp = popen(cmd.c_str(), "r");
  } else {
    fp = fopen(path.c_str(), "rb");
  }
  if (fp == nullptr) return false;
  char buf[65536];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out->append(buf, n);
  // popen succeeds once the shell starts, so a missing or damaged archive shows up only here, as
  // the nonzero exit status of gzip. A file with no content counts as a failure as well.
  int rc = gz ? pclose(fp) : fclose(fp);
  return rc == 0 && !out->empty();
}

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // Empty lines are kept, so cm_read can count lines for its messages. A newline at the very end
    // of the text adds no extra empty line.
    at = nl + 1;
  }
  return lines;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// <Uxxxx> at s[i]: the value, i moved past '>'. false when not such a symbol.
bool read_usym(const std::string &s, size_t *i, uint32_t *v) {
  size_t p = *i;
  if (p + 2 >= s.size() || s[p] != '<' || s[p + 1] != 'U') return false;
  p += 2;
  uint32_t val = 0;
  int digits = 0;
  // Eight hex digits fill the 32 bits of val, so the loop stops there. A ninth digit then fails
  // the test for '>' below.
  while (p < s.size() && hexval(s[p]) >= 0 && digits < 8) {
    val = val * 16 + static_cast<uint32_t>(hexval(s[p]));
    ++p;
    ++digits;
  }
  // At least four digits are required: <U0041> gives 0x41, <U41> is refused. On failure neither *i
  // nor *v has changed, so a caller can go on to read the same text as plain characters.
  if (digits < 4 || p >= s.size() || s[p] != '>') return false;
  *i = p + 1;
  *v = val;
  return true;
}

// Byte form of a charmap line: esc followed by x hex, d decimal or octal.
bool read_bytes(const std::string &s, size_t *i, char esc, std::string *out) {
  size_t p = *i;
  out->clear();
  // Escapes must follow each other directly, and the first character that is not esc ends the byte
  // form. With '/' as esc, "/xa1/xfe x" gives the two bytes A1 FE and "/d66" gives the single byte
  // 42.
  while (p < s.size() && s[p] == esc) {
    ++p;
    if (p >= s.size()) return false;
    unsigned v = 0;
    if (s[p] == 'x') {
      ++p;
      int n = 0;
      while (n < 2 && p < s.size() && hexval(s[p]) >= 0) v = v * 16 + hexval(s[p++]), ++n;
      if (n == 0) return false;
    } else if (s[p] == 'd') {
      ++p;
      int n = 0;
      while (n < 3 && p < s.size() && s[p] >= '0' && s[p] <= '9') v = v * 10 + (s[p++] - '0'), ++n;
      if (n == 0) return false;
    } else {
      int n = 0;
      while (n < 3 && p < s.size() && s[p] >= '0' && s[p] <= '7') v = v * 8 + (s[p++] - '0'), ++n;
      if (n == 0) return false;
    }
    // Three decimal digits can reach 999 and three octal digits 511, neither of which fits a byte.
    if (v > 255) return false;
    out->push_back(static_cast<char>(v));
  }
  *i = p;
  return !out->empty() && out->size() <= 4;
}

// emplace leaves an existing entry alone, so on duplicates both maps keep the first mapping while
// chars records every line. min_len starts at 4 and max_len at 0, so the first character added
// sets real bounds.
void cm_add(charmap *cm, const std::string &bytes, uint32_t ucs) {
  cm->chars.push_back({bytes, ucs});
  cm->to_bytes.emplace(ucs, bytes);
  cm->to_ucs.emplace(bytes, ucs);
  int n = static_cast<int>(bytes.size());
  if (n < cm->min_len) cm->min_len = n;
  if (n > cm->max_len) cm->max_len = n;
}

// The WIDTH section after the character map: rules over byte ranges,
// applied in order; the characters left with width 2 are kept. Rules that
// name a character the map lacks are skipped.
void cm_widths(const std::string &text, char comment, charmap *cm) {
  // Holds the latest width given to each byte form. Collecting before filling double_width lets a
  // later rule with width 1 take a character out again.
  std::map<std::string, int> width;
  bool in_width = false;
  for (const std::string &raw : split_lines(text)) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == comment) continue;
    if (!in_width) {
      in_width = line == "WIDTH";
      continue;
    }
    if (line == "END WIDTH") break;
    size_t i = 0;
    uint32_t first, last;
    if (!read_usym(line, &i, &first)) continue;
    last = first;
    // Two or more dots introduce the end of the range, since the loop below passes over the whole
    // run of them.
    if (line.compare(i, 2, "..") == 0) {
      size_t j = i;
      while (j < line.size() && line[j] == '.') ++j;
      if (!read_usym(line, &j, &last)) continue;
      i = j;
    }
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size() || line[i] < '0' || line[i] > '9') continue;
    const int w = atoi(line.c_str() + i);
    auto a = cm->to_bytes.find(first), b = cm->to_bytes.find(last);
    if (a == cm->to_bytes.end() || b == cm->to_bytes.end()) continue;
    const std::string &from = a->second, &to = b->second;
    if (to.size() != from.size()) continue;
    // to_ucs is ordered byte by byte, so longer or shorter forms can lie between the two ends: a
    // three-byte form starting A1 A2 falls between A1 A1 and B0 A1. The size test leaves those
    // out. If the end sorts before the start, the loop ends at once.
    for (auto it = cm->to_ucs.lower_bound(from); it != cm->to_ucs.end() && it->first <= to; ++it)
      if (it->first.size() == from.size()) width[it->first] = w;
  }
  for (const auto &kv : width)
    if (kv.second == 2) cm->double_width.insert(kv.first);
}

}  // namespace

// The lead byte carries the length and the top bits, and each following byte carries six more.
// U+5E74 takes the three-byte branch: 0x5, 0x39 and 0x34 become E5 B9 B4.
std::string cm_utf8_bytes(uint32_t u) {
  std::string s;
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | (u >> 6));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    s += static_cast<char>(0xE0 | (u >> 12));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (u >> 18));
    s += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s;
}

// The header lines before CHARMAP set the name, escape and comment characters that the rest of the
// file is read with. *cm is reset only after the file has been read, and a later failure can leave
// it partly filled.
int cm_read(const std::string &path, charmap *cm, std::string *err) {
  std::string text;
  if (!read_whole(path, &text)) {
    *err = "cannot read charmap " + path;
    return -1;
  }
  *cm = charmap();
  char esc = '\\', comment = '#';
  bool in_map = false;
  int lineno = 0;
  for (const std::string &raw : split_lines(text)) {
    ++lineno;
    std::string line = trim(raw);
    if (line.empty() || line[0] == comment) continue;
    if (!in_map) {
      if (line.rfind("<code_set_name>", 0) == 0) cm->name = trim(line.substr(15));
      else if (line.rfind("<escape_char>", 0) == 0) esc = trim(line.substr(13))[0];
      else if (line.rfind("<comment_char>", 0) == 0) comment = trim(line.substr(14))[0];
      else if (line == "CHARMAP") in_map = true;
      continue;
    }
    // Stopping here keeps the WIDTH lines, which also begin with <Uxxxx>, from being parsed as
    // characters.
    if (line == "END CHARMAP") break;
    size_t i = 0;
    uint32_t first, last;
    if (!read_usym(line, &i, &first)) continue;  // symbolic names without a value
    last = first;
    if (line.compare(i, 2, "..") == 0) {
      size_t j = i;
      while (j < line.size() && line[j] == '.') ++j;
      // A backward range must be refused, because the loop that expands it stops only when u
      // equals last.
      if (!read_usym(line, &j, &last) || last < first) {
        *err = path + ":" + std::to_string(lineno) + ": bad range";
        return -1;
      }
      i = j;
    }
    while (i < line.size() && is_blank(line[i])) ++i;
    std::string bytes;
    if (!read_bytes(line, &i, esc, &bytes)) {
      *err = path + ":" + std::to_string(lineno) + ": bad byte form";
      return -1;
    }
    // A range steps the byte form as a big-endian number; in UTF-8 each
    // value takes its own encoding.
    const bool utf8 = cm->name == "UTF-8";
    // The end is tested after the character is added, so both ends are included and a range ending
    // at the largest 32-bit value still stops.
    for (uint32_t u = first;; ++u) {
      cm_add(cm, utf8 ? cm_utf8_bytes(u) : bytes, u);
      if (u == last) break;
      // Adds one from the last byte backwards, going on to the byte before only when FF wraps to
      // 00. From A1 FE the next forms are A1 FF and then A2 00. The length of the form stays the
      // same.
      for (size_t k = bytes.size(); k-- > 0;) {
        unsigned char b = static_cast<unsigned char>(bytes[k]);
        bytes[k] = static_cast<char>(b + 1);
        if (b != 0xFF) break;
      }
    }
  }
  if (cm->name.empty() || cm->chars.empty()) {
    *err = "no characters or no name in charmap " + path;
    return -1;
  }
  // Runs last, since a rule whose characters are not yet in to_bytes would be skipped. It gets the
  // comment character the header settled on.
  cm_widths(text, comment, cm);
  return 0;
}

// ---- locale sources -----------------------------------------------------------

namespace {

// ls_read_file stores statements for these categories only. Other LC_ sections are still tracked
// up to their END line, so their content is passed over.
const std::set<std::string> kCategories = {"LC_CTYPE",    "LC_COLLATE", "LC_NUMERIC",
                                           "LC_MONETARY", "LC_TIME",    "LC_MESSAGES"};

// Strips a comment that starts outside a string; keeps escape pairs.
// *quoted carries whether a string is open from the line before.
std::string strip_comment(const std::string &line, char esc, char comment, bool *quoted) {
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Skipping the escaped character as well keeps an escaped quote from toggling *quoted and an
    // escaped comment character from cutting the line.
    if (c == esc) {
      ++i;
      continue;
    }
    if (c == '"') *quoted = !*quoted;
    else if (c == comment && !*quoted) return line.substr(0, i);
  }
  return line;
}

void skip_sp(const std::string &s, size_t *i);
uint32_t utf8_at(const std::string &s, size_t *i);

// One replacement list of a transliteration line: ';'-separated quoted
// strings or runs of <Uxxxx> symbols.
bool translit_alts(const std::string &s, size_t i, char esc, std::vector<std::u32string> *out) {
  out->clear();
  for (;;) {
    skip_sp(s, &i);
    std::u32string v;
    if (i < s.size() && s[i] == '"') {
      ++i;
      for (;;) {
        if (i >= s.size()) return false;
        uint32_t u;
        if (s[i] == '"') {
          ++i;
          break;
        }
        // A '<' that does not start a valid symbol falls through and is taken as an ordinary
        // character.
        if (s[i] == '<' && read_usym(s, &i, &u)) v.push_back(u);
        else if (s[i] == esc && i + 1 < s.size()) ++i, v.push_back(utf8_at(s, &i));
        else v.push_back(utf8_at(s, &i));
      }
    } else {
      uint32_t u;
      while (i < s.size() && read_usym(s, &i, &u)) v.push_back(u);
      // An unquoted alternative needs at least one symbol, whereas a quoted "" is accepted and
      // stands for an empty replacement.
      if (v.empty()) return false;
    }
    out->push_back(v);
    skip_sp(s, &i);
    if (i >= s.size()) return true;
    if (s[i] != ';') return false;
    ++i;
  }
}

int ls_read_file(const std::string &dir, const std::string &name, ls_locale *loc,
                 const std::string *only, int depth, std::string *err);

// A transliteration statement of LC_CTYPE: an include of another file's
// table, default_missing, or one character's replacements.
int translit_stmt(const std::string &dir, const std::string &key, const std::string &rest, char esc,
                  ls_locale *loc, int depth, std::string *err) {
  if (key == "include") {
    std::vector<std::u32string> names;
    // Only the first name of the list is used. An include without a usable name is ignored, but a
    // named file that cannot be read makes the whole read fail.
    if (!translit_alts(rest, 0, esc, &names) || names.empty() || names[0].empty()) return 0;
    std::string target;
    for (char32_t c : names[0]) target.push_back(static_cast<char>(c));
    std::string ct = "LC_CTYPE";
    return ls_read_file(dir, target, loc, &ct, depth + 1, err);
  }
  std::string line = key + " " + rest;
  size_t i = 0;
  uint32_t u;
  if (key == "default_missing") {
    std::vector<std::u32string> alts;
    // The first definition met wins. Includes are read where they stand, so one placed earlier
    // takes precedence over a later line of the including file.
    if (!loc->has_default_missing && translit_alts(rest, 0, esc, &alts) && !alts.empty()) {
      loc->default_missing = alts[0];
      loc->has_default_missing = true;
    }
    return 0;
  }
  // The symbol must span the whole key. For "<U0041><U0042>" i stops at 7 while the key has 14
  // characters, so the line is skipped.
  if (!read_usym(line, &i, &u) || i != key.size()) return 0;  // multi-character keys are not used
  std::vector<std::u32string> alts;
  if (translit_alts(line, i, esc, &alts)) loc->translit.emplace(u, alts);
  return 0;
}

int ls_read_file(const std::string &dir, const std::string &name, ls_locale *loc,
                 const std::string *only, int depth, std::string *err) {
  // This is also what ends a file that copies itself, directly or through others: nothing records
  // the names already open. Depths 0 to 8 are read and the next one fails.
  if (depth > 8) {
    *err = "copy nesting too deep at " + name;
    return -1;
  }
  // Names also come from copy and include lines. Refusing a slash means "../etc/x" fails before a
  // file is opened.
  if (name.empty() || name.find('/') != std::string::npos) {
    *err = "bad locale source name '" + name + "'";
    return -1;
  }
  std::string text;
  if (!read_whole(dir + "/" + name, &text)) {
    *err = "cannot read locale source " + dir + "/" + name;
    return -1;
  }
  char esc = '\\', comment = '#';
  std::vector<std::string> lines = split_lines(text);
  // Logical lines, as localedef reads them: a line that begins with the
  // comment character is a comment only where a logical line begins; a
  // continuation line is text whatever it begins with (zh_TW continues a
  // time format with a line that begins with '%', its comment character).
  // A comment runs to the end of its physical line, and an escape character
  // ending that line still continues the logical line (uk_UA writes
  // "...";  %nd  / between the names of a list). Strings may run over a
  // continuation: the quoting carries from line to line.
  std::vector<std::string> logical;
  std::string cur;
  bool cont = false, quoted = false;
  for (const std::string &raw : lines) {
    // A continuation keeps its leading blanks because they may belong to a string that is still
    // open.
    std::string t = cont ? raw : trim(raw);
    if (!cont) {
      if (t.rfind("escape_char", 0) == 0 && t.size() > 11 && is_blank(t[11])) {
        esc = trim(t.substr(11))[0];
        continue;
      }
      if (t.rfind("comment_char", 0) == 0 && t.size() > 12 && is_blank(t[12])) {
        comment = trim(t.substr(12))[0];
        continue;
      }
      if (!t.empty() && t[0] == comment) continue;
    }
    while (!t.empty() && is_blank(t.back())) t.pop_back();
    // Counts the escape characters at the end of the line. An odd count means the last one is
    // unpaired and continues the line; an even count, such as "//", is made of escaped escapes and
    // ends it.
    size_t tail = 0;
    while (tail < t.size() && t[t.size() - 1 - tail] == esc) ++tail;
    bool more = (tail % 2) == 1;
    if (more) t.pop_back();
    // Quoting starts afresh with each logical line, so an unclosed string cannot hide comments in
    // the statements after it.
    if (!cont) quoted = false;
    cur += strip_comment(t, esc, comment, &quoted);
    if (more) {
      cont = true;
      continue;
    }
    cont = false;
    logical.push_back(trim(cur));
    cur.clear();
  }
  // A file whose last line ends in an escape still delivers what was joined so far.
  if (!cur.empty()) logical.push_back(trim(cur));

  std::string cat;
  bool translit = false;
  for (const std::string &l : logical) {
    std::string t = trim(l);
    if (t.empty()) continue;
    size_t sp = 0;
    while (sp < t.size() && !is_blank(t[sp])) ++sp;
    std::string key = t.substr(0, sp);
    std::string rest = trim(t.substr(sp));
    if (cat.empty()) {
      // The category is marked present even if it turns out to hold no statements. When only is
      // set, other categories are entered but not marked.
      if (key.rfind("LC_", 0) == 0 && rest.empty()) {
        cat = key;
        if (kCategories.count(cat) && (only == nullptr || *only == cat)) loc->cats[cat].present = true;
      }
      continue;
    }
    if (key == "END") {
      if (rest == cat) cat.clear();
      translit = false;
      continue;
    }
    // Must come after the END test, or a skipped category would never be closed.
    if (!kCategories.count(cat) || (only != nullptr && *only != cat)) continue;
    if (key == "translit_start") {
      translit = true;
      continue;
    }
    if (translit) {
      if (key == "translit_end") translit = false;
      else if (cat == "LC_CTYPE" && translit_stmt(dir, key, rest, esc, loc, depth, err) != 0) return -1;
      continue;
    }
    if (key == "copy") {
      std::vector<std::u32string> names;
      ls_stmt st{key, rest, esc};
      if (ls_strings(st, &names) != 0 || names.size() != 1) {
        *err = name + ": bad copy in " + cat;
        return -1;
      }
      std::string target;
      for (char32_t c : names[0]) target.push_back(static_cast<char>(c));
      std::string c2 = cat;
      // The copied statements are appended at this point, ahead of the ones that follow here.
      // ls_find takes the last match, so a local line after the copy overrides it.
      if (ls_read_file(dir, target, loc, &c2, depth + 1, err) != 0) return -1;
      continue;
    }
    // The escape character goes with the statement because a copied file may declare a different
    // one.
    loc->cats[cat].stmts.push_back({key, rest, esc});
  }
  return 0;
}

void skip_sp(const std::string &s, size_t *i) {
  while (*i < s.size() && is_blank(s[*i])) ++*i;
}

// One UTF-8 character at s[i] (plain bytes inside strings).
uint32_t utf8_at(const std::string &s, size_t *i) {
  unsigned char c = static_cast<unsigned char>(s[*i]);
  int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  uint32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  ++*i;
  for (int k = 1; k < n && *i < s.size(); ++k) v = v << 6 | (static_cast<unsigned char>(s[(*i)++]) & 0x3F);
  return v;
}

}  // namespace

// The result is cleared here and not in ls_read_file, whose nested calls add to the same object.
// The null filter admits all categories in use.
int ls_read(const std::string &dir, const std::string &name, ls_locale *loc, std::string *err) {
  *loc = ls_locale();
  return ls_read_file(dir, name, loc, nullptr, 0, err);
}

// The pointer leads into cat.stmts, so it holds only until that vector changes.
const ls_stmt *ls_find(const ls_category &cat, const std::string &key) {
  const ls_stmt *found = nullptr;
  for (const ls_stmt &s : cat.stmts)
    if (s.key == key) found = &s;  // a later definition overrides a copied one
  return found;
}

// Each item must be quoted, so an empty rest or a trailing ';' gives -1. After a failure *out can
// still hold the items read before it.
int ls_strings(const ls_stmt &st, std::vector<std::u32string> *out) {
  const std::string &s = st.rest;
  out->clear();
  size_t i = 0;
  for (;;) {
    skip_sp(s, &i);
    if (i >= s.size() || s[i] != '"') return -1;
    ++i;
    std::u32string v;
    for (;;) {
      if (i >= s.size()) return -1;
      char c = s[i];
      if (c == '"') {
        ++i;
        break;
      }
      uint32_t u;
      if (c == '<' && read_usym(s, &i, &u)) {
        v.push_back(u);
      } else if (c == st.esc) {
        if (i + 1 >= s.size()) return -1;
        ++i;
        v.push_back(utf8_at(s, &i));
      } else {
        v.push_back(utf8_at(s, &i));
      }
    }
    out->push_back(v);
    skip_sp(s, &i);
    if (i >= s.size()) return 0;
    if (s[i] != ';') return -1;
    ++i;
  }
}

int ls_ints(const std::string &rest, std::vector<long> *out) {
  out->clear();
  size_t i = 0;
  for (;;) {
    skip_sp(rest, &i);
    size_t b = i;
    if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    // Refuses an item without digits, including a lone sign. That also rejects an empty list and a
    // trailing ';'.
    if (i == b || (i == b + 1 && (rest[b] == '-' || rest[b] == '+'))) return -1;
    out->push_back(strtol(rest.substr(b, i - b).c_str(), nullptr, 10));
    skip_sp(rest, &i);
    if (i >= rest.size()) return 0;
    if (rest[i] != ';') return -1;
    ++i;
  }
}

int ls_charset(const std::string &rest, std::vector<uint32_t> *out) {
  out->clear();
  size_t i = 0;
  for (;;) {
    skip_sp(rest, &i);
    uint32_t a, b;
    if (!read_usym(rest, &i, &a)) return -1;
    b = a;
    // Exactly two dots are accepted here, unlike in charmaps: with three, read_usym meets a '.'
    // and fails.
    if (rest.compare(i, 2, "..") == 0) {
      i += 2;
      if (!read_usym(rest, &i, &b) || b < a) return -1;
    }
    for (uint32_t u = a;; ++u) {
      out->push_back(u);
      if (u == b) break;
    }
    skip_sp(rest, &i);
    if (i >= rest.size()) return 0;
    if (rest[i] != ';') return -1;
    ++i;
  }
}

// Blanks may surround the comma and the pair as a whole, but not follow '(' or precede ')'.
int ls_pairs(const std::string &rest, std::vector<std::pair<uint32_t, uint32_t>> *out) {
  out->clear();
  size_t i = 0;
  for (;;) {
    skip_sp(rest, &i);
    uint32_t a, b;
    if (i >= rest.size() || rest[i] != '(') return -1;
    ++i;
    if (!read_usym(rest, &i, &a)) return -1;
    skip_sp(rest, &i);
    if (i >= rest.size() || rest[i] != ',') return -1;
    ++i;
    skip_sp(rest, &i);
    if (!read_usym(rest, &i, &b)) return -1;
    if (i >= rest.size() || rest[i] != ')') return -1;
    ++i;
    out->push_back({a, b});
    skip_sp(rest, &i);
    if (i >= rest.size()) return 0;
    if (rest[i] != ';') return -1;
    ++i;
  }
}
