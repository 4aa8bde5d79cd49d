// w32reg: the registry tool of the Win32 stand-in. Imports and exports the
// REGEDIT4 text form, lists a key, sets and deletes values and keys, all
// through the registry calls and under the same state root as every other
// program.
//
//   w32reg [--root DIR] [--machine NAME] import FILE|-
//   w32reg [--root DIR] [--machine NAME] export KEY [FILE]
//   w32reg [--root DIR] [--machine NAME] list KEY
//   w32reg [--root DIR] [--machine NAME] set KEY NAME TYPE DATA
//          TYPE: sz, expand_sz, dword (decimal or 0x hex), binary (hex bytes)
//   w32reg [--root DIR] [--machine NAME] delete KEY [NAME]
//   w32reg [--root DIR] add-machine NAME
// A value NAME of "@" is the key's default value. Exit status: 0 done,
// 1 a registry call failed (the message gives its Win32 code), 2 usage.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "win32/w32_core.h"
#include "win32/w32_reg_text.h"
#include "win32/w32_registry.h"

namespace {

// Returns 2 instead of exiting, so main and cmd_set can hand the result straight on as the exit
// status.
int usage() {
  fprintf(stderr,
          "usage: w32reg [--root DIR] [--machine NAME] COMMAND ARGS\n"
          "  import FILE|-            apply a REGEDIT4 file\n"
          "  export KEY [FILE]        write KEY and its subtree\n"
          "  list KEY                 subkeys and values of KEY\n"
          "  set KEY NAME TYPE DATA   TYPE sz, expand_sz, dword, binary\n"
          "  delete KEY [NAME]        a value, or the key and its subtree\n"
          "  add-machine NAME         make another machine's registry\n");
  return 2;
}

int fail(const char *what, const std::string &arg, LONG rc) {
  fprintf(stderr, "w32reg: %s %s: error %ld\n", what, arg.c_str(), long(rc));
  return 1;
}

// Appends the whole of path, or of standard input for "-", to *out. On false, *out may already
// hold the part read before the error.
bool read_file(const char *path, std::string *out) {
  FILE *f = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  // fread returns 0 both at the end and on an error, so ferror tells them apart, and it has to be
  // asked before the stream is closed.
  bool ok = !ferror(f);
  if (f != stdin) fclose(f);
  return ok;
}

// Separators are dropped before the digits are paired, so "0a,0b", "0a 0b" and "0a0b" all give the
// two bytes 0A 0B. An odd number of digits is refused, and empty text gives no bytes and true.
bool parse_binary(const char *s, std::string *out) {
  std::string digits;
  for (; *s; s++) {
    if (*s == ',' || *s == ' ') continue;
    digits.push_back(*s);
  }
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    char pair[3] = {digits[i], digits[i + 1], 0};
    char *end;
    long v = strtol(pair, &end, 16);
    // strtol stops at the first character that is not a hex digit: for "0g" end points at the g,
    // and the text is refused.
    if (*end) return false;
    out->push_back(char(v));
  }
  return true;
}

// Prints subkeys first and then values, each as it is read, so a call that fails midway leaves the
// earlier lines on standard output.
int cmd_list(const std::string &path, const char *machine) {
  HKEY k;
  LONG rc = w32_reg_open_path(path, machine, false, &k);
  if (rc != 0) return fail("list", path, rc);
  DWORD max_name = 0, max_value = 0;
  rc = RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        &max_name, &max_value, nullptr, nullptr);
  // The index climbs until a call returns nonzero; ERROR_NO_MORE_ITEMS is the normal end. If
  // RegQueryInfoKeyA failed, rc is already nonzero and both loops are skipped.
  for (DWORD i = 0; rc == 0; i++) {
    char name[256];
    DWORD n = sizeof name;
    rc = RegEnumKeyExA(k, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc == 0) printf("%s\\\n", name);
  }
  // Clearing the end marker lets the value loop start, while a real error stays in rc and reaches
  // fail below.
  if (rc == ERROR_NO_MORE_ITEMS) rc = 0;
  // The reported name length leaves out the terminating NUL, hence one byte more: a longest name
  // of 11 characters needs a buffer of 12.
  std::string name(max_name + 1, '\0'), data(max_value + 1, '\0');
  for (DWORD i = 0; rc == 0; i++) {
    // Both lengths go in as capacity and come back as the length used, so they are set afresh for
    // each value. The substr calls then cut off what a longer earlier entry left in the shared
    // buffers.
    DWORD nn = DWORD(name.size()), nd = DWORD(data.size()), type = 0;
    rc = RegEnumValueA(k, i, name.data(), &nn, nullptr, &type, (BYTE *)data.data(), &nd);
    if (rc == 0)
      printf("%s\n", w32_reg_value_line(name.substr(0, nn), type, data.substr(0, nd)).c_str());
  }
  if (rc == ERROR_NO_MORE_ITEMS) rc = 0;
  RegCloseKey(k);
  return rc == 0 ? 0 : fail("list", path, rc);
}

// Converts the data before it opens the key, because opening with true creates a key that is not
// there; a bad TYPE or DATA thus ends in usage without leaving a new key behind.
int cmd_set(const std::string &path, const char *machine, const char *name, const char *type,
            const char *text) {
  DWORD t;
  std::string data;
  if (strcmp(type, "sz") == 0 || strcmp(type, "expand_sz") == 0) {
    t = type[0] == 's' ? REG_SZ : REG_EXPAND_SZ;
    // Registry strings are stored with their NUL, so "/opt/tav" becomes 9 bytes.
    data.assign(text, strlen(text) + 1);
  } else if (strcmp(type, "dword") == 0) {
    char *end;
    unsigned long v = strtoul(text, &end, 0);
    // Refuses trailing characters, empty text (which strtoul would turn into 0) and, where
    // unsigned long has 64 bits, values that do not fit a DWORD.
    if (*end || !*text || v > 0xFFFFFFFFul) return usage();
    t = REG_DWORD;
    // Stores the low byte first whatever the byte order of the host: 0x10 becomes 10 00 00 00.
    for (int i = 0; i < 4; i++) data.push_back(char((v >> (8 * i)) & 0xFF));
  } else if (strcmp(type, "binary") == 0) {
    t = REG_BINARY;
    if (!parse_binary(text, &data)) return usage();
  } else {
    return usage();
  }
  HKEY k;
  LONG rc = w32_reg_open_path(path, machine, true, &k);
  if (rc != 0) return fail("set", path, rc);
  rc = RegSetValueExA(k, strcmp(name, "@") == 0 ? "" : name, 0, t, (const BYTE *)data.data(),
                      DWORD(data.size()));
  RegCloseKey(k);
  return rc == 0 ? 0 : fail("set", path, rc);
}

}  // namespace

int main(int argc, char **argv) {
  const char *machine = nullptr;
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
    if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      // The root travels through the environment because w32_root reads it from there; the reset
      // drops any cached root, so the registry calls that follow use the new one.
      setenv("TAVL_W32_ROOT", argv[++i], 1);
      w32_root_reset();
    } else if (strcmp(argv[i], "--machine") == 0 && i + 1 < argc) {
      machine = argv[++i];
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();
  std::string cmd = argv[i++];
  // i is now past the command name, so nargs counts only the command's own arguments. A wrong
  // count matches no branch and ends in usage at the bottom.
  int nargs = argc - i;
  char **args = argv + i;

  if (cmd == "import" && nargs == 1) {
    std::string text;
    if (!read_file(args[0], &text)) {
      fprintf(stderr, "w32reg: cannot read %s\n", args[0]);
      return 1;
    }
    int line = 0;
    LONG rc = w32_reg_import(text, machine, &line);
    if (rc != 0) {
      fprintf(stderr, "w32reg: import %s: line %d: error %ld\n", args[0], line, long(rc));
      return 1;
    }
    return 0;
  }
  if (cmd == "export" && (nargs == 1 || nargs == 2)) {
    std::string text;
    // The full text is built before FILE is opened for writing, so a failed export leaves an
    // existing file as it was.
    LONG rc = w32_reg_export(args[0], machine, &text);
    if (rc != 0) return fail("export", args[0], rc);
    FILE *f = nargs == 2 ? fopen(args[1], "wb") : stdout;
    if (!f) {
      fprintf(stderr, "w32reg: cannot write %s\n", args[1]);
      return 1;
    }
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may reach the disk only at the close, so its result counts towards success.
    // fclose stands before ok so that the file is closed even after a short write.
    if (f != stdout) ok = fclose(f) == 0 && ok;
    else ok = fflush(f) == 0 && ok;
    return ok ? 0 : 1;
  }
  if (cmd == "list" && nargs == 1) return cmd_list(args[0], machine);
  if (cmd == "set" && nargs == 4) return cmd_set(args[0], machine, args[1], args[2], args[3]);
  if (cmd == "delete" && (nargs == 1 || nargs == 2)) {
    LONG rc;
    if (nargs == 1) {
      rc = w32_reg_delete_tree(args[0], machine);
    } else {
      HKEY k;
      // Opened with false, so deleting a value under a missing key reports an error and does not
      // create that key.
      rc = w32_reg_open_path(args[0], machine, false, &k);
      if (rc == 0) {
        rc = RegDeleteValueA(k, strcmp(args[1], "@") == 0 ? "" : args[1]);
        RegCloseKey(k);
      }
    }
    return rc == 0 ? 0 : fail("delete", args[0], rc);
  }
  if (cmd == "add-machine" && nargs == 1) {
    LONG rc = w32_reg_add_machine(args[0]);
    return rc == 0 ? 0 : fail("add-machine", args[0], rc);
  }
  return usage();
}
