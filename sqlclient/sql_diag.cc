// SQLSTATE and diagnostics (see sql_diag.h).
#include "sqlclient/sql_diag.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/msgcat.h"
#include "runtime/rt_tls.h"

namespace {

// Builds the diagnostics of the current statement in a record list that hangs off rt_state, and
// turns status codes into SQLSTATE texts. A statement starts with diag_reset, warnings are then
// added one at a time, and diag_rebuild fits the final status code into the list. The rebuild
// reads the code from the status cell, so a caller can pass it a code through that cell alone. The
// SQLSTATE of a code comes from a mapping table that is loaded on first need and kept in the
// thread's block.
const char k_no_state[6] = "ZQ000";

void copy_state(char *dst, const char *src) {
  memcpy(dst, src, 5);
  dst[5] = '\0';
}

// The state's names into a record, whole. The first record keeps them from
// one statement to the next: while the state's names are those it was given
// last (rt_state's names_serial), its bytes are already what the copy
// would write.
void copy_names(diag_record *r, rt_state *st) {
  const bool first = r == st->diags->first;
  // The count is stored plus one, so that 0 can mean that the names held are unknown. In a
  // zero-filled state names_serial is 0 and held is 1, and the first copy therefore takes place.
  const uint32_t held = st->names_serial + 1;
  if (first && st->diag_first_names == held) return;
  memcpy(r->server_name, st->server_name, sizeof r->server_name);
  memcpy(r->connection_name, st->connection_name, sizeof r->connection_name);
  r->server_name[sizeof r->server_name - 1] = '\0';
  r->connection_name[sizeof r->connection_name - 1] = '\0';
  if (first) st->diag_first_names = held;
}

void copy_message(diag_record *r, const rt_state *st) {
  if (st->status->message[0] == '\0') {  // most statements leave none
    r->message[0] = '\0';
    return;
  }
  size_t n = strnlen(st->status->message, sizeof st->status->message - 1);
  memcpy(r->message, st->status->message, n);
  r->message[n] = '\0';
}

// Header and records share one block, so a single free releases both. The zero fill gives count 0
// and empty texts; null means no memory.
diag_list *make_list(int32_t room) {
  void *block = calloc(1, sizeof(diag_list) + sizeof(diag_record) * static_cast<size_t>(room));
  if (!block) return nullptr;
  diag_list *l = static_cast<diag_list *>(block);
  l->first = reinterpret_cast<diag_record *>(l + 1);
  return l;
}

struct warning_msgno {
  const char *state;
  int32_t msgno;
};
const warning_msgno k_warning_msgnos[] = {
    {"01000", 36001}, {"01003", 36003}, {"01004", 36004}, {"01006", 36006}, {"01007", 36117},
    {"01I01", 36106}, {"01I03", 36108}, {"01I04", 36109}, {"01I05", 36110}, {"01I06", 36112},
    {"01I07", 36111}, {"01I08", 36113}, {"01I09", 36114},
};

// Warning SQLSTATEs by bit, DATABASE class first.
const char *const k_bit_states[6][2] = {
    {"01I01", "01006"}, {"01I03", "01003"}, {"01I04", "01007"},
    {"01I05", "01I05"}, {"01I06", "01I06"}, {"01I10", "01I11"},
};

uint32_t get32(const unsigned char *p) {
  // The casts come before the shifts because a first byte of 0x80 or more would overflow a signed
  // int. FF FF FF F9 gives 0xFFFFFFF9, which a cast to int32_t turns into -7.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

extern "C" void diag_fail(int32_t code, rt_state *st) {
  st->status->code = code;
  *st->status_cell = code;
  copy_state(st->sqlstate, k_no_state);
}

extern "C" void diag_reset(rt_state *st) {
  copy_state(st->sqlstate, "00000");
  // Both marks of a DATABASE-class statement go back to off here, so a caller has to set them
  // after the reset.
  st->options = static_cast<uint8_t>(st->options & ~RT_OPT_DB_STATEMENT);
  st->conn_statement = 0;
  if (!st->diags) {
    st->diags = make_list(DIAG_INITIAL_ROOM);
    if (!st->diags) {
      diag_fail(SQL_E_NOMEM, st);
      return;
    }
    st->diag_capacity = DIAG_INITIAL_ROOM;
  }
  // The block and the first record's names are kept for reuse; the emptied state stops the last
  // statement's warning from being taken for a pending one.
  st->diags->count = 0;
  st->diags->first[0].sqlstate[0] = '\0';
}

extern "C" int32_t diag_reserve(rt_state *st) {
  if (!st->diags) return -1;
  if (st->diags->count + 1 <= st->diag_capacity) return 0;
  const int32_t room = st->diag_capacity + DIAG_GROW;
  diag_list *l = make_list(room);
  if (!l) {
    diag_fail(SQL_E_NOMEM, st);
    return -1;
  }
  // Only the count is taken from the old header, because first has to point into the new block.
  // Record pointers obtained before the list grew are invalid afterwards.
  l->count = st->diags->count;
  memcpy(l->first, st->diags->first, sizeof(diag_record) * static_cast<size_t>(st->diag_capacity));
  free(st->diags);
  st->diags = l;
  st->diag_capacity = room;
  return 0;
}

extern "C" void diag_mark_db_statement(rt_state *st) { st->options |= RT_OPT_DB_STATEMENT; }

extern "C" int32_t diag_add_warning(const char *sqlstate, rt_state *st) {
  if (diag_reserve(st) != 0) return -1;
  diag_list *l = st->diags;
  for (int32_t i = 0; i < l->count; ++i)
    if (strncmp(l->first[i].sqlstate, sqlstate, 5) == 0) return 0;
  if (st->status->code == 0 && strcmp(st->sqlstate, "00000") == 0) {
    // The statement's first warning: it becomes the SQLSTATE and the first
    // record. It is counted, so that a second warning lands after it.
    diag_record *r = &l->first[0];
    copy_state(r->sqlstate, sqlstate);
    r->code = 0;
    copy_names(r, st);
    copy_state(st->sqlstate, sqlstate);
    if (l->count == 0) l->count = 1;
    return 0;
  }
  diag_record *r = &l->first[l->count];
  memset(r, 0, sizeof *r);
  // With the old mark left in place copy_names would skip the copy and the record would keep empty
  // names.
  if (l->count == 0) st->diag_first_names = 0;  // its names were cleared
  copy_state(r->sqlstate, sqlstate);
  copy_names(r, st);
  l->count++;
  return 0;
}

// Bits are taken from the lowest up, so the lowest one set supplies the SQLSTATE of a statement
// that has none yet. Bits 0x25 on a DATABASE statement add "01I01", "01I04" and "01I10" in that
// order.
extern "C" int32_t diag_warnings_from_flags(int32_t bits, rt_state *st) {
  const int column = ((st->options & RT_OPT_DB_STATEMENT) || st->conn_statement) ? 0 : 1;
  for (int i = 0; i < 6; ++i)
    if (bits & (1 << i))
      if (diag_add_warning(k_bit_states[i][column], st) != 0) return -1;
  return 0;
}

extern "C" int32_t diag_warning_by_kind(int32_t kind) {
  rt_state *st = rt_state_get();
  if (!st) return -1;
  switch (kind) {
    case 1: return diag_add_warning("01004", st);
    case 3: return diag_add_warning("01I09", st);
    case 4: return diag_add_warning("01I07", st);
    case 5: return diag_add_warning("01I08", st);
    default: return 0;
  }
}

namespace {

__attribute__((noinline)) int32_t rebuild_list(rt_state *st);

}  // namespace

extern "C" int32_t diag_rebuild(rt_state *st) {
  // Most statements end with code 0, no warning and no message: one record
  // with code 0 and the names it already holds.
  diag_list *l = st->diags;
  if (l && l->count == 0 && *st->status_cell == 0 && st->diag_capacity > 0 &&
      st->diag_first_names == st->names_serial + 1 && st->status->message[0] == '\0') {
    diag_record *r = &l->first[0];
    r->code = 0;
    r->message[0] = '\0';
    l->count = 1;
    return 0;
  }
  return rebuild_list(st);
}

namespace {

int32_t rebuild_list(rt_state *st) {
  if (!st->diags) return -1;
  if (st->diags->count >= st->diag_capacity && diag_reserve(st) != 0) return -1;
  diag_list *l = st->diags;
  const int32_t code = *st->status_cell;
  if (code == 0 && l->count > 0) {
    for (int32_t i = 0; i < l->count; ++i) copy_names(&l->first[i], st);
    return 0;
  }
  if (code != 0 && l->count > 0 && strncmp(l->first[0].sqlstate, "01", 2) == 0) {
    diag_record *r = &l->first[0];
    copy_names(r, st);
    r->code = code;
    // A text that does not start with "01" keeps a following diag_add_secondary from taking this
    // record for a warning and overwriting the error.
    copy_state(r->sqlstate, "00000");
    copy_message(r, st);
    l->count = 1;
    return 0;
  }
  // A record left by an earlier rebuild with code 0 is filled in here, so that the error does not
  // get a second record behind it.
  if (code != 0 && l->count > 0 && l->first[l->count - 1].code == 0) {
    diag_record *r = &l->first[l->count - 1];
    copy_names(r, st);
    r->code = code;
    copy_message(r, st);
    return 0;
  }
  // An error in an empty list lands here, and so does a secondary code: -25580 followed by 104
  // leaves two records.
  diag_record *r = &l->first[l->count];
  copy_names(r, st);
  r->code = code;
  copy_message(r, st);
  l->count++;
  return 0;
}

}  // namespace

extern "C" int32_t diag_set_sqlstate(rt_state *st) {
  if (!st->diags) diag_reset(st);
  const char *rec_state = st->diags ? st->diags->first[0].sqlstate : "";
  char out[6];
  diag_state_for_code(out, st->status->code, rec_state);
  copy_state(st->sqlstate, out);
  return rt_tls()->sqlstate_loaded ? 0 : -1;
}

extern "C" int32_t diag_state_for_code(char *out, int32_t code, const char *record_state) {
  rt_tls_block *t = rt_tls();
  if (!t->sqlstate_loaded) {
    sqlstate_entry *table = nullptr;
    int32_t count = 0;
    if (sqlstate_map_load(&table, &count) != 0) {
      copy_state(out, k_no_state);
      return -1;
    }
    t->sqlstate_table = table;
    t->sqlstate_count = count;
    t->sqlstate_loaded = 1;
  }
  const auto *table = static_cast<const sqlstate_entry *>(t->sqlstate_table);
  // Code 0 is looked up as well, so the table must list it for a pending warning's text to be
  // used.
  int32_t i = sqlstate_map_find(code, t->sqlstate_count, table);
  if (i < 0) {
    copy_state(out, k_no_state);
    return 0;
  }
  if (code != 0 || !record_state || record_state[0] == '\0') {
    copy_state(out, table[i].sqlstate);
    return table[i].msgno;
  }
  copy_state(out, record_state);
  // The number comes from k_warning_msgnos: "01I03" gives 36108, and a state that is not in that
  // table gives -1.
  return sqlstate_warning_msgno(record_state);
}

extern "C" int32_t sqlstate_map_find(int32_t code, int32_t count, const sqlstate_entry *table) {
  if (count <= 0 || !table) return -1;
  if (count > SQLSTATE_MAP_MAX) count = SQLSTATE_MAP_MAX;
  int16_t low = 0;
  int16_t high = static_cast<int16_t>(count - 1);
  // The codes descend, so a middle code that is too small moves the search to the lower indices.
  // For -7 in {5, 0, -7} the middle is 1, its code 0 is larger, low becomes 2 and index 2 matches.
  while (high >= low) {
    const int16_t middle = static_cast<int16_t>(low + (high - low) / 2);
    if (table[middle].code == code) return middle;
    if (table[middle].code < code) {
      high = static_cast<int16_t>(middle - 1);
    } else {
      low = static_cast<int16_t>(middle + 1);
    }
  }
  return -1;
}

extern "C" int32_t sqlstate_map_read(FILE *f, sqlstate_entry **table, int32_t *count) {
  unsigned char head[SQLSTATE_HEADER_BYTES];
  if (fread(head, 1, 6, f) != 6 || memcmp(head, "quor00", 6) != 0) return SQL_E_MAP_MAGIC;
  if (fread(head + 6, 1, 4, f) != 4) return SQL_E_MAP_MAGIC;
  uint32_t announced = get32(head + 6);
  if (announced > SQLSTATE_MAP_MAX) announced = SQLSTATE_MAP_MAX;
  // The allocation follows what the file can hold, not the announced count.
  uint32_t room = announced;
  long here = ftell(f);
  if (here >= 0 && fseek(f, 0, SEEK_END) == 0) {
    long end = ftell(f);
    if (end >= here) {
      // A file of 42 bytes with three records announced holds (42 - 10) / 13 = 2 whole ones, so
      // room drops from 3 to 2.
      const uint64_t held = static_cast<uint64_t>(end - here) / SQLSTATE_RECORD_BYTES;
      if (held < room) room = static_cast<uint32_t>(held);
    }
    if (fseek(f, here, SEEK_SET) != 0) return SQL_E_MAP_MISSING;
  }
  // Room 0 still allocates one entry, so that null means no memory and an empty table has an
  // address to free.
  sqlstate_entry *t = static_cast<sqlstate_entry *>(calloc(room ? room : 1, sizeof(sqlstate_entry)));
  if (!t) return SQL_E_NOMEM;
  uint32_t n = 0;
  unsigned char rec[SQLSTATE_RECORD_BYTES];
  while (n < room && fread(rec, 1, sizeof rec, f) == sizeof rec) {
    t[n].code = static_cast<int32_t>(get32(rec));
    t[n].msgno = static_cast<int32_t>(get32(rec + 4));
    memcpy(t[n].sqlstate, rec + 8, 5);
    t[n].sqlstate[5] = '\0';
    ++n;
  }
  *table = t;
  *count = static_cast<int32_t>(n);
  return 0;
}

extern "C" int32_t sqlstate_map_load(sqlstate_entry **table, int32_t *count) {
  const char *path = msgcat_find_file("quormsg.pam");
  if (!path || path[0] == '\0') return SQL_E_MAP_MISSING;
  FILE *f = fopen(path, "rb");
  if (!f) return SQL_E_MAP_MISSING;
  int32_t r = sqlstate_map_read(f, table, count);
  fclose(f);
  return r;
}

extern "C" int32_t sqlstate_warning_msgno(const char *sqlstate) {
  for (const auto &w : k_warning_msgnos)
    if (strncmp(w.state, sqlstate, 5) == 0 && strlen(sqlstate) >= 5) return w.msgno;
  return -1;
}

void sqlstate_map_forget_for_tests() {
  rt_tls_block *t = rt_tls();
  free(t->sqlstate_table);
  t->sqlstate_table = nullptr;
  t->sqlstate_count = 0;
  t->sqlstate_loaded = 0;
}
