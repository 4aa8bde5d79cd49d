/*
 * Tests the message catalogue runtime by writing catalogues into a temporary TAVERLINDIR and
 * looking texts up by number. Well-formed catalogues are compiled in memory from tab-separated
 * source; damaged or extreme ones are put together byte by byte with the big-endian helpers. Tests
 * that touch the environment or the disk run inside RT_IN_CHILD, so their variables and open
 * catalogues do not reach the next test. Since a thread keeps its catalogue open between look-ups,
 * a test that changes files or variables part-way calls msgcat_reset_thread when the change must
 * be seen. Range mapping and format checking are pure functions and are tested from tables in the
 * parent process.
 */
#include "runtime/msgcat.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "runtime/rt_testing.h"
#include "tools/msgc/msgc_compile.h"

namespace {

// Number and text are separated by one tab. The texts 32765 and 32766 are printf formats that the
// runtime fills with a file name or a number when a look-up fails, so many expectations below
// repeat their wording.
const char k_os_source[] =
    "-2\tNo such file or directory.\n"
    "32765\tCannot open file '%s'\n"
    "32766\tUnknown error message number '%d'\n";

// A compile error is recorded but does not stop the test, which goes on with whatever bytes were
// produced. The source need not be in number order: later tests list -1205 before -1206 and are
// read well, although an index in that order is refused.
std::string compile(const std::string &source) {
  std::string out, err;
  EXPECT_EQ(msgc_compile(source, &out, &err), 0) << err;
  return out;
}

// A fresh TAVERLINDIR with os.qxm in the en_US.8859-1 message directory;
// the search variables cleared.
struct msg_dir : rt_temp_dir {
  // The environment and os.qxm are put in place before the reset, so the thread's next look-up
  // starts from this directory. A test that wants one of the cleared variables has to set it after
  // constructing msg_dir.
  msg_dir() {
    setenv("TAVERLINDIR", path.c_str(), 1);
    for (const char *v : {"DBLANG", "LANG", "DBNLS", "CLIENT_LOCALE"}) unsetenv(v);
    put("os.qxm", compile(k_os_source));
    msgcat_reset_thread();
  }
  // Does not reset the thread. A test that replaces a catalogue already in use resets it
  // afterwards when the new bytes must be read.
  void put(const std::string &name, const std::string &bytes) const {
    write("msg/en_us/0333/" + name, bytes);
  }
};

// High byte first. A negative number comes out in two's complement: -1205 is 0xFB4B, stored as FB
// 4B.
std::string be16(int v) { return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
// The two 16-bit halves, high one first, so 0xFFFFFFF0 becomes FF FF FF F0.
std::string be32(uint32_t v) { return be16(static_cast<int>(v >> 16)) + be16(static_cast<int>(v & 0xFFFF)); }
// One 'h' index entry.
std::string h_entry(int number, int length, uint32_t offset) {
  // Eight bytes: number, length including the newline, and offset from the start of the file. With
  // the four header bytes (0xFE, kind, 16-bit count) the first text lies at 4 + 8 = 12 for one
  // entry and at 20 for two.
  return be16(number) + be16(length) + be32(offset);
}

TEST(MsgcatRange, FileForNumber) {
  // A number outside the ranges still gets the name os.qxm, but with result -3. 79499 and 79500
  // stand on either side of a range's end, and INT32_MIN is there because its magnitude does not
  // fit in int32_t.
  const struct {
    int32_t number;
    const char *file;
    int32_t result;
  } cases[] = {
      {100000, "os.qxm", -3},       {0, "os.qxm", -3},          {-2, "os.qxm", 0},
      {-1227, "mirk.qxm", 0},       {-23101, "cals.qxm", 0},    {-406, "sql.qxm", 0},
      {5810, "sql.qxm", 0},         {5000, "csm.qxm", 0},       {32765, "os.qxm", 0},
      {32767, "kjutil.qxm", 0},     {-77600, "vrx.qxm", 0},     {79499, "vrxcli.qxm", 0},
      {79500, "os.qxm", -3},        {INT32_MIN, "os.qxm", -3},  {-36001, "xopen.qxm", 0},
  };
  for (const auto &c : cases) {
    // Starts as null so that a call which leaves the name unset fails the comparison.
    const char *name = nullptr;
    EXPECT_EQ(msgcat_file_for_number(c.number, &name), c.result) << c.number;
    EXPECT_STREQ(name, c.file) << c.number;
  }
}

// A 10-byte buffer receives nine bytes and a NUL, with MSGCAT_E_CUT as the result, while
// msgcat_lookup still reports the full length: 25 characters plus the newline, 26. msgcat_get_text
// keeps the final newline and msg_text drops it, though its own not-found answer ends in one. A
// failed msg_text must leave errno as it was.
TEST(Msgcat, TextsByNumberCutAndWhole) {
  RT_IN_CHILD({
    msg_dir d;
    d.put("mirk.qxm", compile("-1227\tMessage catalogue file cannot be opened.\n"
                              "-1212\ttwenty-four bytes of text\n"));
    char buf[64];
    EXPECT_EQ(msgcat_get_text(-1227, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Message catalogue file cannot be opened.\n");
    char small[10];
    memset(small, 'x', sizeof small);
    EXPECT_EQ(msgcat_get_text(-1212, small, sizeof small), MSGCAT_E_CUT);
    EXPECT_EQ(std::string(small, 10), std::string("twenty-fo\0", 10));
    int32_t len = 0;
    EXPECT_EQ(msgcat_lookup(-1212, small, sizeof small, &len, nullptr), MSGCAT_E_CUT);
    EXPECT_EQ(len, 26);
    EXPECT_STREQ(msg_text(-1212), "twenty-four bytes of text");  // the work buffer grows
    const char *again = msg_text(-1212);
    EXPECT_STREQ(again, "twenty-four bytes of text");
    EXPECT_STREQ(msg_text(-2), "No such file or directory.");
    errno = 42;
    EXPECT_STREQ(msg_text(-1228), "Message -1228 not found.\n");
    EXPECT_EQ(errno, 42);
  });
}

// The second catalogue needs the wide kind because -79000 does not fit in 16 bits. Every number in
// each range is asked for, so hits at both ends of the index and misses between neighbours are all
// covered.
TEST(Msgcat, BisectionFindsEveryEntryOfLargeCatalogues) {
  RT_IN_CHILD({
    msg_dir d;
    // 'h': every third number of -1299..-1200 in mirk.qxm; 'i': the
    // replication command-line range, stored negative.
    std::string narrow, wide;
    for (int n = -1299; n <= -1200; n += 3) narrow += std::to_string(n) + "\tm" + std::to_string(n) + "\n";
    for (int n = 79000; n <= 79499; n += 2) wide += "-" + std::to_string(n) + "\tv" + std::to_string(n) + "\n";
    d.put("mirk.qxm", compile(narrow));
    d.put("vrxcli.qxm", compile(wide));
    char buf[64];
    for (int n = -1299; n <= -1200; ++n) {
      // -1299 gives 0 and is present, -1298 gives 1 and is absent, and -1200 gives 99 and is
      // present, so the first and last entries are both looked up.
      bool present = (n + 1299) % 3 == 0;
      // The narrow call works with 16-bit numbers; the wide loop below has to use msgcat_lookup
      // instead.
      int32_t r = msgcat_get_text(static_cast<int16_t>(n), buf, sizeof buf);
      if (present) {
        EXPECT_EQ(r, 0) << n;
        EXPECT_EQ(std::string(buf), "m" + std::to_string(n) + "\n");
      } else {
        // A search that settled on the nearest entry would return 0 and a text such as m-1299 for
        // -1298.
        EXPECT_EQ(r, MSGCAT_E_NOTFOUND) << n;
        EXPECT_EQ(std::string(buf), "Unknown error message number '" + std::to_string(n) + "'\n");
      }
    }
    int32_t len = 0;
    for (int n = 79000; n <= 79499; ++n) {
      int32_t r = msgcat_lookup(-n, buf, sizeof buf, &len, nullptr);
      // Even numbers were written and odd ones were not. The last one, 79499, lies beyond the
      // final entry 79498, and the two calls after the loop try the other end and the right
      // magnitude with the wrong sign.
      EXPECT_EQ(r, n % 2 == 0 ? 0 : MSGCAT_E_NOTFOUND) << n;
      if (r == 0) {
        EXPECT_EQ(std::string(buf), "v" + std::to_string(n) + "\n");
      }
    }
    EXPECT_EQ(msgcat_lookup(-78999, buf, sizeof buf, &len, nullptr), MSGCAT_E_NOTFOUND);
    EXPECT_EQ(msgcat_lookup(79000, buf, sizeof buf, &len, nullptr), MSGCAT_E_NOTFOUND);
  });
}

// The first three candidates come from DBLANG, the next two from CLIENT_LOCALE, and the rest are
// fixed defaults. The lower-case directories give the code set in four hex digits: 819 is 0333. A
// name that is not found gives an empty string, whereas a null or 120-character name gives a null
// pointer. With an explicit en_US.819, candidate 5 wins although the CLIENT_LOCALE file at
// candidate 4 is still there.
TEST(Msgcat, SearchOrderOfTheNineCandidates) {
  RT_IN_CHILD({
    rt_temp_dir d;
    setenv("TAVERLINDIR", d.path.c_str(), 1);
    setenv("DBLANG", "ja_JP.eucjp", 1);
    setenv("CLIENT_LOCALE", "de_DE.819", 1);
    const std::string base = d.path + "/";
    const std::string candidates[] = {
        "msg/ja_JP.eucjp/x.qxm", "ja_JP.eucjp/x.qxm",  "msg/ja_jp/13ba/x.qxm",
        "msg/de_de/0333/x.qxm",  "msg/de_DE.819/x.qxm", "msg/en_us/0333/x.qxm",
        "msg/en_US.8859-1/x.qxm", "msg/x.qxm",          "msg/english/x.qxm",
    };
    // The file at candidates k..9: the search takes candidate k.
    for (int k = 8; k >= 0; --k) {
      // Files are added from the lowest priority up and none is removed, so at each step the new
      // file must win over all those already present. At k = 0 all nine exist.
      d.write(candidates[k], "x");
      msgcat_reset_thread();
      EXPECT_EQ(std::string(msgcat_find_file("x.qxm")), base + candidates[k]) << k;
    }
    // An explicit locale: no message language (its candidates are D/F) and
    // that locale's directories.
    d.write("x.qxm", "x");
    EXPECT_EQ(std::string(msgcat_search_path("x.qxm", "en_US.819")), base + "x.qxm");
    std::filesystem::remove(d.file("x.qxm"));
    std::filesystem::remove(d.file(candidates[0]));
    std::filesystem::remove(d.file(candidates[1]));
    std::filesystem::remove(d.file(candidates[2]));
    std::filesystem::remove(d.file(candidates[3]));
    EXPECT_EQ(std::string(msgcat_search_path("x.qxm", "en_US.819")), base + candidates[5]);
    EXPECT_EQ(std::string(msgcat_find_file("nosuch.qxm")), "");
    // LANG stands in for DBLANG only with DBNLS.
    unsetenv("DBLANG");
    setenv("LANG", "ja_JP.eucjp", 1);
    d.write(candidates[0], "x");
    msgcat_reset_thread();
    EXPECT_EQ(std::string(msgcat_find_file("x.qxm")), base + candidates[4]);
    setenv("DBNLS", "1", 1);
    msgcat_reset_thread();
    EXPECT_EQ(std::string(msgcat_find_file("x.qxm")), base + candidates[0]);
    EXPECT_EQ(msgcat_find_file(nullptr), nullptr);
    EXPECT_EQ(msgcat_find_file(std::string(120, 'f').c_str()), nullptr);
  });
}

TEST(Msgcat, DamagedCataloguesAreRefused) {
  // Four bytes with the newline, the length that the well-formed entries give.
  const std::string text = "one\n";
  // Each row departs from the good catalogue at the end of this test in one respect. A count of 5
  // needs 40 index bytes where only 12 follow. Offset 0xFFFFFFF0 would be -16 as a signed value
  // and slip under a check against the file's end. The 30-byte row must be refused even though the
  // 12-byte buffer never reaches its last byte. The escape \xFE ends at the next letter only
  // because h, i, q and x are no hex digits.
  const struct {
    const char *what;
    std::string bytes;
    int32_t code;
  } cases[] = {
      {"kind neither h nor i", "\xFEx" + be16(1) + h_entry(-1205, 4, 12) + text, MSGCAT_E_BAD},
      {"first byte not 0xFE", "\xFDh" + be16(1) + h_entry(-1205, 4, 12) + text, MSGCAT_E_BAD},
      {"header cut", std::string("\xFEh\x00", 3), MSGCAT_E_BAD},
      {"negative count", "\xFEh" + be16(0x8001) + h_entry(-1205, 4, 12) + text, MSGCAT_E_BAD},
      {"count beyond the index", "\xFEh" + be16(5) + h_entry(-1205, 4, 12) + text, MSGCAT_E_SHORTINDEX},
      {"unsorted index",
       "\xFEh" + be16(2) + h_entry(-1200, 4, 20) + h_entry(-1205, 4, 20) + text, MSGCAT_E_BAD},
      {"duplicate number",
       "\xFEh" + be16(2) + h_entry(-1205, 4, 20) + h_entry(-1205, 4, 20) + text, MSGCAT_E_BAD},
      {"text past the end", "\xFEh" + be16(1) + h_entry(-1205, 40, 12) + text, MSGCAT_E_BAD},
      {"offset past the end", "\xFEh" + be16(1) + h_entry(-1205, 4, 0xFFFFFFF0u) + text, MSGCAT_E_BAD},
      {"text inside the index", "\xFEh" + be16(1) + h_entry(-1205, 4, 2) + text, MSGCAT_E_BAD},
      {"empty text", "\xFEh" + be16(1) + h_entry(-1205, 0, 12) + text, MSGCAT_E_BAD},
      {"text without its newline", "\xFEh" + be16(1) + h_entry(-1205, 3, 12) + "onex", MSGCAT_E_BAD},
      {"cut text without newline", "\xFEh" + be16(1) + h_entry(-1205, 30, 12) + std::string(30, 'y'),
       MSGCAT_E_BAD},
  };
  // One child for each row, so no catalogue opened for one row is still held for the next.
  for (const auto &c : cases) {
    RT_IN_CHILD({
      msg_dir d;
      d.put("mirk.qxm", c.bytes);
      char buf[12];
      EXPECT_EQ(msgcat_get_text(-1205, buf, sizeof buf), c.code) << c.what;
      EXPECT_STREQ(buf, "Unknown err") << c.what;  // the unknown-number text, cut to the buffer
      char wide[64];
      EXPECT_EQ(msgcat_get_text(-1205, wide, sizeof wide), c.code) << c.what;
      EXPECT_STREQ(wide, "Unknown error message number '-1205'\n") << c.what;
      EXPECT_STREQ(msg_text(-1205), "Message -1205 not found.\n") << c.what;
    });
  }
  // The same catalogue made well is read.
  RT_IN_CHILD({
    msg_dir d;
    d.put("mirk.qxm", "\xFEh" + be16(1) + h_entry(-1205, 4, 12) + text);
    char buf[12];
    EXPECT_EQ(msgcat_get_text(-1205, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "one\n");
  });
}

// A catalogue path that names no regular file is refused at once: a FIFO
// nobody writes to must not keep the program waiting in its open.
TEST(Msgcat, CataloguePathThatIsNoFileIsRefused) {
  // The lambdas capture nothing, so they convert to plain function pointers. ASSERT_EQ needs a
  // function returning void and, on failure, leaves only the lambda.
  const struct {
    const char *what;
    void (*make)(const std::string &path);
  } cases[] = {
      {"fifo", [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
      {"directory", [](const std::string &path) { std::filesystem::create_directory(path); }},
  };
  // msg_dir must be built before make runs, because writing os.qxm creates the directory that
  // mkfifo and create_directory need. The result is MSGCAT_E_BAD and not MSGCAT_E_OPEN: the path
  // exists but cannot be a catalogue.
  for (const auto &c : cases) {
    RT_IN_CHILD({
      alarm(10);  // a blocked open ends the child by the signal, failing the case
      msg_dir d;
      c.make(d.file("msg/en_us/0333/mirk.qxm"));
      char buf[64];
      EXPECT_EQ(msgcat_get_text(-1205, buf, sizeof buf), MSGCAT_E_BAD) << c.what;
      EXPECT_STREQ(msg_text(-1205), "Message -1205 not found.\n") << c.what;
    });
  }
}

// The last part removes os.qxm as well, so the text for a missing file has to come from the
// program itself, even when the missing file is os.qxm.
TEST(Msgcat, MissingCatalogueAndPlantedFormats) {
  RT_IN_CHILD({
    msg_dir d;
    char buf[64];
    EXPECT_EQ(msgcat_get_text(-1205, buf, sizeof buf), MSGCAT_E_OPEN);
    EXPECT_STREQ(buf, "Cannot open file 'mirk.qxm'\n");
    // A catalogue text that conforms is used; one that would read past the
    // arguments or write through one falls back to the built-in text.
    const struct {
      // Used as a format with a single argument, the file name. A text may ignore it, but may not
      // ask for a second argument, another type, a position, a width taken from an argument, or a
      // store through %n.
      const char *text;
      const char *want;
    } cases[] = {
        {"No catalogue %s here.", "No catalogue mirk.qxm here.\n"},
        {"Plain text without a conversion.", "Plain text without a conversion.\n"},
        {"%s and %s", "Cannot open file 'mirk.qxm'\n"},
        {"%d", "Cannot open file 'mirk.qxm'\n"},
        {"%n%s", "Cannot open file 'mirk.qxm'\n"},
        {"%1$s", "Cannot open file 'mirk.qxm'\n"},
        {"%*s", "Cannot open file 'mirk.qxm'\n"},
    };
    for (const auto &c : cases) {
      d.put("os.qxm", compile(std::string("32765\t") + c.text + "\n"));
      // Without the reset the thread could go on with the os.qxm of the previous row.
      msgcat_reset_thread();
      EXPECT_EQ(msgcat_get_text(-1205, buf, sizeof buf), MSGCAT_E_OPEN) << c.text;
      EXPECT_STREQ(buf, c.want) << c.text;
    }
    std::filesystem::remove(d.file("msg/en_us/0333/os.qxm"));
    msgcat_reset_thread();
    EXPECT_EQ(msgcat_get_text(-1205, buf, sizeof buf), MSGCAT_E_OPEN);
    EXPECT_STREQ(buf, "Cannot open file 'mirk.qxm'\n");
    EXPECT_EQ(msgcat_get_text(-2, buf, sizeof buf), MSGCAT_E_OPEN);
    EXPECT_STREQ(buf, "Cannot open file 'os.qxm'\n");
  });
}

// msgcat_get_text stops at the first file its search finds, so the damaged one in msg/xx decides
// its result. Only msg_text makes the second search. The length 4 is given because the bytes
// contain NULs.
TEST(Msgcat, MsgTextFallsBackToTheDefaultLocaleSearch) {
  RT_IN_CHILD({
    msg_dir d;
    // The message language's catalogue is damaged; the search made for
    // en_US.8859-1 (no message language) finds the good one.
    setenv("DBLANG", "xx", 1);
    d.write("msg/xx/mirk.qxm", std::string("\xFEq\0\0", 4));
    d.put("mirk.qxm", compile("-1205\tbad month\n"));
    char buf[64];
    EXPECT_EQ(msgcat_get_text(-1205, buf, sizeof buf), MSGCAT_E_BAD);
    EXPECT_STREQ(msg_text(-1205), "bad month");
  });
}

// A removed file stays readable while it is open, so finding -1206 after the removal shows that
// the catalogue was kept. Asking for -2 gives the thread's one place to os.qxm; going back to
// mirk.qxm then needs a new open, which fails.
TEST(Msgcat, ACatalogueStaysOpenUntilAnotherFileIsNeeded) {
  RT_IN_CHILD({
    msg_dir d;
    d.put("mirk.qxm", compile("-1205\tbad month\n-1206\tbad day\n"));
    char buf[32];
    EXPECT_EQ(msgcat_get_text(-1205, buf, sizeof buf), 0);
    std::filesystem::remove(d.file("msg/en_us/0333/mirk.qxm"));
    EXPECT_EQ(msgcat_get_text(-1206, buf, sizeof buf), 0);  // no second open
    EXPECT_STREQ(buf, "bad day\n");
    EXPECT_EQ(msgcat_get_text(-2, buf, sizeof buf), 0);     // os.qxm now
    EXPECT_EQ(msgcat_get_text(-1206, buf, sizeof buf), MSGCAT_E_OPEN);
  });
}

// The first msg_text call completes start-up before any worker exists. Each worker then opens its
// own files, and must never see a text that another one was reading.
TEST(Msgcat, EachThreadKeepsItsOwnCatalogue) {
  RT_IN_CHILD({
    msg_dir d;
    d.put("mirk.qxm", compile("-1205\tbad month\n-1206\tbad day\n"));
    ASSERT_STREQ(msg_text(-2), "No such file or directory.");  // start-up in this thread
    bool ok[4] = {};
    std::thread ts[4];
    for (int i = 0; i < 4; ++i) {
      // i is captured by value because the loop goes on changing it. Each worker writes only its
      // own element of ok, which is read after the join.
      ts[i] = std::thread([&ok, i] {
        bool good = true;
        char buf[64];
        for (int k = 0; k < 200; ++k) {
          // Adding i puts the workers out of step, so they are in different files at the same
          // moment. Worker 0 asks for -2, -1205, -1206, -2, -1206, which makes it switch between
          // os.qxm and mirk.qxm again and again.
          int16_t n = (k + i) % 3 == 0 ? -2 : (k % 2 ? -1205 : -1206);
          const char *want = n == -2 ? "No such file or directory.\n" : n == -1205 ? "bad month\n" : "bad day\n";
          // After the first mismatch the && skips all further look-ups, and good stays false.
          good = good && msgcat_get_text(n, buf, sizeof buf) == 0 && strcmp(buf, want) == 0;
        }
        // msg_text returns a pointer to a work buffer, so this also checks that the buffer is not
        // shared between threads.
        good = good && strcmp(msg_text(-1206), "bad day") == 0;
        ok[i] = good;
      });
    }
    for (auto &t : ts) t.join();
    for (bool b : ok) EXPECT_TRUE(b);
  });
}

// The returned pointer stays the same across numbers and across a reset, so a text obtained
// earlier is overwritten by the next number: t reads "bad month" at first and the unknown-number
// text at the end.
TEST(Msgcat, ErrorTextBufferIsKeyedByNumber) {
  RT_IN_CHILD({
    msg_dir d;
    d.put("mirk.qxm", compile("-1205\tbad month\n-1206\tbad day\n"));
    const char *t = msgcat_error_text(-1205);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "bad month\n");
    d.put("mirk.qxm", compile("-1205\tchanged\n"));
    msgcat_reset_thread();  // closes the catalogue; the error-text key is cleared too
    EXPECT_STREQ(msgcat_error_text(-1205), "changed\n");
    d.put("mirk.qxm", compile("-1205\tagain\n"));
    EXPECT_STREQ(msgcat_error_text(-1205), "changed\n");  // same number: not looked up
    EXPECT_EQ(msgcat_error_text(-1206), t);
    EXPECT_STREQ(t, "Unknown error message number '-1206'\n");
  });
}

// Locale start-up comes before any catalogue is opened, so -2 fails although os.qxm holds it. The
// text has no newline and is cut like any other: eight bytes hold "Unable " and the NUL. msg_text
// gives its usual not-found answer and keeps errno.
TEST(Msgcat, LocaleStartUpFailureGivesItsBuiltInText) {
  RT_IN_CHILD({
    msg_dir d;
    setenv("CLIENT_LOCALE", "zz_ZZ.819", 1);
    char buf[64];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(msgcat_get_text(-2, buf, sizeof buf), -23101);
    EXPECT_STREQ(buf, "Unable to load locale categories.");
    char small[8];
    EXPECT_EQ(msgcat_get_text(-2, small, sizeof small), -23101);
    EXPECT_STREQ(small, "Unable ");
    errno = 7;
    EXPECT_STREQ(msg_text(-2), "Message -2 not found.\n");
    EXPECT_EQ(errno, 7);
  });
}

// Texts at the edges of what an index entry describes: the longest one
// (65535 bytes with its newline) and one with a NUL inside, written as
// bytes so that no compiler rule stands between.
TEST(Msgcat, LongestTextAndATextWithANul) {
  // 65535 is the largest 16-bit length and would be -1 if read as signed. The second text starts
  // at 20 + 65535 = 65555, which needs more than 16 bits of the offset. The entries are in
  // ascending order, -1212 before -1211, as the index requires.
  RT_IN_CHILD({
    msg_dir d;
    const std::string longest = std::string(65534, 'a') + "\n";
    const std::string nul("ab\0cd\n", 6);
    const uint32_t first = 4 + 2 * 8;
    d.put("mirk.qxm", std::string("\xFEh") + be16(2) + h_entry(-1212, 65535, first) +
                          h_entry(-1211, 6, first + 65535) + longest + nul);
    const char *t = msg_text(-1212);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(strlen(t), 65534u);
    EXPECT_EQ(std::string(t), std::string(65534, 'a'));
    EXPECT_STREQ(msg_text(-1211), "ab");  // ends at its NUL, nothing before it lost
  });
}

TEST(MsgFormat, ConversionsAgainstTheArgumentTypes) {
  // args holds one letter for each argument: d int, l long, s string, f double, p pointer.
  // Arguments left over are allowed, missing ones are not, and %lld does not match l even where
  // both have the same size. Widths and precisions are judged by value up to 1024, so leading
  // zeros do not matter.
  const struct {
    const char *text, *args;
    int32_t ok;
  } cases[] = {
      {"plain", "", 1},          {"100%% sure", "", 1},      {"%d rows", "d", 1},
      {"%d rows", "", 0},        {"%s", "d", 0},             {"%5.2f%%", "f", 1},
      {"%-10s|%08x", "sd", 1},   {"%ld", "l", 1},            {"%ld", "d", 0},
      {"%hhd %c", "dd", 1},      {"%s", "sd", 1},            {"%s%s%s", "ss", 0},
      {"%n", "d", 0},            {"%hn", "d", 0},            {"%2$s", "ss", 0},
      {"%*d", "dd", 0},          {"%.*s", "ds", 0},          {"%p", "p", 1},
      {"%lld", "l", 0},          {"trailing %", "", 0},      {"%q", "d", 0},
      {"%Ls", "s", 0},
      // Widths and precisions within the room of a message, not beyond it.
      {"%1024d", "d", 1},        {"%.1024s", "s", 1},        {"%1025d", "d", 0},
      {"%2000000000d", "d", 0},  {"%.99999999999f", "f", 0}, {"%-0001024s", "s", 1},
  };
  for (const auto &c : cases) EXPECT_EQ(msg_format_conforms(c.text, c.args), c.ok) << c.text;
  EXPECT_EQ(msg_format_conforms(nullptr, "d"), 0);
}

// The text comes back as a format, not yet filled in, so "builtin %s" still has its conversion.
// The text of -79002 is refused because one string argument cannot serve %s%s%n.
TEST(MsgFormat, CheckedTextFallsBackToTheBuiltIn) {
  RT_IN_CHILD({
    msg_dir d;
    d.put("vrxcli.qxm", compile("-79001\tServer %s is not defined.\n-79002\tServer %s%s%n\n"));
    EXPECT_STREQ(msg_text_checked(-79001, "s", "builtin %s"), "Server %s is not defined.");
    EXPECT_STREQ(msg_text_checked(-79002, "s", "builtin %s"), "builtin %s");
    // Not found: the formatted not-found text, which holds no conversion.
    EXPECT_STREQ(msg_text_checked(-79003, "s", "builtin %s"), "Message -79003 not found.\n");
  });
}

}  // namespace
