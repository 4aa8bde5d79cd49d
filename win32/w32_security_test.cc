/*
 * Exercises the account, SID, token and logon calls end to end, with a fresh root directory for
 * each test. Accounts come from w32_account_add or from lines written straight into the accounts
 * file, and are then looked up by name and by SID so that the two directions can be compared. The
 * process-user override is global to the process, so the fixture clears it before and after each
 * test. Besides results, the tests pin down error codes, reported buffer sizes and file mode, and
 * that no token handle stays open.
 */
#include "win32/w32_security.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "win32/w32_handles.h"
#include "win32/w32_test_env.h"

namespace {

class W32Security : public ::testing::Test {
 protected:
  void SetUp() override {
    // TESTBOX becomes the computer name and with it the domain that unqualified names prefer.
    root_ = w32_test_fresh_root("TESTBOX");
    w32_set_process_user(nullptr, nullptr);
  }
  void TearDown() override { w32_set_process_user(nullptr, nullptr); }
  std::string root_;
};

struct name_result {
  bool ok;
  DWORD err;
  std::string domain;
  std::vector<BYTE> sid;
};

// The buffers are large enough for the accounts used here, so a failure tells something about the
// name and not about sizes.
name_result lookup_name(const char *name) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  char dom[260];
  DWORD cb = sizeof sid, cch = sizeof dom;
  SID_NAME_USE use;
  name_result r{};
  r.ok = LookupAccountNameA(nullptr, name, sid, &cb, dom, &cch, &use) != 0;
  // Read straight after the call, before another call can change it.
  r.err = r.ok ? 0 : GetLastError();
  if (r.ok) {
    EXPECT_EQ(cch, strlen(dom));
    r.domain = dom;
    r.sid.assign(sid, sid + cb);
  }
  return r;
}

}  // namespace

TEST_F(W32Security, LogonChecksTheHashAndNeverStoresTheClearPassword) {
  ASSERT_EQ(w32_account_add("TESTBOX", "alice", "s3cret-pw"), 0u);
  ASSERT_EQ(w32_account_add("CORP", "bob", nullptr), 0u);

  std::ifstream in(root_ + "/accounts");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("s3cret-pw"), std::string::npos);
  EXPECT_NE(text.str().find("TESTBOX:alice:S-1-5-21-"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/accounts").c_str(), &st), 0);
  // store_accounts creates its temporary file with this mode, and the rename carries it over.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  struct {
    const char *user, *domain, *password;
    bool ok;
  } cases[] = {
      {"alice", "TESTBOX", "s3cret-pw", true},
      {"ALICE", "testbox", "s3cret-pw", true},  // names without regard to case
      {"alice", nullptr, "s3cret-pw", true},
      {"alice", ".", "s3cret-pw", true},
      {"alice", "TESTBOX", "S3cret-pw", false},
      {"alice", "TESTBOX", "", false},
      {"alice", "TESTBOX", nullptr, false},
      {"alice", "CORP", "s3cret-pw", false},
      {"bob", "CORP", "", false},  // an account without a password never logs on
      {"nobody", nullptr, "x", false},
  };
  for (const auto &c : cases) {
    HANDLE tok = nullptr;
    // Cleared first, so that the code checked below comes from this call and not from an earlier
    // case.
    SetLastError(0);
    BOOL ok = LogonUserA(c.user, c.domain, c.password, LOGON32_LOGON_INTERACTIVE,
                         LOGON32_PROVIDER_DEFAULT, &tok);
    EXPECT_EQ(ok != 0, c.ok) << c.user << " " << (c.domain ? c.domain : "(null)");
    if (ok) {
      EXPECT_EQ(w32_handle_kind_of(tok), (int)W32_KIND_TOKEN);
      EXPECT_TRUE(CloseHandle(tok));
    } else {
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_LOGON_FAILURE);
    }
  }
  // Each successful logon opened one token and closed it again; anything above zero is a leak.
  EXPECT_EQ(w32_handle_count(W32_KIND_TOKEN), 0);

  // A changed password replaces the old one.
  ASSERT_EQ(w32_account_add("TESTBOX", "alice", "new"), 0u);
  HANDLE tok = nullptr;
  EXPECT_FALSE(LogonUserA("alice", "TESTBOX", "s3cret-pw", 2, 0, &tok));
  EXPECT_TRUE(LogonUserA("alice", "TESTBOX", "new", 2, 0, &tok));
  CloseHandle(tok);
}

TEST_F(W32Security, AccountNamesAndSidsMapBothWays) {
  ASSERT_EQ(w32_account_add("CORP", "carol", "a"), 0u);
  ASSERT_EQ(w32_account_add("TESTBOX", "carol", "b"), 0u);
  ASSERT_EQ(w32_account_add("CORP", "dave", "c"), 0u);

  name_result corp = lookup_name("CORP\\carol");
  name_result own = lookup_name("carol");  // unqualified: the computer's own domain first
  name_result dave = lookup_name("dave");
  ASSERT_TRUE(corp.ok && own.ok && dave.ok);
  EXPECT_EQ(corp.domain, "CORP");
  EXPECT_EQ(own.domain, "TESTBOX");
  EXPECT_EQ(dave.domain, "CORP");
  // The same user name in two domains is two accounts: they were added one after the other and got
  // the ids 1001 and 1002.
  EXPECT_NE(corp.sid, own.sid);

  name_result gone = lookup_name("CORP\\erin");
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.err, (DWORD)ERROR_NONE_MAPPED);

  char name[260], dom[260];
  DWORD cn = sizeof name, cd = sizeof dom;
  SID_NAME_USE use;
  ASSERT_TRUE(LookupAccountSidA(nullptr, corp.sid.data(), name, &cn, dom, &cd, &use));
  EXPECT_STREQ(name, "carol");
  EXPECT_STREQ(dom, "CORP");
  EXPECT_EQ(cn, 5u);
  EXPECT_EQ(use, SidTypeUser);

  // Buffers too small: 122 and the sizes needed with the NUL.
  cn = 3;
  cd = 260;
  EXPECT_FALSE(LookupAccountSidA(nullptr, corp.sid.data(), name, &cn, dom, &cd, &use));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  // "carol" needs 5 + 1 and "CORP" 4 + 1. The domain size is reported too, although its buffer was
  // large enough.
  EXPECT_EQ(cn, 6u);
  EXPECT_EQ(cd, 5u);
  // Eight bytes hold a SID header and nothing more, while this account's SID takes 28.
  BYTE sid[8];
  DWORD cb = sizeof sid;
  cd = sizeof dom;
  EXPECT_FALSE(LookupAccountNameA(nullptr, "CORP\\carol", sid, &cb, dom, &cd, &use));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(cb, corp.sid.size());

  // A removed account is unknown by name and by SID.
  ASSERT_EQ(w32_account_remove("CORP", "carol"), 0u);
  EXPECT_EQ(lookup_name("CORP\\carol").err, (DWORD)ERROR_NONE_MAPPED);
  cn = cd = 260;
  // corp.sid still holds the bytes fetched before the removal, so this asks for a SID that was
  // valid a moment ago.
  EXPECT_FALSE(LookupAccountSidA(nullptr, corp.sid.data(), name, &cn, dom, &cd, &use));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NONE_MAPPED);
}

TEST_F(W32Security, ProcessTokenNamesTheProcessUser) {
  // The ASSERT_ macros return from the enclosing function and so need one that returns void; the
  // names therefore go out through pointers.
  auto token_user = [](std::u16string *user, std::u16string *domain) {
    HANDLE tok = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &tok));
    DWORD need = 0;
    // The usual two-step use: a call without a buffer fails but reports the size, which the second
    // call must then confirm.
    EXPECT_FALSE(GetTokenInformation(tok, TokenUser, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(need, sizeof(TOKEN_USER));
    // TOKEN_USER contains a pointer, so the raw bytes are aligned for it. The SID looked up below
    // lies in this same buffer.
    alignas(8) BYTE buf[1024];
    DWORD got = 0;
    ASSERT_TRUE(GetTokenInformation(tok, TokenUser, buf, sizeof buf, &got));
    EXPECT_EQ(got, need);
    WCHAR n[260], d[16];
    DWORD cn = 260, cd = 16;
    SID_NAME_USE use;
    ASSERT_TRUE(LookupAccountSidW(nullptr, ((TOKEN_USER *)buf)->User.Sid, n, &cn, d, &cd, &use));
    *user = std::u16string((const char16_t *)n, cn);
    *domain = std::u16string((const char16_t *)d, cd);
    EXPECT_TRUE(CloseHandle(tok));
  };

  std::u16string u, d;
  token_user(&u, &d);
  struct passwd *pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  std::string real = pw->pw_name;
  EXPECT_EQ(u, std::u16string(real.begin(), real.end()));
  EXPECT_EQ(d, u"TESTBOX");

  // An override that is in the accounts file carries that account's SID.
  ASSERT_EQ(w32_account_add("CORP", "svc", "pw"), 0u);
  w32_set_process_user("CORP", "svc");
  token_user(&u, &d);
  EXPECT_EQ(u, u"svc");
  EXPECT_EQ(d, u"CORP");
  name_result svc = lookup_name("CORP\\svc");
  ASSERT_TRUE(svc.ok);
  EXPECT_EQ(w32_handle_count(W32_KIND_TOKEN), 0);

  HANDLE tok = nullptr;
  // The armed fault is tested before the arguments, so a call that would succeed fails with the
  // chosen error.
  w32_fault_arm("OpenProcessToken", 1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &tok));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST_F(W32Security, LocalSystemSid) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &sid));
  // Revision 1, one sub-authority, authority 5 high byte first, then 18 low byte first: S-1-5-18.
  const BYTE expect[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  EXPECT_EQ(memcmp(sid, expect, sizeof expect), 0);
  char name[260], dom[260];
  DWORD cn = sizeof name, cd = sizeof dom;
  SID_NAME_USE use;
  ASSERT_TRUE(LookupAccountSidA(nullptr, sid, name, &cn, dom, &cd, &use));
  EXPECT_STREQ(name, "SYSTEM");
  EXPECT_STREQ(dom, "NT AUTHORITY");
  EXPECT_EQ(FreeSid(sid), nullptr);
  // A count of 0 is below the accepted range of 1 to 8.
  EXPECT_FALSE(AllocateAndInitializeSid(&nt, 0, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(W32Security, MalformedAccountLinesAreSkipped) {
  {
    // Each bad line fails at a different point: too few colons, a SID part that is not a number, a
    // SID without an authority, an empty domain, and a line longer than the read buffer.
    std::ofstream out(root_ + "/accounts");
    out << "# comment\n"
        << "BROKEN\n"
        << "X:y:S-1-5-not-a-number:$6$x$y\n"
        << "X:y:S-1:$6$x$y\n"
        << ":nouser:S-1-5-21-1:\n"
        << std::string(3000, 'A') << "\n"
        << "GOOD:frank:S-1-5-21-9-9-9-1001:\n";
  }
  EXPECT_TRUE(lookup_name("GOOD\\frank").ok);
  EXPECT_FALSE(lookup_name("X\\y").ok);
  // Adding keeps the good line and gives the next free id.
  ASSERT_EQ(w32_account_add("GOOD", "gina", "pw"), 0u);
  name_result g = lookup_name("GOOD\\gina");
  ASSERT_TRUE(g.ok);
  EXPECT_TRUE(lookup_name("GOOD\\frank").ok);
  ASSERT_EQ(g.sid.size(), 28u);
  // With 28 bytes the last sub-authority starts at offset 24. Frank's 1001 makes the new id 1002,
  // stored as EA 03.
  EXPECT_EQ(g.sid[24] | g.sid[25] << 8, 1002);
}
