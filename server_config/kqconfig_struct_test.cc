/*
 * Exercises the structured configuration values on two levels: direct calls to the parse, format
 * and compare functions, and whole configuration texts read into a record and, in some tests,
 * rewritten to the file. The rewrite tests depend on order, because the rewrite takes its values
 * from the record that the read just filled. Refusals are checked by return code and, in many
 * cases, by a piece of the text captured from standard error, so changing a built-in message can
 * break a test.
 */
#include "server_config/kqconfig_struct.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "server_config/kqconfig_test_env.h"
#include "server_config/msgsrv.h"

namespace {

struct KqStruct : kqconfig_test {
  // The base set-up runs first, then the message service is reset, so each test begins with it in
  // its initial state.
  void SetUp() override {
    kqconfig_test::SetUp();
    msgsrv_reset();
  }
};

// One value with its expected result. When rc is -1, the protocol and the numbers are placeholders
// that the loop does not compare.
struct nettype_case {
  const char *value;
  int32_t rc;
  const char *protocol;
  int32_t poll, conns, cls;
};

TEST_F(KqStruct, NettypeValues) {
  const nettype_case cases[] = {
      {"soctcp,2,100,NET", 0, "soctcp", 2, 100, 0},
      {"ipcshm", 0, "ipcshm", -1, -1, -1},
      {"kjsoctcp,,0x10,CPU", 0, "soctcp", -1, 16, 128},
      {"soctcp,1,50,-1", 0, "soctcp", 1, 50, -1},
      {"", 0, "", -1, -1, -1},
      {"tcp", -1, nullptr, 0, 0, 0},
      {"soctcp,1,50,cpu", -1, nullptr, 0, 0, 0},
      {"soctcp,-2", -1, nullptr, 0, 0, 0},
      {"soctcp,1x", -1, nullptr, 0, 0, 0},
      {"soctcp,1,50,NET,", -1, nullptr, 0, 0, 0},
      {"soctcp,99999999999", -1, nullptr, 0, 0, 0},
  };
  kqconfig_rec rec{};
  for (const auto &c : cases) {
    asf_names_rec e;
    int32_t poll, conns, cls;
    EXPECT_EQ(kqconfig_parse_nettype(0, c.value, &e, &poll, &conns, &cls, &rec), c.rc) << c.value;
    // These three are checked before the failed cases are skipped, because the parser fills them
    // even for a value it refuses.
    EXPECT_STREQ(e.server_type, "kj");
    EXPECT_EQ(e.version, 60);
    EXPECT_EQ(e.option, -1);
    if (c.rc != 0) continue;
    EXPECT_STREQ(e.protocol, c.protocol) << c.value;
    EXPECT_EQ(poll, c.poll) << c.value;
    EXPECT_EQ(conns, c.conns) << c.value;
    EXPECT_EQ(cls, c.cls) << c.value;
  }
}

TEST_F(KqStruct, NettypeReadFillsBothTablesAndRewriteWritesEachProtocolOnce) {
  kqconfig_rec rec{};
  std::string text = "NETTYPE soctcp,2,100,NET # first\nNETTYPE soctcp,3 # again\nNETTYPE ipcshm,,,CPU\n";
  ASSERT_EQ(read_text(text, &rec), 0);
  EXPECT_EQ(rec.conn_count, 3);
  // The two soctcp lines keep separate entries; repeats are dropped only when the lines are
  // written.
  EXPECT_EQ(rec.proto_count, 3);
  EXPECT_EQ(rec.conn_extra[0], -2);
  EXPECT_EQ(rec.conn_poll[1], 3);
  // 6 and 0 are the positions of soctcp and ipcshm in kqconfig_protocols; position 1 was not
  // configured, so its bit must stay clear.
  EXPECT_TRUE(kqconfig_bit(rec.seen, KQCONFIG_PARAM_COUNT + 6));  // soctcp
  EXPECT_TRUE(kqconfig_bit(rec.seen, KQCONFIG_PARAM_COUNT + 0));  // ipcshm
  EXPECT_FALSE(kqconfig_bit(rec.seen, KQCONFIG_PARAM_COUNT + 1));

  ASSERT_EQ(kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &rec), 0);
  std::string out = slurp(cfg());
  EXPECT_NE(out.find("NETTYPE         soctcp,2,100,NET # first\n"), std::string::npos) << out;
  // ipcshm stood on the third line but carries "# first", because the first NETTYPE line writes
  // all configured protocols with its own comment.
  EXPECT_NE(out.find("NETTYPE         ipcshm,,,CPU    # first\n"), std::string::npos) << out;
  // The second soctcp line loses to the first, whose entry set the printed bit.
  EXPECT_EQ(out.find("soctcp,3"), std::string::npos) << out;
}

TEST_F(KqStruct, EleventhNettypeIsIgnoredAndARefusalFailsTheRead) {
  kqconfig_rec rec{};
  std::string text;
  for (int i = 0; i < 11; i++) text += "NETTYPE soctcp," + std::to_string(i) + "\n";
  ASSERT_EQ(read_text(text, &rec), 0);
  EXPECT_EQ(rec.conn_count, 10);
  // The lines carry poll numbers 0 to 10, so 9 in the last slot shows that the tenth line was kept
  // and the eleventh dropped.
  EXPECT_EQ(rec.conn_poll[9], 9);

  testing::internal::CaptureStderr();
  // The record still holds ten entries from the read above. Full tables would skip the parse and
  // return 0, so this result also shows that a read starts with empty tables.
  EXPECT_EQ(read_text("NETTYPE tcp\n", &rec), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("NETTYPE value tcp"), std::string::npos) << err;
}

TEST_F(KqStruct, AliasesSplitCutAndJoin) {
  kqconfig_rec rec{};
  // The leading, doubled and trailing separators must not produce empty names, since an empty slot
  // would end the list early.
  char v1[] = ":alpha,,beta:";
  kqconfig_aliases(KQCONFIG_ALIASES_READ, v1, sizeof v1, &rec);
  EXPECT_STREQ(rec.aliases[0], "alpha");
  EXPECT_STREQ(rec.aliases[1], "beta");
  EXPECT_STREQ(rec.aliases[2], "");
  char out[100];
  kqconfig_aliases(KQCONFIG_ALIASES_PRINT, out, sizeof out, &rec);
  EXPECT_STREQ(out, "alpha,beta");

  char v2[] = "abcdefghijklmnopqrstuvwxyz,b";  // 26 characters: cut to 18
  kqconfig_aliases(KQCONFIG_ALIASES_READ, v2, sizeof v2, &rec);
  EXPECT_STREQ(rec.aliases[0], "abcdefghijklmnopqr");
  EXPECT_STREQ(rec.aliases[1], "b");

  std::string many;
  // Twelve names are offered for ten slots, so the last two are ignored.
  for (int i = 0; i < 12; i++) many += "name_number_" + std::to_string(i) + ",";
  kqconfig_aliases(KQCONFIG_ALIASES_READ, many.data(), (int32_t)many.size() + 1, &rec);
  EXPECT_STREQ(rec.aliases[9], "name_number_9");
  kqconfig_aliases(KQCONFIG_ALIASES_PRINT, out, sizeof out, &rec);
  // Ten names of 13 characters and nine commas make 139 characters, which the join cuts to 81
  // although out has room for 99.
  EXPECT_EQ(strlen(out), 81u);

  char v3[] = ",:";
  kqconfig_aliases(KQCONFIG_ALIASES_READ, v3, sizeof v3, &rec);
  // A text of separators alone empties the list by clearing the first slot, even though the slots
  // behind it still hold old names.
  EXPECT_STREQ(rec.aliases[0], "");
}

// DBSERVERALIASES given twice: the last line is the value, and the rewrite
// writes it once, at the place of the first line with that line's comment.
TEST_F(KqStruct, RepeatedAliasesAreRewrittenOnceAtTheFirstLine) {
  static kqconfig_rec rec;
  // A static record keeps its contents if the test is repeated in one process, so it is cleared
  // here.
  memset(&rec, 0, sizeof rec);
  ASSERT_EQ(read_text("DBSERVERALIASES one # first\nLOGSIZE 5\nDBSERVERALIASES two:three # second\n", &rec), 0);
  EXPECT_STREQ(rec.aliases[0], "two");
  EXPECT_STREQ(rec.aliases[1], "three");
  ASSERT_EQ(kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &rec), 0);
  const std::string out = slurp(cfg());
  // rfind with position 0 can match only at the start of the text, so this demands that the output
  // begins with these lines.
  EXPECT_EQ(out.rfind("DBSERVERALIASES two,three       # first\nLOGSIZE         5 ", 0), 0u) << out;
  // The search starts at 1 to step over the line already matched at position 0; a hit would be a
  // second DBSERVERALIASES line.
  EXPECT_EQ(out.find("DBSERVERALIASES", 1), std::string::npos) << out;
}

// Accepted rows list the values of options left out as well, such as num 1 and max -1. For refused
// rows only the message is compared. The last name has 19 characters, one more than allowed.
TEST_F(KqStruct, VpclassParse) {
  struct vp_case {
    const char *value;
    int32_t rc;
    int32_t num, max, aff_first, aff_last, flags;
    const char *message;  // a piece of the message on standard error
  } cases[] = {
      {"myclass,NUM=3,noage", 0, 3, -1, -1, 0, 1, nullptr},
      {"c,aff=2-5,noyield,max=7", 0, 1, 7, 2, 5, 2, nullptr},
      {"c,aff=4", 0, 1, -1, 4, 4, 0, nullptr},
      {"cpu,num=4,max=2", -1, 0, 0, 0, 0, 0, "below the number"},
      {"c,num=10001", -1, 0, 0, 0, 0, 0, "0 to 10000"},
      {"c,max=0", -1, 0, 0, 0, 0, 0, "1 to 10000"},
      {"c,aff=5-2", -1, 0, 0, 0, 0, 0, "affinity"},
      {"c,aff=-3", -1, 0, 0, 0, 0, 0, "affinity"},
      {"c,NOAGE", -1, 0, 0, 0, 0, 0, "unknown option"},
      {"abcdefghijklmnopqrs,num=1", -1, 0, 0, 0, 0, 0, "at most 18"},
  };
  for (const auto &c : cases) {
    kqconfig_vpclass e;
    testing::internal::CaptureStderr();
    int32_t rc = kqconfig_parse_vpclass(c.value, &e);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.rc) << c.value;
    if (c.rc == 0) {
      EXPECT_EQ(e.num, c.num) << c.value;
      EXPECT_EQ(e.max, c.max) << c.value;
      EXPECT_EQ(e.aff_first, c.aff_first) << c.value;
      EXPECT_EQ(e.aff_last, c.aff_last) << c.value;
      EXPECT_EQ(e.flags, c.flags) << c.value;
      // An accepted value must leave standard error empty.
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << c.value << ": " << err;
    }
  }
}

// Conflicts are tried in both orders, because a parameter before its class is refused by the
// VPCLASS read and one after it by the guard. The last row shows that an aio class does not block
// the cpu parameters.
TEST_F(KqStruct, VpclassReadRules) {
  struct read_case {
    const char *text;
    int32_t rc;
    const char *message;
  } cases[] = {
      {"VPCLASS cpu,num=4\n", 0, nullptr},
      {"VPCLASS cpu,num=4\nVPCLASS cpu,num=2\n", -1, "more than once"},
      {"VPCLASS x\nVPCLASS x\n", -1, "more than once"},
      {"NOAGE 1\nVPCLASS cpu\n", -1, "cpu VPCLASS"},
      {"VPCLASS cpu\nAFF_NPROCS 2\n", -1, "cpu VPCLASS"},
      {"NUMAIOVPS 2\nVPCLASS aio\n", -1, "aio VPCLASS"},
      {"VPCLASS aio,num=3\nNUMAIOVPS 2\n", -1, "aio VPCLASS"},
      {"VPCLASS aio,num=3\nNUMCPUVPS 2\n", 0, nullptr},
  };
  for (const auto &c : cases) {
    // A fresh record for each case keeps classes and seen bits of one case from causing a refusal
    // in the next.
    kqconfig_rec rec{};
    testing::internal::CaptureStderr();
    int32_t rc = read_text(c.text, &rec);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.rc) << c.text;
    if (c.message) {
      EXPECT_NE(err.find(c.message), std::string::npos) << c.text << err;
    }
  }
  kqconfig_rec rec{};
  ASSERT_EQ(read_text("VPCLASS cpu,num=4\nVPCLASS aio,num=3\nVPCLASS other,noage\n", &rec), 0);
  EXPECT_EQ(rec.vpclass_count, 3);
  EXPECT_EQ(rec.numcpuvps, 4);
  EXPECT_EQ(rec.numaiovps, 3);

  std::string many;
  // The names c0 to c128 all differ, so the limit on the number of classes is reached and not the
  // check for repeated names.
  for (int i = 0; i < 129; i++) many += "VPCLASS c" + std::to_string(i) + "\n";
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_text(many, &rec), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("at most 128"), std::string::npos);
}

TEST_F(KqStruct, VpclassRewriteKeepsTheLineAndDropsTheProcessorParameters) {
  kqconfig_rec rec{};
  ASSERT_EQ(read_text("VPCLASS cpu,num=4 # mine\n", &rec), 0);
  ASSERT_EQ(kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &rec), 0);
  std::string out = slurp(cfg());
  EXPECT_NE(out.find("VPCLASS         cpu,num=4       # mine\n"), std::string::npos) << out;
  for (const char *p : {"NUMCPUVPS", "NOAGE ", "AFF_SPROC", "AFF_NPROCS"})
    EXPECT_EQ(out.find(p), std::string::npos) << p;
  // A cpu class marks just its own four parameters as printed, so NUMAIOVPS must still appear in
  // the output.
  EXPECT_NE(out.find("NUMAIOVPS"), std::string::npos);
}

TEST_F(KqStruct, LangmapStoresARepeatedPairOnce) {
  kqconfig_rec rec{};
  ASSERT_EQ(read_text("KQLANGMAP en_us-iso8859\nKQLANGMAP en_us-iso8859\nKQLANGMAP --de-x-y\n", &rec), 0);
  // Three lines give two pairs, which holds only if the table is empty when the read begins.
  // "--de-x-y" loses its leading dashes and splits at the next one, so the map keeps its inner
  // "-".
  EXPECT_EQ(kqconfig_langmap_count(), 2);
  EXPECT_EQ(kqconfig_langmap_find("de", "x-y"), 1);
}

TEST_F(KqStruct, CaseFoldedCompare) {
  EXPECT_EQ(text_ncase_compare("NUM=3", "num=", 4), 0);
  // "B" folds to 98, which is above 97 for "a"; unfolded, its code 66 would give 1.
  EXPECT_EQ(text_ncase_compare("a", "B", 1), -1);
  EXPECT_EQ(text_ncase_compare("[", "a", 1), -1);  // '[' is not folded
  // The length runs past both texts, so the result relies on the stop at the NUL.
  EXPECT_EQ(text_ncase_compare("ab", "ab", 10), 0);
}

}  // namespace
