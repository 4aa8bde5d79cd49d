// In-memory registry tree of one hive and its file codec.
//
// A hive is kept as a tree of keys; every key holds its case-preserved name,
// a unique id (so that a handle to a deleted and re-created key is detected),
// its class, its last-write time and its values in creation order. Subkeys are
// keyed by their folded name, so that they enumerate in case-insensitive
// sorted order. Names are ANSI (code page 1252) bytes.
//
// File form (all integers little-endian, every length checked on reading):
//   "TVLREG01"  u64 next_id  u32 key_count
//   per key: u32 path_len, path (components joined by '\', "" = hive root),
//            u64 id, u64 last_write, u32 class_len, class, u32 value_count,
//            per value: u32 name_len, name, u32 type, u32 data_len, data
//   u64 FNV-1a checksum of everything before it.
// Parents precede their children. The volatile file of a hive lists only
// volatile keys; their parents live in the main file or earlier in it.
#pragma once
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win32/w32_types.h"

struct w32_reg_value {
  std::string name;
  DWORD type;
  std::string data;
};

struct w32_reg_key {
  std::string name;
  uint64_t id = 0;
  uint64_t last_write = 0;
  std::string cls;
  bool is_volatile = false;
  std::vector<w32_reg_value> values;
  std::map<std::string, std::unique_ptr<w32_reg_key>> subkeys;  // by folded name
};

// Longest key-name component and value name accepted, and the deepest key
// (components below the hive root).
constexpr size_t W32_REG_MAX_KEY_NAME = 255;
constexpr size_t W32_REG_MAX_VALUE_NAME = 16383;
constexpr size_t W32_REG_MAX_DEPTH = 512;
// Largest hive file read or written.
constexpr size_t W32_REG_MAX_FILE = size_t(1) << 30;

// Case folding of code page 1252 names (upper case), used for equality and order.
std::string w32_reg_fold(std::string_view name);
// The one set of name rules, checked on every way in (key creation, value
// setting, import, hive load) so that whatever is stored can be exported
// and imported back as the same tree: no control character (bytes below
// 0x20, NUL, CR and LF among them) in any name.
// True when `name` may be a key-name component: non-empty, at most 255 bytes,
// no '\', '/' or control character, and not "." or "..".
bool w32_reg_valid_component(std::string_view name);
// True when `name` may be a value name ("" is the default value): at most
// 16383 bytes, no control character.
bool w32_reg_valid_value_name(std::string_view name);
// Splits a subkey path at '\'. A null or empty path gives no components.
// False (87) for an empty or invalid component or more than 512 components.
bool w32_reg_split_path(const char *path, std::vector<std::string> *out);

// The value named `name` (case-insensitive), or null.
w32_reg_value *w32_reg_find_value(w32_reg_key *key, std::string_view name);
// The child named `name` (case-insensitive), or null.
w32_reg_key *w32_reg_child(w32_reg_key *key, std::string_view name);

// The file form of the non-volatile keys (volatile_part false) or of the
// volatile keys (true) of the tree. Iterative: the depth of the tree costs
// no stack.
std::string w32_reg_encode(const w32_reg_key &root, bool volatile_part, uint64_t next_id);
// Adds the keys of one file form to `root` (an empty root for a main file; the
// tree of the main file for a volatile file). Keys of a volatile file whose
// parent is gone, or whose path names a non-volatile key, are dropped. False
// on any malformed input (truncated, oversized length, bad name, a main-file
// key without its parent, a duplicate key, a key deeper than 512, a name the
// rules above refuse, bad checksum); `root` is then unspecified.
bool w32_reg_decode(std::string_view bytes, bool volatile_part, w32_reg_key *root,
                    uint64_t *next_id);
