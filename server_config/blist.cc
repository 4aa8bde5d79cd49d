// The generic singly linked list (see blist.h).
#include "server_config/blist.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Memcpy lets a key sit at any address, aligned or not. Equality is the absence of "below" in both
// directions, so a float NaN gives 0 against every number.
template <typename T>
int compare_keys(const void *a, const void *b) {
  T x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return x < y ? -1 : (y < x ? 1 : 0);
}

int compare_in(const blist *list, const void *a, const void *b) {
  return blist_compare(a, b, list->kind, list->compare_fn);
}

void set(int32_t *status, int32_t value) {
  if (status) *status = value;
}

}  // namespace

extern "C" void *blist_node_new(uint32_t size) {
  // Asking for at least one byte keeps null as the sign of failure, since calloc may return null
  // for size 0. Zero filling leaves a new list with null head and current.
  void *p = calloc(1, size ? size : 1);
  if (!p) fputs("malloc() failure\n", stderr);
  return p;
}

extern "C" void blist_free(void **p) {
  if (!p) return;
  free(*p);
  *p = nullptr;
}

extern "C" int blist_compare(const void *a, const void *b, int32_t kind, blist_compare_fn compare_fn) {
  switch (kind) {
    case 0:
    case 1:
      return compare_keys<int32_t>(a, b);
    case 2:
      return compare_keys<float>(a, b);
    case 3:
    case 4:
      return compare_keys<double>(a, b);
    case 5: {
      int c = strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 6: {
      if (!compare_fn) return 0;
      int c = compare_fn(a, b);
      // A compare function may return a difference of any size; only its sign is kept, so 2
      // becomes 1.
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
      return 0;
  }
}

extern "C" blist *blist_create(void *first, int32_t kind, blist_free_fn free_fn, blist_compare_fn compare_fn,
                               int32_t flags, int32_t *status) {
  // Without the function every pair would compare equal, so a unique list would refuse its second
  // element.
  if (kind == 6 && (flags & (BLIST_UNIQUE | BLIST_SORTED)) && !compare_fn) {
    set(status, BLIST_BADARG);
    return nullptr;
  }
  blist *list = static_cast<blist *>(blist_node_new(sizeof(blist)));
  if (!list) {
    set(status, BLIST_NOMEM);
    return nullptr;
  }
  list->kind = kind;
  list->free_fn = free_fn;
  list->compare_fn = kind == 6 ? compare_fn : nullptr;
  list->flags = flags;
  // BLIST_EMPTY comes here with a usable list, so callers must judge success by the pointer.
  if (!first) {
    set(status, BLIST_EMPTY);
    return list;
  }
  int32_t st = BLIST_OK;
  // Insertion into an empty list can fail only for lack of memory. Only the header is freed then,
  // and first stays with the caller.
  if (!blist_insert(list, first, &st)) {
    free(list);
    set(status, st);
    return nullptr;
  }
  set(status, BLIST_OK);
  return list;
}

extern "C" void *blist_insert(blist *list, void *element, int32_t *status) {
  if (!list) {
    set(status, BLIST_EMPTY);
    return nullptr;
  }
  blist_node *after = nullptr;  // insert after this node; null: at the head
  if (list->flags & (BLIST_UNIQUE | BLIST_SORTED)) {
    blist_node *walk = list->head;
    // The nodes are in key order, so all before a current node below the new element are below it
    // too. With 1, 3 and the cursor on 3, inserting 5 starts at the end, while inserting 2
    // restarts at the head.
    if (list->current && compare_in(list, list->current->element, element) < 0) {
      after = list->current;  // already known to be below
      walk = after->next;
    }
    for (; walk && compare_in(list, walk->element, element) < 0; walk = walk->next) after = walk;
    // The walk stops at the first node not below the element, so an equal one can only be here.
    // Refusing before the allocation leaves the list and its cursor unchanged.
    if (walk && (list->flags & BLIST_UNIQUE) && compare_in(list, walk->element, element) == 0) {
      set(status, BLIST_DUPLICATE);
      return nullptr;
    }
  } else {
    after = list->current;
  }
  blist_node *node = static_cast<blist_node *>(blist_node_new(sizeof(blist_node)));
  if (!node) {
    set(status, BLIST_NOMEM);
    return nullptr;
  }
  node->element = element;
  if (after) {
    node->next = after->next;
    after->next = node;
  } else {
    node->next = list->head;
    list->head = node;
  }
  list->current = node;
  set(status, BLIST_OK);
  return element;
}

extern "C" void *blist_remove(blist *list, void *element, int32_t *status) {
  if (!list || !list->head) {
    set(status, BLIST_EMPTY);
    return nullptr;
  }
  // An element is found by its pointer, not its key: an equal value at another address is
  // BLIST_NOTFOUND.
  blist_node *target = element ? nullptr : list->current;
  if (element)
    for (blist_node *n = list->head; n; n = n->next)
      if (n->element == element) {
        target = n;
        break;
      }
  if (!target) {
    set(status, element ? BLIST_NOTFOUND : BLIST_EMPTY);
    return nullptr;
  }
  blist_node *prev = nullptr;
  for (blist_node *n = list->head; n != target; n = n->next) prev = n;
  if (prev)
    prev->next = target->next;
  else
    list->head = target->next;
  // The cursor must leave the target before it is freed. In 1, 2, 3, removing 2 selects 3, and
  // removing 3 then selects 1.
  list->current = target->next ? target->next : prev;
  if (list->free_fn) list->free_fn(&target->element);
  free(target);
  set(status, BLIST_OK);
  // Removing the last element also returns null, but with BLIST_OK.
  return list->current ? list->current->element : nullptr;
}

extern "C" void blist_destroy(blist **list, int32_t *status) {
  if (list && *list) {
    int32_t st;
    // Making the head current before each removal frees the elements in list order and spares the
    // search for a previous node.
    while ((*list)->head) {
      (*list)->current = (*list)->head;
      blist_remove(*list, nullptr, &st);
    }
    free(*list);
    *list = nullptr;
  }
  set(status, BLIST_OK);
}

extern "C" void *blist_first(blist *list, int32_t *status) {
  if (!list || !list->head) {
    set(status, BLIST_EMPTY);
    return nullptr;
  }
  list->current = list->head;
  set(status, BLIST_OK);
  return list->head->element;
}

extern "C" void *blist_next(blist *list, int32_t *status) {
  if (!list || !list->head) {
    set(status, BLIST_EMPTY);
    return nullptr;
  }
  if (!list->current || !list->current->next) {
    set(status, BLIST_END);
    return nullptr;
  }
  list->current = list->current->next;
  set(status, BLIST_OK);
  return list->current->element;
}
