// Flat images of the layer's records for the hand-off of associations:
// areas, text entries, the service record and the environment list.
#include "net/asf_flat.h"

#include <string.h>

#include "net/asf_driver.h"
#include "net/asf_records.h"
#include "net/asf_release.h"
#include "oslib/os_prims.h"
#include "runtime/rt_tls.h"

namespace {

// Copies records that hold pointers into one contiguous block and rebuilds them from it in the
// buffer's pool. A writer reserves a fixed-size image first, then appends the parts it points to
// and patches their offsets into that image. A reader walks the same order along the same
// position, used, so a fixed-size part must begin exactly where the part before it ended. The
// parameter functions sit on top: by role they choose which records go in or come out and call the
// functions for those records. A failed call does not wind used back.
enum { SERVICE_BYTES = 88, ENV_BYTES = 12 };

// Reserves a record's area and checks that it lies at the offset given.
unsigned char *reserve_at(asf_flat_buffer *flat, int32_t n, int32_t offset) {
  int32_t at = -1;
  // The offset comes out of the image, so it is held to the read position: with used at 12, an
  // offset of 12 passes while 8, 16 or -1 gives null. Fixed-size parts therefore cannot overlap or
  // be read twice.
  if (!flat || offset < 0 || offset != flat->used) return nullptr;
  // Reading consumes bytes through the writer's own reserve, so bounds and padding agree with
  // writing as long as both buffers carry the same flags.
  unsigned char *p = asf_flat_reserve(flat, n, &at);
  return p && at == offset ? p : nullptr;
}

}  // namespace

// The offset handed out is the position before the take, because the take moves used on: with used
// 12 and n 10 in a padded buffer, *offset is 12 and used becomes 24. The offset pointer is written
// before the other arguments are checked, so it must not be null.
extern "C" unsigned char *asf_flat_reserve(asf_flat_buffer *flat, int32_t n, int32_t *offset) {
  // Cleared before the arguments are checked, so a null result with error number 0 means a bad
  // argument and one with 12 means no room.
  rt_tls()->os_errno = 0;
  *offset = -1;
  if (!flat || n < 1) return nullptr;
  int32_t at = flat->used;
  unsigned char *p = asf_flat_take(flat, n);
  if (!p) {
    rt_tls()->os_errno = 12;
    return nullptr;
  }
  *offset = at;
  return p;
}

// Null and an empty string stay distinct: null gives length 0 and a bare length word, an empty
// string gives length 1 and its NUL. "abcd" gives length 5 and an entry of 9 bytes, padded to 12
// unless padding is off.
extern "C" int32_t asf_flat_put_text(asf_flat_buffer *flat, const char *text, int32_t *offset) {
  size_t len = text ? strlen(text) + 1 : 0;
  // The sum 4 + len is narrowed to int32_t below, so a longer text is refused before the value
  // could wrap.
  if (len > 0x7fffffff - 4) {
    *offset = -1;
    return -1;
  }
  unsigned char *p = asf_flat_reserve(flat, static_cast<int32_t>(4 + len), offset);
  if (!p) return -1;
  asf_flat_put32(p, static_cast<int32_t>(len));
  if (len) memcpy(p + 4, text, len);
  return 0;
}

// Readers test the result for below 0 only, since 0 is a valid "no text". The position moves just
// for an entry lying at it, so texts must be fetched in the order they were written; otherwise
// used stays behind and the next fixed-size part is refused.
extern "C" int32_t asf_flat_get_text(asf_flat_buffer *flat, int32_t offset, char **copy) {
  *copy = nullptr;
  // Subtracting from the capacity avoids adding to an offset taken from the image. It also covers
  // blocks shorter than a length word: capacity 3 gives -1, which an offset of 0 already exceeds.
  if (!flat || offset < 0 || offset > flat->capacity - 4) return 0;
  int32_t len = asf_flat_get32(flat->base + offset);
  if (len <= 0) {
    // A null text still occupies its length word, which has to be consumed for the next part to
    // lie at the position.
    if (offset == flat->used) asf_flat_take(flat, 4);
    return 0;
  }
  // The length is compared with the bytes left before the last byte is looked at. In a 16-byte
  // image, length 200 at offset 0 exceeds 12 and fails; length 3 at offset 8 fits, and then the
  // byte at 14 must be NUL.
  if (len > flat->capacity - offset - 4 || flat->base[offset + 4 + len - 1] != '\0') return -1;
  char *c = static_cast<char *>(os_pool_alloc(flat->pool, static_cast<size_t>(len)));
  if (!c) return -1;
  memcpy(c, flat->base + offset + 4, static_cast<size_t>(len));
  // The position moves only once the copy exists. 4 + len is the size the writer reserved, so the
  // padding comes out the same.
  if (offset == flat->used) asf_flat_take(flat, 4 + len);
  *copy = c;
  return len;
}

// Numbers and character arrays go straight into the image; text pointers become offsets once their
// entries exist. For a record at 0 with user "kim" and no password, the user entry fills bytes 88
// to 95 and the password entry starts at 96, so the words at 40 and 44 hold 88 and 96.
extern "C" int32_t asf_flat_put_service(asf_flat_buffer *flat, const asf_service_rec *rec,
                                        int32_t *offset) {
  unsigned char *p = asf_flat_reserve(flat, SERVICE_BYTES, offset);
  if (!p) return ASF_E_NOMEM;
  // Gives bytes that no field covers, such as 84 to 87, a fixed value instead of what the caller's
  // block held before.
  memset(p, 0, SERVICE_BYTES);
  memcpy(p, rec->service, sizeof rec->service);
  for (int i = 0; i < 3; ++i) asf_flat_put32(p + 24 + 4 * i, rec->words[i]);
  asf_flat_put32(p + 36, rec->cred.kind);
  asf_flat_put32(p + 48, rec->cred.word);
  asf_flat_put32(p + 52, rec->cred.word2);
  memcpy(p + 56, rec->names.server_type, sizeof rec->names.server_type);
  asf_flat_put32(p + 64, rec->names.version);
  memcpy(p + 68, rec->names.protocol, sizeof rec->names.protocol);
  asf_flat_put32(p + 76, rec->names.option);
  asf_flat_put32(p + 80, rec->final_word);
  struct {
    int at;
    const char *text;
  } texts[] = {{40, rec->cred.user}, {44, rec->cred.password}, {20, rec->protocol},
               {12, rec->version},   {16, rec->text2}};
  // The array order is the order of the entries in the block, not that of the pointer words.
  // asf_flat_get_service has to list the same order.
  for (auto &t : texts) {
    int32_t off = -1;
    // The block may move no more; the copy's pointer word is written after
    // the entry, so its place is computed from the image base.
    int32_t rc = asf_flat_put_text(flat, t.text, &off);
    // Stored even when the entry failed: off is then -1, where the zero left by the memset would
    // be a valid offset.
    asf_flat_put32(flat->base + *offset + t.at, off);
    if (rc != 0) return ASF_E_NOMEM;
  }
  return 0;
}

extern "C" asf_service_rec *asf_flat_get_service(asf_flat_buffer *flat, int32_t offset) {
  const unsigned char *p = reserve_at(flat, SERVICE_BYTES, offset);
  if (!p) return nullptr;
  auto *rec = static_cast<asf_service_rec *>(os_pool_alloc(flat->pool, sizeof(asf_service_rec)));
  if (!rec) return nullptr;
  // Zeroed before the first text is read, so that a failure part-way hands the release a record
  // whose unread texts are null.
  memset(rec, 0, sizeof *rec);
  memcpy(rec->service, p, sizeof rec->service);
  // The character arrays arrive as raw bytes, so the last one is forced to NUL to make them usable
  // as C strings whatever the image held.
  rec->service[sizeof rec->service - 1] = '\0';
  for (int i = 0; i < 3; ++i) rec->words[i] = asf_flat_get32(p + 24 + 4 * i);
  rec->cred.kind = asf_flat_get32(p + 36);
  rec->cred.word = asf_flat_get32(p + 48);
  rec->cred.word2 = asf_flat_get32(p + 52);
  memcpy(rec->names.server_type, p + 56, sizeof rec->names.server_type);
  rec->names.server_type[sizeof rec->names.server_type - 1] = '\0';
  rec->names.version = asf_flat_get32(p + 64);
  memcpy(rec->names.protocol, p + 68, sizeof rec->names.protocol);
  rec->names.protocol[sizeof rec->names.protocol - 1] = '\0';
  rec->names.option = asf_flat_get32(p + 76);
  rec->final_word = asf_flat_get32(p + 80);
  struct {
    int at;
    char **to;
  } texts[] = {{40, &rec->cred.user}, {44, &rec->cred.password}, {20, &rec->protocol},
               {12, &rec->version},   {16, &rec->text2}};
  // Each entry in turn should lie at the read position. After the fifth, used stands just behind
  // the service image, where the next record has to start.
  for (auto &t : texts) {
    if (asf_flat_get_text(flat, asf_flat_get32(p + t.at), t.to) < 0) {
      asf_release_service_rec(flat->pool, rec);
      return nullptr;
    }
  }
  return rec;
}

extern "C" int32_t asf_flat_put_env(asf_flat_buffer *flat, const conn_env_list *env,
                                    int32_t *offset) {
  unsigned char *p = asf_flat_reserve(flat, ENV_BYTES, offset);
  if (!p) return ASF_E_NOMEM;
  const int32_t at = *offset;
  // A malformed list is walked as an empty one, but its count word keeps the value given.
  // asf_flat_get_env refuses such an image: a negative count at once, a positive one at the latest
  // because its array offset is -1.
  bool bad = env->count < 0 || (env->count > 0 && (!env->names || !env->values));
  int32_t count = bad ? 0 : env->count;
  asf_flat_put32(p, env->count);
  asf_flat_put32(p + 4, -1);
  asf_flat_put32(p + 8, -1);
  if (count == 0) return bad ? ASF_E_BAD_REQUEST : 0;
  int32_t names = -1, values = -1;
  // Both arrays are reserved before any text, so they lie side by side. For a two-entry list at
  // offset 0, names start at 12, values at 20 and the first text at 28.
  if (!asf_flat_reserve(flat, 4 * count, &names) || !asf_flat_reserve(flat, 4 * count, &values))
    return ASF_E_NOMEM;
  asf_flat_put32(flat->base + at + 4, names);
  asf_flat_put32(flat->base + at + 8, values);
  for (int32_t i = 0; i < count; ++i) {
    int32_t n = -1, v = -1;
    int32_t rn = asf_flat_put_text(flat, env->names[i], &n);
    asf_flat_put32(flat->base + names + 4 * i, n);
    // A failed name skips its value, and v then stays -1, so both words of this index say "none"
    // before the error is returned.
    int32_t rv = rn == 0 ? asf_flat_put_text(flat, env->values[i], &v) : -1;
    asf_flat_put32(flat->base + values + 4 * i, v);
    if (rn != 0 || rv != 0) return ASF_E_NOMEM;
  }
  return 0;
}

extern "C" conn_env_list *asf_flat_get_env(asf_flat_buffer *flat, int32_t offset) {
  const unsigned char *p = reserve_at(flat, ENV_BYTES, offset);
  if (!p) return nullptr;
  int32_t count = asf_flat_get32(p);
  // Two offset arrays of count words each must fit in what is left.
  if (count < 0 || count > (flat->capacity - flat->used) / 8) return nullptr;
  int32_t names_at = asf_flat_get32(p + 4), values_at = asf_flat_get32(p + 8);
  auto *env = static_cast<conn_env_list *>(os_pool_alloc(flat->pool, sizeof(conn_env_list)));
  if (!env) return nullptr;
  memset(env, 0, sizeof *env);
  // An empty list needs no arrays: the two offset words are not looked at, and both pointers stay
  // null.
  if (count == 0) return env;
  const size_t bytes = sizeof(char *) * static_cast<size_t>(count);
  env->names = static_cast<char **>(os_pool_alloc(flat->pool, bytes));
  env->values = static_cast<char **>(os_pool_alloc(flat->pool, bytes));
  // Null entries let the release run after a text fails midway, when later indices have not been
  // filled.
  if (env->names) memset(env->names, 0, bytes);
  if (env->values) memset(env->values, 0, bytes);
  env->count = count;
  // The limit of 8 bytes per entry above also keeps 4 * count from overflowing: with 64 bytes
  // left, at most 8 entries get here. Names are reserved before values because the writer laid
  // them out so.
  const unsigned char *names = reserve_at(flat, 4 * count, names_at);
  const unsigned char *values = names ? reserve_at(flat, 4 * count, values_at) : nullptr;
  bool ok = env->names && env->values && names && values;
  for (int32_t i = 0; ok && i < count; ++i) {
    ok = asf_flat_get_text(flat, asf_flat_get32(names + 4 * i), &env->names[i]) >= 0 &&
         asf_flat_get_text(flat, asf_flat_get32(values + 4 * i), &env->values[i]) >= 0;
  }
  if (!ok) {
    // One array may exist without the other. They are freed here and the count is zeroed, so the
    // release is not given a count without arrays to match.
    if (!env->names || !env->values) {
      os_pool_free(flat->pool, env->names);
      os_pool_free(flat->pool, env->values);
      env->names = env->values = nullptr;
      env->count = 0;
    }
    asf_release_env_list(flat->pool, env);
    return nullptr;
  }
  return env;
}

// The home text is written first although its word comes last. For a block at 0 with home
// "/home/k", no computer and host "host1", those three entries start at 44, 56 and 60.
extern "C" int32_t asf_flat_put_identity(asf_flat_buffer *flat, const asf_identity *id,
                                         int32_t word_a, int32_t word_b, const char *home,
                                         int32_t *offset) {
  unsigned char *p = asf_flat_reserve(flat, 44, offset);
  if (!p) return ASF_E_NOMEM;
  memset(p, 0, 44);
  asf_flat_put32(p, id->first);
  asf_flat_put32(p + 4, id->thread_id);
  asf_flat_put32(p + 8, id->word);
  asf_flat_put32(p + 24, id->uid);
  asf_flat_put32(p + 28, id->gid);
  asf_flat_put32(p + 32, word_a);
  asf_flat_put32(p + 36, word_b);
  const int32_t at = *offset;
  struct {
    int place;
    const char *text;
  } texts[] = {{40, home}, {16, id->computer}, {12, id->host}, {20, id->cwd}};
  for (auto &t : texts) {
    int32_t off = -1;
    int32_t rc = asf_flat_put_text(flat, t.text, &off);
    asf_flat_put32(flat->base + at + t.place, off);
    if (rc != 0) return ASF_E_NOMEM;
  }
  return 0;
}

// Everything is collected in locals and handed over at the end, so the caller's variables keep
// their values when the image does not read.
extern "C" int32_t asf_flat_get_identity(asf_flat_buffer *flat, int32_t offset, asf_identity *id,
                                         int32_t *word_a, int32_t *word_b, char **home) {
  const unsigned char *p = reserve_at(flat, 44, offset);
  if (!p) return -1;
  asf_identity got{};
  got.first = asf_flat_get32(p);
  got.thread_id = asf_flat_get32(p + 4);
  got.word = asf_flat_get32(p + 8);
  got.uid = asf_flat_get32(p + 24);
  got.gid = asf_flat_get32(p + 28);
  char *h = nullptr;
  bool ok = asf_flat_get_text(flat, asf_flat_get32(p + 40), &h) >= 0 &&
            asf_flat_get_text(flat, asf_flat_get32(p + 16), &got.computer) >= 0 &&
            asf_flat_get_text(flat, asf_flat_get32(p + 12), &got.host) >= 0 &&
            asf_flat_get_text(flat, asf_flat_get32(p + 20), &got.cwd) >= 0;
  if (!ok) {
    // The home text is no member of the identity, so releasing got does not cover it.
    os_pool_free(flat->pool, h);
    asf_release_identity(flat->pool, &got);
    return -1;
  }
  *id = got;
  *word_a = asf_flat_get32(p + 32);
  *word_b = asf_flat_get32(p + 36);
  *home = h;
  return 0;
}

extern "C" int32_t asf_flat_put_address(asf_flat_buffer *flat, const asf_address_ref *ref,
                                        int32_t *offset) {
  unsigned char *p = asf_flat_reserve(flat, 8, offset);
  if (!p) return ASF_E_NOMEM;
  const int32_t at = *offset;
  asf_flat_put32(p, ref->kind);
  asf_flat_put32(p + 4, -1);
  if (!ref->rec) return 0;
  int32_t rec_at = -1;
  unsigned char *r = asf_flat_reserve(flat, 32, &rec_at);
  if (!r) return ASF_E_NOMEM;
  // The link is set as soon as the record has a place; without a record the word stays -1 and the
  // image is just 8 bytes.
  asf_flat_put32(flat->base + at + 4, rec_at);
  memset(r, 0, 32);
  asf_flat_put32(r, ref->rec->w0);
  asf_flat_put32(r + 4, ref->rec->w1);
  // A null text still gets a 4-byte entry and a real offset, so a -1 among these six words marks a
  // failed entry, not a missing text.
  for (int i = 0; i < 6; ++i) {
    int32_t off = -1;
    int32_t rc = asf_flat_put_text(flat, ref->rec->text[i], &off);
    asf_flat_put32(flat->base + rec_at + 8 + 4 * i, off);
    if (rc != 0) return ASF_E_NOMEM;
  }
  return 0;
}

extern "C" asf_address_ref *asf_flat_get_address(asf_flat_buffer *flat, int32_t offset) {
  const unsigned char *p = reserve_at(flat, 8, offset);
  if (!p || asf_flat_get32(p) != 1) return nullptr;
  auto *ref = static_cast<asf_address_ref *>(os_pool_alloc(flat->pool, sizeof(asf_address_ref)));
  if (!ref) return nullptr;
  ref->kind = 1;
  ref->rec = nullptr;
  int32_t rec_at = asf_flat_get32(p + 4);
  if (rec_at == -1) return ref;
  const unsigned char *r = reserve_at(flat, 32, rec_at);
  auto *rec = r ? static_cast<asf_address_rec *>(os_pool_alloc(flat->pool, sizeof(asf_address_rec)))
                : nullptr;
  // The reference has no record yet, so it is freed alone. Once rec is attached, failures go
  // through the release, which takes both.
  if (!rec) {
    os_pool_free(flat->pool, ref);
    return nullptr;
  }
  memset(rec, 0, sizeof *rec);
  rec->w0 = asf_flat_get32(r);
  rec->w1 = asf_flat_get32(r + 4);
  ref->rec = rec;
  for (int i = 0; i < 6; ++i) {
    if (asf_flat_get_text(flat, asf_flat_get32(r + 8 + 4 * i), &rec->text[i]) < 0) {
      asf_release_address_ref(flat->pool, ref);
      return nullptr;
    }
  }
  return ref;
}

// The image grows outward from reference to record to list or items to texts, and each link holds
// -1 until its target is reserved. Errors found in the record, such as an unknown form, are
// returned after the first 40 bytes have been written.
extern "C" int32_t asf_flat_put_name_list(asf_flat_buffer *flat, const asf_name_list_ref *ref,
                                          int32_t *offset) {
  unsigned char *p = asf_flat_reserve(flat, 8, offset);
  if (!p) return ASF_E_NOMEM;
  const int32_t at = *offset;
  asf_flat_put32(p, ref->kind);
  asf_flat_put32(p + 4, -1);
  const asf_name_list_rec *rec = ref->rec;
  if (!rec) return 0;
  int32_t rec_at = -1;
  unsigned char *r = asf_flat_reserve(flat, 32, &rec_at);
  if (!r) return ASF_E_NOMEM;
  asf_flat_put32(flat->base + at + 4, rec_at);
  memset(r, 0, 32);
  asf_flat_put32(r, rec->form);
  asf_flat_put32(r + 4, -1);
  for (int i = 0; i < 4; ++i) asf_flat_put32(r + 8 + 4 * i, rec->words[i]);
  asf_flat_put32(r + 24, rec->item_count);
  asf_flat_put32(r + 28, -1);
  // In form 1 the item count is merely carried along as a word, and the items word stays -1.
  if (rec->form == 1) {
    if (!rec->list) return 0;
    const asf_text_list *l = rec->list;
    if (l->count < 0 || (l->count > 0 && !l->texts)) return ASF_E_BAD_REQUEST;
    int32_t list_at = -1, arr_at = -1;
    unsigned char *lp = asf_flat_reserve(flat, 8, &list_at);
    if (!lp) return ASF_E_NOMEM;
    asf_flat_put32(flat->base + rec_at + 4, list_at);
    asf_flat_put32(lp, l->count);
    asf_flat_put32(lp + 4, -1);
    if (l->count == 0) return 0;
    if (!asf_flat_reserve(flat, 4 * l->count, &arr_at)) return ASF_E_NOMEM;
    asf_flat_put32(flat->base + list_at + 4, arr_at);
    for (int32_t i = 0; i < l->count; ++i) {
      int32_t off = -1;
      int32_t rc = asf_flat_put_text(flat, l->texts[i], &off);
      asf_flat_put32(flat->base + arr_at + 4 * i, off);
      if (rc != 0) return ASF_E_NOMEM;
    }
    return 0;
  }
  if (rec->form == 2) {
    if (rec->item_count < 0 || (rec->item_count > 0 && !rec->items)) return ASF_E_BAD_REQUEST;
    if (rec->item_count == 0) return 0;
    int32_t items_at = -1;
    if (!asf_flat_reserve(flat, 12 * rec->item_count, &items_at)) return ASF_E_NOMEM;
    asf_flat_put32(flat->base + rec_at + 28, items_at);
    // The items are completed before any text is appended, so they form one array that the reader
    // can reserve in one piece. Their text words hold -1 until the second loop.
    for (int32_t i = 0; i < rec->item_count; ++i) {
      unsigned char *it = flat->base + items_at + 12 * i;
      asf_flat_put32(it, rec->items[i].word0);
      asf_flat_put32(it + 4, rec->items[i].word1);
      asf_flat_put32(it + 8, -1);
    }
    for (int32_t i = 0; i < rec->item_count; ++i) {
      int32_t off = -1;
      int32_t rc = asf_flat_put_text(flat, rec->items[i].text, &off);
      asf_flat_put32(flat->base + items_at + 12 * i + 8, off);
      if (rc != 0) return ASF_E_NOMEM;
    }
    return 0;
  }
  return ASF_E_BAD_REQUEST;
}

extern "C" asf_name_list_ref *asf_flat_get_name_list(asf_flat_buffer *flat, int32_t offset) {
  const unsigned char *p = reserve_at(flat, 8, offset);
  if (!p || asf_flat_get32(p) != 2) return nullptr;
  auto *ref =
      static_cast<asf_name_list_ref *>(os_pool_alloc(flat->pool, sizeof(asf_name_list_ref)));
  if (!ref) return nullptr;
  ref->kind = 2;
  ref->rec = nullptr;
  int32_t rec_at = asf_flat_get32(p + 4);
  if (rec_at == -1) return ref;
  const unsigned char *r = reserve_at(flat, 32, rec_at);
  auto *rec =
      r ? static_cast<asf_name_list_rec *>(os_pool_alloc(flat->pool, sizeof(asf_name_list_rec)))
        : nullptr;
  if (!rec) {
    os_pool_free(flat->pool, ref);
    return nullptr;
  }
  memset(rec, 0, sizeof *rec);
  ref->rec = rec;
  rec->form = asf_flat_get32(r);
  for (int i = 0; i < 4; ++i) rec->words[i] = asf_flat_get32(r + 8 + 4 * i);
  int32_t count = asf_flat_get32(r + 24);
  bool ok = true;
  if (rec->form == 1) {
    // No array depends on this count in form 1, so it is taken over unchecked, unlike the list's
    // own count below.
    rec->item_count = count;
    int32_t list_at = asf_flat_get32(r + 4);
    if (list_at != -1) {
      const unsigned char *lp = reserve_at(flat, 8, list_at);
      auto *l = lp ? static_cast<asf_text_list *>(os_pool_alloc(flat->pool, sizeof(asf_text_list)))
                   : nullptr;
      ok = l != nullptr;
      if (l) {
        l->count = 0;
        l->texts = nullptr;
        rec->list = l;
        int32_t n = asf_flat_get32(lp);
        int32_t arr_at = asf_flat_get32(lp + 4);
        // A text needs at least its 4-byte offset word, so n cannot exceed a quarter of the bytes
        // left. This also bounds the products computed from n.
        ok = n >= 0 && n <= (flat->capacity - flat->used) / 4;
        if (ok && n > 0) {
          const unsigned char *arr = reserve_at(flat, 4 * n, arr_at);
          const size_t bytes = sizeof(char *) * static_cast<size_t>(n);
          l->texts = arr ? static_cast<char **>(os_pool_alloc(flat->pool, bytes)) : nullptr;
          ok = l->texts != nullptr;
          if (ok) {
            memset(l->texts, 0, bytes);
            // Set only when the array exists and is zeroed, so a later failure leaves the release
            // a count that matches the array.
            l->count = n;
            for (int32_t i = 0; ok && i < n; ++i)
              ok = asf_flat_get_text(flat, asf_flat_get32(arr + 4 * i), &l->texts[i]) >= 0;
          }
        }
      }
    }
  } else if (rec->form == 2) {
    int32_t items_at = asf_flat_get32(r + 28);
    // An item takes 12 bytes: with 76 bytes left, a count of 6 is accepted and 7 is refused before
    // anything is allocated.
    ok = count >= 0 && count <= (flat->capacity - flat->used) / 12;
    if (ok && count > 0) {
      const unsigned char *arr = reserve_at(flat, 12 * count, items_at);
      const size_t bytes = sizeof(asf_name_item) * static_cast<size_t>(count);
      rec->items = arr ? static_cast<asf_name_item *>(os_pool_alloc(flat->pool, bytes)) : nullptr;
      ok = rec->items != nullptr;
      if (ok) {
        memset(rec->items, 0, bytes);
        rec->item_count = count;
        for (int32_t i = 0; i < count; ++i) {
          rec->items[i].word0 = asf_flat_get32(arr + 12 * i);
          rec->items[i].word1 = asf_flat_get32(arr + 12 * i + 4);
        }
        // The texts follow the whole item array, hence a second loop; it stops at the first entry
        // that does not read.
        for (int32_t i = 0; ok && i < count; ++i)
          ok = asf_flat_get_text(flat, asf_flat_get32(arr + 12 * i + 8), &rec->items[i].text) >= 0;
      }
    }
  } else {
    ok = false;
  }
  if (!ok) {
    if (rec->form != 1 && !rec->items) rec->item_count = 0;
    asf_release_name_list_ref(flat->pool, ref);
    return nullptr;
  }
  return ref;
}

// The role decides which members are looked at: names only for role 1, address and env only for
// roles 2 and 3. Members outside the role are ignored even when set. A caller that does not need
// the position may pass a null offset.
extern "C" int32_t asf_flat_put_params(asf_flat_buffer *flat, int32_t role,
                                       const asf_assoc_params *params, int32_t *offset) {
  int32_t dummy = -1;
  if (!offset) offset = &dummy;
  *offset = -1;
  if (!flat || !params || role < 1 || role > 3) return ASF_E_BAD_REQUEST;
  const int32_t bytes = role == 1 ? 8 : 12;
  unsigned char *p = asf_flat_reserve(flat, bytes, offset);
  if (!p) return ASF_E_NOMEM;
  const int32_t at = *offset;
  for (int32_t i = 0; i < bytes; i += 4) asf_flat_put32(p + i, -1);
  int32_t off = -1;
  if (params->service) {
    if (asf_flat_put_service(flat, params->service, &off) != 0) return ASF_E_NOMEM;
    asf_flat_put32(flat->base + at, off);
  }
  if (role == 1) {
    if (params->names) {
      int32_t rc = asf_flat_put_name_list(flat, params->names, &off);
      if (rc != 0) return rc;
      asf_flat_put32(flat->base + at + 4, off);
    }
    return 0;
  }
  if (params->address) {
    if (asf_flat_put_address(flat, params->address, &off) != 0) return ASF_E_NOMEM;
    asf_flat_put32(flat->base + at + 4, off);
  }
  if (params->env) {
    // A malformed list is written (empty) and reported after the image.
    int32_t rc = asf_flat_put_env(flat, params->env, &off);
    // asf_flat_put_env sets off to -1 when its own 12 bytes do not fit, so the address offset
    // still in off from before cannot end up here.
    if (off >= 0) asf_flat_put32(flat->base + at + 8, off);
    return rc;
  }
  return 0;
}

// The pool must be the one the reading buffer named. Clearing the record afterwards leaves no
// pointers to freed memory in it.
extern "C" void asf_release_assoc_params(int32_t pool, asf_assoc_params *params) {
  if (!params) return;
  asf_release_service_rec(pool, params->service);
  asf_release_name_list_ref(pool, params->names);
  asf_release_address_ref(pool, params->address);
  asf_release_env_list(pool, params->env);
  memset(params, 0, sizeof *params);
}

extern "C" int32_t asf_flat_get_params(asf_flat_buffer *flat, int32_t role, int32_t offset,
                                       asf_assoc_params *out) {
  if (!out || role < 1 || role > 3) return ASF_E_BAD_REQUEST;
  memset(out, 0, sizeof *out);
  // The size ties an image to its role. Role 1 consumes 8 bytes of a 12-byte record, so a service
  // image at 12 does not meet the position and is refused.
  const int32_t bytes = role == 1 ? 8 : 12;
  const unsigned char *p = reserve_at(flat, bytes, offset);
  if (!p) return ASF_E_NOMEM;
  const int32_t service_at = asf_flat_get32(p), second_at = asf_flat_get32(p + 4);
  const int32_t env_at = role == 1 ? -1 : asf_flat_get32(p + 8);
  bool ok = true;
  // Only -1 means absent; another value is passed on and refused unless it equals the read
  // position. Service, second record and environment are read in the order they were written.
  if (service_at != -1) ok = (out->service = asf_flat_get_service(flat, service_at)) != nullptr;
  if (ok && second_at != -1) {
    if (role == 1) ok = (out->names = asf_flat_get_name_list(flat, second_at)) != nullptr;
    else ok = (out->address = asf_flat_get_address(flat, second_at)) != nullptr;
  }
  if (ok && env_at != -1) ok = (out->env = asf_flat_get_env(flat, env_at)) != nullptr;
  if (!ok) {
    // Records read before the failure are freed and *out is left all null, so the caller has
    // nothing to release.
    asf_release_assoc_params(flat->pool, out);
    return ASF_E_NOMEM;
  }
  return 0;
}
