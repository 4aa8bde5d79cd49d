// Tests of the hive file codec: round trip, and refusal of damaged files.
#include "win32/w32_reg_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/w32_registry.h"

namespace {

// The trailing checksum of the file form, recomputed after a test damages
// the body on purpose (so that the length checks, not the checksum, decide).
void reseal(std::string *bytes) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i + 8 < bytes->size(); i++) {
    h ^= (unsigned char)(*bytes)[i];
    h *= 1099511628211ull;
  }
  for (int i = 0; i < 8; i++) (*bytes)[bytes->size() - 8 + i] = char((h >> (8 * i)) & 0xFF);
}

w32_reg_key *add(w32_reg_key *parent, const std::string &name, uint64_t id, bool vol = false) {
  auto k = std::make_unique<w32_reg_key>();
  k->name = name;
  k->id = id;
  k->is_volatile = vol;
  w32_reg_key *p = k.get();
  parent->subkeys.emplace(w32_reg_fold(name), std::move(k));
  return p;
}

struct sample {
  w32_reg_key root;
  sample() {
    root.values.push_back({"", REG_SZ, std::string("root\0", 5)});
    w32_reg_key *sw = add(&root, "Software", 1);
    w32_reg_key *t = add(sw, "Taverlin", 2);
    t->cls = "Taverlin Registry Info";
    t->values.push_back({"B", REG_DWORD, std::string("\x0a\0\0\0", 4)});
    t->values.push_back({"a", REG_BINARY, std::string("\0\xff", 2)});
    w32_reg_key *lock = add(t, "Lock", (uint64_t(1) << 63) | 5, true);
    add(lock, "Inner", (uint64_t(1) << 63) | 6, true)->values.push_back({"x", REG_SZ, "y"});
  }
};

TEST(RegTree, MainAndVolatileFilesRebuildTheTree) {
  sample s;
  std::string main = w32_reg_encode(s.root, false, 3);
  std::string vol = w32_reg_encode(s.root, true, 7);
  w32_reg_key back;
  uint64_t next_main = 0, next_vol = 0;
  ASSERT_TRUE(w32_reg_decode(main, false, &back, &next_main));
  EXPECT_EQ(next_main, 3u);
  w32_reg_key *t = w32_reg_child(w32_reg_child(&back, "SOFTWARE"), "taverlin");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->subkeys.empty());  // the volatile subtree is not in the main file
  ASSERT_TRUE(w32_reg_decode(vol, true, &back, &next_vol));
  EXPECT_EQ(next_vol, 7u);
  EXPECT_EQ(w32_reg_encode(back, false, 3), main);
  EXPECT_EQ(w32_reg_encode(back, true, 7), vol);
  EXPECT_EQ(t->cls, "Taverlin Registry Info");
  ASSERT_EQ(t->values.size(), 2u);
  EXPECT_EQ(t->values[1].data, std::string("\0\xff", 2));
  w32_reg_key *inner = w32_reg_child(w32_reg_child(t, "lock"), "INNER");
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->is_volatile);

  // Volatile keys whose parent went away are dropped, not an error.
  w32_reg_key bare;
  ASSERT_TRUE(w32_reg_decode(vol, true, &bare, &next_vol));
  EXPECT_TRUE(bare.subkeys.empty());
}

TEST(RegTree, DamagedFilesAreRefused) {
  sample s;
  const std::string good = w32_reg_encode(s.root, false, 3);
  w32_reg_key k;
  uint64_t next;
  // Every truncation, with or without a fresh checksum.
  for (size_t n = 0; n < good.size(); n++) {
    std::string cut = good.substr(0, n);
    w32_reg_key a, b;
    EXPECT_FALSE(w32_reg_decode(cut, false, &a, &next)) << n;
    if (cut.size() >= 8) {
      reseal(&cut);
      EXPECT_FALSE(w32_reg_decode(cut, false, &b, &next)) << n;
    }
  }
  // Any flipped byte fails the checksum.
  std::string flipped = good;
  flipped[good.size() / 2] ^= 1;
  EXPECT_FALSE(w32_reg_decode(flipped, false, &k, &next));

  // Oversized lengths and wrong counts, checksum intact.
  struct {
    size_t at;
    uint32_t value;
  } edits[] = {
      {16, 99},           // key count larger than the keys present
      {16, 1},            // smaller: bytes left over
      {20, 0xFFFFFFF0u},  // first path length past the end
  };
  for (const auto &e : edits) {
    std::string bad = good;
    for (int i = 0; i < 4; i++) bad[e.at + i] = char((e.value >> (8 * i)) & 0xFF);
    reseal(&bad);
    w32_reg_key fresh;
    EXPECT_FALSE(w32_reg_decode(bad, false, &fresh, &next)) << e.at << " " << e.value;
  }
  std::string magic = good;
  magic[0] = 'X';
  reseal(&magic);
  EXPECT_FALSE(w32_reg_decode(magic, false, &k, &next));

  // A main-file key whose parent is missing, and a key name with '/'.
  w32_reg_key orphan_root;
  add(add(&orphan_root, "A", 1), "B", 2);
  std::string orphan = w32_reg_encode(orphan_root, false, 3);
  // Rename "A" (its path is the first key after the root's entry) to "Z":
  // then "A\B" has no parent.
  size_t pos = orphan.find(std::string("\x01\0\0\0A", 5));
  ASSERT_NE(pos, std::string::npos);
  std::string renamed = orphan;
  renamed[pos + 4] = 'Z';
  reseal(&renamed);
  w32_reg_key r1;
  EXPECT_FALSE(w32_reg_decode(renamed, false, &r1, &next));
  std::string slashed = orphan;
  slashed[pos + 4] = '/';
  reseal(&slashed);
  w32_reg_key r2;
  EXPECT_FALSE(w32_reg_decode(slashed, false, &r2, &next));
}

TEST(RegTree, NameRules) {
  std::vector<std::string> parts;
  EXPECT_TRUE(w32_reg_split_path("Software\\Taverlin", &parts));
  EXPECT_EQ(parts.size(), 2u);
  EXPECT_TRUE(w32_reg_split_path(nullptr, &parts));
  EXPECT_TRUE(parts.empty());
  for (const char *bad : {"a\\", "\\a", "a\\\\b", ".", "a\\..", "x/y", "x]\n[HKCU", "a\rb",
                          "tab\there"})
    EXPECT_FALSE(w32_reg_split_path(bad, &parts)) << bad;
  EXPECT_TRUE(w32_reg_valid_value_name(""));
  EXPECT_TRUE(w32_reg_valid_value_name("caf\xe9 \"q\" \\"));
  EXPECT_FALSE(w32_reg_valid_value_name("a\rb"));
  EXPECT_FALSE(w32_reg_valid_value_name(std::string("a\0b", 3)));
  EXPECT_FALSE(w32_reg_valid_value_name(std::string(16384, 'v')));
  // 512 components below the hive root at most.
  std::string deep = "a";
  for (int i = 1; i < 512; i++) deep += "\\a";
  EXPECT_TRUE(w32_reg_split_path(deep.c_str(), &parts));
  EXPECT_EQ(parts.size(), 512u);
  deep += "\\a";
  EXPECT_FALSE(w32_reg_split_path(deep.c_str(), &parts));
  EXPECT_EQ(w32_reg_fold("abc\xe9\xff\x9a"), "ABC\xc9\x9f\x8a");
}

// A hive file can hold only what the calls can create: keys at most 512
// deep, names without control characters. The encoder walks without
// recursion, parents before children.
TEST(RegTree, DepthAndNamesAreCheckedOnLoad) {
  for (int depth : {512, 513}) {
    w32_reg_key root;
    w32_reg_key *k = &root;
    for (int i = 0; i < depth; i++) k = add(k, "k", uint64_t(i + 1));
    k->values.push_back({"leaf", REG_SZ, std::string("x\0", 2)});
    const std::string bytes = w32_reg_encode(root, false, uint64_t(depth + 1));
    w32_reg_key back;
    uint64_t next = 0;
    EXPECT_EQ(w32_reg_decode(bytes, false, &back, &next), depth == 512) << depth;
    if (depth == 512) {
      const w32_reg_key *b = &back;
      for (int i = 0; i < depth && b; i++) b = w32_reg_child(const_cast<w32_reg_key *>(b), "K");
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->id, uint64_t(depth));
      ASSERT_EQ(b->values.size(), 1u);
      EXPECT_EQ(w32_reg_encode(back, false, next), bytes);
    }
  }
  for (const std::string &bad : {std::string("a\rb"), std::string("line\n"), std::string("\x01")}) {
    w32_reg_key root;
    add(&root, "K", 1)->values.push_back({bad, REG_DWORD, std::string(4, '\0')});
    w32_reg_key back;
    uint64_t next = 0;
    EXPECT_FALSE(w32_reg_decode(w32_reg_encode(root, false, 2), false, &back, &next));
    w32_reg_key root2;
    add(&root2, bad, 1);
    w32_reg_key back2;
    EXPECT_FALSE(w32_reg_decode(w32_reg_encode(root2, false, 2), false, &back2, &next));
  }
}

}  // namespace
