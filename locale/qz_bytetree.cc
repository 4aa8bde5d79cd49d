// Byte tree: creation, the loader of the nested and pooled text forms, the
// look-ups by bytes, by bounded bytes, by byte pair and by wide character, and
// release. All memory goes through qz_alloc / qz_free.
#include "locale/qz_bytetree.h"

#include <string.h>

#include "locale/qz_datafile.h"
#include "locale/qz_frame.h"

namespace {

enum { BT_TABLE = 256, BT_MAX_DEPTH = 4, BT_ERR_MALFORMED = QZ_EBADFILE };

inline const uint8_t *bt_slot(const qz_byte_tree *t, const qz_bt_node *n, unsigned b) {
  return n->elems ? n->elems + ((size_t)b << t->slot_shift) : t->default_elem;
}

// The child for continue byte b, or null when the node has none (a tree whose
// load failed half-way).
inline const qz_bt_node *bt_child(const qz_bt_node *n, unsigned b) {
  return n->child_ix ? n->children[n->child_ix[b]] : nullptr;
}

inline unsigned bt_kind(const qz_bt_node *n, unsigned b) { return n->kinds ? n->kinds[b] : 0; }

void *bt_zalloc(size_t size) {
  void *p = qz_alloc(size);
  if (p) memset(p, 0, size);
  return p;
}

qz_bt_node *bt_new_node() {
  auto *n = (qz_bt_node *)bt_zalloc(sizeof(qz_bt_node));
  if (n) n->kind_index = n->elem_index = -1;
  return n;
}

// A node owns its kind table and element block unless they are pooled
// (pool index set); it always owns its child-index table and children.
void bt_free_node(qz_bt_node *n) {
  if (!n) return;
  if (n->kind_index < 0) qz_free(n->kinds);
  if (n->elem_index < 0) qz_free(n->elems);
  if (n->children)
    for (int32_t i = 0; i < n->child_count; i++) bt_free_node(n->children[i]);
  qz_free(n->child_ix);
  qz_free(n->children);
  qz_free(n);
}

struct bt_loader {
  FILE *fp;
  qz_byte_tree *t;
  qz_bt_elem_reader read_elem;
  uint8_t *scratch;  // one slot, for elements of records that repeat 0 times
  int32_t error;     // 0, or the load error to report
};

bool bt_fail(bt_loader &ld, int32_t error) {
  if (!ld.error) ld.error = error;
  return false;
}

// The text ended (or the stream failed) before a token the form requires.
bool bt_ended(bt_loader &ld) { return __qz_ext_feof(ld.fp) || __qz_ext_ferror(ld.fp); }

// A decimal token of a node record or the pool counts: false when the text
// ends before it (a token cut off at the end would read as 0).
bool bt_int(bt_loader &ld, int32_t &v) {
  qz_skip_space(ld.fp);
  if (bt_ended(ld)) return bt_fail(ld, BT_ERR_MALFORMED);
  v = qz_read_int(ld.fp);
  return true;
}

// The 8 hex digits of a record head. False when they are cut off.
bool bt_record_head(bt_loader &ld, uint32_t &start, uint32_t &len, uint32_t &rep) {
  start = qz_read_hex(ld.fp, 2);
  len = qz_read_hex(ld.fp, 3);
  rep = qz_read_hex(ld.fp, 3);
  return !bt_ended(ld);
}

// A record of len items repeated rep times from start must stay inside the
// table, and no pattern is longer than the table.
bool bt_record_fits(uint32_t start, uint32_t len, uint32_t rep) {
  return len <= BT_TABLE && (rep == 0 || start + rep * len <= BT_TABLE);
}

// A kind-record list into kinds; *writes gets the continue entries written.
bool bt_read_kinds(bt_loader &ld, uint8_t *kinds, int32_t *writes) {
  int64_t count = 0;
  for (;;) {
    uint32_t start, len, rep;
    if (!bt_record_head(ld, start, len, rep)) return bt_fail(ld, BT_ERR_MALFORMED);
    if (len == 0) break;
    if (!bt_record_fits(start, len, rep)) return bt_fail(ld, BT_ERR_MALFORMED);
    uint8_t pattern[BT_TABLE];
    for (uint32_t k = 0; k < len; k++) pattern[k] = (uint8_t)qz_read_hex(ld.fp, 2);
    if (bt_ended(ld)) return bt_fail(ld, BT_ERR_MALFORMED);
    for (uint32_t r = 0; r < rep; r++)
      for (uint32_t k = 0; k < len; k++) {
        kinds[start + r * len + k] = pattern[k];
        if (pattern[k] == QZ_BT_CONTINUE) count++;
      }
    if (count > BT_TABLE) return bt_fail(ld, BT_ERR_MALFORMED);
    qz_skip_space(ld.fp);
  }
  *writes = (int32_t)count;
  return true;
}

// An element-record list into a block of 256 slots.
bool bt_read_elems(bt_loader &ld, uint8_t *block) {
  const qz_byte_tree *t = ld.t;
  const int shift = t->slot_shift;
  for (;;) {
    uint32_t start, len, rep;
    if (!bt_record_head(ld, start, len, rep)) return bt_fail(ld, BT_ERR_MALFORMED);
    if (len == 0) break;
    if (!bt_record_fits(start, len, rep)) return bt_fail(ld, BT_ERR_MALFORMED);
    for (uint32_t k = 0; k < len; k++) {
      uint8_t *dest = rep ? block + ((size_t)(start + k) << shift) : ld.scratch;
      ld.read_elem(ld.fp, dest, t->elem_size);
    }
    if (bt_ended(ld)) return bt_fail(ld, BT_ERR_MALFORMED);
    for (uint32_t r = 1; r < rep; r++)
      for (uint32_t k = 0; k < len; k++)
        memcpy(block + ((size_t)(start + r * len + k) << shift),
               block + ((size_t)(start + k) << shift), t->elem_size);
    qz_skip_space(ld.fp);
  }
  return true;
}

// A new element block with every slot holding the default element.
uint8_t *bt_new_block(const qz_byte_tree *t) {
  const size_t slot = (size_t)1 << t->slot_shift;
  auto *b = (uint8_t *)bt_zalloc(BT_TABLE * slot);
  if (b)
    for (size_t i = 0; i < BT_TABLE; i++) memcpy(b + i * slot, t->default_elem, t->elem_size);
  return b;
}

// A node at level (1 for the root) may continue only below the header's
// longest character and end only at or above it.
bool bt_level_ok(const qz_byte_tree *t, const uint8_t *kinds, int level) {
  for (int b = 0; b < BT_TABLE; b++) {
    if (kinds[b] == QZ_BT_CONTINUE && level >= t->max_len) return false;
    if (kinds[b] == QZ_BT_END && level > t->max_len) return false;
  }
  return true;
}

// Makes the child-index table and the child array of a node whose kind table
// and child count are set, numbering the continue bytes in byte order.
bool bt_make_children(bt_loader &ld, qz_bt_node *n) {
  if (n->child_count == 0) return true;
  n->child_ix = (uint8_t *)bt_zalloc(BT_TABLE);
  n->children = (qz_bt_node **)bt_zalloc((size_t)n->child_count * sizeof(qz_bt_node *));
  if (!n->child_ix || !n->children) {
    qz_free(n->child_ix);
    qz_free(n->children);
    n->child_ix = nullptr;
    n->children = nullptr;
    return bt_fail(ld, QZ_ENOMEM);
  }
  ld.t->n_child_tables++;
  int next = 0;
  for (int b = 0; b < BT_TABLE; b++)
    if (n->kinds[b] == QZ_BT_CONTINUE) n->child_ix[b] = (uint8_t)next++;
  return true;
}

// Checks a read node's kinds against its level, then makes its children and
// reads each continued byte's child with `read` at the next level.
bool bt_read_children(bt_loader &ld, qz_bt_node *n, int level,
                      bool (*read)(bt_loader &, qz_bt_node *, int)) {
  if (!bt_level_ok(ld.t, n->kinds, level)) return bt_fail(ld, BT_ERR_MALFORMED);
  if (!bt_make_children(ld, n)) return false;
  for (int b = 0; b < BT_TABLE; b++) {
    if (n->kinds[b] != QZ_BT_CONTINUE) continue;
    qz_bt_node *c = bt_new_node();
    if (!c) return bt_fail(ld, QZ_ENOMEM);
    n->children[n->child_ix[b]] = c;
    if (!read(ld, c, level + 1)) return false;
  }
  return true;
}

bool bt_read_nested(bt_loader &ld, qz_bt_node *n, int level) {
  qz_byte_tree *t = ld.t;
  int32_t has_kinds, has_elems;
  if (!bt_int(ld, has_kinds) || !bt_int(ld, has_elems)) return false;
  qz_skip_space(ld.fp);
  if (has_kinds) {
    if (!n->kinds) {
      if (!(n->kinds = (uint8_t *)bt_zalloc(BT_TABLE))) return bt_fail(ld, QZ_ENOMEM);
      t->n_kind_tables++;
    }
    int32_t writes = 0;
    if (!bt_read_kinds(ld, n->kinds, &writes)) return false;
    n->child_count = writes;
  } else if (!n->kinds) {
    return bt_fail(ld, BT_ERR_MALFORMED);
  }
  if (has_elems) {
    if (!(n->elems = bt_new_block(t))) return bt_fail(ld, QZ_ENOMEM);
    t->n_elem_blocks++;
    if (!bt_read_elems(ld, n->elems)) return false;
  }
  return bt_read_children(ld, n, level, bt_read_nested);
}

bool bt_read_pooled_node(bt_loader &ld, qz_bt_node *n, int level) {
  qz_byte_tree *t = ld.t;
  int32_t has_kinds, has_elems, ki, ei;
  if (!bt_int(ld, has_kinds) || !bt_int(ld, has_elems) || !bt_int(ld, ki) || !bt_int(ld, ei))
    return false;
  if (!has_kinds || ki < 0 || ki >= t->n_kind_tables) return bt_fail(ld, BT_ERR_MALFORMED);
  if (has_elems && (ei < 0 || ei >= t->n_elem_blocks)) return bt_fail(ld, BT_ERR_MALFORMED);
  n->kinds = t->pool_kinds[ki];
  n->kind_index = ki;
  n->child_count = t->pool_counts[ki];
  if (has_elems) {
    n->elems = t->pool_elems[ei];
    n->elem_index = ei;
  }
  return bt_read_children(ld, n, level, bt_read_pooled_node);
}

// Room for entry `count` of a pool array that holds `count` entries: arrays
// grow to 8 and then double, so their size follows what the file holds, not
// the count it announces.
bool bt_pool_room(int32_t count, void **arr, size_t item, void **arr2, size_t item2) {
  if (count != 0 && (count < 8 || (count & (count - 1)) != 0)) return true;
  size_t cap = count == 0 ? 8 : (size_t)count * 2;
  void *a = qz_alloc(cap * item);
  void *b = arr2 ? qz_alloc(cap * item2) : nullptr;
  if (!a || (arr2 && !b)) {
    qz_free(a);
    qz_free(b);
    return false;
  }
  if (count) {
    memcpy(a, *arr, (size_t)count * item);
    if (arr2) memcpy(b, *arr2, (size_t)count * item2);
  }
  qz_free(*arr);
  *arr = a;
  if (arr2) {
    qz_free(*arr2);
    *arr2 = b;
  }
  return true;
}

bool bt_read_pooled(bt_loader &ld) {
  qz_byte_tree *t = ld.t;
  int32_t nk, ne;
  if (!bt_int(ld, nk) || !bt_int(ld, ne)) return false;
  qz_skip_space(ld.fp);
  if (nk < 0 || ne < 0) return bt_fail(ld, BT_ERR_MALFORMED);
  // From here the counts are the pool lengths; the root still owns the kind
  // table it was created with until its pooled record is read.
  t->n_kind_tables = 0;
  t->n_elem_blocks = 0;
  for (int32_t i = 0; i < nk; i++) {
    if (!bt_pool_room(i, (void **)&t->pool_kinds, sizeof(uint8_t *), (void **)&t->pool_counts,
                      sizeof(int32_t)))
      return bt_fail(ld, QZ_ENOMEM);
    uint8_t *kinds = (uint8_t *)bt_zalloc(BT_TABLE);
    if (!kinds) return bt_fail(ld, QZ_ENOMEM);
    t->pool_kinds[i] = kinds;
    t->pool_counts[i] = 0;
    t->n_kind_tables = i + 1;
    if (!bt_read_kinds(ld, kinds, &t->pool_counts[i])) return false;
  }
  for (int32_t i = 0; i < ne; i++) {
    if (!bt_pool_room(i, (void **)&t->pool_elems, sizeof(uint8_t *), nullptr, 0))
      return bt_fail(ld, QZ_ENOMEM);
    uint8_t *block = bt_new_block(t);
    if (!block) return bt_fail(ld, QZ_ENOMEM);
    t->pool_elems[i] = block;
    t->n_elem_blocks = i + 1;
    if (!bt_read_elems(ld, block)) return false;
  }
  qz_free(t->root->kinds);
  t->root->kinds = nullptr;
  return bt_read_pooled_node(ld, t->root, 1);
}

void bt_fail_lookup(void *err, int32_t error, int32_t *used, int32_t consumed) {
  if (used) *used = consumed;
  qz_set_error(err, error);
}

}  // namespace

extern "C" {

qz_byte_tree *qz_bt_create(uint32_t elem_size, uint32_t flags, const void *default_elem) {
  if (elem_size == 0) return nullptr;
  auto *t = (qz_byte_tree *)bt_zalloc(sizeof(qz_byte_tree));
  if (!t) return nullptr;
  t->elem_size = elem_size;
  t->flags = flags | QZ_BT_FLAG_CREATED;
  t->max_len = 0;
  t->min_len = 4;
  t->default_elem = (uint8_t *)qz_alloc(elem_size);
  t->root = bt_new_node();
  if (t->root) t->root->kinds = (uint8_t *)bt_zalloc(BT_TABLE);
  if (!t->default_elem || !t->root || !t->root->kinds) {
    qz_bt_free(t);
    return nullptr;
  }
  if (default_elem)
    memcpy(t->default_elem, default_elem, elem_size);
  else
    memset(t->default_elem, 0, elem_size);
  t->n_kind_tables = 1;
  while (((uint64_t)1 << t->slot_shift) < elem_size) t->slot_shift++;
  return t;
}

int32_t qz_bt_load(FILE *stream, qz_byte_tree *tree, int32_t depth_limit,
                   qz_bt_elem_reader reader) {
  if (!tree) return -1;
  tree->load_error = 0;
  if (!stream || !reader) {
    tree->load_error = BT_ERR_MALFORMED;
    return -1;
  }
  bt_loader ld{stream, tree, reader, nullptr, 0};
  tree->max_len = qz_read_int(stream);
  tree->min_len = qz_read_int(stream);
  tree->flags = (uint32_t)qz_read_int(stream);
  if (tree->max_len > depth_limit || tree->max_len > BT_MAX_DEPTH) {
    tree->load_error = QZ_ETOODEEP;
    return -1;
  }
  bool ok = true;
  ld.scratch = (uint8_t *)qz_alloc((size_t)1 << tree->slot_shift);
  if (!ld.scratch) ok = bt_fail(ld, QZ_ENOMEM);
  if (ok) {
    qz_skip_space(stream);
    if (bt_ended(ld)) ok = bt_fail(ld, BT_ERR_MALFORMED);
  }
  if (ok) {
    reader(stream, tree->default_elem, tree->elem_size);
    if (bt_ended(ld)) ok = bt_fail(ld, BT_ERR_MALFORMED);
  }
  if (ok) {
    qz_skip_space(stream);
    ok = (tree->flags & QZ_BT_FLAG_POOLED) ? bt_read_pooled(ld) : bt_read_nested(ld, tree->root, 1);
  }
  qz_free(ld.scratch);
  if (ok) return 0;
  tree->load_error = ld.error;
  return -1;
}

const void *qz_bt_lookup_len(const void *s, const qz_byte_tree *tree, int32_t *used, void *err) {
  const uint8_t *p = (const uint8_t *)s;
  const qz_bt_node *n = tree->root;
  int32_t i = 0;
  for (;;) {
    unsigned b = p[i++];
    unsigned k = bt_kind(n, b);
    if (k == QZ_BT_END) {
      if (used) *used = i;
      return bt_slot(tree, n, b);
    }
    if (k != QZ_BT_CONTINUE || !(n = bt_child(n, b))) break;
  }
  bt_fail_lookup(err, QZ_EILSEQ, used, i);
  return nullptr;
}

const void *qz_bt_lookup(const void *s, const qz_byte_tree *tree, void *err) {
  return qz_bt_lookup_len(s, tree, nullptr, err);
}

const void *qz_bt_nlookup_len(const void *s, const qz_byte_tree *tree, int32_t n, int32_t *used,
                              void *err) {
  if (n <= 0) {
    bt_fail_lookup(err, QZ_EINVAL, used, 0);
    return nullptr;
  }
  const uint8_t *p = (const uint8_t *)s;
  const qz_bt_node *node = tree->root;
  for (int32_t i = 0; i < n; i++) {
    unsigned b = p[i];
    unsigned k = bt_kind(node, b);
    if (k == QZ_BT_END) {
      if (used) *used = i + 1;
      return bt_slot(tree, node, b);
    }
    if (k != QZ_BT_CONTINUE || !(node = bt_child(node, b))) {
      bt_fail_lookup(err, QZ_EILSEQ, used, i + 1);
      return nullptr;
    }
  }
  bt_fail_lookup(err, QZ_EINVAL, used, n);
  return nullptr;
}

const void *qz_bt_nlookup(const void *s, const qz_byte_tree *tree, int32_t n, void *err) {
  return qz_bt_nlookup_len(s, tree, n, nullptr, err);
}

int32_t qz_bt_charlen(const void *s, const qz_byte_tree *tree, void *err) {
  const uint8_t *p = (const uint8_t *)s;
  const qz_bt_node *n = tree->root;
  int32_t i = 0;
  for (;;) {
    unsigned b = p[i++];
    unsigned k = bt_kind(n, b);
    if (k == QZ_BT_END) return i;
    if (k != QZ_BT_CONTINUE || !(n = bt_child(n, b))) break;
  }
  qz_set_error(err, QZ_EILSEQ);
  return 0;
}

const void *qz_bt_lookup_pair(const void *s, const qz_byte_tree *tree, int32_t n, void *err) {
  if (n < 2) {
    qz_set_error(err, QZ_EINVAL);
    return nullptr;
  }
  const uint8_t *p = (const uint8_t *)s;
  const qz_bt_node *c = bt_child(tree->root, p[1]);
  if (!c) {
    qz_set_error(err, QZ_EILSEQ);
    return nullptr;
  }
  return bt_slot(tree, c, p[0]);
}

const void *qz_bt_wc_lookup(void *err, qz_wchar w, const qz_byte_tree *tree) {
  int32_t sig = w <= 0xFF ? 1 : w <= 0xFFFF ? 2 : w <= 0xFFFFFF ? 3 : 4;
  int32_t len = tree->min_len > sig ? tree->min_len : sig;
  if (w > 0xFFFFFF) len = 4;
  if (len >= 1 && len <= 4) {
    const qz_bt_node *n = tree->root;
    for (int32_t i = len - 1; n; i--) {
      unsigned b = (w >> (8 * i)) & 0xFF;
      unsigned k = bt_kind(n, b);
      if (i == 0) {
        if (k == QZ_BT_END) return bt_slot(tree, n, b);
        break;
      }
      if (k != QZ_BT_CONTINUE) break;
      n = bt_child(n, b);
    }
  }
  qz_set_error(err, QZ_EILSEQ);
  return nullptr;
}

int32_t qz_bt_max_len(const qz_byte_tree *tree) { return tree->max_len; }
int32_t qz_bt_min_len(const qz_byte_tree *tree) { return tree->min_len; }
int32_t qz_bt_error(const qz_byte_tree *tree) { return tree->load_error; }

void qz_bt_free(qz_byte_tree *tree) {
  if (!tree) return;
  bt_free_node(tree->root);
  qz_free(tree->default_elem);
  if (tree->pool_kinds)
    for (int32_t i = 0; i < tree->n_kind_tables; i++) qz_free(tree->pool_kinds[i]);
  if (tree->pool_elems)
    for (int32_t i = 0; i < tree->n_elem_blocks; i++) qz_free(tree->pool_elems[i]);
  qz_free(tree->pool_kinds);
  qz_free(tree->pool_elems);
  qz_free(tree->pool_counts);
  qz_free(tree);
}

}  // extern "C"
