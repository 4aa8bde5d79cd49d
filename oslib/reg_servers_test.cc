// Tests of the netrc entries, the stored password form, the installed-server
// information and the ".netrc" reader.
#include "oslib/reg_servers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "oslib/reg_sqlhosts.h"
#include "win32/w32_test_env.h"

namespace {

// n stored fields of value 0, for the places where both password and user name have ended.
std::string zeros(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "  0";
  return s;
}

// Gives the tests short ways to write and read one registry text, closing the key again; create
// leaves that to its caller.
class RegServers : public w32_root_test {
 protected:
  HKEY create(HKEY root, const std::string &path) { return w32_test_create_key(root, path.c_str()); }
  void set(HKEY root, const std::string &path, const char *name, const char *text) {
    HKEY k = create(root, path);
    w32_test_set_sz(k, name, text);
    RegCloseKey(k);
  }
  std::string get(HKEY root, const std::string &path, const char *name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &k) != 0) return "<nokey>";
    std::string v = w32_test_get_sz(k, name, 128);
    RegCloseKey(k);
    return v;
  }
};

TEST(EnP, StoredFormGolden) {
  struct {
    const char *password, *user, *form;
  } cases[] = {
      {"pw", "bob", nullptr},  // filled below
      {"", "bob", nullptr},
      {"\xE9", "a", nullptr},
  };
  // Worked by hand: 'p' ^ 'b' = 18, 'w' ^ 'o' = 24 and 0 ^ 'b' = 98 for the first; an empty
  // password stores "bob" itself, 98 111 98; 0xE9 ^ 'a' = 0x88 = 136.
  std::string forms[] = {"EP 18 24 98" + zeros(15), "EP 98111 98" + zeros(15),
                         "EP136" + zeros(17)};
  for (int i = 0; i < 3; i++) cases[i].form = forms[i].c_str();
  for (const auto &c : cases) {
    char form[REG_ENP_FORM_SIZE + 1];
    memset(form, '#', sizeof form);
    char pw[19];
    strcpy(pw, c.password);
    ASSERT_EQ(EnP(form, pw, c.user, 1), form);
    EXPECT_STREQ(form, c.form);
    EXPECT_EQ(form[REG_ENP_FORM_SIZE], '#');  // 56 characters and a NUL, never more

    char back[19];
    memset(back, '#', sizeof back);
    ASSERT_EQ(EnP(form, back, c.user, 2), back);
    EXPECT_STREQ(back, c.password);
  }
  // Another user name reads a different password; a form of other tools
  // with negative fields reads as the same bytes.
  char form[REG_ENP_FORM_SIZE], pw[19] = "secret", back[19];
  EnP(form, pw, "alice", 1);
  EnP(form, back, "mallory", 2);
  // A wrong user name is not reported as an error; it just yields other bytes.
  EXPECT_STRNE(back, "secret");
  char neg[REG_ENP_FORM_SIZE];
  snprintf(neg, sizeof neg, "EP%3d%s", -1, zeros(17).c_str());
  EnP(neg, back, "a", 2);
  EXPECT_STREQ(back, "\x9E");  // -1 is the byte 0xFF: 0xFF ^ 'a'

  // A short or damaged form ends the password where it stops.
  EnP((char *)"EP 18 2", back, "bob", 2);
  // 18 ^ 'b' is 'p'; the second field would need 8 characters and the form has 7.
  EXPECT_STREQ(back, "p");
  EnP((char *)"EP 18xyz 98", back, "bob", 2);
  EXPECT_STREQ(back, "p");
  EXPECT_EQ(EnP(form, back, "bob", 3), nullptr);
}

// Takes one host through write, read, a refused write, an overwrite with "N" and a delete; the
// steps build on each other, so their order matters.
TEST_F(RegServers, NetrcEntryWriteReadDelete) {
  reg_netrc_entry e;
  memset(&e, 0, sizeof e);
  strcpy(e.host, "dbhost");
  strcpy(e.user, "bob");
  strcpy(e.password, "abcdefghijklmnopqr");  // 18 characters: kept whole
  strcpy(e.ask_password, "Y");
  ASSERT_EQ(TavlRegNetrc(2, &e), 0);
  const std::string key = "Software\\Taverlin\\netrc\\dbhost";
  EXPECT_EQ(get(HKEY_CURRENT_USER, key, "USER"), "bob");
  std::string pass = get(HKEY_CURRENT_USER, key, "PASS");
  EXPECT_EQ(pass.size(), 56u);
  EXPECT_EQ(pass.find("abc"), std::string::npos);

  reg_netrc_entry r;
  // The filler shows that the read sets and terminates the slots; only the host is input.
  memset(&r, 0x55, sizeof r);
  // Registry key names ignore case, so this is the entry written as "dbhost".
  strcpy(r.host, "DBHOST");
  ASSERT_EQ(TavlRegNetrc(1, &r), 0);
  EXPECT_STREQ(r.user, "bob");
  EXPECT_STREQ(r.password, "abcdefghijklmnopqr");
  EXPECT_STREQ(r.ask_password, "Y");

  // A 19th character is refused, not cut; nothing is written.
  memcpy(e.password, "abcdefghijklmnopqrs", 19);
  // The user is changed as well, so an unchanged "USER" afterwards shows that the refusal came
  // before that value was written.
  strcpy(e.user, "carol");
  EXPECT_EQ(TavlRegNetrc(2, &e), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(get(HKEY_CURRENT_USER, key, "USER"), "bob");

  // AskPassword "N": the caller's password is emptied and the empty one stored.
  strcpy(e.password, "topsecret");
  strcpy(e.ask_password, "N");
  ASSERT_EQ(TavlRegNetrc(2, &e), 0);
  EXPECT_STREQ(e.password, "");
  // The empty password leaves the bytes of "carol" in the form: 99 97 114 111 108.
  EXPECT_EQ(get(HKEY_CURRENT_USER, key, "PASS"), "EP 99 97114111108" + zeros(13));
  memset(&r, 0x55, sizeof r);
  strcpy(r.host, "dbhost");
  ASSERT_EQ(TavlRegNetrc(1, &r), 0);
  EXPECT_STREQ(r.password, "");
  EXPECT_STREQ(r.user, "carol");

  ASSERT_EQ(TavlRegNetrc(4, &r), 0);
  EXPECT_EQ(get(HKEY_CURRENT_USER, key, "USER"), "<nokey>");
  // Deleting a missing host passes on the registry's error, while reading one gives -2.
  EXPECT_EQ(TavlRegNetrc(4, &r), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(TavlRegNetrc(1, &r), -2);
}

TEST_F(RegServers, NetrcBadArguments) {
  reg_netrc_entry e;
  memset(&e, 0, sizeof e);
  EXPECT_EQ(TavlRegNetrc(3, &e), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(TavlRegNetrc(1, nullptr), ERROR_INVALID_PARAMETER);
  // An empty host would name the netrc key itself.
  set(HKEY_CURRENT_USER, "Software\\Taverlin\\netrc\\keep", "USER", "x");
  // The record is still all zero here, so its host is empty; the entry "keep" must survive both
  // calls.
  EXPECT_EQ(TavlRegNetrc(4, &e), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(TavlRegNetrc(2, &e), ERROR_INVALID_PARAMETER);
  memset(e.host, 'h', sizeof e.host);
  EXPECT_EQ(TavlRegNetrc(2, &e), ERROR_INVALID_PARAMETER);
  strcpy(e.host, "a\\b");
  EXPECT_EQ(TavlRegNetrc(2, &e), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(get(HKEY_CURRENT_USER, "Software\\Taverlin\\netrc\\keep", "USER"), "x");
}

TEST_F(RegServers, NetrcEnumAndProtocols) {
  DWORD len = 0, count = 0;
  char buf[64];
  EXPECT_EQ(TavlRegNetrcEnum(buf, &len, &count), -2);
  // Written in reverse order: the list below comes back sorted by name.
  for (const char *h : {"zeta", "alpha"}) {
    reg_netrc_entry e;
    memset(&e, 0, sizeof e);
    strcpy(e.host, h);
    strcpy(e.user, "u");
    ASSERT_EQ(TavlRegNetrc(2, &e), 0);
  }
  EXPECT_EQ(TavlRegNetrcEnum(nullptr, &len, &count), 0);
  // 6 bytes for "alpha" and 5 for "zeta" with their NULs, and one more NUL to close the list.
  EXPECT_EQ(len, 12u);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(TavlRegNetrcEnum(buf, &len, &count), 0);
  EXPECT_EQ(0, memcmp(buf, "alpha\0zeta\0", 12));
  EXPECT_EQ(TavlRegNetrcEnum(buf, nullptr, &count), ERROR_INVALID_PARAMETER);

  // The third name lies past the count of 2 and must not be stored.
  char names[] = "tcp\0spx\0ignored";
  char copy[sizeof names];
  memcpy(copy, names, sizeof names);
  len = sizeof names;
  count = 2;
  ASSERT_EQ(TavlRegProtocolEnum(2, copy, &len, &count), 0);
  EXPECT_EQ(0, memcmp(copy, names, sizeof names));
  EXPECT_EQ(get(HKEY_CURRENT_USER, "Software\\Taverlin\\netrc", "PROTOCOLLIST"), "tcp;spx;");

  len = 0;
  EXPECT_EQ(TavlRegProtocolEnum(1, nullptr, &len, &count), 0);
  // "tcp;spx;" is 8 characters, and the NUL makes 9.
  EXPECT_EQ(len, 9u);
  memset(buf, '#', sizeof buf);
  len = sizeof buf;
  ASSERT_EQ(TavlRegProtocolEnum(1, buf, &len, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(0, memcmp(buf, "tcp\0spx\0\0", 9));
  len = 4;
  // A short buffer is emptied, and len tells the 9 bytes needed.
  EXPECT_EQ(TavlRegProtocolEnum(1, buf, &len, &count), ERROR_MORE_DATA);
  EXPECT_EQ(len, 9u);
  EXPECT_EQ(buf[0], 0);

  // A write takes the count names whatever the length says.
  len = 5;
  count = 2;
  EXPECT_EQ(TavlRegProtocolEnum(2, copy, &len, &count), 0);
  EXPECT_EQ(get(HKEY_CURRENT_USER, "Software\\Taverlin\\netrc", "PROTOCOLLIST"), "tcp;spx;");
  len = 0;
  EXPECT_EQ(TavlRegProtocolEnum(2, copy, &len, &count), 0);
  EXPECT_EQ(0, memcmp(copy, names, sizeof names));
  count = 0;
  ASSERT_EQ(TavlRegProtocolEnum(2, copy, &len, &count), 0);  // nothing: deleted
  // The helper's text for a value that is not there; the key itself remains, otherwise it would be
  // "<nokey>".
  EXPECT_EQ(get(HKEY_CURRENT_USER, "Software\\Taverlin\\netrc", "PROTOCOLLIST"), "<2>");
  EXPECT_EQ(TavlRegProtocolEnum(3, buf, &len, &count), ERROR_INVALID_PARAMETER);
}

TEST_F(RegServers, InstalledServerNamesSkipsAndStops) {
  char buf[64];
  // A stale count, to show that a failed call sets it to 0.
  DWORD count = 7;
  EXPECT_EQ(TavlGetInstalledServerNames(buf, sizeof buf, &count), 0);
  EXPECT_EQ(count, 0u);
  for (const char *n : {"srvA", "Users", "1digit", "-dash", ".dot", "*star", "zeta", "mid"})
    RegCloseKey(create(HKEY_LOCAL_MACHINE, std::string("Software\\Taverlin\\Molvan\\") + n));
  memset(buf, '#', sizeof buf);
  ASSERT_EQ(TavlGetInstalledServerNames(buf, sizeof buf, &count), 1);
  // Left out are "Users", whatever its case, and the four names that begin with a digit, '-', '.'
  // or '*'.
  EXPECT_STREQ(buf, "mid\nsrvA\nzeta\n");
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(buf[sizeof buf - 1], 0);  // the whole buffer was cleared

  // "mid\n" and "srvA\n" need 9 bytes and a NUL: a 10-byte buffer takes two.
  ASSERT_EQ(TavlGetInstalledServerNames(buf, 10, &count), 1);
  EXPECT_STREQ(buf, "mid\nsrvA\n");
  EXPECT_EQ(count, 2u);
  // "mid\n" takes 4 bytes and "srvA\n" 5; together they fill all 9 and leave no place for a NUL,
  // so the second name is dropped.
  ASSERT_EQ(TavlGetInstalledServerNames(buf, 9, &count), 1);
  EXPECT_STREQ(buf, "mid\n");
  EXPECT_EQ(count, 1u);
}

// Reads both layouts into a buffer of 0xAA, so that untouched bytes are visible: the gap at offset
// 12 and the first byte past the record. The name "taverlindir2" must not match a known one.
TEST_F(RegServers, ServerInfoLayouts) {
  const std::string env = "Software\\Taverlin\\Molvan\\srv1\\Environment";
  set(HKEY_LOCAL_MACHINE, env, "TAVERLINDIR", "/opt/tav");
  set(HKEY_LOCAL_MACHINE, env, "KQCONFIG", "kq.srv1");
  set(HKEY_LOCAL_MACHINE, env, "taverlindir2", "ignored");
  set(HKEY_LOCAL_MACHINE, env, "TAVERLINSQLHOSTS", "BOX2");
  set(HKEY_LOCAL_MACHINE, "Software\\Taverlin\\SQLHOSTS\\srv1", "HOST", "dbhost");

  unsigned char info[REG_SERVER_INFO_ZQ_SIZE + 4];
  memset(info, 0xAA, sizeof info);
  ASSERT_EQ(TavlGetServerInfo("srv1", info), 0);
  const int32_t ints[] = {0, -1, -1};
  EXPECT_EQ(0, memcmp(info, ints, sizeof ints));
  EXPECT_EQ(info[12], 0xAA);  // not set
  int32_t v;
  memcpy(&v, info + 16, 4);
  EXPECT_EQ(v, -1);
  EXPECT_STREQ((char *)info + 20, "/opt/tav");
  EXPECT_STREQ((char *)info + 275, "kq.srv1");
  EXPECT_STREQ((char *)info + 530, "BOX2");
  EXPECT_STREQ((char *)info + 785, "<Unknown>");
  EXPECT_STREQ((char *)info + 849, "dbhost");
  EXPECT_EQ(info[REG_SERVER_INFO_SIZE], 0xAA);

  memset(info, 0xAA, sizeof info);
  ASSERT_EQ(zqTavlGetServerInfo("srv1", info), 0);
  const int32_t zints[] = {0, 1, -1};
  EXPECT_EQ(0, memcmp(info, zints, sizeof zints));
  memcpy(&v, info + 20, 4);
  EXPECT_EQ(v, -1);
  EXPECT_STREQ((char *)info + 24, "/opt/tav");
  EXPECT_STREQ((char *)info + 279, "kq.srv1");
  EXPECT_STREQ((char *)info + 534, "BOX2");
  EXPECT_STREQ((char *)info + 853, "dbhost");
  EXPECT_EQ(info[REG_SERVER_INFO_ZQ_SIZE], 0xAA);

  memset(info, 0xAA, sizeof info);
  ASSERT_EQ(TavlGetServerInfo("nosuch", info), 0);
  for (int off : {20, 275, 530, 785, 849}) EXPECT_STREQ((char *)info + off, "<Unknown>") << off;

  char dir[16];
  EXPECT_EQ(TavlGetTavlDirForServer("srv1", dir, sizeof dir), 1);
  EXPECT_STREQ(dir, "/opt/tav");
  EXPECT_EQ(TavlGetTavlDirForServer("srv1", dir, 4), 0);
  EXPECT_EQ(TavlGetTavlDirForServer("nosuch", dir, sizeof dir), 0);
  EXPECT_EQ(reg_env_name_kind("KQCONFIG"), 3);
  EXPECT_EQ(reg_env_name_kind("kqconfig"), 0);
}

TEST_F(RegServers, ServerInfoOpensKeysReadOnly) {
  set(HKEY_LOCAL_MACHINE, "Software\\Taverlin\\Molvan\\srv1\\Environment", "TAVERLINDIR", "/d");
  // A caller without write rights still finds the values.
  w32_fault_arm("RegCreateKeyExA", -1, ERROR_ACCESS_DENIED);
  char dir[16];
  // With RegCreateKeyExA made to fail, success here shows that the lookup does not go through it.
  EXPECT_EQ(TavlGetTavlDirForServer("srv1", dir, sizeof dir), 1);
  char names[32];
  DWORD count = 0;
  EXPECT_EQ(TavlGetInstalledServerNames(names, sizeof names, &count), 1);
  EXPECT_EQ(count, 1u);
}

// Gives each test its own empty home directory. os_netrc_lookup reads HOME on each call, so
// pointing the variable there is enough, and TearDown puts the old value back.
class Netrc : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/netrcXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    // Copied into a string before setenv changes the variable; a HOME that was not set is kept as
    // an empty text.
    old_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    std::string cmd = "rm -rf '" + home_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup failed";
  }
  void write_netrc(const std::string &text, mode_t mode = 0600) {
    std::string path = home_ + "/.netrc";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
    // Set after writing, since the mode fopen gives a new file depends on the umask.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  std::string home_, old_home_;
};

TEST_F(Netrc, FindsTheEntryOfTheHost) {
  // The entry of db1 holds what the scan has to step over: an account, and a macro whose "login"
  // line ends at the empty line. The values after it come twice, and the first ones must win.
  write_netrc(
      "machine other login wrong password nope\n"
      "machine db1 account acct macdef init\n"
      "login inside-macro\n\n"
      "login first password pw1 login second password pw2\n"
      "machine db2 login third\n");
  char login[OS_NETRC_WORD_MAX + 1], password[OS_NETRC_WORD_MAX + 1];
  ASSERT_EQ(os_netrc_lookup("db1", "dflt", login, password), 0);
  EXPECT_STREQ(login, "first");
  EXPECT_STREQ(password, "pw1");
  ASSERT_EQ(os_netrc_lookup("db2", "dflt", login, password), 0);
  EXPECT_STREQ(login, "third");
  // This entry names no password, so the result is empty and not the one left from db1.
  EXPECT_STREQ(password, "");
  EXPECT_EQ(os_netrc_lookup("DB1", "dflt", login, password), -1);  // exact case
  EXPECT_STREQ(login, "dflt");

  // Long words are cut to 40 characters; a keyword without its word ends
  // the scan.
  write_netrc("machine h password " + std::string(60, 'p') + " login");
  // The last "login" has no word after it; the entry still counts as found and the default user
  // fills in.
  ASSERT_EQ(os_netrc_lookup("h", "dflt", login, password), 0);
  EXPECT_EQ(std::string(password), std::string(40, 'p'));
  EXPECT_STREQ(login, "dflt");
}

TEST_F(Netrc, RefusesFilesOthersCanReadOrOwn) {
  char login[OS_NETRC_WORD_MAX + 1], password[OS_NETRC_WORD_MAX + 1];
  EXPECT_EQ(os_netrc_lookup("h", "dflt", login, password), -1);  // no file
  EXPECT_STREQ(login, "dflt");

  write_netrc("machine h login l password p\n", 0644);
  EXPECT_EQ(os_netrc_lookup("h", "dflt", login, password), -1);
  EXPECT_STREQ(password, "");
  write_netrc("machine h login l password p\n", 0640);
  EXPECT_EQ(os_netrc_lookup("h", "dflt", login, password), -1);
  // The same text with mode 0600 is accepted, so the two refusals above came from the mode.
  write_netrc("machine h login l password p\n", 0600);
  EXPECT_EQ(os_netrc_lookup("h", "dflt", login, password), 0);

  // Never the file of the current directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The current directory now holds a usable .netrc while HOME will point to an empty one, so
  // finding the entry would mean the wrong place was read.
  ASSERT_EQ(chdir(home_.c_str()), 0);
  std::string elsewhere = home_ + "/empty";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  setenv("HOME", elsewhere.c_str(), 1);
  EXPECT_EQ(os_netrc_lookup("h", "dflt", login, password), -1);
  setenv("HOME", home_.c_str(), 1);
  ASSERT_EQ(chdir(cwd), 0);

  // Giving a file to another owner normally takes root, so the owner check is tried just then; the
  // mode is still 0600 and cannot be the reason for the refusal.
  if (geteuid() == 0) {
    std::string path = home_ + "/.netrc";
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(os_netrc_lookup("h", "dflt", login, password), -1);
  }
}

}  // namespace
