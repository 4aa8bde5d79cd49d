// Tests of database directories and path names in temporary folders.
#include "net/db_dirs.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "win32/w32_test_env.h"

namespace {

class DbDirs : public w32_dir_test {
 protected:
  void SetUp() override {
    w32_dir_test::SetUp();
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    ASSERT_NE(realpath(dir.c_str(), buf), nullptr);
    real_ = buf;
    ASSERT_EQ(chdir(real_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    w32_dir_test::TearDown();
  }
  void mkdirs(const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << p; }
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
  EXPECT_EQ(resolve("sub/nodb", &rc), real_ + "/sub/nodb");
  // Neither the database nor its directory: unchanged.
  EXPECT_EQ(resolve("nodir/x", &rc), "nodir/x");
  EXPECT_EQ(rc, 0);
  // Directories.
  EXPECT_EQ(resolve("", &rc), real_);
  EXPECT_EQ(resolve("sub/", &rc), real_ + "/sub");
  EXPECT_EQ(resolve("missing/", &rc), "missing/");
  EXPECT_EQ(resolve(nullptr, &rc), "");
  EXPECT_EQ(rc, 0);
  // An output that cannot hold the result.
  resolve("stores", &rc, 4);
  EXPECT_EQ(rc, -1);
}

TEST_F(DbDirs, OnlySearchableDirectoriesAreFound) {
  { std::ofstream("plain.dbs") << "x"; }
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
  EXPECT_EQ(dir_absolute(path, 3, &found), -1);
  // The working directory never changes.
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), real_);
  char conv[DB_CWD_SIZE];
  ASSERT_EQ(os_getcwd_conv(conv), 0);
  EXPECT_EQ(std::string(conv), real_);
}

}  // namespace
