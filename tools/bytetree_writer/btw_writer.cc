// Byte-tree writer: builds the level tables of a set of characters and writes
// them as run-length kind and element records, nested or pooled.
#include "tools/bytetree_writer/btw_writer.h"

#include <stdio.h>
#include <string.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// Characters are kept in a sorted map from bytes to element, and writing turns that map into a
// temporary tree with one 256-way node per lead-byte prefix. Each node yields a kind table and,
// where an element differs from the default, an element block, both packed by the same run writer.
// The nested form writes a node's tables in place before its children; the pooled form first
// gathers the distinct tables, then writes them followed by records that refer to them by index.
// Building relies on btw_add refusing any character that is a prefix of another.
struct btw_tree {
  size_t esize;
  std::string def;  // the default element, esize bytes
  btw_elem_writer writer;
  std::map<std::string, std::string> chars;  // bytes -> element (empty: default)
};

namespace {

enum { KIND_CONTINUE = 1, KIND_END = 4 };

// A kind of 0 marks a byte that leads nowhere; kids holds an entry exactly for the KIND_CONTINUE
// bytes.
struct wnode {
  unsigned char kind[256] = {};
  std::string elem[256];  // effective element of each end byte; empty elsewhere
  std::map<int, std::unique_ptr<wnode>> kids;
};

// digits is a minimum width, so callers must pass values that fit. Run counts need three digits
// because one can reach 256, written 100.
void put_hex(std::string &out, unsigned v, int digits) {
  char buf[16];
  snprintf(buf, sizeof buf, "%0*x", digits, v);
  out += buf;
}

// Writes one record list over 256 positions: each record covers the longest
// run of a repeated pattern (1 to 16 items) that starts at a position to be
// written, then the list ends with a record of length 0.
void put_runs(std::string &out, const std::function<bool(int)> &wanted,
              const std::function<bool(int, int)> &same, const std::function<void(int)> &item) {
  int p = 0;
  while (p < 256) {
    if (!wanted(p)) {
      p++;
      continue;
    }
    // The pattern covering the most positions wins, and a tie keeps the shorter one. Equal items
    // from 0x20 to 0x7e give length 1, repeat 95, written 2000105f. Only the start must be wanted:
    // a lone item at 0x41 gives a 16-item pattern that spells out the unwanted items after it.
    int best_l = 1, best_r = 1;
    for (int l = 1; l <= 16 && p + l <= 256; l++) {
      int r = 1;
      // This bound keeps every index passed to same() below 256.
      while (p + (r + 1) * l <= 256) {
        bool eq = true;
        for (int k = 0; k < l && eq; k++) eq = same(p + r * l + k, p + k);
        if (!eq) break;
        r++;
      }
      if (r * l > best_r * best_l) best_l = l, best_r = r;
    }
    put_hex(out, (unsigned)p, 2);
    put_hex(out, (unsigned)best_l, 3);
    put_hex(out, (unsigned)best_r, 3);
    for (int k = 0; k < best_l; k++) item(p + k);
    out += '\n';
    p += best_l * best_r;
  }
  // No newline follows, so a list written next starts on the same line.
  out += "00000000";
}

std::string effective(const btw_tree *t, const wnode &n, int b) {
  return n.elem[b].empty() ? t->def : n.elem[b];
}

// An element added explicitly but equal to the default does not call for a block.
bool has_elements(const btw_tree *t, const wnode &n) {
  for (int b = 0; b < 256; b++)
    if (n.kind[b] == KIND_END && effective(t, n, b) != t->def) return true;
  return false;
}

bool has_kinds(const wnode &n) {
  for (int b = 0; b < 256; b++)
    if (n.kind[b]) return true;
  return false;
}

void put_kinds(std::string &out, const unsigned char *kind) {
  put_runs(
      out, [&](int i) { return kind[i] != 0; }, [&](int i, int j) { return kind[i] == kind[j]; },
      [&](int i) { put_hex(out, kind[i], 2); });
}

// The 256 effective slots of a node's block, joined.
std::string block_of(const btw_tree *t, const wnode &n) {
  // Absent and continuing bytes take the default here; only the kind table tells them apart.
  std::string s;
  for (int b = 0; b < 256; b++) s += effective(t, n, b);
  return s;
}

void put_block(std::string &out, const btw_tree *t, const std::string &block) {
  const size_t es = t->esize;
  put_runs(
      out, [&](int i) { return block.compare(i * es, es, t->def) != 0; },
      [&](int i, int j) { return block.compare(i * es, es, block, j * es, es) == 0; },
      [&](int i) { t->writer(out, (const unsigned char *)block.data() + i * es, es); });
}

// For the character 81 40, the root gets KIND_CONTINUE at 0x81 and its child gets KIND_END at
// 0x40.
std::unique_ptr<wnode> build(const btw_tree *t) {
  auto root = std::make_unique<wnode>();
  for (const auto &[bytes, el] : t->chars) {
    wnode *n = root.get();
    for (size_t i = 0; i + 1 < bytes.size(); i++) {
      int b = (unsigned char)bytes[i];
      n->kind[b] = KIND_CONTINUE;
      auto &kid = n->kids[b];
      if (!kid) kid = std::make_unique<wnode>();
      n = kid.get();
    }
    int last = (unsigned char)bytes.back();
    n->kind[last] = KIND_END;
    n->elem[last] = el;
  }
  return root;
}

// Only an empty root can go without a kind table. Children follow in ascending byte order without
// naming their byte, so they pair up with the continue entries of the kind table in that order.
void put_nested(std::string &out, const btw_tree *t, const wnode &n, bool is_root) {
  bool hk = !is_root || has_kinds(n);
  bool he = has_elements(t, n);
  out += hk ? "1 " : "0 ";
  out += he ? "1\n" : "0\n";
  if (hk) put_kinds(out, n.kind);
  if (he) put_block(out, t, block_of(t, n));
  out += '\n';
  for (const auto &kv : n.kids) put_nested(out, t, *kv.second, false);
}

// Pools of distinct kind tables and element blocks, numbered in the order in
// which a depth-first walk first meets them.
struct pools {
  std::map<std::string, int> kind_ix, block_ix;
  std::vector<std::string> kinds, blocks;
};

void collect(const btw_tree *t, const wnode &n, pools &p, std::string &records) {
  std::string k((const char *)n.kind, 256);
  // emplace keeps the index of a table already met; a new one gets the current pool size, which is
  // its position once pushed.
  auto ki = p.kind_ix.emplace(k, (int)p.kinds.size());
  if (ki.second) p.kinds.push_back(k);
  int ei = -1;
  if (has_elements(t, n)) {
    std::string b = block_of(t, n);
    auto e = p.block_ix.emplace(b, (int)p.blocks.size());
    if (e.second) p.blocks.push_back(b);
    ei = e.first->second;
  }
  records += "1 " + std::string(ei >= 0 ? "1" : "0") + "\n" + std::to_string(ki.first->second) +
             " " + std::to_string(ei) + "\n";
  for (const auto &kv : n.kids) collect(t, *kv.second, p, records);
}

}  // namespace

// The value is read in host byte order, and a one-byte element leaves the other byte zero.
void btw_elem_hex16(std::string &out, const unsigned char *elem, size_t size) {
  uint16_t v = 0;
  memcpy(&v, elem, size < 2 ? size : 2);
  char buf[8];
  snprintf(buf, sizeof buf, "%04X", (unsigned)v);
  out += buf;
}

// The low three bits of the first byte say how many bytes follow; those beyond the element are
// written as 00, and surplus ones are left out.
void btw_elem_cvo(std::string &out, const unsigned char *elem, size_t size) {
  if (size == 0) return;
  unsigned n = elem[0] & 7u;
  put_hex(out, elem[0], 2);
  for (unsigned i = 1; i <= n; i++) put_hex(out, i < size ? elem[i] : 0, 2);
}

// Copies elem_size bytes of the default; the caller releases the result with btw_delete.
btw_tree *btw_new(size_t elem_size, const void *default_elem, btw_elem_writer writer) {
  if (elem_size == 0 || !default_elem || !writer) return nullptr;
  auto *t = new btw_tree;
  t->esize = elem_size;
  t->def.assign((const char *)default_elem, elem_size);
  t->writer = writer;
  return t;
}

void btw_delete(btw_tree *t) { delete t; }

// Adding the same bytes again replaces the element, and a null elem selects the default. Otherwise
// esize bytes are read from elem.
int btw_add(btw_tree *t, const unsigned char *bytes, size_t len, const void *elem) {
  if (!t || !bytes || len < 1 || len > 4) return -1;
  std::string key((const char *)bytes, len);
  for (size_t i = 1; i < len; i++)
    if (t->chars.count(key.substr(0, i))) return -1;
  // Longer keys starting with these bytes sort right after them, so one lookup finds a clash: with
  // 81 40 present, adding 81 fails.
  auto it = t->chars.lower_bound(key);
  if (it != t->chars.end() && it->first != key && it->first.compare(0, len, key) == 0) return -1;
  if (it != t->chars.end() && it->first == key && ++it != t->chars.end() &&
      it->first.compare(0, len, key) == 0)
    return -1;
  t->chars[key] = elem ? std::string((const char *)elem, t->esize) : std::string();
  return 0;
}

size_t btw_count(const btw_tree *t) { return t ? t->chars.size() : 0; }

std::string btw_write(const btw_tree *t, btw_form form) {
  std::string out;
  if (!t) return out;
  // An empty tree keeps these values, so its header begins 0 4.
  size_t longest = 0, shortest = 4;
  for (const auto &kv : t->chars) {
    if (kv.first.size() > longest) longest = kv.first.size();
    if (kv.first.size() < shortest) shortest = kv.first.size();
  }
  out += std::to_string(longest) + " " + std::to_string(shortest) + " " +
         (form == BTW_POOLED ? "2" : "0") + "\n";
  t->writer(out, (const unsigned char *)t->def.data(), t->esize);
  out += '\n';
  auto root = build(t);
  if (form == BTW_NESTED) {
    put_nested(out, t, *root, true);
    return out;
  }
  pools p;
  std::string records;
  // The walk must finish before the pool sizes are written, so its records wait in a separate
  // string.
  collect(t, *root, p, records);
  out += std::to_string(p.kinds.size()) + " " + std::to_string(p.blocks.size()) + "\n";
  for (const auto &k : p.kinds) put_kinds(out, (const unsigned char *)k.data());
  for (const auto &b : p.blocks) put_block(out, t, b);
  out += '\n';
  out += records;
  return out;
}
