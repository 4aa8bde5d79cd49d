// LC_COLLATE weight tables of the locale data generator.
#include "tools/qzsgen/qzsgen_collate.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <list>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "tools/bytetree_writer/btw_writer.h"
#include "tools/qzsgen/qzsgen_data.h"

namespace {

// Weight words and their bounds in the tables.
constexpr uint16_t kIgnore = 1;
// Flag of a word whose low 14 bits are an expansion's number instead of a weight.
constexpr uint16_t kExpansion = 0x4000;
// Flag added to a weight that several characters share and that their codes then tell apart.
constexpr uint16_t kTwoPart = 0x8000;
constexpr int kFirstWeight = 2;
// The largest value below both flag bits; with 0 and 1 kept out, a level has 16382 weights.
constexpr int kLastWeight = 0x3FFF;
constexpr int kMaxLevels = 8;
// An expansion's length is written as a single hex digit.
constexpr int kMaxExpansionChars = 15;
// An index is stored as a 2-byte tree element.
constexpr int kMaxIndex = 65535;

// A position in the order: (entry number + 1) << 32 | the code point + 1 of
// an undefined character placed at UNDEFINED, 0 for the entry itself.
// Without UNDEFINED the characters the order omits are ignored at every
// level but the last, where they all weigh position 1, below every entry.
typedef uint64_t pos_t;
// Vectors compare element by element and a prefix sorts before its extensions, so a map keyed by
// seq_t walks the weight lists in collation order.
typedef std::vector<pos_t> seq_t;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "<Uxxxx>" with 4 to 8 hex digits: its value. The same character may be
// written with 4 or 8 digits; names are kept in one form.
bool ucs_name(const std::string &n, uint32_t *u) {
  if (n.size() < 7 || n.size() > 11 || n[0] != '<' || n[1] != 'U' || n.back() != '>') return false;
  for (size_t i = 2; i + 1 < n.size(); ++i)
    if (!is_hex(n[i])) return false;
  *u = static_cast<uint32_t>(strtoul(n.substr(2, n.size() - 3).c_str(), nullptr, 16));
  return true;
}

// The one form used as key for characters: <U00000041> and <U0041> both become <U0041>.
std::string ucs_text(uint32_t u) {
  char buf[16];
  snprintf(buf, sizeof buf, u > 0xFFFF ? "<U%08X>" : "<U%04X>", u);
  return buf;
}

std::string norm_name(const std::string &n) {
  uint32_t u;
  return ucs_name(n, &u) ? ucs_text(u) : n;
}

// The <...> names of a text, in order ("<a><b>", "\"<a><b>\"").
bool names_of(const std::string &t, std::vector<std::string> *out) {
  // An empty text gives true with an empty list, so callers test for that themselves. When false
  // is returned, names read before the bad spot remain in *out.
  out->clear();
  size_t i = 0;
  std::string s = t;
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  while (i < s.size()) {
    if (s[i] == ' ' || s[i] == '\t') {
      ++i;
      continue;
    }
    if (s[i] != '<') return false;
    size_t e = s.find('>', i);
    if (e == std::string::npos) return false;
    out->push_back(norm_name(s.substr(i, e - i + 1)));
    i = e + 1;
  }
  return true;
}

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// ';'-separated fields outside quotes.
std::vector<std::string> fields(const std::string &s) {
  std::vector<std::string> f;
  std::string cur;
  bool q = false;
  for (char c : s) {
    if (c == '"') q = !q;
    if (c == ';' && !q) {
      f.push_back(trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last field is pushed even when empty, so an empty string yields one empty field, not none.
  f.push_back(trim(cur));
  return f;
}

// One weight of an entry at one level, as written: IGNORE, the names of a
// list, or ".." (the character itself, inside an ellipsis).
struct weight_src {
  bool ignore = false;
  bool self = false;  // omitted or "..": the entry itself
  std::vector<std::string> names;
};

// The weight list may be shorter than the number of levels; a level without a weight uses the
// entry itself.
struct entry {
  std::string name;  // normalised; ".." for an ellipsis, "UNDEFINED"
  std::vector<weight_src> w;
  int section = 0;
};

struct section {
  std::vector<std::string> dirs;  // "forward", "backward,position", ...
};

// The result of parse: entries in final order, with levels being the largest direction count of
// any section. An entry can't exist without a section, so a non-empty order implies at least one
// level.
struct parsed {
  std::vector<entry> order;
  std::vector<section> sections;
  std::map<std::string, std::vector<std::string>> elements;  // name -> characters
  int levels = 0;
};

// Adds a warning once for each set passed as `said`, so a problem that many entries share doesn't
// flood the output.
void note(std::string *warn, std::set<std::string> *said, const std::string &line) {
  if (said->insert(line).second) *warn += line + "\n";
}

// Replays the category's statements in order, keeping the entries in a linked list and their
// positions by name, so that later statements can move or replace an entry anywhere. Statements it
// can't follow become warnings; only too many levels give -1.
int parse(const ls_category &cat, parsed *p, std::string *err, std::string *warn) {
  std::list<entry> order;
  std::unordered_map<std::string, std::list<entry>::iterator> where;
  // New entries go in front of this iterator. A list insert leaves it where it is, so consecutive
  // entries keep their written order even in the middle of the list.
  auto insert_at = order.end();
  std::set<std::string> defined, said;
  std::vector<int> cond;  // per open ifdef: 1 taking, 0 skipping, 2 done
  int cur_section = -1;
  std::string last_name;
  entry ellipsis;
  bool has_ellipsis = false;
  uint32_t ellipsis_from = 0;
  auto active = [&] {
    for (int c : cond)
      if (c != 1) return false;
    return true;
  };
  for (const ls_stmt &st : cat.stmts) {
    const std::string &k = st.key;
    if (k == "ifdef" || k == "ifndef") {
      // A conditional inside skipped text starts as done (2), so none of its own branches can
      // become active.
      if (!active()) cond.push_back(2);
      else cond.push_back((defined.count(trim(st.rest)) != 0) == (k == "ifdef") ? 1 : 0);
      continue;
    }
    if (k == "else" || k == "elifdef" || k == "elifndef") {
      if (cond.empty()) continue;
      int &c = cond.back();
      // A branch was taken, so the later ones of this conditional are skipped. From 0, else always
      // takes and the elif forms test their name; 2 stays 2.
      if (c == 1) c = 2;
      else if (c == 0)
        c = k == "else" ? 1 : (defined.count(trim(st.rest)) != 0) == (k == "elifdef") ? 1 : 0;
      continue;
    }
    if (k == "endif") {
      if (!cond.empty()) cond.pop_back();
      continue;
    }
    // Conditionals are handled above this test, so that nested ones are still matched with their
    // endif in skipped text.
    if (!active()) continue;
    if (k == "define") {
      defined.insert(trim(st.rest));
    } else if (k == "collating-symbol" || k == "script") {
      // A symbol has a place only where the order names it.
    } else if (k == "collating-element") {
      // For example, <c-h> from "<U0063><U0068>" stores two character names under <c-h>.
      std::string r = st.rest;
      size_t sp = r.find_first_of(" \t");
      size_t from = r.find("from");
      std::vector<std::string> chars;
      if (sp == std::string::npos || from == std::string::npos ||
          !names_of(trim(r.substr(from + 4)), &chars) || chars.empty()) {
        note(warn, &said, "LC_COLLATE element '" + r + "' cannot be read; left out");
        continue;
      }
      p->elements[norm_name(r.substr(0, sp))] = chars;
    } else if (k == "order_start") {
      section s;
      std::vector<std::string> f = fields(st.rest);
      size_t i = 0;
      // A first field in angle brackets is the section's name, not a direction:
      // <A>;forward;backward has two levels.
      if (!f.empty() && !f[0].empty() && f[0][0] == '<') i = 1;
      for (; i < f.size(); ++i) s.dirs.push_back(f[i]);
      // Reached when only a section name was given. An order_start with no operands has one empty
      // field instead, which counts as a level and later reads as forward.
      if (s.dirs.empty()) s.dirs.push_back("forward");
      if (static_cast<int>(s.dirs.size()) > kMaxLevels) {
        *err = "LC_COLLATE has " + std::to_string(s.dirs.size()) + " levels; at most 8 are held";
        return -1;
      }
      p->levels = std::max(p->levels, static_cast<int>(s.dirs.size()));
      p->sections.push_back(s);
      cur_section = static_cast<int>(p->sections.size()) - 1;
      insert_at = order.end();
    } else if (k == "order_end") {
      insert_at = order.end();
    } else if (k == "reorder-after") {
      auto it = where.find(norm_name(trim(st.rest)));
      if (it == where.end()) {
        note(warn, &said, "LC_COLLATE reorder-after " + trim(st.rest) + " names no entry; entries added at the end");
        insert_at = order.end();
      } else {
        // Insertion goes before insert_at, so it must be the entry after the named one.
        insert_at = std::next(it->second);
      }
    } else if (k == "reorder-end") {
      insert_at = order.end();
    } else if (k == "reorder-sections-after" || k == "reorder-sections-end" ||
               k == "symbol-equivalence") {
      note(warn, &said, "LC_COLLATE " + k + " is not followed");
    } else if (k == "UNDEFINED" || k == ".." || (!k.empty() && k[0] == '<')) {
      // Entries before any order_start get an implicit one-level forward section. order_end
      // doesn't reset cur_section, so entries added by a later reorder-after belong to the section
      // last opened.
      if (cur_section < 0) {
        p->sections.push_back(section{{"forward"}});
        p->levels = std::max(p->levels, 1);
        cur_section = static_cast<int>(p->sections.size()) - 1;
      }
      entry e;
      e.name = k == ".." ? k : norm_name(k);
      e.section = cur_section;
      std::vector<std::string> f = st.rest.empty() ? std::vector<std::string>() : fields(st.rest);
      for (const std::string &t : f) {
        weight_src w;
        if (t == "IGNORE") w.ignore = true;
        else if (t == ".." || t.empty()) w.self = true;
        else if (!names_of(t, &w.names) || w.names.empty()) {
          note(warn, &said, "LC_COLLATE weight '" + t + "' of " + k + " cannot be read; taken as the entry itself");
          // names_of may have stored some names before it failed; they must not survive beside
          // self.
          w.names.clear();
          w.self = true;
        }
        e.w.push_back(w);
      }
      if (e.name == "..") {
        // The characters between the entries around it, placed when the
        // next entry is read.
        if (!ucs_name(last_name, &ellipsis_from)) {
          note(warn, &said, "LC_COLLATE ellipsis after " + last_name + " is not between characters; left out");
          continue;
        }
        ellipsis = e;
        has_ellipsis = true;
        continue;
      }
      // Fills the pending ellipsis before this entry is inserted, so the filled characters land in
      // front of it. Both ends are excluded: <U0041>, .., <U0044> adds U+0042 and U+0043.
      if (has_ellipsis) {
        has_ellipsis = false;
        uint32_t to;
        if (!ucs_name(e.name, &to) || to <= ellipsis_from) {
          note(warn, &said, "LC_COLLATE ellipsis before " + e.name + " is not between characters; left out");
        } else {
          for (uint32_t u = ellipsis_from + 1; u < to; ++u) {
            // Each filled character inherits the ellipsis line's weights: ".." makes it weigh as
            // itself, while a written name gives the whole range that same weight.
            entry x = ellipsis;
            x.name = ucs_text(u);
            if (where.count(x.name)) continue;  // named on its own before
            where[x.name] = order.insert(insert_at, x);
          }
        }
      }
      // A name given again moves to the new place with its new weights.
      auto old = where.find(e.name);
      if (old != where.end()) {
        // The old entry may be the one insert_at points to, as when reorder-after <a> is followed
        // by the entry already behind <a>. Stepping past it first keeps the iterator valid after
        // the erase.
        if (insert_at == old->second) ++insert_at;
        order.erase(old->second);
      }
      where[e.name] = order.insert(insert_at, e);
      last_name = e.name;
    } else {
      note(warn, &said, "LC_COLLATE statement '" + k + "' is not followed");
    }
  }
  for (entry &e : order) p->order.push_back(std::move(e));
  return 0;
}

// One item of the code set: a character or a collating element.
struct item {
  std::string bytes;          // the character's bytes; empty for an element
  std::vector<uint32_t> chars;  // an element's characters (wide values)
  uint32_t code = 0;          // wide value (1 for an element)
  // Code point from the character map; stays 0 for an element.
  uint32_t ucs = 0;
  int entry = -1;             // its entry, or -1
  pos_t self = 0;             // its own position
  // One word per level, appended level by level. Items with equal lists share a collation index.
  std::vector<uint16_t> words;
};

}  // namespace

// Writes the tables for plain code order. It serves sources without order entries and also orders
// that turn out to rank the characters as their bytes.
std::string gen_collate_codeset_order(const charmap &cm) {
  std::string out;
  uint16_t zero = 0;
  const bool multibyte = cm.max_len > 1;
  btw_tree *co = btw_new(2, &zero, btw_elem_hex16);
  for (const auto &c : cm.to_ucs) {
    // A single-byte character stores its byte as index; in a multibyte set the null element below
    // selects the tree's default, 0.
    uint16_t idx = multibyte ? 0 : static_cast<unsigned char>(c.first[0]);
    btw_add(co, reinterpret_cast<const unsigned char *>(c.first.data()), c.first.size(),
            multibyte ? nullptr : &idx);
  }
  out += btw_write(co, multibyte ? BTW_POOLED : BTW_NESTED);
  btw_delete(co);
  out += '\n';
  // Single-byte characters take their byte as collation index and weigh
  // byte + 2; multibyte characters share index 0, whose weight 0x8002 makes
  // the character's own code decide.
  int high = multibyte ? 0 : 255;
  // Highest weight without flags: 255 + 2 = 257 for single bytes, and the low part of 0x8002,
  // which is 2, otherwise.
  int top_weight = multibyte ? 2 : 257;
  // Same fields as the header in gen_collate_tables: here 1 for code order, then highest index,
  // one level, no elements, no expansions and top weight. The next line is the direction, forward.
  out += "1 " + std::to_string(high) + " 1 0 0 " + std::to_string(top_weight) + "\n";
  out += "0001\n";
  char buf[16];
  for (int i = 0; i <= high; ++i) {
    snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(multibyte ? 0x8002 : i + 2));
    out += buf;
    out += (i % 16 == 15 || i == high) ? '\n' : ' ';
  }
  return out;
}

// Turns the parsed order into tables. Each character and element gets a list of positions per
// level; the distinct lists of a level are ranked to 16-bit words; items with equal words over all
// levels share an index; then the tree and the tables are written. Returns -1 with *err set when a
// limit is passed, and *out is not touched in that case.
int gen_collate_tables(const ls_locale &src, const charmap &cm, std::string *out, std::string *err,
                       std::string *warn) {
  auto cat_it = src.cats.find("LC_COLLATE");
  parsed p;
  if (cat_it != src.cats.end() && parse(cat_it->second, &p, err, warn) != 0) return -1;
  if (p.order.empty()) {
    *out = gen_collate_codeset_order(cm);
    return 0;
  }
  std::set<std::string> said;
  const int L = p.levels;
  std::unordered_map<std::string, int> pos_of;
  int undefined_at = -1;
  for (size_t i = 0; i < p.order.size(); ++i) {
    pos_of[p.order[i].name] = static_cast<int>(i);
    if (p.order[i].name == "UNDEFINED") undefined_at = static_cast<int>(i);
  }
  // The + 1 keeps even the first entry above position 1, which marks characters the order omits.
  // The low 32 bits stay free for characters placed at UNDEFINED.
  auto pos_at = [](int entry_no) { return static_cast<pos_t>(entry_no + 1) << 32; };

  std::vector<item> items;
  std::map<std::string, size_t> item_of_bytes;
  size_t undefined_count = 0;
  for (const auto &c : cm.to_ucs) {
    item it;
    it.bytes = c.first;
    it.code = gen_wchar(c.first);
    it.ucs = c.second;
    auto f = pos_of.find(ucs_text(c.second));
    if (f != pos_of.end()) {
      it.entry = f->second;
      it.self = pos_at(f->second);
    } else {
      it.entry = undefined_at;
      // With UNDEFINED as entry 4, U+0041 gets 5 << 32 | 0x42, so such characters sort by code
      // point between UNDEFINED and the next entry.
      it.self = undefined_at >= 0 ? pos_at(undefined_at) | (static_cast<pos_t>(c.second) + 1) : 1;
      ++undefined_count;
    }
    item_of_bytes[c.first] = items.size();
    items.push_back(it);
  }
  // Items below this index are characters, those from it on are elements. Later steps rely on the
  // split.
  const size_t char_count = items.size();
  // Elements whose characters are all in the code set, longest first.
  std::vector<item> elems;
  for (const auto &el : p.elements) {
    auto f = pos_of.find(el.first);
    // An element that the order doesn't name has no position and is dropped.
    if (f == pos_of.end()) continue;
    item it;
    it.code = 1;
    // The character count is written as one hex digit, hence 15 at most.
    bool ok = el.second.size() >= 2 && el.second.size() <= 15;
    for (const std::string &n : el.second) {
      uint32_t u;
      auto b = ucs_name(n, &u) ? cm.to_bytes.find(u) : cm.to_bytes.end();
      if (b == cm.to_bytes.end()) {
        ok = false;
        break;
      }
      it.chars.push_back(gen_wchar(b->second));
    }
    if (!ok) continue;
    it.entry = f->second;
    it.self = pos_at(f->second);
    elems.push_back(it);
  }
  // The stable sort keeps elements of equal length in name order.
  std::stable_sort(elems.begin(), elems.end(),
                   [](const item &a, const item &b) { return a.chars.size() > b.chars.size(); });
  for (item &e : elems) items.push_back(e);

  // The weights of every item at every level, as positions.
  auto weights_at = [&](const item &it, int level, seq_t *s) -> bool {  // false: IGNORE
    s->clear();
    const entry *e = it.entry >= 0 ? &p.order[static_cast<size_t>(it.entry)] : nullptr;
    // No entry and no UNDEFINED: ignored at every level but the last.
    if (e == nullptr && level < L - 1) return false;
    if (e == nullptr || level >= static_cast<int>(e->w.size()) || e->w[level].self) {
      s->push_back(it.self);
      return true;
    }
    const weight_src &w = e->w[level];
    if (w.ignore) return false;
    for (const std::string &n : w.names) {
      if (n == "UNDEFINED" || n == e->name) {
        s->push_back(it.self);
        continue;
      }
      auto f = pos_of.find(n);
      if (f == pos_of.end()) {
        note(warn, &said, "LC_COLLATE weight " + n + " names no entry of the order; left out");
        continue;
      }
      s->push_back(pos_at(f->second));
    }
    // When every name was unknown nothing is left to weigh, so the item counts as ignored. A
    // weighed list is therefore never empty, which the use of its first position below depends on.
    return !s->empty();
  };

  // Directions: each level takes the direction of the section that weighs
  // most items there; other sections that weigh items at the level in
  // another direction are noted.
  std::vector<int> dir(L, 1);
  // Indexed by level, then by item in the order of `items`; weighed[l][i] tells whether seqs[l][i]
  // counts.
  std::vector<std::vector<seq_t>> seqs(L, std::vector<seq_t>(items.size()));
  std::vector<std::vector<char>> weighed(L, std::vector<char>(items.size(), 0));
  for (int l = 0; l < L; ++l) {
    std::map<std::string, size_t> by_dir;
    bool ignorables = false;
    for (size_t i = 0; i < items.size(); ++i) {
      weighed[l][i] = weights_at(items[i], l, &seqs[l][i]);
      if (!weighed[l][i]) {
        ignorables = true;
        continue;
      }
      // Characters without an entry are counted with the first section.
      const int sec = items[i].entry >= 0 ? p.order[static_cast<size_t>(items[i].entry)].section : 0;
      const section &s = p.sections[static_cast<size_t>(sec)];
      std::string d = l < static_cast<int>(s.dirs.size()) ? s.dirs[l] : "forward";
      by_dir[d] += 1;
    }
    std::string best;
    size_t most = 0;
    // The strict comparison keeps the first name in sorted order on a tie: ten backward against
    // ten forward gives backward.
    for (const auto &d : by_dir)
      if (d.second > most) most = d.second, best = d.first;
    for (const auto &d : by_dir)
      if (d.first != best && (d.first.find("backward") != std::string::npos) !=
                                 (best.find("backward") != std::string::npos))
        note(warn, &said, "LC_COLLATE level " + std::to_string(l + 1) + ": " +
                              std::to_string(d.second) + " characters of sections ordered '" + d.first +
                              "' take the level's direction '" + best + "'");
    // 2 is backward, 1 forward; a level where nothing is weighed gets 1.
    dir[l] = best.find("backward") != std::string::npos ? 2 : 1;
    if (best.find("position") != std::string::npos && ignorables)
      note(warn, &said, "LC_COLLATE level " + std::to_string(l + 1) +
                            ": 'position' is not held; characters ignored there are skipped");
  }

  // Expansion records, shared.
  std::map<std::vector<uint32_t>, int> exp_index;
  // Shared by all levels; a word refers to an expansion by its place here.
  std::vector<std::vector<uint32_t>> exps;

  for (int l = 0; l < L; ++l) {
    // Carriers: characters weighed at this level by one position alone.
    std::map<pos_t, size_t> carrier;
    // emplace keeps the first character found for a position, so later ones with the same position
    // don't replace it.
    for (size_t i = 0; i < char_count; ++i)
      if (weighed[l][i] && seqs[l][i].size() == 1) carrier.emplace(seqs[l][i][0], i);
    // Each item's unit (the list it is ranked by) or expansion.
    std::vector<int> exp_of(items.size(), -1);
    std::map<seq_t, std::vector<size_t>> units;  // unit -> items owning it
    for (size_t i = 0; i < items.size(); ++i) {
      if (!weighed[l][i]) continue;
      const seq_t &s = seqs[l][i];
      // A list of two or more positions becomes an expansion when each position has a carrier: the
      // positions of a and e turn into the codes of those two characters. If one has none, or the
      // list is too long, the list is ranked as a unit of its own.
      if (s.size() >= 2 && s.size() <= kMaxExpansionChars) {
        std::vector<uint32_t> chars;
        for (pos_t q : s) {
          auto c = carrier.find(q);
          if (c == carrier.end()) break;
          chars.push_back(items[c->second].code);
        }
        if (chars.size() == s.size()) {
          auto f = exp_index.find(chars);
          if (f == exp_index.end()) {
            f = exp_index.emplace(chars, static_cast<int>(exps.size())).first;
            exps.push_back(chars);
          }
          exp_of[i] = f->second;
          continue;
        }
      }
      units[s].push_back(i);
    }
    // Composite units sort as their lists only when no unit that is a prefix
    // of one is followed by a position below every unit's first.
    pos_t max_first = 0;
    for (const auto &u : units) max_first = std::max(max_first, u.first[0]);
    size_t bad = 0;
    std::string bad_example;
    for (const auto &u : units) {
      // Say the units include (5), (5,3) and one starting at 9. The text 5 followed by 4 belongs
      // after (5,3), yet the rank of (5) is already below that of (5,3). The break counts each
      // list once.
      for (size_t k = 1; k < u.first.size(); ++k) {
        if (units.count(seq_t(u.first.begin(), u.first.begin() + static_cast<long>(k))) &&
            u.first[k] <= max_first) {
          ++bad;
          const item &it = items[u.second[0]];
          if (bad_example.empty()) bad_example = it.bytes.empty() ? "an element" : ucs_text(it.ucs);
          break;
        }
      }
    }
    if (bad > 0)
      note(warn, &said, "LC_COLLATE level " + std::to_string(l + 1) + ": " + std::to_string(bad) +
                            " weight lists without carriers in " + cm.name + " (" + bad_example +
                            " first) are ranked as one weight and may sort before their prefix's followers");
    // Tested at every level, before its words are built, because the number must fit the 14 bits
    // under the flag.
    if (exps.size() > 0x3FFF) {
      *err = "LC_COLLATE needs more than 16383 expansions";
      return -1;
    }
    // Weights of the units in order: plain ranks while they fit, else runs
    // of single-owner characters in rising code order share a two-part
    // weight, else neighbours are merged.
    std::vector<const std::vector<size_t> *> owners;
    // Follows the map's order, so owners[i] belongs to the unit of rank i.
    for (const auto &u : units) owners.push_back(&u.second);
    const size_t n = owners.size();
    std::vector<int> value(n);
    std::vector<char> two(n, 0);
    const size_t room = kLastWeight - kFirstWeight + 1;
    if (n <= room) {
      for (size_t i = 0; i < n; ++i) value[i] = kFirstWeight + static_cast<int>(i);
    } else {
      // Only a unit held by a single character can share a weight, since the character's code must
      // then settle the order.
      auto solo = [&](size_t i) {
        const std::vector<size_t> &o = *owners[i];
        return o.size() == 1 && o[0] < char_count;
      };
      // Starts one below the first weight because the first unit never joins and raises it. Single
      // characters with codes 10, 20, 15 get weights 2, 2, 3, and the first two are flagged: 15 is
      // below 20 and has to open a new weight.
      int v = kFirstWeight - 1;
      for (size_t i = 0; i < n; ++i) {
        const bool joins = i > 0 && solo(i) && solo(i - 1) &&
                           items[(*owners[i])[0]].code > items[(*owners[i - 1])[0]].code;
        if (!joins) ++v;
        else two[i] = two[i - 1] = 1;
        value[i] = v;
      }
      if (v > kLastWeight) {
        note(warn, &said, "LC_COLLATE level " + std::to_string(l + 1) + " has " + std::to_string(v - 1) +
                              " distinct weights in " + cm.name + "; neighbours share weights to fit " +
                              std::to_string(room));
        // Scales the weights evenly into the room there is without reversing any pair. With a span
        // of 32764 the last offset, 32763, becomes 32763 * 16382 / 32764 = 16381, which gives
        // weight 16383, the maximum. The product is formed in 64 bits to avoid overflow.
        const int64_t span = v - kFirstWeight + 1;
        for (size_t i = 0; i < n; ++i)
          value[i] = kFirstWeight + static_cast<int>(static_cast<int64_t>(value[i] - kFirstWeight) *
                                                     static_cast<int64_t>(room) / span);
      }
    }
    size_t ui = 0;
    // Items not weighed at this level appear in no unit and keep kIgnore.
    std::vector<uint16_t> word(items.size(), kIgnore);
    for (const auto &u : units) {
      for (size_t i : u.second)
        word[i] = static_cast<uint16_t>(value[ui] | (two[ui] ? kTwoPart : 0));
      ++ui;
    }
    for (size_t i = 0; i < items.size(); ++i) {
      // Expanded items aren't in any unit either; their word is the flag with the expansion's
      // number.
      if (exp_of[i] >= 0) word[i] = static_cast<uint16_t>(kExpansion | exp_of[i]);
      items[i].words.push_back(word[i]);
    }
  }

  // Code-set order: one plain level ranking the characters as their bytes.
  if (L == 1 && elems.empty() && exps.empty()) {
    bool code_order = true;
    std::vector<const item *> by_bytes;
    for (size_t i = 0; i < char_count; ++i) by_bytes.push_back(&items[i]);
    // Each character must weigh strictly more than the one before it and be neither ignored nor
    // two-part; then the shorter code-order tables say the same.
    for (size_t i = 1; i < by_bytes.size() && code_order; ++i)
      code_order = by_bytes[i]->words[0] > by_bytes[i - 1]->words[0] &&
                   !(by_bytes[i]->words[0] & kTwoPart) && by_bytes[i]->words[0] != kIgnore;
    if (code_order) {
      *out = gen_collate_codeset_order(cm);
      return 0;
    }
  }

  // Collation indexes: one per distinct list of words.
  std::map<std::vector<uint16_t>, int> index_of;
  // Points at the map's keys, which stay in place as the map grows. The place in this vector is
  // the index number, given in order of first appearance.
  std::vector<const std::vector<uint16_t> *> index_words;
  std::vector<int> idx(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    auto f = index_of.find(items[i].words);
    if (f == index_of.end()) {
      f = index_of.emplace(items[i].words, static_cast<int>(index_words.size())).first;
      index_words.push_back(&f->first);
    }
    idx[i] = f->second;
  }
  if (index_words.size() > static_cast<size_t>(kMaxIndex) + 1) {
    *err = "LC_COLLATE needs " + std::to_string(index_words.size()) + " collation indexes; 65536 are held";
    return -1;
  }
  if (elems.size() > 65536) {
    *err = "LC_COLLATE has too many collating elements";
    return -1;
  }
  if (undefined_count > 0 && undefined_at < 0)
    note(warn, &said, std::to_string(undefined_count) + " characters of " + cm.name +
                          " are not in the LC_COLLATE order; they are ignored but at the last level, where they weigh least");

  // Expansion words are passed over because their low bits are a number in the expansion list, not
  // a weight. The mask removes the two-part flag.
  int top = kFirstWeight;
  for (const auto *w : index_words)
    for (uint16_t v : *w)
      if (!(v & kExpansion) && (v & 0x3FFF) > top) top = v & 0x3FFF;

  std::string &o = *out;
  o.clear();
  uint16_t zero = 0;
  const bool multibyte = cm.max_len > 1;
  btw_tree *tr = btw_new(2, &zero, btw_elem_hex16);
  for (size_t i = 0; i < char_count; ++i) {
    // Fits 16 bits because the number of indexes was checked above.
    const uint16_t v = static_cast<uint16_t>(idx[i]);
    btw_add(tr, reinterpret_cast<const unsigned char *>(items[i].bytes.data()), items[i].bytes.size(), &v);
  }
  o += btw_write(tr, multibyte ? BTW_POOLED : BTW_NESTED);
  btw_delete(tr);
  o += '\n';
  // Fields: 0 for an explicit order, highest index, levels, elements, expansions, top weight.
  o += "0 " + std::to_string(index_words.size() - 1) + " " + std::to_string(L) + " " +
       std::to_string(elems.size()) + " " + std::to_string(exps.size()) + " " + std::to_string(top) + "\n";
  char buf[32];
  for (int l = 0; l < L; ++l) {
    // Directions are joined without spaces: forward then backward is 00010002.
    snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(dir[l]));
    o += buf;
  }
  o += '\n';
  for (size_t e = 0; e < elems.size(); ++e) {
    const item &it = items[char_count + e];
    // Length digit and index run together: two characters with index 0x0123 start the line with
    // 20123.
    snprintf(buf, sizeof buf, "%X%04X", static_cast<unsigned>(it.chars.size()),
             static_cast<unsigned>(idx[char_count + e]));
    o += buf;
    for (uint32_t c : it.chars) {
      snprintf(buf, sizeof buf, " %08X", c);
      o += buf;
    }
    o += '\n';
  }
  // Line order matters: expansion words refer to these records by number, counted from 0.
  for (const auto &x : exps) {
    snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(x.size()));
    o += buf;
    for (uint32_t c : x) {
      snprintf(buf, sizeof buf, " %08X", c);
      o += buf;
    }
    o += '\n';
  }
  // One line of L words per index, in index order, so the line's place is the value stored in the
  // tree.
  for (const auto *w : index_words) {
    for (int l = 0; l < L; ++l) {
      snprintf(buf, sizeof buf, l == 0 ? "%04X" : " %04X", static_cast<unsigned>((*w)[l]));
      o += buf;
    }
    o += '\n';
  }
  return 0;
}
