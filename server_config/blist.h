// The generic singly linked list of the backup tool: element pointers in
// nodes, a cursor, and optionally an order and uniqueness by a key chosen
// per list. Every operation reports through a status word the caller
// passes (BLIST_*). The log registry (server_config/barlog.h) is one.
//
// Key kinds (the key sits at the start of the element; comparisons give
// -1, 0 or 1):
//   0, 1  signed 32-bit integer       2  32-bit float
//   3, 4  64-bit float                5  the element is a text, compared
//                                        as unsigned bytes
//   6     the list's compare function on the two elements
// Other kinds compare equal.
//
// Insertion: a list that is neither sorted nor unique takes the new node
// right after the current one (successive insertions append). A sorted or
// unique list walks from the current node when its element compares below
// the new one, else from the head, passes every node whose element is
// below the new one and inserts after the last of them; under the unique
// flag a node that compares equal refuses the element (BLIST_DUPLICATE).
// The new node becomes current. Removal makes the following node current,
// or the previous one when the last node went.
#pragma once
#include <stdint.h>

enum {
  BLIST_OK = 0,
  BLIST_NOMEM = 1,
  BLIST_BADARG = 2,
  BLIST_NOTFOUND = 3,
  BLIST_DUPLICATE = 4,
  BLIST_EMPTY = 5,  // no list, or an empty one
  BLIST_END = 7,
};

enum {
  BLIST_UNIQUE = 0x1,
  BLIST_SORTED = 0x2,
};

typedef void (*blist_free_fn)(void **element);
typedef int (*blist_compare_fn)(const void *a, const void *b);

struct blist_node {
  void *element;
  blist_node *next;
};

struct blist {
  int32_t kind;
  blist_free_fn free_fn;        // may be null
  blist_compare_fn compare_fn;  // kind 6 only
  int32_t flags;
  blist_node *head;
  blist_node *current;
};

extern "C" {
// A new list holding first (when not null). Status 0; 5 with an empty list
// for a null first element; 2 and no list for kind 6 with BLIST_UNIQUE or
// BLIST_SORTED and no compare function; 1 and no list without memory.
blist *blist_create(void *first, int32_t kind, blist_free_fn free_fn, blist_compare_fn compare_fn,
                    int32_t flags, int32_t *status);
// The element, now current; null with status 5 (no list), 1 or 4.
void *blist_insert(blist *list, void *element, int32_t *status);
// Removes the node of element (null: the current node), calls the free
// function on the address of the element pointer and frees the node; the
// new current element or null. Status 3 not in the list, 5 no list or empty.
void *blist_remove(blist *list, void *element, int32_t *status);
// Removes every element, frees the header, sets *list to null; status 0.
void blist_destroy(blist **list, int32_t *status);
// The head element, now current; null with status 5.
void *blist_first(blist *list, int32_t *status);
// The element after the cursor, now current; at the end null with status 7
// and the cursor stays on the last node; status 5 for no list or empty.
void *blist_next(blist *list, int32_t *status);
int blist_compare(const void *a, const void *b, int32_t kind, blist_compare_fn compare_fn);
// Frees *p and sets it to null (the log registry's free function).
void blist_free(void **p);
// A zero-filled block of at least 1 byte; null after "malloc() failure\n"
// on standard error.
void *blist_node_new(uint32_t size);
}
