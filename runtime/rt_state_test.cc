/*
 * Checks the runtime's per-thread and per-process records, then the text case functions that
 * depend on the client locale. Scenarios that make a record or choose another CLIENT_LOCALE run in
 * a forked child, because the records and the started locale would otherwise carry over into later
 * tests. The remaining tests work in the test process itself and either restore what they change
 * or touch only local buffers.
 */
#include "runtime/rt_state.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>

#include "runtime/env_settings.h"
#include "runtime/rt_testing.h"
#include "runtime/rt_tls.h"
#include "runtime/text_case.h"

namespace {

TEST(RtTls, EveryThreadStartsFromTheFixedImage) {
  // Runs against a new thread's block, since the main thread's block may already have been changed
  // by earlier use.
  auto check = [](rt_tls_block *b) {
    EXPECT_EQ(b->account_count, 4);
    const char *names[] = {"ZQDBSA Group", "ZQDBSSO Group", "ZQAAO Group", "ZQUSERS Group", ""};
    for (int i = 0; i < 5; ++i) {
      EXPECT_STREQ(b->accounts[i].name, names[i]);
      EXPECT_STREQ(b->accounts[i].domain, "");
      // Rows 0 to 3 hold ids 1 to 4; row 4 is the empty one with id 0, beyond account_count.
      EXPECT_EQ(b->accounts[i].id, i < 4 ? i + 1 : 0);
      EXPECT_EQ(b->accounts[i].owned, nullptr);
    }
    EXPECT_EQ(b->env_defaults, env_default_table);
    EXPECT_STREQ(b->connect_names[0], "DBDATE");
    EXPECT_STREQ(b->locale_names[0], "DB_LOCALE");
    // The locale names follow the connect names in the same array; index 7 is the null that ends
    // them.
    EXPECT_EQ(b->locale_names[7], nullptr);
    EXPECT_STREQ(b->after_connect_names[44], "OPT_GOAL");
    EXPECT_EQ(b->os_errno, 0);
    EXPECT_EQ(b->thread_state, nullptr);
    EXPECT_EQ(b->radix64_ready, 0);
  };
  // These fields are changed before the thread starts, so the checks in it prove that a block is
  // copied from the fixed image and not from the thread that creates it.
  rt_tls_block *mine = rt_tls();
  mine->os_errno = 5;
  mine->account_count = 2;
  rt_tls_block *other = nullptr;
  std::thread t([&] {
    other = rt_tls();
    check(other);
  });
  t.join();
  // The other block ended with its thread, so only its address may be used here.
  EXPECT_NE(other, mine);
  EXPECT_EQ(mine->os_errno, 5);
  // There is no fork around this test, so the image's values are put back for the tests that
  // follow.
  mine->os_errno = 0;
  mine->account_count = 4;
}

// The order matters: rt_msg_pool_get only looks for a record, so it gives null until
// rt_thread_state_get has made one.
TEST(RtThreadState, MadeOncePerThreadZeroFilled) {
  RT_IN_CHILD({
    EXPECT_EQ(rt_msg_pool_get(), nullptr);  // no state yet
    rt_thread_state *ts = rt_thread_state_get();
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(rt_thread_state_get(), ts);
    EXPECT_EQ(rt_tls()->thread_state, ts);
    rt_thread_state zero{};
    EXPECT_EQ(memcmp(ts, &zero, sizeof zero), 0);
    EXPECT_EQ(rt_thread_init_status(), 0);

    int pool_marker = 0;
    EXPECT_EQ(rt_msg_pool_set(&pool_marker), 0);
    EXPECT_EQ(rt_msg_pool_get(), &pool_marker);
    EXPECT_EQ(rt_msg_pool_set(nullptr), 0);

    rt_thread_state *theirs = nullptr;
    std::thread t([&] {
      EXPECT_EQ(rt_msg_pool_get(), nullptr);
      // Making the record arms the thread's exit guard, which frees it when the thread ends. After
      // the join the pointer serves for comparison only.
      theirs = rt_thread_state_get();
    });
    t.join();
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(theirs, ts);
  });
}

// A flag stored before the record exists is dropped, not kept for later: rt_set_client_side
// returns null and the flag still reads 0.
TEST(RtClient, ClientSideFlagFollowsTheRecord) {
  RT_IN_CHILD({
    EXPECT_EQ(rt_is_client_side(), 0);
    EXPECT_EQ(rt_set_client_side(1), nullptr);  // no record yet: nothing stored
    EXPECT_EQ(rt_is_client_side(), 0);
    rt_client_rec *c = rt_client_get();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(rt_client_get(), c);
    EXPECT_EQ(rt_client_new(), c);  // never a second record
    EXPECT_EQ(c->recv_failed, 0);
    EXPECT_EQ(rt_client_init_status(), 0);
    EXPECT_EQ(rt_set_client_side(1), c);
    EXPECT_EQ(rt_is_client_side(), 1);
    rt_set_client_side(0);
    EXPECT_EQ(rt_is_client_side(), 0);
  });
}

// The first call publishes the record before start-up runs, then returns null because start-up
// failed. The second call finds the record and returns it at once, so only the call that made it
// learns of the failure.
TEST(RtClient, FailedStartUpKeepsTheRecordAndIsNotRetried) {
  RT_IN_CHILD({
    setenv("CLIENT_LOCALE", "zz_ZZ.819", 1);  // no such locale file
    EXPECT_EQ(rt_client_get(), nullptr);
    // The record stays: later calls return it without running start-up.
    rt_client_rec *c = rt_client_get();
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(rt_client_new(), c);
  });
}

// The lock lets one thread make the record, and the others get it without waiting for start-up.
// Equal pointers also show that start-up succeeded, because on failure the maker alone would hold
// null.
TEST(RtClient, FirstCallersInManyThreadsShareOneRecord) {
  RT_IN_CHILD({
    rt_client_rec *seen[8] = {};
    std::thread ts[8];
    for (int i = 0; i < 8; ++i) ts[i] = std::thread([&seen, i] { seen[i] = rt_client_get(); });
    for (auto &t : ts) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[i], seen[0]);
    EXPECT_NE(seen[0], nullptr);
  });
}

TEST(TextCase, DownshiftInTheClientLocale) {
  text_downshift(nullptr);  // ignored
  char s[] = "ABC";
  text_downshift(s);
  EXPECT_STREQ(s, "abc");
  char mixed[] = "MiXeD_12 \xC9T\xE9";
  text_downshift(mixed);
  EXPECT_STREQ(mixed, "mixed_12 \xE9t\xE9");  // the client locale is en_US.819
  char up[] = "select *";
  text_case_convert(TEXT_CASE_UPPER, up);
  EXPECT_STREQ(up, "SELECT *");
}

TEST(TextCase, MapWritesExactlyNBytes) {
  char dst[8];
  memset(dst, 'x', sizeof dst);
  // With n = 2 only "ab" is written and no terminator is added, so dst[2] keeps its 'x'.
  EXPECT_EQ(text_case_map(TEXT_CASE_LOWER, "ABCD", dst, 2), 0);
  EXPECT_EQ(std::string(dst, 3), "abx");
}

// 0xC9 opens a two-byte UTF-8 sequence, but 'C' is no continuation byte, so mapping stops after
// "AB". The literals are split because a hex escape would otherwise take in the letters C to F
// that follow.
TEST(TextCase, InvalidCharacterThroughATemporaryBufferKeepsTheRest) {
  // In a multibyte client locale an invalid character stops the mapping, and
  // the string then holds the characters mapped so far followed by the rest
  // as it was.
  RT_IN_CHILD({
    setenv("CLIENT_LOCALE", "en_US.utf8", 1);
    char s[] = "AB\xC9" "CDEFGHIJ";
    text_downshift(s);
    EXPECT_STREQ(s, "ab\xC9" "CDEFGHIJ");
    char ok[] = "XYZ\xC3\x89";  // E acute in UTF-8
    text_downshift(ok);
    EXPECT_STREQ(ok, "xyz\xC3\xA9");
  });
}

// Here a failure is not final, in contrast to rt_client_get: the second downshift in the same
// process succeeds once CLIENT_LOCALE names a usable locale.
TEST(TextCase, DownshiftIsANoOpWhenStartUpFails) {
  RT_IN_CHILD({
    setenv("CLIENT_LOCALE", "zz_ZZ.819", 1);
    char s[] = "ABC";
    text_downshift(s);
    EXPECT_STREQ(s, "ABC");
    setenv("CLIENT_LOCALE", "en_US.819", 1);  // start-up is tried again
    text_downshift(s);
    EXPECT_STREQ(s, "abc");
  });
}

}  // namespace
