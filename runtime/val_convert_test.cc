/*
 * Checks the val_ conversions between a value descriptor, the bytes of a column and a C host
 * variable. Small builders make descriptors, and the tests send them through val_to_storage,
 * val_from_storage, val_to_host and val_from_host or through the scalar converters, then compare
 * return codes, exact bytes and NULL indicators. Output buffers are often filled with a marker
 * byte beforehand, so that a byte left unwritten or written past the end shows up. Tests that
 * change the clock, the environment or the locale run their bodies inside RT_IN_CHILD.
 */
#include "runtime/val_convert.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/date_test_env.h"
#include "runtime/datetime_value.h"
#include "runtime/loc_init.h"
#include "runtime/num_test_env.h"
#include "runtime/num_text.h"

namespace {

// Two lowercase digits per byte, with no separator, so an expected string of 2n characters
// describes n bytes. The four-byte scratch buffer holds the two digits and the terminator.
std::string hex(const unsigned char *b, int n) {
  std::string s;
  char t[4];
  for (int i = 0; i < n; i++) {
    snprintf(t, sizeof t, "%02x", b[i]);
    s += t;
  }
  return s;
}

// The descriptor only points at the text, so s must outlive it. A null s gives a count of 0 with a
// null pointer, which ScalarConversions uses as the empty text. The indicator stays 0, meaning not
// NULL.
val_desc chars(const char *s, int type = SQL_CHAR) {
  val_desc d{};
  d.type = (int16_t)type;
  d.value.chars.bytes = s;
  d.value.chars.count = s ? (int16_t)strlen(s) : 0;
  return d;
}
// Fills the integer member whatever type is passed. Some cases rely on that: they tag an integer
// as SQL_BYTE or SQL_TEXT to see the conversion refused by its type alone.
val_desc integer(int type, int32_t v) {
  val_desc d{};
  d.type = (int16_t)type;
  d.value.i = v;
  return d;
}
val_desc real(double x) {
  val_desc d{};
  d.type = SQL_FLOAT;
  d.value.d = x;
  return d;
}
// The length packs the precision in the high byte and the scale in the low byte. A scale of 255
// means a floating point position, so the default is 16 significant digits with no fixed scale.
// Passing SQL_DATETIME or SQL_INTERVAL as the type tags a plain number as one of those, for cases
// that must fail on the type.
val_desc decimal(const char *text, int type = SQL_DECIMAL, int len = 16 << 8 | 255) {
  val_desc d{};
  d.type = (int16_t)type;
  d.length = (int16_t)len;
  EXPECT_EQ(dec_from_text(text, (int32_t)strlen(text), &d.value.dec), 0) << text;
  return d;
}
// A DATETIME or INTERVAL descriptor of the fixed text form under q.
val_desc dt_desc(int type, const char *text, int q) {
  val_desc d{};
  // q is the qualifier. Its high byte counts the digits of the value: 0x0E is 14 for year to
  // second, 0x0C is 12 for year to minute, 0x08 is 8 for year to day. The column length of a
  // DATETIME or INTERVAL has the same form.
  d.type = (int16_t)type;
  d.length = (int16_t)q;
  const int rc = type == SQL_DATETIME ? dt_parse(text, &d.value.dec, q)
                                      : iv_parse(text, &d.value.dec, q);
  EXPECT_EQ(rc, 0) << text;
  return d;
}

// Only the indicator says NULL; the value itself is zero. A conversion that overlooked the
// indicator would therefore store 0 instead of the NULL pattern and fail the comparison.
val_desc null_of(int type) {
  val_desc d{};
  d.type = (int16_t)type;
  d.indicator = -1;
  return d;
}

// Scratch space shared by the calls of double_hex and overwritten by each one. The result is a
// separate string, so earlier results stay valid. The bytes are taken in the machine's memory
// order, because FLOAT columns are expected in that order while integers are stored with the high
// byte first.
unsigned char le_double[8];
std::string double_hex(double x) {
  memcpy(le_double, &x, 8);
  return hex(le_double, 8);
}

TEST(ValConvert, SizesAndTypeMaps) {
  // The low byte of a VARCHAR length is its maximum: 0x14 is 20, and one more byte makes 21. CHAR
  // adds one byte in the same way, but HOST_FIXCHAR takes exactly its length.
  EXPECT_EQ(val_storage_size(SQL_VARCHAR, 0x0A14), 21);
  EXPECT_EQ(val_storage_size(SQL_CHAR, 10), 11);
  EXPECT_EQ(val_storage_size(SQL_DECIMAL, 0x0502), 22);
  EXPECT_EQ(val_storage_size(HOST_FIXCHAR, 7), 7);
  EXPECT_EQ(val_storage_size(HOST_LOCATOR, 0), (int32_t)sizeof(blob_locator));
  // A type without storage and an unknown type number both give 0, so a caller can't tell them
  // apart by the size. The type maps below use -1 for the same purpose.
  EXPECT_EQ(val_storage_size(SQL_NOTYPE, 4), 0);
  EXPECT_EQ(val_storage_size(117, 4), 0);
  EXPECT_EQ(val_ctype_to_sqltype(HOST_NONE), -1);
  EXPECT_EQ(val_ctype_to_sqltype(HOST_INT), SQL_INTEGER);
  EXPECT_EQ(val_ctype_to_sqltype(HOST_FILE), SQL_BYTE);
  EXPECT_EQ(val_ctype_to_sqltype(SQL_NVARCHAR), SQL_NVARCHAR);
  EXPECT_EQ(val_ctype_to_sqltype(200), -1);
  EXPECT_EQ(val_sqltype_to_ctype(SQL_NOTYPE), -1);
  EXPECT_EQ(val_sqltype_to_ctype(SQL_SERIAL), HOST_LONG);
  EXPECT_EQ(val_sqltype_to_ctype(SQL_TEXT), HOST_LOCATOR);
  // The two maps are not inverses. HOST_INT becomes SQL_INTEGER in one direction, yet the other
  // gives HOST_LONG, even when it is handed HOST_INT itself.
  EXPECT_EQ(val_sqltype_to_ctype(HOST_INT), HOST_LONG);
  EXPECT_EQ(val_sqltype_to_ctype(HOST_MONEY), HOST_MONEY);
}

// Descriptor into a column and, when that succeeds, back out of it.
struct store_case {
  const char *what;
  val_desc desc;
  int type;
  // Read according to the type: a byte count for CHAR, the maximum in the low byte for VARCHAR,
  // precision and scale for DECIMAL and MONEY, the qualifier for DATETIME and INTERVAL.
  int len;
  // Expected both as the return value and from val_get_error afterwards.
  int rc;
  std::string bytes;  // hex of the first bytes written
  // Looked at only when rc is 0; in failing rows its 0 has no meaning.
  int back_indicator;
};

// Integers are stored high byte first, and their lowest value is NULL. DECIMAL is a header byte
// followed by base-100 digits: 123.456 in a 5,2 column rounds to 123.46 and gives c2 (two digits
// before the point), 01, 17 (23) and 2e (46). Negative numbers are complemented, so -1 is 3e 63:
// c1 inverted, then 100 - 1 = 99. DATETIME uses the same form, with 2024 as 14 18, that is 20 and
// 24.
TEST(ValConvert, StorageMatrix) {
  static char big[] = "12345678901";
  // Fractions are cut toward zero for integer columns: -12.75 becomes -12, stored as fff4. Day
  // 36525 is 2000-01-01 and 2958465 is the day after 9999-12-31, hence the refusal. SMALLFLOAT
  // rejects 1e39 as too large and 1e-46 because it would collapse to zero, while a true 0.0 is
  // accepted. Character text that is too long is cut, but a number or DATETIME that doesn't fit as
  // text is an error, since a cut one would read as a different value.
  const store_case cases[] = {
      {"int 1", integer(SQL_INTEGER, 1), SQL_INTEGER, 4, 0, "00000001", 0},
      {"int NULL", null_of(SQL_INTEGER), SQL_INTEGER, 4, 0, "80000000", -1},
      {"int NULL not null", null_of(SQL_INTEGER), SQL_INTEGER | SQL_NOT_NULL_FLAG, 4, -1225, "", 0},
      {"smallint -2", integer(SQL_SMALLINT, -2), SQL_SMALLINT, 2, 0, "fffe", 0},
      {"eleven digits", chars(big), SQL_INTEGER, 4, -1215, "", 0},
      {"40000 smallint", chars("40000"), SQL_SMALLINT, 2, -1214, "", 0},
      {"blank smallint", chars("   "), SQL_SMALLINT, 2, 0, "8000", -1},
      {"text to serial", chars(" 77 "), SQL_SERIAL, 4, 0, "0000004d", 0},
      {"decimal 2.9 to int", decimal("2.9"), SQL_INTEGER, 4, 0, "00000002", 0},
      {"decimal 3e9 to int", decimal("3000000000"), SQL_INTEGER, 4, -1215, "", 0},
      {"float to smallint", real(-12.75), SQL_SMALLINT, 2, 0, "fff4", 0},
      {"int into date", integer(SQL_INTEGER, 36525), SQL_DATE, 4, 0, "00008ead", 0},
      {"date out of range", integer(SQL_INTEGER, 2958465), SQL_DATE, 4, -1210, "", 0},
      {"float 1.5", real(1.5), SQL_FLOAT, 8, 0, double_hex(1.5), 0},
      {"blank to float", chars("  "), SQL_FLOAT, 8, 0, "ffffffffffffffff", -1},
      {"float text", chars("2.5e1"), SQL_FLOAT, 8, 0, double_hex(25.0), 0},
      {"not numeric float", chars("x1"), SQL_FLOAT, 8, -1213, "", 0},
      {"smallfloat 0.5", real(0.5), SQL_SMALLFLOAT, 4, 0, "0000003f", 0},
      {"smallfloat 1e39", real(1e39), SQL_SMALLFLOAT, 4, -1222, "", 0},
      {"smallfloat 1e-46", real(1e-46), SQL_SMALLFLOAT, 4, -1222, "", 0},
      {"smallfloat 0", real(0.0), SQL_SMALLFLOAT, 4, 0, "00000000", 0},
      {"decimal rounds", chars("123.456"), SQL_DECIMAL, 5 << 8 | 2, 0, "c201172e", 0},
      {"decimal too wide", chars("1234.5"), SQL_DECIMAL, 5 << 8 | 2, -1226, "", 0},
      {"floating decimal", chars("123456.7"), SQL_DECIMAL, 5 << 8 | 255, 0, "c30c223c", 0},
      {"decimal NULL", null_of(SQL_DECIMAL), SQL_DECIMAL, 5 << 8 | 2, 0, "00000000", -1},
      {"decimal not numeric", chars("12a"), SQL_DECIMAL, 5 << 8 | 2, -1213, "", 0},
      {"negative decimal", decimal("-1"), SQL_DECIMAL, 3 << 8, 0, "3e63", 0},
      {"money trailing blanks", chars("12.5   "), SQL_MONEY, 8 << 8 | 2, 0, "c10c320000", 0},
      {"int into decimal", integer(SQL_INTEGER, 1200), SQL_DECIMAL, 4 << 8, 0, "c20c00", 0},
      {"char pads", chars("abc"), SQL_CHAR, 5, 0, "6162632020", 0},
      {"char cuts", chars("abcdef"), SQL_NCHAR, 3, 0, "616263", 0},
      {"char NULL", null_of(SQL_CHAR), SQL_CHAR, 3, 0, "002020", -1},
      {"empty char not null", chars(""), SQL_CHAR | SQL_NOT_NULL_FLAG, 3, -1225, "", 0},
      {"int into char", integer(SQL_INTEGER, 42), SQL_CHAR, 4, 0, "34322020", 0},
      {"int into narrow char", integer(SQL_INTEGER, 12345), SQL_CHAR, 3, -1207, "", 0},
      {"varchar", chars("hi", SQL_VARCHAR), SQL_VARCHAR, 10, 0, "026869", 0},
      {"varchar cuts", chars("hello"), SQL_VARCHAR, 0x0203, 0, "0368656c", 0},
      {"varchar NULL", null_of(SQL_VARCHAR), SQL_NVARCHAR, 3, 0, "01000000", -1},
      {"int into varchar", integer(SQL_SMALLINT, -7), SQL_VARCHAR, 4, 0, "022d372020", 0},
      {"int into byte", integer(SQL_INTEGER, 1), SQL_BYTE, 0, -608, "", 0},
      {"byte into int", integer(SQL_BYTE, 1), SQL_INTEGER, 4, -608, "", 0},
      {"text into smallint", integer(SQL_TEXT, 1), SQL_SMALLINT, 2, -608, "", 0},
      {"datetime into int", decimal("1", SQL_DATETIME), SQL_INTEGER, 4, -1260, "", 0},
      {"interval into decimal", decimal("1", SQL_INTERVAL), SQL_DECIMAL, 5 << 8, -1260, "", 0},
      {"datetime text", chars("2024-05-06 07:08:09"), SQL_DATETIME, 0x0E0A, 0,
       "c714180506070809", 0},
      {"datetime bad month", chars("2024-13-01"), SQL_DATETIME, 0x0804, -1263, "", 0},
      {"date into datetime", integer(SQL_DATE, 36525), SQL_DATETIME, 0x0804, 0, "c714000101", 0},
      {"datetime narrowed", dt_desc(SQL_DATETIME, "2024-05-06 07:08:09", 0x0E0A), SQL_DATETIME,
       0x0804, 0, "c714180506", 0},
      {"datetime bad qualifier", dt_desc(SQL_DATETIME, "2024-05-06 07:08:09", 0x0E0A),
       SQL_DATETIME, 0x0A40, -1268, "", 0},
      {"interval into datetime", dt_desc(SQL_INTERVAL, "3 04:05:06", 0x0B4A), SQL_DATETIME,
       0x0E0A, -1260, "", 0},
      {"decimal into interval", decimal("5"), SQL_INTERVAL, 0x0B4A, 0, "c105", 0},
      {"interval class change", dt_desc(SQL_INTERVAL, "3 04:05:06", 0x0B4A), SQL_INTERVAL,
       0x0602, -1266, "", 0},
      {"interval bad qualifier", dt_desc(SQL_INTERVAL, "3 04:05:06", 0x0B4A), SQL_INTERVAL,
       0x0A40, -1268, "", 0},
      {"datetime NULL", null_of(SQL_DATETIME), SQL_DATETIME, 0x0E0A, 0, "0000000000000000", -1},
      {"datetime into char", dt_desc(SQL_DATETIME, "2024-05-06 07:08:09", 0x0E0A), SQL_CHAR,
       19, 0, "323032342d30352d30362030373a30383a3039", 0},
      {"datetime into narrow char", dt_desc(SQL_DATETIME, "2024-05-06 07:08:09", 0x0E0A),
       SQL_CHAR, 10, -1207, "", 0},
      {"interval into char", dt_desc(SQL_INTERVAL, "3 04:05:06", 0x0B4A), SQL_CHAR, 16, 0,
       "2020202020332030343a30353a303620", 0},
      {"into no type", integer(SQL_INTEGER, 1), SQL_NOTYPE, 0, -1260, "", 0},
  };
  for (const auto &c : cases) {
    unsigned char buf[80];
    // Bytes the conversion fails to write appear as aa in the hex, so missing padding can't pass
    // by accident.
    memset(buf, 0xAA, sizeof buf);
    const int rc = val_to_storage(&c.desc, buf, c.type, c.len);
    EXPECT_EQ(rc, c.rc) << c.what;
    // Successful rows expect 0 here, even right after a failing row, so a successful call must
    // clear the error left by the one before it.
    EXPECT_EQ(val_get_error(), c.rc) << c.what;
    // The read-back needs a column that was really written. Testing both codes also skips rows
    // whose failure was expected but did not happen, as they hold no bytes to compare.
    if (rc != 0 || c.rc != 0) continue;
    // Only as many bytes as the row lists are compared, so a row may give just the start of a wide
    // column.
    EXPECT_EQ(hex(buf, (int)c.bytes.size() / 2), c.bytes) << c.what;
    val_desc back;
    // Starts from nonzero rubbish, so the indicator and type compared below must have been set by
    // val_from_storage.
    memset(&back, 0x55, sizeof back);
    EXPECT_EQ(val_from_storage(buf, c.type, c.len, &back), 0) << c.what;
    EXPECT_EQ(back.indicator, c.back_indicator) << c.what;
    // The low five bits hold the type number. Flags such as SQL_NOT_NULL_FLAG lie above them and
    // don't come back in the descriptor.
    EXPECT_EQ(back.type, c.type & 0x1F) << c.what;
  }
}

// Covers fields much wider than the number's text: 2 digits and 98 blanks make up the 100 bytes,
// and the byte after them must keep its marker. The host variable is given 101 bytes because
// HOST_CHAR spends the last one on the terminator.
TEST(ValConvert, WideCharacterFieldsAreBlankFilled) {
  unsigned char col[120];
  memset(col, 0xAA, sizeof col);
  val_desc d = integer(SQL_INTEGER, 42);
  ASSERT_EQ(val_to_storage(&d, col, SQL_CHAR, 100), 0);
  EXPECT_EQ(std::string((char *)col, 100), "42" + std::string(98, ' '));
  EXPECT_EQ(col[100], 0xAA);
  char host[120];
  memset(host, '#', sizeof host);
  ASSERT_EQ(val_to_host(&d, host, HOST_CHAR, 101, nullptr), 0);
  EXPECT_EQ(std::string(host, 101), "42" + std::string(98, ' ') + std::string(1, '\0'));
}

TEST(ValConvert, FromStorageLengthsAndCounts) {
  // 0x8000 is the SMALLINT NULL pattern. The four bytes read high byte first make -2, an ordinary
  // value although it lies outside the range of calendar days, since reading a DATE column doesn't
  // check the range.
  const unsigned char sm[2] = {0x80, 0x00}, in[4] = {0xff, 0xff, 0xff, 0xfe};
  val_desc d;
  val_from_storage(sm, SQL_SMALLINT, 2, &d);
  EXPECT_EQ(d.indicator, -1);
  // The length set for an integer is the decimal precision that can hold it, with scale 0: 5
  // digits for SMALLINT, 10 for INTEGER and DATE. SMALLFLOAT below gets 8 digits with a floating
  // scale.
  EXPECT_EQ(d.length, 5 << 8);
  // The NOT NULL flag is accepted in the type argument but left out of d.type.
  val_from_storage(in, SQL_DATE | SQL_NOT_NULL_FLAG, 4, &d);
  EXPECT_EQ(d.type, SQL_DATE);
  EXPECT_EQ(d.value.i, -2);
  EXPECT_EQ(d.length, 10 << 8);
  // A length byte beyond the column counts only the column's bytes.
  const unsigned char vc[5] = {200, 'a', 'b', 'c', 'd'};
  val_from_storage(vc, SQL_VARCHAR, 3, &d);
  EXPECT_EQ(d.value.chars.count, 3);
  EXPECT_EQ(d.indicator, 0);
  const unsigned char fl[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  val_from_storage(fl, SQL_SMALLFLOAT, 4, &d);
  EXPECT_EQ(d.indicator, -1);
  EXPECT_EQ(d.length, 8 << 8 | 255);
  // A damaged DECIMAL digit reads as NULL.
  const unsigned char bad[3] = {0xc1, 0xff, 0x00};
  // The bytes after the header are base-100 digits from 0 to 99, so 0xff can't be one.
  val_from_storage(bad, SQL_DECIMAL, 3 << 8, &d);
  EXPECT_EQ(d.indicator, -1);
  // A BYTE descriptor travels whole; its NULL flag is read.
  val_desc b{};
  b.type = SQL_BYTE;
  // The four bytes of this number all differ, so a wrong byte order on the way out or back would
  // change it. The negative value in t checks that the sign survives as well.
  b.value.blob.w[0] = 0x01020304;
  b.value.blob.t[3] = -9;
  unsigned char wire[64];
  ASSERT_EQ(val_to_storage(&b, wire, SQL_TEXT, 0), 0);
  val_from_storage(wire, SQL_TEXT, 0, &d);
  EXPECT_EQ(d.indicator, 0);
  EXPECT_EQ(d.value.blob.w[0], 0x01020304);
  EXPECT_EQ(d.value.blob.t[3], -9);
  val_desc n = null_of(SQL_BYTE);
  ASSERT_EQ(val_to_storage(&n, wire, SQL_BYTE, 0), 0);
  val_from_storage(wire, SQL_BYTE, 0, &d);
  EXPECT_EQ(d.indicator, -1);
}

// Column lengths come from the server's row descriptions: a packed column
// whose length asks for more bytes than its storage size holds is refused
// both ways, and nothing past the storage is read or written.
TEST(ValConvert, PackedLengthsBeyondTheStorageAreRefused) {
  struct {
    // Precision 194 with scale 2 needs 96 + 1 base-100 digits and a header, 98 bytes, against the
    // 22 bytes SizesAndTypeMaps expects for a DECIMAL.
    int type, len;
  } bad[] = {{SQL_DECIMAL, 194 << 8 | 2}, {SQL_MONEY, 255 << 8 | 255},
             {SQL_DATETIME, 0x60 << 8 | 0x0A}, {SQL_INTERVAL, 0xFF << 8 | 0x4A}};
  const val_desc one = decimal("1");
  for (const auto &c : bad) {
    // The eight extra bytes keep a small overrun inside the vector, where the loop below finds the
    // changed marker.
    std::vector<unsigned char> storage(val_storage_size(c.type, c.len) + 8, 0xA5);
    val_desc d{};
    EXPECT_EQ(val_from_storage(storage.data(), c.type, c.len, &d), -1260) << c.type;
    EXPECT_EQ(val_to_storage(&one, storage.data(), c.type, c.len), -1260) << c.type;
    for (unsigned char b : storage) EXPECT_EQ(b, 0xA5) << c.type;
  }
  // The largest precision fits.
  std::vector<unsigned char> storage(val_storage_size(SQL_DECIMAL, 32 << 8 | 1), 0);
  EXPECT_EQ(val_to_storage(&one, storage.data(), SQL_DECIMAL, 32 << 8 | 1), 0);
}

TEST(ValConvert, HostNullPatterns) {
  // The SQL types at the end check that the NULL functions accept them as host types too.
  const int types[] = {HOST_CHAR, HOST_SMALLINT, HOST_INT,     HOST_LONG,    HOST_FLOAT,
                       HOST_DOUBLE, HOST_DECIMAL, HOST_FIXCHAR, HOST_STRING, HOST_DATE,
                       HOST_MONEY, HOST_DATETIME, HOST_LOCATOR, HOST_VARCHAR, HOST_INTERVAL,
                       HOST_FILE, SQL_INTEGER, SQL_DECIMAL};
  for (int t : types) {
    unsigned char h[VAL_LOCATOR_SIZE];
    // 0x11 in all bytes is a NULL pattern for none of the listed types, so the first check shows
    // that ordinary contents aren't taken for NULL before the pattern is set.
    memset(h, 0x11, sizeof h);
    EXPECT_EQ(val_host_is_null(t, h), 0) << t;
    val_set_host_null(t, h);
    EXPECT_EQ(val_host_is_null(t, h), 1) << t;
  }
  // The DATETIME qualifier stays.
  val_dt_host dt{};
  dt.qualifier = 0x0E0A;
  val_set_host_null(HOST_DATETIME, &dt);
  EXPECT_EQ(dt.qualifier, 0x0E0A);
  // A DECIMAL record is NULL when its sign is -1, and the DATETIME and INTERVAL records share that
  // mark through their dec member.
  EXPECT_EQ(dt.dec.sign, -1);
  unsigned char h[8] = {0};
  // HOST_NONE has no NULL pattern, so the answer is 0 whatever the bytes are.
  EXPECT_EQ(val_host_is_null(HOST_NONE, h), 0);
}

TEST(ValConvert, FromHost) {
  val_desc d;
  // The zero at index 2 ends the text. The count is 2 although the host length is 8, and the
  // letters behind the zero are ignored.
  const char text[8] = {'a', 'b', 0, 'c', 'd', 'e', 'f', 'g'};
  ASSERT_EQ(val_from_host(text, HOST_CHAR, &d, 8, nullptr), 0);
  EXPECT_EQ(d.type, SQL_CHAR);
  EXPECT_EQ(d.value.chars.count, 2);
  const char unterminated[4] = {'w', 'x', 'y', 'z'};
  ASSERT_EQ(val_from_host(unterminated, HOST_VARCHAR, &d, 4, nullptr), 0);
  EXPECT_EQ(d.value.chars.count, 4);  // never beyond the host length
  ASSERT_EQ(val_from_host(unterminated, HOST_FIXCHAR, &d, 3, nullptr), 0);
  EXPECT_EQ(d.value.chars.count, 3);
  // A negative indicator makes the descriptor NULL, but the text is still measured, so the count
  // alone doesn't tell whether there is a value.
  const int16_t neg = -1;
  ASSERT_EQ(val_from_host(unterminated, HOST_STRING, &d, 4, &neg), 0);
  EXPECT_EQ(d.indicator, -1);
  EXPECT_EQ(d.value.chars.count, 4);
  const int16_t s = 300;
  ASSERT_EQ(val_from_host(&s, HOST_SMALLINT, &d, 2, nullptr), 0);
  EXPECT_EQ(d.value.i, 300);
  EXPECT_EQ(d.length, 5 << 8);
  const int32_t i = 0x7fffffff;
  ASSERT_EQ(val_from_host(&i, HOST_INT, &d, 4, nullptr), 0);
  EXPECT_EQ(d.type, SQL_INTEGER);
  EXPECT_EQ(d.length, 10 << 8);
  dec_value dv;
  dec_from_long(5, &dv);
  ASSERT_EQ(val_from_host(&dv, HOST_MONEY, &d, 8 << 8 | 2, nullptr), 0);
  EXPECT_EQ(d.type, SQL_MONEY);
  EXPECT_EQ(d.length, 8 << 8 | 2);
  // Count is the number of base-100 digits. The largest precision, 32, needs 16 of them, so 17 is
  // refused, as is the negative count below. A count of 0 with sign 1 is accepted.
  dv.count = 17;
  EXPECT_EQ(val_from_host(&dv, HOST_DECIMAL, &d, 0, nullptr), -1);
  val_dt_host dt{};
  dt.qualifier = 0x0E0A;
  dt.dec.count = -3;
  EXPECT_EQ(val_from_host(&dt, HOST_INTERVAL, &d, 0, nullptr), -1);
  dt.dec.count = 0;
  dt.dec.sign = 1;
  ASSERT_EQ(val_from_host(&dt, HOST_INTERVAL, &d, 0, nullptr), 0);
  EXPECT_EQ(d.length, 0x0E0A);
  // A null host pointer, HOST_NONE and an unknown type number all return -1.
  EXPECT_EQ(val_from_host(nullptr, HOST_LONG, &d, 4, nullptr), -1);
  EXPECT_EQ(val_from_host(&i, HOST_NONE, &d, 4, nullptr), -1);
  EXPECT_EQ(val_from_host(&i, 99, &d, 4, nullptr), -1);
  const char name[] = "blob.dat";
  ASSERT_EQ(val_from_host(name, HOST_FILE, &d, 8, nullptr), 0);
  // A file name keeps its host type instead of becoming SQL_CHAR, which lets val_to_host tell it
  // from ordinary text.
  EXPECT_EQ(d.type, HOST_FILE);
  EXPECT_EQ(d.value.chars.count, 8);
}

// A host DECIMAL whose exponent lies outside -64..63 is refused before any
// digit of it is formatted; the same record met as a descriptor is refused
// by the text writers, and dec_cvt sizes its string by the real exponent.
TEST(ValConvert, DecimalExponentOutOfRange) {
  // The values just outside each end of the range, then far ones up to the limits of int16_t,
  // where arithmetic done in 16 bits would overflow.
  for (int16_t e : {int16_t(64), int16_t(121), int16_t(32000), int16_t(32767), int16_t(-65),
                    int16_t(-32768)}) {
    dec_value dv;
    ASSERT_EQ(dec_from_text("12.5", 4, &dv), 0);
    // The exponent is set by hand on a valid number. 12.5 has the base-100 digits 12 and 50 and a
    // true exponent of 1, the number of such digits before the point.
    dv.exponent = e;
    val_desc d;
    EXPECT_EQ(val_from_host(&dv, HOST_DECIMAL, &d, 16 << 8 | 2, nullptr), -1200) << e;
    EXPECT_EQ(val_from_host(&dv, HOST_MONEY, &d, 16 << 8 | 2, nullptr), -1200) << e;
    val_dt_host dt{};
    dt.qualifier = 0x0E0A;
    dt.dec = dv;
    EXPECT_EQ(val_from_host(&dt, HOST_INTERVAL, &d, 0, nullptr), -1200) << e;
    // Filled directly instead of through val_from_host, which would refuse the record; this way
    // the writers have to check the exponent themselves.
    val_desc direct{};
    direct.type = SQL_DECIMAL;
    direct.length = 16 << 8 | 2;
    direct.value.dec = dv;
    unsigned char store[40];
    EXPECT_EQ(val_to_storage(&direct, store, SQL_CHAR, 40), -1200) << e;
    char field[40];
    memset(field, 'x', sizeof field);
    EXPECT_EQ(dec_to_display(&dv, field, 40, 2), -1200) << e;
    // The marker must survive: the refusal comes before anything is written to the field.
    EXPECT_EQ(field[0], 'x');
    double x;
    EXPECT_EQ(dec_to_double(&dv, &x), -1200) << e;
    int32_t point, negative;
    const char *s = dec_cvt(&dv, 2, &point, &negative, DEC_CVT_DECIMALS);
    ASSERT_NE(s, nullptr);
    // For e = 64 that is 2 + 128 = 130 characters, and for 32767 it is 65536, so a fixed buffer
    // sized for valid numbers would not do. Negative exponents here put the digits far below two
    // decimals and give an empty string.
    const size_t want = e > 0 ? size_t(2 + 2 * e) : 0;  // nd + 2 x exponent digits
    EXPECT_EQ(strlen(s), want) << e;
  }
  // The bound itself is a value.
  dec_value top;
  ASSERT_EQ(dec_from_text("1e124", 5, &top), 0);
  // 1e124 has 125 digits, which make 63 base-100 digits before the point, the highest exponent
  // allowed.
  ASSERT_EQ(top.exponent, 63);
  val_desc d;
  ASSERT_EQ(val_from_host(&top, HOST_DECIMAL, &d, 32 << 8 | 2, nullptr), 0);
  unsigned char wide[130];
  ASSERT_EQ(val_to_storage(&d, wide, SQL_CHAR, 130), 0);
  EXPECT_EQ(std::string((const char *)wide, 6), "1e124 ");
}

struct host_case {
  const char *what;
  val_desc desc;
  int ctype;
  // Size of the host variable, including the terminator for the types that write one. 0 means no
  // limit: the whole text is copied and terminated.
  int n;
  int rc;
  std::string text;  // the host bytes (terminator included where written)
  // 0 when the value fits, 1 after an error, and the full source length when text was cut.
  int indicator;
};

// With 10 bytes, HOST_CHAR keeps 9 characters and the terminator, and the indicator gives 12,
// counting the two trailing blanks of the source. HOST_STRING drops trailing blanks, HOST_CHAR and
// HOST_FIXCHAR pad with them, and only HOST_FIXCHAR does without a terminator.
TEST(ValConvert, ToHostCharacterTypes) {
  static const char twelve[] = "abcdefghij  ";
  const host_case cases[] = {
      {"char cut", chars(twelve), HOST_CHAR, 10, 0, std::string("abcdefghi\0", 10), 12},
      {"char pads", chars("ab"), HOST_CHAR, 5, 0, std::string("ab  \0", 5), 0},
      {"char no room", chars("ab"), HOST_CHAR, 1, -1235, std::string("\0", 1), 1},
      {"fixchar", chars("ab"), HOST_FIXCHAR, 4, 0, "ab  ", 0},
      {"string trims", chars("ab   "), HOST_STRING, 8, 0, std::string("ab\0", 3), 0},
      {"string all blank", chars("    "), HOST_STRING, 8, 0, std::string("\0", 1), 0},
      {"varchar keeps count", chars("ab"), HOST_VARCHAR, 8, 0, std::string("ab\0", 3), 0},
      {"varchar cut", chars("abcdef"), HOST_VARCHAR, 4, 0, std::string("abc\0", 4), 6},
      {"int as char", integer(SQL_INTEGER, -5), HOST_CHAR, 5, 0, std::string("-5  \0", 5), 0},
      {"decimal as string", decimal("1.25", SQL_DECIMAL, 5 << 8 | 2), HOST_STRING, 10, 0,
       std::string("1.25\0", 5), 0},
      {"int too wide", integer(SQL_INTEGER, 123456), HOST_CHAR, 4, -1207, "", 1},
      {"whole text", chars("xyz"), HOST_CHAR, 0, 0, std::string("xyz\0", 4), 0},
      {"file name", chars("f.dat"), HOST_FILE, 8, 0, "f.dat   ", 0},
      {"file too short", chars("long.name"), HOST_FILE, 4, -1235, "long", 1},
      {"file from int", integer(SQL_INTEGER, 1), HOST_FILE, 4, -1269, "", 1},
      {"locator from char", chars("x"), HOST_LOCATOR, 64, -1269, "", 1},
  };
  for (const auto &c : cases) {
    char host[80];
    memset(host, '#', sizeof host);
    // No row expects 99, so an indicator that was never set fails.
    int16_t ind = 99;
    const int rc = val_to_host(&c.desc, host, c.ctype, c.n, &ind);
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(ind, c.indicator) << c.what;
    // Rows without text fix no contents for the failed conversion, so only the code and the
    // indicator count.
    if (c.text.empty()) continue;
    EXPECT_EQ(std::string(host, c.text.size()), c.text) << c.what;
    // First byte beyond the variable. With n = 0 it follows the terminator, index 4 for "xyz".
    const size_t end = c.n > 0 ? (size_t)c.n : c.text.size();
    EXPECT_EQ(host[end], '#') << c.what << ": wrote past the host variable";
  }
}

TEST(ValConvert, ToHostScalars) {
  int16_t ind = 5;
  int16_t s = 0;
  val_desc d = chars("40000");
  EXPECT_EQ(val_to_host(&d, &s, HOST_SMALLINT, 2, &ind), -1214);
  EXPECT_EQ(ind, 1);
  d = decimal("-321.9");
  // An SQL type is accepted as the host type. The fraction is cut, not rounded, so -321.9 gives
  // -321, and the indicator goes back from 1 to 0.
  EXPECT_EQ(val_to_host(&d, &s, SQL_SMALLINT, 2, &ind), 0);
  EXPECT_EQ(s, -321);
  EXPECT_EQ(ind, 0);
  int32_t i = 0;
  d = real(-7.99);
  EXPECT_EQ(val_to_host(&d, &i, HOST_INT, 4, nullptr), 0);
  EXPECT_EQ(i, -7);
  float f = 0;
  d = decimal("1e39");
  EXPECT_EQ(val_to_host(&d, &f, HOST_FLOAT, 4, nullptr), -1222);
  d = chars("0.25");
  EXPECT_EQ(val_to_host(&d, &f, HOST_FLOAT, 4, nullptr), 0);
  // 0.25 is exact in binary, so comparing for equality is sound here.
  EXPECT_EQ(f, 0.25f);
  double x = 0;
  d = integer(SQL_SMALLINT, 12);
  EXPECT_EQ(val_to_host(&d, &x, HOST_DOUBLE, 8, nullptr), 0);
  EXPECT_EQ(x, 12.0);
  dec_value v;
  d = chars("  9.5  ");
  EXPECT_EQ(val_to_host(&d, &v, HOST_MONEY, 22, nullptr), 0);
  const val_desc want = decimal("9.5");
  EXPECT_EQ(dec_cmp(&v, &want.value.dec), 0);
  date_value dt = 0;
  // One day before 0001-01-01, which is day -693594, so this is the first number refused at the
  // lower end.
  d = integer(SQL_INTEGER, -693595);
  EXPECT_EQ(val_to_host(&d, &dt, HOST_DATE, 4, nullptr), -1210);
  d = integer(SQL_DATE, 1);
  EXPECT_EQ(val_to_host(&d, &dt, HOST_DATE, 4, nullptr), 0);
  EXPECT_EQ(dt, 1);
  // NULL writes the pattern and the indicator -1.
  d = null_of(SQL_INTEGER);
  EXPECT_EQ(val_to_host(&d, &v, HOST_DECIMAL, 22, &ind), 0);
  EXPECT_EQ(ind, -1);
  EXPECT_EQ(v.sign, -1);
  // A locator is copied whole.
  unsigned char loc[VAL_LOCATOR_SIZE], out[VAL_LOCATOR_SIZE];
  // Neighbouring bytes differ, so a shifted or partial copy can't compare equal.
  for (size_t k = 0; k < sizeof loc; k++) loc[k] = (unsigned char)(k + 1);
  val_desc b{};
  ASSERT_EQ(val_from_host(loc, HOST_LOCATOR, &b, VAL_LOCATOR_SIZE, nullptr), 0);
  EXPECT_EQ(b.type, SQL_BYTE);
  EXPECT_EQ(val_to_host(&b, out, HOST_LOCATOR, VAL_LOCATOR_SIZE, nullptr), 0);
  EXPECT_EQ(memcmp(loc, out, sizeof loc), 0);
}

// A stored BYTE or TEXT descriptor holds no pointer: into a locator it fills
// the locator's fields, into any other host type it is refused; a host
// locator into a column writes a descriptor of its flags only.
TEST(ValConvert, BlobDescriptorThroughEveryHostType) {
  for (int type : {SQL_BYTE, SQL_TEXT}) {
    unsigned char wire[BLOB_DESC_WIRE_SIZE];
    // A run of differing bytes makes a field read from the wrong offset visible.
    for (int k = 0; k < BLOB_DESC_WIRE_SIZE; k++) wire[k] = (unsigned char)(0x41 + k);
    // The flags are a 16-bit number at offset 38, high byte first. 0x10 in the low byte
    // corresponds to BLOB_OPEN_SERVER in a locator.
    wire[38] = 0;
    wire[39] = 0x10;  // flags: not NULL, passed to the locator
    val_desc d;
    ASSERT_EQ(val_from_storage(wire, type, 56, &d), 0);
    // Steps through the numbers from HOST_CHAR to HOST_FILE, so a host type numbered outside that
    // range would not be covered by this loop.
    for (int host = HOST_CHAR; host <= HOST_FILE; host++) {
      if (host == HOST_NONE) continue;
      unsigned char out[VAL_LOCATOR_SIZE + 16];
      memset(out, 0x5A, sizeof out);
      int16_t ind = 7;
      const int rc = val_to_host(&d, out, host, 64, &ind);
      if (host != HOST_LOCATOR) {
        // Character hosts take the display text, which BYTE and TEXT have not.
        const bool text_host = host == HOST_CHAR || host == HOST_FIXCHAR || host == HOST_STRING ||
                               host == HOST_VARCHAR;
        // The code depends on the kind of target: -1269 for a file name, -1260 where a display
        // text is needed, -608 for numbers and dates.
        EXPECT_EQ(rc, host == HOST_FILE ? -1269 : text_host ? -1260 : -608)
            << type << " into " << host;
        continue;
      }
      ASSERT_EQ(rc, 0) << type;
      blob_locator got;
      memcpy(&got, out, sizeof got);
      EXPECT_EQ(got.indicator, 0);
      EXPECT_EQ(got.data_type, type);
      EXPECT_EQ(got.size, 0);
      // The flag is added to the bits already in the locator, which is why the marker pattern is
      // still there.
      EXPECT_EQ(got.open_flags, 0x5A5A5A5A | BLOB_OPEN_SERVER);
      EXPECT_EQ(got.kind, 0x5A5A);  // the application's own fields stay
      EXPECT_EQ(got.status, 0x5A5A5A5A);
      EXPECT_EQ(out[VAL_LOCATOR_SIZE], 0x5A);
    }
    // The SQL type as the host type is the locator.
    blob_locator loc2 = {};
    EXPECT_EQ(val_to_host(&d, &loc2, type, VAL_LOCATOR_SIZE, nullptr), 0);
    EXPECT_EQ(loc2.data_type, type);
  }
  // A host locator into a BYTE column: its open flag, no pointer or bytes.
  blob_locator loc;
  // Gives the pointers and other fields a recognizable pattern. The stored descriptor must be zero
  // except for its flag, so a c3 in the column would reveal application memory copied into it.
  memset(&loc, 0xC3, sizeof loc);
  loc.indicator = 0;
  for (int32_t flags : {(int32_t)BLOB_OPEN_SERVER, 0}) {
    loc.open_flags = flags;
    val_desc h;
    ASSERT_EQ(val_from_host(&loc, HOST_LOCATOR, &h, VAL_LOCATOR_SIZE, nullptr), 0);
    unsigned char store[64];
    memset(store, 0xEE, sizeof store);
    ASSERT_EQ(val_to_storage(&h, store, SQL_TEXT, 56), 0);
    unsigned char want[BLOB_DESC_WIRE_SIZE] = {};
    want[39] = flags != 0 ? 0x10 : 0;
    EXPECT_EQ(hex(store, BLOB_DESC_WIRE_SIZE), hex(want, BLOB_DESC_WIRE_SIZE));
    // And back from storage: not NULL, the flag kept.
    val_desc back;
    ASSERT_EQ(val_from_storage(store, SQL_TEXT, 56, &back), 0);
    EXPECT_EQ(back.indicator, 0);
  }
  // A NULL locator stores the NULL descriptor.
  loc.indicator = -1;
  val_desc n;
  ASSERT_EQ(val_from_host(&loc, HOST_LOCATOR, &n, VAL_LOCATOR_SIZE, nullptr), 0);
  unsigned char store[64];
  ASSERT_EQ(val_to_storage(&n, store, SQL_BYTE, 56), 0);
  // Byte 39 is the low half of the flags, the same byte that carries 0x10 above.
  EXPECT_EQ(store[39], VAL_BLOB_FLAG_NULL);
}

TEST(ValConvert, ScalarConversions) {
  int32_t i;
  int16_t s;
  dec_value v;
  double x;
  int16_t is_null;
  // As a descriptor value this is not NULL, but its bit pattern is the NULL of an INTEGER, so it
  // is refused rather than silently turned into NULL. -32768 is refused for SMALLINT in the same
  // way, which leaves -32767 to 32767.
  val_desc d = integer(SQL_INTEGER, INT32_MIN);
  EXPECT_EQ(val_to_int(&d, &i), -1215);
  d = integer(SQL_INTEGER, 32768);
  EXPECT_EQ(val_to_smallint(&d, &s), -1214);
  d = integer(SQL_INTEGER, -32767);
  EXPECT_EQ(val_to_smallint(&d, &s), 0);
  EXPECT_EQ(s, -32767);
  d = integer(SQL_SMALLINT, -32768);
  EXPECT_EQ(val_to_smallint(&d, &s), -1214);
  d = chars("abc");
  EXPECT_EQ(val_to_dec(&d, &v), -1213);
  d = chars(nullptr);
  // Puts 7 in v first, because an empty text succeeds without writing the result. A caller must
  // not expect zero or NULL there.
  dec_from_long(7, &v);
  EXPECT_EQ(val_to_dec(&d, &v), 0);
  EXPECT_EQ(v.count, 1);  // unchanged
  // Texts of 40 bytes and more are read from a heap copy.
  std::string long_text = std::string(50, ' ') + "1.5" + std::string(10, ' ');
  d = chars(long_text.c_str());
  EXPECT_EQ(val_to_double(&d, &x), 0);
  EXPECT_EQ(x, 1.5);
  // Trimmed reads at most 80 bytes of the text without its trailing blanks.
  std::string padded = "42" + std::string(100, ' ');
  d = chars(padded.c_str());
  EXPECT_EQ(val_to_dec_trimmed(&d, &v), 0);
  EXPECT_EQ(dec_to_long(&v, &i), 0);
  EXPECT_EQ(i, 42);
  // A tab counts as blank along with spaces. The nullable form reports such text through is_null
  // and still returns 0.
  d = chars(" \t ");
  EXPECT_EQ(val_to_double_nullable(&d, &x, &is_null), 0);
  EXPECT_EQ(is_null, 1);
  d = real(2.0);
  EXPECT_EQ(val_to_double_nullable(&d, &x, &is_null), 0);
  EXPECT_EQ(is_null, 0);
  EXPECT_EQ(x, 2.0);
  d = null_of(SQL_CHAR);
  date_value dt;
  EXPECT_EQ(val_to_date(&d, &dt), 0);
  EXPECT_EQ(dt, DATE_NULL);
  d = integer(SQL_TEXT, 0);
  EXPECT_EQ(val_to_dec(&d, &v), -608);
  // A refused type leaves a NULL in the result besides returning the error, unlike the empty text
  // above.
  EXPECT_EQ(v.sign, -1);
  val_dt_host dh;
  EXPECT_EQ(val_to_interval(&d, &dh, 0), -608);
  // Zero bytes count as blank.
  EXPECT_EQ(text_is_blank("", 0), 1);
  EXPECT_EQ(text_is_blank(" x", 2), 0);
}

TEST(ValConvert, DatetimeAndIntervalValues) {
  // An INTERVAL widens to more day digits and reads back as the same text.
  val_desc d = chars("3 04:05:06");
  unsigned char col[24];
  ASSERT_EQ(val_to_storage(&d, col, SQL_INTERVAL, 0x0B4A), 0);
  val_desc back;
  ASSERT_EQ(val_from_storage(col, SQL_INTERVAL, 0x0B4A, &back), 0);
  EXPECT_EQ(back.length, 0x0B4A);
  val_dt_host wide;
  // 0x0B is 11 digits, five for days and six for the time; 0x0D is 13, two more for days. The low
  // byte is the same, so the fields are too. The text shows the days in eight places, one more
  // than their seven digits.
  ASSERT_EQ(val_to_interval(&back, &wide, 0x0D4A), 0);
  char text[80];
  ASSERT_EQ(iv_format(&wide.dec, wide.qualifier, text, sizeof text), 0);
  EXPECT_STREQ(text, "       3 04:05:06");
  // DATETIME to DATE and to a host record.
  d = dt_desc(SQL_DATETIME, "2000-01-01", 0x0804);
  date_value day = 0;
  EXPECT_EQ(val_to_date(&d, &day), 0);
  EXPECT_EQ(day, 36525);
  val_dt_host h;
  d = chars("2024-05-06 07:08");
  ASSERT_EQ(val_to_host(&d, &h, HOST_DATETIME, 0x0C08, nullptr), 0);
  EXPECT_EQ(h.qualifier, 0x0C08);
  ASSERT_EQ(dt_format(&h.dec, h.qualifier, text, sizeof text), 0);
  EXPECT_STREQ(text, "2024-05-06 07:08");
  // A host record comes back as a descriptor with its qualifier.
  val_desc from;
  ASSERT_EQ(val_from_host(&h, HOST_DATETIME, &from, 0, nullptr), 0);
  EXPECT_EQ(from.type, SQL_DATETIME);
  EXPECT_EQ(from.length, 0x0C08);
  // A qualifier of 0 keeps the one from the source descriptor, where a nonzero one asks for a
  // conversion.
  EXPECT_EQ(val_to_datetime(&from, &h, 0), 0);
  EXPECT_EQ(h.qualifier, 0x0C08);
  d = integer(SQL_INTEGER, 1);
  // A plain integer has no calendar meaning here, whereas the StorageMatrix case tagged SQL_DATE
  // converts.
  EXPECT_EQ(val_to_datetime(&d, &h, 0x0804), -1260);
}

// DBDATE and the fixed clock have to be in place before the first conversion. With the clock at 27
// December 2026 "today" has one known day number, and under MDY4/ the text 13/24/1998 names month
// 13 and fails.
TEST(ValConvert, DateTextAndToday) {
  RT_IN_CHILD({
    date_test_settings(nullptr, 0, 0, 0);
    qz_reset_time();
    setenv("DBDATE", "MDY4/", 1);
    date_test_fix_clock(2026, 12, 27, 12, 0, 0);
    unsigned char col[4];
    val_desc d = chars("today");
    ASSERT_EQ(val_to_storage(&d, col, SQL_DATE, 4), 0);
    date_value want = 0;
    date_mdy mdy{12, 27, 2026};
    ASSERT_EQ(date_from_mdy(&mdy, &want), 0);
    char want_hex[9];
    snprintf(want_hex, sizeof want_hex, "%08x", (unsigned)want);
    EXPECT_EQ(hex(col, 4), want_hex);  // big-endian day number
    d = chars("03/24/1998");
    date_value day = 0;
    ASSERT_EQ(val_to_date(&d, &day), 0);
    mdy = {3, 24, 1998};
    ASSERT_EQ(date_from_mdy(&mdy, &want), 0);
    EXPECT_EQ(day, want);
    d = chars("13/24/1998");
    EXPECT_EQ(val_to_date(&d, &day), -1205);
    d = chars("today ");  // only the exact word is today
    EXPECT_NE(val_to_date(&d, &day), 0);
  });
}

// The integer part may use precision minus scale digits, checked after rounding: 999.995 in a 5,2
// column becomes 1000.00, which needs four where three are allowed. With precision and scale both
// 2 there is no room before the point, so 1 fails and 0.055 rounds to 0.06. Scale 255 keeps
// significant digits instead, so leading zeros don't count and 0.00123456 keeps 0.00123.
TEST(ValConvert, DecimalColumnFit) {
  struct {
    const char *in;
    int len;
    int rc;
    const char *out;
  } cases[] = {
      {"123.456", 5 << 8 | 2, 0, "123.46"},
      {"999.995", 5 << 8 | 2, -1, ""},
      {"0.05", 2 << 8 | 2, 0, "0.05"},
      {"0.055", 2 << 8 | 2, 0, "0.06"},
      {"1", 2 << 8 | 2, -1, ""},
      {"123456.7", 5 << 8 | 255, 0, "123460"},
      {"0.00123456", 3 << 8 | 255, 0, "0.00123"},
  };
  for (const auto &c : cases) {
    dec_value v;
    ASSERT_EQ(dec_from_text(c.in, (int32_t)strlen(c.in), &v), 0);
    // Rounds v in place. It returns a plain -1 when the value doesn't fit, where val_to_storage
    // reports -1226.
    EXPECT_EQ(dec_fit_column(&v, c.len), c.rc) << c.in;
    if (c.rc != 0) continue;
    dec_value want;
    ASSERT_EQ(dec_from_text(c.out, (int32_t)strlen(c.out), &want), 0);
    // Compares the values, so differing but equal representations still match.
    EXPECT_EQ(dec_cmp(&v, &want), 0) << c.in;
  }
}

// In EUC-JP the bytes a4 a2 form one character, so the text is 4 bytes long but 3 characters. A
// 3-byte column has room for only half of it, and a blank takes that place; the VARCHAR count
// stays 3 and includes the blank. HOST_CHAR with 4 bytes loses one to the terminator and cuts in
// the same way, with the full length of 4 in the indicator.
TEST(ValConvert, MultibyteCharacterIsNeverCut) {
  RT_IN_CHILD({
    num_test_settings("ja_JP.eucjp", nullptr);
    ASSERT_EQ(loc_ensure_init(), 0);
    const char text[] = "ab\xa4\xa2";
    val_desc d = chars(text);
    unsigned char col[4];
    ASSERT_EQ(val_to_storage(&d, col, SQL_CHAR, 3), 0);
    EXPECT_EQ(std::string((char *)col, 3), "ab ");
    ASSERT_EQ(val_to_storage(&d, col, SQL_VARCHAR, 3), 0);
    EXPECT_EQ(hex(col, 4).substr(0, 2), "03");
    EXPECT_EQ(std::string((char *)col + 1, 3), "ab ");
    ASSERT_EQ(val_to_storage(&d, col, SQL_CHAR, 4), 0);
    EXPECT_EQ(std::string((char *)col, 4), text);
    char host[8];
    int16_t ind = 0;
    ASSERT_EQ(val_to_host(&d, host, HOST_CHAR, 4, &ind), 0);
    EXPECT_EQ(std::string(host, 4), std::string("ab \0", 4));
    EXPECT_EQ(ind, 4);
  });
}

}  // namespace
