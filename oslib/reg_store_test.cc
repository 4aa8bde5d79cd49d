// Tests of the registry store: key ids, values by name, the name-list
// protocol and the Environment exports.
#include "oslib/reg_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "win32/w32_test_env.h"

namespace {

class RegStore : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    setenv("TAVERLINSERVER", "srv1", 1);
  }
  // The Environment key of srv1, created.
  HKEY env_key() {
    return w32_test_create_key(HKEY_LOCAL_MACHINE, "Software\\Taverlin\\Molvan\\srv1\\Environment");
  }
  void set(const char *name, const char *text) {
    HKEY k = env_key();
    w32_test_set_sz(k, name, text);
    RegCloseKey(k);
  }
  std::string get(const char *name) {
    HKEY k = env_key();
    std::string v = w32_test_get_sz(k, name, 300);
    RegCloseKey(k);
    return v;
  }
};

TEST_F(RegStore, OpenKeyReadsOnlyExistingAndCreatesWithClass) {
  HKEY k = nullptr;
  EXPECT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, REG_KEY_SQLHOSTS, 1, &k), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, REG_KEY_SQLHOSTS, 2, &k), 0);
  RegCloseKey(k);
  ASSERT_EQ(reg_open_key(HKEY_CURRENT_USER, REG_KEY_NETRC, 2, &k), 0);
  RegCloseKey(k);

  struct {
    HKEY root;
    const char *path;
  } made[] = {{HKEY_LOCAL_MACHINE, "SOFTWARE\\TAVERLIN\\SQLHOSTS"},
              {HKEY_CURRENT_USER, "Software\\Taverlin\\netrc"}};
  for (const auto &m : made) {
    ASSERT_EQ(RegOpenKeyExA(m.root, m.path, 0, KEY_READ, &k), 0) << m.path;
    char cls[64];
    DWORD n = sizeof cls;
    ASSERT_EQ(RegQueryInfoKeyA(k, cls, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              0);
    EXPECT_STREQ(cls, "Taverlin Registry Info");
    RegCloseKey(k);
  }
  EXPECT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, 99, 2, &k), -1);  // no registry word 99

  // Key id 5 needs the server name; without it there is no key at all.
  unsetenv("TAVERLINSERVER");
  EXPECT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, REG_KEY_ENVIRONMENT, 2, &k), ERROR_FILE_NOT_FOUND);
  char buf[8];
  DWORD n = sizeof buf;
  EXPECT_EQ(TavlRegGetEnv(HKEY_LOCAL_MACHINE, "DBPATH", buf, &n), -2);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Taverlin", 0, KEY_READ, &k), 0);
  DWORD subkeys = 0;
  RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr);
  EXPECT_EQ(subkeys, 1u);  // SQLHOSTS only: nothing named "(null)"
  RegCloseKey(k);
}

TEST_F(RegStore, GetEnvLengthsAndMissingValues) {
  set("DBPATH", "/db/path");
  RegCloseKey(env_key());
  char buf[32];
  struct {
    const char *name;
    DWORD cap;
    bool null_buf;
    LONG rc;
    DWORD len;
    const char *text;
  } cases[] = {
      {"DBPATH", 32, false, 0, 9, "/db/path"},
      {"dbpath", 9, false, 0, 9, "/db/path"},
      {"DBPATH", 1, false, ERROR_MORE_DATA, 9, ""},
      {"DBPATH", 8, false, ERROR_MORE_DATA, 9, ""},
      {"DBPATH", 77, true, 0, 9, nullptr},
      {"NOSUCH", 32, false, 0, 0, ""},
  };
  for (const auto &c : cases) {
    memset(buf, 'x', sizeof buf);
    DWORD n = c.cap;
    EXPECT_EQ(TavlRegGetEnv(HKEY_LOCAL_MACHINE, c.name, c.null_buf ? nullptr : buf, &n), c.rc)
        << c.name << " " << c.cap;
    EXPECT_EQ(n, c.len) << c.name << " " << c.cap;
    if (c.text) {
      EXPECT_STREQ(buf, c.text) << c.name << " " << c.cap;
    }
  }
  DWORD n = 4;
  EXPECT_EQ(TavlRegGetEnv(HKEY_LOCAL_MACHINE, nullptr, buf, &n), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(TavlRegGetEnv(HKEY_LOCAL_MACHINE, "DBPATH", buf, nullptr), ERROR_INVALID_PARAMETER);
  setenv("TAVERLINSERVER", "other", 1);
  EXPECT_EQ(TavlRegGetEnv(HKEY_LOCAL_MACHINE, "DBPATH", buf, &n), -2);
}

TEST_F(RegStore, GetEnvEnumFollowsTheListProtocol) {
  set("A", "1");
  set("BB", "22");
  HKEY k = env_key();
  const BYTE raw[2] = {7, 8};  // a raw value still ends with a NUL in the list
  ASSERT_EQ(RegSetValueExA(k, "R", 0, REG_BINARY, raw, 2), 0);
  RegCloseKey(k);
  const char want[] = "A=1\0BB=22\0R=\x07\x08\0";  // and the final NUL of the array

  DWORD len = 123, count = 0;
  EXPECT_EQ(TavlRegGetEnvEnum(HKEY_LOCAL_MACHINE, nullptr, &len, &count), 0);
  EXPECT_EQ(len, sizeof want);
  EXPECT_EQ(count, 3u);

  char buf[32];
  memset(buf, '#', sizeof buf);
  len = sizeof want;
  EXPECT_EQ(TavlRegGetEnvEnum(HKEY_LOCAL_MACHINE, buf, &len, &count), 0);
  EXPECT_EQ(0, memcmp(buf, want, sizeof want));
  EXPECT_EQ(buf[sizeof want], '#');

  // One byte short: every item stored, the final NUL not.
  memset(buf, '#', sizeof buf);
  len = sizeof want - 1;
  EXPECT_EQ(TavlRegGetEnvEnum(HKEY_LOCAL_MACHINE, buf, &len, &count), ERROR_MORE_DATA);
  EXPECT_EQ(len, sizeof want);
  EXPECT_EQ(0, memcmp(buf, want, sizeof want - 1));
  EXPECT_EQ(buf[sizeof want - 1], '#');

  // Room for the first item only.
  memset(buf, '#', sizeof buf);
  len = 6;
  EXPECT_EQ(TavlRegGetEnvEnum(HKEY_LOCAL_MACHINE, buf, &len, &count), ERROR_MORE_DATA);
  EXPECT_EQ(0, memcmp(buf, "A=1\0##", 6));
  EXPECT_EQ(count, 3u);

  EXPECT_EQ(TavlRegGetEnvEnum(HKEY_LOCAL_MACHINE, buf, nullptr, &count), ERROR_INVALID_PARAMETER);
  w32_fault_arm("RegQueryInfoKeyA", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(TavlRegGetEnvEnum(HKEY_LOCAL_MACHINE, buf, &len, &count), ERROR_ACCESS_DENIED);
}

TEST_F(RegStore, SetEnvWritesDeletesAndStopsAtABadItem) {
  set("DBDATE", "Y4MD-");
  const char items[] = "DBPATH=/a\0DBDATE=\0DBMONEY=$.\0";
  char copy[sizeof items];
  memcpy(copy, items, sizeof items);
  EXPECT_EQ(TavlRegSetEnv(HKEY_LOCAL_MACHINE, copy, 3), 0);
  EXPECT_EQ(0, memcmp(copy, items, sizeof items));  // the caller's items are not touched
  EXPECT_EQ(get("DBPATH"), "/a");
  EXPECT_EQ(get("DBDATE"), "<2>");
  EXPECT_EQ(get("DBMONEY"), "$.");

  const char bad[] = "DBTEMP=/t\0NOEQUALS\0DBLANG=x\0";
  EXPECT_EQ(TavlRegSetEnv(HKEY_LOCAL_MACHINE, bad, 3), -1);
  EXPECT_EQ(get("DBTEMP"), "/t");
  EXPECT_EQ(get("NOEQUALS"), "<2>");
  EXPECT_EQ(get("DBLANG"), "<2>");
  EXPECT_EQ(TavlRegSetEnv(HKEY_LOCAL_MACHINE, nullptr, 0), 0);
}

// Grow function for the record tests: realloc, counting the calls.
int g_grow_calls;
uint32_t g_grow_size;
bool g_grow_fail;
void *grow(void *rec, uint32_t size) {
  g_grow_calls++;
  g_grow_size = size;
  return g_grow_fail ? nullptr : realloc(rec, size);
}

uint32_t slot32(const unsigned char *rec, int off) {
  return uint32_t(rec[off]) | uint32_t(rec[off + 1]) << 8 | uint32_t(rec[off + 2]) << 16 |
         uint32_t(rec[off + 3]) << 24;
}

TEST_F(RegStore, EnvRecordRoundTrip) {
  unsigned char *rec = static_cast<unsigned char *>(calloc(1, 2200));
  strcpy((char *)rec + 0, "srv1");
  strcpy((char *)rec + 19, "/db:/more");
  strcpy((char *)rec + 148, "DMY4/");
  rec[354] = 'Y';                        // DBANSIWARN: stored lower-cased
  memcpy(rec + 1120, "Xtra", 5);         // DELIMIDENT: first character only
  strcpy((char *)rec + 1241, "REMOTEBOX");
  memset(rec + 1858, 'S', 5);            // DBSS3 without a NUL: cut at its slot
  strcpy((char *)rec + 1863, "en_us.8859-1");  // the caller's bytes
  strcpy((char *)rec + 1900, "fr_fr.utf8");
  uint32_t off1 = 1863, off2 = 1900;
  memcpy(rec + 612, &off1, 4);
  memcpy(rec + 616, &off2, 4);
  void *p = rec;
  ASSERT_EQ(TavlRegEnv(HKEY_LOCAL_MACHINE, 2, &p, grow), 0);
  EXPECT_EQ(get("DBANSIWARN"), "y");
  EXPECT_EQ(get("DELIMIDENT"), "x");
  EXPECT_EQ(get("DBSS3"), "SSSSS");
  EXPECT_EQ(get("CLIENT_LOCALE"), "en_us.8859-1");
  EXPECT_EQ(get("DBMONEY"), "<2>");  // empty slots delete
  free(rec);

  // Read into a record full of junk; its pointer slots are ignored.
  set("DBSS3", "ab");
  rec = static_cast<unsigned char *>(malloc(2120));
  memset(rec, 0xAA, 2120);
  p = rec;
  g_grow_calls = 0;
  ASSERT_EQ(TavlRegEnv(HKEY_LOCAL_MACHINE, 1, &p, grow), 0);
  rec = static_cast<unsigned char *>(p);
  EXPECT_EQ(g_grow_calls, 1);
  EXPECT_EQ(g_grow_size, 2122u + 13 + 11);
  EXPECT_STREQ((char *)rec + 0, "srv1");
  EXPECT_STREQ((char *)rec + 19, "/db:/more");
  EXPECT_STREQ((char *)rec + 148, "DMY4/");
  EXPECT_EQ(rec[154], 0);  // missing value: empty text
  EXPECT_EQ(rec[354], 'y');
  EXPECT_EQ(0, memcmp(rec + 1120, "x\0", 2));
  EXPECT_STREQ((char *)rec + 1241, "REMOTEBOX");
  EXPECT_STREQ((char *)rec + 1858, "ab");
  EXPECT_EQ(slot32(rec, 612), 2120u);
  EXPECT_EQ(slot32(rec, 616), 2121u + 13);
  EXPECT_STREQ((char *)rec + 2120, "en_us.8859-1");
  EXPECT_STREQ((char *)rec + 2134, "fr_fr.utf8");
  for (int off : {1124, 1143, 1162, 1181, 1183, 1202, 1221}) EXPECT_EQ(rec[off], 0) << off;
  EXPECT_EQ(rec[1125], 0xAA);  // unfilled slots belong to the caller
  EXPECT_EQ(rec[1863], 0xAA);
  free(rec);
}

TEST_F(RegStore, EnvRecordReadWithoutLocalesAndFailures) {
  set("TAVERLINSERVER", "srv1");
  set("DBPATH", "/p");
  set("DBDATE", "TOOLONG");  // wider than its 6-byte slot
  set("DBMONEY", "$");
  unsigned char rec[2120];
  memset(rec, 0xAA, sizeof rec);
  void *p = rec;
  g_grow_calls = 0;
  EXPECT_EQ(TavlRegEnv(HKEY_LOCAL_MACHINE, 1, &p, grow), ERROR_MORE_DATA);
  EXPECT_EQ(p, (void *)rec);
  EXPECT_STREQ((char *)rec + 19, "/p");
  EXPECT_EQ(rec[148], 0);     // the failing slot
  EXPECT_EQ(rec[154], 0xAA);  // the walk stopped before DBMONEY
  EXPECT_EQ(rec[1124], 0);

  set("DBDATE", "MDY4");
  memset(rec, 0xAA, sizeof rec);
  EXPECT_EQ(TavlRegEnv(HKEY_LOCAL_MACHINE, 1, &p, grow), 0);
  EXPECT_EQ(g_grow_calls, 0);
  EXPECT_EQ(slot32(rec, 612), 0u);
  EXPECT_EQ(slot32(rec, 616), 0u);
  EXPECT_STREQ((char *)rec + 154, "$");

  set("DB_LOCALE", "en_us.utf8");
  g_grow_fail = true;
  EXPECT_EQ(TavlRegEnv(HKEY_LOCAL_MACHINE, 1, &p, grow), ERROR_OUTOFMEMORY);
  g_grow_fail = false;
  EXPECT_EQ(p, (void *)rec);

  EXPECT_EQ(TavlRegEnv(HKEY_LOCAL_MACHINE, 3, &p, grow), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(TavlRegEnv(HKEY_LOCAL_MACHINE, 1, nullptr, grow), ERROR_INVALID_PARAMETER);
  // The grow function is asked for only when a locale value needs room.
  EXPECT_EQ(TavlRegEnv(HKEY_LOCAL_MACHINE, 1, &p, nullptr), ERROR_INVALID_PARAMETER);
  HKEY env = env_key();
  ASSERT_EQ(RegDeleteValueA(env, "DB_LOCALE"), 0);
  RegCloseKey(env);
  memset(rec, 0xAA, sizeof rec);
  EXPECT_EQ(TavlRegEnv(HKEY_LOCAL_MACHINE, 1, &p, nullptr), 0);
  EXPECT_STREQ((char *)rec + 154, "$");
  EXPECT_EQ(slot32(rec, 616), 0u);
  setenv("TAVERLINSERVER", "absent", 1);
  EXPECT_EQ(TavlRegEnv(HKEY_LOCAL_MACHINE, 1, &p, grow), -2);
}

// A write reads the locale texts only where the record is known to hold
// them: inside the fixed part, terminated there. Any other offset is refused before anything is written; the record is exactly 2120
// bytes on the heap, so the sanitizer build sees any read past it.
TEST_F(RegStore, EnvWriteChecksTheLocaleOffsets) {
  struct Case {
    uint32_t client, db;
    LONG rc;
    const char *client_text, *db_text;
  } cases[] = {
      {5000, 0, ERROR_INVALID_PARAMETER, "", ""},
      {0, 2500, ERROR_INVALID_PARAMETER, "", ""},
      {1863, 2119, ERROR_INVALID_PARAMETER, "", ""},  // runs to the end unterminated
      {0xFFFFFFF0u, 0, ERROR_INVALID_PARAMETER, "", ""},
      {2121, 0, ERROR_INVALID_PARAMETER, "", ""},
      // Where a read puts them: past the end of a record of the fixed part.
      {2120, 0, ERROR_INVALID_PARAMETER, "", ""},
      {0, 2121, ERROR_INVALID_PARAMETER, "", ""},
      {1863, 2134, ERROR_INVALID_PARAMETER, "", ""},
      {1863, 1900, 0, "en_us.8859-1", "de_de.utf8"},
      {0, 0, 0, "<2>", "<2>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.client) + " " + std::to_string(c.db));
    set("CLIENT_LOCALE", "before");
    set("DBPATH", "/before");
    unsigned char *rec = static_cast<unsigned char *>(calloc(1, REG_ENV_FIXED_SIZE));
    strcpy((char *)rec + 0, "srv1");
    strcpy((char *)rec + 19, "/after");
    strcpy((char *)rec + 1863, "en_us.8859-1");
    strcpy((char *)rec + 1900, "de_de.utf8");
    memset(rec + 2100, 'z', 20);
    memcpy(rec + 612, &c.client, 4);
    memcpy(rec + 616, &c.db, 4);
    void *p = rec;
    EXPECT_EQ(TavlRegEnv(HKEY_LOCAL_MACHINE, 2, &p, nullptr), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(get("DBPATH"), "/before");
      EXPECT_EQ(get("CLIENT_LOCALE"), "before");
    } else {
      EXPECT_EQ(get("DBPATH"), "/after");
      EXPECT_EQ(get("CLIENT_LOCALE"), c.client_text);
      EXPECT_EQ(get("DB_LOCALE"), c.db_text);
    }
    free(rec);
  }
}

TEST_F(RegStore, ValueByNameKeepsTextsTerminated) {
  HKEY k = env_key();
  const BYTE raw[4] = {'a', 'b', 'c', 'd'};
  ASSERT_EQ(RegSetValueExA(k, "RAW", 0, REG_BINARY, raw, 4), 0);
  char buf[4];
  DWORD n = sizeof buf;
  ASSERT_EQ(reg_value_by_name(k, 1, "RAW", buf, &n), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(reg_value_by_name(k, 2, "RAW", nullptr, nullptr), 0);  // deletes
  EXPECT_EQ(reg_value_by_name(k, 2, "RAW", (char *)"", nullptr), 0);  // already gone
  EXPECT_EQ(reg_value_by_name(k, 3, "RAW", buf, &n), -1);
  RegCloseKey(k);
}

}  // namespace
