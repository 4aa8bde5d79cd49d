/*
 * Checks the list through its public functions and, where order or cursor matters, by reading the
 * nodes directly. Tables drive the insertion and comparison cases; the other tests follow one list
 * through a sequence of calls, each step relying on the cursor left by the one before. Lists
 * created with blist_free hold malloc'ed numbers and free them on removal, while lists of local
 * arrays pass no free function or one that merely records. A refused element still belongs to the
 * test.
 */
#include "server_config/blist.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The number lies at the start of its own heap block, as the integer kinds and blist_free require.
int32_t *num(int32_t v) {
  auto *p = static_cast<int32_t *>(malloc(sizeof(int32_t)));
  *p = v;
  return p;
}

// Follows the next pointers instead of blist_next, so that looking at the list does not move the
// cursor under test.
std::vector<int32_t> ints(blist *l) {
  std::vector<int32_t> out;
  for (blist_node *n = l->head; n; n = n->next) out.push_back(*static_cast<int32_t *>(n->element));
  return out;
}

// Ignores the first byte, so a result that follows it shows that the whole text was compared
// instead.
int by_second_byte(const void *a, const void *b) {
  return static_cast<const char *>(a)[1] - static_cast<const char *>(b)[1];
}

TEST(Blist, InsertOrderPerFlags) {
  struct {
    int32_t flags;
    std::vector<int32_t> in;
    std::vector<int32_t> out;
    // The number of elements refused. For 3, 1, 3, 2, 1 under both flags the second 3 and the
    // second 1 are refused, which gives 2.
    int dups;
  } cases[] = {
      {0, {3, 1, 2}, {3, 1, 2}, 0},
      {0, {2, 2}, {2, 2}, 0},
      {BLIST_SORTED, {3, 1, 2}, {1, 2, 3}, 0},
      {BLIST_SORTED, {5, 1, 5, 3}, {1, 3, 5, 5}, 0},
      {BLIST_SORTED | BLIST_UNIQUE, {3, 1, 3, 2, 1}, {1, 2, 3}, 2},
      {BLIST_UNIQUE, {4, 4, 9}, {4, 9}, 1},
  };
  for (auto &c : cases) {
    int32_t st = -1;
    blist *l = blist_create(nullptr, 0, blist_free, nullptr, c.flags, &st);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(st, BLIST_EMPTY);
    int dups = 0;
    for (int32_t v : c.in) {
      int32_t *e = num(v);
      if (!blist_insert(l, e, &st)) {
        EXPECT_EQ(st, BLIST_DUPLICATE);
        ++dups;
        // The list did not take the duplicate, so destroying the list would not free it.
        free(e);
      } else {
        EXPECT_EQ(st, BLIST_OK);
        EXPECT_EQ(l->current->element, e);  // the new node is current
      }
    }
    EXPECT_EQ(ints(l), c.out) << "flags " << c.flags;
    EXPECT_EQ(dups, c.dups);
    blist_destroy(&l, &st);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(st, BLIST_OK);
  }
}

TEST(Blist, KeyKinds) {
  int32_t i1 = -5, i2 = 7;
  float f1 = 1.5f, f2 = -2.0f;
  double d1 = 2.25, d2 = 2.25;
  // The texts differ at the third byte: 0xe9 is 233 and 'c' is 99, so the first is greater.
  // Compared as signed characters it would be the smaller one.
  const char s1[] = "ab\xe9", s2[] = "abc";
  struct {
    const void *a, *b;
    int32_t kind;
    int want;
  } cases[] = {
      {&i1, &i2, 0, -1}, {&i2, &i1, 1, 1}, {&i1, &i1, 0, 0}, {&f1, &f2, 2, 1},
      {&d1, &d2, 3, 0},  {&d1, &d2, 4, 0}, {s1, s2, 5, 1},   {s2, s2, 5, 0},
  };
  for (auto &c : cases) EXPECT_EQ(blist_compare(c.a, c.b, c.kind, nullptr), c.want) << c.kind;
  // The first bytes would give the opposite answer here, and the next pair differs in the first
  // byte alone.
  EXPECT_EQ(blist_compare("xa", "ab", 6, by_second_byte), -1);
  EXPECT_EQ(blist_compare("xb", "ab", 6, by_second_byte), 0);
}

TEST(Blist, CreateStatuses) {
  int32_t st = -1;
  EXPECT_EQ(blist_create(nullptr, 6, nullptr, nullptr, BLIST_SORTED, &st), nullptr);
  EXPECT_EQ(st, BLIST_BADARG);
  EXPECT_EQ(blist_create(nullptr, 6, nullptr, nullptr, BLIST_UNIQUE, &st), nullptr);
  EXPECT_EQ(st, BLIST_BADARG);
  // Without order or uniqueness kind 6 needs no function; other kinds drop one.
  blist *l = blist_create(nullptr, 6, nullptr, nullptr, 0, &st);
  ASSERT_NE(l, nullptr);
  blist_destroy(&l, &st);
  l = blist_create(nullptr, 5, nullptr, by_second_byte, 0, &st);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->compare_fn, nullptr);
  blist_destroy(&l, &st);
  char text[] = "first";
  l = blist_create(text, 5, nullptr, nullptr, BLIST_SORTED, &st);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(st, BLIST_OK);
  EXPECT_EQ(blist_first(l, &st), text);
  blist_destroy(&l, &st);
  // A sorted list of kind 6 with its function orders by it.
  char a[] = "zc", b[] = "ya", c[] = "xb";
  // The second bytes are c, a and b, so the order is "ya", "xb", "zc"; whole texts would put "xb"
  // first.
  l = blist_create(a, 6, nullptr, by_second_byte, BLIST_SORTED, &st);
  blist_insert(l, b, &st);
  blist_insert(l, c, &st);
  EXPECT_EQ(blist_first(l, &st), b);
  EXPECT_EQ(blist_next(l, &st), c);
  EXPECT_EQ(blist_next(l, &st), a);
  blist_destroy(&l, &st);
}

TEST(Blist, CursorAndRemoval) {
  int32_t st = -1;
  int32_t one = 1;
  EXPECT_EQ(blist_insert(nullptr, &one, &st), nullptr);
  EXPECT_EQ(st, BLIST_EMPTY);
  EXPECT_EQ(blist_first(nullptr, &st), nullptr);
  EXPECT_EQ(st, BLIST_EMPTY);
  EXPECT_EQ(blist_next(nullptr, &st), nullptr);
  EXPECT_EQ(st, BLIST_EMPTY);
  EXPECT_EQ(blist_remove(nullptr, nullptr, &st), nullptr);
  EXPECT_EQ(st, BLIST_EMPTY);

  blist *l = blist_create(nullptr, 0, blist_free, nullptr, 0, &st);
  EXPECT_EQ(blist_first(l, &st), nullptr);
  EXPECT_EQ(st, BLIST_EMPTY);
  int32_t *e1 = num(1), *e2 = num(2), *e3 = num(3);
  blist_insert(l, e1, &st);
  blist_insert(l, e2, &st);
  blist_insert(l, e3, &st);
  EXPECT_EQ(blist_first(l, &st), e1);
  EXPECT_EQ(blist_next(l, &st), e2);
  EXPECT_EQ(blist_next(l, &st), e3);
  EXPECT_EQ(blist_next(l, &st), nullptr);
  EXPECT_EQ(st, BLIST_END);
  EXPECT_EQ(l->current->element, e3);  // the cursor stays on the last node
  // Removing the current (last) node makes the previous one current.
  EXPECT_EQ(blist_remove(l, nullptr, &st), e2);
  EXPECT_EQ(st, BLIST_OK);
  EXPECT_EQ(ints(l), (std::vector<int32_t>{1, 2}));
  // Lives on the stack, which is harmless because an element not found never reaches the free
  // function.
  int32_t other = 9;
  EXPECT_EQ(blist_remove(l, &other, &st), nullptr);
  EXPECT_EQ(st, BLIST_NOTFOUND);
  // Removing the head makes the following node current.
  EXPECT_EQ(blist_remove(l, e1, &st), e2);
  EXPECT_EQ(st, BLIST_OK);
  EXPECT_EQ(blist_remove(l, nullptr, &st), nullptr);
  EXPECT_EQ(st, BLIST_OK);
  EXPECT_EQ(l->head, nullptr);
  EXPECT_EQ(l->current, nullptr);
  EXPECT_EQ(blist_remove(l, nullptr, &st), nullptr);
  EXPECT_EQ(st, BLIST_EMPTY);
  blist_destroy(&l, &st);
}

// Successive plain insertions go after the cursor, also after a move.
TEST(Blist, PlainInsertFollowsCursor) {
  int32_t st;
  blist *l = blist_create(num(1), 0, blist_free, nullptr, 0, &st);
  blist_insert(l, num(2), &st);
  blist_first(l, &st);
  // The cursor is back on 1, so 5 goes between 1 and 2, and 6 follows 5 because each insertion
  // moves the cursor.
  blist_insert(l, num(5), &st);
  blist_insert(l, num(6), &st);
  EXPECT_EQ(ints(l), (std::vector<int32_t>{1, 5, 6, 2}));
  blist_destroy(&l, &st);
}

TEST(Blist, FreeFunctionGetsTheElementAddress) {
  // Static, so that the lambda can use it without a capture and still convert to a plain function
  // pointer. It is cleared in case the test runs again in the same process.
  static std::vector<std::string> freed;
  freed.clear();
  auto fn = [](void **p) {
    freed.push_back(static_cast<char *>(*p));
    *p = nullptr;
  };
  int32_t st;
  char a[] = "a", b[] = "b";
  blist *l = blist_create(a, 5, fn, nullptr, BLIST_SORTED, &st);
  blist_insert(l, b, &st);
  blist_destroy(&l, &st);
  // Destruction works from the head, so the elements are released in list order.
  EXPECT_EQ(freed, (std::vector<std::string>{"a", "b"}));
  void *p = blist_node_new(0);
  ASSERT_NE(p, nullptr);
  blist_free(&p);
  EXPECT_EQ(p, nullptr);
}

}  // namespace
