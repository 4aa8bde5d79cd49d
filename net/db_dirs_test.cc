// Tests of database directories and path names in temporary folders.
#include "net/db_dirs.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "locale/qz_convert.h"
#include "runtime/loc_init.h"
#include "tools/bytetree_writer/btw_writer.h"
#include "win32/w32_test_env.h"

namespace {

// Runs the directory helpers against real directories in a temporary folder and checks paths,
// return codes and the working directory. The fixture makes that folder current, so relative names
// land inside it, and keeps its resolved form as the prefix of expected results. The basename and
// split tests work on plain strings and need no fixture. The last test writes converter files,
// loads them and swaps them into the shared loc_state, which it restores before unloading them.
class DbDirs : public w32_dir_test {
 protected:
  void SetUp() override {
    w32_dir_test::SetUp();
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    // dir_absolute() returns realpath() output, so a folder reached through a symbolic link would
    // compare unequal without this.
    ASSERT_NE(realpath(dir.c_str(), buf), nullptr);
    real_ = buf;
    ASSERT_EQ(chdir(real_.c_str()), 0);
  }
  void TearDown() override {
    // The working directory belongs to the whole process, so it is put back for later tests.
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    w32_dir_test::TearDown();
  }
  void mkdirs(const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << p; }
  // Both outputs start as "junk" to expose a missing write; size may be smaller than the real
  // buffer to provoke the too-small case.
  std::string resolve(const char *name, int32_t *rc, int32_t size = 1024) {
    char path[1024] = "junk", server[19] = "junk";
    *rc = db_dir_resolve(name, path, size, server, sizeof server);
    EXPECT_STREQ(server, "");
    return path;
  }
  std::string old_cwd_, real_;
};

TEST(DbPathBasename, LastComponent) {
  const struct { const char *path, *base; } cases[] = {
      {"c:\\db\\stores", "stores"}, {"c:stores", "stores"}, {"/usr/db/", ""},
      {"stores", "stores"}, {"/x/y", "y"}, {"a\\b/c", "c"}, {"", ""}};
  for (auto c : cases) EXPECT_STREQ(dbpath_basename(c.path), c.base) << c.path;
}

TEST(PathSplit, AtTheLastSlash) {
  char d[16], b[16];
  ASSERT_EQ(path_split("a/b/c", d, sizeof d, b, sizeof b), 0);
  EXPECT_STREQ(d, "a/b/");
  EXPECT_STREQ(b, "c");
  ASSERT_EQ(path_split("c", d, sizeof d, b, sizeof b), 0);
  EXPECT_STREQ(d, ".");
  EXPECT_STREQ(b, "c");
  ASSERT_EQ(path_split("/", d, sizeof d, b, sizeof b), 0);
  EXPECT_STREQ(d, "/");
  EXPECT_STREQ(b, "");
  EXPECT_EQ(path_split("abc/defg", d, 4, b, sizeof b), -1);  // "abc/" needs 5
  // "defg" needs 5 bytes with its terminator, so the base name fails although the directory part
  // fits.
  EXPECT_EQ(path_split("abc/defg", d, sizeof d, b, 4), -1);
}

TEST_F(DbDirs, ResolvesDatabaseDirectories) {
  mkdirs("stores.dbs");
  mkdirs("sub");
  mkdirs("sub/inner.dbs");
  int32_t rc = 1;
  EXPECT_EQ(resolve("stores", &rc), real_ + "/stores");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(resolve("sub/inner", &rc), real_ + "/sub/inner");
  EXPECT_EQ(rc, 0);
  // Not there: the current directory, "/" and the name.
  EXPECT_EQ(resolve("nodb", &rc), real_ + "/nodb");
  EXPECT_EQ(rc, 0);
  // sub/nodb.dbs is missing, so only "sub/" is made absolute; the base name is then appended and
  // ".dbs" cut off.
  EXPECT_EQ(resolve("sub/nodb", &rc), real_ + "/sub/nodb");
  // Neither the database nor its directory: unchanged.
  EXPECT_EQ(resolve("nodir/x", &rc), "nodir/x");
  EXPECT_EQ(rc, 0);
  // Directories.
  EXPECT_EQ(resolve("", &rc), real_);
  EXPECT_EQ(resolve("sub/", &rc), real_ + "/sub");
  // A name ending in '/' gets no second try with its parent directory.
  EXPECT_EQ(resolve("missing/", &rc), "missing/");
  EXPECT_EQ(resolve(nullptr, &rc), "");
  EXPECT_EQ(rc, 0);
  // An output that cannot hold the result.
  resolve("stores", &rc, 4);
  EXPECT_EQ(rc, -1);
}

TEST_F(DbDirs, OnlySearchableDirectoriesAreFound) {
  { std::ofstream("plain.dbs") << "x"; }
  // symlink() accepts a missing target; the link resolves once sub is created on the next line.
  ASSERT_EQ(symlink((real_ + "/sub").c_str(), "link"), 0);
  mkdirs("sub");
  char path[1024];
  int32_t found = 9;
  strcpy(path, "plain.dbs");
  EXPECT_EQ(dir_absolute(path, sizeof path, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_STREQ(path, "plain.dbs");
  strcpy(path, "link");
  EXPECT_EQ(dir_absolute(path, sizeof path, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(std::string(path), real_ + "/sub");
  strcpy(path, "sub");
  // The size passed counts, not the array's: the directory exists, but its absolute form needs
  // more than 3 bytes.
  EXPECT_EQ(dir_absolute(path, 3, &found), -1);
  // The working directory never changes.
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), real_);
  char conv[DB_CWD_SIZE];
  ASSERT_EQ(os_getcwd_conv(conv), 0);
  EXPECT_EQ(std::string(conv), real_);
}

// A converter file that maps ASCII to itself and the listed characters to
// their targets (any other character is unmappable).
std::string cvo(const std::vector<std::pair<std::string, std::string>> &extra) {
  // One byte of flags and length, then at most 2 bytes of target; a longer target would overrun
  // the element.
  const size_t esize = 3;
  std::vector<unsigned char> zero(esize, 0);
  btw_tree *t = btw_new(esize, zero.data(), btw_elem_cvo);
  unsigned char nul[esize] = {QZ_CVE_TERM | QZ_CVE_MAPPED | 1, 0, 0};
  btw_add(t, reinterpret_cast<const unsigned char *>("\0"), 1, nul);
  std::vector<std::pair<std::string, std::string>> chars = extra;
  for (int b = 1; b < 0x80; ++b) chars.push_back({std::string(1, (char)b), std::string(1, (char)b)});
  for (const auto &c : chars) {
    // For E9 to C3 A9 this is the flag with length 2, then both bytes; an ASCII target has length
    // 1 and leaves the last byte zero.
    unsigned char e[esize] = {(unsigned char)(QZ_CVE_MAPPED | c.second.size()), 0, 0};
    memcpy(e + 1, c.second.data(), c.second.size());
    btw_add(t, reinterpret_cast<const unsigned char *>(c.first.data()), c.first.size(), e);
  }
  std::string text = "FILE_TYPE=codeset_conversion_object\nCOMPILER_VERSION=9\nHEADER_LINES=3\n0 0\n0000\n";
  text += "1 2 0 0 1 2 0\n2.0\n" + btw_write(t, BTW_NESTED) + "\n";
  btw_delete(t);
  return text;
}

TEST_F(DbDirs, DirectoriesAreFoundUnderTheirOsNames) {
  // A Latin-1 client on a UTF-8 file system: e-acute is 0xE9 to the client
  // and C3 A9 on disk.
  const std::string client_name = "sub\xE9", os_name = "sub\xC3\xA9";
  mkdirs(os_name);
  struct { const char *file; std::string text; qz_cv *cv = nullptr; } cvs[] = {
      {"c2o.cvo", cvo({{"\xE9", "\xC3\xA9"}})},
      {"o2c.cvo", cvo({{"\xC3\xA9", "\xE9"}})},
      {"o2c_ascii.cvo", cvo({})},
  };
  for (auto &c : cvs) {
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is opened below.
    std::ofstream(c.file) << c.text;
    ASSERT_EQ(qz_iconv_open1(&c.cv, (real_ + "/" + c.file).c_str()), 0) << c.file;
  }
  // Restoring this copy before the unloading below keeps loc_state from pointing at unloaded
  // converters.
  const loc_state_rec saved = loc_state;
  loc_state.cv_client_to_os = cvs[0].cv;
  loc_state.cv_os_to_client = cvs[1].cv;
  int32_t rc = 1;
  // E9 becomes C3 A9 for realpath(), and the absolute result is mapped back to E9.
  EXPECT_EQ(resolve((client_name + "/").c_str(), &rc), real_ + "/" + client_name);
  EXPECT_EQ(rc, 0);
  // A name the OS-to-client converter cannot map back fails; it is not
  // taken for a text that needs no conversion.
  loc_state.cv_os_to_client = cvs[2].cv;
  resolve((client_name + "/").c_str(), &rc);
  EXPECT_EQ(rc, DB_E_CWD);
  char cwd[DB_CWD_SIZE];
  ASSERT_EQ(chdir(os_name.c_str()), 0);
  // The same unconvertible name gives -1 here, not DB_E_CWD.
  EXPECT_EQ(os_getcwd_conv(cwd), -1);
  ASSERT_EQ(chdir(real_.c_str()), 0);
  loc_state = saved;
  for (auto &c : cvs) qz_cv_unload(c.cv);
}

}  // namespace
