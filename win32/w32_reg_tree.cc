// In-memory registry tree and its length-checked file codec.
#include "win32/w32_reg_tree.h"

#include <string.h>

namespace {

// Eight characters without a final NUL, so sizeof gives exactly the bytes that are written and
// compared.
constexpr char kMagic[8] = {'T', 'V', 'L', 'R', 'E', 'G', '0', '1'};

// Writer and reader share this function, so a change to a constant or to the order of the two
// steps makes existing hive files fail their check. The product wraps modulo 2^64.
uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Shifting puts the lowest byte first on any host: 0x01020304 is stored as 04 03 02 01.
void put32(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void put64(std::string &out, uint64_t v) {
  for (int i = 0; i < 8; i++) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void put_text(std::string &out, std::string_view s) {
  put32(out, uint32_t(s.size()));
  out.append(s);
}

// Bounds-checked reader over the file bytes.
struct reader {
  std::string_view in;
  size_t pos = 0;
  // Once false it stays false, and later reads give 0 or an empty text. A caller can therefore
  // read several fields in a row and test it once, before using them.
  bool ok = true;
  // Cannot wrap below zero, because pos starts within the input and moves only after a length
  // check.
  size_t left() const { return in.size() - pos; }
  uint64_t get(int n) {
    if (!ok || left() < size_t(n)) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    // Without the unsigned char cast, a byte from 0x80 up could be sign-extended and set all the
    // higher bits of the result.
    for (int i = 0; i < n; i++) v |= uint64_t((unsigned char)in[pos + i]) << (8 * i);
    pos += n;
    return v;
  }
  uint32_t u32() { return uint32_t(get(4)); }
  uint64_t u64() { return get(8); }
  std::string text(size_t max) {
    uint32_t n = u32();
    // The length is compared with the bytes left before anything is allocated, so a stored length
    // of 0xFFFFFFFF in a short file costs nothing.
    if (!ok || n > max || n > left()) {
      ok = false;
      return {};
    }
    std::string s(in.substr(pos, n));
    pos += n;
    return s;
  }
};

// The field order here must match the reading order in w32_reg_decode. Each record carries its
// full path, so the file needs no nesting.
void encode_one(std::string &out, const w32_reg_key &key, const std::string &path) {
  put_text(out, path);
  put64(out, key.id);
  put64(out, key.last_write);
  put_text(out, key.cls);
  put32(out, uint32_t(key.values.size()));
  for (const w32_reg_value &v : key.values) {
    put_text(out, v.name);
    put32(out, v.type);
    put_text(out, v.data);
  }
}

// Parents before children, subkeys in their sorted order, with an explicit
// stack and one path buffer that grows and shrinks with the walk.
void encode_tree(std::string &out, const w32_reg_key &root, bool volatile_part,
                 uint32_t *count) {
  using iter = std::map<std::string, std::unique_ptr<w32_reg_key>>::const_iterator;
  struct frame {
    const w32_reg_key *key;
    iter next;
    size_t path_len;  // the path's length before this key's name was added
  };
  std::string path;
  if (root.is_volatile == volatile_part) {
    encode_one(out, root, path);
    ++*count;
  }
  std::vector<frame> stack{{&root, root.subkeys.begin(), 0}};
  while (!stack.empty()) {
    // This reference dies when push_back below reallocates the stack, which is why the iterator is
    // advanced before the push.
    frame &f = stack.back();
    if (f.next == f.key->subkeys.end()) {
      path.resize(f.path_len);
      stack.pop_back();
      continue;
    }
    const w32_reg_key &child = *f.next->second;
    ++f.next;
    // A non-volatile file never holds volatile subtrees (children of a
    // volatile key are volatile too).
    if (!volatile_part && child.is_volatile) continue;
    // Taken before the separator is added, so that popping the frame removes both: "A" grows to
    // "A\B" and is cut back to length 1.
    const size_t before = path.size();
    if (!path.empty()) path += '\\';
    path += child.name;
    // For the volatile file, non-volatile keys are walked through but not written; their names
    // still enter the path.
    if (child.is_volatile == volatile_part) {
      encode_one(out, child, path);
      ++*count;
    }
    stack.push_back({&child, child.subkeys.begin(), before});
  }
}

}  // namespace

// Works byte for byte and keeps the length, independent of the locale: 0xE9 becomes 0xC9. 0xF7 is
// left out because it is the division sign, and 0xFF has its capital at 0x9F, outside the regular
// offset.
std::string w32_reg_fold(std::string_view name) {
  std::string out(name);
  for (char &ch : out) {
    unsigned char c = (unsigned char)ch;
    if (c >= 'a' && c <= 'z') {
      c = (unsigned char)(c - 32);
    } else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
      c = (unsigned char)(c - 32);
    } else if (c == 0x9A || c == 0x9C || c == 0x9E) {
      c = (unsigned char)(c - 16);
    } else if (c == 0xFF) {
      c = 0x9F;
    }
    ch = (char)c;
  }
  return out;
}

namespace {

bool has_control(std::string_view name) {
  for (char c : name)
    if ((unsigned char)c < 0x20) return true;
  return false;
}

}  // namespace

bool w32_reg_valid_component(std::string_view name) {
  if (name.empty() || name.size() > W32_REG_MAX_KEY_NAME) return false;
  if (name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '\\' || c == '/') return false;
  }
  return !has_control(name);
}

bool w32_reg_valid_value_name(std::string_view name) {
  return name.size() <= W32_REG_MAX_VALUE_NAME && !has_control(name);
}

bool w32_reg_split_path(const char *path, std::vector<std::string> *out) {
  out->clear();
  if (!path || !*path) return true;
  std::string_view p(path);
  size_t start = 0;
  for (;;) {
    size_t end = p.find('\\', start);
    std::string_view part = p.substr(start, end == std::string_view::npos ? p.npos : end - start);
    // Empty parts fail here, so "a\", "\a" and "a\\b" are all refused. The depth is tested before
    // the push, which lets the 512th component in and stops the 513th.
    if (!w32_reg_valid_component(part) || out->size() >= W32_REG_MAX_DEPTH) return false;
    out->emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

w32_reg_value *w32_reg_find_value(w32_reg_key *key, std::string_view name) {
  std::string f = w32_reg_fold(name);
  for (w32_reg_value &v : key->values) {
    // Folding never changes the length, so the size test can rule out most names without folding
    // them. The result points into the vector and is good only until values are added or removed.
    if (v.name.size() == name.size() && w32_reg_fold(v.name) == f) return &v;
  }
  return nullptr;
}

w32_reg_key *w32_reg_child(w32_reg_key *key, std::string_view name) {
  auto it = key->subkeys.find(w32_reg_fold(name));
  return it == key->subkeys.end() ? nullptr : it->second.get();
}

std::string w32_reg_encode(const w32_reg_key &root, bool volatile_part, uint64_t next_id) {
  std::string out(kMagic, sizeof kMagic);
  put64(out, next_id);
  // The key count is known only after the walk, so four zero bytes hold its place. They are filled
  // in before the checksum is taken, as it covers them.
  size_t count_at = out.size();
  put32(out, 0);
  uint32_t count = 0;
  encode_tree(out, root, volatile_part, &count);
  for (int i = 0; i < 4; i++) out[count_at + i] = char((count >> (8 * i)) & 0xFF);
  // The hash is computed before put64 appends anything, so it does not cover itself.
  put64(out, fnv1a(out));
  return out;
}

bool w32_reg_decode(std::string_view bytes, bool volatile_part, w32_reg_key *root,
                    uint64_t *next_id) {
  // 28 bytes is the size of a file without keys; a shorter input would also make the subtraction
  // of 8 below wrap.
  if (bytes.size() < sizeof kMagic + 8 + 4 + 8) return false;
  if (memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  std::string_view body = bytes.substr(0, bytes.size() - 8);
  reader tail{bytes, bytes.size() - 8};
  if (tail.u64() != fnv1a(body)) return false;

  reader r{body, sizeof kMagic};
  *next_id = r.u64();
  uint32_t count = r.u32();
  if (!r.ok) return false;
  // The count is not used to reserve memory; one that is too large ends at the first read past the
  // body.
  for (uint32_t k = 0; k < count; k++) {
    std::string path = r.text(W32_REG_MAX_FILE);
    uint64_t id = r.u64();
    uint64_t last_write = r.u64();
    std::string cls = r.text(W32_REG_MAX_FILE);
    uint32_t nvalues = r.u32();
    if (!r.ok) return false;
    std::vector<w32_reg_value> values;
    for (uint32_t i = 0; i < nvalues; i++) {
      w32_reg_value v;
      v.name = r.text(W32_REG_MAX_VALUE_NAME);
      v.type = r.u32();
      v.data = r.text(W32_REG_MAX_FILE);
      if (!r.ok) return false;
      if (!w32_reg_valid_value_name(v.name)) return false;
      values.push_back(std::move(v));
    }

    std::vector<std::string> comps;
    // The split below takes a C string, so a path with an embedded NUL would be cut there and land
    // on another key.
    if (path.find('\0') != std::string::npos) return false;
    if (!w32_reg_split_path(path.c_str(), &comps)) return false;
    if (comps.empty()) {
      // The hive root: only a main file carries it.
      if (volatile_part) return false;
      root->last_write = last_write;
      root->cls = cls;
      root->values = std::move(values);
      continue;
    }
    w32_reg_key *parent = root;
    // Walks all components but the last. A path of one component skips the loop and has the root
    // as its parent.
    for (size_t i = 0; i + 1 < comps.size() && parent; i++) parent = w32_reg_child(parent, comps[i]);
    if (!parent) {
      if (volatile_part) continue;  // orphaned by a change of the main file
      return false;
    }
    std::string folded = w32_reg_fold(comps.back());
    if (parent->subkeys.count(folded)) {
      // A volatile record gives way to a non-volatile key of the same folded name; two records of
      // the same kind are a duplicate and fail.
      if (volatile_part && !parent->subkeys[folded]->is_volatile) continue;
      return false;
    }
    // Keeps the rule that encode_tree relies on when it skips a volatile key with its whole
    // subtree.
    if (!volatile_part && parent->is_volatile) return false;
    auto key = std::make_unique<w32_reg_key>();
    key->name = comps.back();
    key->id = id;
    key->last_write = last_write;
    key->cls = std::move(cls);
    key->is_volatile = volatile_part;
    key->values = std::move(values);
    parent->subkeys.emplace(std::move(folded), std::move(key));
  }
  // Bytes left over after the last record mean that the count was too low, and the file is
  // refused.
  return r.ok && r.pos == body.size();
}
