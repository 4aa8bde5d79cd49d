// Tests of creates: the program run against a fresh state root (its exit
// status, output and the registered service), the usage and length
// refusals that reach no service manager, and the nested error reports.
#include "setup/creates.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "setup/setup_test_env.h"
#include "win32/w32_reg_text.h"
#include "win32/w32_services.h"

namespace {

const char kServices[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services";
const char kUsage[] =
    "USAGE: creates <service image path> <service name> <display name> <username> <password>\n";
const char kPassword[] = "Pw-4711-secret";

class Creates : public w32_root_test {
 protected:
  setup_run run(const std::vector<std::string> &args) {
    return setup_run_program(root_, CREATES_PATH, args);
  }
  // creates_main in a forked child, so that faults armed here reach it.
  setup_run run_in_child(const std::vector<std::string> &args) {
    return setup_run_main(root_, "creates", creates_main, args);
  }
  bool has_services() {
    HKEY k;
    if (w32_reg_open_path(kServices, nullptr, false, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  }
};

}  // namespace

TEST_F(Creates, RegistersTheServiceWithItsNameAfterTheImage) {
  const std::string image = "/opt/taverlin dir/bin/vaultd";
  setup_run r = run({image, "vaultd", "Taverlin Storage Agent", "TESTBOX\\dba", kPassword});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::string key = std::string(kServices) + "\\vaultd";
  EXPECT_EQ(setup_export(root_, key),
            "REGEDIT4\n\n[" + key +
                "]\n"
                "\"Type\"=dword:00000010\n"
                "\"Start\"=dword:00000003\n"
                "\"ErrorControl\"=dword:00000001\n" +
                w32_reg_value_line("ImagePath", REG_EXPAND_SZ, image + " vaultd" + '\0') +
                "\n"
                "\"DisplayName\"=\"Taverlin Storage Agent\"\n"
                "\"ObjectName\"=\"TESTBOX\\\\dba\"\n\n");
  HKEY k;
  ASSERT_EQ(w32_reg_open_path(key, nullptr, false, &k), 0);
  EXPECT_EQ(w32_test_get_sz(k, "ImagePath"), image + " vaultd");  // no quotes added
  RegCloseKey(k);
  EXPECT_TRUE(setup_files_holding(root_, kPassword).empty());

  // The same name again, in any case.
  r = run({"/bin/other", "VaultD", "Other", "TESTBOX\\dba", kPassword});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "CreateService() failed: 1073: A service of that name is installed already.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find(kPassword), std::string::npos);
  r = run({"/bin/other", "a/b", "Other", "TESTBOX\\dba", kPassword});
  EXPECT_EQ(r.out, "CreateService() failed: 123: The name is not valid.\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Creates, OtherArgumentCountsGiveTheUsageWithoutAManagerCall) {
  const std::vector<std::string> counts[] = {
      {}, {"/bin/x", "svc", "Svc", "user"}, {"/bin/x", "svc", "Svc", "user", "pw", "extra"}};
  for (const auto &args : counts) {
    setup_run r = run(args);
    EXPECT_EQ(r.status, 1) << args.size();
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
    // With every manager call failing, the report is still the usage line.
    w32_fault_arm("OpenSCManagerA", -1, ERROR_ACCESS_DENIED);
    r = run_in_child(args);
    w32_fault_clear();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kUsage);
  }
  EXPECT_FALSE(has_services());
}

TEST_F(Creates, BinaryPathMustFitIn2048Bytes) {
  // Image, blank and name of 2047 bytes fit with the NUL; one more does not.
  const std::string name = "svc";
  const std::string fits(2047 - 1 - name.size(), 'i');
  w32_fault_arm("OpenSCManagerA", -1, ERROR_ACCESS_DENIED);
  setup_run r = run_in_child({fits + "i", name, "Svc", "user", "pw"});
  w32_fault_clear();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Binary path too long: the service image path, a blank and the service name must "
            "fit in 2047 bytes\n");
  EXPECT_FALSE(has_services());

  r = run({"/" + fits.substr(1), name, "Svc", "user", "pw"});
  EXPECT_EQ(r.status, 0) << r.out;
  HKEY k;
  ASSERT_EQ(w32_reg_open_path(std::string(kServices) + "\\svc", nullptr, false, &k), 0);
  EXPECT_EQ(w32_test_get_sz(k, "ImagePath", 4096).size(), 2047u);
  RegCloseKey(k);

  char out[CREATES_PATH_MAX];
  EXPECT_TRUE(creates_binary_path("/a b/c", "svc", out));
  EXPECT_STREQ(out, "/a b/c svc");
  EXPECT_FALSE(creates_binary_path((fits + "i").c_str(), "svc", out));
  EXPECT_EQ(out[0], 0);
}

TEST_F(Creates, SystemErrorsAreReportedWithTheirTexts) {
  struct {
    const char *call;
    DWORD error;
    bool text_fails;  // every FormatMessageA fails with 8
    std::string out;
  } cases[] = {
      {"OpenSCManagerA", ERROR_ACCESS_DENIED, false,
       "OpenSCManager() failed: 5: Access was refused.\n"},
      {"CreateServiceA", ERROR_ACCESS_DENIED, false,
       "CreateService() failed: 5: Access was refused.\n"},
      // A code without a text: the report of FormatMessageA's own failure.
      {"CreateServiceA", 1078, false,
       "FormatMessage() failed: 317: No message text is known for that message number.\n"},
      // No text a second time: the report ends with the code alone.
      {"CreateServiceA", ERROR_ACCESS_DENIED, true, "FormatMessage() failed: 8\n"},
  };
  for (const auto &c : cases) {
    w32_fault_arm(c.call, 1, c.error);
    if (c.text_fails) w32_fault_arm("FormatMessageA", -1, ERROR_NOT_ENOUGH_MEMORY);
    setup_run r = run_in_child({"/bin/x", "svc", "Svc", "TESTBOX\\dba", kPassword});
    w32_fault_clear();
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_FALSE(has_services());
}
