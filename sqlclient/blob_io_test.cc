// TEXT/BYTE locators of every kind and the files of file host variables:
// sizes and buffers, file creation and append, user functions, and every
// failure code with what it leaves in the locator and the status record.
#include "sqlclient/blob_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "locale/qz_convert.h"
#include "oslib/file_io.h"
#include "runtime/loc_init.h"
#include "runtime/val_convert.h"
#include "sqlclient/sql_test_env.h"
#include "win32/w32_core.h"
#include "win32/w32_test_env.h"

using namespace sqltest;

namespace {

class BlobIo : public w32_dir_test {
 protected:
  void SetUp() override {
    w32_dir_test::SetUp();
    reset_all();
    st = rt_state_get();
    ASSERT_NE(st, nullptr);
    saved_cv = loc_state.cv_db_to_client;
  }
  void TearDown() override {
    loc_state.cv_db_to_client = saved_cv;
    reset_all();
    w32_dir_test::TearDown();
  }
  std::string path(const std::string &name) { return dir + "/" + name; }
  void put(const std::string &name, const std::string &bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string get(const std::string &name) {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  blob_locator memory(int32_t size, char *buffer, int32_t type = SQL_BYTE) {
    blob_locator l{};
    l.kind = BLOB_LOC_MEMORY;
    l.data.mem.size = size;
    l.data.mem.buffer = buffer;
    l.data_type = type;
    return l;
  }
  blob_locator named(const std::string &name, int32_t flags = 0) {
    name_ = name;
    blob_locator l{};
    l.kind = BLOB_LOC_NAMED_FILE;
    l.data.file.name = name_.data();
    l.data.file.handle = -1;
    l.data_type = SQL_TEXT;
    l.size = -1;
    l.open_flags = flags;
    return l;
  }
  int32_t code() const { return sql_comm_area.code; }
  rt_state *st = nullptr;
  qz_cv *saved_cv = nullptr;
  std::string name_;
};

// Receiving into memory: the runtime's buffer, the caller's buffer, the
// needed size through the converter's expansion, and the size checks.
TEST_F(BlobIo, MemoryReceiveSizing) {
  // Size -1 and nothing announced: no buffer at all, and no failure.
  blob_locator l = memory(-1, nullptr);
  ASSERT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 0, st), 0);
  EXPECT_EQ(l.data.mem.buffer, nullptr);
  EXPECT_EQ(l.data.mem.size, 0);
  EXPECT_EQ(l.open_flags & BLOB_MODE_MASK, BLOB_MODE_RECEIVE);

  // Size -1: the runtime allocates what the server announces; a later
  // larger value replaces its buffer, a smaller one keeps it.
  l = memory(-1, nullptr);
  ASSERT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 10, st), 0);
  ASSERT_NE(l.data.mem.buffer, nullptr);
  EXPECT_EQ(l.data.mem.size, 10);
  EXPECT_TRUE(l.data.mem.flags & BLOB_MEM_RUNTIME_ALLOCATED);
  EXPECT_EQ(l.data.mem.position, l.data.mem.buffer);
  ASSERT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 40, st), 0);
  EXPECT_EQ(l.data.mem.size, 40);
  ASSERT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 5, st), 0);
  EXPECT_EQ(l.data.mem.size, 40);
  free(l.data.mem.buffer);

  // The caller's buffer is never replaced: too small is -451 with the
  // needed size in the indicator.
  char small[8];
  l = memory(8, small);
  EXPECT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 10, st), -1);
  EXPECT_EQ(l.status, BLOB_E_SIZE);
  EXPECT_EQ(code(), BLOB_E_SIZE);
  EXPECT_EQ(l.indicator, 10);
  EXPECT_EQ(l.data.mem.buffer, small);
  EXPECT_EQ(l.open_flags & BLOB_MODE_MASK, 0);

  // The size to transfer must lie within the buffer, in both modes.
  struct {
    int32_t mode, loc_size, want;
  } sizes[] = {{BLOB_MODE_SEND, 8, 0},  {BLOB_MODE_SEND, 9, -1},  {BLOB_MODE_SEND, -1, -1},
               {BLOB_MODE_RECEIVE, 0, 0}, {BLOB_MODE_RECEIVE, 9, -1}, {BLOB_MODE_RECEIVE, -1, -1}};
  for (const auto &c : sizes) {
    l = memory(8, small);
    l.size = c.loc_size;
    EXPECT_EQ(blob_loc_open(&l, c.mode, 6, st), c.want) << c.mode << " " << c.loc_size;
    if (c.want != 0) {
      EXPECT_EQ(l.indicator, 6) << c.loc_size;
    }
  }
}

// A TEXT value through a converter that may grow the text by half: 3 bytes
// announced need 5 (4.5 rounded up); BYTE and the DBAPICODE way need 3.
TEST_F(BlobIo, TextReceiveNeedsTheExpandedSize) {
  qz_cv cv{};
  cv.expansion = 1.5f;
  loc_state.cv_db_to_client = &cv;
  char buf[4];
  blob_locator l = memory(4, buf, SQL_TEXT);
  EXPECT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 3, st), -1);
  EXPECT_EQ(l.indicator, 5);
  l = memory(-1, nullptr, SQL_TEXT);
  ASSERT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 3, st), 0);
  EXPECT_EQ(l.data.mem.size, 5);
  free(l.data.mem.buffer);
  l = memory(4, buf, SQL_BYTE);
  EXPECT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 3, st), 0);
}

// Reads stop at the size and at the buffer; writes are refused past the
// size left and past the buffer's end, whatever the size says.
TEST_F(BlobIo, MemoryReadAndWriteLimits) {
  char buf[8] = {};
  blob_locator l = memory(8, buf);
  ASSERT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 8, st), 0);
  EXPECT_EQ(blob_loc_write(&l, "0123456789", 10, st), -1);  // size 0 left
  EXPECT_EQ(l.status, BLOB_E_SIZE);
  l.size = 8;
  EXPECT_EQ(blob_loc_write(&l, "0123456789", 10, st), -1);  // 10 bytes into size 8
  EXPECT_EQ(l.transferred, 0);
  ASSERT_EQ(blob_loc_write(&l, "abcde", 5, st), 0);
  // The size grows with what the server announces; the buffer does not.
  l.size = 100;
  EXPECT_EQ(blob_loc_write(&l, "fghijk", 6, st), -1);
  EXPECT_EQ(l.status, BLOB_E_SIZE);
  ASSERT_EQ(blob_loc_write(&l, "fgh", 3, st), 0);
  EXPECT_EQ(std::string(buf, 8), "abcdefgh");
  EXPECT_EQ(blob_loc_close(&l, st), 0);
  EXPECT_EQ(l.size, 8);

  l = memory(8, buf);
  l.size = 6;
  ASSERT_EQ(blob_loc_open(&l, BLOB_MODE_SEND, 0, st), 0);
  char out[16];
  int32_t got = -1;
  ASSERT_EQ(blob_loc_read(&l, out, 4, &got, st), 0);
  EXPECT_EQ(std::string(out, static_cast<size_t>(got)), "abcd");
  ASSERT_EQ(blob_loc_read(&l, out, 16, &got, st), 0);
  EXPECT_EQ(std::string(out, static_cast<size_t>(got)), "ef");
  ASSERT_EQ(blob_loc_read(&l, out, 16, &got, st), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(l.transferred, 6);
}

// Named files: the name's limits, creation with mode 0600 truncating,
// append, and a refused size that leaves the file alone.
TEST_F(BlobIo, NamedFileOpenModes) {
  const std::string longest(128 - dir.size() - 1, 'n');
  struct {
    std::string name;
    int32_t want;
  } names[] = {{"", -1}, {"   ", -1}, {std::string(129, 'x') + "  ", -1},
               {dir + "/" + longest + "   ", 0}};
  for (const auto &c : names) {
    blob_locator l = named(c.name);
    EXPECT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 0, st), c.want) << c.name.size();
    if (c.want == 0) {
      EXPECT_EQ(blob_loc_close(&l, st), 0);
      EXPECT_EQ(l.data.file.handle, -1);
    } else {
      EXPECT_EQ(l.status, BLOB_E_FILE_OPEN);
    }
  }

  put("old", "previous contents");
  chmod(path("old").c_str(), 0644);
  const mode_t old_mask = umask(0);
  blob_locator l = named(path("new"));
  ASSERT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 0, st), 0);
  ASSERT_EQ(blob_loc_write(&l, "data", 4, st), 0);
  ASSERT_EQ(blob_loc_close(&l, st), 0);
  umask(old_mask);
  struct stat sb;
  ASSERT_EQ(stat(path("new").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_EQ(get("new"), "data");
  EXPECT_EQ(l.size, 4);

  // Without append an existing file is truncated; with it, written after
  // its end (and created when missing).
  l = named(path("old"));
  ASSERT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 0, st), 0);
  ASSERT_EQ(blob_loc_write(&l, "x", 1, st), 0);
  ASSERT_EQ(blob_loc_close(&l, st), 0);
  EXPECT_EQ(get("old"), "x");
  l = named(path("old"), BLOB_OPEN_APPEND);
  ASSERT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 0, st), 0);
  EXPECT_EQ(l.data.file.position, 1);
  ASSERT_EQ(blob_loc_write(&l, "yz", 2, st), 0);
  ASSERT_EQ(blob_loc_close(&l, st), 0);
  EXPECT_EQ(get("old"), "xyz");
  l = named(path("fresh"), BLOB_OPEN_APPEND);
  ASSERT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 0, st), 0);
  ASSERT_EQ(blob_loc_close(&l, st), 0);
  EXPECT_EQ(get("fresh"), "");

  // A size below -1 is refused before the file is truncated.
  l = named(path("old"));
  l.size = -2;
  EXPECT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 0, st), -1);
  EXPECT_EQ(l.status, BLOB_E_SIZE);
  EXPECT_EQ(get("old"), "xyz");

  // Sending reads the file; a missing one is -461.
  l = named(path("old"));
  ASSERT_EQ(blob_loc_open(&l, BLOB_MODE_SEND, 0, st), 0);
  char buf[8];
  int32_t got = 0;
  ASSERT_EQ(blob_loc_read(&l, buf, 8, &got, st), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), "xyz");
  ASSERT_EQ(blob_loc_close(&l, st), 0);
  l = named(path("missing"));
  EXPECT_EQ(blob_loc_open(&l, BLOB_MODE_SEND, 0, st), -1);
  EXPECT_EQ(code(), BLOB_E_FILE_OPEN);
}

// The file calls' failures, injected through the stand-in: each sets its
// code in the locator and the status record, and a read counts nothing.
TEST_F(BlobIo, FileFailures) {
  put("f", "0123456789");
  blob_locator l = named(path("f"));
  ASSERT_EQ(blob_loc_open(&l, BLOB_MODE_SEND, 0, st), 0);
  w32_fault_arm("ReadFile", 1, 5);
  char buf[4];
  int32_t got = 7;
  EXPECT_EQ(blob_loc_read(&l, buf, 4, &got, st), -1);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(l.status, BLOB_E_FILE_READ);
  EXPECT_EQ(l.transferred, 0);
  w32_fault_arm("CloseHandle", 1, 6);
  EXPECT_EQ(blob_loc_close(&l, st), -1);
  EXPECT_EQ(l.status, BLOB_E_FILE_CLOSE);
  EXPECT_EQ(code(), BLOB_E_FILE_CLOSE);
  EXPECT_EQ(l.data.file.handle, -1);
  w32_fault_clear();

  l = named(path("g"));
  ASSERT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 0, st), 0);
  w32_fault_arm("WriteFile", 1, 112);
  EXPECT_EQ(blob_loc_write(&l, "abc", 3, st), -1);
  EXPECT_EQ(l.status, BLOB_E_FILE_WRITE);
  EXPECT_EQ(l.transferred, 0);
  w32_fault_clear();
  ASSERT_EQ(blob_loc_close(&l, st), 0);

  w32_fault_arm("CreateFileA", 1, 5);
  l = named(path("h"));
  EXPECT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 0, st), -1);
  EXPECT_EQ(l.status, BLOB_E_FILE_OPEN);
}

// An open file is the caller's: append seeks its end, close leaves it open.
TEST_F(BlobIo, OpenFileKind) {
  put("f", "abc");
  const int32_t h = nt_file_open(path("f").c_str(), NT_O_WRONLY);
  ASSERT_GT(h, 2);
  blob_locator l{};
  l.kind = BLOB_LOC_OPEN_FILE;
  l.data.file.handle = h;
  l.size = -1;
  l.open_flags = BLOB_OPEN_APPEND;
  ASSERT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 0, st), 0);
  EXPECT_EQ(l.data.file.position, 3);
  ASSERT_EQ(blob_loc_write(&l, "de", 2, st), 0);
  ASSERT_EQ(blob_loc_close(&l, st), 0);
  EXPECT_EQ(nt_file_write(h, "f", 1), 1);  // still open
  nt_file_close(h);
  EXPECT_EQ(get("f"), "abcdef");
  l.size = -5;
  EXPECT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 0, st), -1);
  EXPECT_EQ(l.status, BLOB_E_SIZE);
}

// User functions: each one's failure is its own code with the function's
// result as the secondary code; a read that claims more than it was given
// room for is a failure too.
struct user_calls {
  int32_t open_r = 0, close_r = 0, read_r = 0, write_r = 0;
  int32_t open_mode = 0, open_size = 0;
  std::string written;
};

int32_t u_open(blob_locator *l, int32_t mode, int32_t size) {
  auto *u = static_cast<user_calls *>(l->user);
  u->open_mode = mode;
  u->open_size = size;
  return u->open_r;
}
int32_t u_close(blob_locator *l) { return static_cast<user_calls *>(l->user)->close_r; }
int32_t u_read(blob_locator *l, char *buf, int32_t n) {
  auto *u = static_cast<user_calls *>(l->user);
  if (u->read_r > 0) memset(buf, 'r', static_cast<size_t>(u->read_r < n ? u->read_r : n));
  return u->read_r;
}
int32_t u_write(blob_locator *l, const char *data, int32_t n) {
  auto *u = static_cast<user_calls *>(l->user);
  if (u->write_r >= 0) u->written.append(data, static_cast<size_t>(n));
  return u->write_r;
}

TEST_F(BlobIo, UserFunctions) {
  user_calls u;
  blob_locator l{};
  l.kind = BLOB_LOC_USER;
  l.user = &u;
  l.size = -1;
  l.open = u_open;
  l.close = u_close;
  l.read = u_read;
  l.write = u_write;
  u.read_r = 3;
  ASSERT_EQ(blob_loc_open(&l, BLOB_MODE_RECEIVE, 77, st), 0);
  EXPECT_EQ(u.open_mode, BLOB_MODE_RECEIVE);
  EXPECT_EQ(u.open_size, 77);
  ASSERT_EQ(blob_loc_write(&l, "abc", 3, st), 0);
  char buf[8];
  int32_t got = 0;
  ASSERT_EQ(blob_loc_read(&l, buf, 8, &got, st), 0);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(l.transferred, 6);
  ASSERT_EQ(blob_loc_close(&l, st), 0);
  EXPECT_EQ(u.written, "abc");

  struct {
    const char *what;
    int32_t user_calls::*field;
    int32_t result;
    int32_t code;
  } cases[] = {{"open", &user_calls::open_r, -7, BLOB_E_USER_OPEN},
               {"close", &user_calls::close_r, -8, BLOB_E_USER_CLOSE},
               {"read", &user_calls::read_r, -9, BLOB_E_USER_READ},
               {"read past n", &user_calls::read_r, 9, BLOB_E_USER_READ},
               {"write", &user_calls::write_r, -10, BLOB_E_USER_WRITE}};
  for (const auto &c : cases) {
    user_calls v;
    v.*(c.field) = c.result;
    l.user = &v;
    l.status = 0;
    l.size = -1;
    rt_status_reset(st);
    int32_t rc = 0;
    if (c.code == BLOB_E_USER_OPEN) rc = blob_loc_open(&l, BLOB_MODE_SEND, 0, st);
    if (c.code == BLOB_E_USER_CLOSE) rc = blob_loc_close(&l, st);
    if (c.code == BLOB_E_USER_READ) rc = blob_loc_read(&l, buf, 4, &got, st);
    if (c.code == BLOB_E_USER_WRITE) rc = blob_loc_write(&l, "ab", 2, st);
    EXPECT_EQ(rc, -1) << c.what;
    EXPECT_EQ(l.status, c.code) << c.what;
    EXPECT_EQ(code(), c.code) << c.what;
    EXPECT_EQ(sql_comm_area.counters[1], c.result) << c.what;
  }
  // A missing function fails like a failing one.
  l.user = &u;
  l.open = nullptr;
  EXPECT_EQ(blob_loc_open(&l, BLOB_MODE_SEND, 0, st), -1);
  EXPECT_EQ(l.status, BLOB_E_USER_OPEN);
}

TEST_F(BlobIo, UnknownKindIsRefusedByEveryCall) {
  for (int16_t kind : {0, 5, -1}) {
    blob_locator l{};
    l.kind = kind;
    char buf[4];
    int32_t got = 0;
    EXPECT_EQ(blob_loc_open(&l, BLOB_MODE_SEND, 0, st), -1);
    EXPECT_EQ(l.status, BLOB_E_KIND);
    l.status = 0;
    EXPECT_EQ(blob_loc_read(&l, buf, 4, &got, st), -1);
    EXPECT_EQ(l.status, BLOB_E_KIND);
    l.status = 0;
    EXPECT_EQ(blob_loc_write(&l, "a", 1, st), -1);
    EXPECT_EQ(l.status, BLOB_E_KIND);
    l.status = 0;
    EXPECT_EQ(blob_loc_close(&l, st), -1);
    EXPECT_EQ(l.status, BLOB_E_KIND);
  }
}

// The file calls of file host variables: -466 for a bad name, the created
// file private, the read count.
TEST_F(BlobIo, FileCalls) {
  EXPECT_EQ(blob_file_open("", 1, st), -1);
  EXPECT_EQ(code(), BLOB_E_FILE_NAME);
  EXPECT_EQ(blob_file_open(std::string(129, 'a').c_str(), 0, st), -1);
  EXPECT_EQ(code(), BLOB_E_FILE_NAME);
  EXPECT_EQ(blob_file_open(path("missing").c_str(), 1, st), -1);
  EXPECT_EQ(code(), BLOB_E_FILE_OPEN);
  const mode_t old_mask = umask(0);
  int32_t h = blob_file_open((path("out") + "  ").c_str(), 0, st);
  umask(old_mask);
  ASSERT_GE(h, 0);
  ASSERT_EQ(blob_file_write(h, "hello", 5, st), 0);
  ASSERT_EQ(blob_file_close(h, st), 0);
  struct stat sb;
  ASSERT_EQ(stat(path("out").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  h = blob_file_open(path("out").c_str(), 1, st);
  ASSERT_GE(h, 0);
  char buf[16];
  int32_t got = 0;
  ASSERT_EQ(blob_file_read(h, buf, 16, &got, st), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), "hello");
  w32_fault_arm("WriteFile", 1, 5);
  EXPECT_EQ(blob_file_write(h, "x", 1, st), -1);  // a read-only handle anyway
  EXPECT_EQ(code(), BLOB_E_FILE_WRITE);
  ASSERT_EQ(blob_file_close(h, st), 0);
}

}  // namespace
