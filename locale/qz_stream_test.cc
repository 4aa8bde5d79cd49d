// Character stream I/O in a single-byte locale, a locale of one- and
// two-byte characters, and one whose shortest character has two bytes: whole
// characters and lines read and written on memory streams and callbacks,
// with the errors at end of file, mid-character and on failing streams.
#include "locale/qz_stream.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "locale/qz_frame.h"
#include "locale/qz_mbtest_locales.h"

namespace {

using mbtest::test_locale;

// Building from a list keeps zero bytes inside the text, where a string made from a literal would
// end at the first one, and takes values above 0x7F without narrowing errors.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back((char)b);
  return s;
}

// Each test gets three freshly built locales, so an error code or a changed field in one test does
// not carry over to the next. Within a test the error cell persists, which is why it is set to 0
// where a stale code could satisfy a check.
struct Locales : public ::testing::Test {
  test_locale sb, dbcs, m2;
  void SetUp() override {
    mbtest::make_locale(mbtest::sb_def(), &sb);
    mbtest::make_locale(mbtest::dbcs_def(), &dbcs);
    mbtest::make_locale(mbtest::m2_def(), &m2);
    // These two checks pin down which code path the locales take; if the flag changed, the tests
    // would still run but exercise the wrong branch.
    ASSERT_EQ(sb->single_byte, 1);
    ASSERT_EQ(dbcs->single_byte, 0);
  }
};

// A read stream over a copy of the bytes, closed at the end of the test.
struct ReadStream {
  // The memory stream reads directly from this string, so the string must live as long as fp. The
  // destructor body closes the stream before the members are destroyed.
  std::string data;
  FILE *fp;
  explicit ReadStream(const std::string &bytes) : data(bytes) {
    // fmemopen may refuse a size of zero, so empty input comes from /dev/null, which is at end of
    // file on the first read.
    fp = data.empty() ? fopen("/dev/null", "r") : fmemopen(data.data(), data.size(), "r");
  }
  ~ReadStream() { fclose(fp); }
};

// open_memstream owns the buffer while the stream is open and brings buf and len up to date only
// on a flush or close. That is why text() flushes first and the destructor closes before it frees.
struct WriteStream {
  char *buf = nullptr;
  size_t len = 0;
  FILE *fp;
  WriteStream() { fp = open_memstream(&buf, &len); }
  std::string text() {
    fflush(fp);
    return std::string(buf, len);
  }
  ~WriteStream() {
    fclose(fp);
    free(buf);
  }
};

// Putter that collects bytes and fails on the byte numbered fail_at.
struct Sink {
  std::string got;
  // The size of got is the number of the byte now offered, so fail_at 1 accepts the first byte and
  // refuses the second. The default -1 matches no size and the sink never fails.
  int fail_at = -1;
  static int32_t put(int32_t byte, void *arg) {
    auto *s = (Sink *)arg;
    if ((int)s->got.size() == s->fail_at) return -1;
    s->got.push_back((char)byte);
    return 0;
  }
};

struct Source {
  std::string data;
  size_t at = 0;
  static int32_t get(void *arg) {
    auto *s = (Source *)arg;
    // Without the unsigned char cast a byte such as 0xA4 could come out negative and be taken for
    // the end of the data. At the end at stays put, so it counts exactly the bytes handed out.
    return s->at < s->data.size() ? (unsigned char)s->data[s->at++] : -1;
  }
};

TEST_F(Locales, CharOffset) {
  const std::string s = B({'a', 0xA4, 0xA1, 'b', 0});
  int32_t len = -1;
  // Offset 2 is the trail byte of the pair 0xA4 0xA1 that starts at offset 1, hence offset 1 in a
  // character of length 2.
  EXPECT_EQ(qz_full_charoffset(dbcs, s.data(), s.data() + 2, &len), 1);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(qz_full_charoffset(dbcs, s.data(), s.data(), &len), 0);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(qz_full_charoffset(dbcs, s.data(), s.data() + 3, &len), 0);
  EXPECT_EQ(len, 1);
  dbcs->error = 0;
  // Start and position are swapped on purpose: a position before the start must fail and still set
  // len to 0, replacing the 1 left by the previous call.
  EXPECT_EQ(qz_full_charoffset(dbcs, s.data() + 1, s.data(), &len), -1);
  EXPECT_EQ(dbcs->error, QZ_EINVAL);
  EXPECT_EQ(len, 0);
  const std::string bad = B({0xA4, 0x20, 'a', 0});
  len = -1;
  // The position lies beyond the invalid pair, and the scan from the start has to cross it, so the
  // call fails although the byte at the position is a plain letter.
  EXPECT_EQ(qz_full_charoffset(dbcs, bad.data(), bad.data() + 2, &len), -1);
  EXPECT_EQ(dbcs->error, QZ_EILSEQ);
  EXPECT_EQ(len, 0);
  // Single-byte: every byte is its own character, whatever its value.
  EXPECT_EQ(qz_full_charoffset(sb, s.data(), s.data() + 2, &len), 0);
  EXPECT_EQ(len, 1);
  // Shortest length 2: the second byte of a three-byte character.
  const std::string w = B({0, 'a', 0x8F, 0xA1, 0xA1, 0, 0});
  EXPECT_EQ(qz_full_charoffset(m2, w.data(), w.data() + 3, &len), 1);
  EXPECT_EQ(len, 3);
}

TEST_F(Locales, PutMb) {
  // Each row gives one call and all its visible effects: return code, error cell, bytes that
  // reached the putter and the count. Success rows expect error 0, so they also prove that the
  // error cell is left alone.
  struct Case {
    const char *what;
    qz_locale *loc;
    std::string mb;  // empty: a null pointer
    int32_t avail;
    bool counted;    // __qvt_qz_putmb
    int fail_at;
    int32_t rc, err;
    std::string delivered;
    int32_t count;
  } cases[] = {
      {"terminator delivers nothing", dbcs, B({0}), 4, false, -1, 0, 0, "", 0},
      {"one byte", dbcs, "a", -1, false, -1, 0, 0, "a", 1},
      {"two bytes within the longest length", dbcs, B({0xA4, 0xA1}), -1, false, -1, 0, 0,
       B({0xA4, 0xA1}), 2},
      {"fewer bytes available than needed", dbcs, B({0xA4, 0xA1}), 1, false, -1, -1, QZ_EINVAL,
       "", 0},
      {"invalid character", dbcs, B({0xA4, 0x20}), 2, false, -1, -1, QZ_EILSEQ, "", 0},
      {"putter fails on the second byte", m2, B({0x8F, 0xA1, 0xA1}), 3, false, 1, -1, QZ_EIO,
       B({0x8F}), 1},
      {"two-byte terminator", m2, B({0, 0}), 2, false, -1, 0, 0, "", 0},
      {"single-byte NUL", sb, B({0}), 1, false, -1, 0, 0, "", 0},
      {"single-byte null pointer", sb, "", 1, false, -1, 0, 0, "", 0},
      {"single-byte nothing available", sb, "a", 0, false, -1, -1, QZ_EINVAL, "", 0},
      {"counted form delivers a NUL", sb, B({0}), 1, true, -1, 0, 0, B({0}), 1},
      {"counted form, length 0", sb, "a", 0, true, -1, -1, QZ_EINVAL, "", 0},
      {"counted form, two-byte all-zero character", m2, B({0, 0}), 2, true, -1, 0, 0, B({0, 0}),
       2},
      {"counted form, cut character", dbcs, B({0xA4, 0xA1}), 1, true, -1, -1, QZ_EINVAL, "", 0},
  };
  for (const Case &c : cases) {
    Sink sink;
    sink.fail_at = c.fail_at;
    // Starting from -1, which no row expects, shows that the function stores a count on every
    // path, failures included.
    int32_t count = -1;
    c.loc->error = 0;
    const char *mb = c.mb.empty() ? nullptr : c.mb.data();
    int32_t rc = c.counted ? __qvt_qz_putmb(c.loc, mb, c.avail, Sink::put, &sink, &count)
                           : qz_putmb(c.loc, mb, c.avail, Sink::put, &sink, &count);
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(c.loc->error, c.err) << c.what;
    EXPECT_EQ(sink.got, c.delivered) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
  }
}

TEST_F(Locales, GetMb) {
  // In every row consumed equals count: the reader takes no byte ahead and does not push a bad one
  // back. After 0xA4 0x20 both are 2 and the x is still unread.
  struct Case {
    qz_locale *loc;
    std::string in;
    int32_t rc, err, count;
    size_t consumed;
  } cases[] = {
      {dbcs, B({0xA4, 0xA1, 'x'}), 0, 0, 2, 2},
      {dbcs, "a", 0, 0, 1, 1},
      {dbcs, "", -1, QZ_EEOF, 0, 0},
      {dbcs, B({0xA4}), -1, QZ_EINVAL, 1, 1},
      {dbcs, B({0xA4, 0x20, 'x'}), -1, QZ_EILSEQ, 2, 2},
      {dbcs, B({0x80}), -1, QZ_EILSEQ, 1, 1},
      {m2, B({0x8F, 0xA1, 0xA2}), 0, 0, 3, 3},
      {m2, B({'a'}), -1, QZ_EILSEQ, 1, 1},
      {sb, B({0x7F}), 0, 0, 1, 1},
      {sb, B({0x80}), -1, QZ_EILSEQ, 1, 1},
  };
  for (const Case &c : cases) {
    Source src{c.in};
    char buf[4] = {0, 0, 0, 0};
    int32_t count = -1;
    c.loc->error = 0;
    EXPECT_EQ(qz_getmb(c.loc, buf, Source::get, &src, &count), c.rc) << c.in;
    EXPECT_EQ(c.loc->error, c.err) << c.in;
    EXPECT_EQ(count, c.count) << c.in;
    EXPECT_EQ(src.at, c.consumed) << c.in;
    // Only the first count bytes are compared, which on a failure checks that the partial
    // character was stored as read.
    EXPECT_EQ(std::string(buf, (size_t)count), c.in.substr(0, (size_t)count));
  }
}

int32_t g_fgetc_calls = 0;
// Returns -1 without touching the stream, so neither the end-of-file nor the error indicator is
// set. The counter proves that the replacement was really called.
int fgetc_fails_quietly(FILE *) {
  g_fgetc_calls++;
  return -1;
}

TEST_F(Locales, FgetwcAndFgetmbErrors) {
  {
    ReadStream r(B({0, 'A', 0x8F, 0xA1, 0xA1}));
    // The bytes 0x00 0x41 fold to 0x41, and the three-byte character that follows to 0x8FA1A1.
    EXPECT_EQ(qz_full_fgetwc(m2, r.fp), 0x41u);
    EXPECT_EQ(qz_full_fgetwc(m2, r.fp), 0x8FA1A1u);
    m2->error = 0;
    EXPECT_EQ(qz_full_fgetwc(m2, r.fp), (qz_wchar)-1);
    EXPECT_EQ(m2->error, QZ_EEOF);
  }
  {
    ReadStream r(B({0x8F, 0xA1}));
    // The stream ends after two of three bytes. The wide reader tells this from a clean end of
    // file, which gave QZ_EEOF in the block above.
    EXPECT_EQ(qz_full_fgetwc(m2, r.fp), (qz_wchar)-1);
    EXPECT_EQ(m2->error, QZ_EINVAL) << "cut off in the middle of a character";
  }
  {
    ReadStream r(B({0xA4, 0x20}));
    EXPECT_EQ(qz_full_fgetwc(dbcs, r.fp), (qz_wchar)-1);
    EXPECT_EQ(dbcs->error, QZ_EILSEQ);
  }
  {
    ReadStream r(B({'a', 0xA4, 0xA1, 0xA4}));
    char buf[4];
    EXPECT_EQ(qz_full_fgetmb(dbcs, buf, r.fp), 1);
    EXPECT_EQ(qz_full_fgetmb(dbcs, buf, r.fp), 2);
    EXPECT_EQ(std::string(buf, 2), B({0xA4, 0xA1}));
    dbcs->error = 0;
    // The last 0xA4 has no trail byte, yet the result is QZ_EEOF: the byte reader looks at the
    // stream's end-of-file state after the failed walk and lets it win.
    EXPECT_EQ(qz_full_fgetmb(dbcs, buf, r.fp), -1);
    EXPECT_EQ(dbcs->error, QZ_EEOF) << "the stream is at end of file";
  }
  {
    ReadStream r(B({0x80, 'a'}));
    char buf[4];
    EXPECT_EQ(qz_full_fgetmb(dbcs, buf, r.fp), -1);
    EXPECT_EQ(dbcs->error, QZ_EILSEQ);
    EXPECT_EQ(qz_full_fgetmb(dbcs, buf, r.fp), 1) << "the bad byte was consumed";
  }
  // A stream that reports an error: reading a write-only stream.
  FILE *wo = tmpfile();
  ASSERT_NE(wo, nullptr);
  // A temporary file is open for both reading and writing, so reading it would not fail. A second
  // stream opened with "w" refuses reads and sets its error indicator; dup gives it a descriptor
  // of its own, so both streams can be closed.
  FILE *w = fdopen(dup(fileno(wo)), "w");
  ASSERT_NE(w, nullptr);
  char buf[4];
  dbcs->error = 0;
  EXPECT_EQ(qz_full_fgetmb(dbcs, buf, w), -1);
  EXPECT_EQ(dbcs->error, QZ_EIO);
  // The indicator is cleared so that the error seen by the wide reader comes from its own failed
  // read and not from the one before.
  clearerr(w);
  EXPECT_EQ(qz_full_fgetwc(dbcs, w), (qz_wchar)-1);
  EXPECT_EQ(dbcs->error, QZ_EIO);
  fclose(w);
  fclose(wo);
  // A read that fails with neither end of file nor a stream error.
  qz_setextfunc(nullptr, QZ_EXT_FGETC, (qz_ext_func)fgetc_fails_quietly);
  ReadStream r(B({'a'}));
  EXPECT_EQ(qz_full_fgetwc(dbcs, r.fp), (qz_wchar)-1);
  EXPECT_EQ(dbcs->error, QZ_EREAD);
  // The replacement is taken out again before the test ends. Only EXPECT checks stand between
  // setting and removing it, so a failed check cannot skip this line.
  qz_setextfunc(nullptr, QZ_EXT_FGETC, nullptr);
  EXPECT_GT(g_fgetc_calls, 0);
}

// Reports zero items written, which differs from any non-zero request and so counts as a failed
// write.
size_t fwrite_fails(const void *, size_t, size_t, FILE *) { return 0; }

TEST_F(Locales, WritingCharactersAndStrings) {
  {
    WriteStream w;
    const qz_wchar ws[] = {'a', 0xA4A1, 'b', 0};
    EXPECT_EQ(qz_fputwcs(dbcs, ws, w.fp), 0);
    EXPECT_EQ(qz_fputwc(dbcs, 0, w.fp), 0u) << "0 writes nothing";
    const std::string s = B({0xA4, 0xA2, 'c', 0});
    // This writes just the first character of s, and the next call writes all of s, which is why
    // 0xA4 0xA2 appears twice in the expected text.
    EXPECT_EQ(qz_fputmb(dbcs, s.data(), w.fp), s.data());
    EXPECT_EQ(qz_fputmbs(dbcs, s.data(), w.fp), 0);
    EXPECT_EQ(qz_fputmbs(dbcs, "", w.fp), 0);
    EXPECT_EQ(w.text(), B({'a', 0xA4, 0xA1, 'b', 0xA4, 0xA2, 0xA4, 0xA2, 'c'}));
  }
  {
    WriteStream w;
    dbcs->error = 0;
    EXPECT_EQ(qz_fputwc(dbcs, 0xA420, w.fp), (qz_wchar)-1);
    EXPECT_EQ(dbcs->error, QZ_EILSEQ);
    const qz_wchar ws[] = {'x', 0xA420, 'y', 0};
    // The wide string is written value by value: x is out before 0xA420 fails, and y is never
    // tried. The byte string below fails during its scan, so not even its leading a is written.
    EXPECT_EQ(qz_fputwcs(dbcs, ws, w.fp), -1);
    const std::string bad = B({'a', 0xA4, 0x20, 0});
    EXPECT_EQ(qz_fputmbs(dbcs, bad.data(), w.fp), -1);
    EXPECT_EQ(dbcs->error, QZ_EILSEQ);
    EXPECT_EQ(w.text(), "x") << "an invalid string writes nothing; wide output stops";
  }
  {
    WriteStream w;
    EXPECT_EQ(qz_fputwc(m2, 'A', w.fp), (qz_wchar)'A');
    // The single zero at the front belongs to the character 0x00 0x61 and does not end the string.
    // The pair of zeros at offset 5 does, so z is not written.
    const std::string s = B({0, 'a', 0x8F, 0xA1, 0xA1, 0, 0, 0, 'z'});
    EXPECT_EQ(qz_fputmbs(m2, s.data(), w.fp), 0);
    EXPECT_EQ(qz_fputwc(sb, 0x141, w.fp), 0x141u) << "single-byte writes the low byte";
    EXPECT_EQ(w.text(), B({0, 'A', 0, 'a', 0x8F, 0xA1, 0xA1, 'A'}));
  }
  qz_setextfunc(nullptr, QZ_EXT_FWRITE, (qz_ext_func)fwrite_fails);
  WriteStream w;
  sb->error = 0;
  EXPECT_EQ(qz_fputmbs(sb, "ab", w.fp), -1);
  EXPECT_EQ(sb->error, QZ_EIO);
  sb->error = 0;
  EXPECT_EQ(qz_fputmb(sb, "a", w.fp), nullptr);
  EXPECT_EQ(sb->error, QZ_EIO);
  qz_setextfunc(nullptr, QZ_EXT_FWRITE, nullptr);
}

TEST_F(Locales, ReadingLines) {
  {
    ReadStream r("ab\ncd\nef");
    char buf[8];
    // Exact fit: at the newline two bytes are stored, and newline plus terminator bring the need
    // to 4, the size given.
    ASSERT_EQ(qz_fgetmbs(sb, buf, 4, r.fp), buf);
    EXPECT_EQ(std::string(buf, 4), B({'a', 'b', '\n', 0}));
    ASSERT_EQ(qz_fgetmbs(sb, buf, 8, r.fp), buf);
    EXPECT_STREQ(buf, "cd\n");
    // The filler makes it visible that the failed call stored e and f and wrote no terminator
    // after them.
    memset(buf, 'x', sizeof buf);
    sb->error = 0;
    EXPECT_EQ(qz_fgetmbs(sb, buf, 8, r.fp), nullptr);
    EXPECT_EQ(sb->error, QZ_EEOF);
    EXPECT_EQ(std::string(buf, 3), "efx") << "what was read stays, unterminated";
  }
  {
    ReadStream r("ab\n");
    char buf[3];
    EXPECT_EQ(qz_fgetmbs(sb, buf, 3, r.fp), nullptr);
    EXPECT_EQ(sb->error, QZ_E2BIG);
  }
  {
    ReadStream r("abcd");
    char buf[3];
    // Three letters fill the buffer, and the fourth fails the check 3 + 1 > 3.
    EXPECT_EQ(qz_fgetmbs(sb, buf, 3, r.fp), nullptr);
    EXPECT_EQ(sb->error, QZ_E2BIG) << "a character that does not fit";
  }
  {
    // The byte 0xFF is data, not end of file.
    ReadStream r(B({0xFF, '\n'}));
    char buf[4];
    EXPECT_EQ(qz_fgetmbs(sb, buf, 4, r.fp), buf);
    EXPECT_EQ(std::string(buf, 3), B({0xFF, '\n', 0}));
  }
  {
    ReadStream r(B({0, 'a', 0x8F, 0xA1, 0xA1, 0, '\n', 0, 'b'}));
    char buf[16];
    // The line is 7 bytes long and its terminator 2, so size 9 is just enough. What remains is a
    // character with no newline after it, and the second call ends in QZ_EEOF.
    ASSERT_EQ(qz_fgetmbs(m2, buf, 9, r.fp), buf);
    EXPECT_EQ(std::string(buf, 9), B({0, 'a', 0x8F, 0xA1, 0xA1, 0, '\n', 0, 0}));
    EXPECT_EQ(qz_fgetmbs(m2, buf, 16, r.fp), nullptr);
    EXPECT_EQ(m2->error, QZ_EEOF);
  }
  {
    // With two-byte characters the newline and the terminator take 4 bytes.
    ReadStream r(B({0, 'a', 0, '\n'}));
    // One character takes 2 bytes, so the newline check computes 2 + 4 = 6 against a size of 5.
    char buf[5];
    EXPECT_EQ(qz_fgetmbs(m2, buf, 5, r.fp), nullptr);
    EXPECT_EQ(m2->error, QZ_E2BIG) << "newline and a two-byte terminator need 6 bytes";
  }
  {
    ReadStream r(B({'a', 0xA4}));
    char buf[8];
    EXPECT_EQ(qz_fgetmbs(dbcs, buf, 8, r.fp), nullptr);
    EXPECT_EQ(dbcs->error, QZ_EEOF);
  }
}

TEST_F(Locales, ReadingWideLines) {
  {
    ReadStream r("ab\n");
    qz_wchar buf[4];
    ASSERT_EQ(qz_fgetwcs(sb, buf, 4, r.fp), buf);
    EXPECT_EQ(std::vector<qz_wchar>(buf, buf + 4), (std::vector<qz_wchar>{'a', 'b', 10, 0}));
  }
  {
    ReadStream r("ab\n");
    qz_wchar buf[3];
    EXPECT_EQ(qz_fgetwcs(sb, buf, 3, r.fp), nullptr);
    EXPECT_EQ(sb->error, QZ_E2BIG);
  }
  {
    ReadStream r("ab");
    qz_wchar buf[8];
    sb->error = 0;
    EXPECT_EQ(qz_fgetwcs(sb, buf, 8, r.fp), nullptr);
    EXPECT_EQ(sb->error, QZ_EEOF);
  }
  {
    ReadStream r(B({0, 'a', 0x8F, 0xA1, 0xA1, 0, '\n'}));
    // Size counts values here, not bytes: seven input bytes become two characters, the newline and
    // the 0.
    qz_wchar buf[4];
    ASSERT_EQ(qz_fgetwcs(m2, buf, 4, r.fp), buf);
    EXPECT_EQ(std::vector<qz_wchar>(buf, buf + 4),
              (std::vector<qz_wchar>{'a', 0x8FA1A1, 10, 0}));
  }
  {
    ReadStream r(B({'a', 0xA4}));
    qz_wchar buf[8];
    // The same input gave QZ_EEOF from the byte form, because the two forms use different readers
    // underneath.
    EXPECT_EQ(qz_fgetwcs(dbcs, buf, 8, r.fp), nullptr);
    EXPECT_EQ(dbcs->error, QZ_EINVAL) << "cut off mid-character";
  }
}

}  // namespace
