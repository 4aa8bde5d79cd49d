/*
 * Checks conversion limits, list copying, schedule ranges and the error mapping by comparing
 * results with literal numbers. The first two tests open a context through a fixture that sets the
 * process environment, so they need loadable data for en_US.8859-1 and en_US.utf8. The last two
 * are plain tables and need no locale.
 */
#include "replication_api/vrx_names.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

struct locale_ctx {
  // The zeroed pointers matter: a failed open closes each one that is not null.
  vrx_locale_ctx ctx{};
  int32_t opened;
  locale_ctx(const char *client, const char *db) {
    setenv("CLIENT_LOCALE", client, 1);
    setenv("DB_LOCALE", db, 1);
    opened = vrx_open_locale(&ctx);
  }
  ~locale_ctx() {
    // After a failed open this has nothing left to unload, since vrx_open_locale has already
    // cleared the pointers.
    vrx_close_locale(&ctx);
    unsetenv("CLIENT_LOCALE");
    unsetenv("DB_LOCALE");
  }
};

TEST(ConvertName, LimitsCountBytesWithoutTheNul) {
  for (const char *db : {"en_US.8859-1", "en_US.utf8"}) {
    locale_ctx l("en_US.8859-1", db);
    ASSERT_EQ(l.opened, 0) << db;
    // The first pair has no converter and takes the plain copy; the second goes through the
    // converter, so both branches meet the same limits.
    EXPECT_EQ(l.ctx.cv == nullptr, strcmp(db, "en_US.8859-1") == 0) << db;
    char room[VRX_LIMIT_NAME + 1 + 8];
    memset(room, 'Z', sizeof room);
    EXPECT_EQ(vrx_convert_name(&l.ctx, room, std::string(72, 'a').c_str(), VRX_LIMIT_NAME), 0) << db;
    EXPECT_EQ(std::string(room), std::string(72, 'a')) << db;
    memset(room, 'Z', sizeof room);
    EXPECT_EQ(vrx_convert_name(&l.ctx, room, std::string(73, 'a').c_str(), VRX_LIMIT_NAME), 44) << db;
    EXPECT_EQ(room[0], 'Z') << db;  // nothing written before the refusal
    EXPECT_EQ(vrx_convert_name(&l.ctx, room, "", VRX_LIMIT_NAME), 0) << db;
    EXPECT_EQ(vrx_convert_name(&l.ctx, room, nullptr, VRX_LIMIT_NAME), 44) << db;
  }
  // 36 two-byte characters fill 72 bytes exactly; 37 do not fit.
  locale_ctx l("en_US.8859-1", "en_US.utf8");
  // No spare bytes here: 36 characters of two bytes and the NUL take exactly 73.
  char room[VRX_LIMIT_NAME + 1];
  EXPECT_EQ(vrx_convert_name(&l.ctx, room, std::string(36, '\xe9').c_str(), VRX_LIMIT_NAME), 0);
  EXPECT_EQ(strlen(room), 72u);
  // The 37 source bytes pass the first length check, so the refusal comes from the conversion and
  // not as 44.
  EXPECT_EQ(vrx_convert_name(&l.ctx, room, std::string(37, '\xe9').c_str(), VRX_LIMIT_NAME), -23103);
  EXPECT_EQ(l.ctx.error, 14);
}

TEST(CopyParticipants, AFailedConversionLeavesNoList) {
  locale_ctx l("en_US.8859-1", "en_US.8859-1");
  vrx_participant a{}, b{};
  strcpy(a.server, "s1");
  strcpy(b.server, "s2");
  memset(b.owner, 'o', 40);  // 40 bytes: at the owner limit
  a.next = &b;
  vrx_participant *copy = nullptr;
  ASSERT_EQ(vrx_copy_participants(&l.ctx, &copy, &a), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->next->server, "s2");
  EXPECT_EQ(copy->next->next, nullptr);
  vrx_free_participants(copy);
  // The second node now fails after the first was copied, which exercises freeing a partly built
  // list.
  memset(b.owner, 'o', 41);
  // Starting from a non-null pointer shows that the call itself sets it to null.
  copy = &a;
  EXPECT_EQ(vrx_copy_participants(&l.ctx, &copy, &a), 44);
  EXPECT_EQ(copy, nullptr);
}

TEST(CheckSchedule, Table) {
  // Rows read hour, minute, type, day and a last field that the check does not use. Types 2 to 5
  // are interval, daily, weekly and monthly; 0 and 6 are unknown, and day 76 passes as
  // VRX_LAST_DAY.
  struct {
    vrx_schedule s;
    int32_t result;
  } cases[] = {
      {{0, 0, 1, 0, 0}, 0},     {{500, 99, 1, 99, 9}, 0},  // immediate: anything
      {{0, 0, 2, 0, 0}, 8},     {{100, 30, 2, 0, 0}, 0},   {{1, 60, 2, 0, 0}, 8},
      {{0, 1, 2, 0, 0}, 0},     {{23, 59, 3, 0, 0}, 0},    {{24, 0, 3, 0, 0}, 8},
      {{1, 60, 3, 0, 0}, 8},    {{1, 0, 4, 7, 0}, 0},      {{1, 0, 4, 0, 0}, 8},
      {{1, 0, 4, 8, 0}, 8},     {{1, 0, 5, 76, 0}, 0},     {{1, 0, 5, 31, 0}, 0},
      {{1, 0, 5, 0, 0}, 8},     {{1, 0, 5, 32, 0}, 8},     {{0, 0, 0, 0, 0}, 8},
      {{0, 0, 6, 0, 0}, 8},
  };
  for (const auto &c : cases)
    EXPECT_EQ(vrx_check_schedule(&c.s), c.result)
        << int(c.s.type) << " " << c.s.hour << ":" << int(c.s.minute) << " day " << int(c.s.day);
  EXPECT_EQ(vrx_check_schedule(nullptr), 0);
}

TEST(LocaleError, Table) {
  // Each pair is a library error and its result; 2 and 55 have no case of their own and reach the
  // default.
  const int32_t cases[][2] = {{1, -23103}, {14, -23103}, {3, -23102}, {7, -23101}, {9, -23101},
                              {11, -23101}, {21, -23101}, {8, -23104}, {2, 101}, {55, 101}};
  for (const auto &c : cases) EXPECT_EQ(vrx_locale_error(c[0]), c[1]) << c[0];
}

}  // namespace
