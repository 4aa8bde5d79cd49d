/*
 * Runs the replication operations against a scripted peer and checks three things: the result, the
 * bytes sent and the failing node handed back. The fixture installs `peer_`, which collects
 * messages in `sent`, takes answers from the `replies` queue and logs connects and disconnects. A
 * test queues a reply before a call that should get through, since an exchange with no reply left
 * returns -1. Refused calls must leave `sent` empty, and their unused reply stays queued until the
 * test clears it. Most cases are table rows whose lambdas hide the differing signatures, with list
 * nodes owned by `lists`.
 */
#include "replication_api/vrx_api.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "oslib/reg_sqlhosts.h"
#include "replication_api/vrx_payload.h"
#include "replication_api/vrx_test_peer.h"
#include "runtime/loc_init.h"
#include "win32/w32_test_env.h"

using namespace vrxtest;

namespace {

// Participants and name lists the cases build; the nodes live as long as
// the fixture.
struct lists {
  // Nodes are held by pointer so that their addresses survive growth of the vectors. The tests
  // link nodes through `next` and compare failing nodes by address, so storing them by value would
  // leave dangling links.
  std::vector<std::unique_ptr<vrx_participant>> parts;
  std::vector<std::unique_ptr<vrx_name_node>> names;

  // Returns a node still owned by `parts`, so callers must not free it. The parameter order here
  // puts mode before select and owner, unlike the helper it calls, because few cases need the last
  // two.
  vrx_participant *part(const char *server, const char *db = "db", const char *table = "tab",
                        uint32_t mode = 0, const char *select = "", const char *owner = "") {
    parts.push_back(vrxtest::participant(server, db, table, owner, select, mode));
    return parts.back().get();
  }
  // Links the nodes in the order given and returns the first. The braces must hold at least one
  // node because the first is dereferenced without a test, and the last node keeps whatever `next`
  // it had.
  vrx_participant *chain(std::initializer_list<vrx_participant *> ps) {
    vrx_participant *prev = nullptr;
    for (vrx_participant *p : ps) {
      if (prev) prev->next = p;
      prev = p;
    }
    return *ps.begin();
  }
  // Builds a new chain in the order given; empty braces give null, which the operations take as no
  // list.
  vrx_name_node *list(std::initializer_list<const char *> ns) {
    vrx_name_node *first = nullptr, *prev = nullptr;
    for (const char *n : ns) {
      auto node = std::make_unique<vrx_name_node>();
      // Zeroing sets `next` to null, so the last node ends the chain without further work.
      memset(node.get(), 0, sizeof *node);
      // The copy has no bound: names passed here must fit the field with their terminator. Names
      // of 19 bytes are used to break the 18-byte identifier rule.
      strcpy(node->name, n);
      if (prev) prev->next = node.get();
      else first = node.get();
      prev = node.get();
      names.push_back(std::move(node));
    }
    return first;
  }
};

void add_sqlhosts(const char *name) {
  reg_sqlhosts_entry e;
  memset(&e, 0, sizeof e);
  snprintf(e.name, sizeof e.name, "%s", name);
  snprintf(e.host, sizeof e.host, "localhost");
  snprintf(e.service, sizeof e.service, "9088");
  snprintf(e.protocol, sizeof e.protocol, "kjsoctcp");
  // A failed ASSERT returns from this helper only; the calling test is marked failed but runs on.
  ASSERT_EQ(TavlRegSqlHostsEx(nullptr, 2, 40, 1, &e), 0);
}

// Gives each test a new peer, a Latin-1 client locale and three known servers. Tests that change
// the environment need not restore the locale variables, as both ends of the fixture reset them.
class ApiTest : public w32_root_test {
 protected:
  // The base set-up runs first and its tear-down last, so the sqlhosts entries and the peer exist
  // only inside the base's environment. With DB_LOCALE unset, the client locale serves for the
  // database too, and names pass through unchanged unless a test sets it.
  void SetUp() override {
    w32_root_test::SetUp();
    setenv("CLIENT_LOCALE", "en_US.8859-1", 1);
    unsetenv("DB_LOCALE");
    unsetenv("TAVERLINSERVER");
    install(&peer_);
    // Cases that want result 35 use names left out here, such as "s9" and "nosuch".
    for (const char *s : {"s1", "s2", "sync1"}) add_sqlhosts(s);
  }
  void TearDown() override {
    uninstall();
    unsetenv("CLIENT_LOCALE");
    unsetenv("DB_LOCALE");
    w32_root_test::TearDown();
  }
  // The payload of the only message sent, after checking its command.
  std::string only_payload(int32_t command) {
    // EXPECT does not stop the function, so the size is tested again before the first message is
    // read; a wrong count then yields an empty payload instead of an access past the end.
    EXPECT_EQ(peer_.sent.size(), 1u);
    if (peer_.sent.size() != 1) return "";
    const std::string &m = peer_.sent[0];
    EXPECT_EQ(hex(m.substr(0, 4)), hex(u16(96) + u16(static_cast<uint32_t>(command))));
    // The length word counts the payload without the six bytes before it: a 23-byte payload makes
    // a 29-byte message whose length word is 23.
    EXPECT_EQ(hex(m.substr(4, 2)), hex(u16(static_cast<uint32_t>(m.size() - 6))));
    return m.substr(6);
  }
  peer peer_;
  lists l_;
  vrx_schedule daily_{1, 0, 3, 0, 0};
  vrx_conflict_rule ignore_ = rule(4), stamp_ = rule(1);
  // Smallest definition that passes the rule checks: no flags, no schedule, and a primary rule
  // that needs no scope. It points at `ignore_`, so it is valid only as long as the fixture.
  vrx_repl_def ignore_def_{0, nullptr, &ignore_, nullptr};
};

// One operation per case, with a valid argument set.
struct op_case {
  // Printed when an expectation fails, since the loops share one source position for all rows.
  const char *what;
  std::function<int32_t()> call;
};

// Covers the 31 requests; vrx_connect is absent because it sends no message and does not need a
// current connection. The lambdas keep the pointers they are given, so `def`, `serv`, `from` and
// `l` must outlive the returned vector.
std::vector<op_case> all_operations(lists &l, vrx_repl_def *def, vrx_serv_def *serv,
                                    datetime_value *from) {
  // Captured by copy, so each lambda writes its failing node into its own pointer. The lambdas
  // using it are `mutable` because a copy is otherwise const and its address would not match the
  // output parameter.
  const vrx_participant *fp = nullptr;
  const vrx_name_node *fn = nullptr;
  vrx_participant *ps = l.part("s1");
  vrx_name_node *ns = l.list({"s1"});
  return {
      {"define_repl", [=]() mutable { return vrx_define_repl("r1", def, 2, ps, &fp); }},
      {"modify_repl", [=] { return vrx_modify_repl("r1", def); }},
      {"start_repl", [=]() mutable { return vrx_start_repl("r1", ns, 0, &fn); }},
      {"stop_repl", [=]() mutable { return vrx_stop_repl("r1", ns, 0, &fn); }},
      {"delete_repl", [] { return vrx_delete_repl("r1"); }},
      {"suspend_repl", [] { return vrx_suspend_repl("r1"); }},
      {"resume_repl", [] { return vrx_resume_repl("r1"); }},
      {"participate_repl", [=]() mutable { return vrx_participate_repl("r1", 1, ps, &fp); }},
      {"modify_replmode", [=]() mutable { return vrx_modify_replmode("r1", ps, &fp); }},
      {"define_serv", [=] { return vrx_define_serv("s1", serv); }},
      {"modify_serv", [=] { return vrx_modify_serv("s1", serv); }},
      {"modify_servmode", [] { return vrx_modify_servmode("s1", 1); }},
      {"delete_serv", [] { return vrx_delete_serv("s1"); }},
      {"suspend_serv", [=]() mutable { return vrx_suspend_serv("s1", ns, 0, &fn); }},
      {"resume_serv", [=]() mutable { return vrx_resume_serv("s1", ns, 0, &fn); }},
      {"participate_group", [=]() mutable { return vrx_participate_group("g1", 1, ns, &fn); }},
      {"define_group", [=]() mutable { return vrx_define_group("g1", 0, ns, nullptr, &fn); }},
      {"delete_group", [] { return vrx_delete_group("g1"); }},
      {"start_group", [=]() mutable { return vrx_start_group("g1", ns, 0, &fn); }},
      {"stop_group", [=]() mutable { return vrx_stop_group("g1", ns, 0, &fn); }},
      {"suspend_group", [] { return vrx_suspend_group("g1"); }},
      {"resume_group", [] { return vrx_resume_group("g1"); }},
      {"modify_group", [] { return vrx_modify_group("g1", 0x20, nullptr); }},
      {"prune_errors", [=] { return vrx_prune_errors(from, nullptr, 0); }},
      {"error_reviewed", [] { return vrx_error_reviewed("s1", 1); }},
      {"prune_single_error", [] { return vrx_prune_single_error("s1", 1); }},
      {"move_errortab", [] { return vrx_move_errortab("s1", 0); }},
      {"start_vrx", [] { return vrx_start_vrx(); }},
      {"stop_vrx", [] { return vrx_stop_vrx(); }},
      {"connect_serv", [] { return vrx_connect_serv("s1"); }},
      {"disconnect_serv", [] { return vrx_disconnect_serv("s1"); }},
  };
}

// Calls each operation three times: unconnected (5), connected with one reply queued (0), and
// connected with the queue used up (-1).
TEST_F(ApiTest, EveryOperationSendsOneCommandWhenConnectedAndNothingWithout) {
  vrx_repl_def def{0, nullptr, &ignore_, nullptr};
  vrx_serv_def serv;
  memset(&serv, 0, sizeof serv);
  datetime_value from{};
  // A from-time that passes the prune check; a null or NULL one would give 66 instead of the
  // expected 0.
  from.dec = dec_value{2, 1, 1, {20}};
  for (const op_case &c : all_operations(l_, &def, &serv, &from)) {
    // Both queues are emptied per operation, so the count of one below belongs to this operation
    // alone and not to the previous one's third call.
    peer_.sent.clear();
    peer_.replies.clear();
    peer_.connected = false;
    EXPECT_EQ(c.call(), 5) << c.what;
    EXPECT_TRUE(peer_.sent.empty()) << c.what;
    peer_.connected = true;
    // Exactly one reply is queued: the next call uses it, and the call after that finds none.
    reply(&peer_, 0);
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(peer_.sent.size(), 1u) << c.what;
    // A lost connection during the exchange reads -1.
    EXPECT_EQ(c.call(), -1) << c.what;
  }
  // The SQL client's own entries, with no connection made: 5 as well.
  uninstall();
  EXPECT_EQ(vrx_delete_repl("r1"), 5);
  // Puts the peer back so that TearDown uninstalls an installed peer, as in the other tests.
  install(&peer_);
}

TEST_F(ApiTest, LocaleErrorsSendNothing) {
  // The client runtime's start-up sets CLIENT_LOCALE in the environment
  // when it finds none; it runs here first, with the variable set, so that
  // the cases below see the environment exactly as they leave it.
  ASSERT_EQ(loc_init(1), 0);
  // Each row gives the two variables, null meaning unset, and the result of one delete. In the
  // last row the client locale is usable by itself, so the failure comes from pairing it with the
  // database code set.
  struct {
    const char *client, *db;
    int32_t result;
  } cases[] = {
      {nullptr, nullptr, -23101},                    // neither variable set
      {nullptr, "en_US.8859-1", 0},                  // DB_LOCALE alone serves for both
      {"zz_ZZ.819", nullptr, -23104},                // no such locale file
      {"QZ_CTYPE", nullptr, -23101},                 // a keyword without its file
      {"en_US.8859-1", "en_US.1234", -23104},        // no converter file
  };
  for (const auto &c : cases) {
    // Both variables are set or removed on each pass; otherwise a value from the previous row
    // would decide the result.
    if (c.client) setenv("CLIENT_LOCALE", c.client, 1);
    else unsetenv("CLIENT_LOCALE");
    if (c.db) setenv("DB_LOCALE", c.db, 1);
    else unsetenv("DB_LOCALE");
    peer_.sent.clear();
    reply(&peer_, 0);
    EXPECT_EQ(vrx_delete_repl("r1"), c.result) << (c.client ? c.client : "-") << " " << (c.db ? c.db : "-");
    EXPECT_EQ(peer_.sent.size(), c.result == 0 ? 1u : 0u);
    // A row that fails sends nothing and leaves its reply queued, where the next row would pick it
    // up.
    peer_.replies.clear();
  }
  // Prune errors opens no locale context: its own checks still answer.
  unsetenv("CLIENT_LOCALE");
  unsetenv("DB_LOCALE");
  datetime_value null_time{};
  // A sign of -1 makes the value NULL, a different case from a null pointer; both answer 66. With
  // neither locale variable set, an operation that opened the context would give -23101 instead.
  null_time.dec.sign = -1;
  EXPECT_EQ(vrx_prune_errors(nullptr, nullptr, 0), 66);
  EXPECT_EQ(vrx_prune_errors(&null_time, nullptr, 0), 66);
  EXPECT_TRUE(peer_.sent.empty());
}

// Passes the same bad names to operations that report them differently: 31 for replicates, 37 for
// servers, 11 for groups, and 44 where the name check's own result is returned as is.
TEST_F(ApiTest, InvalidObjectNamesGiveEachOperationsCode) {
  // One byte over the limit of 18 yet well below the 72 of the conversion, so it is the identifier
  // check that refuses it.
  const char *n19 = "abcdefghijklmnopqrs";
  const vrx_name_node *fn = nullptr;
  struct {
    const char *what;
    std::function<int32_t(const char *)> call;
    int32_t result;
  } cases[] = {
      {"delete_repl", [](const char *n) { return vrx_delete_repl(n); }, 31},
      {"delete_serv", [](const char *n) { return vrx_delete_serv(n); }, 37},
      {"delete_group", [](const char *n) { return vrx_delete_group(n); }, 11},
      {"modify_group", [](const char *n) { return vrx_modify_group(n, 0, nullptr); }, 11},
      {"start_group", [&](const char *n) { return vrx_start_group(n, nullptr, 0, &fn); }, 11},
      {"suspend_serv", [&](const char *n) { return vrx_suspend_serv(n, nullptr, 0, &fn); }, 37},
      {"define_repl", [this](const char *n) { return vrx_define_repl(n, &ignore_def_, 0, nullptr, nullptr); }, 44},
      {"participate_group", [&](const char *n) { return vrx_participate_group(n, 1, nullptr, &fn); }, 44},
      {"error_reviewed", [](const char *n) { return vrx_error_reviewed(n, 1); }, 44},
  };
  for (const auto &c : cases) {
    // Five ways to break the rule: too long, leading underscore, leading digit, a hyphen, and
    // empty.
    for (const char *bad : {n19, "_a", "1a", "a-b", ""}) EXPECT_EQ(c.call(bad), c.result) << c.what << " " << bad;
  }
  EXPECT_TRUE(peer_.sent.empty());
  // 18 bytes, digits and '_' after the first letter pass.
  for (const char *good : {"abcdefghijklmnopqr", "a_1"}) {
    reply(&peer_, 0);
    EXPECT_EQ(vrx_delete_repl(good), 0) << good;
  }
  // A name over 72 bytes cannot even be converted: 44 everywhere.
  EXPECT_EQ(vrx_delete_repl(std::string(73, 'a').c_str()), 44);
}

// Local list checks must report the caller's own node and send nothing. A bad name takes the code
// of its operation, while a duplicate is 53 in the operations tried here and points at the earlier
// of the two equal nodes: a, b, a gives node 0.
TEST_F(ApiTest, ListChecksNameTheFailingNode) {
  struct {
    const char *what;
    std::function<int32_t(const vrx_name_node *, const vrx_name_node **)> call;
    std::vector<const char *> names;
    int32_t result;
    // With action 3 the group call stops at 14 without blaming a node, so `failed` must keep the
    // null it was set to.
    int failing;  // 0-based node, -1 none
  } cases[] = {
      {"start_repl duplicate", [](auto *n, auto **f) { return vrx_start_repl("r1", n, 0, f); }, {"a", "b", "a"}, 53, 0},
      {"start_repl 19-byte third", [](auto *n, auto **f) { return vrx_start_repl("r1", n, 0, f); },
       {"a", "b", "abcdefghijklmnopqrs"}, 33, 2},
      {"stop_repl invalid", [](auto *n, auto **f) { return vrx_stop_repl("r1", n, 0, f); }, {"a", "9"}, 37, 1},
      {"resume_serv invalid", [](auto *n, auto **f) { return vrx_resume_serv("s1", n, 0, f); }, {"_x"}, 33, 0},
      {"stop_group duplicate over 18 bytes",
       [](auto *n, auto **f) { return vrx_stop_group("g1", n, 0, f); }, {"b", "abcdefghijklmnopqr", "abcdefghijklmnopqr"}, 53, 1},
      {"group add invalid", [](auto *n, auto **f) { return vrx_participate_group("g1", 1, n, f); }, {"r-1"}, 31, 0},
      {"group delete invalid", [](auto *n, auto **f) { return vrx_participate_group("g1", 2, n, f); }, {"r1", "r-1"}, 26, 1},
      {"group action 3", [](auto *n, auto **f) { return vrx_participate_group("g1", 3, n, f); }, {"r1"}, 14, -1},
      {"define group invalid", [](auto *n, auto **f) { return vrx_define_group("g1", 0, n, nullptr, f); }, {"r1", "r 2"}, 31, 1},
  };
  for (const auto &c : cases) {
    lists l;
    vrx_name_node *first = nullptr, *prev = nullptr;
    std::vector<vrx_name_node *> nodes;
    for (const char *n : c.names) {
      // `list` takes only a braced list, so the row's names become single nodes that are linked
      // here; `nodes` keeps their addresses by position for the comparison.
      vrx_name_node *node = l.list({n});
      nodes.push_back(node);
      if (prev) prev->next = node;
      else first = node;
      prev = node;
    }
    const vrx_name_node *failed = nullptr;
    EXPECT_EQ(c.call(first, &failed), c.result) << c.what;
    EXPECT_EQ(failed, c.failing < 0 ? nullptr : nodes[static_cast<size_t>(c.failing)]) << c.what;
  }
  EXPECT_TRUE(peer_.sent.empty());
}

// Server results carry a 1-based position, which is turned into a node of the caller's list only
// for the results the operation lists.
TEST_F(ApiTest, ServerReplyIndexNamesTheCallersNode) {
  vrx_name_node *servers = l_.list({"s1", "s2"});
  const vrx_name_node *failed = nullptr;
  // Result 30 with position 2 must select the second node, "s2".
  reply(&peer_, 30, 2);
  EXPECT_EQ(vrx_start_repl("r1", servers, 0, &failed), 30);
  EXPECT_EQ(failed, servers->next);
  // A result the operation does not list leaves the pointer alone.
  failed = nullptr;
  reply(&peer_, 37, 2);
  EXPECT_EQ(vrx_start_repl("r1", servers, 0, &failed), 37);
  EXPECT_EQ(failed, nullptr);
  // Index 0 gives the first node, past the end null.
  reply(&peer_, 37, 0);
  EXPECT_EQ(vrx_suspend_serv("s1", servers, 0, &failed), 37);
  EXPECT_EQ(failed, servers);
  // The list has two nodes, so position 9 runs off the end. `failed` still holds the first node
  // from the call before, which shows that null is really stored and not just left over.
  reply(&peer_, 37, 9);
  EXPECT_EQ(vrx_suspend_serv("s1", servers, 0, &failed), 37);
  EXPECT_EQ(failed, nullptr);

  vrx_participant *ps = l_.chain({l_.part("s1"), l_.part("s2")});
  const vrx_participant *fp = nullptr;
  reply(&peer_, 38, 2);
  EXPECT_EQ(vrx_define_repl("r1", &ignore_def_, 2, ps, &fp), 38);
  EXPECT_EQ(fp, ps->next);
  // Define group: 8 names a replicate only with a reply index.
  failed = servers;
  reply(&peer_, 8, 0);
  EXPECT_EQ(vrx_define_group("g1", 0, servers, nullptr, &failed), 8);
  EXPECT_EQ(failed, servers);
  failed = nullptr;
  // With position 2 the same result 8 does name a node; `failed` is reset first so that the second
  // node can only come from this call.
  reply(&peer_, 8, 2);
  EXPECT_EQ(vrx_define_group("g1", 0, servers, nullptr, &failed), 8);
  EXPECT_EQ(failed, servers->next);
}

// First the refusals, with the node each one blames, then one accepted list compared byte for byte
// with the message.
TEST_F(ApiTest, ParticipantChecksAndWhatIsSent) {
  struct {
    const char *what;
    // Builds the list inside the loop from that row's own `lists`, so the nodes are fresh for each
    // row and freed after it.
    std::function<vrx_participant *(lists &)> make;
    // Null selects `stamp_def`, which is local to the test and not yet declared where the table is
    // built.
    const vrx_repl_def *def;
    int32_t result;
    int failing;
  } cases[] = {
      {"bad database", [](lists &l) { return l.part("s1", "1db"); }, &ignore_def_, 45, 0},
      {"bad table", [](lists &l) { return l.chain({l.part("s1"), l.part("s2", "db", "")}); }, &ignore_def_, 45, 1},
      {"select over 8192 bytes",
       [](lists &l) {
         vrx_participant *p = l.part("s1");
         // One byte more than a select may have, so the length alone causes the 45.
         memset(p->select, 'x', 8193);
         return p;
       },
       &ignore_def_, 45, 0},
      {"two participants on one server", [](lists &l) { return l.chain({l.part("s1"), l.part("s2"), l.part("s1")}); },
       &ignore_def_, 53, 0},
      {"mode 3", [](lists &l) { return l.part("s1", "db", "tab", 3); }, &ignore_def_, 68, 0},
      {"receive-only under a timestamp rule", [](lists &l) { return l.chain({l.part("s1"), l.part("s2", "db", "t", 1)}); },
       nullptr, 69, 1},
  };
  // Flag 0x100 gives the timestamp rule the scope it needs, so the row expecting 69 is about the
  // participant's mode and not the 55 that the rule gives with flags 0. Mode 1 is accepted under
  // the ignore rule in the second half of this test.
  vrx_repl_def stamp_def{0x100, nullptr, &stamp_, nullptr};
  for (const auto &c : cases) {
    lists l;
    vrx_participant *list = c.make(l);
    const vrx_participant *failed = nullptr;
    EXPECT_EQ(vrx_define_repl("r1", c.def ? c.def : &stamp_def, 2, list, &failed), c.result) << c.what;
    // `failing` is 0-based and the lookup 1-based, hence the added 1: row value 1 asks for
    // position 2.
    EXPECT_EQ(failed, vrx_nth_participant(list, c.failing + 1)) << c.what;
  }
  EXPECT_TRUE(peer_.sent.empty());
  const vrx_participant *failed = nullptr;
  EXPECT_EQ(vrx_define_repl("r1", &ignore_def_, 2, nullptr, &failed), 43);

  // Mode 0 goes out as 2; database and table names lower-cased, server and
  // owner as given; an empty select passes; the caller's nodes unchanged.
  vrx_participant *p = l_.chain({l_.part("S1", "MyDb", "TaB", 0, "", "Own"), l_.part("s2", "d", "t", 1, "Select 1")});
  reply(&peer_, 0);
  ASSERT_EQ(vrx_define_repl("r1", &ignore_def_, 2, p, &failed), 0);
  const std::string payload = only_payload(1);
  // Fields go out as mode, database, server, owner, table, select, which is not the parameter
  // order of `part`. An empty string still takes its place in the sequence.
  const std::string part1 = u32(2) + str("mydb", 19) + str("S1", 19) + str("Own", 11) + str("tab", 19) + str("", 8193);
  const std::string part2 = u32(1) + str("d", 19) + str("s2", 19) + str("", 11) + str("t", 19) + str("Select 1", 8193);
  // Participants start six bytes after the name header; both are compared in one piece so that a
  // wrong size in the first also shows in the second.
  EXPECT_EQ(hex(payload.substr(header("r1").size() + 6, part1.size() + part2.size())), hex(part1 + part2));
  // Lower-casing and the change of mode 0 to 2 happen in the copies; the node passed in must still
  // read "MyDb" and 0.
  EXPECT_STREQ(p->database, "MyDb");
  EXPECT_EQ(p->mode, 0u);
}

// The action decides which checks run: the same oversized select is refused when adding (1) and
// passes when deleting (2).
TEST_F(ApiTest, ParticipateReplicateActions) {
  vrx_participant *p = l_.part("s1");
  memset(p->select, 'x', 8193);  // only adding checks the select
  const vrx_participant *failed = nullptr;
  EXPECT_EQ(vrx_participate_repl("r1", 1, p, &failed), 45);
  EXPECT_EQ(vrx_participate_repl("r1", 3, p, &failed), 43);
  EXPECT_EQ(vrx_participate_repl("r1", 2, nullptr, &failed), 43);
  EXPECT_TRUE(peer_.sent.empty());
  reply(&peer_, 0);
  // 258 is 256 + 2, so only its low byte makes it a valid action; the word in the message must be
  // 2 as well.
  EXPECT_EQ(vrx_participate_repl("r1", 258, p, &failed), 0);  // low byte 2: delete
  EXPECT_EQ(hex(only_payload(7).substr(header("r1").size(), 4)), hex(u16(2) + u16(1)));
  // Modify mode checks no select and no replicate name.
  peer_.sent.clear();
  reply(&peer_, 0);
  // A name with hyphens would fail the identifier check of the other replicate operations, so
  // success here shows that this one skips it, along with the select check.
  EXPECT_EQ(vrx_modify_replmode("not-a-name", p, &failed), 0);
  EXPECT_EQ(vrx_modify_replmode("r1", nullptr, &failed), 43);
}

// Runs one definition through define and modify. Define insists on a usable primary rule (58),
// modify does not; scope, rule pairing and schedule are judged alike by both.
TEST_F(ApiTest, ReplicateDefinitionChecks) {
  vrx_conflict_rule proc = rule(2, "Proc1", 1), bad = rule(8);
  vrx_schedule bad_sched{0, 0, 2, 0, 0};  // interval 0:00
  struct {
    const char *what;
    vrx_repl_def def;
    // Expected results of the two operations for the same definition.
    int32_t define, modify;
  } cases[] = {
      {"no primary rule", {0x100, nullptr, nullptr, nullptr}, 58, 0},
      {"primary of none of the known types", {0x100, nullptr, &bad, nullptr}, 58, 0},
      {"timestamp without scope", {0, nullptr, &stamp_, nullptr}, 55, 55},
      {"ignore needs no scope", {0, nullptr, &ignore_, nullptr}, 0, 0},
      {"timestamp then procedure", {0x200, nullptr, &stamp_, &proc}, 0, 0},
      {"ignore then procedure", {0, nullptr, &ignore_, &proc}, 54, 54},
      {"timestamp then timestamp", {0x100, nullptr, &stamp_, &stamp_}, 54, 54},
      {"only a secondary on modify", {0, nullptr, nullptr, &proc}, 58, 0},
      {"bad schedule", {0, &bad_sched, &ignore_, nullptr}, 8, 8},
  };
  for (const auto &c : cases) {
    // Two replies are queued because both calls may send. A refused call leaves its reply behind,
    // so the queue is emptied before the next row.
    peer_.replies.clear();
    reply(&peer_, 0);
    reply(&peer_, 0);
    EXPECT_EQ(vrx_define_repl("r1", &c.def, 0, nullptr, nullptr), c.define) << c.what;
    EXPECT_EQ(vrx_modify_repl("r1", &c.def), c.modify) << c.what;
  }
  // Modify with a schedule of type 0 sends it unchecked.
  vrx_schedule none{5, 99, 0, 0, 0};
  vrx_repl_def def{0, &none, nullptr, nullptr};
  // Rows of the loop that succeeded left messages in `sent`, and `only_payload` accepts exactly
  // one.
  peer_.sent.clear();
  reply(&peer_, 0);
  EXPECT_EQ(vrx_modify_repl("r1", &def), 0);
  // The schedule is sent with its first three fields reversed: {5, 99, 0, 0, 0} becomes 0, 99, 5,
  // 0, 0, two bytes each.
  EXPECT_EQ(hex(only_payload(36).substr(header("r1").size(), 10)), hex(u16(0) + u16(99) + u16(5) + u16(0) + u16(0)));
  // The modify name check answers 31.
  EXPECT_EQ(vrx_modify_repl("r-1", &def), 31);
}

TEST_F(ApiTest, GroupFlagsAndSchedules) {
  vrx_name_node *reps = l_.list({"r1"});
  const vrx_name_node *failed = nullptr;
  // Values 77 and 200 must reach the message untouched, because define group does not judge a
  // schedule of type 0; modify group refuses the same one below.
  vrx_schedule none{77, 200, 0, 99, 1};
  reply(&peer_, 0);
  EXPECT_EQ(vrx_define_group("g1", 0, reps, &none, &failed), 0);
  const std::string p = only_payload(13);
  const size_t h = header("g1").size();
  EXPECT_EQ(hex(p.substr(h, 4)), hex(u32(0x20)));  // neither flag: sequential
  // The schedule follows four bytes of flags, a two-byte word and the single replicate name, and
  // again starts with the type.
  EXPECT_EQ(hex(p.substr(h + 4 + 2 + str("r1", 19).size(), 10)),
            hex(u16(0) + u16(200) + u16(77) + u16(99) + u16(1)));
  // Type 3 makes the schedule subject to the check, and the 24 in the first field fails it.
  vrx_schedule bad{24, 0, 3, 0, 0};
  EXPECT_EQ(vrx_define_group("g1", 0x40, reps, &bad, &failed), 8);
  EXPECT_EQ(vrx_modify_group("g1", 0x40, &none), 8);  // type 0 fails here
  // Still the one message from the first call: neither refused schedule was sent.
  EXPECT_EQ(peer_.sent.size(), 1u);
}

// Shows which parts of a server definition each operation reads: define checks high flags, sync
// server and both queues, while modify checks the receive queue alone.
TEST_F(ApiTest, ServerDefinitionChecks) {
  vrx_queue_name q{0, "queue_1"}, badq{0, "bad queue"};
  // Both queue pointers are filled whatever the flags say, since a record is looked at only when
  // its flag is set. They point at the local `q`, so the definitions are usable only inside this
  // test.
  auto def = [&](uint8_t flags, uint8_t high, const char *sync = "") {
    vrx_serv_def d;
    memset(&d, 0, sizeof d);
    d.flags = flags;
    d.high_flags = high;
    d.send_queue = &q;
    d.recv_queue = &q;
    strcpy(d.sync_server, sync);
    return d;
  };
  // Order shows in the codes: "s 1" and "9s" have no sqlhosts entry either, yet give 44 and not
  // 35, so names are checked before the lookup. High flags 0x0a lie within the mask 0x3e and give
  // 101; 0x01 lies outside it and passes.
  struct {
    const char *what;
    const char *name;
    vrx_serv_def d;
    int32_t define, modify;
  } cases[] = {
      {"no sqlhosts entry", "s9", def(0, 0), 35, 35},
      {"leaf bits", "s1", def(0, 0x0a), 101, 0},
      {"high flag 0x01 is accepted", "s1", def(0, 0x01), 0, 0},
      {"sync server is the server", "s1", def(0x40, 0, "s1"), 64, 0},
      {"sync server without entry", "s1", def(0x40, 0, "s9"), 35, 0},
      {"sync server named badly", "s1", def(0x40, 0, "9s"), 44, 0},
      {"sync server with entry", "s1", def(0x40, 0, "sync1"), 0, 0},
      {"bad name", "s 1", def(0, 0), 44, 44},
  };
  for (const auto &c : cases) {
    peer_.replies.clear();
    reply(&peer_, 0);
    reply(&peer_, 0);
    EXPECT_EQ(vrx_define_serv(c.name, &c.d), c.define) << c.what;
    EXPECT_EQ(vrx_modify_serv(c.name, &c.d), c.modify) << c.what;
  }
  vrx_serv_def d = def(0x02, 0);
  d.send_queue = &badq;
  EXPECT_EQ(vrx_define_serv("s1", &d), 44);
  reply(&peer_, 0);
  EXPECT_EQ(vrx_modify_serv("s1", &d), 0);  // modify checks only the receive queue
  // Replaces 0x02, so the bad send queue still in the record is no longer read and the 44 comes
  // from the receive queue.
  d.flags = 0x04;
  d.recv_queue = &badq;
  EXPECT_EQ(vrx_modify_serv("s1", &d), 44);
  // The flag still asks for a receive queue, so a missing record is refused just as a bad name is.
  d.recv_queue = nullptr;
  EXPECT_EQ(vrx_define_serv("s1", &d), 44);
  EXPECT_EQ(vrx_modify_servmode("s1", 3), 68);
  // Mode 2 is valid, which lets the call get as far as the sqlhosts lookup.
  EXPECT_EQ(vrx_modify_servmode("s9", 2), 35);
}

TEST_F(ApiTest, ConnectAndDisconnectServerSendTheNameAsGiven) {
  EXPECT_EQ(vrx_connect_serv("nosuch"), 35);
  EXPECT_EQ(vrx_disconnect_serv(nullptr), 44);
  EXPECT_TRUE(peer_.sent.empty());
  // Not converted and not checked: an 8-bit name that would fail the
  // identifier rule goes out byte for byte.
  add_sqlhosts("S\xe9-1");
  reply(&peer_, 0);
  EXPECT_EQ(vrx_connect_serv("S\xe9-1"), 0);
  // The payload has a fixed 23 bytes: the short name comes first and the rest is padding, as for a
  // delete.
  EXPECT_EQ(hex(only_payload(39)), hex(padded(header("S\xe9-1"), 23)));
}

// The client stays in Latin-1 while the database uses UTF-8, so one accented byte becomes two in
// the message: e9 turns into c3 a9.
TEST_F(ApiTest, NamesAreConvertedIntoTheDatabaseCodeSet) {
  setenv("DB_LOCALE", "en_US.utf8", 1);
  reply(&peer_, 0);
  EXPECT_EQ(vrx_delete_repl("r\xe9"), 0);
  EXPECT_EQ(hex(only_payload(2)), hex(padded(header("r\xc3\xa9"), 23)));
  // The error-table operations check the name as the caller gave it, in the
  // database locale: an 8-bit byte alone is no UTF-8 character there.
  EXPECT_EQ(vrx_error_reviewed("r\xe9", 7), 44);
  // A modify with only a secondary stored-procedure rule converts its name.
  vrx_conflict_rule sec = rule(2, "pr\xe9", 1);
  vrx_repl_def def{0, nullptr, nullptr, &sec};
  peer_.sent.clear();
  reply(&peer_, 0);
  EXPECT_EQ(vrx_modify_repl("r1", &def), 0);
  // Skips the header, ten bytes of schedule and four more. The 13 bytes compared are a zero word
  // for the absent primary rule, type 2, the name with its two-byte length and terminator (2 + 4 +
  // 1), and the final word 1.
  EXPECT_EQ(hex(only_payload(36).substr(header("r1").size() + 10 + 4, 2 + 2 + 2 + 5 + 2)),
            hex(u16(0) + u16(2) + str("pr\xc3\xa9", 129) + u16(1)));
  // A name that fits before conversion but not after it.
  EXPECT_EQ(vrx_delete_repl(std::string(40, '\xe9').c_str()), -23103);
}

TEST_F(ApiTest, ConnectBuildsTheConnectionText) {
  peer_.connected = false;
  EXPECT_EQ(vrx_connect(nullptr), 5);  // TAVERLINSERVER unset
  // The missing server name is found before anything is disconnected, so the current connection
  // survives.
  EXPECT_TRUE(peer_.log.empty());
  setenv("TAVERLINSERVER", "envsrv", 1);
  // An empty name falls back to the environment just as a null one does.
  EXPECT_EQ(vrx_connect(""), 0);
  peer_.connect_status = -908;
  EXPECT_EQ(vrx_connect("other"), -908);
  // Two calls, two pairs: the disconnect goes out first even with no connection made, and the name
  // passed by the caller wins over the variable still set.
  EXPECT_EQ(peer_.log, (std::vector<std::string>{"disconnect 3", "connect 0 @envsrv", "disconnect 3",
                                                 "connect 0 @other"}));
  // The connection text has room for "@" and 254 bytes: a longer name is
  // refused and nothing is disconnected.
  peer_.log.clear();
  // With the "@" this makes 256 bytes, one more than fits; 254 below is the longest name accepted.
  EXPECT_EQ(vrx_connect(std::string(255, 'a').c_str()), -25554);
  EXPECT_TRUE(peer_.log.empty());
  peer_.connect_status = 0;
  EXPECT_EQ(vrx_connect(std::string(254, 'a').c_str()), 0);
  EXPECT_EQ(peer_.log.back(), "connect 0 @" + std::string(254, 'a'));
  // TearDown does not remove this variable, so the test does it itself.
  unsetenv("TAVERLINSERVER");
}

TEST_F(ApiTest, PayloadsPastTheLengthWordAreRefused) {
  std::vector<vrx_participant *> ps;
  const char *servers[] = {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"};
  for (const char *s : servers) {
    ps.push_back(l_.part(s));
    // 8192 is the longest select allowed, so no participant fails by itself and only the total can
    // cause the 45.
    memset(ps.back()->select, 'x', 8192);
    if (ps.size() > 1) ps[ps.size() - 2]->next = ps.back();
  }
  const vrx_participant *failed = nullptr;
  // Each participant takes 83 + 8192 = 8275 bytes after a fixed 47. Eight make 66247, over the
  // 65535 a 16-bit length can hold; seven make 57972. The eighth node is therefore the one blamed.
  EXPECT_EQ(vrx_define_repl("r1", &ignore_def_, 2, ps[0], &failed), 45);
  EXPECT_EQ(failed, ps[7]);
  EXPECT_TRUE(peer_.sent.empty());
  // Cuts the list to seven, which must be accepted and gives the size checked below.
  ps[6]->next = nullptr;
  reply(&peer_, 0);
  EXPECT_EQ(vrx_define_repl("r1", &ignore_def_, 2, ps[0], &failed), 0);
  EXPECT_EQ(only_payload(1).size(), 47u + 7u * (83 + 8192));
  // The participants that are sent are the converted ones: selects of 4096
  // Latin-1 letters become 8192 bytes of UTF-8, and the eighth passes the
  // length word although the caller's list would fit.
  setenv("DB_LOCALE", "en_US.utf8", 1);
  for (vrx_participant *p : ps) {
    // Clears the 8192 letters from before; otherwise 4096 of them would remain behind the new ones
    // and the select would be too long by itself.
    memset(p->select, 0, sizeof p->select);
    memset(p->select, '\xe9', 4096);
  }
  ps[6]->next = ps[7];
  peer_.sent.clear();
  // Were the list wrongly sent, this reply would make the call return 0, so the expected 45 can
  // only come from the local size check.
  reply(&peer_, 0);
  failed = nullptr;
  EXPECT_EQ(vrx_define_repl("r1", &ignore_def_, 2, ps[0], &failed), 45);
  EXPECT_EQ(failed, ps[7]);
  EXPECT_TRUE(peer_.sent.empty());
  failed = nullptr;
  // This operation skips the select check but not the size limit, which also counts the converted
  // text.
  EXPECT_EQ(vrx_modify_replmode("r1", ps[0], &failed), 45);
  EXPECT_EQ(failed, ps[7]);
  EXPECT_TRUE(peer_.sent.empty());
}

// A name takes a two-byte length, its characters and a terminator: "r1" is 5 bytes, "r1000" is 8.
// The 3300 short names total 25304 bytes, while at a fixed 21 each they would need 69311 and be
// refused. At 18 bytes per name, 3120 names end at 65531 and the next would reach 65552.
TEST_F(ApiTest, GroupParticipationIsSizedByTheNamesItCarries) {
  // Adding replicates to a group sends each name by its own length: 3300
  // short names fit in one message; 18-byte names pass the 16-bit length at
  // the 3121st (11 bytes of header and words, 21 per name).
  struct {
    const char *what;
    const char *format;
    int32_t result;
    size_t failing;  // 1-based; 0: none
    size_t payload;
  } cases[] = {
      {"short names", "r%d", 0, 0, 11 + 9 * 5 + 90 * 6 + 900 * 7 + 2301 * 8},
      {"18-byte names", "r%017d", 44, 3121, 0},
  };
  for (const auto &c : cases) {
    std::vector<std::unique_ptr<vrx_name_node>> nodes;
    for (int i = 1; i <= 3300; ++i) {
      nodes.push_back(std::make_unique<vrx_name_node>());
      memset(nodes.back().get(), 0, sizeof(vrx_name_node));
      snprintf(nodes.back()->name, sizeof nodes.back()->name, c.format, i);
      // `i` counts from 1, so the node before the new one is at index i - 2.
      if (i > 1) nodes[i - 2]->next = nodes.back().get();
    }
    peer_.sent.clear();
    reply(&peer_, 0);
    const vrx_name_node *failed = nullptr;
    EXPECT_EQ(vrx_participate_group("g1", 1, nodes[0].get(), &failed), c.result) << c.what;
    if (c.failing == 0) {
      EXPECT_EQ(failed, nullptr) << c.what;
      // The exact size matters as well as the result: a payload sized for the longest possible
      // names would differ from this sum.
      EXPECT_EQ(only_payload(15).size(), c.payload) << c.what;
    } else {
      EXPECT_EQ(failed, nodes[c.failing - 1].get()) << c.what;
      EXPECT_TRUE(peer_.sent.empty()) << c.what;
    }
  }
}

}  // namespace
