// Tests of the release helpers (every text and record freed: the asan build
// checks for leaks) and of the flat buffer record.
#include "net/asf_release.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <functional>
#include <string>

#include "net/asf_assoc.h"
#include "net/asf_flat.h"

// What the blocks held when they were freed: this program's own free()
// looks at each block while a watch is on, then hands it to the C
// library's. Not under the sanitizers, which own the heap (and report a
// read past a block themselves).
#if !defined(__SANITIZE_ADDRESS__)
#define TAVL_FREE_WATCH 1
extern "C" void __libc_free(void *);
namespace {
struct free_watch {
  bool on;
  const char *marker;   // a text to look for in freed blocks
  int frees;            // blocks freed while on
  int with_marker;      // of them, the ones that still held the marker
};
free_watch g_watch;
}  // namespace
extern "C" void free(void *p) {
  if (g_watch.on && p) {
    ++g_watch.frees;
    if (g_watch.marker && memmem(p, malloc_usable_size(p), g_watch.marker, strlen(g_watch.marker)))
      ++g_watch.with_marker;
  }
  __libc_free(p);
}
#endif

namespace {

char *text(const char *s) { return asf_strdup(ASF_POOL_ASSOC, s); }
template <typename T>
T *block(int n = 1) {
  return static_cast<T *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(T) * n));
}

TEST(AsfRelease, RecordsAndTheirTextsAreFreed) {
  auto *svc = block<asf_service_rec>();
  svc->version = text("7.30.T    ");
  svc->text2 = text("x");
  svc->protocol = text("sqli");
  svc->cred.user = text("u");
  svc->cred.password = text("pw");
  asf_release_service_rec(ASF_POOL_ASSOC, svc);

  auto *addr = block<asf_address_ref>();
  addr->kind = 1;
  addr->rec = block<asf_address_rec>();
  for (int i = 0; i < 6; i += 2) addr->rec->text[i] = text("t");
  asf_release_address_ref(ASF_POOL_ASSOC, addr);

  for (int form : {1, 2}) {
    auto *nl = block<asf_name_list_ref>();
    nl->kind = 2;
    nl->rec = block<asf_name_list_rec>();
    nl->rec->form = form;
    if (form == 1) {
      nl->rec->list = block<asf_text_list>();
      nl->rec->list->count = 2;
      nl->rec->list->texts = block<char *>(2);
      nl->rec->list->texts[0] = text("a");
      nl->rec->list->texts[1] = text("b");
    } else {
      nl->rec->item_count = 2;
      nl->rec->items = block<asf_name_item>(2);
      nl->rec->items[1].text = text("b");
    }
    asf_release_name_list_ref(ASF_POOL_ASSOC, nl);
  }

  auto *env = block<conn_env_list>();
  env->count = 2;
  env->names = block<char *>(2);
  env->values = block<char *>(2);
  env->names[0] = text("DBDATE");
  env->values[0] = text("DMY4");
  env->names[1] = text("DBPATH");
  asf_release_env_list(ASF_POOL_ASSOC, env);

  asf_identity id{0, 1, 0, text("h"), text("c"), text("/"), 0, 0};
  asf_release_identity(ASF_POOL_ASSOC, &id);
  EXPECT_EQ(id.host, nullptr);
  EXPECT_EQ(id.computer, nullptr);
  EXPECT_EQ(id.cwd, nullptr);

  auto *list = block<asf_entry_list>();
  list->count = 2;
  list->entries[0].server = text("s");
  list->entries[0].options.csm = text("enc");
  list->entries[1].password = text("pw");
  list->entries[1].addr = text("h|s|soctcp");
  asf_release_entry_list(ASF_POOL_ASSOC, list);

  // Null records are accepted.
  asf_release_entry_list(ASF_POOL_ASSOC, nullptr);
  asf_release_service_rec(ASF_POOL_ASSOC, nullptr);
  asf_release_env_list(ASF_POOL_ASSOC, nullptr);
  asf_release_conn_entry(ASF_POOL_ASSOC, nullptr, 1);
}

#ifdef TAVL_FREE_WATCH
// Runs f with the watch on; the watch's counts after it.
template <typename F>
free_watch watched(const char *marker, F f) {
  g_watch = {true, marker, 0, 0};
  f();
  free_watch w = g_watch;
  g_watch = {};
  return w;
}
#endif

TEST(AsfRelease, AnEntryListCountIsNotTrustedPastItsRoom) {
  auto *list = block<asf_entry_list>();
  list->count = 5000;
  list->entries[ASF_ENTRY_LIST_ROOM - 1].server = text("last");
#ifdef TAVL_FREE_WATCH
  // The last entry of the room is still released, and nothing past it is
  // read as a pointer: the text and the list are the only blocks freed.
  free_watch w = watched("last", [&] { asf_release_entry_list(ASF_POOL_ASSOC, list); });
  EXPECT_EQ(w.frees, 2);
  EXPECT_EQ(w.with_marker, 1);
#else
  asf_release_entry_list(ASF_POOL_ASSOC, list);  // the sanitizer checks the reads
#endif
}

TEST(AsfRelease, PasswordsAreWipedBeforeTheyAreFreed) {
#ifndef TAVL_FREE_WATCH
  GTEST_SKIP() << "the sanitizers own the heap";
#else
  const char *pw = "a-password-of-some-length-that-spans-several-words-0123456789abcdef";
  auto *list = block<asf_entry_list>();
  list->count = 2;
  list->entries[1].password = text(pw);
  list->entries[1].user = text("alice");
  auto *entry = asf_conn_entry_copy(ASF_POOL_ASSOC, &list->entries[1]);
  ASSERT_NE(entry, nullptr);
  auto *svc = block<asf_service_rec>();
  svc->cred.password = text(pw);
  // Any 8 bytes of the password left in a freed block count.
  const std::string piece(pw + 20, 8);
  const struct {
    const char *what;
    std::function<void()> release;
    int frees;
  } cases[] = {
      {"an entry list", [&] { asf_release_entry_list(ASF_POOL_ASSOC, list); }, 3},
      {"an entry copy", [&] { asf_release_conn_entry(ASF_POOL_ASSOC, entry, 1); }, 3},
      {"a service record", [&] { asf_release_service_rec(ASF_POOL_ASSOC, svc); }, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    free_watch w = watched(piece.c_str(), c.release);
    EXPECT_EQ(w.frees, c.frees);
    EXPECT_EQ(w.with_marker, 0);
  }
#endif
}

TEST(AsfFlat, AlignedBasesOnlyUnlessAsked) {
  alignas(4) unsigned char area[16];
  asf_flat_buffer *f = asf_flat_new(0, 1, area, sizeof area);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->used, 0);
  EXPECT_EQ(f->capacity, 16);
  EXPECT_EQ(f->pool, 1);
  EXPECT_EQ(asf_flat_free(f), 0);
  EXPECT_EQ(asf_flat_new(0, 1, area + 1, 8), nullptr);
  f = asf_flat_new(ASF_FLAT_UNALIGNED, 1, area + 1, 8);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(asf_flat_free(f), 0);
  EXPECT_EQ(asf_flat_free(nullptr), -1);
}

}  // namespace
