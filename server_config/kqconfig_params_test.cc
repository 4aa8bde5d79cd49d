/*
 * Checks the parameter list against the shipped template, the defaults, the reading and rewriting
 * of values, the two number parsers and the language map. Most tests feed configuration lines
 * through read_text into a cleared record, look at the fields through the offsets in
 * kqconfig_params, and compare the line that line_of returns with one built here. The tests share
 * process state, namely the TAVERLINDIR variable and the language map, so a test that changes the
 * variable has to put it back.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "oslib/host_names.h"
#include "server_config/kqconfig.h"
#include "server_config/kqconfig_test_env.h"

namespace {

using KqconfigParams = kqconfig_test;

// The reading counterpart of the number store in kqconfig_defaults: it picks the field type by
// kind and widens to 64 bits, so signed and unsigned fields compare with one expected value. Only
// for numeric rows; a text or structured row would fall into the default case and give meaningless
// bytes.
int64_t number_in(const kqconfig_rec &rec, const kqconfig_param &p) {
  const char *f = reinterpret_cast<const char *>(&rec) + p.offset;
  switch (p.kind) {
    case KQ_N16: {
      int16_t v;
      memcpy(&v, f, 2);
      return v;
    }
    case KQ_N8:
      // Plain char may be signed, so without the cast a stored 255 could come back as -1.
      return (uint8_t)*f;
    case KQ_U: {
      uint32_t v;
      memcpy(&v, f, 4);
      return v;
    }
    default: {
      int32_t v;
      memcpy(&v, f, 4);
      return v;
    }
  }
}

// Points into the record itself, so the text changes with the next read into the same record.
const char *text_in(const kqconfig_rec &rec, const kqconfig_param &p) {
  return reinterpret_cast<const char *>(&rec) + p.offset;
}

// Builds the expected decimal line with an empty comment. The blank before the newline is the
// separator that the format puts before a comment, and it is written even when there is none.
std::string padded(const std::string &name, const std::string &value) {
  char buf[400];
  snprintf(buf, sizeof buf, "%-15s %-15s \n", name.c_str(), value.c_str());
  return buf;
}

// "%-15s 0x%-15x %s\n" with an empty comment.
std::string hex_line(const std::string &name, const std::string &digits) {
  char buf[400];
  // The digits come without their "0x". The 15 columns count the digits alone, so the value part
  // is 17 characters wide.
  snprintf(buf, sizeof buf, "%-15s 0x%-15s \n", name.c_str(), digits.c_str());
  return buf;
}

TEST_F(KqconfigParams, TheListAndTheShippedTemplateAgree) {
  std::set<std::string> names;
  for (const kqconfig_param &p : kqconfig_params) {
    // insert reports false for a repeated name. A duplicate matters because kqconfig_param_index
    // stops at the first match, so a second row of the same name could not be found.
    EXPECT_TRUE(names.insert(p.name).second) << p.name;
    for (const char *c = p.name; *c; c++)
      EXPECT_TRUE(isupper((unsigned char)*c) || isdigit((unsigned char)*c) || *c == '_');
    // The distance from the start of the array is the row's index, so each name must lead back to
    // its own row.
    EXPECT_EQ(kqconfig_param_index(p.name), &p - kqconfig_params);
    if (p.kind == KQ_T) {
      // The field has to hold the full read width plus the terminator; otherwise reading would cut
      // values earlier than the row says.
      EXPECT_GE(p.size, p.width + 1u) << p.name;
    }
  }
  // Written as a literal and not as KQCONFIG_PARAM_COUNT, so adding or removing a parameter means
  // changing this number by hand too.
  EXPECT_EQ(names.size(), 132u);
  // Spot checks of the order, with the 1-based numbers used in the comments of kqconfig_rec:
  // STAGEBLOB is number 42 and so index 41. A row inserted or dropped in the middle shifts the
  // later ones, and with them their mask bits.
  struct {
    int32_t number;
    const char *name;
  } order[] = {{1, "ROOTNAME"},          {10, "SHMBASE"},    {42, "STAGEBLOB"},
               {58, "NETTYPE"},          {83, "DATASKIP"},   {97, "SYSALARMPROGRAM"},
               {118, "VRX_EVALTHREADS"}, {126, "KQLANGMAP"}, {132, "LOG_BACKUP_MODE"}};
  for (auto &o : order) EXPECT_STREQ(kqconfig_params[o.number - 1].name, o.name);
  // Lookup is case-sensitive and compares the whole name, so neither a lower-case form nor a
  // longer name that starts with a known one may match.
  EXPECT_EQ(kqconfig_param_index("rootname"), -1);
  EXPECT_EQ(kqconfig_param_index("ROOTNAMEX"), -1);
  // The template names every parameter once, in the list's order.
  std::ifstream in(KQCONFIG_TEMPLATE);
  std::string line;
  int next = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The name ends at the first blank; on a line without one, find returns npos and the whole
    // line is taken.
    std::string name = line.substr(0, line.find(' '));
    // An ASSERT, because a template with too many names would otherwise index past the end of the
    // array on the next line.
    ASSERT_LT(next, KQCONFIG_PARAM_COUNT);
    EXPECT_EQ(name, kqconfig_params[next].name);
    next++;
  }
  // Catches a template that ends early, which the comparisons inside the loop can't notice.
  EXPECT_EQ(next, KQCONFIG_PARAM_COUNT);
}

// Every plain parameter read and written by the rules of its kind.
TEST_F(KqconfigParams, EveryParameterByItsKind) {
  // Each parameter is read alone into a zeroed record, so a wrong field or a stray seen bit can be
  // blamed on that one line.
  for (int32_t i = 0; i < KQCONFIG_PARAM_COUNT; i++) {
    const kqconfig_param &p = kqconfig_params[i];
    // Rules that do not alter the sample values stay in: 31 passes KQ_RULE_POSITIVE unchanged, and
    // the CPU and AIO class rules have no effect because no VPCLASS line is read here.
    if (p.kind == KQ_S || p.rule == KQ_RULE_READABLE_FILE || p.rule == KQ_RULE_STAGEBLOB ||
        p.rule == KQ_RULE_ON_OFF || p.rule == KQ_RULE_EVALTHREADS)
      continue;  // their own rules: SpecialRules
    // Static keeps the large record off the stack, but it also keeps its content between rounds,
    // hence the memset.
    static kqconfig_rec rec;
    memset(&rec, 0, sizeof rec);
    std::string input, want_line;
    int64_t want = 0;
    switch (p.kind) {
      case KQ_T: {
        // Three characters too many, so the value must be cut: ROOTNAME gets 21 and keeps 18.
        input = std::string(p.width + 3u, 'v');
        ASSERT_EQ(read_text(std::string(p.name) + " " + input + "\n", &rec), 0);
        std::string kept(p.width, 'v');
        EXPECT_EQ(text_in(rec, p), kept) << p.name;
        std::string out = dir_ + "/want";
        kqfile *f = kqfile_open(out.c_str(), "w");
        // DATASKIP has a one-line form at any length, so its line is formatted here. For other
        // text the expected line comes from kqconfig_print_param itself, so this checks that the
        // rewrite uses that form, not the form as such.
        if (p.rule == KQ_RULE_DATASKIP)
          kqfile_printf(f, "%-15s %-15s %s\n", p.name, kept.c_str(), "");
        else
          kqconfig_print_param(f, p.name, kept.c_str(), "");
        kqfile_close(f);
        want_line = slurp(out);
        break;
      }
      case KQ_N:
      case KQ_NOPT:
        // 0x1F is 31, and the word after it must be ignored. KQ_RULE_ONE_OR_ZERO turns every
        // number but 1 into 0, hence the separate expectation.
        ASSERT_EQ(read_text(std::string(p.name) + " 0x1F trailing\n", &rec), 0);
        want = p.rule == KQ_RULE_ONE_OR_ZERO ? 0 : 31;
        want_line = padded(p.name, std::to_string(want));
        break;
      case KQ_H:
      case KQ_U:
        ASSERT_EQ(read_text(std::string(p.name) + " 0x1F\n", &rec), 0);
        want = 31;
        // Hexadecimal digits are written in lower case, whatever case they were read in.
        want_line = hex_line(p.name, "1f");
        break;
      case KQ_N16:
        ASSERT_EQ(read_text(std::string(p.name) + " 0x12345\n", &rec), 0);
        // Only the low 16 bits of 0x12345 stay: 0x2345, which is 9029 in decimal.
        want = 0x2345;
        want_line = padded(p.name, "9029");
        break;
      case KQ_N8:
        ASSERT_EQ(read_text(std::string(p.name) + " 0x1FF\n", &rec), 0);
        // The low 8 bits of 0x1FF are 0xFF, so 255 is kept and written as an unsigned number.
        want = 255;
        want_line = padded(p.name, "255");
        break;
      default:
        break;
    }
    if (p.kind != KQ_T) {
      EXPECT_EQ(number_in(rec, p), want) << p.name;
    }
    EXPECT_TRUE(kqconfig_bit(rec.seen, i)) << p.name;
    // No other bit may be set. This would catch a parser that matches by prefix, for example one
    // that takes a MIRRORPATH line for MIRROR as well.
    for (int32_t j = 0; j < KQCONFIG_PARAM_COUNT; j++)
      if (j != i) {
        EXPECT_FALSE(kqconfig_bit(rec.seen, j)) << p.name << " set " << kqconfig_params[j].name;
      }
    EXPECT_EQ(line_of(p.name, rec), want_line) << p.name;
  }
}

// A rewrite reads back as the record it was written from: every number
// parameter at the ends of the 32-bit range and around 0, negative values
// of the hexadecimal kinds among them (written as their 32-bit pattern).
TEST_F(KqconfigParams, ARewriteReadsBackAsTheSameNumbers) {
  // All numeric parameters get the same value in one text. For the hexadecimal kinds -16 is
  // written as 0xfffffff0, which is above INT32_MAX and must still come back as -16 in a signed
  // field.
  for (const char *v : {"-2147483648", "-16", "-1", "0", "1", "2147483647"}) {
    std::string text;
    for (const kqconfig_param &p : kqconfig_params)
      if (p.kind != KQ_T && p.kind != KQ_S) text += std::string(p.name) + " " + v + "\n";
    static kqconfig_rec written, again;
    memset(&written, 0, sizeof written);
    memset(&again, 0, sizeof again);
    ASSERT_EQ(read_text(text, &written), 0) << v;
    // The rewrite has to come before the second read, because that read takes the file the rewrite
    // has just produced.
    ASSERT_EQ(kqconfig_read(KQCONFIG_REWRITE, cfg().c_str(), nullptr, &written), 0) << v;
    ASSERT_EQ(kqconfig_read(KQCONFIG_READ, cfg().c_str(), nullptr, &again), 0) << v;
    for (const kqconfig_param &p : kqconfig_params)
      if (p.kind != KQ_T && p.kind != KQ_S) {
        // Compared with the first record and not with v, since narrow fields and special rules
        // change the value on the first read: -1 in DUMPCNT is already 255.
        EXPECT_EQ(number_in(again, p), number_in(written, p)) << p.name << " " << v;
      }
  }
}

TEST_F(KqconfigParams, Defaults) {
  static kqconfig_rec rec;
  // A fill pattern instead of zeros, so a field whose default is 0 fails the test if
  // kqconfig_defaults forgets to set it.
  memset(&rec, 0x5A, sizeof rec);
  kqconfig_defaults(&rec);
  // The same buffer size as in kqconfig_defaults, so both see the same text from os_gethostname
  // when the computer's name is long.
  char host[19] = "";
  os_gethostname(host, sizeof host);
  EXPECT_STREQ(rec.dbservername, host);
  EXPECT_EQ(strlen(rec.dbservername) <= 18, true);
  EXPECT_EQ(rec.shmbase, 201326592u);
  EXPECT_EQ(rec.afcrash, 513);
  EXPECT_EQ(rec.ds_max_scans, 1048576);
  EXPECT_EQ(rec.numaiovps, -1);
  EXPECT_EQ(rec.lrus, -1);
  EXPECT_EQ(rec.txtimeout, 300);
  EXPECT_EQ(rec.bar_retry, 1);
  EXPECT_EQ(rec.dumpshmem, 1);
  EXPECT_EQ(rec.bar_xfer_buf_size, 15);
  EXPECT_STREQ(rec.msgpath, "/dev/tty");
  EXPECT_STREQ(rec.tapedev, "nul");
  EXPECT_STREQ(rec.dataskip, "off");
  EXPECT_STREQ(rec.bar_act_log, "/tmp/bar_act.log");
  EXPECT_STREQ(rec.bar_debug_log, "/tmp/bar_dbug.log");
  EXPECT_STREQ(rec.zsm_data_pool, "ZSMData");
  EXPECT_STREQ(rec.log_backup_mode, "MANUAL");
  EXPECT_STREQ(rec.rootname, "");
  EXPECT_EQ(std::string(rec.drlostfound), dir_ + "/etc/dr.lostfound");
  EXPECT_EQ(std::string(rec.sysalarmprogram), dir_ + "/etc/evidence.bat");
  EXPECT_EQ(std::string(rec.alarmprogram), dir_ + "/etc/log_full.bat");
  EXPECT_STREQ(rec.stageblob, "");
  EXPECT_EQ(rec.stageblob_count, 1);
  EXPECT_EQ(rec.vrx_evalthreads, 1);
  EXPECT_EQ(rec.vrx_evalthreads_second, 1);
  EXPECT_EQ(rec.restartable_restore, 0);
  EXPECT_EQ(rec.conn_count, 0);
  EXPECT_EQ(rec.vpclass_count, 0);
  // The pattern as a 32-bit number, used to show that the field without a default still holds what
  // was there before the call.
  int32_t untouched;
  memset(&untouched, 0x5A, sizeof untouched);
  EXPECT_EQ(rec.vrx_nifqueues, untouched);  // no default
  // A default formed from a long installation directory is cut to its field.
  std::string long_dir = "/" + std::string(100, 'l');
  setenv("TAVERLINDIR", long_dir.c_str(), 1);
  kqconfig_defaults(&rec);
  // The directory has 101 characters and "/etc/dr.lostfound" 17, together 118, but the 76-byte
  // field keeps 75. The alarmprogram path is just as long and fits whole in its 129 bytes.
  EXPECT_EQ(strlen(rec.drlostfound), 75u);
  EXPECT_EQ(strlen(rec.alarmprogram), 101u + 17u);
  setenv("TAVERLINDIR", (dir_ + " \t\n").c_str(), 1);  // trailing blanks do not count
  EXPECT_EQ(std::string(kqconfig_install_dir()), dir_);
  unsetenv("TAVERLINDIR");
  EXPECT_STREQ(kqconfig_install_dir(), "/usr/taverlin");
  // Puts back the directory set before this test changed it, for code that runs later and relies
  // on it.
  setenv("TAVERLINDIR", dir_.c_str(), 1);
}

TEST_F(KqconfigParams, SpecialRules) {
  // One file lies in the etc directory, so that its bare name can be found there; the other lies
  // outside and is reached only by its full path.
  spit(dir_ + "/etc/evidence2.bat", "x");
  spit(dir_ + "/alarm.sh", "x");
  // Each row is one input line with its expected field, written value and seen bit. Wrapped values
  // follow from the field width: BAR_RETRY 40000 is 40000 - 65536 = -25536, and DUMPCNT 257 is 257
  // - 256 = 1.
  struct {
    const char *line;
    // std::function and not a plain function pointer, because the SYSALARMPROGRAM check captures
    // the test object to reach dir_.
    std::function<bool(const kqconfig_rec &)> check;
    const char *name;
    const char *written;  // the value as the rewrite writes it; null: not checked
    // A value that is not used does not always leave the bit clear: DS_POOLSIZE 0 keeps the
    // default 127 unseen, while VRX_EVALTHREADS 3,x keeps 1 and 1 but counts as seen.
    bool seen;
  } cases[] = {
      {"DBSERVERNAME abcdefghijklmnopqrstuvwxy",
       [](auto &r) { return !strcmp(r.dbservername, "abcdefghijklmnopqr"); }, "DBSERVERNAME",
       "abcdefghijklmnopqr", true},
      {"BAR_RETRY 40000", [](auto &r) { return r.bar_retry == -25536; }, "BAR_RETRY", "-25536", true},
      {"DUMPCNT 257", [](auto &r) { return r.dumpcnt == 1; }, "DUMPCNT", "1", true},
      {"DS_POOLSIZE 0", [](auto &r) { return r.ds_poolsize == 127; }, "DS_POOLSIZE", "127", false},
      {"DS_POOLSIZE -3", [](auto &r) { return r.ds_poolsize == 127; }, "DS_POOLSIZE", nullptr, false},
      {"DS_POOLSIZE 5", [](auto &r) { return r.ds_poolsize == 5; }, "DS_POOLSIZE", "5", true},
      {"HETERO_COMMIT 2", [](auto &r) { return r.hetero_commit == 0; }, "HETERO_COMMIT", "0", true},
      {"HETERO_COMMIT 1", [](auto &r) { return r.hetero_commit == 1; }, "HETERO_COMMIT", "1", true},
      {"RESTARTABLE_RESTORE On", [](auto &r) { return r.restartable_restore == 0; }, "RESTARTABLE_RESTORE",
       "off", true},
      {"RESTARTABLE_RESTORE ON", [](auto &r) { return r.restartable_restore == 1; }, "RESTARTABLE_RESTORE",
       "on", true},
      {"RESTARTABLE_RESTORE on", [](auto &r) { return r.restartable_restore == 1; }, "RESTARTABLE_RESTORE",
       "on", true},
      {"VRX_EVALTHREADS 3", [](auto &r) { return r.vrx_evalthreads == 3 && r.vrx_evalthreads_second == 0; },
       "VRX_EVALTHREADS", "3", true},
      {"VRX_EVALTHREADS 3,4", [](auto &r) { return r.vrx_evalthreads == 3 && r.vrx_evalthreads_second == 4; },
       "VRX_EVALTHREADS", "3,4", true},
      {"VRX_EVALTHREADS 3,x", [](auto &r) { return r.vrx_evalthreads == 1 && r.vrx_evalthreads_second == 1; },
       "VRX_EVALTHREADS", "1,1", true},
      {"SYSALARMPROGRAM /no/such/program",
       [&](auto &r) { return std::string(r.sysalarmprogram) == dir_ + "/etc/evidence.bat"; },
       "SYSALARMPROGRAM", nullptr, true},
      {"SYSALARMPROGRAM evidence2.bat", [](auto &r) { return !strcmp(r.sysalarmprogram, "evidence2.bat"); },
       "SYSALARMPROGRAM", nullptr, true},
      {"STAGEBLOB blob,9", [](auto &r) { return !strcmp(r.stageblob, "blob") && r.stageblob_count == 1; },
       "STAGEBLOB", "blob,1", true},
      {"STAGEBLOB plain", [](auto &r) { return !strcmp(r.stageblob, "plain"); }, "STAGEBLOB", "plain,1",
       true},
      {"DATASKIP on dbs1  dbs2   # c", [](auto &r) { return !strcmp(r.dataskip, "on dbs1  dbs2"); },
       "DATASKIP", "on dbs1  dbs2", true},
      {"DATASKIP ON", [](auto &r) { return !strcmp(r.dataskip, "ON"); }, "DATASKIP", "ON", true},
      {"DATASKIP maybe dbs1", [](auto &r) { return !strcmp(r.dataskip, "maybe"); }, "DATASKIP", "maybe",
       true},
      {"SHMBASE 0x0C000000", [](auto &r) { return r.shmbase == 201326592u; }, "SHMBASE", "0xc000000", true},
      {"SHMBASE -1", [](auto &r) { return r.shmbase == 0xFFFFFFFFu; }, "SHMBASE", "0xffffffff", true},
      {"SHMBASE 99999999999", [](auto &r) { return r.shmbase == 0xFFFFFFFFu; }, "SHMBASE", nullptr, true},
      {"LOCKS 99999999999", [](auto &r) { return r.locks == INT32_MAX; }, "LOCKS", "2147483647", true},
      {"LOCKS -99999999999", [](auto &r) { return r.locks == INT32_MIN; }, "LOCKS", nullptr, true},
      {"LOCKS 010", [](auto &r) { return r.locks == 8; }, "LOCKS", "8", true},
      {"LOCKS x12", [](auto &r) { return r.locks == 0; }, "LOCKS", "0", true},
      {"TXTIMEOUT 300", [](auto &r) { return r.txtimeout == 300; }, "TXTIMEOUT", "0x12c", true},
      {"TXTIMEOUT -1", [](auto &r) { return r.txtimeout == -1; }, "TXTIMEOUT", "0xffffffff", true},
      {"NUMAIOVPS -1", [](auto &r) { return r.numaiovps == -1; }, "NUMAIOVPS", "", true},
      {"RA_PAGES 7", [](auto &r) { return r.ra_pages == 7; }, "RA_PAGES", "7", true},
  };
  for (auto &c : cases) {
    static kqconfig_rec rec;
    // The record starts as zeros, yet a refused DS_POOLSIZE is expected to be 127, so the read
    // itself must bring in the defaults.
    memset(&rec, 0, sizeof rec);
    ASSERT_EQ(read_text(std::string(c.line) + "\n", &rec), 0) << c.line;
    EXPECT_TRUE(c.check(rec)) << c.line;
    int32_t idx = kqconfig_param_index(c.name);
    EXPECT_EQ(kqconfig_bit(rec.seen, idx), c.seen) << c.line;
    if (!c.written) continue;
    std::string line = line_of(c.name, rec);
    std::string want = padded(c.name, c.written);
    // These two are written in the text form of kqconfig_print_param, so the expected line is made
    // by that function instead of padded.
    if (!strcmp(c.name, "DBSERVERNAME") || !strcmp(c.name, "STAGEBLOB")) {
      std::string out = dir_ + "/want";
      kqfile *f = kqfile_open(out.c_str(), "w");
      kqconfig_print_param(f, c.name, c.written, "");
      kqfile_close(f);
      want = slurp(out);
    }
    // Skips the "0x" in the table's value, since hex_line adds its own.
    if (!strcmp(c.name, "SHMBASE") || !strcmp(c.name, "TXTIMEOUT")) want = hex_line(c.name, c.written + 2);
    EXPECT_EQ(line, want) << c.line;
  }
  // A readable alarm program named by its full path is taken as it stands.
  static kqconfig_rec rec;
  memset(&rec, 0, sizeof rec);
  ASSERT_EQ(read_text("SYSALARMPROGRAM " + dir_ + "/alarm.sh\n", &rec), 0);
  EXPECT_EQ(std::string(rec.sysalarmprogram), dir_ + "/alarm.sh");
  // A DATASKIP value longer than a column keeps the one-line form.
  memset(&rec, 0, sizeof rec);
  // 123 characters, far wider than the 15-column value field, so the value pushes the comment to
  // the right and must not be cut or split.
  std::string names = "on " + std::string(120, 'd');
  ASSERT_EQ(read_text("DATASKIP " + names + " # skip\n", &rec), 0);
  EXPECT_EQ(line_of("DATASKIP", rec, "# skip"), "DATASKIP        " + names + " # skip\n");
  // An empty STAGEBLOB writes an empty value.
  memset(&rec, 0, sizeof rec);
  // The zeroed record also has a count of 0, so this shows that empty text suppresses the "," and
  // the count altogether.
  EXPECT_EQ(line_of("STAGEBLOB", rec, "# c"), "STAGEBLOB                       # c\n");
}

// Runs both parsers on the same texts to show where they part. "4294967296" saturates in both, but
// "-2147483649" clamps to INT32_MIN when signed, while unsigned it wraps to 2^32 - 2147483649 =
// 0x7FFFFFFF.
TEST_F(KqconfigParams, Strtol32) {
  struct {
    const char *text;
    int32_t l;
    uint32_t ul;
  } cases[] = {{"0x10", 16, 16},
               {"010", 8, 8},
               {"  -5x", -5, 0xFFFFFFFBu},
               {"2147483648", INT32_MAX, 2147483648u},
               {"4294967296", INT32_MAX, 0xFFFFFFFFu},
               {"-2147483649", INT32_MIN, 0x7FFFFFFFu},
               {"-4294967295", INT32_MIN, 1u},
               {"-4294967296", INT32_MIN, 0xFFFFFFFFu},
               {"-99999999999999999999999", INT32_MIN, 0xFFFFFFFFu},
               {"", 0, 0},
               {"--1", 0, 0}};
  for (auto &c : cases) {
    EXPECT_EQ(kqconfig_strtol32(c.text), c.l) << c.text;
    EXPECT_EQ(kqconfig_strtoul32(c.text), c.ul) << c.text;
  }
}

// The map is shared by the whole process, and the count of 3 below holds only if it is empty when
// this test starts.
TEST_F(KqconfigParams, LanguageMap) {
  // A repeated pair adds nothing. Leading dashes are dropped and the next dash splits the value,
  // so "--fr_fr-a-b" gives "fr_fr" and "a-b". The second part may be empty, the first may not:
  // "de-" is added and "-" is refused.
  struct {
    const char *value;
    int32_t added;
  } cases[] = {{"en_us-8859", 1}, {"en_us-8859", 0}, {"--fr_fr-a-b", 1}, {"nodash", 0}, {"de-", 1}, {"-", 0}};
  for (auto &c : cases) EXPECT_EQ(kqconfig_langmap_add(c.value), c.added) << c.value;
  EXPECT_EQ(kqconfig_langmap_find("fr_fr", "a-b"), 1);
  EXPECT_EQ(kqconfig_langmap_find("de", ""), 1);
  EXPECT_EQ(kqconfig_langmap_count(), 3);
  std::string long_text(40, 'L');
  EXPECT_EQ(kqconfig_langmap_add((long_text + "-" + long_text).c_str()), 1);
  // Both halves had 40 characters and are found under their first 32, so longer names are cut on
  // adding.
  EXPECT_EQ(kqconfig_langmap_find(long_text.substr(0, 32).c_str(), long_text.substr(0, 32).c_str()), 1);
  kqconfig_langmap_clear();
  // The 120 names all differ, so none is turned away as a duplicate and only the table's limit can
  // stop the count.
  for (int i = 0; i < 120; i++) kqconfig_langmap_add(("l" + std::to_string(i) + "-m").c_str());
  EXPECT_EQ(kqconfig_langmap_count(), KQCONFIG_LANGMAP_MAX);
}

}  // namespace
