// Test helpers of the configuration library: a fresh installation directory
// with the shipped template under etc/, the configuration file beside it,
// golden files from testdata/ with @D@ for the installation directory, and
// one parameter line written to a text. Include from *_test.cc files only.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "server_config/kqconfig.h"
#include "server_config/kqconfig_struct.h"
#include "win32/w32_test_env.h"

class kqconfig_test : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    dir_ = w32_test_make_dir("kqcfg");  // always /tmp/kqcfgXXXXXX: goldens rely on its length
    std::filesystem::create_directories(dir_ + "/etc");
    std::filesystem::copy_file(KQCONFIG_TEMPLATE, dir_ + "/etc/kqconfig.std");
    setenv("TAVERLINDIR", dir_.c_str(), 1);
    kqconfig_sys_reset();
    kqconfig_langmap_clear();
  }
  void TearDown() override {
    kqconfig_sys_reset();
    w32_test_remove_tree(dir_);
    w32_root_test::TearDown();
  }
  std::string cfg() const { return dir_ + "/etc/kqconfig"; }
  static std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void spit(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  void write_cfg(const std::string &bytes) const { spit(cfg(), bytes); }
  // A golden file with @D@ replaced by the installation directory. With
  // KQCONFIG_UPDATE_GOLDEN set, `actual` is written as the new golden first.
  std::string golden(const char *name, const std::string &actual) const {
    std::string path = std::string(SC_TESTDATA) + "/" + name;
    if (getenv("KQCONFIG_UPDATE_GOLDEN")) {
      std::string g = actual;
      for (size_t at; (at = g.find(dir_)) != std::string::npos;) g.replace(at, dir_.size(), "@D@");
      spit(path, g);
    }
    std::string g = slurp(path);
    for (size_t at; (at = g.find("@D@")) != std::string::npos;) g.replace(at, 3, dir_);
    return g;
  }
  // What kqconfig_write_param writes for parameter `name`.
  std::string line_of(const char *name, const kqconfig_rec &rec, const char *comment = "") const {
    std::string out = dir_ + "/line";
    kqfile *f = kqfile_open(out.c_str(), "w");
    EXPECT_NE(f, nullptr);
    kqconfig_write_param(f, kqconfig_param_index(name), comment, &rec);
    kqfile_close(f);
    return slurp(out);
  }
  // Reads text as a configuration file in `mode` into rec.
  int32_t read_text(const std::string &text, kqconfig_rec *rec, int32_t mode = KQCONFIG_READ) const {
    write_cfg(text);
    return kqconfig_read(mode, cfg().c_str(), nullptr, rec);
  }
  std::string dir_;
};
