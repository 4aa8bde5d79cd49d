// Tests of the service control manager of the Win32 stand-in: what a
// registration stores, the errors of every call, the run state and its
// reboot, deletion of stopped and running services, and racing creators.
#include "win32/w32_services.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "win32/w32_core.h"
#include "win32/w32_handles.h"
#include "win32/w32_reg_text.h"
#include "win32/w32_registry.h"
#include "win32/w32_sync.h"
#include "win32/w32_test_env.h"

namespace {

// Parent key of the services, without a trailing backslash: tests append "\\<name>" to open one
// service, and exports print it between brackets as the first section.
const char kKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services";

// Shared ground for the tests: a runnable image under the test's root and a manager handle with
// full rights. Tests register services through them and close their own service handles, because
// TearDown counts those still open.
class Services : public w32_root_test {
 protected:
  void SetUp() override {
    w32_root_test::SetUp();
    // The directory name holds a blank on purpose. Registered unquoted, "<root>/my dir/prog
    // tavsvc" makes the lookup pass over "<root>/my", which does not exist, before it reaches the
    // script.
    image_ = root_ + "/my dir/prog";
    std::filesystem::create_directories(root_ + "/my dir");
    // A service that runs until the test's state root goes away.
    std::ofstream(image_) << "#!/bin/sh\nwhile [ -d \"" << root_ << "\" ]; do sleep 0.05; done\n";
    // The script needs its execute bit, or a start would fail with 5 instead of running it.
    std::filesystem::permissions(image_, std::filesystem::perms::owner_all);
    scm_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm_, nullptr);
  }
  void TearDown() override {
    // Null when the ASSERT in SetUp failed; gtest still runs TearDown then, and closing null would
    // add a second, misleading failure.
    if (scm_) {
      EXPECT_TRUE(CloseServiceHandle(scm_));
    }
    // A test cut short by a failed ASSERT also leaves its handles open, so a failure here can be
    // the echo of an earlier one.
    EXPECT_EQ(w32_handle_count(W32_KIND_SERVICE), 0);  // every handle was closed
    w32_root_test::TearDown();
  }
  // Registers `name` on demand with the image; null with the last error.
  SC_HANDLE create(const char *name, DWORD access = SERVICE_ALL_ACCESS,
                   DWORD start = SERVICE_DEMAND_START) {
    // The name follows the image as a plain word, unquoted, so create("tavsvc") registers "<image>
    // tavsvc". An empty or bad name still gets a valid path, which leaves the name as the only
    // thing to refuse.
    std::string path = image_ + " " + name;
    return CreateServiceA(scm_, name, nullptr, access, SERVICE_WIN32_OWN_PROCESS, start,
                          SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, nullptr,
                          nullptr);
  }
  // Folds the state and the error into one number so that one EXPECT covers both: states are 1 to
  // 7, and a failed query gives 1000 plus its error. A handle without the query right gives 1005,
  // a deleted service 2060, a damaged state 2009.
  DWORD state_of(SC_HANDLE s) {
    SERVICE_STATUS st;
    if (!QueryServiceStatus(s, &st)) return 1000 + GetLastError();
    return st.dwCurrentState;
  }
  std::string export_services() {
    std::string out;
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns a string. A failed export is reported here and usually again by the caller's
    // comparison.
    EXPECT_EQ(w32_reg_export(kKey, nullptr, &out), 0);
    return out;
  }
  std::string image_;
  SC_HANDLE scm_ = nullptr;
};

// Reads the raw bytes, zero bytes included, so a search covers binary files to their end. A file
// that cannot be opened reads as an empty string.
std::string file_text(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(Services, RegistrationStoresTheValuesAndNeverThePassword) {
  std::string path = image_ + " tavsvc";
  // Gives a display name, an account and a password but no group and no dependencies, so the
  // export must show the first two, lack the "Group" and "DependOnService" lines, and hold no
  // trace of the password.
  SC_HANDLE s =
      CreateServiceA(scm_, "tavsvc", "Tav Service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr,
                     nullptr, "TESTBOX\\dba", "pw-Zq81x");
  ASSERT_NE(s, nullptr);
  // The opposite case: defaults for display name and account, but a group and dependencies. The
  // literal's own closing NUL supplies the empty name that ends the list, so "tavsvc", "rpc" and
  // the end make 7 + 4 + 1 = 12 bytes, the hex(7) data below. Access 0 still yields a handle, one
  // that can do nothing but be closed.
  SC_HANDLE d = CreateServiceA(scm_, "Other", nullptr, 0, SERVICE_WIN32_SHARE_PROCESS,
                               SERVICE_DISABLED, SERVICE_ERROR_IGNORE, "/bin/x", "Group A", nullptr,
                               "tavsvc\0rpc\0", nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  // Compares the whole text, so an extra value, a missing one or a changed order fails. "Other"
  // comes first although it was created second. The ImagePath line of tavsvc is computed because
  // the root differs between runs, and the added '\0' is the terminator stored with the text.
  EXPECT_EQ(export_services(),
            "REGEDIT4\n\n[" + std::string(kKey) +
                "]\n\n"
                "[" +
                std::string(kKey) +
                "\\Other]\n"
                "\"Type\"=dword:00000020\n"
                "\"Start\"=dword:00000004\n"
                "\"ErrorControl\"=dword:00000000\n"
                "\"ImagePath\"=hex(2):2f,62,69,6e,2f,78,00\n"
                "\"DisplayName\"=\"Other\"\n"
                "\"ObjectName\"=\"LocalSystem\"\n"
                "\"Group\"=\"Group A\"\n"
                "\"DependOnService\"=hex(7):74,61,76,73,76,63,00,72,70,63,00,00\n"
                "\n"
                "[" +
                std::string(kKey) +
                "\\tavsvc]\n"
                "\"Type\"=dword:00000010\n"
                "\"Start\"=dword:00000003\n"
                "\"ErrorControl\"=dword:00000001\n" +
                w32_reg_value_line("ImagePath", REG_EXPAND_SZ, path + '\0') +
                "\n"
                "\"DisplayName\"=\"Tav Service\"\n"
                "\"ObjectName\"=\"TESTBOX\\\\dba\"\n"
                "\n");
  // Not in the registry files nor anywhere else under the root.
  for (const auto &e : std::filesystem::recursive_directory_iterator(root_))
    if (e.is_regular_file()) {
      EXPECT_EQ(file_text(e.path()).find("pw-Zq81x"), std::string::npos) << e.path();
    }
  SERVICE_STATUS st;
  ASSERT_TRUE(QueryServiceStatus(s, &st));
  EXPECT_EQ(st.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
  // A service that has not run reports 1077 as its exit code, not 0; the start test checks that
  // this turns to 0 once it runs.
  EXPECT_EQ(st.dwWin32ExitCode, DWORD(ERROR_SERVICE_NEVER_STARTED));
  EXPECT_EQ(st.dwControlsAccepted, 0u);
  EXPECT_EQ(state_of(d), 1000u + ERROR_ACCESS_DENIED);  // opened without rights
  CloseServiceHandle(s);
  CloseServiceHandle(d);
}

TEST_F(Services, ErrorsOfTheCalls) {
  SC_HANDLE s = create("tavsvc");
  ASSERT_NE(s, nullptr);
  // Connect right only. It is enough to open services, so the lookups through it fail for their
  // names, while the creation through it fails for the missing right.
  SC_HANDLE readonly = OpenSCManagerA("\\\\testbox", "ServicesActive", SC_MANAGER_CONNECT);
  ASSERT_NE(readonly, nullptr);
  // One byte more than the 255 a name may have.
  std::string long_name(256, 'n');
  DWORD tag = 0;
  // Reads the last error at once, before another call can replace it. An unexpected handle is
  // closed, so the count in TearDown stays right, and comes back as 0, which matches no expected
  // error.
  auto err = [](SC_HANDLE h) -> DWORD {
    if (!h) return GetLastError();
    CloseServiceHandle(h);
    return 0;
  };
  // The calls run while the table is being filled, in the order of its rows, and the loop below
  // only compares. Apart from the row's own fault the arguments are valid, so each error has one
  // possible cause.
  struct {
    const char *what;
    DWORD got;  // the last error of a failed call, 0 for a handle
    DWORD error;
  } cases[] = {
      {"exists", err(create("tavsvc")), ERROR_SERVICE_EXISTS},
      {"exists, other case", err(create("TAVSVC")), ERROR_SERVICE_EXISTS},
      {"empty name", err(create("")), ERROR_INVALID_NAME},
      {"slash", err(create("a/b")), ERROR_INVALID_NAME},
      {"backslash", err(create("a\\b")), ERROR_INVALID_NAME},
      {"too long", err(create(long_name.c_str())), ERROR_INVALID_NAME},
      {"null name",
       err(CreateServiceA(scm_, nullptr, nullptr, 0, SERVICE_WIN32_OWN_PROCESS, 3, 1, "/bin/x",
                          nullptr, nullptr, nullptr, nullptr, nullptr)),
       ERROR_INVALID_NAME},
      {"driver type",
       err(CreateServiceA(scm_, "d", nullptr, 0, 1, 3, 1, "/bin/x", nullptr, nullptr, nullptr,
                          nullptr, nullptr)),
       ERROR_INVALID_PARAMETER},
      {"boot start", err(create("b", SERVICE_ALL_ACCESS, 0)), ERROR_INVALID_PARAMETER},
      {"error control",
       err(CreateServiceA(scm_, "e", nullptr, 0, 0x10, 3, 4, "/bin/x", nullptr, nullptr, nullptr,
                          nullptr, nullptr)),
       ERROR_INVALID_PARAMETER},
      {"no path",
       err(CreateServiceA(scm_, "p", nullptr, 0, 0x10, 3, 1, "", nullptr, nullptr, nullptr, nullptr,
                          nullptr)),
       ERROR_INVALID_PARAMETER},
      {"a tag",
       err(CreateServiceA(scm_, "t", nullptr, 0, 0x10, 3, 1, "/bin/x", nullptr, &tag, nullptr,
                          nullptr, nullptr)),
       ERROR_INVALID_PARAMETER},
      {"no create right",
       err(CreateServiceA(readonly, "r", nullptr, 0, 0x10, 3, 1, "/bin/x", nullptr, nullptr,
                          nullptr, nullptr, nullptr)),
       ERROR_ACCESS_DENIED},
      {"service as manager", err(OpenServiceA(s, "tavsvc", 0)), ERROR_INVALID_HANDLE},
      {"not a handle", err(OpenServiceA((SC_HANDLE)(intptr_t)0x4000, "tavsvc", 0)),
       ERROR_INVALID_HANDLE},
      {"no such service", err(OpenServiceA(readonly, "nosuch", 0)), ERROR_SERVICE_DOES_NOT_EXIST},
      {"open bad name", err(OpenServiceA(readonly, "x\\y", 0)), ERROR_INVALID_NAME},
      {"other machine", err(OpenSCManagerA("PDC01", nullptr, SC_MANAGER_CONNECT)),
       RPC_S_SERVER_UNAVAILABLE},
      {"other database", err(OpenSCManagerA(nullptr, "ServicesFailed", SC_MANAGER_CONNECT)),
       ERROR_DATABASE_DOES_NOT_EXIST},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.error) << c.what;
  // Nothing was registered by the refused calls.
  std::string text = export_services();
  // A registered service would show as a section ending in its name and a bracket, such as
  // "...\Services\b]". The names b and r were used by the boot start and missing right rows.
  EXPECT_EQ(text.find("\\b]"), std::string::npos);
  EXPECT_EQ(text.find("\\r]"), std::string::npos);

  // A live handle of another kind: CloseServiceHandle must refuse it with 6 rather than close it,
  // so CloseHandle still has to release it.
  SC_HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_FALSE(CloseServiceHandle(mutex));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  CloseHandle(mutex);
  EXPECT_FALSE(StartServiceA(scm_, 0, nullptr));  // a manager is not a service
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

  // The arguments of the next call are valid, so error 5 can only come from the armed fault.
  w32_fault_arm("OpenSCManagerA", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // A registry refusal comes back as the service call's error.
  w32_fault_arm("w32_reg_create_new_key", 1, ERROR_ACCESS_DENIED);
  // The name is new and valid and the manager has full rights, so the 5 comes from the registry
  // write and not from the service call's own checks.
  EXPECT_EQ(create("denied"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseServiceHandle(readonly);
  CloseServiceHandle(s);
}

TEST_F(Services, StartRecordsTheRunStateUntilAReboot) {
  SC_HANDLE s = create("tavsvc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(state_of(s), SERVICE_STOPPED);
  // One text followed by null. Count 2 reaches the null entry and fails with 87, count 1 stops
  // before it and is accepted, and count 1 without an array fails again. The refused calls leave
  // the service stopped, so the valid start still succeeds.
  LPCSTR args[] = {"one", nullptr};
  EXPECT_FALSE(StartServiceA(s, 2, args));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(StartServiceA(s, 1, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(StartServiceA(s, 1, args));
  EXPECT_EQ(state_of(s), SERVICE_RUNNING);
  SERVICE_STATUS st;
  ASSERT_TRUE(QueryServiceStatus(s, &st));
  EXPECT_EQ(st.dwWin32ExitCode, 0u);

  // Another process sees it running and cannot start it again.
  w32_test_in_child([] {
    // The child opens handles of its own, so what it sees comes through the registry. The name in
    // another case, "TavSvc", finds the same service.
    SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE o = OpenServiceA(m, "TavSvc", SERVICE_START | SERVICE_QUERY_STATUS);
    ASSERT_NE(o, nullptr);
    SERVICE_STATUS cs;
    ASSERT_TRUE(QueryServiceStatus(o, &cs));
    EXPECT_EQ(cs.dwCurrentState, SERVICE_RUNNING);
    EXPECT_FALSE(StartServiceA(o, 0, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_ALREADY_RUNNING));
    CloseServiceHandle(o);
    CloseServiceHandle(m);
  });
  w32_reg_reboot();
  EXPECT_EQ(state_of(s), SERVICE_STOPPED);
  // The handle outlives the reboot and can start the service again. This start also makes the
  // "Status" key that is damaged further down.
  EXPECT_TRUE(StartServiceA(s, 0, nullptr));

  // A valid service handle that lacks both the start and the query right, so the calls fail with 5
  // and not with 6.
  SC_HANDLE no_rights = OpenServiceA(scm_, "tavsvc", SERVICE_QUERY_CONFIG);
  ASSERT_NE(no_rights, nullptr);
  EXPECT_FALSE(StartServiceA(no_rights, 0, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(QueryServiceStatus(no_rights, &st));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(QueryServiceStatus(s, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  // The image exists and can run, so only the start type stands in the way.
  SC_HANDLE off = create("off", SERVICE_ALL_ACCESS, SERVICE_DISABLED);
  ASSERT_NE(off, nullptr);
  EXPECT_FALSE(StartServiceA(off, 0, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DISABLED));
  // Registration does not look for the image, so this succeeds; the missing file shows only at the
  // start, as error 2.
  SC_HANDLE gone =
      CreateServiceA(scm_, "gone", nullptr, SERVICE_ALL_ACCESS, 0x10, 3, 1,
                     "/nonexistent/prog gone", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(gone, nullptr);
  EXPECT_FALSE(StartServiceA(gone, 0, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(state_of(gone), SERVICE_STOPPED);
  // A command line longer than any fixed buffer still starts.
  const std::string long_line = image_ + " long " + std::string(6000, 'a');
  SC_HANDLE wide = CreateServiceA(scm_, "long", nullptr, SERVICE_ALL_ACCESS, 0x10, 3, 1,
                                  long_line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(wide, nullptr);
  EXPECT_TRUE(StartServiceA(wide, 0, nullptr));
  CloseServiceHandle(wide);

  // A damaged run state is reported, not trusted.
  HKEY k;
  // Two kinds of damage: a REG_DWORD of 9, outside the states 1 to 7, and then the byte 4, which
  // would mean running but has the wrong type and length. Both must give 1009, seen here as 2009.
  ASSERT_EQ(w32_reg_open_path(std::string(kKey) + "\\tavsvc\\Status", nullptr, false, &k), 0);
  ASSERT_EQ(RegSetValueExA(k, "CurrentState", 0, REG_DWORD, (const BYTE *)"\x09\0\0\0", 4), 0);
  EXPECT_EQ(state_of(s), 1000u + ERROR_BADDB);
  ASSERT_EQ(RegSetValueExA(k, "CurrentState", 0, REG_BINARY, (const BYTE *)"\x04", 1), 0);
  EXPECT_EQ(state_of(s), 1000u + ERROR_BADDB);
  RegCloseKey(k);
  for (SC_HANDLE h : {s, no_rights, off, gone}) CloseServiceHandle(h);
}

// Follows one name through removal while stopped, re-creation, marking while running, and the two
// ways a marked service goes after a reboot: met by an open, or by a create.
TEST_F(Services, DeleteRemovesAStoppedServiceAndMarksARunningOne) {
  SC_HANDLE s = create("tavsvc");
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(DeleteService(s));
  EXPECT_EQ(state_of(s), 1000u + ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(OpenServiceA(scm_, "tavsvc", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
  CloseServiceHandle(s);
  // A new service of the old name is not reached through an old handle.
  SC_HANDLE old = create("tavsvc");
  ASSERT_NE(old, nullptr);
  ASSERT_TRUE(DeleteService(old));
  s = create("tavsvc");
  ASSERT_NE(s, nullptr);
  // Both registrations share the name, so a lookup by name alone would find the new one and report
  // it stopped. The 1060 shows that the handle belongs to the first registration.
  EXPECT_EQ(state_of(old), 1000u + ERROR_SERVICE_DOES_NOT_EXIST);
  CloseServiceHandle(old);

  SC_HANDLE no_delete = OpenServiceA(scm_, "tavsvc", SERVICE_START);
  EXPECT_FALSE(DeleteService(no_delete));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseServiceHandle(no_delete);

  ASSERT_TRUE(StartServiceA(s, 0, nullptr));
  // Succeeds although the service stays: for a running service, TRUE means marked, not removed.
  ASSERT_TRUE(DeleteService(s));
  EXPECT_EQ(state_of(s), SERVICE_RUNNING);  // still there while it runs
  EXPECT_FALSE(DeleteService(s));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_MARKED_FOR_DELETE));
  EXPECT_EQ(create("tavsvc"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_MARKED_FOR_DELETE));
  SC_HANDLE again = OpenServiceA(scm_, "tavsvc", SERVICE_ALL_ACCESS);
  ASSERT_NE(again, nullptr);
  CloseServiceHandle(again);

  // Stopped by a reboot: the next call that meets it finishes the deletion.
  w32_reg_reboot();
  // This open is the call that finishes the deletion, so it fails with 1060 and not 1072, and the
  // export then holds only the parent key.
  EXPECT_EQ(OpenServiceA(scm_, "tavsvc", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(export_services(), "REGEDIT4\n\n[" + std::string(kKey) + "]\n\n");
  CloseServiceHandle(s);

  // After a reboot a marked service also gives way to a new registration.
  s = create("tavsvc");
  ASSERT_TRUE(StartServiceA(s, 0, nullptr));
  ASSERT_TRUE(DeleteService(s));
  CloseServiceHandle(s);
  w32_reg_reboot();
  // No open comes between the reboot and this call, so the create itself has to clear away the
  // marked key.
  s = create("tavsvc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(state_of(s), SERVICE_STOPPED);
  ASSERT_TRUE(StartServiceA(s, 0, nullptr));  // not marked any more
  CloseServiceHandle(s);
}

TEST_F(Services, ExactlyOneRacingProcessRegistersAName) {
  constexpr int kProcs = 8;
  // Each process returns one letter: N for the winner, X for a refusal with 1073, E for anything
  // else. With 8 processes the counts must be 1 and 7, so a single E makes the X count fall short.
  const std::string results = w32_test_race(kProcs, [&](int i) {
    std::string path = "/bin/prog" + std::to_string(i);
    SC_HANDLE s = CreateServiceA(scm_, "race", nullptr, 0, 0x10, 3, 1, path.c_str(), nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    return s ? 'N' : GetLastError() == ERROR_SERVICE_EXISTS ? 'X' : 'E';
  });
  EXPECT_EQ(std::count(results.begin(), results.end(), 'N'), 1);
  EXPECT_EQ(std::count(results.begin(), results.end(), 'X'), kProcs - 1);
  // The winner's values, all of them, and no one else's.
  HKEY k;
  ASSERT_EQ(w32_reg_open_path(std::string(kKey) + "\\race", nullptr, false, &k), 0);
  std::string path = w32_test_get_sz(k, "ImagePath");
  // The first nine characters are common to the racers; the digit after them depends on who won.
  // The program need not exist, since nothing starts it.
  EXPECT_EQ(path.substr(0, 9), "/bin/prog");
  EXPECT_EQ(w32_test_get_sz(k, "ObjectName"), "LocalSystem");
  RegCloseKey(k);
}

TEST_F(Services, ImageOfABinaryPath) {
  // A directory with a blank in its name: the path exists but is not a regular file, so the lookup
  // must fail.
  std::filesystem::create_directories(root_ + "/dir only");
  struct {
    std::string path;
    bool found;
    std::string image;
  } cases[] = {
      {image_ + " tavsvc", true, image_},
      {image_, true, image_},
      {"\"" + image_ + "\" tavsvc", true, image_},
      {"\"" + image_ + " tavsvc", false, ""},
      {root_ + "/my dir/prog", true, root_ + "/my dir/prog"},
      {root_ + "/dir only", false, ""},
      {root_ + "/none at all", false, ""},
      {"", false, ""},
  };
  for (const auto &c : cases) {
    std::string got;
    EXPECT_EQ(w32_service_image(c.path, &got), c.found) << c.path;
    // The image is compared only after a successful lookup; the test makes no demand on the output
    // text when the lookup fails.
    if (c.found) {
      EXPECT_EQ(got, c.image) << c.path;
    }
  }
  // The shortest existing prefix wins, as the system finds it.
  std::ofstream(root_ + "/my") << "";
  std::string got;
  // The same path gave the script in the table above. Now the empty file "<root>/my" matches at
  // the first blank and wins, though it is no program. It must be made after the table, or the
  // unquoted rows there would find it too.
  ASSERT_TRUE(w32_service_image(root_ + "/my dir/prog x", &got));
  EXPECT_EQ(got, root_ + "/my");
}

namespace {

TEST_F(Services, StartRunsTheImageAsRegisteredAndQueryFollowsItsProcess) {
  const std::string out = root_ + "/args";
  const std::string prog = root_ + "/my dir/once";
  // Prints each argument followed by '|', so the boundaries between them can be seen. The output
  // is written to a temporary name and then renamed, so once the final name exists its content is
  // complete.
  std::ofstream(prog) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << out << ".tmp\"; mv \"" << out << ".tmp\" \"" << out
                      << "\"\n";
  std::filesystem::permissions(prog, std::filesystem::perms::owner_all);
  // Two blanks between the words: they must act as one separator and not produce an empty
  // argument.
  const std::string line = prog + " -x  word";
  SC_HANDLE s = CreateServiceA(scm_, "once", nullptr, SERVICE_ALL_ACCESS, 0x10, 3, 1, line.c_str(), nullptr,
                               nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  LPCSTR args[] = {"start arg"};
  ASSERT_TRUE(StartServiceA(s, 1, args));
  // The process ends by itself; wait for its output, then for its end.
  for (int i = 0; i < 100000 && !std::filesystem::exists(out); i++) usleep(100);
  std::ifstream in(out);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The registered words come first and the start argument last, still one argument despite its
  // blank.
  EXPECT_EQ(got, "-x|word|start arg|");
  DWORD state = SERVICE_RUNNING;
  // The output appears before the process has ended, so the state needs a wait of its own. A
  // timeout leaves 4 and a failed query leaves 1000 or more; either fails the check below.
  for (int i = 0; i < 100000 && (state = state_of(s)) == SERVICE_RUNNING; i++) usleep(100);
  EXPECT_EQ(state, SERVICE_STOPPED);
  EXPECT_TRUE(StartServiceA(s, 0, nullptr));  // stopped: it starts again
  CloseServiceHandle(s);

  // A file that is not a program is refused and the service stays stopped.
  const std::string text = root_ + "/my dir/text";
  // The file is made executable but has no "#!" line, so the refusal is 193 for its content and
  // not 5 for its permissions.
  std::ofstream(text) << "not a program\n";
  std::filesystem::permissions(text, std::filesystem::perms::owner_all);
  SC_HANDLE bad = CreateServiceA(scm_, "text", nullptr, SERVICE_ALL_ACCESS, 0x10, 3, 1, text.c_str(), nullptr,
                                 nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(bad, nullptr);
  EXPECT_FALSE(StartServiceA(bad, 0, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
  EXPECT_EQ(state_of(bad), SERVICE_STOPPED);
  CloseServiceHandle(bad);
}

}  // namespace
