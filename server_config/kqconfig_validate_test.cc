/*
 * Checks the validator by writing configuration text, reading it into a record through the fixture
 * and comparing return code, captured messages and changed fields. Most cases start from the
 * defaults plus a few overriding lines. The table sizes are process-wide, so a test validates its
 * record before it looks at the tables or the estimate. Standard error is captured around each
 * validation, while tests of server names capture standard output themselves.
 */
#include "server_config/kqconfig_validate.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "server_config/kqconfig_test_env.h"
#include "server_config/msgsrv.h"

namespace {

struct KqValidate : kqconfig_test {
  void SetUp() override {
    kqconfig_test::SetUp();
    // The message service client keeps its state in a global, so a connection or failure from an
    // earlier test is dropped here.
    msgsrv_reset();
  }
  // The defaults with a server name, read through the template.
  kqconfig_rec defaults(const std::string &extra = "") {
    kqconfig_rec rec{};
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(read_text("DBSERVERNAME demo\n" + extra, &rec), 0);
    return rec;
  }
  // err is replaced on each call, so one string can serve several validations in a test.
  int32_t validate(kqconfig_rec *rec, int32_t report, std::string *err) {
    testing::internal::CaptureStderr();
    int32_t rc = kqconfig_validate(report, rec);
    *err = testing::internal::GetCapturedStderr();
    return rc;
  }
};

TEST_F(KqValidate, DefaultsPassWithTheirTablesAndEstimate) {
  kqconfig_rec rec = defaults();
  std::string err;
  ASSERT_EQ(validate(&rec, 1, &err), 0) << err;
  // The table sizes belong to the process, so these lines must follow the validation of rec and
  // precede the next one.
  EXPECT_EQ(kqconfig_lock_table(), 2048);
  EXPECT_EQ(kqconfig_lock_mask(), 2047);
  EXPECT_EQ(kqconfig_buffer_table(), 1024);
  EXPECT_EQ(kqconfig_third_table(), 64);
  EXPECT_EQ(kqconfig_shm_estimate_kb(&rec), 3204);

  kqconfig_rec net = defaults("NETTYPE soctcp,1,50\n");
  ASSERT_EQ(validate(&net, 0, &err), 0) << err;
  // 3204 as above plus 50 connections at 128 KB each, 6400.
  EXPECT_EQ(kqconfig_shm_estimate_kb(&net), 9604);
  // A NETTYPE without connections gets 50 from the validation.
  kqconfig_rec bare = defaults("NETTYPE soctcp\n");
  ASSERT_EQ(validate(&bare, 0, &err), 0) << err;
  EXPECT_EQ(bare.conn_poll[0], 1);
  EXPECT_EQ(bare.conn_conns[0], 50);
  EXPECT_EQ(kqconfig_shm_estimate_kb(&bare), 9604);
}

TEST_F(KqValidate, TableSizes) {
  EXPECT_EQ(kqconfig_lock_table_size(100000), 32768);  // 100000/16 + 20480 = 26730
  // The four sizes from here up to 73728 sit on both sides of the points where the formula
  // changes.
  EXPECT_EQ(kqconfig_lock_table_size(8191), 8192);
  EXPECT_EQ(kqconfig_lock_table_size(8192), 8192);    // 2048 + 6144
  EXPECT_EQ(kqconfig_lock_table_size(73728), 32768);  // 4608 + 20480 = 25088
  EXPECT_EQ(kqconfig_pow2(0), 1u);
  EXPECT_EQ(kqconfig_pow2(1), 1u);
  EXPECT_EQ(kqconfig_pow2(1025), 2048u);
  kqconfig_rec rec = defaults("LOCKS 100000\n");
  std::string err;
  // 100000 locks pass through the whole validation here, which shows that the process-wide table
  // takes the computed size.
  ASSERT_EQ(validate(&rec, 0, &err), 0);
  EXPECT_EQ(kqconfig_lock_table(), 32768);
}

struct failing_case {
  const char *extra;
  const char *message;  // a piece of the message written with reporting on
};

// Each row runs twice, silent and then reporting. Both runs must fail; only the second may write.
// Checks that write even with reporting off cannot be rows here and have their own test.
TEST_F(KqValidate, FailingChecksReportOnlyWithTheFlag) {
  const failing_case cases[] = {
      {"LOGSMAX 5\nLOGFILES 6\n", "LOGFILES 6 is above LOGSMAX 5"},
      {"ROOTSIZE 2097151\nROOTOFFSET 1\n", "root chunk ends at"},
      {"MIRROR 1\nMIRROROFFSET 2097000\nROOTSIZE 200\nMIRRORPATH /m\n", "mirror root chunk"},
      {"LOCKS 1999\n", "LOCKS 1999 is outside 2000 to 8000000"},
      {"BUFFERS 99\n", "BUFFERS 99"},
      {"SERVERNUM 300\n", "SERVERNUM 300"},
      {"DEADLOCK_TIMEOUT -1\n", "DEADLOCK_TIMEOUT -1"},
      {"SINGLE_CPU_VP 1\nNUMCPUVPS 2\n", "NUMCPUVPS is above 1"},
      {"SINGLE_CPU_VP 1\nVPCLASS cpu\nVPCLASS mine\nVPCLASS more\n", "other than cpu and aio"},
      {"FILLFACTOR 0\n", "FILLFACTOR 0"},
      {"LTXHWM 70\nLTXEHWM 60\n", "LTXEHWM is below LTXHWM"},
      {"ONDBSPACEDOWN 3\n", "ONDBSPACEDOWN 3 is outside 0 to 2"},
      {"LBU_PRESERVE 2\n", "LBU_PRESERVE 2"},
      {"DIRECTIVES 2\n", "DIRECTIVES 2"},
      {"OPCACHEMAX 4194305\n", "OPCACHEMAX 4194305"},
      {"OPT_GOAL 1\n", "OPT_GOAL 1"},
  };
  for (const auto &c : cases) {
    std::string err;
    kqconfig_rec quiet = defaults(c.extra);
    EXPECT_EQ(validate(&quiet, 0, &err), -1) << c.extra;
    EXPECT_EQ(err, "") << c.extra;
    // A fresh record, because the silent run may already have corrected fields of the first one.
    kqconfig_rec loud = defaults(c.extra);
    EXPECT_EQ(validate(&loud, 1, &err), -1) << c.extra;
    // Only a piece is looked for, so other messages may be written beside it.
    EXPECT_NE(err.find(c.message), std::string::npos) << c.extra << ": " << err;
  }
  // The 49983 message comes once, for the first other class.
  kqconfig_rec rec = defaults("SINGLE_CPU_VP 1\nVPCLASS mine\nVPCLASS more\n");
  std::string err;
  validate(&rec, 1, &err);
  // Equal first and last positions mean that the text does not occur twice, though two classes
  // break the rule.
  EXPECT_EQ(err.find("other than cpu"), err.rfind("other than cpu"));
}

TEST_F(KqValidate, ServerNamesGoToStandardOutput) {
  // A leading underscore, a leading digit and a hyphen inside the name each break the identifier
  // rule in a different way.
  for (const char *name : {"_srv", "9srv", "a-b"}) {
    kqconfig_rec rec = defaults();
    // Written straight into the record, so the outcome does not depend on how the reader treats
    // such a name.
    strcpy(rec.dbservername, name);
    testing::internal::CaptureStdout();
    std::string err;
    EXPECT_EQ(validate(&rec, 1, &err), -1) << name;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string(name) + " is not a valid server name"), std::string::npos) << out;
  }
  // "ok_1" is valid and "2bad" starts with a digit, so one alias is enough to fail, and silently
  // with reporting off.
  kqconfig_rec rec = defaults("DBSERVERALIASES ok_1,2bad\n");
  std::string err;
  testing::internal::CaptureStdout();
  EXPECT_EQ(validate(&rec, 0, &err), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(kqconfig_is_identifier(""), 1);
  EXPECT_EQ(kqconfig_is_identifier(nullptr), 1);
  EXPECT_EQ(kqconfig_is_identifier("a_9Z"), 1);
}

TEST_F(KqValidate, OverlapAndMemoryChangeAreWrittenEvenWithReportingOff) {
  // The root covers 0 up to 200 and the mirror 100 up to 300 of the same path.
  kqconfig_rec rec = defaults("MIRROR 1\nROOTPATH /dev/x\nMIRRORPATH /dev/x\nROOTOFFSET 0\nMIRROROFFSET 100\nROOTSIZE 200\n");
  std::string err;
  EXPECT_EQ(validate(&rec, 0, &err), -1);
  EXPECT_NE(err.find("overlap"), std::string::npos) << err;
  // The mirror starts exactly where the root ends, which is allowed.
  kqconfig_rec apart =
      defaults("MIRROR 1\nROOTPATH /dev/x\nMIRRORPATH /dev/x\nROOTOFFSET 0\nMIRROROFFSET 200\nROOTSIZE 200\n");
  EXPECT_EQ(validate(&apart, 0, &err), 0) << err;

  // One processor and no query count need at least 256 KB, so 100 is raised to 256, and that
  // memory holds 256 / 128 = 2 queries.
  kqconfig_rec ds = defaults("DS_TOTAL_MEMORY 100\nNUMCPUVPS 1\nDS_MAX_QUERIES -1\n");
  EXPECT_EQ(validate(&ds, 0, &err), 0);
  EXPECT_EQ(ds.ds_total_memory, 256);
  EXPECT_NE(err.find("DS_TOTAL_MEMORY 100 is changed to 256"), std::string::npos) << err;
  EXPECT_EQ(ds.ds_max_queries, 2);
}

TEST_F(KqValidate, CorrectionsAndDerivedValues) {
  // Most values lie just past a limit, such as LOGBUFF 7 below 8 or LRUBUFFS 65 above 64. All of
  // them have a fallback, so the validation must still return 0.
  kqconfig_rec rec = defaults(
      "ON_RECVRY_THREADS 0\nOFF_RECVRY_THREADS 0\nLOGBUFF 7\nPHYSBUFF 3\nLRUS -1\nMULTIPROCESSOR 1\nNUMCPUVPS 6\n"
      "LRUBUFFS 65\nLRUPOLICY 32\nLRU_MIN_DIRTY 101\nLRU_MAX_DIRTY -1\nPHYSFILE 0\nLOGSIZE 0\nROOTSIZE 24000\n"
      "SHMVIRTSIZE 0\nSHMADD 100\nRA_PAGES -1\nRA_THRESHOLD 20\nMAX_PDQPRIORITY 200\nBAR_NB_XPORT_COUNT 3\n"
      "BAR_XFER_BUF_SIZE 0\nBAR_MAX_BACKUP 32767\nBAR_RETRY 32767\nBAR_DEBUG -1\nSHMTOTAL 20000\n");
  std::string err;
  ASSERT_EQ(validate(&rec, 0, &err), 0) << err;
  EXPECT_EQ(rec.on_recvry_threads, 1);
  EXPECT_EQ(rec.off_recvry_threads, 10);
  EXPECT_EQ(rec.logbuff, 64);
  EXPECT_EQ(rec.physbuff, 64);
  // The automatic value on a multiprocessor is the processor count when that is above 4.
  EXPECT_EQ(rec.lrus, 6);
  EXPECT_EQ(rec.lrubuffs, 16);
  EXPECT_EQ(rec.lrupolicy, 0);
  EXPECT_EQ(rec.lru_min_dirty, 50);
  EXPECT_EQ(rec.lru_max_dirty, 60);
  EXPECT_EQ(rec.physfile, 1200);
  EXPECT_EQ(rec.logsize, 24000 / 4 / 6);
  EXPECT_EQ(rec.shmvirtsize, 100);  // SHMADD before its own correction
  EXPECT_EQ(rec.shmadd, 1024);
  EXPECT_EQ(rec.ra_pages, 8);
  // The configured 20 exceeds the 8 pages derived just before, so half of the pages is used.
  EXPECT_EQ(rec.ra_threshold, 4);
  EXPECT_EQ(rec.max_pdqpriority, 100);
  EXPECT_EQ(rec.bar_nb_xport_count, 10);
  EXPECT_EQ(rec.bar_xfer_buf_size, 15);
  EXPECT_EQ(rec.bar_max_backup, 4);
  EXPECT_EQ(rec.bar_retry, 1);
  EXPECT_EQ(rec.bar_debug, 0);
  // SHMTOTAL 20000 less the estimate.
  EXPECT_EQ(rec.ds_total_memory, 20000 - kqconfig_shm_estimate_kb(&rec));
  // The memory was derived rather than changed from a configured amount, so not even message 1550
  // appears.
  EXPECT_EQ(err, "");
}

// The same text gives different records depending on the report flag.
TEST_F(KqValidate, LogicalLogHoldsOnlyWhenReporting) {
  kqconfig_rec quiet = defaults("LOGFILES 2\nCLEANERS 0\n");
  std::string err;
  ASSERT_EQ(validate(&quiet, 0, &err), 0);
  EXPECT_EQ(quiet.logfiles, 2);
  EXPECT_EQ(quiet.cleaners, 0);
  kqconfig_rec loud = defaults("LOGFILES 2\nCLEANERS 0\n");
  ASSERT_EQ(validate(&loud, 1, &err), 0);
  EXPECT_EQ(loud.logfiles, 3);
  // LOGSMAX stays at 6, since it is already above the raised LOGFILES.
  EXPECT_EQ(loud.logsmax, 6);
  EXPECT_EQ(loud.cleaners, 1);
}

TEST_F(KqValidate, NoLogFilesDoesNotDivideByZero) {
  // With reporting off LOGFILES stays 0, so the guard before the LOGSIZE division is what is
  // tested.
  kqconfig_rec rec = defaults("LOGFILES 0\nLOGSIZE 0\n");
  std::string err;
  ASSERT_EQ(validate(&rec, 0, &err), 0);
  EXPECT_EQ(rec.logsize, 0);
}

}  // namespace
