// Recover-list preparation in process: continued save sets from the media
// database, the retry rule, the clone helpers; over a fixture store.
#include "storage_agent/agent_recover.h"

#include <cstring>

#include "storage_agent/agent_test_env.h"

namespace {

class AgentRlist : public AgentStore {
 protected:
  void SetUp() override {
    AgentStore::SetUp();
    mkdir((root_ + "/ss").c_str(), 0700);
    ctxstart_pools start;
    std::memset(&start, 0, sizeof start);
    start.mode = MODE_RECOVER;
    ctx_ = agent_ctx_open("index1", "client1", &start, 0, 0, nullptr, 0);
  }
  void TearDown() override {
    agent_ctx_close(ctx_, 0);
    AgentStore::TearDown();
  }

  void saveset(uint32_t ssid, const std::string &fields) {
    write_file("ss/" + std::to_string(ssid), "index=index1\nname=set1\nstate=sent\n" + fields);
  }

  static psv_rlist *one_entry(uint32_t savetime, std::vector<psv_piece> pieces) {
    auto *l = static_cast<psv_rlist *>(calloc(1, sizeof(psv_rlist)));
    l->psv_rlist_val = static_cast<psv_rentry *>(calloc(1, sizeof(psv_rentry)));
    l->psv_rlist_len = 1;
    psv_rentry &e = l->psv_rlist_val[0];
    e.savetime = savetime;
    e.groups.groups_len = 1;
    e.groups.groups_val = static_cast<psv_piecegroup *>(calloc(1, sizeof(psv_piecegroup)));
    e.groups.groups_val[0].psv_piecegroup_len = static_cast<u_int>(pieces.size());
    e.groups.groups_val[0].psv_piecegroup_val = static_cast<psv_piece *>(calloc(pieces.size(), sizeof(psv_piece)));
    std::copy(pieces.begin(), pieces.end(), e.groups.groups_val[0].psv_piecegroup_val);
    return l;
  }

  static void free_list(psv_rlist *l) {
    xdr_psv_rlist(&qtr_xdr_free, l);
    free(l);
  }

  agent_ctx *ctx_ = nullptr;
};

TEST_F(AgentRlist, RetryRuleAndCloneErrorMap) {
  const struct {
    int code;
    int retryable;
  } retry[] = {{-13, 1}, {20008, 1}, {24001, 1}, {20004, 0}, {30008, 0}, {-5, 0}, {0, 0}, {21008, 1}};
  for (const auto &c : retry) EXPECT_EQ(agent_retryable(c.code), c.retryable) << c.code;
  const int map[][2] = {{20008, 25008}, {31234, 35234}, {-13, -7}, {-5, -5}, {0, 0}, {7, 5007}};
  for (const auto &m : map) EXPECT_EQ(agent_map_mm_error(m[0]), m[1]) << m[0];
}

TEST_F(AgentRlist, CloneValuesParse) {
  const struct {
    const char *text;
    int valid;
    uint32_t ssid, cloneid;
  } cases[] = {
      {"17", 1, 17, 0},          {"17/2", 1, 17, 2},       {" 17 / 2 ", 1, 17, 2},   {"0", 0, UINT32_MAX, 0},
      {"", 0, UINT32_MAX, 0},    {"x", 0, UINT32_MAX, 0},  {"17/x", 0, UINT32_MAX, 0}, {"17/2z", 0, UINT32_MAX, 0},
      {"17/", 0, UINT32_MAX, 0}, {"-1", 0, UINT32_MAX, 0}, {"4294967295", 0, UINT32_MAX, 0},
      {"4294967296", 0, UINT32_MAX, 0},
  };
  for (const auto &c : cases) {
    uint32_t id = 1, clone = 1;
    EXPECT_EQ(clone_parse_value(c.text, &id, &clone), c.valid) << c.text;
    EXPECT_EQ(id, c.ssid) << c.text;
    EXPECT_EQ(clone, c.cloneid) << c.text;
  }
  uint32_t id = 0, clone = 0;
  EXPECT_EQ(clone_parse_value(nullptr, &id, &clone), 0);
}

TEST_F(AgentRlist, ContinuedSetsAddTheNextPartFromTheMediaDatabase) {
  // 3 continues on 4 (size 500, last part: 4 bytes of end); the header of
  // the continued part is 48 + the continued-file name rounded up to 4.
  saveset(3, "savetime=3000\nflags=128\nsize=100\n");
  saveset(4, "savetime=3001\ncontinues=3\nsize=500\n");
  char name[128];
  psv_ss *ss = fetchss_id(3, 0);
  ASSERT_NE(ss, nullptr);
  agent_cont_name(ss, name, sizeof name);
  ss_free(ss);
  EXPECT_STREQ(name, "<continued save file from ssid         3, savetime      3000>");
  const uint32_t n = agent_cont_header(name, 0, 0);
  EXPECT_EQ(n, 48u + 64u);

  psv_rlist *l = one_entry(3000, {{0, 100, 0}, {10, 20, 0}});
  agent_cont_list cont;
  ASSERT_EQ(agent_add_continued_sets(ctx_, l, &cont), nullptr);
  ASSERT_EQ(l->psv_rlist_len, 2u);
  EXPECT_EQ(l->psv_rlist_val[0].groups.groups_val[0].psv_piecegroup_val[0].kind, static_cast<u_int>(PSV_CONT_KIND));
  EXPECT_EQ(l->psv_rlist_val[0].groups.groups_val[0].psv_piecegroup_val[1].kind, 0u);
  const psv_rentry &added = l->psv_rlist_val[1];
  EXPECT_EQ(added.savetime, 3001u);
  const psv_piece &p = added.groups.groups_val[0].psv_piecegroup_val[0];
  EXPECT_EQ(p.offset, n);
  EXPECT_EQ(p.length, 500u - n - 4u);
  EXPECT_EQ(p.kind, static_cast<u_int>(PSV_CONT_KIND));
  ASSERT_EQ(cont.size(), 1u);
  EXPECT_EQ(cont[0].savetime, 3001u);
  EXPECT_EQ(cont[0].from, 3000u);
  free_list(l);

  // A range that ends before the part's end adds nothing.
  l = one_entry(3000, {{0, 99, 0}});
  cont.clear();
  ASSERT_EQ(agent_add_continued_sets(ctx_, l, &cont), nullptr);
  EXPECT_EQ(l->psv_rlist_len, 1u);
  free_list(l);

  // A next part smaller than its header is botched; nothing is added.
  saveset(4, "savetime=3001\ncontinues=3\nsize=50\n");
  l = one_entry(3000, {{0, 100, 0}});
  pb_error *e = agent_add_continued_sets(ctx_, l, &cont);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->text, "botched continued save set size 50 smaller than 112");
  EXPECT_EQ(l->psv_rlist_len, 1u);
  free_list(l);
}

TEST_F(AgentRlist, DeviceCacheIsReadAgainOnlyWhenOlderThanAMinute) {
  write_file("volumes", "1 vol1 0\n");
  write_file("resdb", "type=PSV device;name=/dev/tape0;volume name=vol1;enabled=Yes\n");
  static time_t now = 1000;
  pb_set_clock([] { return now; });
  auto reads = [&] {
    std::string j = read_file("journal");
    size_t n = 0;
    for (size_t at = j.find("resdb_query"); at != std::string::npos; at = j.find("resdb_query", at + 1)) ++n;
    return n;
  };
  ASSERT_NE(agent_volume_location("vol1"), nullptr);
  EXPECT_STREQ(agent_volume_location("vol1"), "/dev/tape0");
  EXPECT_EQ(reads(), 1u);
  now = 1059;
  EXPECT_EQ(agent_volume_location("vol2"), nullptr);
  EXPECT_EQ(reads(), 1u);
  now = 1061;
  EXPECT_STREQ(agent_volume_location("vol1"), "/dev/tape0");
  EXPECT_EQ(reads(), 2u);
  agent_volume_location(nullptr);
  now = 1062;
  EXPECT_STREQ(agent_volume_location("vol1"), "/dev/tape0");  // released: read afresh
  EXPECT_EQ(reads(), 3u);
  agent_volume_location(nullptr);
  pb_set_clock(nullptr);
}

TEST_F(AgentRlist, VolumeTextLeavesOutNamesThatDoNotFit) {
  std::string vols, want;
  for (char c = 'A'; c <= 'E'; ++c) {
    vols += std::to_string(c - 'A' + 1) + " " + std::string(250, c) + " 0\n";
    if (c != 'E') want += (c != 'A' ? ", " : "") + std::string(250, c);
  }
  write_file("volumes", vols + "6 vol6 1 shelves\n");
  const uint32_t ids[] = {1, 2, 3, 4, 5, 6, 7};
  vol_info_rec r;
  std::memset(&r, 0, sizeof r);
  agent_vol_text(ids, 7, 1, &r);
  // E does not fit in what is left of the 1024 bytes; its separator stays.
  // vol6 fits, its location " at shelves" no longer does.
  EXPECT_EQ(std::string(r.text), want + ", , vol6");
  EXPECT_EQ(r.flags, 16 | 8 | 2);  // 7: no such volume
  free(r.text);
  agent_volume_location(nullptr);
}

TEST_F(AgentRlist, EarliestVolumeAndRegroupingByVolumeAndNode) {
  write_file("volumes", "1 vol1 0\n2 vol2 0\n3 vol3 0\n");
  saveset(1, "savetime=1000\nsize=1000\nclones=1:0@1,500@2;4:0@3\n");
  saveset(2, "savetime=2000\nsize=1000\nclones=1:0@1\n");
  // Only local devices: the list stays as it is. The first volume comes from
  // the smallest save time, the smallest offset of its entries and the last
  // non-zero clone id among them.
  write_file("resdb", "type=PSV device;name=/dev/t0;volume name=vol1;enabled=Yes\n");
  psv_rlist *l = one_entry(2000, {{0, 10, 0}});
  {
    psv_rlist *a = one_entry(1000, {{600, 10, 0}});
    psv_rlist *b = one_entry(1000, {{700, 10, 0}});
    a->psv_rlist_val[0].cloneid = 4;
    l->psv_rlist_val = static_cast<psv_rentry *>(realloc(l->psv_rlist_val, 3 * sizeof(psv_rentry)));
    l->psv_rlist_val[1] = a->psv_rlist_val[0];
    l->psv_rlist_val[2] = b->psv_rlist_val[0];
    l->psv_rlist_len = 3;
    free(a->psv_rlist_val);
    free(a);
    free(b->psv_rlist_val);
    free(b);
  }
  agent_cont_list cont;
  int maxrs = 4, replaced = 0;
  psv_rlist *cur = l;
  psv_attrlist *attrs = agent_earliest_volume(ctx_, &cur, &maxrs, &cont, &replaced);
  ASSERT_NE(attrs, nullptr);
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(cur, l);
  EXPECT_EQ(maxrs, 4);
  psv_attr *v = attrlist_find(attrs, "volume name");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->values.psv_vallist_val[0], "vol3");  // clone 4 at offset 600
  EXPECT_EQ(attrlist_find(attrs, "volume location"), nullptr);
  attrlist_destroy(attrs);

  // A device on another host: entries are regrouped by volume and node. The
  // first entry (clone 4 on vol3, mounted on farhost) sets the node; the
  // second shares its save time; the third, on vol1 of this host, shares
  // nothing and is skipped, so the recover runs one session.
  write_file("resdb", "type=PSV device;name=/dev/t0;volume name=vol1;enabled=Yes\n"
                      "type=PSV device;name=rd=farhost:/dev/t1;volume name=vol3;enabled=Yes\n");
  agent_volume_location(nullptr);
  attrs = agent_earliest_volume(ctx_, &cur, &maxrs, &cont, &replaced);
  ASSERT_NE(attrs, nullptr);
  EXPECT_EQ(replaced, 1);
  ASSERT_NE(cur, l);
  ASSERT_EQ(cur->psv_rlist_len, 2u);  // the two entries of 1000, on vol3 at farhost
  EXPECT_EQ(cur->psv_rlist_val[0].savetime, 1000u);
  EXPECT_EQ(cur->psv_rlist_val[1].savetime, 1000u);
  EXPECT_EQ(maxrs, 0);
  v = attrlist_find(attrs, "volume location");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->values.psv_vallist_val[0], "farhost");
  attrlist_destroy(attrs);
  free_list(cur);
  free_list(l);
  agent_volume_location(nullptr);
}

}  // namespace
