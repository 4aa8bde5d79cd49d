// Tests of server-name resolution over registry fixtures: every name form,
// groups, the DBPATH search, literal addresses and credentials.
#include "net/asf_resolve.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "net/asf_release.h"
#include "net/asf_test_env.h"
#include "net/asf_text.h"
#include "oslib/host_names.h"
#include "oslib/reg_sqlhosts.h"

using namespace asftest;

namespace {

// The record is zeroed first so that every byte the copies below do not write is zero. The copies
// are unbounded, so a fixture's texts must fit the record's fields.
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

// What a test checks of one entry.
struct want {
  // An empty protocol means that expect does not compare it. The error defaults to 0, the value of
  // an entry a connect can try.
  want(std::string s, std::string d, std::string p = "", int32_t e = 0)
      : server(std::move(s)), database(std::move(d)), protocol(std::move(p)), error(e) {}
  std::string server, database, protocol;
  int32_t error;
};

// The fixture owns one entry list at a time in list_. A test that calls asf_resolve_server or
// asf_request itself stores its result there too, so that TearDown releases it.
class AsfResolve : public net_test {
 protected:
  // The three variables are cleared so that the default server, the search path and the
  // installation directory come only from the test. HOME moves to the fixture root, where the
  // netrc test puts its own file.
  void SetUp() override {
    net_test::SetUp();
    for (const char *v : {"TAVERLINSERVER", "DBPATH", "TAVERLINDIR"}) unsetenv(v);
    old_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", root_.c_str(), 1);
    char host[257];
    ASSERT_EQ(os_gethostname(host, sizeof host), 0);
    // The kvlocal entry carries this machine's own name, which makes it a local kv server: only
    // for such a server does the DBPATH search ask whether the database directory exists.
    local_ = host;
    // The protocol column joins a two-letter server type and a protocol, so kjsoctcp resolves to
    // type kj with soctcp in the address. The word group marks an entry that stands for its
    // members.
    write({reg_entry("kjsrv", "remote1", "svc1", "kjsoctcp", "b=8192"),
           reg_entry("kvsrv", "remote2", "svc2", "kvsoctcp"),
           reg_entry("kvlocal", local_.c_str(), "svc3", "kvsoctcp"),
           reg_entry("other", "remote3", "svc4", "kjsoctcp"),
           reg_entry("grp", "-", "-", "group"),
           reg_entry("pipe", "h", "s", "rdsoctcp"),
           reg_entry("kvpipe", "h", "svc", "kvipcpip"),
           reg_entry("kvpath", "h", "/run/x", "kvipcpip"),
           reg_entry("badopt", "h", "s", "kjsoctcp", "b=0")});
    // Group members are subkeys below the group's own key. They are created as other, then kjsrv,
    // so a result that starts with kjsrv shows the registry's sorted order and not the order of
    // creation.
    for (const char *m : {"other", "kjsrv"}) {
      std::string path = std::string("Software\\Taverlin\\SQLHOSTS\\grp\\") + m;
      RegCloseKey(w32_test_create_key(HKEY_LOCAL_MACHINE, path.c_str()));
    }
  }
  void TearDown() override {
    asf_release_entry_list(ASF_POOL_ASSOC, list_);
    setenv("HOME", old_home_.c_str(), 1);
    for (const char *v : {"TAVERLINSERVER", "DBPATH", "TAVERLINDIR"}) unsetenv(v);
    net_test::TearDown();
  }
  void write(std::vector<reg_sqlhosts_entry> es) {
    ASSERT_EQ(TavlRegSqlHostsEx(nullptr, 2, 40, int(es.size()), es.data()), 0);
  }
  // Resolves for the user "tester" without a password, DBPATH allowed.
  int32_t resolve(int32_t kind, const char *name) {
    // The previous list is freed first, which lets a test resolve many times. Any reference into
    // an earlier list's entries is invalid after the next call.
    asf_release_entry_list(ASF_POOL_ASSOC, list_);
    list_ = nullptr;
    asf_server_spec spec{kind, const_cast<char *>(name)};
    asf_credentials cred{ASF_CRED_USER, user_, nullptr, 0, 0};
    // The block starts at zero, so the status checked below cannot be left over from an earlier
    // call.
    cb_ = {};
    int32_t rc = asf_resolve_server(&cb_, 0, &cred, &spec, &list_);
    // The return value and the status must agree: 0 goes with status 0, a failure with a nonzero
    // status. The helper then returns the status itself, so tests compare against the specific
    // error.
    EXPECT_EQ(rc == 0, cb_.status == 0);
    return rc == 0 ? 0 : cb_.status;
  }
  // Null texts become "<null>", because a std::string cannot be built from a null pointer and a
  // null must stay distinct from an empty name. The protocol is read with a bound of 8, since a
  // full field need not end in a NUL.
  std::vector<want> got() {
    std::vector<want> v;
    for (int32_t i = 0; list_ && i < list_->count; ++i) {
      const asf_conn_entry &e = list_->entries[i];
      v.push_back({e.server ? e.server : "<null>", e.database ? e.database : "<null>",
                   std::string(e.protocol, strnlen(e.protocol, 8)), e.error});
    }
    return v;
  }
  void expect(const std::vector<want> &w) {
    std::vector<want> g = got();
    // A wrong count leaves this helper before the loop could index past the shorter vector. It
    // does not end the calling test.
    ASSERT_EQ(g.size(), w.size());
    for (size_t i = 0; i < w.size(); ++i) {
      EXPECT_EQ(g[i].server, w[i].server) << i;
      EXPECT_EQ(g[i].database, w[i].database) << i;
      if (!w[i].protocol.empty()) {
        EXPECT_EQ(g[i].protocol, w[i].protocol) << i;
      }
      EXPECT_EQ(g[i].error, w[i].error) << i;
    }
  }
  std::string old_home_, local_;
  // Six letters and the NUL. The array is writable because the credentials take a non-const user
  // pointer.
  char user_[7] = "tester";
  asf_entry_list *list_ = nullptr;
};

TEST_F(AsfResolve, ServerOnlyAndDatabaseAtServer) {
  // Members in the registry's order (names sorted).
  ASSERT_EQ(resolve(3, "@grp"), 0);
  expect({{"kjsrv", ""}, {"other", ""}});
  ASSERT_EQ(resolve(3, "stores@grp"), 0);
  expect({{"kjsrv", "stores"}, {"other", "stores"}});
  ASSERT_EQ(resolve(3, "stores@kjsrv more"), 0);  // the server ends at a blank
  expect({{"kjsrv", "stores"}});
  const asf_conn_entry &e = list_->entries[0];
  EXPECT_STREQ(e.server_type, "kj");
  EXPECT_EQ(e.addr_kind, 1);
  EXPECT_STREQ(e.addr, "remote1|svc1|soctcp");
  EXPECT_EQ(e.options.bufsize, 8192);
  EXPECT_EQ(e.cred_kind, ASF_CRED_USER);
  EXPECT_STREQ(e.user, "tester");
  EXPECT_EQ(e.password, nullptr);
}

TEST_F(AsfResolve, TheResolveServiceUsesTheProcessUser) {
  asf_request_block req{};
  // The request is prepared for the resolve service before its fields are filled in. No
  // credentials are given, so the service has to find the process user itself.
  asf_request_size(ASF_RESOLVE, &req);
  req.p.resolve.spec = {3, const_cast<char *>("db@kjsrv")};
  asf_control_block cb{};
  char user[264];
  if (asf_current_user_name(user, sizeof user) != 0) {
    // A fresh stand-in root has no process user registered.
    EXPECT_EQ(asf_request(&cb, &req), -1);
    EXPECT_EQ(cb.status, -25590);
    EXPECT_EQ(req.p.resolve.list, nullptr);
    return;
  }
  ASSERT_EQ(asf_request(&cb, &req), 0);
  // The fixture takes over the list, so TearDown frees it.
  list_ = req.p.resolve.list;
  EXPECT_EQ(list_->entries[0].cred_kind, ASF_CRED_PROCESS);
  EXPECT_STREQ(list_->entries[0].user, user);
}

TEST_F(AsfResolve, SlashServerPaths) {
  // The path after the server is "/stores". A kj server reads it as a database name and drops the
  // slash, while the kv server below keeps it as a path.
  ASSERT_EQ(resolve(3, "//kjsrv/stores"), 0);
  expect({{"kjsrv", "stores"}});
  ASSERT_EQ(resolve(3, "//kvsrv/stores"), 0);
  expect({{"kvsrv", "/stores"}});
  ASSERT_EQ(resolve(3, "//kjsrv/a/b"), 0);  // a directory path stays
  expect({{"kjsrv", "/a/b"}});
}

TEST_F(AsfResolve, PlainNameSearchesDbpath) {
  // The host of kvsrv is not this machine, so /d1 and /d2 need not exist. The first entry is the
  // plain name on the default server, then each DBPATH element adds one.
  setenv("TAVERLINSERVER", "kvsrv", 1);
  setenv("DBPATH", "/d1:/d2", 1);
  ASSERT_EQ(resolve(3, "stores"), 0);
  expect({{"kvsrv", "stores"}, {"kvsrv", "/d1/stores"}, {"kvsrv", "/d2/stores"}});
  // Directory paths do not fit kj and kq servers.
  setenv("TAVERLINSERVER", "kjsrv", 1);
  ASSERT_EQ(resolve(3, "stores"), 0);
  expect({{"kjsrv", "stores"}});
  // A server element without a directory, and one without an entry.
  setenv("DBPATH", "//other://nohost/dir:/d3", 1);
  // For "//other" the path is "/stores", which a kj server takes as "stores". The unknown server
  // adds an entry with an error, yet the call succeeds. "/d3" falls to the default kj server,
  // which a directory path does not fit.
  ASSERT_EQ(resolve(3, "stores"), 0);
  expect({{"kjsrv", "stores"}, {"other", "stores"}, {"nohost", "/dir/stores", "", -25559}});
  EXPECT_EQ(list_->entries[2].addr, nullptr);
  EXPECT_EQ(list_->entries[2].user, nullptr);
  // A named server is not searched for.
  ASSERT_EQ(resolve(3, "stores@kvsrv"), 0);
  expect({{"kvsrv", "stores"}});
  // The default server of kind 7 takes no database and no search.
  ASSERT_EQ(resolve(7, nullptr), 0);
  expect({{"kjsrv", ""}});
}

TEST_F(AsfResolve, LocalStandardEngineDatabases) {
  std::string dbs = root_ + "/d1";
  ASSERT_EQ(mkdir(dbs.c_str(), 0755), 0);
  // The directory on disk is lower-case with the suffix .dbs, while the test asks for "Stores".
  // The look-up uses the lower-cased name, but the entry keeps the caller's spelling.
  ASSERT_EQ(mkdir((dbs + "/stores.dbs").c_str(), 0755), 0);
  setenv("TAVERLINSERVER", "kvlocal", 1);
  setenv("DBPATH", (root_ + "/nothere:" + dbs).c_str(), 1);
  ASSERT_EQ(resolve(3, "Stores"), 0);
  // The plain name is looked up in the current directory (not there: it
  // becomes an absolute name); along DBPATH only the directory that holds
  // the database (its name lower-cased) fits.
  std::vector<want> g = got();
  // Three candidates leave two entries: the plain name and the one in d1. The missing directory
  // adds none. The count is asserted before the elements are read.
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].database[0], '/');
  char real[4096];
  // The expected directory is resolved too, because the fixture root may be reached through a
  // symbolic link.
  ASSERT_NE(realpath(dbs.c_str(), real), nullptr);
  EXPECT_EQ(g[1].database, std::string(real) + "/Stores");
}

TEST_F(AsfResolve, LiteralAddresses) {
  // The fourth field is parsed into the entry's options and is not part of the address text.
  ASSERT_EQ(resolve(1, "h|s|soctcp|b=8192"), 0);
  expect({{"h", "", "soctcp"}});
  EXPECT_STREQ(list_->entries[0].addr, "h|s|soctcp");
  EXPECT_EQ(list_->entries[0].options.bufsize, 8192);
  ASSERT_EQ(resolve(1, "||h||s|soctcp"), 0);  // empty fields are skipped
  EXPECT_STREQ(list_->entries[0].addr, "h|s|soctcp");
  EXPECT_EQ(resolve(1, "h|s"), -25557);
  EXPECT_EQ(list_, nullptr);
  // The third field has 13 characters, more than the 8 an entry's protocol holds, and fails with
  // the same status as a missing field.
  EXPECT_EQ(resolve(1, "h|s|verylongproto"), -25557);
  EXPECT_EQ(resolve(1, "h|s|soctcp|b=0"), -27004);
}

TEST_F(AsfResolve, AddressesOfPipeEngines) {
  // The expected addresses contain paths below this directory, so it must be set before resolving.
  setenv("TAVERLINDIR", "/opt/tv", 1);
  // The entry's protocol becomes ipcpip, and its own host, service and soctcp move inside the
  // address, next to the path of the program under bin.
  ASSERT_EQ(resolve(3, "@pipe"), 0);
  expect({{"pipe", "", "ipcpip"}});
  EXPECT_STREQ(list_->entries[0].addr,
               "||ipcpip&h|s|soctcp&kv&rd|/opt/tv/bin/dbxgaterdsoctcp|ipcpip");
  // A service without a leading slash is placed under the installation's lib directory. The
  // absolute path of kvpath is used unchanged.
  ASSERT_EQ(resolve(3, "@kvpipe"), 0);
  EXPECT_STREQ(list_->entries[0].addr, "h|/opt/tv/lib/svc|ipcpip");
  ASSERT_EQ(resolve(3, "@kvpath"), 0);
  EXPECT_STREQ(list_->entries[0].addr, "h|/run/x|ipcpip");
}

TEST_F(AsfResolve, Errors) {
  // The long server name has 19 characters, one over the limit, and its status depends on the form
  // it is written in. The last three cases are an empty name, a null name and an unknown kind.
  const struct { int32_t kind; const char *name; int32_t status; } cases[] = {
      {3, "db@s123456789012345678", -909},
      {3, "//s123456789012345678/db", -906},
      {3, "nosuch@", -25560},
      {3, "db@nosuch", -25555},
      {3, "db@badopt", -27004},
      {3, "", -25563},
      {1, nullptr, -25563},
      {5, "x", -25563},
  };
  for (auto c : cases) {
    EXPECT_EQ(resolve(c.kind, c.name), c.status) << (c.name ? c.name : "null");
    EXPECT_EQ(list_, nullptr);
  }
  resolve(3, "db@nosuch");
  EXPECT_STREQ(cb_.message, "nosuch");
  // One character over the limit. The second check runs with no default server set, so the name's
  // length is reported ahead of that.
  std::string longdb(129, 'd');
  EXPECT_EQ(resolve(3, (longdb + "@kjsrv").c_str()), -909);
  EXPECT_EQ(resolve(3, longdb.c_str()), -909);
  setenv("TAVERLINSERVER", "kjsrv", 1);
  setenv("DBPATH", std::string(129, 'p').c_str(), 1);
  EXPECT_EQ(resolve(3, "stores"), -373);
  // The element has 125 characters and passes its own limit, but "/" and "stores" bring the path
  // to 125 + 1 + 6 = 132.
  setenv("DBPATH", ("/" + std::string(124, 'p')).c_str(), 1);  // path over 128
  EXPECT_EQ(resolve(3, "stores"), -373);
}

TEST_F(AsfResolve, TheListHoldsAtMost101Entries) {
  setenv("TAVERLINSERVER", "kvsrv", 1);
  std::string dbpath;
  // One entry for the plain name and 100 for the elements fill the list exactly.
  for (int i = 0; i < 100; ++i) dbpath += (i ? ":/d" : "/d") + std::to_string(i);
  setenv("DBPATH", dbpath.c_str(), 1);
  ASSERT_EQ(resolve(3, "db"), 0);
  EXPECT_EQ(list_->count, 101);
  // With two members per element the search stops once the list is full.
  setenv("TAVERLINSERVER", "grp", 1);
  dbpath.clear();
  // The default group gives 2 entries and 49 elements bring them to 100. The next element's first
  // member takes the last place and its second finds none, yet the call still succeeds.
  for (int i = 0; i < 60; ++i) dbpath += i ? "://grp" : "//grp";
  setenv("DBPATH", dbpath.c_str(), 1);
  ASSERT_EQ(resolve(3, "db"), 0);
  EXPECT_EQ(list_->count, 101);
}

TEST_F(AsfResolve, CredentialsFromNetrc) {
  std::string netrc = root_ + "/.netrc";
  {
    std::ofstream f(netrc);
    f << "machine remote1 login bob password secret\n";
  }
  ASSERT_EQ(chmod(netrc.c_str(), 0600), 0);
  asf_credentials none{ASF_CRED_USER, user_, nullptr, 0, 0};
  asf_server_spec spec{3, const_cast<char *>("db@kjsrv")};
  // The control block is optional. Here the return value alone tells success.
  ASSERT_EQ(asf_resolve_server(nullptr, 0, &none, &spec, &list_), 0);
  const asf_conn_entry &e = list_->entries[0];
  EXPECT_EQ(e.cred_kind, ASF_CRED_USER);
  // The netrc login replaces the user name the caller gave, along with supplying the password.
  EXPECT_STREQ(e.user, "bob");
  ASSERT_NE(e.password, nullptr);
  EXPECT_STREQ(e.password, "secret");
  // A password given by the caller wins; option r=0 turns the look-up off.
  asf_release_entry_list(ASF_POOL_ASSOC, list_);
  char user[] = "carol", pw[] = "pw";
  asf_credentials given{ASF_CRED_USER, user, pw, 5, 6};
  ASSERT_EQ(asf_resolve_server(nullptr, 0, &given, &spec, &list_), 0);
  EXPECT_STREQ(list_->entries[0].user, "carol");
  EXPECT_STREQ(list_->entries[0].password, "pw");
  EXPECT_EQ(list_->entries[0].cred_word, 5);
  EXPECT_EQ(list_->entries[0].cred_word2, 0);  // only kind 16 carries it
  asf_release_entry_list(ASF_POOL_ASSOC, list_);
  list_ = nullptr;
  // The host is still remote1 and the netrc file is still there, so only the option can explain
  // the missing password.
  write({reg_entry("kjsrv", "remote1", "svc1", "kjsoctcp", "r=0")});
  ASSERT_EQ(asf_resolve_server(nullptr, 0, &none, &spec, &list_), 0);
  EXPECT_EQ(list_->entries[0].cred_kind, ASF_CRED_USER);
  EXPECT_STREQ(list_->entries[0].user, "tester");
  EXPECT_EQ(list_->entries[0].password, nullptr);
}

TEST_F(AsfResolve, EntryCopiesAreDeep) {
  ASSERT_EQ(resolve(3, "db@kjsrv"), 0);
  asf_conn_entry *c = asf_conn_entry_copy(ASF_POOL_ASSOC, &list_->entries[0]);
  ASSERT_NE(c, nullptr);
  // The texts are equal but stored separately. The copy is released here and the original in
  // TearDown, so a shared text would be freed twice.
  EXPECT_NE(c->server, list_->entries[0].server);
  EXPECT_STREQ(c->server, "kjsrv");
  EXPECT_STREQ(c->addr, list_->entries[0].addr);
  EXPECT_EQ(c->options.bufsize, 8192);
  asf_release_conn_entry(ASF_POOL_ASSOC, c, 1);
  EXPECT_EQ(asf_conn_entry_copy(ASF_POOL_ASSOC, nullptr), nullptr);
}

}  // namespace
