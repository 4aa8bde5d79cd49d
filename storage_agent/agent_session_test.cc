// vaultd end to end: started by the test peer as the storage manager's server
// would start it, and driven through libtirpc's client.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "storage_agent/agent_test_env.h"

namespace {

using psvpeer::CtxInfo;
using psvpeer::CtxStatus;
using psvpeer::PeerStart;
using psvpeer::SaveFile;
using psvpeer::Session;
using psvpeer::Status;

void be32(std::string &out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void opaque(std::string &out, const std::string &bytes, bool counted) {
  if (counted) be32(out, static_cast<uint32_t>(bytes.size()));
  out += bytes;
  out.append((4 - bytes.size() % 4) % 4, '\0');
}

// What the media stream must hold for these files: every header, section and
// bucket as sent, then the library's own end marker and the checksum.
std::string media_stream(const std::vector<SaveFile> &files) {
  std::string out;
  for (const SaveFile &f : files) {
    be32(out, 1);
    be32(out, f.format);
    opaque(out, f.name, true);
    for (const std::string &p : f.pieces) {
      be32(out, f.format == psvpeer::kFormatAsdf ? f.section_type : 1);
      be32(out, static_cast<uint32_t>(p.size()));
      opaque(out, p, false);
    }
    if (f.format == psvpeer::kFormatAsdf) {
      be32(out, 0);
      be32(out, 0);
    } else {
      be32(out, 0);
    }
    be32(out, 1);
    opaque(out, f.sum, true);
  }
  return out;
}

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7) & 0xff);
  return s;
}

class AgentSession : public AgentStore {};

// ---- start-up failures ----

struct StartFailure {
  const char *name;
  void (*change)(PeerStart &);
  std::vector<std::string> args;
  bool drop_root;
  const char *message;
};

TEST_F(AgentSession, StartFailuresPrintTheirMessageSendNothingAndExitOne) {
  const StartFailure cases[] = {
      {"mode 3", [](PeerStart &s) { s.mode = 3; }, {}, false, "Invalid cs_mode: 3\n"},
      {"not root", [](PeerStart &) {}, {}, true, "this command can only be run by psvd\n"},
      {"fd 0", [](PeerStart &s) { s.fd = 0; }, {}, false, "bad fd #0\n"},
      {"descriptor not open", [](PeerStart &s) { s.fd = 99; }, {}, false,
       "failed to create `tcp' transport on fd #99\n"},
      {"udp", [](PeerStart &s) { s.transport = "udp"; }, {}, false,
       "don't know how to deal with `udp' transport\n"},
      {"items end after the xid", [](PeerStart &s) { s.stop_after = 5; }, {}, false, "error decoding arguments\n"},
      {"name beyond its bound", [](PeerStart &s) { s.ssname = std::string(1025, 'n'); }, {}, false,
       "error decoding arguments\n"},
      {"no caller address", [](PeerStart &s) { s.caller = false; }, {}, false,
       "failed to decode `tcp' transport address\n"},
      {"caller address longer than 16", [](PeerStart &s) { s.caller_addrlen = 17; }, {}, false,
       "failed to decode `tcp' transport address\n"},
  };
  for (const StartFailure &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.drop_root && geteuid() != 0) continue;  // not root already: every case shows it
    PeerStart st = items();
    c.change(st);
    Session s;
    ASSERT_TRUE(s.start(VAULTD_PATH, st, c.args, c.drop_root));
    uint32_t xid;
    CtxInfo info;
    EXPECT_FALSE(s.first_reply(&xid, &info));
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_NE(s.stderr_text().find(c.message), std::string::npos) << s.stderr_text();
  }
}

// A key file that others could read or change, or that is no regular file,
// is refused before anything is served; a FIFO never blocks the start.
TEST_F(AgentSession, KeyFilesOthersCouldReadOrChangeAreRefused) {
  const struct {
    const char *kind;
    mode_t mode;
    const char *why;
  } cases[] = {
      {"file", 0640, "readable by others than its owner"}, {"file", 0604, "readable by others than its owner"},
      {"file", 0620, "writable by others than its owner"}, {"file", 0602, "writable by others than its owner"},
      {"fifo", 0600, "not a regular file"},                {"foreign", 0600, "owned by another user"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.mode));
    std::string key = root_ + "/agent.key";
    unlink(key.c_str());
    if (std::string(c.kind) == "fifo") {
      ASSERT_EQ(mkfifo(key.c_str(), c.mode), 0);
    } else {
      write_file("agent.key", std::string(64, 'k'), c.mode);
    }
    if (std::string(c.kind) == "foreign") {
      if (geteuid() != 0) continue;  // only root can give a file away
      ASSERT_EQ(chown(key.c_str(), 4242, 4242), 0);
    }
    Session s;
    ASSERT_TRUE(s.start(VAULTD_PATH, items()));
    uint32_t xid;
    CtxInfo info;
    EXPECT_FALSE(s.first_reply(&xid, &info));
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_NE(s.stderr_text().find(c.why), std::string::npos) << s.stderr_text();
  }
}

TEST_F(AgentSession, FailedStartRepliesWithTheErrorAndExitsOne) {
  struct Case {
    const char *name;
    const char *faults;
    bool wrong_token;
    const char *text;
  } cases[] = {
      {"media refuses", "mm_pconn\n", false, "media service refused the connection"},
      {"index refuses", "index_pconn\n", false, "index service refused the connection"},
      {"no volume", "mm_sstart\n", false, "no volume available for the save set"},
      {"credential not for this agent", "", true, "authentication failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file("faults", c.faults);
    PeerStart st = items();
    if (c.wrong_token) st.token = std::string(32, 'x');
    Session s;
    CtxInfo info;
    start_session(s, st, &info);
    EXPECT_EQ(info.st.status, 1);
    EXPECT_EQ(info.st.msg, c.text);
    EXPECT_EQ(s.wait_exit(), 1);
  }
}

// ---- the session protocol ----

// A recover start or a retrieval sent to a save session is refused; the
// media session stays the save's, which goes on and ends as it would.
TEST_F(AgentSession, RecoverProceduresAreRefusedInASaveSession) {
  Session s;
  CtxInfo info;
  start_session(s, items(), &info);
  SaveFile f;
  f.name = "first";
  f.format = 1;
  f.pieces = {pattern(20000, 4)};
  Status reply;
  ASSERT_EQ(s.call_save(info.cid, {f}, &reply), RPC_SUCCESS);
  std::vector<psvpeer::REntry> none;
  psvpeer::RstartReply rs;
  EXPECT_EQ(s.call_rstart(info.cid, &none, 1, &rs), RPC_PROCUNAVAIL);
  psvpeer::RetrieveReply rr;
  EXPECT_EQ(s.call_retrieve(info.cid, &none, &rr), RPC_PROCUNAVAIL);
  f.name = "second";
  ASSERT_EQ(s.call_save(info.cid, {f}, &reply), RPC_SUCCESS);
  EXPECT_EQ(reply.status, 0);
  CtxStatus end;
  ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
  EXPECT_EQ(end.st.status, 0) << end.st.msg;
  EXPECT_EQ(s.wait_exit(), 0) << s.stderr_text();
  EXPECT_EQ(saveset(1)["state"], "sent");
}

// A save call whose stream ends inside a file leaves half a file in the
// save set: the end fails, the set is not sent and no index entry points
// into it.
TEST_F(AgentSession, ASaveCallEndingInsideAFileFailsTheEnd) {
  Session s;
  CtxInfo info;
  start_session(s, items(), &info);
  SaveFile whole;
  whole.name = "whole";
  whole.format = 1;
  whole.pieces = {pattern(5000, 1)};
  Status reply;
  ASSERT_EQ(s.call_save(info.cid, {whole}, &reply), RPC_SUCCESS);
  SaveFile half = whole;
  half.name = "half";
  half.pieces = {pattern(20000, 2)};
  ASSERT_TRUE(s.send_partial_save(info.cid, half, 3000, true));
  CtxStatus end;
  ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
  EXPECT_EQ(end.st.status, 1);
  EXPECT_EQ(end.st.msg, "save data ended inside a file");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_NE(saveset(1)["state"], "sent");
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/index/index1"));  // nothing committed, nothing pending
}

// Options words of every range start a save and end it cleanly (the level
// word is options minus 3, wrapped, never a signed overflow).
TEST_F(AgentSession, OptionsWordsOfEveryRangeStartASave) {
  for (uint32_t opts : {0u, 1u, 3u, 0x7FFFFFFFu, 0x80000000u, 0x80000002u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(opts);
    TearDown();
    SetUp();
    PeerStart st = items();
    st.opts = opts;
    Session s;
    CtxInfo info;
    start_session(s, st, &info);
    EXPECT_EQ(info.st.status, 0) << info.st.msg;
    CtxStatus end;
    ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
    EXPECT_EQ(end.st.status, 0) << end.st.msg;
    EXPECT_EQ(s.wait_exit(), 0) << s.stderr_text();
  }
}

TEST_F(AgentSession, ServesItsProceduresUntilProcedureTwoWithItsId) {
  Session s;
  CtxInfo info;
  start_session(s, items(), &info);
  EXPECT_EQ(info.st.status, 0);
  EXPECT_EQ(info.cid, s.pid());

  EXPECT_EQ(s.call_null(), RPC_SUCCESS);
  for (u_long proc : {1ul, 15ul}) {
    CtxInfo again;
    ASSERT_EQ(s.call_restart(proc, info.cid, &again), RPC_SUCCESS);
    EXPECT_EQ(again.st.status, 1);
    EXPECT_EQ(again.st.errnum, 13);
    EXPECT_EQ(again.st.msg, "cannot restart session");
  }
  EXPECT_NE(s.stderr_text().find("init: cannot restart session\n"), std::string::npos);

  CtxStatus wrong;
  ASSERT_EQ(s.call_end(info.cid + 1, &wrong), RPC_SUCCESS);
  EXPECT_EQ(wrong.st.status, 1);
  EXPECT_EQ(wrong.st.errnum, 0);
  EXPECT_EQ(wrong.st.msg, "invalid context ID");

  for (u_long proc : {4ul, 40ul}) {
    EXPECT_EQ(s.call_proc(proc), RPC_PROCUNAVAIL);
    EXPECT_NE(read_file("journal").find("rsq_program_3 proc=" + std::to_string(proc) + "\n"), std::string::npos);
  }
  EXPECT_EQ(s.call_null(), RPC_SUCCESS);

  CtxStatus end;
  ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
  EXPECT_EQ(end.st.status, 0) << end.st.msg;
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(AgentSession, DebugLevelFromEitherFormLastOneWins) {
  struct Case {
    std::vector<std::string> args;
    bool traced;
  } cases[] = {{{"-D5"}, true}, {{"-D", "5"}, true}, {{"-D5", "-D0"}, false}, {{}, false}};
  for (const Case &c : cases) {
    Session s;
    CtxInfo info;
    start_session(s, items(), &info, c.args);
    CtxStatus end;
    ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.stderr_text().find("entering svc_run loop...\n") != std::string::npos, c.traced)
        << s.stderr_text();
  }
}

TEST_F(AgentSession, RestartArgumentsBeyondTheirBoundAreGarbage) {
  Session s;
  CtxInfo info;
  start_session(s, items(), &info);
  // A save call with a wrong id: the stream is refused as undecodable.
  Status st;
  EXPECT_EQ(s.call_save(info.cid + 1, {}, &st), RPC_CANTDECODEARGS);
  EXPECT_NE(s.stderr_text().find("Invalid context ID"), std::string::npos);
  SaveFile f;
  f.name = std::string(4097, 'p');  // beyond the file-name bound
  f.format = 1;
  EXPECT_EQ(s.call_save(info.cid, {f}, &st), RPC_CANTDECODEARGS);
  EXPECT_EQ(s.call_null(), RPC_SUCCESS);
  s.close_connection();
  EXPECT_EQ(s.wait_exit(), 0);
}

// ---- saves ----

TEST_F(AgentSession, SaveCopiesBothRecordKindsAcrossTheCutOffAndCommits) {
  SaveFile buckets;
  buckets.name = "/data/one";
  buckets.format = 7;
  for (int i = 0; i < 12; ++i) buckets.pieces.push_back(pattern(60001 + i, i));
  SaveFile asdf;
  asdf.name = "/data/two";
  asdf.format = psvpeer::kFormatAsdf;
  for (int i = 0; i < 10; ++i) asdf.pieces.push_back(pattern(65535 - i, 50 + i));
  asdf.pieces.push_back("");  // a section without data
  asdf.sum = "abc";
  const std::vector<SaveFile> files = {buckets, asdf};
  const std::string expected = media_stream(files);  // about 1.3 MB

  // A cut-off of 1 byte is raised to 512 KiB; 0 means none.
  const struct {
    uint32_t cutoff;
    int parts;
  } cases[] = {{0, 1}, {1, 3}, {0x100000, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cutoff);
    TearDown();
    SetUp();
    PeerStart st = items();
    st.cutoff = c.cutoff;
    st.ssname = std::string(70, 's');
    Session s;
    CtxInfo info;
    start_session(s, st, &info);
    ASSERT_EQ(info.st.status, 0) << info.st.msg;

    Status reply;
    ASSERT_EQ(s.call_save(info.cid, files, &reply), RPC_SUCCESS);
    EXPECT_EQ(reply.status, 0);
    CtxStatus end;
    ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
    EXPECT_EQ(end.st.status, 0) << end.st.msg;
    EXPECT_EQ(s.wait_exit(), 0);

    // The parts of the save set hold the stream in order, each part after the
    // first continuing the one before under a save time of its own, its data
    // after a continuation header that names the part before (48 bytes and
    // the name); continuation happens at boundaries, so no byte is lost or
    // doubled; the last part ends with the media side's end word. Each
    // part's index file holds its own entries.
    std::string got, index;
    int parts = 0;
    uint32_t prev_time = 0;
    for (uint32_t id = end.ssid;; ++id) {
      auto rec = saveset(id);
      if (rec.empty()) break;
      EXPECT_EQ(rec["state"], "sent");
      EXPECT_EQ(rec["name"], std::string(63, 's'));
      EXPECT_EQ(rec["continues"], std::to_string(id == end.ssid ? 0 : id - 1));
      const uint32_t t = static_cast<uint32_t>(std::stoul(rec["savetime"]));
      std::string data = read_file("ss/" + std::to_string(id) + ".data");
      if (id == end.ssid) {
        EXPECT_EQ(t, end.savetime);
      } else {
        EXPECT_GT(t, prev_time);
        char name[128];
        snprintf(name, sizeof name, "<continued save file from ssid %9ld, savetime %9ld>", static_cast<long>(id - 1),
                 static_cast<long>(prev_time));
        const size_t header = 48 + ((std::strlen(name) + 3) & ~size_t{3});
        ASSERT_GE(data.size(), header);
        EXPECT_NE(data.substr(0, header).find(name), std::string::npos);
        data = data.substr(header);
        EXPECT_NE(read_file("index/index1/" + std::to_string(t)).find("type=0x69696969"), std::string::npos);
      }
      if (!exists("ss/" + std::to_string(id + 1))) {  // the last part: the media side's end word
        ASSERT_GE(data.size(), 4u);
        EXPECT_EQ(data.substr(data.size() - 4), std::string(4, '\0'));
        data.resize(data.size() - 4);
      }
      got += data;
      index += read_file("index/index1/" + std::to_string(t));
      EXPECT_FALSE(exists("index/index1/" + std::to_string(t) + ".pending"));
      prev_time = t;
      ++parts;
    }
    EXPECT_EQ(parts, c.parts);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(end.bytes, expected.size());

    EXPECT_NE(index.find("file=%2Fdata%2Fone "), std::string::npos) << index;
    EXPECT_NE(index.find("file=%2Fdata%2Ftwo "), std::string::npos);
    EXPECT_NE(index.find("sum=616263"), std::string::npos);
  }
}

TEST_F(AgentSession, AccessIndexZeroDropsTheIndexParameters) {
  PeerStart st = items();
  st.access = 0;
  Session s;
  CtxInfo info;
  start_session(s, st, &info);
  ASSERT_EQ(info.st.status, 0) << info.st.msg;
  CtxStatus end;
  ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
  EXPECT_EQ(end.st.status, 0) << end.st.msg;
  EXPECT_EQ(s.wait_exit(), 0);
  std::string journal = read_file("journal");
  EXPECT_EQ(journal.find("index_"), std::string::npos) << journal;
  EXPECT_NE(journal.find("mm_send"), std::string::npos);
}

TEST_F(AgentSession, FailuresOnTheMediaSideFailTheEnd) {
  const struct {
    const char *faults;
    int errnum;
    const char *text;
    const char *printed;
  } cases[] = {
      // A refused chunk: the copy goes on, chunks are dropped, the end fails.
      {"mm_chunk2 2\n", 0, "server failure during save", "chunk2 to psvmmd failed\n"},
      // The media daemon fails after accepting the data.
      {"mmd_write 3\n", 0, "server failure during save", ""},
      // Sending the save set fails: its own error.
      {"mm_send\n", 5, "media daemon failed to send save set 1", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.faults);
    TearDown();
    SetUp();
    write_file("faults", c.faults);
    Session s;
    CtxInfo info;
    start_session(s, items(), &info);
    SaveFile f;
    f.name = "big";
    f.format = 1;
    f.pieces = {pattern(40000, 1), pattern(40000, 2)};
    Status reply;
    ASSERT_EQ(s.call_save(info.cid, {f}, &reply), RPC_SUCCESS);
    EXPECT_EQ(reply.status, 0);
    CtxStatus end;
    ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
    EXPECT_EQ(end.st.status, 1);
    EXPECT_EQ(end.st.errnum, c.errnum);
    EXPECT_EQ(end.st.msg, c.text);
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_NE(s.stderr_text().find(c.printed), std::string::npos);
    EXPECT_NE(saveset(1)["state"], "sent");
  }
}

// A chunk refused at any point of a save, the last one included (flushed by
// the end itself), fails the end; a save with no refusal succeeds.
TEST_F(AgentSession, ARefusedChunkAtAnyPointFailsTheEnd) {
  for (int n = 0;; ++n) {
    ASSERT_LT(n, 100);
    SCOPED_TRACE(n);
    TearDown();
    SetUp();
    write_file("faults", "mm_chunk2 " + std::to_string(n) + "\n");
    Session s;
    CtxInfo info;
    start_session(s, items(), &info);
    SaveFile f;
    f.name = "whole";
    f.format = 1;
    f.pieces = {pattern(100000, 3)};
    Status reply;
    ASSERT_EQ(s.call_save(info.cid, {f}, &reply), RPC_SUCCESS);
    CtxStatus end;
    ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
    EXPECT_EQ(s.wait_exit(), 0);
    bool refused = s.stderr_text().find("chunk2 to psvmmd failed") != std::string::npos;
    if (!refused) {
      EXPECT_EQ(end.st.status, 0) << end.st.msg;
      EXPECT_EQ(saveset(1)["state"], "sent");
      EXPECT_GT(n, 10);  // 100000 bytes take a dozen chunks
      break;
    }
    EXPECT_EQ(end.st.status, 1);
    EXPECT_EQ(end.st.msg, "server failure during save");
    EXPECT_NE(saveset(1)["state"], "sent");
  }
}

TEST_F(AgentSession, RecoverAndCloneStarts) {
  {
    PeerStart st = items();
    st.mode = 1;
    st.transport = "spx";
    Session s;
    CtxInfo info;
    start_session(s, st, &info);
    ASSERT_EQ(info.st.status, 0) << info.st.msg;
    EXPECT_EQ(info.savetime, 0u);
    CtxStatus end;
    ASSERT_EQ(s.call_end(info.cid, &end), RPC_SUCCESS);
    EXPECT_EQ(end.st.status, 0) << end.st.msg;
    EXPECT_EQ(s.wait_exit(), 0);
    std::string journal = read_file("journal");
    EXPECT_NE(journal.find("psvrm_newsession client=client1 name=set1 id=1\n"), std::string::npos) << journal;
    EXPECT_NE(journal.find("psvrm_session end=1 id=1\n"), std::string::npos);
    EXPECT_EQ(journal.find("mm_"), std::string::npos);
  }
  {
    write_file("faults", "psvrm_newsession\n");
    PeerStart st = items();
    st.mode = 1;
    Session s;
    CtxInfo info;
    start_session(s, st, &info);
    EXPECT_EQ(info.st.status, 1);
    EXPECT_EQ(info.st.msg, "failed to allocate browse session id");
    EXPECT_EQ(s.wait_exit(), 1);
  }
  {
    PeerStart st = items();
    st.mode = 2;
    Session s;
    CtxInfo info;
    start_session(s, st, &info);
    EXPECT_EQ(info.st.status, 1);
    EXPECT_EQ(s.wait_exit(), 1);
  }
}

TEST_F(AgentSession, ClientVanishingAbortsClearsTheIndexAndExitsZero) {
  Session s;
  CtxInfo info;
  start_session(s, items(), &info);
  SaveFile f;
  f.name = "half";
  f.format = 1;
  f.pieces = {pattern(30000, 3)};
  ASSERT_TRUE(s.send_partial_save(info.cid, f, 10000));
  EXPECT_EQ(s.wait_exit(), 0);
  std::string journal = read_file("journal");
  EXPECT_NE(journal.find("index_end commit=0\n"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("mm_send"), std::string::npos);
  EXPECT_FALSE(exists("index/index1/" + std::to_string(info.savetime) + ".pending"));
  EXPECT_FALSE(exists("index/index1/" + std::to_string(info.savetime)));
  EXPECT_EQ(saveset(1)["state"], "aborted");
}

}  // namespace
