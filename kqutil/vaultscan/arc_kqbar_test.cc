// The XBSA input: whole check runs of the program reading a generated archive
// stored as backup objects of the test service (xbsa/), listed in a
// hand-written boot file; the refusals of the library, the boot file and the
// data block; the service's call order; the boot-file line reader.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "kqutil/vaultscan/arc_kqbar.h"
#include "kqutil/vaultscan/arc_scan_test_util.h"
#include "xbsa/xbsa_api.h"

namespace {

// Blocks of 60 KB, the block size of XBSA input when none is configured.
const char kDesc[] = R"({"version": 7, "block_kb": 60, "tape_blocks": %d,
 "logs": [{"number": 1, "size": 10, "used": 3}],
 "dbspaces": [
  {"name": "rootdbs", "chunks": [{"size": 300, "path": "/dev/root"}],
   "tables": [{"database": "stores", "table": "customer", "extents": [16, 8], "used": 20}]},
  {"name": "data2", "chunks": [{"size": 100}],
   "tables": [{"table": "orders", "extents": [40, 30], "used": 50}]}]%s})";

// kDesc is itself the format string, so a literal percent sign added to it would be read as a
// conversion. The extra text lands between the dbspaces list and the closing brace, so it has to
// begin with a comma to keep the JSON valid.
std::string desc(int tape_blocks = 0, const std::string &extra = "") {
  char buf[2048];
  snprintf(buf, sizeof buf, kDesc, tape_blocks, extra.c_str());
  return buf;
}

// The call names of the service's log, runs of BSAGetData counted as one.
std::vector<std::string> call_order(const std::string &xlog) {
  std::vector<std::string> calls;
  std::istringstream in(xlog);
  std::string line;
  while (std::getline(in, line)) {
    // A log line without a space makes find return npos, and the whole line is then taken as the
    // name.
    std::string name = line.substr(0, line.find(' '));
    // The number of blocks depends on the archive's size, so a run of reads becomes one entry and
    // the expected lists stay fixed. Runs parted by another call stay separate, which the test
    // with two units relies on.
    if (name == "BSAGetData" && !calls.empty() && calls.back() == name) continue;
    calls.push_back(name);
  }
  return calls;
}

// Each test gets its own object store, service log and boot file below dir_. A test first puts
// objects in with store, then calls xbsa_run, and afterwards compares the checker's log() with the
// service's xlog().
class XbsaRun : public arc_dir_test {
 protected:
  void SetUp() override {
    arc_dir_test::SetUp();
    store_ = dir_ + "/store";
    xlog_ = dir_ + "/xbsa.log";
    boot_ = dir_ + "/zqbar.1";
    mkdir(store_.c_str(), 0700);
  }
  // Stores a file as the object of path name /space/path/n with copy id (l, r).
  void store(const std::string &file, const std::string &key) {
    // The key is space_path_component.left.right: a boot line "rootdbs bkp R 0 42 1 7 8" finds its
    // object under rootdbs_bkp_1.7.8.
    std::filesystem::copy_file(file, store_ + "/" + key, std::filesystem::copy_options::overwrite_existing);
  }
  // The boot text is written anew for each run. An empty library leaves BAR_BSALIB_PATH out of the
  // configuration, so that the default library path is exercised.
  arc_run_result xbsa_run(const std::string &boot, const std::string &cfg_extra = "",
                          std::map<std::string, std::string> env = {}, const std::string &library = XBSA_LIBRARY) {
    arc_test_write(boot_, boot);
    // cfg_extra comes last because a case may repeat a setting: the missing boot file is tested
    // with a second VS_ZQBAR line, whose path is the one expected in the messages.
    config("VS_ZQBAR " + boot_ + "\nVS_ACTIONID 42\n" +
           (library.empty() ? std::string() : "BAR_BSALIB_PATH " + library + "\n") + cfg_extra);
    // emplace leaves an entry that the caller has already put in env unchanged.
    env.emplace("XBSA_TEST_STORE", store_);
    env.emplace("XBSA_TEST_LOG", xlog_);
    return run({"-b", "-s"}, env);
  }
  std::string xlog() const { return arc_test_read(xlog_); }

  std::string store_, xlog_, boot_;
};

TEST_F(XbsaRun, ACleanArchiveFromOneObjectPassesInTheServiceCallOrder) {
  std::string archive = arc_test_generate(dir_, desc(), "clean");
  store(archive, "rootdbs_bkp_1.7.8");
  arc_run_result r = xbsa_run("rootdbs bkp R 0 42 1 7 8 x y z\n");
  std::string l = log();
  EXPECT_EQ(r.status, 0) << r.out << l << xlog();
  EXPECT_EQ(arc_count_lines(l, "ERROR"), 0) << l;
  EXPECT_NE(l.find("Archive Validation Passed"), std::string::npos) << l;
  EXPECT_NE(l.find("STATUS: Tables/Fragments validated:\t4\n"), std::string::npos) << l;
  std::string x = xlog();
  // The comparison is exact, so an additional call at the end, or a second BSAInit, fails the test
  // as much as a missing one.
  std::vector<std::string> want{"BSAQueryApiVersion", "BSAInit",   "BSABeginTxn", "BSAGetObject",
                                "BSAGetData",         "BSAEndData", "BSAEndTxn"};
  EXPECT_EQ(call_order(x), want) << x;
  EXPECT_NE(x.find("BSAInit token=none owner=TAVERLIN/taverlin env=KQBAR_BOOT=YES rc=0\n"), std::string::npos) << x;
  // The 60 KB block is 60 * 1024 = 61440 bytes, and BSAGetObject itself already delivers the first
  // full block. Fields 1, 2 and 6 of the boot line form the path, and fields 7 and 8 the copy id
  // 7.8.
  EXPECT_NE(x.find("BSAGetObject handle=1 owner=TAVERLIN/taverlin space=/rootdbs path=/rootdbs/bkp/1 resource=R "
                   "copy=7.8 copytype=3 type=4 status=1 buffer=61440 rc=14 bytes=61440\n"),
            std::string::npos)
      << x;
  EXPECT_NE(x.find("BSAGetData handle=1 buffer=61440 rc=18 bytes="), std::string::npos) << x;
  EXPECT_NE(x.find("BSAEndTxn handle=1 vote=2 rc=0\n"), std::string::npos) << x;
  EXPECT_EQ(x.find("rc=25"), std::string::npos) << x;
}

TEST_F(XbsaRun, TheLinesOfTheActionAreTheUnitsInFileOrder) {
  // Two tapes of the archive as two objects, a line of another action
  // between them and a line of the action whose object is missing.
  std::string archive = arc_test_generate(dir_, desc(4), "two");
  // The archive must fall into exactly two files: with a third one, the two objects stored below
  // would not be the whole archive.
  ASSERT_TRUE(arc_test_exists(archive + ".2"));
  ASSERT_FALSE(arc_test_exists(archive + ".3"));
  store(archive + ".1", "s_p_1.1.1");
  store(archive + ".2", "s_p_2.1.2");
  // The object of action 41 does exist in the store, so its absence from the service log comes
  // from the choice of lines by action id and not from a failed lookup.
  store(archive + ".1", "s_p_9.9.9");
  arc_run_result r = xbsa_run(
      "s p R 0 42 1 1 1\n"
      "s p R 0 41 9 9 9\n"
      "s p R 0 42 2 1 2\n");
  std::string l = log();
  EXPECT_EQ(r.status, 0) << r.out << l << xlog();
  EXPECT_NE(l.find("Archive Validation Passed"), std::string::npos) << l;
  std::string x = xlog();
  EXPECT_NE(x.find("path=/s/p/1 resource=R copy=1.1 "), std::string::npos) << x;
  EXPECT_NE(x.find("path=/s/p/2 resource=R copy=1.2 "), std::string::npos) << x;
  EXPECT_EQ(x.find("path=/s/p/9"), std::string::npos) << x;
  // The library is queried and initialised once for both units, while each unit has a complete
  // transaction of its own. The second BSABeginTxn comes after the first BSAEndTxn, as the service
  // refuses a nested one.
  std::vector<std::string> want{"BSAQueryApiVersion", "BSAInit",      "BSABeginTxn", "BSAGetObject", "BSAGetData",
                                "BSAEndData",         "BSAEndTxn",    "BSABeginTxn", "BSAGetObject", "BSAGetData",
                                "BSAEndData",         "BSAEndTxn"};
  EXPECT_EQ(call_order(x), want) << x;
}

TEST_F(XbsaRun, ACorruptArchiveFailsAndAMissingObjectEndsItsUnitOnly) {
  // The generator drops the page at address 0x100019, and the checker must name that same page,
  // printed with eight digits as 0x00100019.
  std::string archive =
      arc_test_generate(dir_, desc(0, R"(, "corruptions": [{"kind": "drop", "addr": "0x100019"}])"), "bad");
  store(archive, "a_b_1.0.0");
  arc_run_result r = xbsa_run("a b R 0 42 7 0 0\na b R 0 42 1 0 0\n");
  std::string l = log();
  EXPECT_EQ(r.status, 1) << l;
  EXPECT_NE(l.find("missing physical page 0x00100019\n"), std::string::npos) << l;
  EXPECT_NE(l.find("Archive Validation Failed.\n"), std::string::npos) << l;
  // The first line's object is not stored: its unit ends, the next is read.
  EXPECT_NE(l.find("ERROR: BSAGetObject rc = 17 \n"), std::string::npos) << l;
  // Both requests must appear in the service log: component 7, which is not stored, and then
  // component 1, which delivers its first block. This proves that the missing object was asked for
  // and that the input went on after it. The copy id 0.0 is an ordinary value here.
  std::string x = xlog();
  EXPECT_NE(x.find("BSAGetObject handle=1 owner=TAVERLIN/taverlin space=/a path=/a/b/7"), std::string::npos) << x;
  EXPECT_NE(x.find("path=/a/b/1 resource=R copy=0.0 copytype=3 type=4 status=1 buffer=61440 rc=14"),
            std::string::npos)
      << x;
}

// The object a_b_1.0.0 is stored for all cases, so a run fails because of the setting its case
// changes and not for want of data.
TEST_F(XbsaRun, RefusalsEndTheInputWithTheirMessages) {
  std::string archive = arc_test_generate(dir_, desc(), "ok");
  store(archive, "a_b_1.0.0");
  std::string inst = dir_ + "/inst";
  // The sizes sit just past their limits or follow from the block. The name abcdefghijklmnopqrs
  // has 19 characters where 18 are allowed. The long line has 17 + 1100 = 1117 characters against
  // 1023. VS_TAPEBLOCK 8 gives a buffer of 8192 bytes, and the faulty service reports 12288, which
  // is 4096 more. VS_TAPEBLOCK 64 gives 65536, one more than 16 bits can hold.
  struct {
    const char *what;
    std::string library, boot, cfg;
    std::map<std::string, std::string> env;
    std::vector<std::string> texts;
  } cases[] = {
      {"a relative library path", "lib/libbsa.so", "a b R 0 42 1 0 0\n", "", {},
       {"CRITICAL ERROR: XBSA library path lib/libbsa.so is not absolute\n", "ERROR: Unable to load dynamic library\n"}},
      {"a missing library", "/nonexistent/libbsa.so", "a b R 0 42 1 0 0\n", "", {},
       {"CRITICAL ERROR: XBSA Load DLL failed for /nonexistent/libbsa.so\n",
        "ERROR: Unable to load dynamic library\n"}},
      {"the default library under TAVERLINDIR", "", "a b R 0 42 1 0 0\n", "", {{"TAVERLINDIR", inst}},
       {"CRITICAL ERROR: XBSA Load DLL failed for " + inst + "/bin/libbsa.so\n"}},
      {"a library without BSASendData", XBSA_NOSEND_LIBRARY, "a b R 0 42 1 0 0\n", "", {},
       {"CRITICAL ERROR: bar_loadXBSA: NT_GetProcAddress failed for BSASendData, error = 127\n",
        "ERROR: Unable to load dynamic library\n"}},
      {"a missing boot file", XBSA_LIBRARY, "", "VS_ZQBAR " + dir_ + "/nozqbar\n", {},
       {"ERROR: Failed to open file(" + dir_ + "/nozqbar) error(2).\n", "ERROR: Could not find action id 42 \n"}},
      {"an over-long boot-file field", XBSA_LIBRARY, "abcdefghijklmnopqrs b R 0 42 1 0 0\n", "", {},
       {"ERROR: Boot file line 1 refused: field 1 is longer than 18 characters\n"}},
      {"an over-long resource type", XBSA_LIBRARY, "a b RESOUR 0 42 1 0 0\n", "", {},
       {"ERROR: Boot file line 1 refused: field 3 is longer than 5 characters\n"}},
      {"an over-long boot-file line", XBSA_LIBRARY, "a b R 0 42 1 0 0 " + std::string(1100, 'x') + "\n", "", {},
       {"ERROR: Boot file line 1 refused: longer than 1023 characters\n"}},
      {"a count above the buffer", XBSA_LIBRARY, "a b R 0 42 1 0 0\n", "VS_TAPEBLOCK 8\n",
       {{"XBSA_TEST_FAULT", "overcount"}}, {"ERROR: XBSA delivered 12288 bytes into a block of 8192 bytes\n"}},
      {"a block size of 65536", XBSA_LIBRARY, "a b R 0 42 1 0 0\n", "VS_TAPEBLOCK 64\n", {},
       {"ERROR: Block size of 65536 bytes is too large for XBSA input: it must be below 65536 bytes\n"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The working directory is made anew and the log removed, because the log is opened for
    // appending: messages left from the case before could otherwise satisfy or spoil the searches
    // below.
    w32_test_remove_tree(work_);
    mkdir(work_.c_str(), 0700);
    unlink(log_.c_str());
    arc_run_result r = xbsa_run(c.boot, c.cfg, c.env, c.library);
    std::string l = log();
    EXPECT_NE(r.status, 0) << l;
    // A nonzero status is not enough: the log must not claim a passed validation either.
    EXPECT_EQ(l.find("Archive Validation Passed"), std::string::npos) << l;
    for (const std::string &t : c.texts) EXPECT_NE(l.find(t), std::string::npos) << t << "\n" << l;
  }
}

// The service keeps the call order: a call out of turn is refused and
// changes nothing.
TEST(XbsaService, CallsOutOfOrderGiveTheStateError) {
  // The library is opened directly, without the driver, so that calls can be made in orders the
  // driver does not use.
  void *m = dlopen(XBSA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(m, nullptr) << dlerror();
  auto init = (xbsa_init_fn)dlsym(m, "BSAInit");
  auto begin = (xbsa_begin_txn_fn)dlsym(m, "BSABeginTxn");
  auto get_data = (xbsa_get_data_fn)dlsym(m, "BSAGetData");
  auto end_data = (xbsa_end_data_fn)dlsym(m, "BSAEndData");
  auto end_txn = (xbsa_end_txn_fn)dlsym(m, "BSAEndTxn");
  auto terminate = (xbsa_terminate_fn)dlsym(m, "BSATerminate");
  ASSERT_TRUE(init && begin && get_data && end_data && end_txn && terminate);
  xbsa_object_owner owner = {};
  // The environment is an array of non-const char pointers ended by a null, hence the writable
  // copy of the string.
  char env0[] = "KQBAR_BOOT=YES";
  char *env[] = {env0, nullptr};
  uint32_t h = 0;
  // No handle has been given out before BSAInit, so this is a wrong handle and not a wrong state.
  // The same distinction returns below with h + 1 after a successful BSAInit.
  EXPECT_EQ(begin(1), XBSA_RC_INVALID_HANDLE);
  ASSERT_EQ(init(&h, nullptr, &owner, env), XBSA_RC_SUCCESS);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(init(&h, nullptr, &owner, env), XBSA_RC_STATE_ERROR);
  EXPECT_EQ(end_txn(h, XBSA_VOTE_ABORT), XBSA_RC_STATE_ERROR);
  EXPECT_EQ(begin(h + 1), XBSA_RC_INVALID_HANDLE);
  ASSERT_EQ(begin(h), XBSA_RC_SUCCESS);
  EXPECT_EQ(begin(h), XBSA_RC_STATE_ERROR);
  xbsa_data_block b = {};
  // A transaction is open here but no object has been requested, so there is no data to fetch or
  // to end, and the session cannot be terminated yet.
  EXPECT_EQ(get_data(h, &b), XBSA_RC_STATE_ERROR);
  EXPECT_EQ(end_data(h), XBSA_RC_STATE_ERROR);
  EXPECT_EQ(terminate(h), XBSA_RC_STATE_ERROR);
  // These two successes show that the refused calls before them left the transaction and the
  // session as they were.
  EXPECT_EQ(end_txn(h, XBSA_VOTE_ABORT), XBSA_RC_SUCCESS);
  EXPECT_EQ(terminate(h), XBSA_RC_SUCCESS);
  dlclose(m);
}

TEST(BootLine, FieldsAreReadWithTheirLimits) {
  // The first line holds 18 letters in field 1 and the largest int32 in field 8, both still
  // accepted; one letter more, or 2147483648, is refused. The third line shows that runs of blanks
  // and tabs count as one separator and that words after field 11 are ignored. The last has 17 +
  // 1010 = 1027 characters and also an over-long field 9: the reason given is the line's length,
  // so that check comes first.
  struct {
    std::string line;
    int32_t result;
    const char *why;
  } cases[] = {
      {"abcdefghijklmnopqr s2 RT 1 42 3 -7 2147483647 aaaaaaaaaaaaaaaaaaa b c", 0, ""},
      {"a b R 1 42 3 4 5", 0, ""},
      {"\ta  b\tR 1 42 3 4 5 x y z extra words", 0, ""},
      {"abcdefghijklmnopqrs b R 1 42 3 4 5", -1, "field 1 is longer than 18 characters"},
      {"a b RESOUR 1 42 3 4 5", -1, "field 3 is longer than 5 characters"},
      {"a b R 1 42 3 4 5 x y 12345678901234567890", -1, "field 11 is longer than 19 characters"},
      {"a b R 1 4x2 3 4 5", -1, "field 5 is not a 32-bit decimal number"},
      {"a b R 1 42 3 4 2147483648", -1, "field 8 is not a 32-bit decimal number"},
      {"a b R 1 - 3 4 5", -1, "field 5 is not a 32-bit decimal number"},
      {"a b R 1 42 3 4", -1, "it has 7 of the 8 fields needed"},
      {"", -1, "it has 0 of the 8 fields needed"},
      {"a b R 1 42 3 4 5 " + std::string(1010, 'x'), -1, "longer than 1023 characters"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    arc_boot_line out;
    char why[96] = "";
    // The line is passed by pointer and length, as the reader does not count on a closing NUL.
    EXPECT_EQ(arc_boot_parse_line(c.line.data(), c.line.size(), &out, why, sizeof why), c.result);
    // On success the text in why is left unchecked, as the reader promises a reason with -1.
    if (c.result != 0) {
      EXPECT_STREQ(why, c.why);
    }
  }
  // The structure is deliberately not cleared here: field 11 is missing from the line, so the
  // empty extra[2] expected below has to be set by the reader itself.
  arc_boot_line out;
  char why[96];
  std::string l = "abcdefghijklmnopqr s2 RT 1 42 3 -7 2147483647 aaaaaaaaaaaaaaaaaaa b";
  ASSERT_EQ(arc_boot_parse_line(l.data(), l.size(), &out, why, sizeof why), 0);
  EXPECT_STREQ(out.space, "abcdefghijklmnopqr");
  EXPECT_STREQ(out.path, "s2");
  EXPECT_STREQ(out.resource, "RT");
  EXPECT_EQ(out.action, 42);
  EXPECT_EQ(out.component, 3);
  EXPECT_EQ(out.copy_left, -7);
  EXPECT_EQ(out.copy_right, 2147483647);
  EXPECT_STREQ(out.extra[0], "aaaaaaaaaaaaaaaaaaa");
  EXPECT_STREQ(out.extra[1], "b");
  EXPECT_STREQ(out.extra[2], "");
}

}  // namespace
