// Name tries: insertion with case folding, longest-prefix look-up and
// release.
#include "locale/qz_nametrie.h"

#include "locale/qz_ctype.h"
#include "locale/qz_frame.h"
#include "locale/qz_mbchar.h"

namespace {

qz_wchar trie_fold(qz_locale *loc, qz_wchar w) {
  if (loc->single_byte) {
    if (loc->lower_map != nullptr && w <= 0xFF) return loc->lower_map[w];
    return w;
  }
  return __qz_im_towlower(loc, w);
}

qz_trie_node *trie_node_new(qz_locale *loc, qz_wchar ch) {
  auto *n = static_cast<qz_trie_node *>(qz_alloc(sizeof(qz_trie_node)));
  if (n == nullptr) {
    qz_set_error(loc, QZ_ENOMEM);
    return nullptr;
  }
  n->ch = ch;
  n->value = 0;
  n->terminal = 0;
  n->child = nullptr;
  n->sibling = nullptr;
  return n;
}

// The node of ch in the level that *level starts, appended when missing.
qz_trie_node *trie_level_find_or_add(qz_locale *loc, qz_trie_node **level, qz_wchar ch) {
  qz_trie_node **link = level;
  while (*link != nullptr) {
    if ((*link)->ch == ch) return *link;
    link = &(*link)->sibling;
  }
  *link = trie_node_new(loc, ch);
  return *link;
}

}  // namespace

extern "C" {

int32_t qz_trie_insert(qz_locale *loc, qz_trie_node **trie, const char *name, int32_t value) {
  if (name == nullptr || trie == nullptr) return -1;
  qz_trie_node **level = trie;
  qz_trie_node *last = nullptr;
  const char *p = name;
  for (;;) {
    qz_wchar w = 0;
    // The bytes before the terminator are available; at the terminator the
    // decoder reports error 7, which is the end of the name here.
    if (qz_ismbsterm(loc, p)) break;
    int32_t len = __qvt_qz_full_mbtowc(loc, &w, p, -1);
    if (len <= 0) return -1;
    qz_wchar folded = trie_fold(loc, w);
    qz_trie_node *node = trie_level_find_or_add(loc, level, folded);
    if (node == nullptr) return -1;
    last = node;
    level = &node->child;
    p += len;
  }
  if (last == nullptr) {
    last = trie_level_find_or_add(loc, trie, 0);
    if (last == nullptr) return -1;
  }
  last->value = value;
  last->terminal = 1;
  return 0;
}

int32_t qz_trie_lookup(qz_locale *loc, const qz_trie_node *trie, const qz_wchar *input,
                       int32_t *length, int32_t *value) {
  if (trie == nullptr || input == nullptr) return -1;
  // The longest name wins: a name that begins another ("Adar I" and
  // "Adar II", the digits for ten and eleven) must not end the match early.
  const qz_trie_node *level = trie;
  const qz_trie_node *best = nullptr;
  int32_t matched = 0, best_length = 0;
  for (const qz_wchar *p = input; *p != 0 && level != nullptr; ++p) {
    const qz_wchar ch = trie_fold(loc, *p);
    const qz_trie_node *n = level;
    while (n != nullptr && n->ch != ch) n = n->sibling;
    if (n == nullptr) break;
    ++matched;
    if (n->terminal) {
      best = n;
      best_length = matched;
    }
    level = n->child;
  }
  if (best != nullptr) {
    *length = best_length;
    *value = best->value;
    return 0;
  }
  for (const qz_trie_node *n = trie; n != nullptr; n = n->sibling) {
    if (n->ch == 0 && n->terminal) {
      *length = 0;
      *value = n->value;
      return 0;
    }
  }
  return -1;
}

void qz_trie_free(qz_locale *loc, qz_trie_node *trie) {
  // The sibling chain is walked iteratively and only the child subtrees
  // recurse, so the depth is the length of the longest name.
  while (trie != nullptr) {
    qz_trie_free(loc, trie->child);
    qz_trie_node *next = trie->sibling;
    qz_free(trie);
    trie = next;
  }
}

}  // extern "C"
