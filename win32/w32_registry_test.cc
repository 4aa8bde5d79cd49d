// Tests of the registry calls of the Win32 stand-in.
#include "win32/w32_registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "win32/w32_core.h"
#include "win32/w32_test_env.h"

namespace {

// Exercises the registry calls end to end against hive files under the fixture's state root and
// compares exact Win32 codes, sizes and name orders. Two small helpers walk the enumeration calls
// to their end, so that cases can compare whole listings. Several cases bring in other processes:
// forked writers, children racing for one key, or a reader with nothing cached, after which the
// parent or the child checks what the hive holds. Others arm a fault at the commit point, or
// damage or replace the hive file directly. Those that touch files rely on the folder layout, with
// TESTBOX as the local machine's name.
class Registry : public w32_root_test {};

// Counts the index up from 0 until the call fails. Any code but ERROR_NO_MORE_ITEMS is recorded as
// a test failure, yet the names gathered so far are still returned. The 256-byte buffer fits the
// longest permitted component, 255 bytes, with its NUL.
std::vector<std::string> subkeys(HKEY k) {
  std::vector<std::string> out;
  char name[256];
  for (DWORD i = 0;; i++) {
    // The length is in/out: capacity going in, name length without the NUL coming out. It must be
    // set again each round, or a name such as "beta" would leave a capacity of 4 for the next one.
    DWORD n = sizeof name;
    LONG rc = RegEnumKeyExA(k, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      break;
    }
    EXPECT_EQ(n, strlen(name));
    out.push_back(name);
  }
  return out;
}

// Same walk as subkeys, but over values, whose order is that of creation and not of the alphabet.
// The data pointers are null, so only names are fetched.
std::vector<std::string> value_names(HKEY k) {
  std::vector<std::string> out;
  char name[256];
  for (DWORD i = 0;; i++) {
    DWORD n = sizeof name;
    LONG rc = RegEnumValueA(k, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      break;
    }
    out.push_back(name);
  }
  return out;
}

TEST_F(Registry, NamesAreCaseInsensitiveAndPreservedAndOrdered) {
  DWORD disp = 0;
  HKEY k = w32_test_create_key(HKEY_LOCAL_MACHINE, "Software\\Taverlin", 0, &disp);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  HKEY again = w32_test_create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\TAVERLIN", 0, &disp);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);

  // Created out of order on purpose. A plain byte sort would give Alpha, GAMMA, beta, zeta,
  // because capitals sort before small letters; the expected list holds only if case is ignored
  // when sorting.
  for (const char *n : {"zeta", "Alpha", "beta", "GAMMA"}) RegCloseKey(w32_test_create_key(k, n));
  EXPECT_EQ(subkeys(k), (std::vector<std::string>{"Alpha", "beta", "GAMMA", "zeta"}));

  w32_test_set_sz(k, "Second", "2");
  w32_test_set_sz(k, "first", "1");
  w32_test_set_sz(k, "Third", "3");
  w32_test_set_sz(again, "SECOND", "two");  // overwriting keeps the value's place and its name
  EXPECT_EQ(value_names(k), (std::vector<std::string>{"Second", "first", "Third"}));
  EXPECT_EQ(w32_test_get_sz(k, "second"), "two");

  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software", 0, KEY_READ, &parent), 0);
  // The spelling from the first creation is kept; the later open as "SOFTWARE\\TAVERLIN" did not
  // rename the key.
  EXPECT_EQ(subkeys(parent), (std::vector<std::string>{"Taverlin"}));
  for (HKEY h : {k, again, parent}) EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
}

TEST_F(Registry, QueryValueSizesAndTermination) {
  HKEY k = w32_test_create_key(HKEY_LOCAL_MACHINE, "Software\\T");
  w32_test_set_sz(k, "Name", "hello");
  // Stored without its NUL: every read still ends with one.
  ASSERT_EQ(RegSetValueExA(k, "Raw", 0, REG_SZ, (const BYTE *)"abc", 3), 0);
  DWORD dw = 10;
  ASSERT_EQ(RegSetValueExA(k, "Num", 0, REG_DWORD, (const BYTE *)&dw, 4), 0);

  DWORD type = 0, n = 0;
  // With a null data pointer the call only reports type and size: five letters of "hello" plus the
  // NUL make 6.
  EXPECT_EQ(RegQueryValueExA(k, "Name", nullptr, &type, nullptr, &n), ERROR_SUCCESS);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(type, REG_SZ);

  char buf[8];
  // Filling with 'x' first proves that a NUL found at buf[0] was written by the failing call and
  // was not there before.
  memset(buf, 'x', sizeof buf);
  n = 3;
  EXPECT_EQ(RegQueryValueExA(k, "Name", nullptr, nullptr, (BYTE *)buf, &n), ERROR_MORE_DATA);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(buf[0], '\0');

  memset(buf, 'x', sizeof buf);
  // Three bytes were stored but the read adds a terminator, so 4 is the smallest buffer that
  // works. The stored size of 3 is refused below, with 4 reported as needed.
  n = 4;
  EXPECT_EQ(RegQueryValueExA(k, "Raw", nullptr, nullptr, (BYTE *)buf, &n), ERROR_SUCCESS);
  EXPECT_EQ(n, 4u);
  EXPECT_STREQ(buf, "abc");
  n = 3;
  EXPECT_EQ(RegQueryValueExA(k, "Raw", nullptr, nullptr, (BYTE *)buf, &n), ERROR_MORE_DATA);
  EXPECT_EQ(n, 4u);

  DWORD got = 0;
  n = sizeof got;
  // A REG_DWORD gets no terminator, so its size stays 4. The lower-case "num" also shows that
  // value lookup ignores case.
  EXPECT_EQ(RegQueryValueExA(k, "num", nullptr, &type, (BYTE *)&got, &n), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(n, 4u);

  EXPECT_EQ(RegQueryValueExA(k, "Missing", nullptr, nullptr, nullptr, &n), ERROR_FILE_NOT_FOUND);
  // The reserved pointer must be null, and a data buffer without a size pointer is refused because
  // the call could not know its capacity.
  EXPECT_EQ(RegQueryValueExA(k, "Name", &n, nullptr, nullptr, &n), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(k, "Name", nullptr, nullptr, (BYTE *)buf, nullptr),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(k);
}

TEST_F(Registry, WideQueryConvertsCodePage) {
  HKEY k = w32_test_create_key(HKEY_LOCAL_MACHINE, "Software\\T");
  const char text[] = "caf\xE9 \x80";  // "café €" in code page 1252
  // sizeof counts the NUL, so 7 single-byte characters are stored. The value name ends in a
  // capital accented letter (0xC9), which the wide lookup below must match with its small form
  // 0xE9, so case folding has to reach beyond ASCII.
  ASSERT_EQ(RegSetValueExA(k, "Caf\xC9", 0, REG_SZ, (const BYTE *)text, sizeof text), 0);

  const WCHAR wname[] = {'c', 'a', 'f', 0xE9, 0};  // lower-case é finds "CafÉ"
  DWORD n = 0, type = 0;
  ASSERT_EQ(RegQueryValueExW(k, wname, nullptr, &type, nullptr, &n), ERROR_SUCCESS);
  EXPECT_EQ(n, 14u);  // 6 characters and the terminator, two bytes each
  unsigned char buf[32];
  memset(buf, 0xAA, sizeof buf);
  // n still holds the 14 from the size query, so this also checks that a buffer of exactly the
  // reported size is enough.
  ASSERT_EQ(RegQueryValueExW(k, wname, nullptr, &type, buf, &n), ERROR_SUCCESS);
  // UTF-16 with the low byte first: the single byte 0x80 becomes U+20AC, stored as 0xAC 0x20, and
  // the last two zeros are the wide terminator.
  const unsigned char want[] = {'c', 0, 'a', 0, 'f', 0, 0xE9, 0, ' ', 0, 0xAC, 0x20, 0, 0};
  EXPECT_EQ(0, memcmp(buf, want, sizeof want));

  memset(buf, 0xAA, sizeof buf);
  n = 5;
  EXPECT_EQ(RegQueryValueExW(k, wname, nullptr, nullptr, buf, &n), ERROR_MORE_DATA);
  EXPECT_EQ(n, 14u);
  // The empty text left after a short buffer must be a wide one, so both bytes of the first
  // character have to be zero over the 0xAA fill.
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0);
  RegCloseKey(k);
}

TEST_F(Registry, ErrorResults) {
  HKEY k = w32_test_create_key(HKEY_LOCAL_MACHINE, "Software\\T");
  HKEY out = nullptr;
  struct {
    const char *path;
    LONG rc;
  } opens[] = {
      {"Missing", ERROR_FILE_NOT_FOUND},  {"a/b", ERROR_INVALID_PARAMETER},
      {".", ERROR_INVALID_PARAMETER},     {"..\\..\\x", ERROR_INVALID_PARAMETER},
      {"a\\\\b", ERROR_INVALID_PARAMETER}, {"\\a", ERROR_INVALID_PARAMETER},
      {"a\\", ERROR_INVALID_PARAMETER},
  };
  // Each path goes through open and then create. "Missing" is the one well-formed path: opening it
  // finds nothing, creating it succeeds. The malformed ones must give the same error from both
  // calls.
  for (const auto &c : opens) {
    EXPECT_EQ(RegOpenKeyExA(k, c.path, 0, KEY_READ, &out), c.rc) << c.path;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(RegCreateKeyExA(k, c.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
              c.rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : c.rc)
        << c.path;
    if (out) RegCloseKey(out);
    // Cleared so that the next round's check for a null result does not see the handle that was
    // just closed.
    out = nullptr;
  }
  // One byte over the limit of 255 for a name component.
  std::string long_name(256, 'n');
  EXPECT_EQ(RegCreateKeyExA(k, long_name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out,
                            nullptr),
            ERROR_INVALID_PARAMETER);

  // A read-only handle refuses writes; a write-only handle refuses reads.
  HKEY ro = nullptr, wo = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\T", 0, KEY_READ, &ro), 0);
  // KEY_SET_VALUE alone lacks KEY_QUERY_VALUE, so this handle can write "v" below but may not even
  // ask for its size.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\T", 0, KEY_SET_VALUE, &wo), 0);
  EXPECT_EQ(RegSetValueExA(ro, "v", 0, REG_SZ, (const BYTE *)"", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(ro, "v"), ERROR_ACCESS_DENIED);
  // KEY_READ (0x20019) does not contain KEY_CREATE_SUB_KEY (0x0004). The rights asked for the new
  // key do not matter here; those of the parent handle decide.
  EXPECT_EQ(RegCreateKeyExA(ro, "new", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExA(wo, "v", 0, REG_SZ, (const BYTE *)"x", 2), ERROR_SUCCESS);
  DWORD n = 0;
  EXPECT_EQ(RegQueryValueExA(wo, "v", nullptr, nullptr, nullptr, &n), ERROR_ACCESS_DENIED);

  EXPECT_EQ(RegDeleteValueA(k, "nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(k, "nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software"), ERROR_ACCESS_DENIED);  // has subkeys
  EXPECT_EQ(RegDeleteKeyA(k, nullptr), ERROR_INVALID_PARAMETER);
  // Null data is refused when the size is not zero.
  EXPECT_EQ(RegSetValueExA(k, "v", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);

  char name[4];
  DWORD cch = sizeof name;
  RegCloseKey(w32_test_create_key(k, "LongerName"));
  // Index 0 is "LongerName", which sorts before the "Missing" created in the loop above. Its 10
  // characters do not fit into 4 bytes. Index 5 below lies past these two subkeys.
  EXPECT_EQ(RegEnumKeyExA(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(k, 5, name, &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumValueA(k, 9, name, &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  // A handle whose key was deleted reports a bad key, even when the name is
  // created again.
  HKEY victim = w32_test_create_key(k, "Victim");
  ASSERT_EQ(RegDeleteKeyA(k, "victim"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(victim, "x", nullptr, nullptr, nullptr, &n), ERROR_BADKEY);
  // Giving the name a new key must not revive the old handle: it stays bound to the deleted key,
  // not to the path.
  RegCloseKey(w32_test_create_key(k, "Victim"));
  EXPECT_EQ(RegSetValueExA(victim, "x", 0, REG_SZ, (const BYTE *)"", 1), ERROR_BADKEY);

  // A stale handle still has to be closed, and that succeeds once. A second close finds no such
  // handle.
  EXPECT_EQ(RegCloseKey(victim), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(victim), ERROR_INVALID_HANDLE);
  for (HKEY h : {k, ro, wo}) RegCloseKey(h);
}

TEST_F(Registry, QueryInfoKeyReportsCountsAndLongest) {
  HKEY k = w32_test_create_key(HKEY_LOCAL_MACHINE, "Software\\T");
  HKEY c = nullptr;
  char cls[] = "Taverlin Registry Info";
  ASSERT_EQ(RegCreateKeyExA(k, "child", 0, cls, 0, KEY_ALL_ACCESS, nullptr, &c, nullptr), 0);
  RegCloseKey(c);
  RegCloseKey(w32_test_create_key(k, "a"));
  w32_test_set_sz(k, "LongestName", "x");
  ASSERT_EQ(RegSetValueExA(k, "v", 0, REG_SZ, (const BYTE *)"12345", 5), 0);  // reads as 6
  DWORD subs = 0, maxsub = 0, maxcls = 0, vals = 0, maxname = 0, maxval = 0;
  // Name and class lengths are counted without a NUL: "child" gives 5 and "LongestName" gives 11.
  // The longest value data does include the terminator, so the unterminated "12345" counts as 6.
  ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subs, &maxsub, &maxcls, &vals,
                             &maxname, &maxval, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subs, 2u);
  EXPECT_EQ(maxsub, 5u);
  EXPECT_EQ(maxcls, strlen(cls));
  EXPECT_EQ(vals, 2u);
  EXPECT_EQ(maxname, 11u);
  EXPECT_EQ(maxval, 6u);

  char name[32], got_cls[32];
  DWORD n = sizeof name, ncls = sizeof got_cls;
  // Index 1 is "child" although it was created first, because "a" sorts before it. The class given
  // at creation comes back with the name.
  ASSERT_EQ(RegEnumKeyExA(k, 1, name, &n, nullptr, got_cls, &ncls, nullptr), 0);
  EXPECT_STREQ(name, "child");
  EXPECT_STREQ(got_cls, cls);
  RegCloseKey(k);
}

TEST_F(Registry, ChangesOfAnotherProcessAreSeen) {
  HKEY k = w32_test_create_key(HKEY_LOCAL_MACHINE, "Software\\T");
  w32_test_set_sz(k, "v", "old");
  EXPECT_EQ(w32_test_get_sz(k, "v"), "old");  // now cached
  // The same size, written by another process: the cache must notice.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HKEY c = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\T", 0, KEY_ALL_ACCESS, &c);
    if (rc == 0) rc = RegSetValueExA(c, "v", 0, REG_SZ, (const BYTE *)"new", 4);
    // _exit leaves the forked child without running the rest of the test or the parent's exit
    // handlers; the status carries the result to the parent.
    _exit(rc == 0 ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(w32_test_get_sz(k, "v"), "new");
  RegCloseKey(k);
}

TEST_F(Registry, VolatileKeysVanishOnReboot) {
  HKEY base = w32_test_create_key(HKEY_LOCAL_MACHINE, "Software\\T");
  DWORD disp = 0;
  HKEY v = w32_test_create_key(base, "Lock", REG_OPTION_VOLATILE, &disp);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  w32_test_set_sz(v, "owner", "me");
  w32_test_set_sz(base, "kept", "yes");
  HKEY out = nullptr;
  // A permanent key below a volatile one is refused, since a reboot would take its parent away.
  // "vchild" below is accepted because it is volatile too.
  EXPECT_EQ(RegCreateKeyExA(v, "child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
            ERROR_CHILD_MUST_BE_VOLATILE);
  RegCloseKey(w32_test_create_key(v, "vchild", REG_OPTION_VOLATILE));
  // The listing includes volatile subkeys although they live in a separate file. "vchild" is
  // absent because it sits one level deeper, under "Lock".
  EXPECT_EQ(subkeys(base), (std::vector<std::string>{"Lock"}));
  EXPECT_EQ(w32_test_get_sz(v, "owner"), "me");

  w32_reg_reboot();
  EXPECT_EQ(w32_test_get_sz(base, "kept"), "yes");
  EXPECT_TRUE(subkeys(base).empty());
  DWORD n = 0;
  EXPECT_EQ(RegQueryValueExA(v, "owner", nullptr, nullptr, nullptr, &n), ERROR_BADKEY);
  // The name is free again, so this creates a new key, and the handle from before the reboot must
  // still report a bad key.
  HKEY again = w32_test_create_key(base, "Lock", REG_OPTION_VOLATILE, &disp);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  EXPECT_EQ(RegQueryValueExA(v, "owner", nullptr, nullptr, nullptr, &n), ERROR_BADKEY);
  for (HKEY h : {base, v, again}) RegCloseKey(h);
}

TEST_F(Registry, ExactlyOneRacingProcessCreatesAVolatileKey) {
  // The parent is made beforehand and permanent, so the children compete for "UidLock" alone.
  RegCloseKey(w32_test_create_key(HKEY_LOCAL_MACHINE, "Software\\T"));
  constexpr int kProcs = 8;
  const std::string results = w32_test_race(kProcs, [](int) {
    HKEY k = nullptr;
    DWORD disp = 0;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\T\\UidLock", 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &k, &disp);
    // One letter per process: 'E' for an error, 'N' for the creator, 'O' for one that opened the
    // existing key. One 'N' and seven 'O' add up to all 8, which leaves no room for an error.
    return rc != 0 ? 'E' : disp == REG_CREATED_NEW_KEY ? 'N' : 'O';
  });
  EXPECT_EQ(std::count(results.begin(), results.end(), 'N'), 1);
  EXPECT_EQ(std::count(results.begin(), results.end(), 'O'), kProcs - 1);
}

TEST_F(Registry, NewKeyComesWithAllItsValuesOrNotAtAll) {
  const DWORD seven = 7;
  const w32_reg_new_value vals[] = {{"Count", REG_DWORD, (const BYTE *)&seven, 4},
                                    {"Name", REG_SZ, (const BYTE *)"one", 4}};
  // A failed write leaves neither the key nor its new parents behind.
  w32_fault_arm("w32_reg_commit", 1, ERROR_DISK_FULL);
  EXPECT_EQ(w32_reg_create_new_key(HKEY_LOCAL_MACHINE, "Software\\N\\Svc", 0, vals, 2, nullptr),
            ERROR_DISK_FULL);
  HKEY k = nullptr;
  // Looks for the parent "N", not for "Svc": missing parents belong to the same write as the key,
  // so a failed commit must leave none of them.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\N", 0, KEY_READ, &k),
            ERROR_FILE_NOT_FOUND);

  // The same call now succeeds, and the values enumerate in the order of the array.
  ASSERT_EQ(w32_reg_create_new_key(HKEY_LOCAL_MACHINE, "Software\\N\\Svc", 0, vals, 2, &k), 0);
  EXPECT_EQ(value_names(k), (std::vector<std::string>{"Count", "Name"}));
  EXPECT_EQ(w32_test_get_sz(k, "Name"), "one");
  // A second creation changes nothing, whatever its values.
  const w32_reg_new_value other = {"Name", REG_SZ, (const BYTE *)"two", 4};
  EXPECT_EQ(w32_reg_create_new_key(HKEY_LOCAL_MACHINE, "software\\n\\SVC", 0, &other, 1, nullptr),
            ERROR_ALREADY_EXISTS);
  EXPECT_EQ(w32_test_get_sz(k, "Name"), "one");
  // A volatile key below it vanishes on a reboot; the key stays.
  ASSERT_EQ(w32_reg_create_new_key(k, "State", REG_OPTION_VOLATILE, &other, 1, nullptr), 0);
  w32_reg_reboot();
  RegCloseKey(k);
  // Reopened by path after the reboot, so the check rests on the key in the hive and not on the
  // old handle.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\N\\Svc", 0, KEY_READ, &k), 0);
  EXPECT_TRUE(subkeys(k).empty());
  EXPECT_EQ(w32_test_get_sz(k, "Name"), "one");
  RegCloseKey(k);

  const w32_reg_new_value twice[] = {{"a", REG_SZ, (const BYTE *)"", 1},
                                     {"A", REG_SZ, (const BYTE *)"", 1}};
  const w32_reg_new_value no_data = {"a", REG_BINARY, nullptr, 3};
  // Each entry breaks one rule: two names that differ only in case, null data with size 3, a null
  // array with count 1, an empty path, an empty path component, and an option value that is
  // neither 0 nor REG_OPTION_VOLATILE.
  struct {
    const char *path;
    DWORD options;
    const w32_reg_new_value *v;
    size_t n;
  } bad[] = {{"Software\\N\\T", 0, twice, 2}, {"Software\\N\\T", 0, &no_data, 1},
             {"Software\\N\\T", 0, nullptr, 1}, {"", 0, nullptr, 0},
             {"Software\\\\T", 0, nullptr, 0}, {"Software\\N\\T", 8, nullptr, 0}};
  for (const auto &b : bad)
    EXPECT_EQ(w32_reg_create_new_key(HKEY_LOCAL_MACHINE, b.path, b.options, b.v, b.n, nullptr),
              ERROR_INVALID_PARAMETER)
        << b.path;
  // None of the refused calls may have left the key behind.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\N\\T", 0, KEY_READ, &k),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, FailedCommitKeepsTheOldValue) {
  HKEY k = w32_test_create_key(HKEY_LOCAL_MACHINE, "Software\\T");
  w32_test_set_sz(k, "v", "old");
  w32_fault_arm("w32_reg_commit", 1, ERROR_DISK_FULL);
  EXPECT_EQ(RegSetValueExA(k, "v", 0, REG_SZ, (const BYTE *)"new", 4), ERROR_DISK_FULL);
  // The open handle must not show "new" either: a value whose commit failed may not stay in the
  // cached state.
  EXPECT_EQ(w32_test_get_sz(k, "v"), "old");
  // Also from a fresh process that has nothing cached.
  w32_test_in_child([] {
    HKEY c = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\T", 0, KEY_READ, &c), 0);
    EXPECT_EQ(w32_test_get_sz(c, "v"), "old");
  });
  // The next write goes through, so the failed one has not blocked the hive for later writers.
  w32_test_set_sz(k, "v", "newer");
  EXPECT_EQ(w32_test_get_sz(k, "v"), "newer");
  RegCloseKey(k);
}

TEST_F(Registry, KilledWriterLeavesAWholeValue) {
  HKEY k = w32_test_create_key(HKEY_LOCAL_MACHINE, "Software\\T");
  // Each value is 4 MiB (4 << 20 = 4194304 bytes) of a single letter. The size gives the kill a
  // good chance of landing inside a write, and any mix of two writes would show.
  const std::string a(4 << 20, 'a'), b(4 << 20, 'b');
  ASSERT_EQ(RegSetValueExA(k, "big", 0, REG_BINARY, (const BYTE *)a.data(), DWORD(a.size())), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    HKEY c = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\T", 0, KEY_ALL_ACCESS, &c) != 0) _exit(2);
    // Ends only by an error or the kill. Round 0 writes b and round 1 writes a, so the parent is
    // told to go on after two complete writes.
    for (int i = 0;; i++) {
      const std::string &v = i % 2 ? a : b;
      if (RegSetValueExA(c, "big", 0, REG_BINARY, (const BYTE *)v.data(), DWORD(v.size())) != 0)
        _exit(3);
      if (i == 1 && write(ready[1], "r", 1) != 1) _exit(4);
    }
  }
  // With the parent's copy of the write end closed, a child that exits early makes the read return
  // 0 and fail the test instead of blocking it.
  close(ready[1]);
  char r;
  ASSERT_EQ(read(ready[0], &r, 1), 1);  // the writer is in its loop
  close(ready[0]);
  kill(pid, SIGKILL);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  // Tells a killed writer from one that left through _exit with an error of its own.
  ASSERT_TRUE(WIFSIGNALED(st));

  std::string got(a.size(), '\0');
  DWORD n = DWORD(got.size());
  ASSERT_EQ(RegQueryValueExA(k, "big", nullptr, nullptr, (BYTE *)got.data(), &n), ERROR_SUCCESS);
  EXPECT_EQ(n, a.size());
  // Either letter is acceptable, since the kill may land before or after a rename; a mixture is
  // not.
  EXPECT_TRUE(got == a || got == b);
  // The registry stays writable after the writer died holding the lock.
  w32_test_set_sz(k, "after", "ok");
  EXPECT_EQ(w32_test_get_sz(k, "after"), "ok");
  RegCloseKey(k);
}

TEST_F(Registry, ConnectRegistryPicksTheMachine) {
  HKEY local = w32_test_create_key(HKEY_LOCAL_MACHINE, "Software\\T");
  w32_test_set_sz(local, "where", "local");
  ASSERT_EQ(w32_reg_add_machine("OtherBox"), ERROR_SUCCESS);

  // "<2>" is how the loop writes a failed open with ERROR_FILE_NOT_FOUND: the added machine is
  // reachable but has no "Software\\T" yet. A null or empty name and the local name, with or
  // without leading backslashes, all reach the local hive.
  struct {
    const char *name;
    LONG rc;
    const char *where;
  } cases[] = {
      {nullptr, 0, "local"},          {"", 0, "local"},       {"TESTBOX", 0, "local"},
      {"\\\\testbox", 0, "local"},    {"\\\\OTHERBOX", 0, "<2>"}, {"otherbox", 0, "<2>"},
      {"nosuchbox", RPC_S_SERVER_UNAVAILABLE, nullptr},
      {"..", RPC_S_SERVER_UNAVAILABLE, nullptr},
      {"a/b", RPC_S_SERVER_UNAVAILABLE, nullptr},
  };
  for (const auto &c : cases) {
    HKEY root = nullptr;
    ASSERT_EQ(RegConnectRegistryA(c.name, HKEY_LOCAL_MACHINE, &root), c.rc) << c.name;
    if (c.rc != 0) {
      EXPECT_EQ(root, nullptr);
      continue;
    }
    HKEY t = nullptr;
    LONG rc = RegOpenKeyExA(root, "Software\\T", 0, KEY_READ, &t);
    std::string where = rc == 0 ? w32_test_get_sz(t, "where") : "<" + std::to_string(rc) + ">";
    EXPECT_EQ(where, c.where) << c.name;
    if (t) RegCloseKey(t);
    RegCloseKey(root);
  }
  HKEY root = nullptr;
  // HKEY_CURRENT_USER cannot be connected to, even with the empty name that stands for the local
  // machine.
  EXPECT_EQ(RegConnectRegistryA("", HKEY_CURRENT_USER, &root), ERROR_INVALID_PARAMETER);
  const WCHAR other[] = {'O', 't', 'h', 'e', 'r', 'B', 'o', 'x', 0};
  ASSERT_EQ(RegConnectRegistryW(other, HKEY_LOCAL_MACHINE, &root), ERROR_SUCCESS);
  HKEY t = w32_test_create_key(root, "Software\\T");
  w32_test_set_sz(t, "where", "other");
  // The write through the connected root must land in the other machine's hive and leave the local
  // value of the same path alone.
  EXPECT_EQ(w32_test_get_sz(local, "where"), "local");
  for (HKEY h : {t, root, local}) RegCloseKey(h);
}

TEST_F(Registry, CurrentUserHiveIsPrivate) {
  HKEY k = w32_test_create_key(HKEY_CURRENT_USER, "Software\\Taverlin\\netrc");
  w32_test_set_sz(k, "PASS", "EP...");
  struct stat st;
  std::string dir = root_ + "/registry/TESTBOX/";
  ASSERT_EQ(stat((dir + "HKEY_CURRENT_USER").c_str(), &st), 0);
  // Masking with 0777 drops the file type bits, so only the permissions are compared: owner only
  // here, readable by others for the machine hive below.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  HKEY m = w32_test_create_key(HKEY_LOCAL_MACHINE, "Software");
  w32_test_set_sz(m, "x", "y");
  ASSERT_EQ(stat((dir + "HKEY_LOCAL_MACHINE").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  RegCloseKey(k);
  RegCloseKey(m);
}

TEST_F(Registry, UnreadableOrDamagedHiveIsReported) {
  HKEY k = w32_test_create_key(HKEY_LOCAL_MACHINE, "Software\\T");
  w32_test_set_sz(k, "v", "value");
  RegCloseKey(k);
  std::string hive = root_ + "/registry/TESTBOX/HKEY_LOCAL_MACHINE";
  struct stat st;
  ASSERT_EQ(stat(hive.c_str(), &st), 0);
  // Cut the file short: a reader must refuse it, never crash or read past it.
  ASSERT_EQ(truncate(hive.c_str(), st.st_size - 3), 0);
  HKEY out = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\T", 0, KEY_READ, &out), ERROR_BADDB);
  // Creating is refused as well, so a damaged hive is not replaced by a fresh one holding just the
  // new key.
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\U", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &out, nullptr),
            ERROR_BADDB);
  // The file is still cut short, which would give ERROR_BADDB; the armed error must come back
  // instead.
  w32_fault_arm("RegOpenKeyExA", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &out), ERROR_ACCESS_DENIED);
}

// A hive file that is a FIFO (no writer), a directory or a link to a device
// is damaged, never waited on or read without end. The calls run in a child
// with an alarm, so a reader that blocks fails the case instead of hanging.
TEST_F(Registry, AHiveThatIsNoRegularFileIsDamaged) {
  const std::string dir = root_ + "/registry/TESTBOX";
  const std::string hive = dir + "/HKEY_LOCAL_MACHINE";
  for (const char *what : {"fifo", "directory", "device link"}) {
    std::filesystem::create_directories(dir);
    // Clears the object left by the previous round; for the link this removes the link itself, not
    // the device it points to.
    std::filesystem::remove_all(hive);
    std::string w = what;
    if (w == "fifo") {
      ASSERT_EQ(mkfifo(hive.c_str(), 0600), 0);
    } else if (w == "directory") {
      ASSERT_TRUE(std::filesystem::create_directory(hive));
    } else {
      // Reading this device never reaches an end, so a reader that loops until end of file would
      // not return.
      ASSERT_EQ(symlink("/dev/zero", hive.c_str()), 0);
    }
    w32_test_in_child([&] {
      // SIGALRM ends a process by default, so a blocked child dies after ten seconds.
      alarm(10);
      w32_root_reset();
      HKEY out = nullptr;
      EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &out), ERROR_BADDB) << what;
      EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\U", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out,
                                nullptr),
                ERROR_BADDB)
          << what;
    });
  }
}

}  // namespace
