// REGEDIT4 text form of registry keys: import, export, paths with root names.
#include "win32/w32_reg_text.h"

#include "win32/w32_reg_tree.h"

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

// Both names must be written in upper case, because ieq folds only its first argument.
struct root_name {
  const char *name;
  const char *short_name;
  HKEY key;
};
const root_name kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_USERS", "HKU", HKEY_USERS},
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
};

// Folds only ASCII a to z in a and compares with b as it stands, so the result does not depend on
// the locale.
bool ieq(const std::string &a, const char *b) {
  if (a.size() != strlen(b)) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? char(a[i] - 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Splits "ROOT\sub\path" into the root key and the path below it.
bool split_root(const std::string &path, HKEY *root, std::string *sub) {
  size_t slash = path.find('\\');
  // Without a backslash slash is npos, and substr then gives the whole path as the root name, with
  // an empty sub.
  std::string head = path.substr(0, slash);
  *sub = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  for (const root_name &r : kRoots) {
    if (ieq(head, r.name) || ieq(head, r.short_name)) {
      *root = r.key;
      return true;
    }
  }
  return false;
}

// Closes a key on every way out.
struct key_guard {
  HKEY k = nullptr;
  ~key_guard() {
    // k stays null when an open failed or was never tried, so the guard can be set up before the
    // call that fills it.
    if (k) RegCloseKey(k);
  }
};

// Escapes only the backslash and the quote, the two characters parse_quoted accepts after a
// backslash: a\b becomes "a\\b".
std::string quote(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A REG_SZ that reads back the same from its quoted form.
bool plain_text(const std::string &d) {
  // The quoted form leaves out the final NUL and parse_data adds it again, so data without one
  // would come back changed and has to go out as hex.
  if (d.empty() || d.back() != '\0') return false;
  for (size_t i = 0; i + 1 < d.size(); i++) {
    // A line break would end the line on import, and an inner NUL is refused by the same test. The
    // loop stops before the final NUL.
    if ((unsigned char)d[i] < 0x20) return false;
  }
  return true;
}

// Deletes depth first: the subkeys go before the key itself. The first error stops the walk, and
// what was deleted until then stays deleted.
LONG delete_tree_under(HKEY parent, const std::string &name) {
  {
    key_guard k;
    LONG rc = RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ, &k.k);
    if (rc != 0) return rc;
    // The names are collected before anything is deleted, because a deletion during the
    // enumeration would shift the indexes and skip keys.
    std::vector<std::string> children;
    for (DWORD i = 0;; i++) {
      // Holds the 255 characters a registry key name may have, and the NUL.
      char child[256];
      DWORD n = sizeof child;
      rc = RegEnumKeyExA(k.k, i, child, &n, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != 0) return rc;
      children.emplace_back(child, n);
    }
    for (const std::string &c : children) {
      rc = delete_tree_under(k.k, c);
      if (rc != 0) return rc;
    }
  }
  // Runs after the inner block has closed the key's own handle, so the key is not deleted while
  // this function holds it open.
  return RegDeleteKeyA(parent, name.c_str());
}

// Writes the key's section with its values, then each subkey's section by recursion, so a parent
// comes before its children. On an error out may hold part of the text.
LONG export_key(HKEY k, const std::string &path, std::string *out) {
  DWORD max_name = 0, max_value = 0;
  LONG rc = RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &max_name, &max_value, nullptr, nullptr);
  if (rc != 0) return rc;
  *out += "[" + path + "]\n";
  // The reported name length leaves out the NUL, hence the extra element. For the data it keeps
  // the buffer from being empty when the key has no values.
  std::vector<char> name(max_name + 1);
  std::vector<BYTE> data(max_value + 1);
  for (DWORD i = 0;; i++) {
    // Set again in every round, because the call replaces the capacities with the lengths of the
    // value it returned.
    DWORD nn = DWORD(name.size()), nd = DWORD(data.size()), type = 0;
    rc = RegEnumValueA(k, i, name.data(), &nn, nullptr, &type, data.data(), &nd);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != 0) return rc;
    std::string vname(name.data(), nn);
    // A name the text form cannot carry fails the whole export instead of being left out silently.
    if (!w32_reg_valid_value_name(vname)) return ERROR_INVALID_PARAMETER;
    *out += w32_reg_value_line(vname, type, std::string((const char *)data.data(), nd)) + "\n";
  }
  *out += "\n";
  std::vector<std::string> children;
  for (DWORD i = 0;; i++) {
    char child[256];
    DWORD n = sizeof child;
    rc = RegEnumKeyExA(k, i, child, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != 0) return rc;
    children.emplace_back(child, n);
  }
  for (const std::string &c : children) {
    key_guard sub;
    rc = RegOpenKeyExA(k, c.c_str(), 0, KEY_READ, &sub.k);
    if (rc == 0) rc = export_key(sub.k, path + "\\" + c, out);
    if (rc != 0) return rc;
  }
  return 0;
}

// Reads a quoted text at s[*pos] (which is '"'); false when malformed.
bool parse_quoted(const std::string &s, size_t *pos, std::string *out) {
  out->clear();
  // Starts behind the opening quote. On success *pos ends up just behind the closing one, so the
  // caller can check what follows; on failure it is unchanged.
  size_t i = *pos + 1;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\') {
      // Other escapes such as \n are malformed, and so is a backslash at the end of the text.
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return false;
      c = s[++i];
    }
    out->push_back(c);
  }
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads pairs of hex digits separated by commas, with blanks allowed around each pair: "01, ff"
// gives two bytes. An empty list is valid and gives no bytes.
bool parse_hex_bytes(const std::string &s, std::string *out) {
  out->clear();
  size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  };
  skip();
  if (i == s.size()) return true;
  for (;;) {
    skip();
    // Also catches a trailing comma: after "01," no digits are left, so the list is malformed.
    if (i + 2 > s.size()) return false;
    int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(char(hi * 16 + lo));
    i += 2;
    skip();
    if (i == s.size()) return true;
    if (s[i] != ',') return false;
    i++;
  }
}

// Parses the data part of a value line into a type and bytes; *remove for "-".
bool parse_data(const std::string &s, DWORD *type, std::string *data, bool *remove) {
  *remove = false;
  if (s == "-") {
    *remove = true;
    return true;
  }
  if (!s.empty() && s[0] == '"') {
    size_t pos = 0;
    // Text after the closing quote makes the line malformed instead of being ignored.
    if (!parse_quoted(s, &pos, data) || pos != s.size()) return false;
    data->push_back('\0');
    *type = REG_SZ;
    return true;
  }
  if (s.compare(0, 6, "dword:") == 0) {
    std::string digits = s.substr(6);
    // Eight hex digits fill 32 bits, so the shift in the loop cannot lose any. Shorter numbers are
    // accepted.
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t v = 0;
    for (char c : digits) {
      int d = hex_digit(c);
      if (d < 0) return false;
      v = v * 16 + uint32_t(d);
    }
    data->assign(4, '\0');
    // Stored with the low byte first whatever the host's order: dword:00000102 becomes the bytes
    // 02 01 00 00.
    for (int i = 0; i < 4; i++) (*data)[i] = char((v >> (8 * i)) & 0xFF);
    *type = REG_DWORD;
    return true;
  }
  if (s.compare(0, 4, "hex:") == 0) {
    *type = REG_BINARY;
    return parse_hex_bytes(s.substr(4), data);
  }
  if (s.compare(0, 4, "hex(") == 0) {
    size_t close = s.find("):", 4);
    // The digits start at index 4, so a close from 5 to 12 means one to eight digits, which fit
    // the 32-bit type.
    if (close == std::string::npos || close == 4 || close > 12) return false;
    uint32_t t = 0;
    for (size_t i = 4; i < close; i++) {
      int d = hex_digit(s[i]);
      if (d < 0) return false;
      t = t * 16 + uint32_t(d);
    }
    *type = t;
    return parse_hex_bytes(s.substr(close + 2), data);
  }
  return false;
}

}  // namespace

LONG w32_reg_open_path(const std::string &path, const char *machine, bool create, HKEY *out) {
  *out = nullptr;
  HKEY root;
  std::string sub;
  if (!split_root(path, &root, &sub)) return ERROR_INVALID_PARAMETER;
  // Closes the remote root on return, while the key in *out stays open for the caller to close.
  key_guard remote;
  if (machine && *machine) {
    LONG rc = RegConnectRegistryA(machine, root, &remote.k);
    if (rc != 0) return rc;
    root = remote.k;
  }
  if (create)
    return RegCreateKeyExA(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, out,
                           nullptr);
  return RegOpenKeyExA(root, sub.c_str(), 0, KEY_ALL_ACCESS, out);
}

LONG w32_reg_delete_tree(const std::string &path, const char *machine) {
  // Splits at the last backslash: HKLM\A\B opens HKLM\A and deletes B below it.
  size_t slash = path.rfind('\\');
  if (slash == std::string::npos) return ERROR_ACCESS_DENIED;  // a hive root
  key_guard parent;
  LONG rc = w32_reg_open_path(path.substr(0, slash), machine, false, &parent.k);
  if (rc != 0) return rc;
  return delete_tree_under(parent.k, path.substr(slash + 1));
}

// Picks the most readable form that parse_data turns back into the same type and bytes, and falls
// back to hex when the data does not fit its type.
std::string w32_reg_value_line(const std::string &name, DWORD type, const std::string &data) {
  std::string line = (name.empty() ? std::string("@") : quote(name)) + "=";
  if (type == REG_SZ && plain_text(data)) return line + quote(data.substr(0, data.size() - 1));
  char buf[32];
  // A REG_DWORD that is not 4 bytes long skips this form and goes out as hex(4): with its real
  // bytes.
  if (type == REG_DWORD && data.size() == 4) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t((unsigned char)data[i]) << (8 * i);
    snprintf(buf, sizeof buf, "dword:%08x", v);
    return line + buf;
  }
  if (type == REG_BINARY) {
    line += "hex:";
  } else {
    snprintf(buf, sizeof buf, "hex(%x):", type);
    line += buf;
  }
  size_t col = line.size();
  for (size_t i = 0; i < data.size(); i++) {
    snprintf(buf, sizeof buf, "%02x%s", (unsigned char)data[i], i + 1 < data.size() ? "," : "");
    size_t n = strlen(buf);
    // The 1 keeps room for the backslash, so a wrapped line has at most 80 columns unless the name
    // alone is longer. Breaks fall between bytes, after the comma.
    if (col + n + 1 > 80) {
      line += "\\\n  ";
      col = 2;
    }
    line += buf;
    col += n;
  }
  return line;
}

// Applies the text line by line as it reads, so after an error the changes of earlier lines
// remain. *bad_line then holds the line where it stopped, counted from 1.
LONG w32_reg_import(const std::string &text, const char *machine, int *bad_line) {
  int dummy;
  if (!bad_line) bad_line = &dummy;
  *bad_line = 0;
  std::vector<std::string> lines;
  size_t start = 0;
  // The <= lets a text that ends in a line feed, or an empty one, add a last empty line, which the
  // main loop skips.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string l = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  bool header = false;
  key_guard cur;
  for (size_t i = 0; i < lines.size(); i++) {
    *bad_line = int(i + 1);
    std::string line = lines[i];
    // Runs before the header test, so blank lines and comments may stand above REGEDIT4.
    if (line.empty() || line[0] == ';') continue;
    if (!header) {
      if (line != "REGEDIT4") return ERROR_INVALID_PARAMETER;
      header = true;
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']' || line.size() < 3) return ERROR_INVALID_PARAMETER;
      if (cur.k) RegCloseKey(cur.k);
      // Cleared before the next open, so the guard cannot close the same handle twice. After a
      // deletion section it stays null, and value lines there are refused.
      cur.k = nullptr;
      std::string path = line.substr(1, line.size() - 2);
      // A NUL would cut the path short of what the line names.
      if (path.find('\0') != std::string::npos) return ERROR_INVALID_PARAMETER;
      LONG rc;
      if (path[0] == '-') {
        rc = w32_reg_delete_tree(path.substr(1), machine);
        // A key that is already gone counts as deleted, so the same text can be imported again.
        if (rc == ERROR_FILE_NOT_FOUND) rc = 0;
      } else {
        rc = w32_reg_open_path(path, machine, true, &cur.k);
      }
      if (rc != 0) return rc;
      continue;
    }
    if (!cur.k) return ERROR_INVALID_PARAMETER;
    std::string name;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] != '"' || !parse_quoted(line, &pos, &name)) {
      return ERROR_INVALID_PARAMETER;
    }
    if (pos >= line.size() || line[pos] != '=') return ERROR_INVALID_PARAMETER;
    // The registry calls below take the name as a C string, so a NUL inside would make them change
    // a different, shorter name.
    if (name.find('\0') != std::string::npos) return ERROR_INVALID_PARAMETER;
    std::string value = line.substr(pos + 1);
    if (value.compare(0, 3, "hex") == 0) {
      // Wrapped hex data continues on the following lines.
      while (!value.empty() && value.back() == '\\' && i + 1 < lines.size()) {
        value.pop_back();
        // Moves the outer index on, so the loop does not read the joined lines again. *bad_line
        // stays at the first line of the value.
        std::string next = lines[++i];
        size_t lead = next.find_first_not_of(" \t");
        value += lead == std::string::npos ? std::string() : next.substr(lead);
      }
    }
    DWORD type = 0;
    std::string data;
    bool remove = false;
    if (!parse_data(value, &type, &data, &remove)) return ERROR_INVALID_PARAMETER;
    LONG rc;
    if (remove) {
      rc = RegDeleteValueA(cur.k, name.c_str());
      if (rc == ERROR_FILE_NOT_FOUND) rc = 0;
    } else {
      rc = RegSetValueExA(cur.k, name.c_str(), 0, type, (const BYTE *)data.data(),
                          DWORD(data.size()));
    }
    if (rc != 0) return rc;
  }
  // Reached with no header when the text holds nothing but blank lines and comments.
  if (!header) return ERROR_INVALID_PARAMETER;
  *bad_line = 0;
  return 0;
}

LONG w32_reg_export(const std::string &path, const char *machine, std::string *out) {
  HKEY root;
  std::string sub;
  if (!split_root(path, &root, &sub)) return ERROR_INVALID_PARAMETER;
  std::string canonical;
  // Writes the root's long name even when the path used the short one: hklm\Soft is exported as
  // HKEY_LOCAL_MACHINE\Soft.
  for (const root_name &r : kRoots) {
    if (r.key == root) canonical = r.name;
  }
  if (!sub.empty()) canonical += "\\" + sub;
  key_guard k;
  LONG rc = w32_reg_open_path(path, machine, false, &k.k);
  if (rc != 0) return rc;
  // Collected apart from *out, which is extended only after the whole tree was read, so a failed
  // export leaves it unchanged.
  std::string body = "REGEDIT4\n\n";
  rc = export_key(k.k, canonical, &body);
  if (rc != 0) return rc;
  *out += body;
  return 0;
}
