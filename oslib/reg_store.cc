// Registry store: key ids, string values by name and the Environment exports.
#include "oslib/reg_store.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "win32/w32_strings.h"

namespace {

// Registry words are loaded into an 80-byte buffer.
constexpr int kWordBuf = 80;

// LoadStringA returns the number of characters copied without the NUL, so a missing word and an
// empty one both count as failure. A word longer than 79 characters is cut to fit.
bool load_word(int id, char (&out)[kWordBuf]) {
  return LoadStringA(nullptr, UINT(id), out, kWordBuf) > 0;
}

// Storing byte by byte fixes the order whatever the host's: 2120 (0x848) becomes 48 08 00 00.
void put32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}
uint32_t get32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Slots of reg_env_record in the order the Environment key is walked.
enum slot_kind { kText, kAnsiWarn, kDelimIdent, kLocales };
struct env_slot {
  int name_id;
  int offset;
  int width;
  slot_kind kind;
};
// Both env_read and env_write walk this table and stop at the first failure, so its order decides
// which slots are already done by then. For a read the width includes the NUL: the 6-byte slot at
// 148 takes five characters, and a longer value ends the walk with ERROR_MORE_DATA. The kLocales
// entry marks a step of its own; its zeros are not used.
const env_slot kEnvSlots[] = {
    {4, 0, 19, kText},        {13, 19, 129, kText},     {10, 148, 6, kText},
    {12, 154, 19, kText},     {14, 254, 81, kText},     {38, 173, 81, kText},
    {11, 335, 19, kText},     {9, 354, 1, kAnsiWarn},   {26, 1120, 5, kDelimIdent},
    {47, 1506, 129, kText},   {48, 1635, 129, kText},   {3, 355, 255, kText},
    {0, 0, 0, kLocales},      {30, 620, 3, kText},      {31, 623, 3, kText},
    {33, 707, 81, kText},     {32, 626, 81, kText},     {34, 788, 81, kText},
    {35, 869, 81, kText},     {36, 950, 81, kText},     {37, 1031, 81, kText},
    {17, 1112, 4, kText},     {18, 1116, 4, kText},     {39, 1241, 255, kText},
    {43, 1496, 6, kText},     {44, 1502, 2, kText},     {45, 1504, 2, kText},
    {51, 1764, 2, kText},     {52, 1766, 24, kText},    {53, 1790, 2, kText},
    {54, 1792, 2, kText},     {55, 1794, 24, kText},    {56, 1818, 2, kText},
    {57, 1820, 9, kText},     {58, 1829, 2, kText},     {59, 1831, 12, kText},
    {60, 1843, 4, kText},     {61, 1847, 6, kText},     {62, 1853, 5, kText},
    {63, 1858, 5, kText},
};
// Last bytes of "DELIMIDENT" and of the six unfilled slots after it, set to
// NUL after every read.
const int kTerminatedAfterRead[] = {1124, 1143, 1162, 1181, 1183, 1202, 1221};

constexpr int kClientLocaleId = 16;
constexpr int kDbLocaleId = 15;

// The text of a slot, never read past the slot's width.
std::string slot_text(const unsigned char *rec, int offset, int width) {
  // A slot filled to its last byte has no NUL and still gives a text: five 'S' in the slot at 1858
  // give "SSSSS".
  const char *p = reinterpret_cast<const char *>(rec + offset);
  return std::string(p, strnlen(p, size_t(width)));
}

// An empty text deletes the value, which is how a blank slot clears its registry entry. The cast
// only suits the shared signature, since write mode does not change the buffer.
LONG write_text(HKEY key, int name_id, const std::string &text) {
  return reg_value_by_id(key, REG_MODE_WRITE, name_id, const_cast<char *>(text.c_str()), nullptr);
}

LONG env_read(HKEY key, void **record, reg_env_grow_fn grow) {
  unsigned char *rec = static_cast<unsigned char *>(*record);
  LONG rc = 0;
  for (const env_slot &s : kEnvSlots) {
    if (s.kind == kLocales) {
      // The lengths are asked with a null buffer, whatever the slots hold.
      DWORD len1 = 0, len2 = 0;
      // A missing value gives length 0 and success, so only real registry errors leave the loop
      // here. The lengths count the stored NUL.
      rc = reg_value_by_id(key, REG_MODE_READ, kClientLocaleId, nullptr, &len1);
      if (rc == 0) rc = reg_value_by_id(key, REG_MODE_READ, kDbLocaleId, nullptr, &len2);
      if (rc != 0) break;
      if (len1 || len2) {
        // The grow function is needed only here.
        if (!grow) {
          rc = ERROR_INVALID_PARAMETER;
          break;
        }
        // With stored lengths 13 and 11 this asks for 2146 bytes: the first text at 2120-2132, a
        // separator at 2133, the second text at 2134-2144 and one spare byte. If growing fails,
        // *record still holds the old pointer.
        void *grown = grow(rec, REG_ENV_FIXED_SIZE + 2 + len1 + len2);
        if (!grown) {
          rc = ERROR_OUTOFMEMORY;
          break;
        }
        // The grow function may move the block, so both pointers must change before anything else
        // is stored; the slots after this step are read into the new block.
        rec = static_cast<unsigned char *>(grown);
        *record = grown;
      }
      put32(rec + REG_ENV_CLIENT_LOCALE_SLOT, len1 ? REG_ENV_FIXED_SIZE : 0);
      put32(rec + REG_ENV_DB_LOCALE_SLOT, len2 ? REG_ENV_FIXED_SIZE + 1 + len1 : 0);
      // Without a locale value the record was not grown and may end at byte 2120, so this store
      // must be skipped then.
      if (len1 || len2) rec[REG_ENV_FIXED_SIZE + len1] = 0;  // the unused byte between them
      if (len1) {
        // The call overwrites the length it is given, so it gets a copy; len1 is still needed to
        // place the second text.
        DWORD n = len1;
        rc = reg_value_by_id(key, REG_MODE_READ, kClientLocaleId,
                             reinterpret_cast<char *>(rec + REG_ENV_FIXED_SIZE), &n);
        if (rc != 0) break;
      }
      if (len2) {
        DWORD n = len2;
        rc = reg_value_by_id(key, REG_MODE_READ, kDbLocaleId,
                             reinterpret_cast<char *>(rec + REG_ENV_FIXED_SIZE + 1 + len1), &n);
        if (rc != 0) break;
      }
      continue;
    }
    if (s.kind == kAnsiWarn) {
      // The record has just one byte for this value, and the next slot starts right after it. The
      // text and its NUL therefore go through a two-byte buffer, and only the first character is
      // kept; a missing value stores 0.
      char tmp[2] = {0, 0};
      DWORD n = sizeof tmp;
      rc = reg_value_by_id(key, REG_MODE_READ, s.name_id, tmp, &n);
      rec[s.offset] = (unsigned char)tmp[0];
    } else {
      DWORD n = DWORD(s.width);
      rc = reg_value_by_id(key, REG_MODE_READ, s.name_id,
                           reinterpret_cast<char *>(rec + s.offset), &n);
    }
    if (rc != 0) break;
  }
  // This runs after a failed walk as well. The offsets all lie in the fixed part, so they are
  // valid whether or not the record was grown.
  for (int off : kTerminatedAfterRead) rec[off] = 0;
  return rc;
}

// The locale texts a record for writing points to, checked against the
// record before anything is read or written. The record carries no size:
// only its fixed part is known to be there, so a text must lie inside it,
// its NUL before byte 2120 (bytes 1863-2119 are the caller's). A text where
// a read puts it (2120 and after) would be read on past a record that ends
// at 2120. False (87) for any other offset.
bool env_locale_texts(const unsigned char *rec, std::string *client, std::string *db) {
  const uint32_t offs[2] = {get32(rec + REG_ENV_CLIENT_LOCALE_SLOT),
                            get32(rec + REG_ENV_DB_LOCALE_SLOT)};
  std::string *texts[2] = {client, db};
  for (int i = 0; i < 2; i++) {
    const uint32_t off = offs[i];
    texts[i]->clear();
    // The text stays empty here, so the later write deletes that locale value.
    if (off == 0) continue;
    // This test must come before the subtraction below, which would wrap around for a larger
    // offset.
    if (off >= REG_ENV_FIXED_SIZE) return false;
    const char *p = reinterpret_cast<const char *>(rec + off);
    const size_t n = strnlen(p, REG_ENV_FIXED_SIZE - off);
    // No NUL was found before the end of the fixed part. Offset 2119 leaves one byte to search, so
    // it passes only if that byte is 0.
    if (n == REG_ENV_FIXED_SIZE - off) return false;
    texts[i]->assign(p, n);
  }
  return true;
}

LONG env_write(HKEY key, const unsigned char *rec) {
  std::string locales[2];
  // Both locale texts are checked and copied before the first value is written. After that there
  // is no rollback: when a later call fails, the values already written stay.
  if (!env_locale_texts(rec, &locales[0], &locales[1])) return ERROR_INVALID_PARAMETER;
  for (const env_slot &s : kEnvSlots) {
    LONG rc = 0;
    if (s.kind == kLocales) {
      const int ids[2] = {kClientLocaleId, kDbLocaleId};
      for (int i = 0; i < 2 && rc == 0; i++) rc = write_text(key, ids[i], locales[i]);
    } else if (s.kind == kAnsiWarn || s.kind == kDelimIdent) {
      std::string text;
      // Only the first character is stored, in lower case: "Xtra" becomes "x". A zero byte leaves
      // the text empty and so deletes the value.
      if (rec[s.offset]) text.assign(1, char(tolower(rec[s.offset])));
      rc = write_text(key, s.name_id, text);
    } else {
      rc = write_text(key, s.name_id, slot_text(rec, s.offset, s.width));
    }
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

void reg_list_begin(reg_name_list *l, char *buf, DWORD len) {
  l->buf = buf;
  l->cap = buf ? len : 0;
  l->total = 0;
  l->count = 0;
  l->overflow = false;
}

void reg_list_add(reg_name_list *l, const char *item, size_t n) {
  DWORD start = l->total;
  // The total grows even when the item does not fit, so that reg_list_end can report the full
  // length needed.
  l->total += DWORD(n + 1);
  l->count++;
  // Once an item has failed to fit, later ones are not stored even if they are shorter, so the
  // buffer holds an unbroken run of leading items. With 6 bytes, "A=1" takes 4, "BB=22" would
  // bring the total to 10, and nothing more is copied.
  if (l->overflow || !l->buf || l->total > l->cap) {
    l->overflow = true;
    return;
  }
  memcpy(l->buf + start, item, n);
  l->buf[start + n] = 0;
}

LONG reg_list_end(reg_name_list *l, LONG walk_rc, DWORD *len, DWORD *count) {
  *len = l->total + 1;
  if (count) *count = l->count;
  // The final NUL needs a byte of its own. Items totalling 15 bytes need 16; a 15-byte buffer
  // receives them all but still gives ERROR_MORE_DATA.
  if (l->overflow || !l->buf || l->total + 1 > l->cap) return l->buf ? ERROR_MORE_DATA : 0;
  l->buf[l->total] = 0;
  return walk_rc == ERROR_NO_MORE_ITEMS ? 0 : walk_rc;
}

LONG reg_list_subkeys(HKEY key, DWORD room, char *buf, DWORD *len, DWORD *count) {
  reg_name_list list;
  reg_list_begin(&list, buf, *len);
  std::string name(room, '\0');
  LONG rc;
  for (DWORD i = 0;; i++) {
    // The call replaces n with the name's length without its NUL, so the capacity must be set
    // again for each subkey.
    DWORD n = room;
    rc = RegEnumKeyExA(key, i, name.data(), &n, nullptr, nullptr, nullptr, nullptr);
    if (rc != 0) break;
    reg_list_add(&list, name.data(), n);
  }
  return reg_list_end(&list, rc, len, count);
}

extern "C" {

LONG reg_open_key_id(HKEY root, int id, REGSAM access, HKEY *out) {
  std::string path;
  if (id == REG_KEY_ENVIRONMENT) {
    // The variable is read on each call, so a change takes effect at the next open. The null test
    // must come before the path is built from it.
    const char *server = getenv("TAVERLINSERVER");
    if (!server) return ERROR_FILE_NOT_FOUND;
    path = std::string("Software\\Taverlin\\Molvan\\") + server + "\\Environment";
  } else if (id == REG_KEY_SQLHOSTS) {
    path = "Software\\Taverlin\\SQLHOSTS";
  } else if (id == REG_KEY_QSAHOSTS) {
    path = "Software\\Taverlin\\QSAHOSTS";
  } else {
    char w1[kWordBuf], w2[kWordBuf], wn[kWordBuf];
    if (!load_word(1, w1) || !load_word(2, w2) || !load_word(id, wn)) return -1;
    path = std::string(w1) + "\\" + w2 + "\\" + wn;
  }
  // Only exactly KEY_READ avoids creating the key; any other access mask takes the create call
  // below.
  if (access == KEY_READ) return RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, out);
  char cls[] = REG_KEY_CLASS;
  return RegCreateKeyExA(root, path.c_str(), 0, cls, REG_OPTION_NON_VOLATILE, access, nullptr,
                         out, nullptr);
}

LONG reg_open_key(HKEY root, int id, int mode, HKEY *out) {
  return reg_open_key_id(root, id, mode == REG_MODE_READ ? KEY_READ : KEY_ALL_ACCESS, out);
}

LONG reg_value_by_name(HKEY key, int mode, const char *name, char *buf, DWORD *len) {
  if (mode == REG_MODE_READ) {
    if (!len) return ERROR_INVALID_PARAMETER;
    // The query overwrites *len with the stored size, while the termination below still needs the
    // buffer's capacity.
    const DWORD cap = *len;
    DWORD type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), len);
    if (rc == 0) {
      // A value of another type than text still leaves a terminated text.
      if (buf && cap > 0 && type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
        // Four raw bytes "abcd" in a 4-byte buffer leave no room for a NUL, so the last byte is
        // replaced and the text reads "abc", while *len stays 4.
        if (*len < cap) buf[*len] = 0;
        else buf[cap - 1] = 0;
      }
      return 0;
    }
    if (buf && cap != 0) buf[0] = 0;
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_BADKEY) {
      *len = 0;
      return 0;
    }
    // For ERROR_MORE_DATA, *len holds the size needed: 9 for "/db/path" with an 8-byte buffer.
    return rc;
  }
  if (mode == REG_MODE_WRITE) {
    if (buf && *buf)
      return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(buf),
                            DWORD(strlen(buf) + 1));
    LONG rc = RegDeleteValueA(key, name);
    // Deleting a value that is already absent counts as success, so clearing can be repeated.
    return rc == ERROR_FILE_NOT_FOUND ? 0 : rc;
  }
  return -1;
}

LONG reg_value_by_id(HKEY key, int mode, int name_id, char *buf, DWORD *len) {
  char name[kWordBuf];
  if (!load_word(name_id, name)) return -1;
  return reg_value_by_name(key, mode, name, buf, len);
}

LONG TavlRegEnv(HKEY root, int mode, void **record, reg_env_grow_fn grow) {
  if ((mode != REG_MODE_READ && mode != REG_MODE_WRITE) || !record || !*record)
    return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  if (reg_open_key_id(root, REG_KEY_ENVIRONMENT, mode == REG_MODE_READ ? KEY_READ : KEY_ALL_ACCESS,
                      &key) != 0)
    return -2;
  LONG rc = mode == REG_MODE_READ ? env_read(key, record, grow)
                                  : env_write(key, static_cast<unsigned char *>(*record));
  RegCloseKey(key);
  return rc;
}

LONG TavlRegGetEnv(HKEY root, const char *name, char *buf, DWORD *len) {
  if (!name || !len) return ERROR_INVALID_PARAMETER;
  if (!buf) *len = 0;
  HKEY key = nullptr;
  if (reg_open_key_id(root, REG_KEY_ENVIRONMENT, KEY_READ, &key) != 0) return -2;
  LONG rc = reg_value_by_name(key, REG_MODE_READ, name, buf, len);
  RegCloseKey(key);
  return rc;
}

LONG TavlRegGetEnvEnum(HKEY root, char *buf, DWORD *len, DWORD *count) {
  if (!len || !count) return ERROR_INVALID_PARAMETER;
  if (!buf) *len = 0;
  HKEY key = nullptr;
  if (reg_open_key_id(root, REG_KEY_ENVIRONMENT, KEY_READ, &key) != 0) return -2;
  char *cls = static_cast<char *>(malloc(256));
  if (!cls) {
    RegCloseKey(key);
    return REG_E_OUTOFMEMORY;
  }
  DWORD ncls = 256, max_name = 0, max_value = 0;
  LONG rc = RegQueryInfoKeyA(key, cls, &ncls, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &max_name, &max_value, nullptr, nullptr);
  free(cls);
  if (rc != 0) {
    RegCloseKey(key);
    return rc;
  }
  // One block holds the name with its NUL, then the data with one spare byte. With a longest name
  // of 2 and longest data of 3, it is 7 bytes and the data starts at byte 3.
  char *work = static_cast<char *>(malloc(size_t(max_name) + max_value + 2));
  if (!work) {
    RegCloseKey(key);
    return REG_E_OUTOFMEMORY;
  }
  char *name = work;
  BYTE *data = reinterpret_cast<BYTE *>(work + max_name + 1);
  reg_name_list list;
  reg_list_begin(&list, buf, *len);
  std::string item;
  for (DWORD i = 0;; i++) {
    // Both lengths are overwritten by each call and must be reset to full capacity. Afterwards
    // nname excludes the NUL, while ndata includes one if it was stored.
    DWORD nname = max_name + 1, ndata = max_value + 1;
    rc = RegEnumValueA(key, i, name, &nname, nullptr, nullptr, data, &ndata);
    if (rc != 0) break;
    item.assign(name, nname);
    item.push_back('=');
    item.append(reinterpret_cast<const char *>(data), ndata);
    // A text value brings its NUL; a raw value gets one so the list holds.
    if (!item.empty() && item.back() == '\0') item.pop_back();
    reg_list_add(&list, item.data(), item.size());
  }
  free(work);
  RegCloseKey(key);
  return reg_list_end(&list, rc, len, count);
}

LONG TavlRegSetEnv(HKEY root, const char *items, int count) {
  if (count < 0 || (count > 0 && !items)) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  if (reg_open_key_id(root, REG_KEY_ENVIRONMENT, KEY_ALL_ACCESS, &key) != 0) return -2;
  LONG rc = 0;
  const char *p = items;
  for (int i = 0; i < count; i++) {
    std::string item(p);
    p += item.size() + 1;
    // The first '=' splits the item, so a value may itself contain one: "A=b=c" sets A to "b=c".
    size_t eq = item.find('=');
    if (eq == std::string::npos) {
      // Items before the bad one stay written; those after it are not processed.
      rc = -1;
      break;
    }
    std::string name = item.substr(0, eq), value = item.substr(eq + 1);
    rc = reg_value_by_name(key, REG_MODE_WRITE, name.c_str(), value.data(), nullptr);
    if (rc != 0) break;
  }
  RegCloseKey(key);
  return rc;
}

}  // extern "C"
