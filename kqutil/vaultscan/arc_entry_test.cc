// The program as a user runs it: options, configuration, usage and banner
// texts, the summary in the log, the exit status and the results file.
#include "kqutil/vaultscan/arc_entry.h"

#include <gtest/gtest.h>

#include "kqutil/vaultscan/arc_test_util.h"

namespace {

// Spelled out instead of built from arc_product_banner, so a change to the program's text shows up
// here. The four blanks before the first newline are part of it.
const char kBanner[] =
    "Taverlin Corvane Server Version 7.30.T    \nProgram Name:\tvaultscan\nVersion:\t4.3\n"
    "Released:\t03/24/98 04:05\nCompiled:\t03/24/98 04:07 on Windows_NT 4 00\n";

// The program name is a parameter because the text repeats argv[0] exactly as the program was
// started.
std::string usage(const std::string &program) {
  return "\nTaverlin Corvane Server Version 7.30.T    \n\n" + program +
         " -b -D -d -R -F -v -s -t -T -V \n"
         "\tVersion \t 4.3 \n"
         "\tCompiled\t 03/24/98 04:07 on Windows_NT 4 00\n"
         "\t=========================================\n"
         "\t-b\t\t\tDirect XBSA access\n"
         "\t-D\t\t\tDelete old files and EXIT\n"
         "\t-d\t\t\tDelete old files\n"
         "\t-F\t\t\tRetrieve list of pages off the archive\n"
         "\t-P\t\t\tRead Performance - info only\n"
         "\t-R\t\t\tRestart the checking\n"
         "\t-s\t\t\tPrint status message to the screen\n"
         "\t-t\t\t\tRead the tape directly\n"
         "\t-T\t\t\tRestart at a specific tape\n"
         "\t-v\t\t\tVerbose\n"
         "\t-V\t\t\tVersion\n"
         "\n\n";
}

// The log without its date header line.
std::string body(const std::string &log) {
  // Cuts through the first newline, since the date before it differs from run to run. A log with
  // no newline comes back whole.
  size_t nl = log.find('\n');
  return nl == std::string::npos ? log : log.substr(nl + 1);
}

// This line closes the log header, so counting it counts the headers.
const char kDashes[] = "-----------------------------------------\n";

// The inherited run() starts the program and returns its status, standard output and standard
// error; config() writes the settings file that the run reads.
class VaultscanProgram : public arc_dir_test {};

TEST_F(VaultscanProgram, VersionAloneTouchesNothing) {
  // No configuration file exists: -V alone never reads it or writes a log.
  arc_run_result r = run({"-V"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "");
  // Both places are checked: the log a configuration would name, and the default msg.log used when
  // there is none.
  EXPECT_FALSE(arc_test_exists(log_));
  EXPECT_FALSE(arc_test_exists(dir_ + "/msg.log"));
}

// An empty command line makes the parser return -1, yet the summary is still printed before the
// fatal error ends the run with status 1.
TEST_F(VaultscanProgram, NoArgumentsFailAfterUsageAndSummary) {
  config();
  arc_run_result r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, usage(VAULTSCAN_PROGRAM));
  EXPECT_EQ(r.out, "");
  // The order of the lines is the point: parse message, summary, then failure. kBanner already
  // ends in a newline, so the extra one is the end of the log message itself. No DEBUG lines
  // appear because the debug level is not raised.
  std::string want = std::string(kDashes) + "STATUS: Illegal Option\nSTATUS: " + kBanner + "\n" +
                     "STATUS: VS_STORAGE\t\t " + work_ + "\nSTATUS: VS_MSGPATH\t\t " + log_ +
                     "\nSTATUS: VS_VERBOSE\t\t off\nERROR: Unable to initialize vaultscan resources.\n";
  EXPECT_EQ(body(log()), want);
}

// The expected lines show how settings are forced into range: VS_CHUNK_LRUS 1 becomes 3 and 1000
// becomes 300; VS_KJ_VERSION 6 becomes 7, 12 and -1 become 9, and 5 stays; VS_MAX_ERRORS 5 becomes
// 10 but -3 stays. When a key repeats, the last value wins.
TEST_F(VaultscanProgram, SummaryAtDebugLevelOne) {
  struct summary_case {
    const char *name;
    std::string config;
    std::vector<std::string> args;
    // Block sizes are printed in KB: control word 0x40000200 shows as 32, and the 61440 bytes that
    // -b fills in show as 60. With a pipe, VS_PIPE and VS_PIPEBLOCK take the place of the two tape
    // lines.
    std::string want;  // the lines after VS_VERBOSE
  } cases[] = {
      {"defaults", "VS_DEBUG 1\n", {"-x"},
       "DEBUG: VS_CHUNK_LRUS\t\t 50\nDEBUG: VS_SLOTCHECK\t\t 3\nDEBUG: VS_FIND_FILE\t\t ./find_file\n"
       "DEBUG: VS_TAPEDEV\t\t <Not Set>\nDEBUG: VS_TAPEBLOCK\t\t 0\nDEBUG: VS_KJ_VERSION\t\t 7\n"
       "DEBUG: VS_DEBUG\t\t 1\n"},
      {"clamps low", "VS_DEBUG 1\nVS_CHUNK_LRUS 1\nVS_MAX_ERRORS 5\nVS_KJ_VERSION 6\nVS_TAPEDEV /dev/st0\n",
       {"-x"},
       "STATUS: VS_MAX_ERRORS\t\t 10\nDEBUG: VS_CHUNK_LRUS\t\t 3\nDEBUG: VS_SLOTCHECK\t\t 3\n"
       "DEBUG: VS_FIND_FILE\t\t ./find_file\nDEBUG: VS_TAPEDEV\t\t /dev/st0\nDEBUG: VS_TAPEBLOCK\t\t 0\n"
       "DEBUG: VS_KJ_VERSION\t\t 7\nDEBUG: VS_DEBUG\t\t 1\n"},
      {"clamps high and repeats", "VS_DEBUG 1\nVS_CHUNK_LRUS 1000\nVS_KJ_VERSION 12\nVS_TAPEBLOCK 0x20\n"
       "VS_SLOTCHECK 1\nVS_SLOTCHECK 2\nVS_MAX_ERRORS -3\n",
       {"-x"},
       "STATUS: VS_MAX_ERRORS\t\t -3\nDEBUG: VS_CHUNK_LRUS\t\t 300\nDEBUG: VS_SLOTCHECK\t\t 2\n"
       "DEBUG: VS_FIND_FILE\t\t ./find_file\nDEBUG: VS_TAPEDEV\t\t <Not Set>\nDEBUG: VS_TAPEBLOCK\t\t 32\n"
       "DEBUG: VS_KJ_VERSION\t\t 9\nDEBUG: VS_DEBUG\t\t 1\n"},
      {"negative version and an empty value", "VS_DEBUG 1\nVS_KJ_VERSION -1\nVS_FIND_FILE\nVS_TAPEBLOCK\n",
       {"-x"},
       "DEBUG: VS_CHUNK_LRUS\t\t 50\nDEBUG: VS_SLOTCHECK\t\t 3\nDEBUG: VS_FIND_FILE\t\t \n"
       "DEBUG: VS_TAPEDEV\t\t <Not Set>\nDEBUG: VS_TAPEBLOCK\t\t 0\nDEBUG: VS_KJ_VERSION\t\t 9\n"
       "DEBUG: VS_DEBUG\t\t 1\n"},
      {"pipe with control word", "VS_DEBUG 1\nVS_KJ_VERSION 5\n", {"-x", "-p", "arcpipe", "-c", "0x40000200"},
       "DEBUG: VS_CHUNK_LRUS\t\t 50\nDEBUG: VS_SLOTCHECK\t\t 3\nDEBUG: VS_FIND_FILE\t\t ./find_file\n"
       "DEBUG: VS_PIPE\t\t arcpipe - 0x40000200\nDEBUG: VS_PIPEBLOCK\t\t 32\nDEBUG: VS_KJ_VERSION\t\t 5\n"
       "DEBUG: VS_DEBUG\t\t 1\n"},
      {"xbsa block size", "VS_DEBUG 1\n", {"-x", "-b"},
       "DEBUG: VS_CHUNK_LRUS\t\t 50\nDEBUG: VS_SLOTCHECK\t\t 3\nDEBUG: VS_FIND_FILE\t\t ./find_file\n"
       "DEBUG: VS_TAPEDEV\t\t <Not Set>\nDEBUG: VS_TAPEBLOCK\t\t 60\nDEBUG: VS_KJ_VERSION\t\t 7\n"
       "DEBUG: VS_DEBUG\t\t 1\n"},
      {"comments, unknown keys and case", "  # VS_DEBUG 8\nVS_DEBUG 1\nvs_debug 4\nVS_DEBUGX 4\n\n#VS_KJ_VERSION 5\n"
       "VS_SLOTCHECK 0 trailing words\n",
       {"-x"},
       "DEBUG: VS_CHUNK_LRUS\t\t 50\nDEBUG: VS_SLOTCHECK\t\t 0\nDEBUG: VS_FIND_FILE\t\t ./find_file\n"
       "DEBUG: VS_TAPEDEV\t\t <Not Set>\nDEBUG: VS_TAPEBLOCK\t\t 0\nDEBUG: VS_KJ_VERSION\t\t 7\n"
       "DEBUG: VS_DEBUG\t\t 1\n"},
  };
  for (const summary_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Runs append to the log, so without this the lines of an earlier case could satisfy the
    // searches below.
    unlink(log_.c_str());
    config(c.config);
    // -D ends the run after the summary whatever the mode would be.
    std::vector<std::string> args = c.args;
    args.push_back("-D");
    arc_run_result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // -x is an unknown option: usage, "Illegal Option", and the run goes on.
    EXPECT_EQ(r.err, usage(VAULTSCAN_PROGRAM));
    std::string l = log();
    std::string verbose = "STATUS: VS_VERBOSE\t\t off\n";
    // The summary lines before this one hold paths that change with the test directory, so the
    // comparison starts right behind VS_VERBOSE.
    size_t at = l.find(verbose);
    // This has to stop the test: npos plus the length of the line would wrap to a small offset,
    // and the comparison would then read unrelated text.
    ASSERT_NE(at, std::string::npos) << l;
    std::string rest = l.substr(at + verbose.size());
    // Compared as a prefix, because the deletion messages of -D follow the summary.
    EXPECT_EQ(rest.substr(0, c.want.size()), c.want);
    EXPECT_NE(l.find("STATUS: Illegal Option\n"), std::string::npos);
  }
}

// Two kinds of failure are told apart. A refused value (-2) ends the run with the old files still
// in place, while a bad combination or an empty command line (-1) also fails but lets a requested
// deletion go ahead.
TEST_F(VaultscanProgram, OptionFailuresAndRefusedValues) {
  struct fail_case {
    const char *name;
    // The values sit just past their limits where that matters. 4194304 KB is 2^32 bytes, which
    // would wrap to 0 in 32 bits; 0x100000000 is one more than 32 bits can hold; and the slash
    // plus 127 letters makes 128 characters, one too many.
    std::string config;
    std::vector<std::string> args;
    int status;
    std::string in_log;
    bool deletes;  // the old work files are gone afterwards
  } cases[] = {
      {"d with R", "", {"-d", "-R"}, 1,
       "ERROR: Illegal command line options.\n\tDo not mix 'd' and 'R' together.\n", true},
      {"cleanup with no option", "VS_CLEANUP 1\n", {}, 1, "All old validation files removed.\n", true},
      {"block size overflow", "VS_TAPEBLOCK 4194304\n", {"-D"}, 1,
       "ERROR: Invalid value 4194304 for VS_TAPEBLOCK: the block size must be 0 to 1048575 KB\n", false},
      {"number beyond 32 bits", "VS_ACTIONID 0x100000000\n", {"-D"}, 1,
       "ERROR: Invalid value 0x100000000 for VS_ACTIONID: the number must fit 32 bits\n", false},
      {"debug beyond 16 bits", "VS_DEBUG 70000\n", {"-D"}, 1,
       "ERROR: Invalid value 70000 for VS_DEBUG: the number must fit 16 bits\n", false},
      {"text too long", "VS_TAPEDEV /" + std::string(127, 'x') + "\n", {"-D"}, 1,
       "ERROR: Value of VS_TAPEDEV longer than 127 characters\n", false},
      {"control word too large", "", {"-D", "-c", "0x100000000"}, 1,
       "ERROR: Invalid control word 0x100000000: it must be a number from 0 to 0xFFFFFFFF\n", false},
      {"negative tape", "", {"-D", "-T", "-1"}, 1,
       "ERROR: Invalid tape number -1: it must be a number from 0 to 2147483647\n", false},
      {"delete and exit", "", {"-D"}, 0, "All old validation files removed.\n\n\n", true},
  };
  for (const fail_case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(log_.c_str());
    config(c.config);
    // The result is ignored because the directory may still be there from a case that deleted
    // nothing.
    mkdir((work_ + "/SAVE").c_str(), 0700);
    // A file inside makes sure that deletion copes with a directory that is not empty.
    arc_test_write(work_ + "/SAVE/RS.00100000", "x");
    arc_run_result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    std::string l = log();
    EXPECT_NE(l.find(c.in_log), std::string::npos) << l;
    if (c.status == 1) {
      EXPECT_NE(l.find("ERROR: Unable to initialize vaultscan resources.\n"), std::string::npos);
    }
    // Checked in both directions, so a refused run that deletes and a permitted one that does not
    // both fail here.
    EXPECT_EQ(arc_test_exists(work_ + "/SAVE"), !c.deletes);
  }
}

TEST_F(VaultscanProgram, MissingConfigurationKeepsDefaults) {
  // No file: the defaults stay (the log goes to ./msg.log of the current
  // directory) and the run fails after the deletion that -d asks for.
  mkdir((dir_ + "/SAVE").c_str(), 0700);
  // config() has not been called, so the file VS_CONFIG names does not exist. That fails the run
  // without counting as a refused value, which is why the deletion still happens.
  arc_run_result r = run({"-d"});
  EXPECT_EQ(r.status, 1);
  std::string l = arc_test_read(dir_ + "/msg.log");
  EXPECT_NE(l.find("ERROR: Unable to open configuration file " + cfg_ + "\n"), std::string::npos) << l;
  EXPECT_NE(l.find("STATUS: VS_STORAGE\t\t .\n"), std::string::npos);
  EXPECT_NE(l.find("All old validation files removed."), std::string::npos);
  // The default storage path is ".", so the directory removed is the one under the current
  // directory and not the one under work_.
  EXPECT_FALSE(arc_test_exists(dir_ + "/SAVE"));
  // The default path comes from TAVERLINDIR when VS_CONFIG is not set.
  mkdir((dir_ + "/etc").c_str(), 0700);
  // Slot check 7 differs from the default 3, so seeing it proves that this file was read. Debug
  // level 1 is needed for the line to be logged at all.
  config("VS_DEBUG 1\nVS_SLOTCHECK 7\n");
  // Moving the file also frees its old path, which the directory made further down needs.
  rename(cfg_.c_str(), (dir_ + "/etc/vs_config.std").c_str());
  // VS_CONFIG must be absent here, because the program looks at TAVERLINDIR only when it is. The
  // exit status is left unchecked, as just the path lookup is under test.
  r = run({"-x"}, {{"VS_CONFIG", "<unset>"}, {"TAVERLINDIR", dir_}});
  EXPECT_NE(log().find("DEBUG: VS_SLOTCHECK\t\t 7\n"), std::string::npos);
  // A directory in the file's place cannot be read either: the run fails
  // before it prepares anything.
  unlink((dir_ + "/msg.log").c_str());
  // On Linux fopen can open a directory for reading and the error comes with the first read, so a
  // successful open is not enough for the reader to go by.
  ASSERT_EQ(mkdir(cfg_.c_str(), 0700), 0);
  r = run({"-i"});
  EXPECT_EQ(r.status, 1);
  l = arc_test_read(dir_ + "/msg.log");
  EXPECT_NE(l.find("ERROR: Unable to open configuration file " + cfg_ + "\n"), std::string::npos) << l;
  // The -d run above removed SAVE, so finding it again would mean that -i had gone on to prepare
  // the directory despite the failed configuration.
  EXPECT_FALSE(arc_test_exists(dir_ + "/SAVE"));
}

TEST_F(VaultscanProgram, ScreenEchoAndVersionOption) {
  config();
  // The banner is expected twice: -V writes it straight to standard output, and the summary logs
  // it as a status message that -s echoes. The second copy is followed by the newline that ends
  // the message.
  arc_run_result r = run({"-s", "-V", "-D"});
  EXPECT_EQ(r.status, 0);
  // -V among other options prints the banner, then -s echoes status lines
  // without their prefix.
  std::string want = std::string(kBanner) + kBanner + "\n" + "VS_STORAGE\t\t " + work_ + "\n";
  EXPECT_EQ(r.out.substr(0, want.size()), want);
  EXPECT_NE(r.out.find("VS_VERBOSE\t\t off\n"), std::string::npos);
  EXPECT_EQ(r.out.find("All old validation"), std::string::npos);  // a time message is not echoed
  // Verbose from the option or the configuration.
  EXPECT_NE(run({"-s", "-v", "-D"}).out.find("VS_VERBOSE\t\t on\n"), std::string::npos);
  config("VS_VERBOSE 1\n");
  EXPECT_NE(run({"-s", "-D"}).out.find("VS_VERBOSE\t\t on\n"), std::string::npos);
}

TEST_F(VaultscanProgram, ErrorLimitAndResultsFiles) {
  // Twelve refused restore chunks at a limit of 10, then a parse failure.
  std::string lines = "VS_MAX_ERRORS 10\n";
  // The refused numbers are 0 and then 3001 to 3011. Chunk 3008 is the ninth error and is printed;
  // 3009 would be the tenth, and the notice about suspended printing appears in its place.
  for (int i = 0; i < 12; i++) lines += "VS_EMR_CHUNK " + std::to_string(i == 0 ? 0 : 3000 + i) + "\n";
  // A valid chunk after the limit shows that status messages still get through once errors are
  // suspended.
  lines += "VS_EMR_CHUNK 17\n";
  config(lines);
  // The pipe name mixes slashes and backslashes, and both must count as separators for the base
  // name to come out as arc1. -d with -R supplies the failure that makes the run fatal.
  arc_run_result r = run({"-p", "/pipes/\\\\.\\pipe\\arc1", "-d", "-R"});
  EXPECT_EQ(r.status, 1);
  std::string l = log();
  EXPECT_NE(l.find("ERROR: Invalid EMR_CHUNK = 0\n"), std::string::npos);
  EXPECT_NE(l.find("ERROR: Invalid EMR_CHUNK = 3008\n"), std::string::npos);
  EXPECT_EQ(l.find("EMR_CHUNK = 3009"), std::string::npos);
  EXPECT_NE(l.find("ERROR: Exceeded the maximum number or errors (10)\n\tError printing is suspended.\n"),
            std::string::npos);
  // The fatal text is suppressed in the log like other errors, yet the results file below still
  // has to carry it, since it is how the outcome is reported there.
  EXPECT_EQ(l.find("Unable to initialize vaultscan resources."), std::string::npos);
  EXPECT_NE(l.find("STATUS: Restoring chunk number 17\n"), std::string::npos);
  // Named after the pipe's base name, in DBTEMP; the fatal text and the log.
  std::string results = arc_test_read(dir_ + "/tmp/arc1.log");
  char want[256];
  // A failed run writes the letter F, the text padded to 80 characters, and then the path of the
  // log on a line of its own.
  snprintf(want, sizeof want, "F%-80s\n%s\n", "Unable to initialize vaultscan resources.", log_.c_str());
  EXPECT_EQ(results, want);
  EXPECT_EQ(arc_test_mode(dir_ + "/tmp/arc1.log"), 0600);

  // A passing pipe run (delete and exit) replaces the file.
  config();
  // The same base name as before, so the earlier failure record is in the way and has to be
  // replaced.
  r = run({"-p", "arc1", "-D"});
  EXPECT_EQ(r.status, 0);
  results = arc_test_read(dir_ + "/tmp/arc1.log");
  // One letter plus 80 padded characters, with no newline and no log path on success. Appending,
  // or leaving a tail of the longer failure record, would change the size.
  EXPECT_EQ(results.size(), 81u);
  snprintf(want, sizeof want, "P%-80s", "Verification of archive passed");
  EXPECT_EQ(results, want);
}

// The results name is taken by a symbolic link beforehand. The run must still succeed and leave a
// new regular file there, with the link's target unchanged.
TEST_F(VaultscanProgram, ResultsFileNeverFollowsALink) {
  config();
  std::string target = dir_ + "/victim";
  arc_test_write(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), (dir_ + "/tmp/arc2.log").c_str()), 0);
  arc_run_result r = run({"-p", "arc2", "-D"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(arc_test_read(target), "keep");
  struct stat st;
  // lstat looks at the name itself; stat would follow a link that was still there and report the
  // regular file behind it.
  ASSERT_EQ(lstat((dir_ + "/tmp/arc2.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Without DBTEMP in the environment the results go to /tmp.
  std::string name = "vstest_results_" + std::to_string(getpid());
  r = run({"-p", name, "-D"}, {{"DBTEMP", "<unset>"}});
  // The first 31 characters are the letter P and the 30 characters of the message; the padding is
  // not compared here.
  EXPECT_EQ(arc_test_read("/tmp/" + name + ".log").substr(0, 31), "PVerification of archive passed");
  // This file lies outside the test directory, so it is removed by hand.
  unlink(("/tmp/" + name + ".log").c_str());
}

// Two runs must leave exactly two headers in one log, which shows that a run appends to the log
// and writes its header once.
TEST_F(VaultscanProgram, LogHeaderOncePerRun) {
  config();
  run({"-D"});
  run({"-D"});
  std::string l = log();
  // Starting one character later cannot match the same line again, since one dash too few is left
  // before its newline.
  size_t first = l.find(kDashes), second = l.find(kDashes, first + 1);
  // The loop and the search below use this position, so a missing second header has to stop the
  // test here.
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(l.find(kDashes, second + 1), std::string::npos);
  // Each header is "MM/DD/YY HH:MM:SS" on the line before the dashes.
  for (size_t at : {first, second}) {
    // The date takes 17 characters and its newline one more. A smaller position would make the
    // unsigned subtraction wrap.
    ASSERT_GE(at, 18u);
    std::string date = l.substr(at - 18, 18);
    // In a date such as "03/24/98 04:05:00" the first slash is at index 2, the blank at 8 and the
    // newline at 17. Checking these three fixes the layout without depending on the clock.
    EXPECT_EQ(date[2], '/') << date;
    EXPECT_EQ(date[8], ' ') << date;
    EXPECT_EQ(date[17], '\n') << date;
  }
}

TEST_F(VaultscanProgram, InitializeMakesAnOwnerOnlyDirectory) {
  config();
  // INFO exists beforehand with wider permissions and a leftover file. Initializing must therefore
  // tighten the mode and empty the directory, and accepting what is already there would not pass.
  mkdir((work_ + "/INFO").c_str(), 0755);
  arc_test_write(work_ + "/INFO/old", "x");
  arc_run_result r = run({"-i"});
  EXPECT_EQ(r.status, 0) << log();
  for (const char *d : {"SAVE", "CHUNK_BM", "INFO"}) EXPECT_EQ(arc_test_mode(work_ + "/" + d), 0700) << d;
  EXPECT_EQ(arc_test_mode(work_ + "/SAVE/TP.00000001"), 0600);
  EXPECT_FALSE(arc_test_exists(work_ + "/INFO/old"));
  EXPECT_FALSE(arc_test_exists(work_ + "/vs_status"));
  EXPECT_EQ(arc_test_mode(log_), 0600);
  // The control word's bit 29 asks for the same; a storage path that cannot
  // be prepared is a failed run.
  config("VS_STORAGE " + dir_ + "/missing\n");
  // Only bit 29 is set, so the block size field is 0 and no check is requested; the run fails
  // purely because the storage directory does not exist.
  r = run({"-c", "0x20000000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(log().find("ERROR: Unable to initialize the save page section\n"), std::string::npos);
}

}  // namespace

namespace {

// Option parsing in the process: the mode flags and settings each command
// line leaves, in command-line order.
class VaultscanOptions : public arc_state_test {};

// Each row gives the complete state expected after a parse. "-p pipe1 -c 0x20000100" leaves the
// pipe driver, ARC_INIT from bit 29, and 0x10 KB, which is 16384 bytes.
TEST_F(VaultscanOptions, OrderAndDrivers) {
  struct option_case {
    std::vector<std::string> args;
    // Stands in for a configured block size: with 32 here, -b keeps 32768, and with 0 it fills in
    // 61440.
    int32_t tapeblock_kb;  // VS_TAPEBLOCK before the options
    int32_t result;
    // Compared for equality, so a bit left behind by a replaced driver fails the row just as a
    // missing one does.
    uint32_t mode;
    int32_t block;
    int32_t driver;
    const char *pipe;
  } cases[] = {
      {{"-b", "-c", "0x40000200"}, 0, 0, ARC_XBSA | ARC_CHECKS, 32768, ARC_DRIVER_XBSA, ""},
      {{"-c", "0x40000200", "-b"}, 0, 0, ARC_XBSA | ARC_CHECKS, 32768, ARC_DRIVER_XBSA, ""},
      {{"-b"}, 0, 0, ARC_XBSA | ARC_CHECKS, 61440, ARC_DRIVER_XBSA, ""},
      {{"-b"}, 32, 0, ARC_XBSA | ARC_CHECKS, 32768, ARC_DRIVER_XBSA, ""},
      {{"-t", "-p", "pipe1"}, 0, 0, ARC_PIPE | ARC_CHECKS, 0, ARC_DRIVER_PIPE, "pipe1"},
      {{"-p", "pipe1", "-b"}, 0, 0, ARC_XBSA | ARC_CHECKS, 61440, ARC_DRIVER_XBSA, ""},
      {{"-p", "pipe1", "-c", "0x20000100"}, 0, 0, ARC_PIPE | ARC_INIT, 16384, ARC_DRIVER_PIPE, "pipe1"},
      {{"-c", "010"}, 0, 0, 0, 0, ARC_DRIVER_NONE, ""},  // octal 8: block field 0
      {{"-T", "0x3"}, 0, 0, ARC_TAPE | ARC_RESTART | ARC_CHECKS, 0, ARC_DRIVER_TAPE, ""},
      {{"-R", "-s", "-v", "-V", "-F", "-P", "-D", "-i"}, 0, 0,
       ARC_RESTART | ARC_CHECKS | ARC_SCREEN | ARC_VERBOSE | ARC_VERSION | ARC_FIND | ARC_PERF | ARC_DELETE_EXIT |
           ARC_INIT, 0, ARC_DRIVER_NONE, ""},
      {{"-k", "-d"}, 0, 0, 0, 0, ARC_DRIVER_NONE, ""},  // -k takes "-d" as its value
      {{"-d", "-R"}, 0, -1, ARC_DELETE | ARC_RESTART | ARC_CHECKS, 0, ARC_DRIVER_NONE, ""},
      {{"operand"}, 0, -1, 0, 0, ARC_DRIVER_NONE, ""},
      {{"-c", "junk"}, 0, 0, 0, 0, ARC_DRIVER_NONE, ""},  // prefix rules: no digits read 0
      {{"-T", "99999999999"}, 0, -2, 0, 0, ARC_DRIVER_NONE, ""},
  };
  for (const option_case &c : cases) {
    std::string line;
    for (const std::string &a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // arc_config and arc_mode are global, so they are put back before each row; otherwise the
    // options of one row would leak into the next.
    arc_config_defaults();
    memset(arc_config.pipe_name, 0, sizeof arc_config.pipe_name);
    arc_mode = 0;
    arc_config.block_size = c.tapeblock_kb * 1024;
    std::vector<std::string> args{"vaultscan"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings held by args, so args must not change from here until the
    // parse is done.
    for (std::string &a : args) argv.push_back(a.data());
    // As in main, a null pointer follows the last argument; the count passed below leaves it out.
    argv.push_back(nullptr);
    // Captured to keep the usage text of rows such as -k out of the test output; its content is
    // covered by the tests that run the program.
    testing::internal::CaptureStderr();
    EXPECT_EQ(arc_parse_options((int)args.size(), argv.data()), c.result);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(arc_mode, c.mode);
    EXPECT_EQ(arc_config.block_size, c.block);
    EXPECT_EQ(arc_config.driver, c.driver);
    EXPECT_STREQ(arc_config.pipe_name, c.pipe);
  }
  // This sees the state after the last row, where tape 99999999999 was refused: the number must
  // not have been stored, not even cut down to 32 bits.
  EXPECT_EQ(arc_config.restart_tape, 0);
}

// Chunks 1 and 2046 are the ends of the accepted range, with -1 and 2047 outside it. A bad chunk
// number is logged but does not fail the reading, which still returns 0.
TEST_F(VaultscanOptions, RestoreChunksAndNumbers) {
  arc_test_write(cfg_, "VS_EMR_CHUNK 1\nVS_EMR_CHUNK 2046\nVS_EMR_CHUNK 2047\nVS_EMR_CHUNK -1\nVS_EMR 1\n"
                       "VS_ACTIONID 0x7FFFFFFF\nVS_CLEANUP 0\nVS_VERBOSE 2\n");
  ASSERT_EQ(arc_read_config(cfg_.c_str()), 0);
  EXPECT_EQ(arc_config.restore_table[1], ARC_RESTORE_ALLOWED);
  EXPECT_EQ(arc_config.restore_table[2046], ARC_RESTORE_ALLOWED);
  // Chunk 2 is not named in the file, so it stays denied while the listed chunks are allowed.
  EXPECT_EQ(arc_config.restore_table[2], ARC_RESTORE_DENIED);
  EXPECT_EQ(arc_config.emr, 1);
  EXPECT_EQ(arc_config.action_id, INT32_MAX);
  // A nonzero VS_VERBOSE such as 2 switches the flag on, and VS_CLEANUP 0 must not add ARC_DELETE,
  // so one bit is all that may be set.
  EXPECT_EQ(arc_mode, (uint32_t)ARC_VERBOSE);
  std::string l = log();
  EXPECT_NE(l.find("STATUS: Restoring chunk number 2046\n"), std::string::npos);
  EXPECT_NE(l.find("ERROR: Invalid EMR_CHUNK = 2047\n"), std::string::npos);
  EXPECT_NE(l.find("ERROR: Invalid EMR_CHUNK = -1\n"), std::string::npos);
  // A line far longer than 367 characters is one line: its tail never
  // becomes a setting of its own.
  arc_test_write(cfg_, "VS_ZQBAR /b" + std::string(400, ' ') + "VS_KJ_VERSION 5\n");
  ASSERT_EQ(arc_read_config(cfg_.c_str()), 0);
  // The long run of blanks ends the value, so none of it is stored.
  EXPECT_STREQ(arc_config.zqbar, "/b");
  EXPECT_EQ(arc_config.kj_version, 7);
}

}  // namespace
