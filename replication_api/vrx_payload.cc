/*
 * Turns the arguments of a replication command into big-endian payload bytes and exchanges one
 * command message with the server. A builder first works out the size, has start() allocate that
 * many zeroed bytes, then writes its fields from the front through a writer; the size, not the
 * final write position, becomes the reported length. The put functions do no bounds checking, so
 * the size sum and the sequence of writes in a builder must be changed together. The fit functions
 * repeat the size sums to find the list element that passes the 16-bit limit, and belong before a
 * build. Shared state is the connection buffer vrx_sql and the client locale, which is read when a
 * primary procedure name is lower-cased.
 */
#include "replication_api/vrx_payload.h"

#include <stdlib.h>
#include <string.h>

#include "locale/qz_ctype.h"
#include "locale/qz_locale.h"
#include "replication_api/vrx_sql.h"
#include "runtime/dec_value.h"
#include "runtime/loc_init.h"

namespace {

// Sizes of the fixed items.
enum {
  HEADER_MAX = 2 + 2 + VRX_STR_NAME,  // 23
  SCHED_SIZE = 10,
  RULE_PROC_EXTRA = 2 + VRX_STR_DIR + 2,  // 133: STR(129) and the mode word
  // 4 for the mode, 3 x 21 for database, server and table, 13 for the owner, 2 for the select's
  // length word and 1 for its NUL: 83.
  PART_FIXED = 83,
  // Header 23, flags 2, idle 2, two queues 42, two directories 262, sync server 21: 352 with each
  // optional item at its largest.
  SERV_DEF_SIZE = 352,
};

// A zero-filled payload being written from the front.
struct writer {
  // Not owned by the writer: start() hands the same pointer to the caller, who frees it.
  unsigned char *buf;
  // Offset of the next byte to write; bytes that are skipped keep the zeros of the allocation.
  int32_t pos;
};

// High byte first, low 16 bits only: 0xBEEF is stored as BE EF.
void put16(writer *w, int32_t v) {
  w->buf[w->pos] = static_cast<unsigned char>((v >> 8) & 0xFF);
  w->buf[w->pos + 1] = static_cast<unsigned char>(v & 0xFF);
  w->pos += 2;
}

void put32(writer *w, int32_t v) {
  vrx_put_int32(w->buf + w->pos, v);
  w->pos += 4;
}

// Bytes that STR(n) of text carries after its length word.
int32_t str_len(const char *text, int32_t n) {
  // strnlen stops at n, so a text without a NUL in its first n bytes is not read further. With n =
  // 19, "abc" gives 4, 18 characters give 19 with the NUL, and 22 characters give 19 without one.
  const size_t len = strnlen(text, static_cast<size_t>(n));
  return len < static_cast<size_t>(n) ? static_cast<int32_t>(len) + 1 : n;
}

// The copy of l bytes takes in the NUL when there is one, as str_len has counted it.
void put_str(writer *w, const char *text, int32_t n) {
  const int32_t l = str_len(text, n);
  put16(w, l);
  memcpy(w->buf + w->pos, text, static_cast<size_t>(l));
  w->pos += l;
}

void put_header(writer *w, const char *name) {
  put16(w, 4);
  put_str(w, name, VRX_STR_NAME);
}

// The words go out with the type first, whatever the order of the record's members. Both paths
// advance by SCHED_SIZE, so the fields behind the schedule don't depend on its presence.
void put_sched(writer *w, const vrx_schedule *s) {
  if (s == nullptr) {
    w->pos += SCHED_SIZE;  // five zero words
    return;
  }
  put16(w, s->type);
  put16(w, s->minute);
  put16(w, s->hour);
  put16(w, s->day);
  put16(w, s->spare);
}

// An absent rule and a rule without a procedure both take one word; the fixed part of a builder's
// size covers that word, and RULE_PROC_EXTRA covers what a procedure adds.
void put_rule(writer *w, const vrx_conflict_rule *r) {
  if (r == nullptr) {
    put16(w, 0);
    return;
  }
  put16(w, r->type);
  if (r->type == VRX_RULE_PROCEDURE) {
    put_str(w, r->procedure, VRX_STR_DIR);
    put16(w, r->mode);
  }
}

// Sizing and lower-casing use this same test, which accepts an absent rule; it has to match the
// condition in put_rule, or the reserved size and the bytes written drift apart.
bool is_procedure(const vrx_conflict_rule *r) {
  return r != nullptr && r->type == VRX_RULE_PROCEDURE;
}

// Allocates the zero-filled payload of size bytes: 0 or 48.
int32_t start(writer *w, unsigned char **out, int32_t *len, int64_t size) {
  // calloc(0) may give null: keep one byte so that an empty payload is a
  // buffer too.
  w->buf = static_cast<unsigned char *>(calloc(static_cast<size_t>(size > 0 ? size : 1), 1));
  w->pos = 0;
  // On this path *out and *len are left as the caller had them.
  if (w->buf == nullptr) return VRX_NO_MEMORY;
  *out = w->buf;
  *len = static_cast<int32_t>(size);
  return VRX_OK;
}

int32_t name_count(const vrx_name_node *list) {
  int32_t n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

// Writes no count; the builder puts the count word first, from name_count on the same list.
void put_names(writer *w, const vrx_name_node *list) {
  for (; list != nullptr; list = list->next) put_str(w, list->name, VRX_STR_NAME);
}

// Size of the participate-group payload, sized by the names' own lengths:
// header, action and count words, then the length word and the text of each
// name. With index given, the count stops at the first name that takes the
// size past VRX_PAYLOAD_MAX and *index is its 1-based position.
int64_t group_payload_size(const char *name, const vrx_name_node *list, int32_t *index) {
  // The last 4 are the action and count words. Group "g" with names "r1" and "r22" gives 10, then
  // 15, then 21.
  int64_t size = 2 + 2 + str_len(name, VRX_STR_NAME) + 4;
  int32_t at = 0;
  for (const vrx_name_node *n = list; n != nullptr; n = n->next) {
    ++at;
    size += 2 + str_len(n->name, VRX_STR_NAME);
    // The fit check passes index and may get a partial sum, which is already over the limit; the
    // builder passes null and gets the full sum.
    if (index != nullptr && size > VRX_PAYLOAD_MAX) {
      *index = at;
      break;
    }
  }
  return size;
}

// Lower-cases the primary rule's procedure name in the API's copy.
void lower_primary(vrx_repl_def *def) {
  // Changes the record behind def, so the caller sees the lower-cased name after the build.
  if (is_procedure(def->primary)) vrx_lower_procedure(loc_client_locale, def->primary->procedure);
}

}  // namespace

int32_t vrx_send_command(int32_t command, const unsigned char *payload, int32_t len,
                         int32_t *index) {
  vrx_sql.put_int16(VRX_MSG_TYPE);
  vrx_sql.put_int16(command);
  vrx_sql.put_len16(len);
  // Stands in for a null payload, so that put_bytes gets a valid pointer along with the zero
  // length.
  static const unsigned char none = 0;
  vrx_sql.put_bytes(payload != nullptr ? payload : &none, static_cast<uint32_t>(len));
  vrx_sql.flush();
  // The cast restores the sign of a 16-bit word: 0xFFFD becomes -3.
  const int32_t result = static_cast<int16_t>(vrx_sql.get_int16());
  // Read even when index is null, since the word would otherwise be taken as the result of the
  // next command. The mask keeps the value in 0..65535.
  const int32_t at = vrx_sql.get_int16() & 0xFFFF;
  if (index != nullptr) *index = at;
  return result;
}

void vrx_put_int32(unsigned char *p, int32_t value) {
  // Shifting an unsigned copy avoids sign extension: -2 is stored as FF FF FF FE.
  const uint32_t v = static_cast<uint32_t>(value);
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// The sum is 64-bit so that a long list can't wrap it before it is compared with the limit. A
// select of 15 characters counts as 98.
int64_t vrx_participants_size(const vrx_participant *list, int32_t *count) {
  int64_t size = 0;
  int32_t n = 0;
  for (; list != nullptr; list = list->next) {
    ++n;
    size += PART_FIXED + static_cast<int64_t>(strnlen(list->select, sizeof list->select));
  }
  if (count != nullptr) *count = n;
  return size;
}

void vrx_put_participants(unsigned char *buf, int32_t *pos, const vrx_participant *list) {
  // A second writer over the caller's buffer; its position is copied back at the end, so the
  // caller can go on writing right behind the last participant.
  writer w{buf, *pos};
  for (; list != nullptr; list = list->next) {
    put32(&w, static_cast<int32_t>(list->mode));
    put_str(&w, list->database, VRX_STR_NAME);
    put_str(&w, list->server, VRX_STR_NAME);
    put_str(&w, list->owner, VRX_STR_OWNER);
    put_str(&w, list->table, VRX_STR_NAME);
    put_str(&w, list->select, VRX_STR_SELECT);
  }
  *pos = w.pos;
}

// Must use the same per-node sum as vrx_participants_size. The position is stored only on failure,
// so index must not be null and keeps its old value when the list fits.
int32_t vrx_participants_fit(int32_t base, const vrx_participant *list, int32_t *index) {
  int64_t size = base;
  int32_t at = 0;
  for (; list != nullptr; list = list->next) {
    ++at;
    size += PART_FIXED + static_cast<int64_t>(strnlen(list->select, sizeof list->select));
    // The count travels in 16 bits too, though at 83 bytes or more per participant the size limit
    // is reached first.
    if (size > VRX_PAYLOAD_MAX || at > 0xFFFF) {
      *index = at;
      return 0;
    }
  }
  return 1;
}

int32_t vrx_names_fit(int32_t base, const vrx_name_node *list, int32_t *index) {
  int64_t size = base;
  int32_t at = 0;
  for (; list != nullptr; list = list->next) {
    ++at;
    // The full 21 bytes count even for a short name, because the name-list and define-group
    // builders reserve that much. With base 39, 3118 names give 65517 and one more passes the
    // limit.
    size += 2 + VRX_STR_NAME;
    if (size > VRX_PAYLOAD_MAX) {
      *index = at;
      return 0;
    }
  }
  return 1;
}

int32_t vrx_build_define_repl(unsigned char **out, int32_t *len, const char *name,
                              int32_t call_flags, const vrx_participant *list,
                              vrx_repl_def *def) {
  const bool with_list = (call_flags & VRX_CALL_PARTICIPANTS) != 0;
  int32_t count = 0;
  // 23 header, 4 call flags, 2 count, 4 definition flags, 2 for each of the two rule words and 10
  // for the schedule.
  int64_t size = 47;
  if (with_list) size += vrx_participants_size(list, &count);
  if (is_procedure(def->primary)) size += RULE_PROC_EXTRA;
  if (is_procedure(def->secondary)) size += RULE_PROC_EXTRA;
  writer w;
  if (int32_t r = start(&w, out, len, size)) return r;
  put_header(&w, name);
  put32(&w, call_flags);
  put16(&w, count);
  // Without the call flag a given list is ignored: it adds nothing to the size and the count stays
  // 0.
  if (with_list) vrx_put_participants(w.buf, &w.pos, list);
  put32(&w, static_cast<int32_t>(def->flags));
  // Has to come before put_rule, which copies the name into the payload.
  lower_primary(def);
  put_rule(&w, def->primary);
  put_rule(&w, def->secondary);
  put_sched(&w, def->schedule);
  return VRX_OK;
}

int32_t vrx_build_modify_repl(unsigned char **out, int32_t *len, const char *name,
                              vrx_repl_def *def) {
  // The secondary procedure reserves two bytes more than it takes, as the
  // server expects the length of this payload.
  int64_t size = 41;
  if (is_procedure(def->primary)) size += RULE_PROC_EXTRA;
  if (is_procedure(def->secondary)) size += RULE_PROC_EXTRA + 2;
  writer w;
  if (int32_t r = start(&w, out, len, size)) return r;
  put_header(&w, name);
  // Here the schedule follows the name directly, while define replicate writes it last; the two
  // layouts are not interchangeable.
  put_sched(&w, def->schedule);
  put32(&w, static_cast<int32_t>(def->flags));
  lower_primary(def);
  put_rule(&w, def->primary);
  put_rule(&w, def->secondary);
  return VRX_OK;
}

int32_t vrx_build_name_list(unsigned char **out, int32_t *len, const char *name,
                            const vrx_name_node *list) {
  const int32_t count = name_count(list);
  writer w;
  // For "r1" with names "a" and "bb" 67 bytes are reserved and 18 written; the other 49 stay zero
  // and are part of the length.
  if (int32_t r = start(&w, out, len, 25 + 21 * static_cast<int64_t>(count))) return r;
  put_header(&w, name);
  put16(&w, count);
  put_names(&w, list);
  return VRX_OK;
}

int32_t vrx_build_name_only(unsigned char **out, int32_t *len, const char *name) {
  writer w;
  if (int32_t r = start(&w, out, len, HEADER_MAX)) return r;
  put_header(&w, name);
  return VRX_OK;
}

int32_t vrx_build_participate_repl(unsigned char **out, int32_t *len, const char *name,
                                   int32_t action, const vrx_participant *list) {
  int32_t count = 0;
  const int64_t size = 27 + vrx_participants_size(list, &count);
  writer w;
  if (int32_t r = start(&w, out, len, size)) return r;
  put_header(&w, name);
  put16(&w, action);
  put16(&w, count);
  vrx_put_participants(w.buf, &w.pos, list);
  return VRX_OK;
}

int32_t vrx_build_modify_replmode(unsigned char **out, int32_t *len, const char *name,
                                  const vrx_participant *list) {
  int32_t count = 0;
  // The same 27 as for participate replicate, but with no action word to write, so at least two
  // zero bytes remain at the end.
  const int64_t size = 27 + vrx_participants_size(list, &count);
  writer w;
  if (int32_t r = start(&w, out, len, size)) return r;
  put_header(&w, name);
  put16(&w, count);
  vrx_put_participants(w.buf, &w.pos, list);
  return VRX_OK;
}

int32_t vrx_build_serv_def(unsigned char **out, int32_t *len, const char *name,
                           const vrx_serv_def *def) {
  writer w;
  if (int32_t r = start(&w, out, len, SERV_DEF_SIZE)) return r;
  put_header(&w, name);
  // The high flags form the upper byte: 1 and 0x7F give 0x017F.
  put16(&w, def->high_flags * 256 + def->flags);
  // The items carry no tag, so the flags word alone tells which ones follow, and their order is
  // fixed. A queue pointer is followed only when its bit is set and must then be non-null.
  if (def->flags & VRX_SERV_IDLE) put16(&w, def->idle);
  if (def->flags & VRX_SERV_SENDQ) put_str(&w, def->send_queue->name, VRX_STR_NAME);
  if (def->flags & VRX_SERV_RECVQ) put_str(&w, def->recv_queue->name, VRX_STR_NAME);
  if (def->flags & VRX_SERV_ATSDIR) put_str(&w, def->ats_dir, VRX_STR_DIR);
  if (def->flags & VRX_SERV_RISDIR) put_str(&w, def->ris_dir, VRX_STR_DIR);
  if (def->flags & VRX_SERV_SYNC) put_str(&w, def->sync_server, VRX_STR_NAME);
  return VRX_OK;
}

int32_t vrx_build_modify_servmode(unsigned char **out, int32_t *len, const char *name,
                                  int32_t mode) {
  writer w;
  if (int32_t r = start(&w, out, len, 27)) return r;
  put_header(&w, name);
  put32(&w, mode);
  return VRX_OK;
}

int32_t vrx_group_names_fit(const char *name, const vrx_name_node *list, int32_t *index) {
  return group_payload_size(name, list, index) <= VRX_PAYLOAD_MAX;
}

int32_t vrx_build_participate_group(unsigned char **out, int32_t *len, const char *name,
                                    int32_t action, const vrx_name_node *list) {
  writer w;
  // Sized exactly by the names, so no zero bytes trail the last one; the list must stay the same
  // between sizing and writing.
  if (int32_t r = start(&w, out, len, group_payload_size(name, list, nullptr))) return r;
  put_header(&w, name);
  put16(&w, action);
  put16(&w, name_count(list));
  put_names(&w, list);
  return VRX_OK;
}

int32_t vrx_build_define_group(unsigned char **out, int32_t *len, const char *name,
                               int32_t flags, const vrx_name_node *list,
                               const vrx_schedule *schedule) {
  const int32_t count = name_count(list);
  writer w;
  // 23 header, 4 flags, 2 count and 10 schedule make the 39; an absent schedule still takes its 10
  // bytes.
  if (int32_t r = start(&w, out, len, 39 + 21 * static_cast<int64_t>(count))) return r;
  put_header(&w, name);
  put32(&w, flags);
  put16(&w, count);
  put_names(&w, list);
  put_sched(&w, schedule);
  return VRX_OK;
}

int32_t vrx_build_modify_group(unsigned char **out, int32_t *len, const char *name,
                               int32_t flags, const vrx_schedule *schedule) {
  writer w;
  if (int32_t r = start(&w, out, len, 37)) return r;
  put_header(&w, name);
  put32(&w, flags);
  put_sched(&w, schedule);
  return VRX_OK;
}

int32_t vrx_build_prune_errors(unsigned char **out, int32_t *len, const datetime_value *from,
                               const datetime_value *to, int32_t flag) {
  // The packed form takes one byte more than the digit count: six digits give 7 bytes, none gives
  // 1.
  const int32_t from_len = from->dec.count + 1;
  const int32_t to_len = to != nullptr ? to->dec.count + 1 : 0;
  writer w;
  // The 10 are five words: the leading 4, two lengths, the bound marker and the flag. Without an
  // upper bound its length word is not written, so the payload ends in two zero bytes.
  if (int32_t r = start(&w, out, len, from_len + to_len + 10)) return r;
  put16(&w, 4);
  put16(&w, from_len);
  dec_to_packed(&from->dec, w.buf + w.pos, from_len);
  w.pos += from_len;
  put16(&w, to != nullptr ? 1 : 0);
  if (to != nullptr) {
    put16(&w, to_len);
    dec_to_packed(&to->dec, w.buf + w.pos, to_len);
    w.pos += to_len;
  }
  put16(&w, flag);
  return VRX_OK;
}

int32_t vrx_build_error_ref(unsigned char **out, int32_t *len, const char *name,
                            int32_t sequence) {
  writer w;
  if (int32_t r = start(&w, out, len, 2 + 2 + str_len(name, VRX_STR_NAME) + 4)) return r;
  put_header(&w, name);
  put32(&w, sequence);
  return VRX_OK;
}

int32_t vrx_build_move_errortab(unsigned char **out, int32_t *len, const char *name,
                                int32_t flag) {
  writer w;
  if (int32_t r = start(&w, out, len, 25)) return r;
  put_header(&w, name);
  put16(&w, flag);
  return VRX_OK;
}

void vrx_lower_procedure(qz_locale *loc, char *name) {
  if (loc == nullptr) return;
  // A locale with a map is handled byte by byte; the map is indexed by unsigned values, so bytes
  // above 0x7F stay in 0..255.
  if (loc->lower_map != nullptr) {
    for (unsigned char *p = reinterpret_cast<unsigned char *>(name); *p != 0; ++p)
      *p = loc->lower_map[*p];
    return;
  }
  // Multibyte: one character at a time, so that no trail byte is ever read
  // as a character of its own; a partner of another length would move the
  // rest of the name and is not taken.
  char *p = name;
  while (*p != 0) {
    char lower[8];
    // A positive result packs two counts: bytes read above the low byte, bytes written in it. Two
    // read and two written is 0x0202.
    const int32_t r = __qz_im_tomlower(loc, lower, p);
    const int32_t written = r > 0 ? r & 0xFF : 0;
    const int32_t read = r > 0 ? r >> 8 : 0;
    // Moving on by one byte keeps the loop from standing still on a byte that can't be converted.
    if (read <= 0) {
      ++p;  // invalid byte: left as it is
      continue;
    }
    if (written == read) memcpy(p, lower, static_cast<size_t>(read));
    p += read;
  }
}
