// Name tries: case-folded prefix trees over a locale's names (weekday and
// month names, era names, alternative digits, AM/PM) that the time parser
// matches its input against.
//
// Each node holds one character folded to lower case (the single-byte lower
// map in a single-byte locale, the multibyte case map otherwise). A name is a
// path of child links from the first level; the nodes of one level are
// chained by sibling links in insertion order. An empty name is a first-level
// node of character 0.
#pragma once

#include <cstdint>

#include "locale/qz_locale.h"

extern "C" {

struct qz_trie_node {
  qz_wchar ch;            // folded character
  int32_t value;          // meaningful when terminal
  int32_t terminal;       // 1 when a name ends here
  qz_trie_node *child;    // first node of the next character
  qz_trie_node *sibling;  // next alternative at this position
};

// Inserts the multibyte name (ended by the code set's terminator) with its
// value; a name inserted again takes the new value. 0; -1 for a null name, a
// character that does not decode (the decoder's error) or no memory (3).
// Nodes made before a failure stay in the trie.
int32_t qz_trie_insert(qz_locale *loc, qz_trie_node **trie, const char *name, int32_t value);

// Matches the start of the wide input (ended by 0): the longest name that is
// a prefix of it wins. 0 with *length characters matched and *value; an
// empty name matches with length 0 when nothing longer does. -1 for no
// match, a null trie or a null input.
int32_t qz_trie_lookup(qz_locale *loc, const qz_trie_node *trie, const qz_wchar *input,
                       int32_t *length, int32_t *value);

// Releases every node of the trie; null is ignored.
void qz_trie_free(qz_locale *loc, qz_trie_node *trie);

}  // extern "C"
