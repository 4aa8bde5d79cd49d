// Tests of the sqlhosts entries and groups in the registry.
#include "oslib/reg_sqlhosts.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "win32/w32_test_env.h"

namespace {

// Exercises the sqlhosts calls by storing records, reading them back and comparing results and
// error codes. The helper entry builds zero-filled records from texts that must fit their slots,
// and write stores them through TavlRegSqlHostsEx. RegSqlHosts serves the tests of entries,
// arguments, machines and listing, while RegGroups adds a fixed set of groups and members. Keys
// that the record calls would refuse or would give a PROTOCOL value are made directly with
// make_key.
reg_sqlhosts_entry entry(const char *name, const char *host, const char *service,
                         const char *protocol, const char *options = "") {
  reg_sqlhosts_entry e;
  memset(&e, 0, sizeof e);
  strcpy(e.name, name);
  strcpy(e.host, host);
  strcpy(e.service, service);
  strcpy(e.protocol, protocol);
  strcpy(e.options, options);
  return e;
}

class RegSqlHosts : public w32_root_test {
 protected:
  void write(const char *machine, std::vector<reg_sqlhosts_entry> es, int key_id = 40) {
    // A failed ASSERT_EQ leaves only this helper, so the calling test still runs on.
    ASSERT_EQ(TavlRegSqlHostsEx(machine, 2, key_id, int(es.size()), es.data()), 0);
  }
  // A key under the local sqlhosts key, made through the API.
  void make_key(const char *path) {
    HKEY k = nullptr;
    std::string full = std::string("Software\\Taverlin\\SQLHOSTS\\") + path;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, full.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              0);
    RegCloseKey(k);
  }
  // The caller closes the returned key. It is null if the open fails, which EXPECT_EQ reports
  // without ending the test.
  HKEY hosts_key() {
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Taverlin\\SQLHOSTS", 0, KEY_READ, &k),
              0);
    return k;
  }
  std::string root_;
};

TEST_F(RegSqlHosts, WriteReadDeleteEntries) {
  // 255 characters and the NUL fill the 256-byte options slot exactly, the longest text a write
  // accepts.
  std::string opts(255, 'o');
  write(nullptr, {entry("alpha", "hosta", "svc1", "onsoctcp", opts.c_str()),
                  entry("beta", "hostb", "svc2", "onipcpip")});
  reg_sqlhosts_entry got[2];
  // The filler makes sure that the values and terminators checked below come from the read, not
  // from a zeroed record.
  memset(got, 0x55, sizeof got);
  strcpy(got[0].name, "ALPHA");  // names are case-insensitive
  strcpy(got[1].name, "beta");
  ASSERT_EQ(TavlRegSqlHostsEx("", 1, 40, 2, got), 0);
  EXPECT_STREQ(got[0].host, "hosta");
  EXPECT_STREQ(got[0].protocol, "onsoctcp");
  EXPECT_EQ(std::string(got[0].options), opts);
  EXPECT_STREQ(got[1].service, "svc2");
  EXPECT_STREQ(got[1].options, "");

  // The second list of hosts is a separate key.
  reg_sqlhosts_entry q = entry("alpha", "", "", "");
  // Nothing has been stored under key id 46, so the hosts key itself cannot be opened and the
  // result is -2, not the 2 of a missing entry.
  EXPECT_EQ(TavlRegSqlHostsEx(nullptr, 1, 46, 1, &q), -2);

  // Deleting a name that does not exist still gives 0. The reads that follow show that alpha is
  // gone and beta was left alone.
  reg_sqlhosts_entry del[2] = {entry("alpha", "", "", ""), entry("nosuch", "", "", "")};
  EXPECT_EQ(TavlRegSqlHostsEx(nullptr, 4, 40, 2, del), 0);
  EXPECT_EQ(TavlRegSqlHostsEx(nullptr, 1, 40, 1, &got[0]), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(TavlRegSqlHostsEx(nullptr, 1, 40, 1, &got[1]), 0);
}

TEST_F(RegSqlHosts, BadArguments) {
  reg_sqlhosts_entry e = entry("alpha", "h", "s", "p");
  // Each case spoils one argument and keeps the others valid, so a refusal can be traced to that
  // argument.
  struct {
    int mode, key_id, count;
    bool null_rec;
  } cases[] = {{3, 40, 1, false}, {1, 41, 1, false}, {1, 5, 1, false},
               {1, 40, 0, false}, {1, 40, 1, true},  {2, 40, -1, false}};
  for (const auto &c : cases)
    EXPECT_EQ(TavlRegSqlHostsEx(nullptr, c.mode, c.key_id, c.count, c.null_rec ? nullptr : &e),
              ERROR_INVALID_PARAMETER)
        << c.mode << " " << c.key_id << " " << c.count;
  // An entry name must be a key path below the sqlhosts key: empty,
  // unterminated names and empty path components are refused (an empty name
  // would act on the sqlhosts key itself).
  reg_sqlhosts_entry bad = entry("", "h", "s", "p");
  // The entry keep shows at the end that the refused calls, the delete with an empty name above
  // all, did not touch the stored keys.
  write(nullptr, {entry("keep", "h", "s", "p")});
  EXPECT_EQ(TavlRegSqlHostsEx(nullptr, 4, 40, 1, &bad), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(TavlRegSqlHostsEx(nullptr, 2, 40, 1, &bad), ERROR_INVALID_PARAMETER);
  // Fills all 19 bytes of the name, leaving no NUL in the slot.
  memset(bad.name, 'n', sizeof bad.name);
  EXPECT_EQ(TavlRegSqlHostsEx(nullptr, 2, 40, 1, &bad), ERROR_INVALID_PARAMETER);
  for (const char *name : {"\\a", "a\\", "a\\\\b"}) {
    // strcpy puts a NUL inside the slot again, so only the rule on backslashes can refuse these
    // names.
    strcpy(bad.name, name);
    EXPECT_EQ(TavlRegSqlHostsEx(nullptr, 2, 40, 1, &bad), ERROR_INVALID_PARAMETER) << name;
    EXPECT_EQ(TavlRegSqlHostsEx(nullptr, 4, 40, 1, &bad), ERROR_INVALID_PARAMETER) << name;
  }
  reg_sqlhosts_entry keep = entry("keep", "", "", "");
  EXPECT_EQ(TavlRegSqlHostsEx(nullptr, 1, 40, 1, &keep), 0);
  EXPECT_STREQ(keep.host, "h");
}

// A field that fills its slot without a NUL would be stored longer than a
// read into the same slot can return (234): the write refuses it, and what
// was stored stays readable.
TEST_F(RegSqlHosts, WriteRefusesWhatReadCannotReturn) {
  write(nullptr, {entry("keep", "h", "s", "p")});
  const size_t offsets[] = {offsetof(reg_sqlhosts_entry, host),
                            offsetof(reg_sqlhosts_entry, service),
                            offsetof(reg_sqlhosts_entry, protocol),
                            offsetof(reg_sqlhosts_entry, options)};
  // Slot widths with the NUL included; they must follow the record layout, as the offsets above
  // do.
  const size_t widths[] = {19, 19, 19, 256};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    reg_sqlhosts_entry e = entry("keep", "h2", "s2", "p2");
    // Overwrites one whole slot, NUL included, while the other fields stay valid. Each pass thus
    // tests the length check of a single field.
    memset(reinterpret_cast<char *>(&e) + offsets[i], 'x', widths[i]);
    EXPECT_EQ(TavlRegSqlHostsEx(nullptr, 2, 40, 1, &e), ERROR_INVALID_PARAMETER);
    reg_sqlhosts_entry got = entry("keep", "", "", "");
    ASSERT_EQ(TavlRegSqlHostsEx(nullptr, 1, 40, 1, &got), 0);
    // Still h and not h2: the length check comes before the key is opened for writing, so a
    // refused record changes none of the values.
    EXPECT_STREQ(got.host, "h");
  }
  reg_sqlhosts_entry full = entry("keep", "hhhhhhhhhhhhhhhhhh", "s", "p");  // 18: fits
  ASSERT_EQ(TavlRegSqlHostsEx(nullptr, 2, 40, 1, &full), 0);
  reg_sqlhosts_entry got = entry("keep", "", "", "");
  ASSERT_EQ(TavlRegSqlHostsEx(nullptr, 1, 40, 1, &got), 0);
  EXPECT_STREQ(got.host, "hhhhhhhhhhhhhhhhhh");
}

TEST_F(RegSqlHosts, ShortRecordCutsOptions) {
  // The options text has 26 characters. The short record keeps the first 19, six for "k=1,b=" and
  // thirteen of the rest, and a NUL takes the twentieth byte.
  write(nullptr, {entry("alpha", "hosta", "svc", "tcp", "k=1,b=0123456789abcdefghij")});
  reg_sqlhosts_short s;
  memset(&s, 0x55, sizeof s);
  strcpy(s.name, "alpha");
  ASSERT_EQ(TavlRegSqlHosts(nullptr, 1, 40, 1, &s), 0);
  EXPECT_STREQ(s.host, "hosta");
  EXPECT_EQ(std::string(s.options), "k=1,b=0123456789abc");  // 19 characters
  EXPECT_EQ(TavlRegSqlHosts(nullptr, 1, 40, 2, &s), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(TavlRegSqlHosts(nullptr, 1, 40, 0, &s), ERROR_INVALID_PARAMETER);

  reg_sqlhosts_short w;
  memset(&w, 0, sizeof w);
  strcpy(w.name, "gamma");
  strcpy(w.host, "hostg");
  // All 20 characters reach the registry, because the write goes through a zeroed full record
  // whose next byte ends the text. Only the copy back to the short record cuts to 19.
  memset(w.options, 'z', sizeof w.options);  // no NUL in its 20 bytes
  ASSERT_EQ(TavlRegSqlHosts(nullptr, 2, 40, 1, &w), 0);
  reg_sqlhosts_entry full = entry("gamma", "", "", "");
  ASSERT_EQ(TavlRegSqlHostsEx(nullptr, 1, 40, 1, &full), 0);
  EXPECT_EQ(std::string(full.options), std::string(20, 'z'));
}

TEST_F(RegSqlHosts, NamedMachineAndFallbacks) {
  write(nullptr, {entry("alpha", "local", "s", "p")});
  // The machine now exists but has no sqlhosts key yet, which separates the fallback on a missing
  // key from the one on an unreachable machine.
  ASSERT_EQ(w32_reg_add_machine("REMOTE"), 0);
  reg_sqlhosts_entry e = entry("alpha", "", "", "");
  // Unknown machine (1722): the local registry is used.
  ASSERT_EQ(TavlRegSqlHostsEx("nosuchbox", 1, 40, 1, &e), 0);
  EXPECT_STREQ(e.host, "local");
  // A reachable machine without a sqlhosts key: the local key is used.
  ASSERT_EQ(TavlRegSqlHostsEx("REMOTE", 1, 40, 1, &e), 0);
  EXPECT_STREQ(e.host, "local");
  // Once it has its own, that one.
  write("\\\\remote", {entry("alpha", "far", "s", "p")});
  ASSERT_EQ(TavlRegSqlHostsEx("remote", 1, 40, 1, &e), 0);
  EXPECT_STREQ(e.host, "far");
  // The local entry keeps its value, so the write to the remote machine did not reach the local
  // key.
  ASSERT_EQ(TavlRegSqlHostsEx(nullptr, 1, 40, 1, &e), 0);
  EXPECT_STREQ(e.host, "local");

  HKEY root = nullptr;
  EXPECT_EQ(reg_connect_machine("nosuchbox", &root), 0);
  EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
  // Access denied is not a reason to fall back: reg_connect_machine returns it as it is, and
  // TavlRegSqlHostsEx turns it into -2 even though the local key has the entry.
  w32_fault_arm("RegConnectRegistryA", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(reg_connect_machine("remote", &root), ERROR_ACCESS_DENIED);
  w32_fault_arm("RegConnectRegistryA", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(TavlRegSqlHostsEx("remote", 1, 40, 1, &e), -2);
}

TEST_F(RegSqlHosts, EnumListsNamesAndStopsAtALongName) {
  write(nullptr, {entry("beta", "h", "s", "p"), entry("Alpha", "h", "s", "p")});
  // Names come back sorted without regard to case, not in the order written. The size is 6 for
  // Alpha, 5 for beta and 1 for the closing NUL, 12 in all.
  const char want[] = "Alpha\0beta\0";
  char buf[32];
  DWORD len = 0, count = 0;
  EXPECT_EQ(TavlRegSqlHostsEnum(nullptr, 40, nullptr, &len, &count), 0);
  EXPECT_EQ(len, sizeof want);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(TavlRegSqlHostsEnum(nullptr, 40, buf, &len, &count), 0);
  EXPECT_EQ(0, memcmp(buf, want, sizeof want));
  // 8 bytes hold Alpha but not the whole list; the call must still report the 12 bytes needed.
  len = 8;
  EXPECT_EQ(TavlRegSqlHostsEnum(nullptr, 40, buf, &len, &count), ERROR_MORE_DATA);
  EXPECT_EQ(len, sizeof want);
  EXPECT_EQ(TavlRegSqlHostsEnum(nullptr, 41, buf, &len, &count), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(TavlRegSqlHostsEnum(nullptr, 40, buf, nullptr, &count), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(TavlRegSqlHostsEnum(nullptr, 46, buf, &len, &count), -2);

  // With its NUL this name needs 20 bytes, one more than the name buffer. It sorts after Alpha and
  // beta, so the listing stops with those two counted, although buf has room left.
  make_key("c_name_of_19_chars_");
  len = sizeof buf;
  EXPECT_EQ(TavlRegSqlHostsEnum(nullptr, 40, buf, &len, &count), ERROR_MORE_DATA);
  EXPECT_EQ(count, 2u);
}

class RegGroups : public RegSqlHosts {
 protected:
  // The base SetUp must run first, as the writes below need the registry it prepares. The set has
  // two groups, g1 and zz, and notg, whose "Group" differs from the exact text only by case.
  void SetUp() override {
    RegSqlHosts::SetUp();
    write(nullptr, {entry("g1", "", "", "group"), entry("m2", "h2", "s2", "tcp", "o2"),
                    entry("m3", "h3", "s3", "tcp"), entry("notg", "", "", "Group"),
                    entry("zz", "", "", "group")});
    // Members enumerate in sorted order m1, m2, m3; m1 has no entry of its own.
    for (const char *m : {"g1\\m3", "g1\\m1", "g1\\m2"}) make_key(m);
    // Gives the non-group a subkey, so its member count of 0 must come from PROTOCOL and not from
    // a lack of subkeys.
    make_key("notg\\m2");
  }
};

TEST_F(RegGroups, MembersInOrderSkippingMissingEntries) {
  HKEY k = hosts_key();
  EXPECT_EQ(reg_is_group_entry(k, "g1"), 1);
  EXPECT_EQ(reg_is_group_entry(k, "notg"), 0);
  EXPECT_EQ(reg_is_group_entry(k, "absent"), 0);
  // m1 is counted here though it has no entry, while reg_group_members returns just m2 and m3.
  EXPECT_EQ(reg_group_member_count(k, "g1"), 3u);
  EXPECT_EQ(reg_group_member_count(k, "notg"), 0u);

  reg_sqlhosts_entry rec[3];
  memset(rec, 0x55, sizeof rec);
  DWORD count = 3;
  ASSERT_EQ(reg_group_members(k, "g1", rec, &count), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(rec[0].name, "m2");
  EXPECT_STREQ(rec[0].host, "h2");
  EXPECT_STREQ(rec[0].options, "o2");
  EXPECT_STREQ(rec[1].name, "m3");
  EXPECT_STREQ(rec[1].service, "s3");

  // Room for one record: m1 is skipped without using it up, then m2 fills it and the loop ends.
  count = 1;
  ASSERT_EQ(reg_group_members(k, "g1", rec, &count), 0);
  EXPECT_EQ(count, 1u);
  count = 3;
  EXPECT_EQ(reg_group_members(k, "notg", rec, &count), -1);
  EXPECT_EQ(count, 0u);
  count = 3;
  EXPECT_EQ(reg_group_members(k, "zz", rec, &count), -1);  // a group without members
  EXPECT_EQ(count, 0u);
  RegCloseKey(k);
}

TEST_F(RegGroups, CountAndListGroups) {
  DWORD count = 0;
  EXPECT_EQ(TavlRegNoGroups(nullptr, &count), 0);
  EXPECT_EQ(count, 2u);
  // Each name takes 3 bytes with its NUL and the list ends with one more, 7 in all, so the length
  // of 4 tried later is too small.
  const char want[] = "g1\0zz\0";
  char buf[16];
  DWORD len = 0;
  EXPECT_EQ(TavlRegGroupsEnum(nullptr, nullptr, &len, &count), 0);
  EXPECT_EQ(len, sizeof want);
  ASSERT_EQ(TavlRegGroupsEnum(nullptr, buf, &len, &count), 0);
  EXPECT_EQ(0, memcmp(buf, want, sizeof want));
  EXPECT_EQ(count, 2u);
  len = 4;
  EXPECT_EQ(TavlRegGroupsEnum(nullptr, buf, &len, &count), ERROR_MORE_DATA);
  EXPECT_EQ(len, sizeof want);

  // An entry without "PROTOCOL" ends the walk with 2 and the count so far.
  make_key("h_no_protocol");
  EXPECT_EQ(TavlRegNoGroups(nullptr, &count), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(count, 1u);
  // The buffer is large enough, so the error can only come from the walk. The new key sorts
  // between g1 and zz, which leaves g1 as the one group counted.
  len = sizeof buf;
  EXPECT_EQ(TavlRegGroupsEnum(nullptr, buf, &len, &count), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(TavlRegNoGroups(nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

// A set-up tool makes a group through the records alone: the group entry, and
// its members as "group\\member" keys, each member with an entry of its own.
TEST_F(RegSqlHosts, GroupMembersWrittenThroughTheRecords) {
  // The member key holds empty values and the entry m1 holds the real ones, so reading host1 shows
  // which of the two is used.
  write(nullptr, {entry("grp", "", "", "group"), entry("grp\\m1", "", "", ""),
                  entry("m1", "host1", "svc1", "onsoctcp")});
  HKEY k = hosts_key();
  EXPECT_EQ(reg_group_member_count(k, "grp"), 1u);
  reg_sqlhosts_entry rec[1];
  DWORD count = 1;
  ASSERT_EQ(reg_group_members(k, "grp", rec, &count), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(rec[0].name, "m1");
  EXPECT_STREQ(rec[0].host, "host1");
  RegCloseKey(k);
  // The path removes only the member key below grp; the group entry stays and its count drops to
  // 0.
  reg_sqlhosts_entry del = entry("grp\\m1", "", "", "");
  EXPECT_EQ(TavlRegSqlHostsEx(nullptr, 4, 40, 1, &del), 0);
  k = hosts_key();
  EXPECT_EQ(reg_group_member_count(k, "grp"), 0u);
  RegCloseKey(k);
}

}  // namespace
