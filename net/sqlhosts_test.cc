// Tests of sqlhosts entries, groups and connection options over registry
// fixtures written through the stand-in.
#include "net/sqlhosts.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/asf_assoc.h"
#include "oslib/reg_sqlhosts.h"
#include "win32/w32_test_env.h"

namespace {

// Builds one record for write(). The record is zeroed first, so whatever the five texts do not set
// reaches the registry call as zero. The copies are unbounded: a caller must pass texts that fit
// their fields.
reg_sqlhosts_entry reg_entry(const char *name, const char *host, const char *service,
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

// Returned by fixed_random as the draw that decides where a rotated group starts. SetUp does not
// reset it, so a test that depends on the order sets it before it expands a group.
int32_t g_random_value = 0;
int32_t fixed_random() { return g_random_value; }

// Registry fixture with a predictable random source. TAVERLINSERVER is removed both before and
// after each test, because it supplies the name when none is given and also decides whose registry
// is searched.
class Sqlhosts : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    unsetenv("TAVERLINSERVER");
    sqlhosts_set_random(fixed_random);
  }
  void TearDown() override {
    sqlhosts_set_random(nullptr);
    unsetenv("TAVERLINSERVER");
    w32_root_test::TearDown();
  }
  // An ASSERT in a helper leaves only the helper, so after a failed write the test goes on and its
  // lookups fail as well.
  void write(std::vector<reg_sqlhosts_entry> es) {
    ASSERT_EQ(TavlRegSqlHostsEx(nullptr, 2, 40, int(es.size()), es.data()), 0);
  }
  // Membership is the mere existence of a key below the group's key, such as SQLHOSTS\grp\B. The
  // key gets no values here: host, service and options of a member come from the top-level entry
  // of the same name, which write() must supply.
  void add_member(const char *group, const char *member) {
    std::string path = std::string("Software\\Taverlin\\SQLHOSTS\\") + group + "\\" + member;
    RegCloseKey(w32_test_create_key(HKEY_LOCAL_MACHINE, path.c_str()));
  }
  // Copies the names in list order, so rotation can be compared as a vector. Call it before
  // sqlhosts_free_members; the copies outlive the list.
  std::vector<std::string> names(const sqlhosts_member_list &l) {
    std::vector<std::string> v;
    for (sqlhosts_member *m = l.first; m; m = m->next) v.push_back(m->entry.name);
    return v;
  }
};

// Makes an entry without the registry. Only the suffix and the options are set, the two fields the
// option tests vary; the rest is zero.
sqlhosts_entry with_options(const char *suffix, const char *options) {
  sqlhosts_entry e{};
  strcpy(e.suffix, suffix);
  strcpy(e.options, options);
  return e;
}

TEST(SqlhostsOptions, ValuesAndErrors) {
  // The row with empty options shows the defaults: trust 3, netrc 1, keepalive 1, the rest 0. A
  // small b is raised, so 100 gives 140, while 0 and 40000 are refused. With ipcnmp the same
  // b=40000 passes and leaves bufsize 0. c=01 fails although its value is 1, whereas i accepts
  // leading zeros.
  const struct {
    const char *suffix, *options;
    int32_t rc;
    int32_t bufsize;
    uint8_t trust, netrc;
    uint32_t keepalive;
    uint8_t mux, rotate;
    int32_t i;
  } cases[] = {
      {"soctcp", "", 0, 0, 3, 1, 1, 0, 0, 0},
      {"soctcp", "#b=100", 0, 0, 3, 1, 1, 0, 0, 0},
      {"soctcp", "b=100", 0, 140, 3, 1, 1, 0, 0, 0},
      {"soctcp", "b=8192", 0, 8192, 3, 1, 1, 0, 0, 0},
      {"soctcp", "b=32768", 0, 32768, 3, 1, 1, 0, 0, 0},
      {"soctcp", "b=0", -27004, 0, 3, 1, 1, 0, 0, 0},
      {"soctcp", "b=40000", -27004, 0, 3, 1, 1, 0, 0, 0},
      {"ipcnmp", "b=100", 0, 0, 3, 1, 1, 0, 0, 0},
      {"ipcnmp", "b=40000", 0, 0, 3, 1, 1, 0, 0, 0},
      {"soctcp", "k=0, r=0 s=2", 0, 0, 2, 0, 0, 0, 0, 0},
      {"soctcp", "s=0", 0, 0, 0, 1, 1, 0, 0, 0},
      {"soctcp", "s=1", 0, 0, 1, 1, 1, 0, 0, 0},
      {"soctcp", "s=4", -27004, 0, 3, 1, 1, 0, 0, 0},
      {"soctcp", "k=2", -27004, 0, 3, 1, 1, 0, 0, 0},
      {"soctcp", "c=1 m=3", 0, 0, 3, 1, 1, 3, 1, 0},
      {"soctcp", "c=01", -27004, 0, 3, 1, 1, 0, 0, 0},
      {"soctcp", "m=256", -27004, 0, 3, 1, 1, 0, 0, 0},
      {"soctcp", "i=2147483647", 0, 0, 3, 1, 1, 0, 0, 2147483647},
      {"soctcp", "i=2147483648", -27004, 0, 3, 1, 1, 0, 0, 0},
      {"soctcp", "i=0021474836", 0, 0, 3, 1, 1, 0, 0, 21474836},
      {"soctcp", "i=-1", -27004, 0, 3, 1, 1, 0, 0, 0},
      {"soctcp", "x", -27004, 0, 3, 1, 1, 0, 0, 0},
      {"soctcp", "b=", -27004, 0, 3, 1, 1, 0, 0, 0},
      {"soctcp", "B=5 zz=1 q=9", 0, 0, 3, 1, 1, 0, 0, 0},  // unknown keys ignored
  };
  for (const auto &c : cases) {
    sqlhosts_entry e = with_options(c.suffix, c.options);
    // Left uninitialised, so the parser itself has to fill in each field compared below, defaults
    // included.
    asf_options o;
    int32_t rc = sqlhosts_parse_options(&e, &o);
    EXPECT_EQ(rc, c.rc) << c.options;
    // Rows that expect an error repeat the defaults in their other columns only as filler; they
    // are not compared.
    if (rc != 0) continue;
    EXPECT_EQ(o.bufsize, c.bufsize) << c.options;
    EXPECT_EQ(o.trust, c.trust) << c.options;
    EXPECT_EQ(o.netrc, c.netrc) << c.options;
    EXPECT_EQ(o.keepalive, c.keepalive) << c.options;
    EXPECT_EQ(o.mux, c.mux) << c.options;
    EXPECT_EQ(o.rotate, c.rotate) << c.options;
    EXPECT_EQ(o.i, c.i) << c.options;
    EXPECT_EQ(o.csm, nullptr);
    EXPECT_STREQ(e.options, c.options);  // the entry's text is untouched
  }
}

TEST(SqlhostsOptions, ModuleTextAndTexts) {
  // The parentheses keep the comma and blank inside one value and are dropped from the result. The
  // first csm wins over the later one.
  sqlhosts_entry e = with_options("soctcp", "csm=(enc, keyfile) m=1 csm=other g=grp e=eee");
  asf_options o;
  ASSERT_EQ(sqlhosts_parse_options(&e, &o), 0);
  ASSERT_NE(o.csm, nullptr);
  EXPECT_STREQ(o.csm, "enc, keyfile");
  EXPECT_EQ(o.mux, 0);  // modules exclude multiplexing
  EXPECT_STREQ(o.g, "grp");
  EXPECT_STREQ(o.e, "eee");
  // The module text belongs to the caller after a successful parse. It is released before o is
  // used again, since the next parse overwrites the only pointer to it.
  os_pool_free(ASF_POOL_ASSOC, o.csm);
  // Texts that do not fit their field are refused, not cut; the module
  // text made before the error is released (leak-checked in the asan build).
  e = with_options("soctcp", "csm=mod g=0123456789012345678");
  EXPECT_EQ(sqlhosts_parse_options(&e, &o), -27004);
  EXPECT_EQ(o.csm, nullptr);
  e = with_options("soctcp", "e=012345678901234567");
  EXPECT_EQ(sqlhosts_parse_options(&e, &o), 0);
}

TEST(SqlhostsOptions, Splitting) {
  // An item without a value makes the whole result -1. Only the first equals sign separates, so
  // a=b=c gives the value b=c. The splitter keeps the outer parentheses of a value; removing them
  // is left to sqlhosts_parse_options.
  const struct {
    const char *text;
    int32_t n;
    std::vector<std::pair<std::string, std::string>> items;
  } cases[] = {
      {"a=1,b=2  c=3", 3, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"  a=1 # b=2", 1, {{"a", "1"}}},
      {"a=1#b=2", 1, {{"a", "1"}}},
      {"csm=(x, (y z)) k=0", 2, {{"csm", "(x, (y z))"}, {"k", "0"}}},
      {"a=b=c", 1, {{"a", "b=c"}}},
      {"#all", 0, {}},
      {"", 0, {}},
      {"a=1 lone", -1, {}},
      {"a=", -1, {}},
  };
  for (const auto &c : cases) {
    // The splitter takes writable text, so each row gets its own copy, which stays alive until the
    // comparisons are done.
    std::string text = c.text;
    char *keys[32], *values[32];
    int32_t n = sqlhosts_split_options(32, keys, values, text.data());
    ASSERT_EQ(n, c.n) << c.text;
    // For a row that expects -1 the loop body does not run, so the contents of keys and values
    // after an error are left open.
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(keys[i], c.items[i].first) << c.text;
      EXPECT_EQ(values[i], c.items[i].second) << c.text;
    }
  }
  // Past the maximum the rest is ignored, even a bad item.
  std::string text = "a=1 b=2 c=3 lone";
  char *keys[2], *values[2];
  EXPECT_EQ(sqlhosts_split_options(2, keys, values, text.data()), 2);
}

TEST(SqlhostsOptions, Integers) {
  // At most ten characters are accepted: 0021474836 has ten and gives 21474836, while 00000000001
  // has eleven and fails although its value is 1. As -1 is the error result, a negative number
  // cannot be expressed.
  const struct { const char *text; int32_t v; } cases[] = {
      {"0", 0}, {"42", 42}, {"2147483647", 2147483647}, {"2147483648", -1}, {"9999999999", -1},
      {"0021474836", 21474836}, {"00000000001", -1}, {"", -1}, {"1a", -1}, {"-1", -1}, {" 1", -1}};
  for (auto c : cases) EXPECT_EQ(sqlhosts_parse_int(c.text), c.v) << c.text;
}

TEST_F(Sqlhosts, ProtocolSplitAndChecks) {
  write({reg_entry("a", "h", "s", "kjsoctcp"), reg_entry("b", "h", "s", "abcdefghijsoctcp"),
         reg_entry("c", "h", "s", "kvapplu6"), reg_entry("d", "h", "s", "drapplu6"),
         reg_entry("e", "-", "", "kjsoctcp"), reg_entry("f", "h", "s", "zzsoctcp"),
         reg_entry("g", "h", "", "kjsoctcp"), reg_entry("grp", "", "", "group"),
         reg_entry("long", "h", "s", "abcdefghijksoctcp")});
  // The last six characters are the suffix and up to eight before them the prefix.
  // abcdefghijsoctcp has 16 characters, so ten precede the suffix and the first two are dropped,
  // leaving cdefghij. Which prefixes pass depends on the suffix: applu6 takes dr but not kv. An
  // empty service is accepted with host "-" but not with host h.
  const struct { const char *name; int32_t rc; const char *prefix, *suffix; } cases[] = {
      {"a", 0, "kj", "soctcp"},        {"b", -25556, "cdefghij", "soctcp"},
      {"c", -25556, "kv", "applu6"},   {"d", 0, "dr", "applu6"},
      {"e", 0, "kj", "soctcp"},        {"f", -25556, "zz", "soctcp"},
      {"g", -25556, "kj", "soctcp"},   {"grp", -25556, "", ""},
      {"long", -25556, "", ""},  // 17 characters: more than the entry holds
  };
  for (auto c : cases) {
    // Not cleared between rows: even a refused entry must leave readable prefix and suffix texts,
    // empty where nothing could be split.
    sqlhosts_entry e;
    EXPECT_EQ(sqlhosts_read_entry(0, c.name, &e), c.rc) << c.name;
    EXPECT_STREQ(e.prefix, c.prefix) << c.name;
    EXPECT_STREQ(e.suffix, c.suffix) << c.name;
  }
  sqlhosts_entry e;
  ASSERT_EQ(sqlhosts_read_entry(0, "A", &e), 0);  // registry names are case-insensitive
  EXPECT_STREQ(e.host, "h");
  EXPECT_STREQ(e.service, "s");
  // A group entry is not an entry to connect to, but it is read.
  EXPECT_EQ(sqlhosts_read_entry(0, "grp", &e), -25556);
  EXPECT_STREQ(e.protocol, "group");
}

TEST_F(Sqlhosts, LookUpErrors) {
  write({reg_entry("a", "h", "s", "kjsoctcp")});
  sqlhosts_entry e;
  EXPECT_EQ(sqlhosts_read_entry(0, "a", nullptr), -1);
  // An empty name, an unknown one and an overlong one (19 characters) each have their own code.
  EXPECT_EQ(sqlhosts_read_entry(0, "", &e), -25560);
  EXPECT_EQ(sqlhosts_read_entry(0, "nosuch", &e), -25555);
  EXPECT_EQ(sqlhosts_read_entry(0, "s123456789012345678", &e), -25554);
  // A null name is replaced by the value of TAVERLINSERVER. A missing entry then gives -25596
  // instead of -25555, but an overlong name gives the same -25554 as before.
  setenv("TAVERLINSERVER", "nosuch", 1);
  EXPECT_EQ(sqlhosts_read_entry(0, nullptr, &e), -25596);
  setenv("TAVERLINSERVER", "a", 1);
  EXPECT_EQ(sqlhosts_read_entry(0, nullptr, &e), 0);
  EXPECT_STREQ(e.name, "a");
  setenv("TAVERLINSERVER", "s123456789012345678", 1);
  EXPECT_EQ(sqlhosts_read_entry(0, nullptr, &e), -25554);
  EXPECT_EQ(sqlhosts_clear_entry(nullptr), 0);
}

TEST_F(Sqlhosts, GroupsWithAndWithoutRotation) {
  // Both groups get the same three members, so the c=1 of grp is the only reason for a different
  // order.
  write({reg_entry("grp", "", "", "group", "c=1"), reg_entry("plain", "", "", "group"),
         reg_entry("A", "ha", "sa", "kjsoctcp"), reg_entry("B", "hb", "sb", "kqsoctcp", "b=9000"),
         reg_entry("C", "hc", "sc", "dripcnmp"), reg_entry("empty", "", "", "group")});
  for (const char *m : {"A", "B", "C"}) {
    add_member("grp", m);
    add_member("plain", m);
  }
  sqlhosts_entry g;
  // The status is ignored on purpose: a group with an empty host yields -25556, yet g is filled,
  // and the expansion needs its options.
  sqlhosts_read_entry(0, "grp", &g);
  sqlhosts_member_list l{};
  g_random_value = 4;  // 4 mod 3 = 1: starts at the second member
  ASSERT_EQ(sqlhosts_read_group(0, "grp", &g, &l), 0);
  EXPECT_EQ(l.count, 3);
  EXPECT_EQ(names(l), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_STREQ(l.first->entry.prefix, "kq");
  EXPECT_STREQ(l.first->entry.options, "b=9000");
  // Each successful expansion is freed before l is filled again, or its members would be lost.
  sqlhosts_free_members(&l);
  EXPECT_EQ(l.first, nullptr);
  g_random_value = 3;  // a multiple of the count keeps the order
  ASSERT_EQ(sqlhosts_read_group(0, "grp", &g, &l), 0);
  EXPECT_EQ(names(l), (std::vector<std::string>{"A", "B", "C"}));
  sqlhosts_free_members(&l);

  sqlhosts_read_entry(0, "plain", &g);
  // The same draw that made grp start at B must have no effect without c=1.
  g_random_value = 4;
  ASSERT_EQ(sqlhosts_read_group(0, "plain", &g, &l), 0);
  EXPECT_EQ(names(l), (std::vector<std::string>{"A", "B", "C"}));
  sqlhosts_free_members(&l);

  sqlhosts_read_entry(0, "empty", &g);
  EXPECT_EQ(sqlhosts_read_group(0, "empty", &g, &l), -25555);
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(l.first, nullptr);
  EXPECT_EQ(sqlhosts_read_group(0, "grp", nullptr, &l), -1);
  EXPECT_EQ(sqlhosts_read_group(0, "grp", &g, nullptr), -1);
  // A bad options text of the group itself ends the expansion.
  strcpy(g.options, "c=7");
  // The registry still holds c=1 for grp, so this error shows that the options are taken from the
  // record passed in.
  EXPECT_EQ(sqlhosts_read_group(0, "grp", &g, &l), -27004);
  EXPECT_EQ(l.first, nullptr);
}

TEST_F(Sqlhosts, EntriesComeFromTheConfiguredMachine) {
  ASSERT_EQ(w32_reg_add_machine("REMOTE"), 0);
  // Both machines hold an alpha with a different host, so the host tells which registry answered.
  write({reg_entry("alpha", "near", "s", "kjsoctcp")});
  std::vector<reg_sqlhosts_entry> far = {reg_entry("alpha", "far", "s", "kjsoctcp"),
                                         reg_entry("grp", "-", "-", "group", "c=0"),
                                         reg_entry("A", "ha", "sa", "kjsoctcp")};
  ASSERT_EQ(TavlRegSqlHostsEx("\\\\REMOTE", 2, 40, int(far.size()), far.data()), 0);
  RegCloseKey(w32_test_create_key(HKEY_LOCAL_MACHINE, "Software\\Taverlin\\Molvan\\inst\\Environment"));
  HKEY env = w32_test_create_key(HKEY_LOCAL_MACHINE, "Software\\Taverlin\\Molvan\\inst\\Environment");
  w32_test_set_sz(env, "TAVERLINSQLHOSTS", "REMOTE");
  RegCloseKey(env);
  sqlhosts_entry e;
  ASSERT_EQ(sqlhosts_read_entry(0, "alpha", &e), 0);
  EXPECT_STREQ(e.host, "near");  // no server named: the local machine
  // The server's Environment key names REMOTE in TAVERLINSQLHOSTS, and that redirects the lookup
  // of alpha although the server is called inst.
  setenv("TAVERLINSERVER", "inst", 1);
  ASSERT_EQ(sqlhosts_read_entry(0, "alpha", &e), 0);
  EXPECT_STREQ(e.host, "far");
  // The group's members come from that machine too; a machine whose
  // registry refuses the connection leaves the list empty with 1.
  std::string member = "Software\\Taverlin\\SQLHOSTS\\grp\\A";
  HKEY root = nullptr;
  ASSERT_EQ(reg_connect_machine("REMOTE", &root), 0);
  // add_member writes to the local registry only, so the member key is made below the connected
  // root.
  RegCloseKey(w32_test_create_key(root, member.c_str()));
  RegCloseKey(root);
  ASSERT_EQ(sqlhosts_read_entry(0, "grp", &e), 0);
  sqlhosts_member_list l{};
  ASSERT_EQ(sqlhosts_read_group(0, "grp", &e, &l), 0);
  EXPECT_EQ(names(l), (std::vector<std::string>{"A"}));
  sqlhosts_free_members(&l);
  // The 1 is the number of calls that fail, so just the next connection is refused.
  w32_fault_arm("RegConnectRegistryA", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(sqlhosts_read_group(0, "grp", &e, &l), 1);
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(l.first, nullptr);
}

TEST(SqlhostsRandom, IsNeverNegative) {
  // A rotation starts at the draw modulo the member count; a negative draw could give a negative
  // position.
  for (int i = 0; i < 100; ++i) EXPECT_GE(sqlhosts_random(), 0);
  EXPECT_EQ(sqlhosts_open(), 1);
}

}  // namespace
