// Recover and clone sessions of vaultd end to end, through the test peer, over
// media-database, index and device fixtures of the stand-in's store.
#include <signal.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "storage_agent/agent_test_env.h"

namespace {

using psvpeer::CtxInfo;
using psvpeer::CtxStatus;
using psvpeer::PeerStart;
using psvpeer::Piece;
using psvpeer::REntry;
using psvpeer::SaveFile;
using psvpeer::Session;
using psvpeer::Status;

// Percent-encodes every byte but letters, digits, dot, underscore and hyphen, so a name with
// spaces stays a single field of an index line: "a b" becomes "a%20b". The loop variable is
// unsigned because isalnum is undefined for negative values and %02X must yield two digits, which
// is all h has room for beside the percent sign and the terminator.
std::string escaped(const std::string &name) {
  std::string out;
  for (unsigned char c : name) {
    if (isalnum(c) || c == '.' || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      char h[4];
      snprintf(h, sizeof h, "%%%02X", c);
      out += h;
    }
  }
  return out;
}

// Has to equal the name the agent looks up byte for byte, padding included. %9ld right-aligns both
// numbers in nine columns, so ssid 5 is written as eight spaces and "5"; the casts to long match
// that conversion.
std::string cont_name(uint32_t ssid, uint32_t savetime) {
  char b[128];
  snprintf(b, sizeof b, "<continued save file from ssid %9ld, savetime %9ld>", static_cast<long>(ssid),
           static_cast<long>(savetime));
  return b;
}

// Reproducible bytes, so a test can rebuild what it sent instead of storing it. The step 131 is
// odd, so the bytes repeat only after 256 positions, and the seed shifts the start: seed 1 gives
// 7, 138, ... Pieces made with neighbouring seeds therefore differ at each position, and swapped
// or misplaced pieces show up in a comparison.
std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7) & 0xff);
  return s;
}

// Moves on by one character after a hit, so overlapping occurrences count too; an empty result is
// 0.
size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Fixture with one small world for all tests: an index "index1", four volumes, and one enabled
// device holding vol1. Tests add save sets and index files to it, then start sessions, which read
// them back through the agent.
class AgentRecover : public AgentStore {
 protected:
  void SetUp() override {
    AgentStore::SetUp();
    // The recover key is what follows the first 32 bytes of the key file; substr throws if the
    // file is shorter than that.
    recover_key_ = read_file("agent.key").substr(32);
    // Parents come first, as mkdir creates one level only. The results are ignored, so a failure
    // shows only when a later write or session misses the directory.
    mkdir((root_ + "/ss").c_str(), 0700);
    mkdir((root_ + "/index").c_str(), 0700);
    mkdir((root_ + "/index/index1").c_str(), 0700);
    write_file("nosleep", "");
    // Each line is id, name, flags and an optional location. With the device below, the volumes
    // cover the three states of vol_info: vol1 is mounted (4), vol2 is not mounted but has flag
    // bit 0 set (8), vol3 is neither (16) and has a location. Id 9 is where the clone test expects
    // its copies.
    write_file("volumes", "1 vol1 0\n2 vol2 1\n3 vol3 0 shelf\n9 Default.Clone 0\n");
    write_file("resdb", "type=PSV device;name=/dev/tape0;volume name=vol1;enabled=Yes\n");
  }

  // Writes a save set record by hand: common keys first, then the caller's "key=value" lines, each
  // of which must end in a line break. Without a "clones" line the set counts as clone 1 on volume
  // 1. This overload hides the one of AgentStore that reads a record back, so tests that need that
  // one qualify the call.
  void saveset(uint32_t ssid, const std::string &fields) {
    write_file("ss/" + std::to_string(ssid), "index=index1\nname=set1\nstate=sent\n" + fields);
  }

  // The usual start record switched to mode 1, recover; the clone tests use mode 2.
  PeerStart recover_items() const {
    PeerStart st = items();
    st.mode = 1;
    return st;
  }

  // Saves `files` in one media session started with `st`, which must end
  // cleanly: *savetime the end's save time.
  void save_session(const PeerStart &st, const std::vector<SaveFile> &files, uint32_t *savetime) {
    // The assertions here return from this helper only, not from the test, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE. After a failure the output keeps the caller's value.
    Session s;
    CtxInfo info;
    start_session(s, st, &info);
    Status reply;
    ASSERT_EQ(s.call_save(info.cid, files, &reply), RPC_SUCCESS);
    CtxStatus end;
    ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
    // The save time is taken from the end reply, not from the request, because the agent may move
    // a save to another time when the wanted one is taken.
    ASSERT_EQ(end.st.status, 0) << end.st.msg;
    *savetime = end.savetime;
    EXPECT_EQ(s.wait_exit(), 0);
  }

  // Given to a session before procedures 16 and 12; without it the recover start is refused as not
  // authenticated.
  std::string recover_key_;
};

// ---- browsing ----

TEST_F(AgentRecover, VersionsLookupAndVolumesNameTheVolumesAndWhereTheyAre) {
  // The file name is the save time, which links an index file to the save set with the same
  // savetime. "1:0@1,80@2" below means clone 1 lies on volume 1 from offset 0 and on volume 2 from
  // offset 80.
  write_file("index/index1/1000", "file=a offset=0 length=100 format=0x1 sum=00\nfile=b offset=100 length=8\n");
  write_file("index/index1/2000", "file=a offset=50 length=20 format=0x1 sum=00\n");
  saveset(1, "savetime=1000\nsize=200\nclones=1:0@1,80@2\n");
  saveset(2, "savetime=2000\nsize=200\nclones=1:0@3\n");
  Session s;
  CtxInfo info;
  start_session(s, recover_items(), &info);
  ASSERT_EQ(info.st.status, 0) << info.st.msg;

  psvpeer::VersionsReply v;
  ASSERT_EQ(s.call_versions(info.cid, "a", 0, 0, 10, &v), RPC_SUCCESS);
  ASSERT_EQ(v.st.status, 0) << v.st.msg;
  ASSERT_EQ(v.entries.size(), 2u);
  EXPECT_EQ(v.entries[0].rec[2], 2000u);  // newest first
  EXPECT_EQ(v.entries[0].vol.text, "vol3 at shelf");
  // vol3 is in no device and has flags 0, so neither 4 nor 8 applies.
  EXPECT_EQ(v.entries[0].vol.flags, 16);
  // The record holds offset, length and save time in that order.
  EXPECT_EQ(v.entries[1].rec[0], 0u);
  EXPECT_EQ(v.entries[1].rec[1], 100u);
  // The range 0 to 99 crosses the change of volume at 80, so both volumes are named in order, and
  // the flags of both are joined.
  EXPECT_EQ(v.entries[1].vol.text, "vol1 at /dev/tape0, vol2");
  EXPECT_EQ(v.entries[1].vol.flags, 4 | 8);

  // The last number limits the entries returned: two versions exist, one comes back.
  ASSERT_EQ(s.call_versions(info.cid, "a", 0, 0, 1, &v), RPC_SUCCESS);
  EXPECT_EQ(v.entries.size(), 1u);
  ASSERT_EQ(s.call_versions(info.cid, "zz", 0, 0, 10, &v), RPC_SUCCESS);
  EXPECT_EQ(v.st.status, 1);
  EXPECT_EQ(v.st.msg, "Record not in Index");
  // A wrong context id still gets a normal RPC reply; the refusal is in its status, not in the
  // transport result.
  ASSERT_EQ(s.call_versions(info.cid + 1, "a", 0, 0, 10, &v), RPC_SUCCESS);
  EXPECT_EQ(v.st.msg, "invalid context ID");

  psvpeer::LookupReply l;
  // Finds the newest version not later than the time given: of 1000 and 2000, time 1500 selects
  // 1000. With the last argument set to 1, the same time finds nothing.
  ASSERT_EQ(s.call_lookup(info.cid, "a", 1500, 0, &l), RPC_SUCCESS);
  ASSERT_EQ(l.st.status, 0) << l.st.msg;
  EXPECT_EQ(l.rec[2], 1000u);
  ASSERT_EQ(s.call_lookup(info.cid, "a", 1500, 1, &l), RPC_SUCCESS);
  EXPECT_EQ(l.st.msg, "Not in Index");

  psvpeer::VolumesReply vr;
  ASSERT_EQ(s.call_volumes(info.cid, {}, &vr), RPC_SUCCESS);
  EXPECT_EQ(vr.st.status, 0);
  EXPECT_TRUE(vr.vols.empty());
  // Queries are save time, offset, length and clone id, where 0 leaves the clone open. The second
  // names a clone the set lacks, the third a save time without a set, and the fourth starts at 85,
  // past the change at 80, so vol1 drops out. Answers keep the order of the queries.
  ASSERT_EQ(s.call_volumes(info.cid, {{1000, 0, 10, 0}, {1000, 0, 10, 7}, {1234, 0, 10, 0}, {1000, 85, 10, 0}}, &vr),
            RPC_SUCCESS);
  ASSERT_EQ(vr.vols.size(), 4u);
  EXPECT_EQ(vr.vols[0].text, "vol1 at /dev/tape0");
  EXPECT_EQ(vr.vols[0].flags, 4);
  EXPECT_EQ(vr.vols[1].text, "Unknown");  // no clone 7
  EXPECT_EQ(vr.vols[1].flags, 2);
  EXPECT_EQ(vr.vols[2].text, "Unknown");  // no save set
  EXPECT_EQ(vr.vols[2].flags, 1);
  EXPECT_EQ(vr.vols[3].text, "vol2");
  EXPECT_EQ(vr.vols[3].flags, 8);

  CtxStatus end;
  ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
  EXPECT_EQ(s.wait_exit(), 0);
}

// An entry whose place in its save set lies beyond 4 GiB cannot be carried
// by the 32-bit recover records: it is refused with a message, never
// answered with the bytes at the offset cut to 32 bits.
TEST_F(AgentRecover, EntriesBeyondFourGibAreRefusedNotCut) {
  // The first offset is 2^32 + 5 and the second length 2^32 + 1; cut to 32 bits they would pass as
  // 5 and 1. The third range ends at 4294967290 + 5 = 4294967295, the largest 32-bit value, so it
  // must still be accepted.
  write_file("index/index1/1000", "file=far offset=4294967301 length=10 format=0x1 sum=00\n"
                                  "file=long offset=0 length=4294967297 format=0x1 sum=00\n"
                                  "file=near offset=4294967290 length=5 format=0x1 sum=00\n");
  saveset(1, "savetime=1000\nclones=1:0@1\n");
  Session s;
  CtxInfo info;
  start_session(s, recover_items(), &info);
  ASSERT_EQ(info.st.status, 0) << info.st.msg;
  // One name fails by its offset, the other by its length, and both browsing procedures have to
  // refuse each of them.
  for (const char *name : {"far", "long"}) {
    SCOPED_TRACE(name);
    psvpeer::LookupReply l;
    ASSERT_EQ(s.call_lookup(info.cid, name, 0, 0, &l), RPC_SUCCESS);
    EXPECT_EQ(l.st.status, 1);
    EXPECT_NE(l.st.msg.find("beyond 4 GiB"), std::string::npos) << l.st.msg;
    psvpeer::VersionsReply v;
    ASSERT_EQ(s.call_versions(info.cid, name, 0, 0, 10, &v), RPC_SUCCESS);
    EXPECT_EQ(v.st.status, 1);
    // The refused entry must not appear in the list either, as a client could otherwise use its
    // cut numbers.
    EXPECT_TRUE(v.entries.empty());
  }
  psvpeer::LookupReply l;
  ASSERT_EQ(s.call_lookup(info.cid, "near", 0, 0, &l), RPC_SUCCESS);
  EXPECT_EQ(l.st.status, 0) << l.st.msg;
  // The offset arrives whole although it is above 2^31, so it must stay unsigned on the whole way.
  EXPECT_EQ(l.rec[0], 4294967290u);
  CtxStatus end;
  ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
  EXPECT_EQ(s.wait_exit(), 0);
}

// A range that reaches the end of a part flagged as continued also lies on the next part's
// volumes. The next part's header size comes from the continued-file entry in the index if there
// is one, otherwise from the media database.
TEST_F(AgentRecover, RangesFollowContinuedSaveSetsThroughTheIndexOrTheMediaDatabase) {
  // 3 (size 100) is continued on 4; 5 (size 100) on 6, whose continued-file
  // entry is in the index.
  saveset(3, "savetime=3000\nflags=128\nsize=100\nclones=1:0@1\n");
  saveset(4, "savetime=3001\ncontinues=3\nsize=500\nclones=1:0@2\n");
  saveset(5, "savetime=5000\nflags=128\nsize=100\nclones=1:0@1\n");
  saveset(6, "savetime=5001\ncontinues=5\nsize=500\nclones=1:0@3\n");
  // The name refers to the part being continued, ssid 5 at save time 5000, while the entry belongs
  // to the index file of the continuing part, 5001.
  const std::string name = cont_name(5, 5000);
  // The name contains spaces and angle brackets, so it has to be escaped to remain one field.
  write_file("index/index1/5001", "file=" + escaped(name) + " offset=0 length=400 type=0x69696969\n");
  Session s;
  CtxInfo info;
  // The debug level is needed for the two stderr messages checked below, which tell which of the
  // two sources was used.
  start_session(s, recover_items(), &info, {"-D2"});
  psvpeer::VolumesReply vr;
  // Both 0 + 100 and 10 + 90 reach the size of 100, so the next part is followed; 0 + 99 stops one
  // byte short and stays on the first volume.
  ASSERT_EQ(s.call_volumes(info.cid, {{3000, 0, 100, 0}, {3000, 0, 99, 0}, {5000, 10, 90, 0}}, &vr), RPC_SUCCESS);
  ASSERT_EQ(vr.vols.size(), 3u);
  EXPECT_EQ(vr.vols[0].text, "vol1 at /dev/tape0, vol2");
  EXPECT_EQ(vr.vols[1].text, "vol1 at /dev/tape0");
  EXPECT_EQ(vr.vols[2].text, "vol1 at /dev/tape0, vol3 at shelf");
  const std::string err = s.stderr_text();
  EXPECT_NE(err.find("cannot find index cont info, using mmdb\n"), std::string::npos) << err;
  EXPECT_NE(err.find("index continued save set ["), std::string::npos) << err;
  // Dropping the connection without an end call is also an orderly finish: the agent must still
  // exit with 0.
  s.close_connection();
  EXPECT_EQ(s.wait_exit(), 0);
}

// Two save sets that each continue the other: the range's volumes are
// given once the series comes round again, marked incomplete, instead of
// following the loop part after part.
TEST_F(AgentRecover, ASeriesThatLoopsIsIncomplete) {
  // Both sets carry the continued flag and both ranges run to the full size of 1000, so from
  // either start the search goes on to the other set and would return to the first.
  saveset(3, "savetime=3000\ncontinues=4\nflags=128\nsize=1000\nclones=1:0@1\n");
  saveset(4, "savetime=3001\ncontinues=3\nflags=128\nsize=1000\nclones=1:0@2\n");
  Session s;
  CtxInfo info;
  start_session(s, recover_items(), &info);
  psvpeer::VolumesReply vr;
  ASSERT_EQ(s.call_volumes(info.cid, {{3000, 0, 1000, 0}, {3001, 0, 1000, 0}}, &vr), RPC_SUCCESS);
  ASSERT_EQ(vr.vols.size(), 2u);
  for (const psvpeer::VolInfo &v : vr.vols) {
    // Tested as a bit, because the mounted and unmounted flags of the two volumes are set beside
    // it.
    EXPECT_EQ(v.flags & 2, 2) << v.text;
    EXPECT_NE(v.text.find("vol1"), std::string::npos) << v.text;
    EXPECT_NE(v.text.find("vol2"), std::string::npos) << v.text;
  }
  s.close_connection();
  EXPECT_EQ(s.wait_exit(), 0);
}

// Oversized arguments must fail while being decoded, before a handler runs; the client sees this
// as RPC_CANTDECODEARGS. The session has to survive each refusal, as the same connection is used
// throughout.
TEST_F(AgentRecover, BrowseArgumentsBeyondTheirBoundsAreGarbage) {
  Session s;
  CtxInfo info;
  start_session(s, recover_items(), &info);
  psvpeer::VersionsReply v;
  EXPECT_EQ(s.call_versions(info.cid, std::string(4097, 'n'), 0, 0, 1, &v), RPC_CANTDECODEARGS);
  psvpeer::LookupReply l;
  EXPECT_EQ(s.call_lookup(info.cid, std::string(4097, 'n'), 0, 0, &l), RPC_CANTDECODEARGS);
  psvpeer::VolumesReply vr;
  EXPECT_EQ(s.call_volumes(info.cid, std::vector<psvpeer::VolQuery>(1025, {1, 0, 1, 0}), &vr), RPC_CANTDECODEARGS);
  // The largest accepted number of queries: 1024 pass where 1025 were refused, and each gets its
  // own answer even though no save set matches.
  ASSERT_EQ(s.call_volumes(info.cid, std::vector<psvpeer::VolQuery>(1024, {1, 0, 1, 0}), &vr), RPC_SUCCESS);
  EXPECT_EQ(vr.vols.size(), 1024u);
  REntry e;
  e.groups.assign(17, {{0, 1, 0}});  // one group more than an entry may have
  std::vector<REntry> list = {e};
  psvpeer::RstartReply r;
  s.use_recover_key(recover_key_);
  EXPECT_EQ(s.call_rstart(info.cid, &list, 1, &r), RPC_CANTDECODEARGS);
  psvpeer::RetrieveReply rr;
  std::vector<REntry> many(4097);
  EXPECT_EQ(s.call_retrieve(info.cid, &many, &rr), RPC_CANTDECODEARGS);
  // Shows that the stream is still in step after the refused calls: unread argument bytes would
  // spoil this one.
  EXPECT_EQ(s.call_null(), RPC_SUCCESS);
  s.close_connection();
  EXPECT_EQ(s.wait_exit(), 0);
}

// ---- recover start ----

TEST_F(AgentRecover, RecoverStartAnswersEmptyListsWrongIdsAndUnauthenticatedCalls) {
  Session s;
  CtxInfo info;
  start_session(s, recover_items(), &info);
  s.use_recover_key(recover_key_);
  psvpeer::RstartReply r;
  std::vector<REntry> empty;
  // An empty list and a null list both give AGENT_CODE_NOTHING. The empty one is also handed back,
  // as a list that is present but has no entries.
  ASSERT_EQ(s.call_rstart(info.cid, &empty, 4, &r), RPC_SUCCESS);
  EXPECT_EQ(r.code, -7);
  EXPECT_EQ(r.text, "nothing to recover");
  EXPECT_TRUE(r.has_list);
  EXPECT_TRUE(r.list.empty());
  ASSERT_EQ(s.call_rstart(info.cid, nullptr, 4, &r), RPC_SUCCESS);
  EXPECT_EQ(r.code, -7);

  REntry e;
  e.savetime = 1000;
  e.groups = {{{0, 10, 0}}};
  std::vector<REntry> one = {e};
  // The code is -7 here too, so a client can tell this case from an empty list only by the text.
  // The list comes back so that the caller does not lose its request.
  ASSERT_EQ(s.call_rstart(info.cid + 1, &one, 4, &r), RPC_SUCCESS);
  EXPECT_EQ(r.code, -7);
  EXPECT_EQ(r.text, "invalid context ID");
  ASSERT_EQ(r.list.size(), 1u);
  EXPECT_EQ(r.list[0].savetime, 1000u);

  // A key of the right length but the wrong content.
  s.use_recover_key(std::string(32, 'x'));
  ASSERT_EQ(s.call_rstart(info.cid, &one, 4, &r), RPC_SUCCESS);
  EXPECT_EQ(r.text, "recover request not authenticated");
  EXPECT_EQ(r.list.size(), 1u);
  EXPECT_FALSE(r.has_ok);
  // The refusal must come before any contact with the media side, so the journal may not show a
  // connection yet.
  EXPECT_EQ(read_file("journal").find("mm_pconn"), std::string::npos);

  psvpeer::RetrieveReply rr;
  s.use_recover_key(recover_key_);
  // The retrieval reports the error twice: in the opening status and again in the status record
  // that ends the reply.
  ASSERT_EQ(s.call_retrieve(info.cid + 1, &one, &rr), RPC_SUCCESS);
  EXPECT_EQ(rr.st.status, 1);
  EXPECT_EQ(rr.st.msg, "no retrieve context");
  EXPECT_TRUE(rr.has_status);
  EXPECT_EQ(rr.text, "no retrieve context");
  s.close_connection();
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(AgentRecover, RecoverStartGivesTheMediaAnswerOrHandsTheListBack) {
  write_file("index/index1/1000", "file=a offset=0 length=4\n");
  saveset(1, "savetime=1000\nsize=4\n");
  write_file("ss/1.data", "abcd");
  // Each start takes the next line, so the three calls below see 20008, then 20004, then no forced
  // code and hence success. 20008 is retryable since 20008 / 10000 is 2 and 20008 % 1000 is 8;
  // 20004 leaves 4, and its thousands digit is 0, not 4.
  write_file("codes", "mm_rstart 20008\nmm_rstart 20004 no such volume\n");
  Session s;
  CtxInfo info;
  start_session(s, recover_items(), &info, {"-D3"});
  s.use_recover_key(recover_key_);
  REntry e;
  e.savetime = 1000;
  e.groups = {{{0, 4, 0}}};
  std::vector<REntry> one = {e};
  psvpeer::RstartReply r;
  // 20008 is retryable: the list is kept for the next try.
  ASSERT_EQ(s.call_rstart(info.cid, &one, 4, &r), RPC_SUCCESS);
  // No list in the reply tells the client that the agent still holds it and the start may be
  // repeated.
  EXPECT_EQ(r.code, 20008);
  EXPECT_FALSE(r.has_list);
  EXPECT_FALSE(r.has_ok);
  // 20004 is not: the list comes back.
  ASSERT_EQ(s.call_rstart(info.cid, &one, 4, &r), RPC_SUCCESS);
  EXPECT_EQ(r.code, 20004);
  EXPECT_EQ(r.text, "no such volume");
  EXPECT_EQ(r.list.size(), 1u);
  ASSERT_EQ(s.call_rstart(info.cid, &one, 4, &r), RPC_SUCCESS);
  EXPECT_EQ(r.code, 0) << r.text;
  ASSERT_TRUE(r.has_ok);
  EXPECT_NE(r.ok[2], 0u);
  // One message for each of the three outcomes, printed at the debug level set above.
  const std::string err = s.stderr_text();
  EXPECT_NE(err.find("svcpsv_rstart: returns retry\n"), std::string::npos) << err;
  EXPECT_NE(err.find("svcpsv_rstart: returns fail\n"), std::string::npos);
  EXPECT_NE(err.find("svcpsv_rstart: returns success\n"), std::string::npos);
  EXPECT_NE(read_file("journal").find("pelm_auth_service service=psvmmd"), std::string::npos);
  s.close_connection();
  EXPECT_EQ(s.wait_exit(), 0);
}

// A save, then a recover of every file through procedure 12: the bytes come
// back as they went in, also for files that run across continued parts.
TEST_F(AgentRecover, SavedFilesComeBackIdenticalAcrossContinuedSaveSets) {
  // The sizes make the files cross parts. The first has 720,078 bytes and the second 655,305,
  // against parts of 524,288, so the first runs into part two, the second begins there and runs
  // into part three, where the one-byte file follows. Bucket and ASDF formats are both covered.
  SaveFile buckets;
  buckets.name = "/data/one";
  buckets.format = 7;
  for (int i = 0; i < 12; ++i) buckets.pieces.push_back(pattern(60001 + i, i));
  SaveFile asdf;
  asdf.name = "/data/two";
  asdf.format = psvpeer::kFormatAsdf;
  for (int i = 0; i < 10; ++i) asdf.pieces.push_back(pattern(65535 - i, 50 + i));
  // A checksum only on this file: it must come back with it, and the other two must come back
  // without one.
  asdf.sum = "abc";
  SaveFile small;
  small.name = "/data/three";
  small.format = 7;
  small.pieces = {"x"};
  const std::vector<SaveFile> files = {buckets, asdf, small};

  PeerStart st = items();
  st.cutoff = 1;  // parts of 512 KiB
  st.savetime = 4242;
  uint32_t savetime = 0;
  ASSERT_NO_FATAL_FAILURE(save_session(st, files, &savetime));
  ASSERT_TRUE(exists("ss/3"));  // three parts

  Session s;
  CtxInfo info;
  start_session(s, recover_items(), &info);
  s.use_recover_key(recover_key_);
  // Each file is found in the part where it begins, under that part's own
  // save time; its entry's pieces are in that part's offsets.
  std::vector<REntry> list;
  // Ordered, so the first element is the earliest part's save time, which must be the one the save
  // reported.
  std::set<uint32_t> times;
  for (const SaveFile &f : files) {
    psvpeer::LookupReply l;
    ASSERT_EQ(s.call_lookup(info.cid, f.name, 0, 0, &l), RPC_SUCCESS);
    ASSERT_EQ(l.st.status, 0) << l.st.msg;
    times.insert(l.rec[2]);
    // Files beginning in the same part share one entry, with a piece for each; a change of save
    // time opens a new entry. Offsets count from the start of their own part, so pieces of
    // different parts may not be mixed.
    if (list.empty() || list.back().savetime != l.rec[2]) {
      list.emplace_back();
      list.back().savetime = l.rec[2];
      list.back().groups.resize(1);
    }
    list.back().groups[0].push_back({l.rec[0], l.rec[1], 0});
  }
  EXPECT_EQ(*times.begin(), savetime);
  EXPECT_GT(times.size(), 1u);  // the later files begin in later parts
  psvpeer::RetrieveReply rr;
  ASSERT_EQ(s.call_retrieve(info.cid, &list, &rr), RPC_SUCCESS);
  ASSERT_EQ(rr.st.status, 0) << rr.st.msg;
  // A status record follows the files only if something was left out or went wrong, so a complete
  // recover must not have one.
  EXPECT_FALSE(rr.has_status) << rr.text;
  ASSERT_EQ(rr.files.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    std::string want;
    for (const std::string &p : files[i].pieces) want += p;
    EXPECT_EQ(rr.files[i].name, files[i].name);
    EXPECT_EQ(rr.files[i].format, files[i].format);
    // Size and content are checked apart: the size gives a readable failure, while EXPECT_TRUE
    // avoids printing hundreds of kilobytes.
    EXPECT_EQ(rr.files[i].data.size(), want.size());
    EXPECT_TRUE(rr.files[i].data == want);
    EXPECT_EQ(rr.files[i].sum, files[i].sum);
    for (const std::string &p : rr.files[i].pieces) {
      if (files[i].format != psvpeer::kFormatAsdf) {
        // Buckets are cut again on the way out, so the pieces differ from those saved although the
        // data is equal: 60001 bytes need at least seven pieces of up to 9000.
        EXPECT_LE(p.size(), 9000u);
      }
    }
  }
  std::string journal = read_file("journal");
  // The parts the files run into were added from the continuation entries.
  EXPECT_NE(journal.find("refused=0"), std::string::npos) << journal;
  EXPECT_NE(journal.find("mm_rend"), std::string::npos);
  CtxStatus end;
  ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
  EXPECT_EQ(s.wait_exit(), 0);
}

// The entries the media side cannot start are recovered around and come
// back in the end status, with its code and text; a copy cut short still
// ends with a status that says so.
TEST_F(AgentRecover, RetrievalEndStatusCarriesWhatTheStartLeftOutAndACutCopy) {
  SaveFile f;
  f.name = "/data/one";
  f.format = 7;
  f.pieces = {pattern(30000, 1), pattern(20000, 2)};
  uint32_t savetime = 0;
  ASSERT_NO_FATAL_FAILURE(save_session(items(), {f}, &savetime));
  Session s;
  CtxInfo info;
  start_session(s, recover_items(), &info);
  s.use_recover_key(recover_key_);
  psvpeer::LookupReply l;
  ASSERT_EQ(s.call_lookup(info.cid, f.name, 0, 0, &l), RPC_SUCCESS);
  ASSERT_EQ(l.st.status, 0) << l.st.msg;

  // One good entry and one that cannot start, in the same request.
  std::vector<REntry> list(2);
  list[0].savetime = savetime;
  list[0].groups = {{{l.rec[0], l.rec[1], 0}}};
  list[1].savetime = 77;  // no such save set
  list[1].groups = {{{0, 4, 0}}};
  psvpeer::RetrieveReply rr;
  ASSERT_EQ(s.call_retrieve(info.cid, &list, &rr), RPC_SUCCESS);
  // The opening status stays 0 because part of the request could be started; the entry left out is
  // reported only after the files.
  ASSERT_EQ(rr.st.status, 0) << rr.st.msg;
  ASSERT_EQ(rr.files.size(), 1u);
  EXPECT_TRUE(rr.files[0].data == f.pieces[0] + f.pieces[1]);
  ASSERT_TRUE(rr.has_status);
  EXPECT_EQ(rr.code, ENOENT);
  EXPECT_NE(rr.text.find("no save set of index1 at save time 77"), std::string::npos) << rr.text;
  // Only the failed entry is handed back, so the client can repeat just that one.
  ASSERT_EQ(rr.list.size(), 1u);
  EXPECT_EQ(rr.list[0].savetime, 77u);

  // Half of the file: the media stream ends inside its data.
  list.resize(1);
  // Half the length ends inside the file's data, so the start succeeds and the copy fails. The
  // test fixes no code or text, only that the final status is not empty.
  list[0].groups = {{{l.rec[0], l.rec[1] / 2, 0}}};
  ASSERT_EQ(s.call_retrieve(info.cid, &list, &rr), RPC_SUCCESS);
  EXPECT_EQ(rr.st.status, 0);
  ASSERT_TRUE(rr.has_status);
  EXPECT_NE(rr.code, 0);
  EXPECT_NE(rr.text, "");
  CtxStatus end;
  ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
  EXPECT_EQ(s.wait_exit(), 0);
}

// Two saves of one index asking for the same save time get two: the later
// one is the newest version. A killed save's pending index keeps its time to
// itself and never receives a later save's entries.
TEST_F(AgentRecover, SaveTimesAreUniquePerIndex) {
  // Stands for a save that died before its index was completed: the time 5000 is taken although no
  // finished version exists there.
  write_file("index/index1/5000.pending", "file=ghost offset=0 length=4\n");
  // Uses EXPECT throughout, since a fatal assertion returns without a value and cannot stand in a
  // lambda that returns one.
  auto save = [&](const std::string &text, uint32_t savetime) {
    SaveFile f;
    f.name = "/doc";
    f.format = 7;
    f.pieces = {text};
    PeerStart st = items();
    st.savetime = savetime;
    Session s;
    CtxInfo info;
    start_session(s, st, &info);
    Status reply;
    EXPECT_EQ(s.call_save(info.cid, {f}, &reply), RPC_SUCCESS);
    CtxStatus end;
    EXPECT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
    EXPECT_EQ(end.st.status, 0) << end.st.msg;
    EXPECT_EQ(s.wait_exit(), 0);
    return end.savetime;
  };
  // 4242 is free and kept. The second request for it moves to 4243, and 5000 moves to 5001 because
  // of the pending file.
  EXPECT_EQ(save("version ONE", 4242), 4242u);
  EXPECT_EQ(save("version TWO", 4242), 4243u);
  EXPECT_EQ(save("version THREE", 5000), 5001u);
  EXPECT_EQ(read_file("index/index1/5000.pending"), "file=ghost offset=0 length=4\n");

  Session s;
  CtxInfo info;
  start_session(s, recover_items(), &info);
  s.use_recover_key(recover_key_);
  std::string got[2];
  // Time 4243 must give the second text although a newer version exists; time 0 sets no limit and
  // gives the newest.
  for (uint32_t at : {4243u, 0u}) {
    psvpeer::LookupReply l;
    ASSERT_EQ(s.call_lookup(info.cid, "/doc", at, 0, &l), RPC_SUCCESS);
    ASSERT_EQ(l.st.status, 0) << l.st.msg;
    std::vector<REntry> list(1);
    list[0].savetime = l.rec[2];
    list[0].groups = {{{l.rec[0], l.rec[1], 0}}};
    psvpeer::RetrieveReply rr;
    ASSERT_EQ(s.call_retrieve(info.cid, &list, &rr), RPC_SUCCESS);
    ASSERT_EQ(rr.files.size(), 1u);
    // The comparison serves as the array index: 0 for the lookup at 4243, 1 for the lookup at time
    // 0.
    got[at == 0] = rr.files[0].data;
  }
  EXPECT_EQ(got[0], "version TWO");
  EXPECT_EQ(got[1], "version THREE");
  CtxStatus end;
  ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
  EXPECT_EQ(s.wait_exit(), 0);
}

// A save killed midway: a recover of a file it had taken says the save was
// interrupted, and the next media session marks its set so.
TEST_F(AgentRecover, AKilledSaveIsReportedAsInterrupted) {
  SaveFile f;
  f.name = "/kept";
  f.format = 7;
  f.pieces = {pattern(1000, 5)};
  uint32_t savetime = 0;
  {
    Session s;
    CtxInfo info;
    start_session(s, items(), &info);
    // Taken from the start reply, as this session never gets an end reply.
    savetime = info.savetime;
    Status reply;
    ASSERT_EQ(s.call_save(info.cid, {f}, &reply), RPC_SUCCESS);
    // SIGKILL cannot be caught, so the agent has no chance to complete the index or to close the
    // save set. The file itself had been taken, as the reply above shows.
    ASSERT_EQ(kill(s.pid(), SIGKILL), 0);
    // Death by a signal is reported as -1, not as an exit code.
    EXPECT_EQ(s.wait_exit(), -1);
  }
  // The record still says "open", since nothing ran that could have changed it.
  EXPECT_EQ(AgentStore::saveset(1)["state"], "open");
  {
    Session s;
    CtxInfo info;
    start_session(s, recover_items(), &info);
    psvpeer::LookupReply l;
    ASSERT_EQ(s.call_lookup(info.cid, "/kept", 0, 0, &l), RPC_SUCCESS);
    EXPECT_EQ(l.st.status, 1);
    EXPECT_EQ(l.st.msg, "Not in Index: the save of /kept at save time " + std::to_string(savetime) +
                            " was interrupted");
    // The longer message is meant only for files the interrupted save had taken; a name it never
    // saw gets the plain one.
    ASSERT_EQ(s.call_lookup(info.cid, "/never", 0, 0, &l), RPC_SUCCESS);
    EXPECT_EQ(l.st.msg, "Not in Index");
    CtxStatus end;
    ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
    EXPECT_EQ(s.wait_exit(), 0);
  }
  Session s;
  CtxInfo info;
  start_session(s, items(), &info);
  CtxStatus end;
  ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
  EXPECT_EQ(s.wait_exit(), 0);
  // The third session carried no files; starting and ending it was enough to settle the state left
  // by the killed one.
  EXPECT_EQ(AgentStore::saveset(1)["state"], "interrupted");
}

// A series the agent saves itself follows the media model: each part is a
// save set of its own save time on its own volume, a file running across
// parts has its entry in the first and continuation entries in the others.
// Browsing names every volume the file lies on; the recover returns it
// whole, also from the piece that covers all of the first part (marked as a
// continued part by the agent).
TEST_F(AgentRecover, AnAgentSeriesAcrossVolumesIsBrowsedAndRecovered) {
  SaveFile big;
  big.name = "/big";
  big.format = 7;
  // 22 pieces of 60000 bytes are 1,320,000; two parts hold 1,048,576, so a third is needed and a
  // fourth is not.
  for (int i = 0; i < 22; ++i) big.pieces.push_back(pattern(60000, 70 + i));  // 1.3 MB: three parts
  PeerStart st = items();
  st.cutoff = 1;  // parts of 512 KiB
  uint32_t savetime = 0;
  ASSERT_NO_FATAL_FAILURE(save_session(st, {big}, &savetime));
  ASSERT_TRUE(exists("ss/3"));
  ASSERT_FALSE(exists("ss/4"));
  // The agent's records carry no "clones" line, which would place all three parts on volume 1.
  // Appending one to each puts part k on volume k, so the browse below must follow the series to
  // find all three names.
  for (int id = 1; id <= 3; ++id) {  // part k on volume k
    std::string rec = read_file("ss/" + std::to_string(id));
    write_file("ss/" + std::to_string(id), rec + "clones=1:0@" + std::to_string(id) + "\n");
  }

  Session s;
  CtxInfo info;
  start_session(s, recover_items(), &info);
  s.use_recover_key(recover_key_);
  psvpeer::LookupReply l;
  ASSERT_EQ(s.call_lookup(info.cid, "/big", 0, 0, &l), RPC_SUCCESS);
  ASSERT_EQ(l.st.status, 0) << l.st.msg;
  // The entry found is that of the first part, at offset 0 under the series' save time, not a
  // continuation entry of a later part.
  EXPECT_EQ(l.rec[2], savetime);
  EXPECT_EQ(l.rec[0], 0u);
  psvpeer::VolumesReply vr;
  // Only the first part's range is asked for. It reaches the end of that part, which is what leads
  // on to the volumes of the other two.
  ASSERT_EQ(s.call_volumes(info.cid, {{l.rec[2], l.rec[0], l.rec[1], 0}}, &vr), RPC_SUCCESS);
  ASSERT_EQ(vr.vols.size(), 1u);
  for (const char *vol : {"vol1", "vol2", "vol3"}) EXPECT_NE(vr.vols[0].text.find(vol), std::string::npos) << vr.vols[0].text;

  std::vector<REntry> list(1);
  list[0].savetime = l.rec[2];
  // The same single range must bring back the whole file; the agent adds the later parts itself.
  list[0].groups = {{{l.rec[0], l.rec[1], 0}}};
  psvpeer::RetrieveReply rr;
  ASSERT_EQ(s.call_retrieve(info.cid, &list, &rr), RPC_SUCCESS);
  ASSERT_EQ(rr.st.status, 0) << rr.st.msg;
  EXPECT_FALSE(rr.has_status) << rr.text;
  ASSERT_EQ(rr.files.size(), 1u);
  std::string want;
  for (const std::string &p : big.pieces) want += p;
  EXPECT_EQ(rr.files[0].data.size(), want.size());
  EXPECT_TRUE(rr.files[0].data == want);
  CtxStatus end;
  ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
  EXPECT_EQ(s.wait_exit(), 0);
}

// A recover session only reads the index: its end leaves the index as it
// found it.
TEST_F(AgentRecover, ARecoverSessionLeavesNoIndexFileBehind) {
  write_file("index/index1/1000", "file=a offset=0 length=100\n");
  Session s;
  CtxInfo info;
  start_session(s, recover_items(), &info);
  psvpeer::LookupReply l;
  ASSERT_EQ(s.call_lookup(info.cid, "a", 0, 0, &l), RPC_SUCCESS);
  EXPECT_EQ(l.st.status, 0) << l.st.msg;
  CtxStatus end;
  ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
  EXPECT_EQ(end.st.status, 0) << end.st.msg;
  EXPECT_EQ(s.wait_exit(), 0);
  std::vector<std::string> names;
  // Lists the whole directory instead of testing for one name, so a leftover file of any name
  // fails the comparison.
  for (const auto &e : std::filesystem::directory_iterator(root_ + "/index/index1"))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"1000"});
}

// Names from the start record are stored in the save set's record of
// "key=value" lines: a line break in one must stay part of the name, not add
// keys (here a clone on another volume) to the record.
TEST_F(AgentRecover, LineBreaksInStartNamesAddNothingToTheSaveSetRecord) {
  // In each case the text after the line break would, if written raw, become a "clones" line that
  // moves the set to volume 3.
  const struct {
    const char *name;
    std::string index, ssname;
  } cases[] = {
      {"save-set name", "index1", "set1\nclones=1:0@3\nsize=5"},
      {"index name", "index1\nclones=1:0@3", "set1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the store for each case, so that the save below is again save set 1 and nothing of
    // the previous case remains. The framework tears down the last one.
    TearDown();
    SetUp();
    SaveFile f;
    f.name = "/etc/motd";
    f.format = 7;
    f.pieces = {pattern(5000, 3)};
    PeerStart st = items();
    st.index = c.index;
    st.ssname = c.ssname;
    uint32_t savetime = 0;
    ASSERT_NO_FATAL_FAILURE(save_session(st, {f}, &savetime));
    std::map<std::string, std::string> rec;
    std::istringstream in(read_file("ss/1"));
    // Splits at the first "=", as values may contain more of them; lines without one are skipped.
    for (std::string line; std::getline(in, line);) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) rec[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_EQ(rec.count("clones"), 0u) << read_file("ss/1");
    EXPECT_EQ(rec.count("size"), 0u) << read_file("ss/1");

    PeerStart rs = recover_items();
    // The recover has to give the same raw name, line break included, to reach the index the save
    // wrote to.
    rs.index = c.index;
    Session s;
    CtxInfo info;
    start_session(s, rs, &info);
    psvpeer::VolumesReply vr;
    ASSERT_EQ(s.call_volumes(info.cid, {{savetime, 0, 100, 0}}, &vr), RPC_SUCCESS);
    ASSERT_EQ(vr.vols.size(), 1u);
    // The default place of a set without clones. Had the break added its key, the answer would be
    // vol3 at shelf.
    EXPECT_EQ(vr.vols[0].text, "vol1 at /dev/tape0");
    CtxStatus end;
    ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
    EXPECT_EQ(s.wait_exit(), 0);
  }
}

TEST_F(AgentRecover, RetrievalRetriesRetryableStartCodes) {
  write_file("index/index1/1000", "file=a offset=0 length=0\n");
  saveset(1, "savetime=1000\nsize=0\n");
  write_file("ss/1.data", "");
  // Three retryable failures and then success make 4 starts. 20004 is not retryable, so 1 start.
  // 24001 has thousands digit 4, the kind retried at most 3 times, so 4 starts and the fifth line
  // stays unused.
  const struct {
    const char *codes;
    int starts;
    int code;      // of the final failure, 0: it started
  } cases[] = {
      {"mm_rstart -13\nmm_rstart 20008\nmm_rstart -13\n", 4, 0},
      {"mm_rstart 20004\n", 1, 20004},
      {"mm_rstart 24001\nmm_rstart 24001\nmm_rstart 24001\nmm_rstart 24001\nmm_rstart 24001\n", 4, 24001},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.codes);
    // Both files are rewritten for each case: an unused code, such as the fifth 24001, would
    // otherwise fail the next session, and old journal lines would spoil the counts.
    write_file("codes", c.codes);
    write_file("journal", "");
    Session s;
    CtxInfo info;
    start_session(s, recover_items(), &info);
    s.use_recover_key(recover_key_);
    REntry e;
    e.savetime = 1000;
    e.groups = {{{0, 0, 0}}};
    std::vector<REntry> list = {e};
    psvpeer::RetrieveReply rr;
    ASSERT_EQ(s.call_retrieve(info.cid, &list, &rr), RPC_SUCCESS);
    const std::string journal = read_file("journal");
    EXPECT_EQ(static_cast<int>(count_of(journal, "mm_rstart")), c.starts) << journal;
    // One wait before each retry and none after the last try: 4 starts give 3 waits.
    EXPECT_EQ(count_of(journal, "snooze"), static_cast<size_t>(c.starts - 1));
    if (c.code == 0) {
      EXPECT_EQ(rr.st.status, 0) << rr.st.msg;
      // The range has length 0, so a successful recover delivers no file.
      EXPECT_TRUE(rr.files.empty());
    } else {
      EXPECT_EQ(rr.st.status, 1);
      // The media code reaches the client unchanged, both in the opening status and in the final
      // one.
      EXPECT_EQ(rr.st.errnum, c.code);
      EXPECT_EQ(rr.code, c.code);
      ASSERT_EQ(rr.list.size(), 1u);  // the request's list comes back
    }
    s.close_connection();
    EXPECT_EQ(s.wait_exit(), 0);
  }
}

// ---- clones ----

TEST_F(AgentRecover, CloneListErrorsFailTheStart) {
  // 17 is continued by 18: the part inserted after "17" must not hide a
  // second value of 17.
  saveset(17, "savetime=1700\nclones=1:0@1;2:0@2\n");
  saveset(18, "savetime=1701\ncontinues=17\nclones=1:0@1;2:0@2\n");
  // A value is "ssid" or "ssid/cloneid". The cases cover one set named twice, ids that are zero,
  // not numeric, unknown or followed by other text, a clone the set lacks, and an empty list. In
  // the second case 18 is itself a part of the series of 17, and the repeated 17 must still be
  // found behind it.
  const struct {
    std::vector<std::string> values;
    const char *text;
  } cases[] = {
      {{"17", "17/2"}, "cannot make two clones of an ssid at once"},
      {{"17/2", "18", "17"}, "cannot make two clones of an ssid at once"},
      {{"0"}, "ssid does not exist"},
      {{"x"}, "ssid does not exist"},
      {{"17/x"}, "ssid does not exist"},
      {{"17/2 z"}, "ssid does not exist"},
      {{"99"}, "ssid does not exist"},
      {{"17/5"}, "nonexistant cloneid for ssid"},
      {{}, "no save sets to clone"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    PeerStart st = items();
    st.mode = 2;
    st.pools = {{"save sets", c.values}};
    Session s;
    CtxInfo info;
    start_session(s, st, &info);
    EXPECT_EQ(info.st.status, 1);
    EXPECT_EQ(info.st.errnum, 5001);
    EXPECT_EQ(info.st.msg, c.text);
    // The context id is the agent's process id, and it is filled in even when the start fails.
    EXPECT_EQ(info.cid, s.pid());
    // A clone start that fails also ends the process, with exit code 1.
    EXPECT_EQ(s.wait_exit(), 1);
  }
}

TEST_F(AgentRecover, CloneCopiesAContinuedSeriesOntoThePool) {
  saveset(17, "savetime=1700\n");
  saveset(18, "savetime=1701\ncontinues=17\n");
  PeerStart st = items();
  st.mode = 2;
  // Only the first part is named; 18 has to be added because it continues 17. No pool is given
  // either, so the journal line below shows the default one.
  st.pools = {{"save sets", {"17"}}};
  Session s;
  CtxInfo info;
  start_session(s, st, &info);
  ASSERT_EQ(info.st.status, 0) << info.st.msg;
  // The copy becomes clone 2 on volume 9, beside clone 1 on volume 1, which the record did not
  // spell out before.
  EXPECT_NE(read_file("ss/17").find("clones=1:0@1;2:0@9"), std::string::npos) << read_file("ss/17");
  EXPECT_NE(read_file("ss/18").find("clones=1:0@1;2:0@9"), std::string::npos);
  std::string journal = read_file("journal");
  EXPECT_NE(journal.find("mm_crstart ssid=17 from=1 clone=2 pool=Default Clone"), std::string::npos) << journal;
  // Compares positions in the journal: the parts must be copied in the order of the series.
  EXPECT_LT(journal.find("mm_crstart ssid=17"), journal.find("mm_crstart ssid=18"));
  CtxStatus end;
  ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
  EXPECT_EQ(end.st.status, 0) << end.st.msg;
  EXPECT_EQ(s.wait_exit(), 0);
  // The clone stream ends with its FALSE after the status record.
  for (const char *line : {"clone xdr_bool got back TRUE?", "xdr_bool on clone xdr failed", "xdrrec_skiprecord"})
    EXPECT_EQ(s.stderr_text().find(line), std::string::npos) << s.stderr_text();

  // The second part alone is an incomplete series.
  st.pools = {{"save sets", {"18"}}};
  Session s2;
  // Part 18 without the 17 it continues is refused at the start; parts are added forwards, not
  // backwards.
  start_session(s2, st, &info);
  EXPECT_EQ(info.st.msg, "cannot clone incomplete save set series");
  EXPECT_EQ(s2.wait_exit(), 1);
}

// Codes from the end of the clone stream are mapped: 20008 to 25008 and 31234 to 35234 both get 5
// as their thousands digit, -13 becomes -7, and -5 stays. The code 12 from the clone start also
// arrives unchanged. The text is passed on as it is in each case.
TEST_F(AgentRecover, CloneEndStatusReachesTheReplyMapped) {
  saveset(17, "savetime=1700\n");
  const struct {
    const char *codes;
    int errnum;
    const char *text;
  } cases[] = {
      {"mm_rend 20008 volume busy\n", 25008, "volume busy"},
      {"mm_rend 31234 odd\n", 35234, "odd"},
      {"mm_rend -13 lost\n", -7, "lost"},
      {"mm_rend -5 gone\n", -5, "gone"},
      {"mm_crstart 12 no drive\n", 12, "no drive"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.codes);
    write_file("codes", c.codes);
    PeerStart st = items();
    st.mode = 2;
    st.pools = {{"save sets", {"17"}}, {"volume pool", {"Default Clone"}}};
    Session s;
    CtxInfo info;
    start_session(s, st, &info);
    // The copy runs within the start call, so even an error from its end is in the start reply,
    // not in an end status.
    EXPECT_EQ(info.st.status, 1);
    EXPECT_EQ(info.st.errnum, c.errnum);
    EXPECT_EQ(info.st.msg, c.text);
    EXPECT_EQ(s.wait_exit(), 1);
  }
}


}  // namespace
