// Tests of the flat images of the hand-off: areas, text entries, the
// service record and the environment list, with their golden bytes and
// malformed images.
#include "net/asf_flat.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_records.h"
#include "net/asf_release.h"
#include "runtime/rt_tls.h"

namespace {

// Writes records into a small block and reads them back through a second buffer over the same
// bytes. The block owns its bytes and the writing buffer, while a buffer from reader() starts at
// position 0 and is freed by the test that asked for it. Expected offsets follow from the entry
// sizes, a 4-byte length plus the text padded to a multiple of 4. Several tests then alter or
// shorten a good image, or move the read position, to see that it is refused.
struct flat_block {
  // asf_flat_new refuses a base that is not 4-byte aligned when no flag is set, so the array's
  // alignment is fixed here.
  alignas(4) unsigned char bytes[512];
  asf_flat_buffer *flat;
  // The capacity may be smaller than the array, which is how tests run out of room, but must not
  // exceed its 512 bytes.
  explicit flat_block(int32_t capacity = 512, int32_t flags = 0) {
    // A filler other than 0 or 0xFF shows that the zeros and -1 words compared later were really
    // written.
    memset(bytes, 0xEE, sizeof bytes);
    flat = asf_flat_new(flags, ASF_POOL_ASSOC, bytes, capacity);
  }
  ~flat_block() { asf_flat_free(flat); }
  // A reader over the bytes written so far.
  asf_flat_buffer *reader() {
    // The capacity is what has been written so far, so reading past the image fails even though
    // the array goes on.
    asf_flat_buffer *r = asf_flat_new(0, ASF_POOL_ASSOC, bytes, flat->used);
    return r;
  }
};

// The null entry takes 4 bytes at 0 and "abc" takes 8 at 4, which gives 12. Reading in the same
// order moves the position from 0 to 4 and then to 12.
TEST(AsfFlat, AreasAndTextEntries) {
  flat_block b;
  ASSERT_NE(b.flat, nullptr);
  int32_t off = 7;
  EXPECT_EQ(asf_flat_put_text(b.flat, nullptr, &off), 0);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(asf_flat_put_text(b.flat, "abc", &off), 0);
  EXPECT_EQ(off, 4);
  EXPECT_EQ(b.flat->used, 12);
  const unsigned char golden[] = {0, 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0};
  EXPECT_EQ(memcmp(b.bytes, golden, sizeof golden), 0);
  EXPECT_EQ(asf_flat_put_text(b.flat, "abcd", &off), 0);
  EXPECT_EQ(b.flat->used, 24);  // 4 + 5, padded to a multiple of 4

  asf_flat_buffer *r = b.reader();
  // Starts as a non-null value so that the null seen afterwards must come from the call.
  char *t = reinterpret_cast<char *>(1);
  EXPECT_EQ(asf_flat_get_text(r, 0, &t), 0);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(r->used, 4);  // the null entry is consumed
  EXPECT_EQ(asf_flat_get_text(r, 4, &t), 4);
  EXPECT_STREQ(t, "abc");
  os_pool_free(ASF_POOL_ASSOC, t);
  // Offset -1 stands for no text: the result is 0 and the pointer from the previous read is
  // overwritten with null.
  EXPECT_EQ(asf_flat_get_text(r, -1, &t), 0);
  EXPECT_EQ(t, nullptr);
  asf_flat_free(r);
}

// In a block of 16 bytes, 10 are padded to 12, so 5 more do not fit but 4 fill it exactly. The
// refused call leaves the position alone, which is why the last one still gets offset 12.
TEST(AsfFlat, ReserveBoundsAlignmentAndRefusals) {
  flat_block b(16);
  int32_t off = 0;
  EXPECT_EQ(asf_flat_reserve(b.flat, 0, &off), nullptr);
  EXPECT_EQ(off, -1);
  EXPECT_EQ(asf_flat_reserve(nullptr, 4, &off), nullptr);
  ASSERT_NE(asf_flat_reserve(b.flat, 10, &off), nullptr);
  EXPECT_EQ(b.flat->used, 12);
  EXPECT_EQ(asf_flat_reserve(b.flat, 5, &off), nullptr);
  EXPECT_EQ(off, -1);
  EXPECT_EQ(rt_tls()->os_errno, 12);
  EXPECT_EQ(b.flat->used, 12);  // unchanged
  ASSERT_NE(asf_flat_reserve(b.flat, 4, &off), nullptr);
  // The error number 12 of the refused call is gone, because a reserve clears it on entry.
  EXPECT_EQ(rt_tls()->os_errno, 0);
  EXPECT_EQ(off, 12);

  alignas(4) unsigned char raw[16];
  // One byte past an aligned address: refused without the flag and accepted with it, and then 3
  // bytes count as 3.
  EXPECT_EQ(asf_flat_new(0, ASF_POOL_ASSOC, raw + 1, 8), nullptr);
  asf_flat_buffer *u = asf_flat_new(ASF_FLAT_UNALIGNED, ASF_POOL_ASSOC, raw + 1, 8);
  ASSERT_NE(u, nullptr);
  ASSERT_NE(asf_flat_reserve(u, 3, &off), nullptr);
  EXPECT_EQ(u->used, 3);  // no padding
  asf_flat_free(u);
}

// Entries at offsets 0 and 8 carry lengths the image does not bear out. At 0, 200 is more than the
// 12 bytes after the length word; at 8, length 3 fits but ends on 'c' at byte 14 instead of a NUL.
TEST(AsfFlat, TextEntriesThatLieOrOverrun) {
  alignas(4) unsigned char img[16] = {200, 0, 0, 0, 'x', 'y', 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 'd'};
  asf_flat_buffer *r = asf_flat_new(0, ASF_POOL_ASSOC, img, sizeof img);
  char *t = nullptr;
  EXPECT_EQ(asf_flat_get_text(r, 0, &t), -1);   // length beyond the image
  EXPECT_EQ(asf_flat_get_text(r, 8, &t), -1);   // no terminating NUL
  // Offset 14 leaves no room for a length word, which counts as no text (0) and not as a bad entry
  // (-1).
  EXPECT_EQ(asf_flat_get_text(r, 14, &t), 0);   // header beyond the image
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(r->used, 0);
  asf_flat_free(r);
}

// Uses set and null texts, a negative word and a word with four different bytes, so that a swapped
// place or byte order would show. The entries start at 88, 96, 100, 112 and 124, and the image
// ends at 128.
TEST(AsfFlat, ServiceRecordRoundTrip) {
  asf_service_rec rec{};
  memcpy(rec.service, "dbxserv", 8);
  rec.version = const_cast<char *>("9.40");
  rec.protocol = const_cast<char *>("sqli");
  rec.cred.kind = 1;
  rec.cred.user = const_cast<char *>("kim");
  rec.cred.password = nullptr;
  rec.words[1] = 0x01020304;
  memcpy(rec.names.server_type, "kj", 3);
  rec.names.version = 61;
  memcpy(rec.names.protocol, "soctcp", 7);
  rec.final_word = -5;
  flat_block b;
  int32_t off = -1;
  ASSERT_EQ(asf_flat_put_service(b.flat, &rec, &off), 0);
  EXPECT_EQ(off, 0);
  // Pointer words hold offsets: user first after the 88-byte copy.
  EXPECT_EQ(b.bytes[40], 88);
  EXPECT_EQ(b.bytes[44], 96);  // a null password is a 4-byte entry
  // words[1] lies at 24 + 4 = 28, and 0x01020304 is stored as 4, 3, 2, 1, so byte 31 holds the 1.
  EXPECT_EQ(b.bytes[28], 4);   // words little-endian
  EXPECT_EQ(b.bytes[31], 1);
  asf_flat_buffer *r = b.reader();
  asf_service_rec *back = asf_flat_get_service(r, 0);
  ASSERT_NE(back, nullptr);
  // Equal positions show that the reader consumed everything the writer laid down, null entries
  // included.
  EXPECT_EQ(r->used, b.flat->used);
  EXPECT_STREQ(back->service, "dbxserv");
  EXPECT_STREQ(back->version, "9.40");
  EXPECT_STREQ(back->protocol, "sqli");
  EXPECT_STREQ(back->cred.user, "kim");
  EXPECT_EQ(back->cred.password, nullptr);
  EXPECT_EQ(back->text2, nullptr);
  EXPECT_EQ(back->words[1], 0x01020304);
  EXPECT_STREQ(back->names.protocol, "soctcp");
  EXPECT_EQ(back->names.version, 61);
  EXPECT_EQ(back->final_word, -5);
  asf_release_service_rec(ASF_POOL_ASSOC, back);
  asf_flat_free(r);
  // A record read at an offset other than the read position is refused.
  r = b.reader();
  EXPECT_EQ(asf_flat_get_service(r, 4), nullptr);
  asf_flat_free(r);
  // Too little room for the image.
  flat_block small(92);
  EXPECT_EQ(asf_flat_put_service(small.flat, &rec, &off), ASF_E_NOMEM);
}

// Covers an empty list, a list with a null value, counts spoiled in the image and malformed input
// to the writer.
TEST(AsfFlat, EnvironmentLists) {
  {
    conn_env_list empty{0, nullptr, nullptr};
    flat_block b;
    int32_t off = -1;
    ASSERT_EQ(asf_flat_put_env(b.flat, &empty, &off), 0);
    EXPECT_EQ(b.flat->used, 12);
    const unsigned char golden[] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(b.bytes, golden, 12), 0);
    asf_flat_buffer *r = b.reader();
    conn_env_list *back = asf_flat_get_env(r, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->count, 0);
    asf_release_env_list(ASF_POOL_ASSOC, back);
    asf_flat_free(r);
  }
  {
    char *names[] = {const_cast<char *>("DBDATE"), const_cast<char *>("CLIENT_LOCALE")};
    char *values[] = {const_cast<char *>("Y4MD-"), nullptr};
    conn_env_list env{2, names, values};
    flat_block b;
    int32_t off = -1;
    ASSERT_EQ(asf_flat_put_env(b.flat, &env, &off), 0);
    asf_flat_buffer *r = b.reader();
    conn_env_list *back = asf_flat_get_env(r, 0);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->count, 2);
    EXPECT_STREQ(back->names[1], "CLIENT_LOCALE");
    EXPECT_STREQ(back->values[0], "Y4MD-");
    EXPECT_EQ(back->values[1], nullptr);
    asf_release_env_list(ASF_POOL_ASSOC, back);
    asf_flat_free(r);
    // A count that the image cannot hold, and a negative one.
    for (int32_t bad : {1000000, -1}) {
      b.bytes[0] = static_cast<unsigned char>(bad);
      b.bytes[1] = static_cast<unsigned char>(bad >> 8);
      b.bytes[2] = static_cast<unsigned char>(bad >> 16);
      b.bytes[3] = static_cast<unsigned char>(bad >> 24);
      r = b.reader();
      EXPECT_EQ(asf_flat_get_env(r, 0), nullptr);
      asf_flat_free(r);
    }
  }
  {
    // A count of 2 without arrays and a count of -3 are both reported as a bad request, though
    // each still writes its 12-byte header.
    conn_env_list broken{2, nullptr, nullptr};
    flat_block b;
    int32_t off = -1;
    EXPECT_EQ(asf_flat_put_env(b.flat, &broken, &off), ASF_E_BAD_REQUEST);
    conn_env_list negative{-3, nullptr, nullptr};
    EXPECT_EQ(asf_flat_put_env(b.flat, &negative, &off), ASF_E_BAD_REQUEST);
  }
}

}  // namespace

namespace {

// Three images are written one behind another and read with a single buffer, so each reader has to
// leave the position exactly where the next image begins.
TEST(AsfFlat, IdentityBlockAndAddressRecordRoundTrip) {
  asf_identity id{0, 42, 0, const_cast<char *>("host1"), nullptr, const_cast<char *>("/w"), 1000, 0};
  asf_address_rec rec{3, 4, {const_cast<char *>("a"), nullptr, const_cast<char *>("ccc"), nullptr,
                             nullptr, const_cast<char *>("f")}};
  asf_address_ref ref{1, &rec};
  asf_address_ref none{1, nullptr};
  flat_block b;
  int32_t off_id = -1, off_a = -1, off_n = -1;
  ASSERT_EQ(asf_flat_put_identity(b.flat, &id, 7, 8, "/home/k", &off_id), 0);
  ASSERT_EQ(asf_flat_put_address(b.flat, &ref, &off_a), 0);
  ASSERT_EQ(asf_flat_put_address(b.flat, &none, &off_n), 0);
  EXPECT_EQ(off_a, 44 + 12 + 4 + 12 + 8);  // entries of home, computer (null), host, cwd
  asf_flat_buffer *r = b.reader();
  asf_identity back{};
  int32_t wa = 0, wb = 0;
  char *home = nullptr;
  ASSERT_EQ(asf_flat_get_identity(r, off_id, &back, &wa, &wb, &home), 0);
  EXPECT_EQ(back.thread_id, 42);
  EXPECT_EQ(back.uid, 1000);
  EXPECT_STREQ(back.host, "host1");
  EXPECT_EQ(back.computer, nullptr);
  EXPECT_STREQ(back.cwd, "/w");
  EXPECT_STREQ(home, "/home/k");
  EXPECT_EQ(wa, 7);
  EXPECT_EQ(wb, 8);
  asf_release_identity(ASF_POOL_ASSOC, &back);
  // The home text is handed out apart from the identity, so it needs its own free.
  os_pool_free(ASF_POOL_ASSOC, home);
  asf_address_ref *a = asf_flat_get_address(r, off_a);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->rec, nullptr);
  EXPECT_EQ(a->rec->w1, 4);
  EXPECT_STREQ(a->rec->text[0], "a");
  EXPECT_EQ(a->rec->text[1], nullptr);
  EXPECT_STREQ(a->rec->text[2], "ccc");
  EXPECT_STREQ(a->rec->text[5], "f");
  asf_release_address_ref(ASF_POOL_ASSOC, a);
  // A reference without a record comes back as a reference with a null rec; a null result would
  // mean failure.
  asf_address_ref *n = asf_flat_get_address(r, off_n);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->rec, nullptr);
  asf_release_address_ref(ASF_POOL_ASSOC, n);
  EXPECT_EQ(r->used, b.flat->used);
  asf_flat_free(r);
  // A kind other than 1 is refused.
  b.bytes[off_n] = 2;
  r = b.reader();
  r->used = off_n;
  EXPECT_EQ(asf_flat_get_address(r, off_n), nullptr);
  asf_flat_free(r);
}

}  // namespace

namespace {

// The form 1 image takes 88 bytes, so form 2 starts at 88 and, being 76 long, ends at 164, where
// the form 3 image starts.
TEST(AsfFlat, NameListRecordsOfBothForms) {
  char *texts[] = {const_cast<char *>("srv1"), nullptr, const_cast<char *>("srv3")};
  asf_text_list list{3, texts};
  asf_name_list_rec one{1, &list, {1, 2, 3, 4}, 0, nullptr};
  asf_name_item items[] = {{5, 6, const_cast<char *>("x")}, {7, 8, nullptr}};
  asf_name_list_rec two{2, nullptr, {0, 0, 0, 0}, 2, items};
  asf_name_list_ref r1{2, &one}, r2{2, &two};
  asf_name_list_rec bad{3, nullptr, {0, 0, 0, 0}, 0, nullptr};
  asf_name_list_ref r3{2, &bad};
  flat_block b;
  int32_t o1 = -1, o2 = -1, o3 = -1;
  ASSERT_EQ(asf_flat_put_name_list(b.flat, &r1, &o1), 0);
  ASSERT_EQ(asf_flat_put_name_list(b.flat, &r2, &o2), 0);
  // The writer rejects form 3 only after writing 40 bytes and setting o3, which leaves an image
  // for the reader to refuse below.
  EXPECT_EQ(asf_flat_put_name_list(b.flat, &r3, &o3), ASF_E_BAD_REQUEST);
  asf_flat_buffer *r = b.reader();
  asf_name_list_ref *a = asf_flat_get_name_list(r, o1);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->rec->form, 1);
  ASSERT_EQ(a->rec->list->count, 3);
  EXPECT_STREQ(a->rec->list->texts[0], "srv1");
  EXPECT_EQ(a->rec->list->texts[1], nullptr);
  EXPECT_STREQ(a->rec->list->texts[2], "srv3");
  EXPECT_EQ(a->rec->words[3], 4);
  asf_release_name_list_ref(ASF_POOL_ASSOC, a);
  asf_name_list_ref *c = asf_flat_get_name_list(r, o2);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->rec->item_count, 2);
  EXPECT_EQ(c->rec->items[1].word0, 7);
  EXPECT_STREQ(c->rec->items[0].text, "x");
  EXPECT_EQ(c->rec->items[1].text, nullptr);
  asf_release_name_list_ref(ASF_POOL_ASSOC, c);
  // The third image: its record says form 3.
  EXPECT_EQ(asf_flat_get_name_list(r, o3), nullptr);
  asf_flat_free(r);
  // A count of items larger than the image.
  b.bytes[o2 + 8 + 24] = 0xFF;
  b.bytes[o2 + 8 + 25] = 0x7F;
  r = b.reader();
  r->used = o2;
  EXPECT_EQ(asf_flat_get_name_list(r, o2), nullptr);
  asf_flat_free(r);
}

}  // namespace

namespace {

// Runs the parameters through both layouts, the 8-byte record of role 1 and the 12-byte one of
// role 3, and then feeds images and arguments that have to be refused.
TEST(AsfFlat, AssociationParametersOfEachRole) {
  // A client's parameters without records: two -1 words, nothing else.
  {
    flat_block b;
    asf_assoc_params none{};
    int32_t off = 5;
    ASSERT_EQ(asf_flat_put_params(b.flat, 1, &none, &off), 0);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(b.flat->used, 8);
    const unsigned char golden[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(b.bytes, golden, 8), 0);
    asf_flat_buffer *r = b.reader();
    asf_assoc_params back{};
    ASSERT_EQ(asf_flat_get_params(r, 1, 0, &back), 0);
    EXPECT_EQ(back.service, nullptr);
    EXPECT_EQ(back.names, nullptr);
    asf_flat_free(r);
  }
  // A listener's: service record, address record and environment list
  // come back in their places.
  asf_service_rec service{};
  memcpy(service.service, "srvtavl", 8);
  service.cred.user = const_cast<char *>("kim");
  asf_address_rec words{16, 61, {}};
  asf_address_ref address{1, &words};
  char *names[] = {const_cast<char *>("DBDATE")};
  char *values[] = {const_cast<char *>("Y4MD-")};
  conn_env_list env{1, names, values};
  asf_assoc_params full{&service, nullptr, &address, &env};
  flat_block b;
  int32_t off = -1;
  ASSERT_EQ(asf_flat_put_params(b.flat, 3, &full, &off), 0);
  asf_flat_buffer *r = b.reader();
  asf_assoc_params back{};
  ASSERT_EQ(asf_flat_get_params(r, 3, 0, &back), 0);
  EXPECT_EQ(r->used, b.flat->used);
  ASSERT_NE(back.service, nullptr);
  EXPECT_STREQ(back.service->service, "srvtavl");
  EXPECT_STREQ(back.service->cred.user, "kim");
  ASSERT_TRUE(back.address && back.address->rec);
  EXPECT_EQ(back.address->rec->w0, 16);
  EXPECT_EQ(back.address->rec->w1, 61);
  ASSERT_TRUE(back.env && back.env->count == 1);
  EXPECT_STREQ(back.env->values[0], "Y4MD-");
  asf_release_assoc_params(ASF_POOL_ASSOC, &back);
  EXPECT_EQ(back.service, nullptr);
  asf_flat_free(r);
  // The same image read as a client's, or cut short, does not read.
  r = b.reader();
  // As role 1 only 8 bytes are consumed, but the service word says 12, so the service record does
  // not lie at the position.
  EXPECT_EQ(asf_flat_get_params(r, 1, 0, &back), ASF_E_NOMEM);
  asf_flat_free(r);
  // Four bytes short, the last text "Y4MD-" has 4 bytes left for a length of 6. By then the
  // service and address records have been read, so this also covers their release: back.service is
  // null again.
  r = asf_flat_new(0, ASF_POOL_ASSOC, b.bytes, b.flat->used - 4);
  EXPECT_EQ(asf_flat_get_params(r, 3, 0, &back), ASF_E_NOMEM);
  EXPECT_EQ(back.service, nullptr);
  asf_flat_free(r);

  // Bad arguments; a malformed list is written and then reported.
  flat_block c;
  // These calls are refused before anything is reserved, so c is still empty when the malformed
  // list is written and its position of 24 comes from that call alone.
  EXPECT_EQ(asf_flat_put_params(c.flat, 4, &full, &off), ASF_E_BAD_REQUEST);
  EXPECT_EQ(asf_flat_put_params(nullptr, 2, &full, &off), ASF_E_BAD_REQUEST);
  EXPECT_EQ(asf_flat_put_params(c.flat, 2, nullptr, &off), ASF_E_BAD_REQUEST);
  EXPECT_EQ(asf_flat_get_params(c.flat, 0, 0, &back), ASF_E_BAD_REQUEST);
  EXPECT_EQ(asf_flat_get_params(c.flat, 2, 0, nullptr), ASF_E_BAD_REQUEST);
  conn_env_list broken{2, nullptr, nullptr};
  asf_assoc_params bad_env{nullptr, nullptr, nullptr, &broken};
  EXPECT_EQ(asf_flat_put_params(c.flat, 2, &bad_env, &off), ASF_E_BAD_REQUEST);
  EXPECT_EQ(c.flat->used, 24);  // the 12-byte record and an empty list
  // Eight bytes would hold a role 1 record, but role 2 needs 12, so the very first reserve fails.
  flat_block tiny(8);
  EXPECT_EQ(asf_flat_put_params(tiny.flat, 2, &full, &off), ASF_E_NOMEM);
}

}  // namespace
