// Sqlhosts entries and groups in the registry.
#include "oslib/reg_sqlhosts.h"

#include <string.h>

#include <string>

namespace {

// Reads, writes, deletes and lists the registry keys that hold sqlhosts entries, and finds the
// groups among them. The TavlReg calls check their arguments, get the hosts key from
// open_hosts_key, work below it and close it before returning. Reads, writes and the length check
// share kFields, one table of offsets and widths. Group calls rest on protocol_is_group, and
// walk_groups feeds both the group count and the list of group names. A batch runs in order and
// stops at the first failure, without undoing earlier entries.
constexpr int kHostId = 20, kServiceId = 23, kProtocolId = 24, kOptionsId = 42;
constexpr DWORD kNameBuf = 19;

void close_root(HKEY root) {
  if (root && root != HKEY_LOCAL_MACHINE) RegCloseKey(root);
}

// Connects to the machine and opens the key id there, falling back to the
// local machine when the key is missing there. 0, or -2.
LONG open_hosts_key(const char *machine, int key_id, REGSAM access, HKEY *key) {
  HKEY root = nullptr;
  if (reg_connect_machine(machine, &root) != 0) return -2;
  LONG rc = reg_open_key_id(root, key_id, access, key);
  // Any failed open leads here, not just a missing key, and for writes and deletes as well as
  // reads. With a local root the retry would repeat the same open, so it is skipped.
  if (rc != 0 && root != HKEY_LOCAL_MACHINE) {
    close_root(root);
    root = HKEY_LOCAL_MACHINE;
    rc = reg_open_key_id(root, key_id, access, key);
  }
  close_root(root);
  return rc == 0 ? 0 : -2;
}

// The name slot of a record as a key name below the sqlhosts key: it must be
// terminated within its slot and be a relative key path without empty
// components. "grp\\member" names a member key of a group entry; an empty name
// would act on the sqlhosts key itself (delete included), so it is refused.
bool entry_name(const char *slot, std::string *out) {
  size_t n = strnlen(slot, kNameBuf);
  // Length 0 must be refused before front() and back() are used. A length of 19 means the slot has
  // no NUL, so the longest name is 18 characters, group and backslash included: grp\m1 takes 6.
  if (n == 0 || n == kNameBuf) return false;
  out->assign(slot, n);
  if (out->front() == '\\' || out->back() == '\\') return false;
  return out->find("\\\\") == std::string::npos;
}

struct field {
  int id;
  size_t offset;
  DWORD width;
};
// The name slot is absent because it names the key, not a value. The widths must match the slots
// of reg_sqlhosts_entry, since reads pass them on as buffer sizes.
const field kFields[] = {
    {kHostId, offsetof(reg_sqlhosts_entry, host), 19},
    {kServiceId, offsetof(reg_sqlhosts_entry, service), 19},
    {kProtocolId, offsetof(reg_sqlhosts_entry, protocol), 19},
    {kOptionsId, offsetof(reg_sqlhosts_entry, options), 256},
};

LONG read_fields(HKEY key, reg_sqlhosts_entry *e) {
  char *base = reinterpret_cast<char *>(e);
  for (const field &f : kFields) {
    // Starts from the full slot width for each field, so the size of one value cannot limit the
    // next.
    DWORD n = f.width;
    LONG rc = reg_value_by_id(key, REG_MODE_READ, f.id, base + f.offset, &n);
    if (rc != 0) return rc;
  }
  return 0;
}

// Whether every field is terminated within its slot: a text filling the slot
// would be stored longer than a read into the same slot can return (234).
bool fields_fit(const reg_sqlhosts_entry *e) {
  const char *base = reinterpret_cast<const char *>(e);
  for (const field &f : kFields)
    if (strnlen(base + f.offset, f.width) == f.width) return false;
  return true;
}

LONG write_fields(HKEY key, const reg_sqlhosts_entry *e) {
  const char *base = reinterpret_cast<const char *>(e);
  for (const field &f : kFields) {
    std::string text(base + f.offset, strnlen(base + f.offset, f.width));
    LONG rc = reg_value_by_id(key, REG_MODE_WRITE, f.id, text.data(), nullptr);
    if (rc != 0) return rc;
  }
  return 0;
}

// "PROTOCOL" of an open entry compared with "group", NUL included.
LONG protocol_is_group(HKEY entry, bool *is_group) {
  char proto[kNameBuf];
  // RegQueryValueExA does not add a missing NUL, so the zeroed buffer supplies it: a value stored
  // as the five bytes of "group" still matches over 6 bytes, while "groups" differs at the sixth.
  memset(proto, 0, sizeof proto);
  DWORD n = sizeof proto;
  LONG rc = RegQueryValueExA(entry, "PROTOCOL", nullptr, nullptr, reinterpret_cast<BYTE *>(proto),
                             &n);
  *is_group = rc == 0 && memcmp(proto, "group", 6) == 0;
  return rc;
}

// Walks the entries of key id 40 and hands each group entry's name to `add`.
// The result is what ended the walk (259 at the end of the entries).
template <typename F>
LONG walk_groups(HKEY key, F add) {
  for (DWORD i = 0;; i++) {
    char name[kNameBuf];
    DWORD n = sizeof name;
    // A name of 19 or more characters does not fit with its NUL and ends the walk with 234. On
    // success n is the length without the NUL.
    LONG rc = RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc != 0) return rc;
    HKEY entry = nullptr;
    rc = RegOpenKeyExA(key, name, 0, KEY_READ, &entry);
    if (rc != 0) return rc;
    bool is_group = false;
    rc = protocol_is_group(entry, &is_group);
    RegCloseKey(entry);
    if (rc != 0) return rc;
    if (is_group) add(name, n);
  }
}

}  // namespace

extern "C" {

// The local root is stored first, so *out is set even when an error is returned. A handle other
// than HKEY_LOCAL_MACHINE belongs to the caller, who must close it.
LONG reg_connect_machine(const char *machine, HKEY *out) {
  *out = HKEY_LOCAL_MACHINE;
  if (!machine || !*machine) return 0;
  HKEY remote = nullptr;
  LONG rc = RegConnectRegistryA(machine, HKEY_LOCAL_MACHINE, &remote);
  if (rc == RPC_S_SERVER_UNAVAILABLE) return 0;
  if (rc != 0) return rc;
  *out = remote;
  return 0;
}

int reg_is_group_entry(HKEY sqlhosts, const char *name) {
  HKEY entry = nullptr;
  if (!name || !*name || RegOpenKeyExA(sqlhosts, name, 0, KEY_READ, &entry) != 0) return 0;
  bool is_group = false;
  // The result can be ignored: a failed read leaves is_group false, so the entry counts as a
  // non-group.
  protocol_is_group(entry, &is_group);
  RegCloseKey(entry);
  return is_group ? 1 : 0;
}

// Counts subkeys only, so a member without an entry of its own is included here but skipped by
// reg_group_members.
DWORD reg_group_member_count(HKEY sqlhosts, const char *name) {
  if (!reg_is_group_entry(sqlhosts, name)) return 0;
  HKEY entry = nullptr;
  if (RegOpenKeyExA(sqlhosts, name, 0, KEY_QUERY_VALUE, &entry) != 0) return 0;
  DWORD subkeys = 0;
  if (RegQueryInfoKeyA(entry, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != 0)
    subkeys = 0;
  RegCloseKey(entry);
  return subkeys;
}

LONG reg_group_members(HKEY sqlhosts, const char *name, reg_sqlhosts_entry *entries,
                       DWORD *count) {
  if (!count) return -1;
  // The capacity must be taken before *count is cleared. Null entries give 0, so the loop does not
  // run and the result is -1.
  const DWORD want = entries ? *count : 0;
  *count = 0;
  HKEY group = nullptr;
  if (!reg_is_group_entry(sqlhosts, name) ||
      RegOpenKeyExA(sqlhosts, name, 0, KEY_READ, &group) != 0)
    return -1;
  LONG rc = 0;
  DWORD filled = 0;
  for (DWORD i = 0; filled < want; i++) {
    char member[kNameBuf];
    DWORD n = sizeof member;
    if (RegEnumKeyExA(group, i, member, &n, nullptr, nullptr, nullptr, nullptr) != 0) break;
    HKEY entry = nullptr;
    // Values come from the entry directly under sqlhosts, not from the member key. Skipping
    // advances i but not filled, so the next member uses the same record.
    if (RegOpenKeyExA(sqlhosts, member, 0, KEY_READ, &entry) != 0) continue;
    reg_sqlhosts_entry *e = &entries[filled];
    memset(e, 0, sizeof *e);
    memcpy(e->name, member, n + 1);
    rc = read_fields(entry, e);
    RegCloseKey(entry);
    if (rc != 0) break;
    filled++;
  }
  RegCloseKey(group);
  *count = filled;
  if (rc != 0) return rc;
  return filled > 0 ? 0 : -1;
}

LONG TavlRegSqlHostsEx(const char *machine, int mode, int key_id, int count,
                       reg_sqlhosts_entry *entries) {
  if ((mode != REG_MODE_READ && mode != REG_MODE_WRITE && mode != REG_MODE_DELETE) ||
      (key_id != REG_KEY_SQLHOSTS && key_id != REG_KEY_QSAHOSTS) || count <= 0 || !entries)
    return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  if (open_hosts_key(machine, key_id, mode == REG_MODE_READ ? KEY_READ : KEY_ALL_ACCESS, &key) != 0)
    return -2;
  LONG rc = 0;
  for (int i = 0; i < count && rc == 0; i++) {
    reg_sqlhosts_entry *e = &entries[i];
    std::string name;
    // Each entry is checked just before its use, so a bad third entry is refused after the first
    // two were handled.
    if (!entry_name(e->name, &name) || (mode == REG_MODE_WRITE && !fields_fit(e))) {
      rc = ERROR_INVALID_PARAMETER;
      break;
    }
    // RegDeleteKeyA does not remove a key that has subkeys, so member keys must be deleted before
    // their group.
    if (mode == REG_MODE_DELETE) {
      RegDeleteKeyA(key, name.c_str());  // deleting counts as done whatever it returns
      continue;
    }
    HKEY entry = nullptr;
    if (mode == REG_MODE_WRITE) {
      // RegCreateKeyExA takes the class as a non-const pointer, hence the local array. It opens a
      // key that exists, so a write also updates an entry.
      char cls[] = REG_KEY_CLASS;
      rc = RegCreateKeyExA(key, name.c_str(), 0, cls, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &entry, nullptr);
    } else {
      rc = RegOpenKeyExA(key, name.c_str(), 0, KEY_READ, &entry);
    }
    if (rc != 0) break;
    rc = mode == REG_MODE_WRITE ? write_fields(entry, e) : read_fields(entry, e);
    RegCloseKey(entry);
  }
  RegCloseKey(key);
  return rc;
}

LONG TavlRegSqlHosts(const char *machine, int mode, int key_id, int count,
                     reg_sqlhosts_short *entry) {
  if (count != 1 || !entry) return ERROR_INVALID_PARAMETER;
  reg_sqlhosts_entry full;
  memset(&full, 0, sizeof full);
  // The short layout must match the start of the full one. The zeros left behind it end an options
  // text that fills its 20 bytes without a NUL.
  memcpy(&full, entry, sizeof *entry);
  LONG rc = TavlRegSqlHostsEx(machine, mode, key_id, 1, &full);
  if (rc == 0) {
    memcpy(entry, &full, sizeof *entry);
    entry->options[sizeof entry->options - 1] = 0;
  }
  return rc;
}

LONG TavlRegSqlHostsEnum(const char *machine, int key_id, char *buf, DWORD *len, DWORD *count) {
  if ((key_id != REG_KEY_SQLHOSTS && key_id != REG_KEY_QSAHOSTS) || !len || !count)
    return ERROR_INVALID_PARAMETER;
  if (!buf) *len = 0;
  HKEY key = nullptr;
  if (open_hosts_key(machine, key_id, KEY_READ, &key) != 0) return -2;
  LONG rc = reg_list_subkeys(key, kNameBuf, buf, len, count);
  RegCloseKey(key);
  return rc;
}

LONG TavlRegNoGroups(const char *machine, DWORD *count) {
  if (!count) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  if (open_hosts_key(machine, REG_KEY_SQLHOSTS, KEY_READ, &key) != 0) return -2;
  *count = 0;
  // An error during the walk leaves *count at the groups found so far.
  LONG rc = walk_groups(key, [&](const char *, DWORD) { ++*count; });
  RegCloseKey(key);
  return rc == ERROR_NO_MORE_ITEMS ? 0 : rc;
}

LONG TavlRegGroupsEnum(const char *machine, char *buf, DWORD *len, DWORD *count) {
  if (!len || !count) return ERROR_INVALID_PARAMETER;
  if (!buf) *len = 0;
  HKEY key = nullptr;
  if (open_hosts_key(machine, REG_KEY_SQLHOSTS, KEY_READ, &key) != 0) return -2;
  reg_name_list list;
  reg_list_begin(&list, buf, *len);
  LONG rc = walk_groups(key, [&](const char *name, DWORD n) { reg_list_add(&list, name, n); });
  RegCloseKey(key);
  return reg_list_end(&list, rc, len, count);
}

}  // extern "C"
