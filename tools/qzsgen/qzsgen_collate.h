// LC_COLLATE of the locale data generator: the order a locale source defines
// (its order sections, collating symbols and elements, ellipses, UNDEFINED,
// reorder-after blocks and ifdef/else/endif on names it defines) turned into
// the weight tables of a .lco LC_COLLATE section for one code set.
//
// The source weighs every entry at each level by a list of positions in its
// order. The tables hold one 16-bit word per level and collation index:
//   - a list of one position: a plain weight, its rank among the level's
//     weights (2 and up);
//   - IGNORE: 1;
//   - a longer list whose every position has a carrier (a character of the
//     code set weighed at that level by that position alone): an expansion
//     of the carriers;
//   - a longer list without carriers: one composite weight, ranked as the
//     list. It sorts as the list does while no shorter composite or plain
//     weight is a prefix of it followed by a position below a list's first;
//     where that fails the generator warns.
// A level with more weights than 14 bits hold gives one weight, with the
// character's code as its second part (0x8000), to each run of consecutive
// weights owned by one character each in rising code order; weights still
// beyond the bound are merged with their neighbours, with a warning.
// Characters of the code set that the order omits sit at UNDEFINED in code
// order; without UNDEFINED they are ignored at every level but the last,
// where they all weigh least. Elements are written longest first, so that
// the first match in table order is the longest. A level takes the
// direction of the order section that weighs most characters there. A source
// whose only level orders the characters as their bytes gives the code-set
// order section.
#pragma once

#include <string>

#include "tools/qzsgen/qzsgen_input.h"

// The LC_COLLATE section after its mode line. 0; -1 with *err. Rules the
// tables cannot hold are noted in *warn, one per line.
int gen_collate_tables(const ls_locale &src, const charmap &cm, std::string *out, std::string *err,
                       std::string *warn);

// The code-set order section after its mode line.
std::string gen_collate_codeset_order(const charmap &cm);
