// Release and copy helpers of the connection records.
#include "net/asf_release.h"

#include <stdlib.h>
#include <string.h>

#include "net/asf_assoc.h"
#include "oslib/os_prims.h"

namespace {

// Frees the connection records and makes deep copies of a connection entry. The releases work from
// the inside out: texts first, then the arrays that held them, then the record, because the
// reverse order would read pointers out of freed memory. Every text goes through this helper,
// which skips null and clears the pointer, so a partly filled record is fine and a surviving
// record holds no dangling text. The entry copy relies on this too: when an allocation fails, it
// hands its half-made copy to the ordinary entry release.
void free_text(int32_t pool, char **p) {
  if (*p) os_pool_free(pool, *p);
  *p = nullptr;
}

// A password never lingers in freed memory: wiped, then freed.
void free_secret(int32_t pool, char **p) {
  // The wipe has to come first, since free_text clears the pointer. It covers the bytes up to the
  // terminator.
  if (*p) asf_wipe(*p, strlen(*p));
  free_text(pool, p);
}

// False means only that an allocation failed; a null source counts as success and gives a null
// copy.
bool copy_text(int32_t pool, char **dst, const char *src) {
  *dst = nullptr;
  if (!src) return true;
  *dst = asf_strdup(pool, src);
  return *dst != nullptr;
}

void free_entry_texts(int32_t pool, asf_conn_entry *e) {
  free_text(pool, &e->server);
  free_text(pool, &e->database);
  free_text(pool, &e->addr);
  free_text(pool, &e->user);
  free_secret(pool, &e->password);
  free_text(pool, &e->options.csm);
}

}  // namespace

extern "C" void asf_wipe(void *p, size_t n) {
  // Through a volatile pointer: a store just before a free is otherwise
  // one the compiler may drop.
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (n--) *v++ = 0;
}

extern "C" void asf_release_conn_entry(int32_t pool, asf_conn_entry *entry, int32_t free_entry) {
  if (!entry) return;
  free_entry_texts(pool, entry);
  if (free_entry) os_pool_free(pool, entry);
}

extern "C" void asf_release_entry_list(int32_t pool, asf_entry_list *list) {
  if (!list) return;
  // A count outside the room is not trusted past the room.
  int32_t n = list->count;
  if (n < 0) n = 0;
  if (n > ASF_ENTRY_LIST_ROOM) n = ASF_ENTRY_LIST_ROOM;
  // The entries lie inside the list's own block, so only their texts are freed one by one.
  for (int32_t i = 0; i < n; ++i) free_entry_texts(pool, &list->entries[i]);
  os_pool_free(pool, list);
}

extern "C" asf_conn_entry *asf_conn_entry_copy(int32_t pool, const asf_conn_entry *entry) {
  if (!entry) return nullptr;
  auto *c = static_cast<asf_conn_entry *>(os_pool_alloc(pool, sizeof(asf_conn_entry)));
  if (!c) return nullptr;
  *c = *entry;
  // The struct assignment left the copy pointing at the source's texts. Without this reset, a
  // failure in the first copy_text would make the release below free texts the source still owns.
  c->server = c->database = c->addr = c->user = c->password = c->options.csm = nullptr;
  if (!copy_text(pool, &c->server, entry->server) || !copy_text(pool, &c->database, entry->database) ||
      !copy_text(pool, &c->addr, entry->addr) || !copy_text(pool, &c->user, entry->user) ||
      !copy_text(pool, &c->password, entry->password) ||
      !copy_text(pool, &c->options.csm, entry->options.csm)) {
    asf_release_conn_entry(pool, c, 1);
    return nullptr;
  }
  return c;
}

extern "C" void asf_release_service_rec(int32_t pool, asf_service_rec *rec) {
  if (!rec) return;
  free_text(pool, &rec->cred.user);
  free_secret(pool, &rec->cred.password);
  free_text(pool, &rec->protocol);
  free_text(pool, &rec->version);
  free_text(pool, &rec->text2);
  os_pool_free(pool, rec);
}

extern "C" void asf_release_address_ref(int32_t pool, asf_address_ref *ref) {
  if (!ref) return;
  if (ref->rec) {
    for (char *&t : ref->rec->text) free_text(pool, &t);
    os_pool_free(pool, ref->rec);
    ref->rec = nullptr;
  }
  os_pool_free(pool, ref);
}

extern "C" void asf_release_name_list_ref(int32_t pool, asf_name_list_ref *ref) {
  if (!ref) return;
  if (asf_name_list_rec *r = ref->rec) {
    // Only form 1 uses the list; every other form value is taken as the item array.
    if (r->form == 1) {
      if (asf_text_list *l = r->list) {
        if (l->texts) {
          for (int32_t i = 0; i < l->count; ++i) free_text(pool, &l->texts[i]);
          os_pool_free(pool, l->texts);
        }
        os_pool_free(pool, l);
        r->list = nullptr;
      }
    } else if (r->items) {
      for (int32_t i = 0; i < r->item_count; ++i) free_text(pool, &r->items[i].text);
      os_pool_free(pool, r->items);
      r->items = nullptr;
    }
    os_pool_free(pool, r);
    ref->rec = nullptr;
  }
  os_pool_free(pool, ref);
}

extern "C" void asf_release_env_list(int32_t pool, conn_env_list *env) {
  if (!env) return;
  // Names and values share one index, and either array may be absent.
  for (int32_t i = 0; i < env->count; ++i) {
    if (env->names) free_text(pool, &env->names[i]);
    if (env->values) free_text(pool, &env->values[i]);
  }
  if (env->names) os_pool_free(pool, env->names);
  if (env->values) os_pool_free(pool, env->values);
  os_pool_free(pool, env);
}

extern "C" void asf_release_identity(int32_t pool, asf_identity *id) {
  if (!id) return;
  free_text(pool, &id->computer);
  free_text(pool, &id->host);
  free_text(pool, &id->cwd);
}
