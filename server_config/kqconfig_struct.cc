// Structured configuration values as the line parser sees them (see
// kqconfig_struct.h).
#include "server_config/kqconfig_struct.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "net/sqlhosts.h"
#include "runtime/env_settings.h"
#include "server_config/kqconfig.h"
#include "server_config/kqmsg.h"
#include "server_config/msgsrv.h"

namespace {

// A pair as stored, after cutting, so lookups compare the cut texts and never the longer
// originals.
struct langmap_pair {
  char language[KQCONFIG_LANGMAP_TEXT + 1];
  char map[KQCONFIG_LANGMAP_TEXT + 1];
};

// The table lives outside kqconfig_rec, so its pairs outlast the record being read and stay until
// kqconfig_langmap_clear. Entries from g_langmap_count upwards hold nothing valid.
langmap_pair g_langmap[KQCONFIG_LANGMAP_MAX];
int32_t g_langmap_count;

// Copies the shortest of n bytes, the text limit and the distance to the NUL. The n bound lets a
// caller take the part of a value before its "-", which has no NUL of its own. dst must have room
// for KQCONFIG_LANGMAP_TEXT + 1 bytes.
void copy_cut(char *dst, const char *src, size_t n) {
  size_t len = strnlen(src, n < (size_t)KQCONFIG_LANGMAP_TEXT ? n : (size_t)KQCONFIG_LANGMAP_TEXT);
  memcpy(dst, src, len);
  dst[len] = '\0';
}

// Cuts a longer text to size - 1 characters and always ends it with a NUL. size must be at least
// 1, because 0 - 1 wraps to a huge unsigned length.
void copy_text(char *dst, size_t size, const char *src) {
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

int32_t idx(const char *name) { return kqconfig_param_index(name); }

// The numbers of a NETTYPE field: strtol with base 0; an empty field is -1;
// the number must end at "," or the end of the value and be at least -1.
bool nettype_number(const char **p, int32_t *out) {
  // The scan uses a local pointer, so a refusal leaves the caller's position and number untouched.
  // From ",0x10,CPU" the first call yields -1 and moves to "0x10,CPU"; the second yields 16 and
  // leaves "CPU".
  const char *s = *p;
  if (*s == ',' || *s == '\0') {
    *out = -1;
  } else {
    char *end;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    long v = strtol(s, &end, 0);
    // "end == s" means no digits were found, and the test of *end refuses a tail as in "1x". Where
    // long has 32 bits, ERANGE is the sole sign of a number that is too large.
    if (end == s || (*end != ',' && *end != '\0') || v < -1 || v > INT32_MAX || errno == ERANGE) return false;
    *out = (int32_t)v;
    s = end;
  }
  // The separator is consumed here, so "soctcp,1" and "soctcp,1," both leave an empty rest, which
  // the next call reads as not set.
  if (*s == ',') s++;
  *p = s;
  return true;
}

// Message `number` of VPCLASS parsing on standard error and to the message
// service, with the class name and, for 19576, the limit.
void vp_console(int32_t number, const char *name, const char *builtin) {
  // The argument letters must agree with the values passed below: 19576 takes a string and an int,
  // the other numbers just the string.
  std::string fmt = std::string(kqmsg_text(number, number == 19576 ? "sd" : "s", builtin)) + "\n";
  if (number == 19576)
    msgsrv_console(kqfile_std(2), fmt.c_str(), name, KQCONFIG_ALIAS_SIZE - 1);
  else
    msgsrv_console(kqfile_std(2), fmt.c_str(), name);
}

// Message of the VPCLASS read step on standard error.
void vp_refuse(int32_t number, const char *name, const char *builtin) {
  // Without a name the text is printed through "%s", so a percent sign in it is not taken as a
  // conversion.
  const char *text = kqmsg_text(number, name ? "s" : "", builtin);
  if (name)
    kqfile_printf(kqfile_std(2), text, name);
  else
    kqfile_printf(kqfile_std(2), "%s", text);
  kqfile_printf(kqfile_std(2), "\n");
}

const char k_16755[] = "Virtual processor class %s is defined more than once.";
const char k_19570[] = "A cpu VPCLASS cannot be combined with NUMCPUVPS, NOAGE, AFF_SPROC or AFF_NPROCS.";
const char k_19571[] = "An aio VPCLASS cannot be combined with NUMAIOVPS.";

// Each parse writes straight into the slot at the current count, and the count rises only after
// success, so a refused value leaves a slot that no reader counts.
int32_t read_nettype(const char *value, kqconfig_rec *rec) {
  if (rec->conn_count < KQCONFIG_NETTYPE_MAX) {
    int32_t i = rec->conn_count;
    if (kqconfig_parse_nettype(0, value, &rec->conn[i], &rec->conn_poll[i], &rec->conn_conns[i],
                               &rec->conn_class[i], rec) != 0) {
      kqfile_printf(kqfile_std(2), kqmsg_text(1531, "s", "Illegal NETTYPE value %s."), value);
      kqfile_printf(kqfile_std(2), "\n");
      return -1;
    }
    rec->conn_extra[i] = -2;
    rec->conn_count++;
  }
  if (rec->proto_count < KQCONFIG_NETTYPE_MAX) {
    int32_t i = rec->proto_count;
    if (kqconfig_parse_nettype(0, value, &rec->proto[i], &rec->proto_poll[i], &rec->proto_conns[i],
                               &rec->proto_class[i], rec) != 0)
      return -1;
    // Protocol bits follow the parameter bits in the same mask; soctcp, at position 6, sets
    // KQCONFIG_PARAM_COUNT + 6. A protocol outside the list keeps its table entry but sets no bit.
    for (int32_t p = 0; p < KQCONFIG_PROTOCOL_COUNT; p++)
      if (strcmp(rec->proto[i].protocol, kqconfig_protocols[p]) == 0)
        kqconfig_set_bit(rec->seen, KQCONFIG_PARAM_COUNT + p);
    rec->proto_count++;
  }
  return 0;
}

// The class is built in a local and appended last, after the checks have passed, so a refused line
// changes nothing in rec.
int32_t read_vpclass(const char *value, kqconfig_rec *rec) {
  kqconfig_vpclass e;
  if (kqconfig_parse_vpclass(value, &e) != 0) return -1;
  if (rec->vpclass_count >= KQCONFIG_VPCLASS_MAX) {
    vp_refuse(19568, nullptr, "Too many VPCLASS lines (at most 128).");
    return -1;
  }
  // This must come before the cpu and aio tests. The first cpu class marks NUMCPUVPS as seen, so a
  // second one would otherwise be reported as 19570 instead of 16755.
  for (int32_t i = 0; i < rec->vpclass_count; i++) {
    if (strcmp(rec->vpclass[i].name, e.name) == 0) {
      vp_refuse(16755, e.name, k_16755);
      return -1;
    }
  }
  if (strcmp(e.name, "cpu") == 0) {
    for (const char *p : {"NUMCPUVPS", "NOAGE", "AFF_SPROC", "AFF_NPROCS"})
      if (kqconfig_bit(rec->seen, idx(p))) {
        vp_refuse(19570, nullptr, k_19570);
        return -1;
      }
    rec->numcpuvps = e.num;
    kqconfig_set_bit(rec->seen, idx("NUMCPUVPS"));
  } else if (strcmp(e.name, "aio") == 0) {
    if (kqconfig_bit(rec->seen, idx("NUMAIOVPS"))) {
      vp_refuse(19571, nullptr, k_19571);
      return -1;
    }
    rec->numaiovps = e.num;
    kqconfig_set_bit(rec->seen, idx("NUMAIOVPS"));
  }
  rec->vpclass[rec->vpclass_count++] = e;
  return 0;
}

// Sees just the classes read so far, and the match is exact: a class named "CPU" does not count as
// "cpu".
bool has_class(const kqconfig_rec *rec, const char *name) {
  for (int32_t i = 0; i < rec->vpclass_count; i++)
    if (strcmp(rec->vpclass[i].name, name) == 0) return true;
  return false;
}

}  // namespace

extern "C" const char *const kqconfig_protocols[KQCONFIG_PROTOCOL_COUNT] = {
    "ipcshm", "tlitcp", "tligrp", "tlispx", "tlix25", "tliosi",
    "soctcp", "cpilu6", "applu6", "ipc232", "ipcpip", "ipcstr"};

extern "C" int32_t text_ncase_compare(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    // Going through unsigned char puts bytes above 127 after the letters whether or not char is
    // signed. The folding touches A-Z alone and does not depend on the locale.
    int ca = (unsigned char)a[i], cb = (unsigned char)b[i];
    if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both bytes are equal here, so a NUL ends both texts and n may be larger than either of them.
    if (ca == 0) return 0;
  }
  return 0;
}

extern "C" int32_t sqlhosts_lookup_env_first(int32_t, const char *server, sqlhosts_entry *entry) {
  const char *env = env_get("TAVERLINSQLHOSTS");
  if (env && *env) {
    char machine[19];
    copy_text(machine, sizeof machine, env);
    return sqlhosts_read_entry_on(machine, server, entry);
  }
  return sqlhosts_read_entry(0, server, entry);
}

// The defaults are stored before the value is examined, so the outputs are set even on a refusal.
// They may then be half filled: "soctcp,1,50,cpu" returns -1 with *poll 1 and *conns 50.
extern "C" int32_t kqconfig_parse_nettype(int32_t alias, const char *value, asf_names_rec *entry, int32_t *poll,
                                          int32_t *conns, int32_t *cls, kqconfig_rec *) {
  memset(entry, 0, sizeof *entry);
  memcpy(entry->server_type, "kj", 3);
  entry->version = 60;
  entry->option = -1;
  *poll = *conns = *cls = -1;
  if (!value || !*value) return 0;
  if (alias) {
    sqlhosts_entry e;
    if (sqlhosts_lookup_env_first(0, value, &e) != 0) return -1;
    copy_text(entry->protocol, sizeof entry->protocol, e.suffix);
    *poll = 1;
    *conns = 50;
    return 0;
  }
  const char *comma = strchr(value, ',');
  size_t plen = comma ? (size_t)(comma - value) : strlen(value);
  if (plen < 6) return -1;
  // In "kjsoctcp,,0x10,CPU" plen is 8, so bytes 2 to 7, "soctcp", are taken and the "kj" in front
  // is dropped.
  memcpy(entry->protocol, value + plen - 6, 6);
  entry->protocol[6] = '\0';
  const char *p = comma ? comma + 1 : value + plen;
  if (!nettype_number(&p, poll) || !nettype_number(&p, conns)) return -1;
  if (*p == '\0') return 0;
  // The whole rest of the value is compared, so "cpu" in lower case or "NET," with a trailing
  // comma is refused.
  if (strcmp(p, "CPU") == 0) *cls = 128;
  else if (strcmp(p, "NET") == 0) *cls = 0;
  else if (strcmp(p, "-1") == 0) *cls = -1;
  else return -1;
  return 0;
}

// A field that is not set still writes its comma, which keeps the later fields in place: -1, -1,
// 128 for ipcshm gives "ipcshm,,,CPU", and kqconfig_parse_nettype reads that back to the same
// numbers.
extern "C" int32_t kqconfig_format_nettype(const char *name, char *out, size_t size, const char *protocol,
                                           int32_t poll, int32_t conns, int32_t cls) {
  if (strcmp(name, protocol) != 0) return 0;
  std::string v = protocol;
  v += poll == -1 ? std::string(",") : "," + std::to_string(poll);
  v += conns == -1 ? std::string(",") : "," + std::to_string(conns);
  v += cls == -1 ? "," : cls == 128 ? ",CPU" : ",NET";
  copy_text(out, size, v.c_str());
  return 1;
}

extern "C" int32_t kqconfig_aliases(int32_t direction, char *text, int32_t size, kqconfig_rec *rec) {
  if (direction == KQCONFIG_ALIASES_READ) {
    const char *p = text;
    while (*p == ',' || *p == ':') p++;
    if (!*p) {
      rec->aliases[0][0] = '\0';
      return 0;
    }
    int32_t slot = 0;
    while (slot < KQCONFIG_ALIAS_MAX && *p) {
      size_t n = strcspn(p, ",:");
      // Only the copy is shortened. The scan below still steps over all n characters, so the cut
      // tail does not turn into a name of its own.
      size_t keep = n < (size_t)(KQCONFIG_ALIAS_SIZE - 1) ? n : (size_t)(KQCONFIG_ALIAS_SIZE - 1);
      memcpy(rec->aliases[slot], p, keep);
      rec->aliases[slot][keep] = '\0';
      slot++;
      p += n;
      while (*p == ',' || *p == ':') p++;
    }
    // Ends the list and hides names left by a longer earlier line. When all slots are filled there
    // is no end mark, so readers must also stop at KQCONFIG_ALIAS_MAX.
    if (slot < KQCONFIG_ALIAS_MAX) rec->aliases[slot][0] = '\0';
    return 0;
  }
  std::string joined;
  for (int32_t i = 0; i < KQCONFIG_ALIAS_MAX && rec->aliases[i][0]; i++) {
    if (i) joined += ",";
    joined += rec->aliases[i];
  }
  int32_t limit = size - 1 < KQCONFIG_ALIAS_TEXT ? size - 1 : KQCONFIG_ALIAS_TEXT;
  if (limit < 0) return 0;
  // Ten full names and nine commas make 10 * 18 + 9 = 189 characters, so the cut can fall in the
  // middle of a name.
  if ((int32_t)joined.size() > limit) joined.resize((size_t)limit);
  memcpy(text, joined.c_str(), joined.size() + 1);
  return 0;
}

// The options are gathered first and the ranges checked after the loop, so "max=2,num=4" and
// "num=4,max=2" are refused alike. A class without options gets num 1 and -1 for both max and
// aff_first, meaning not set.
extern "C" int32_t kqconfig_parse_vpclass(const char *value, kqconfig_vpclass *e) {
  memset(e, 0, sizeof *e);
  e->num = 1;
  e->max = -1;
  e->aff_first = -1;
  e->aff_last = 0;
  if (!value) value = "";
  const char *comma = strchr(value, ',');
  size_t nlen = comma ? (size_t)(comma - value) : strlen(value);
  std::string name(value, nlen);
  if (nlen >= (size_t)KQCONFIG_ALIAS_SIZE) {
    vp_console(19576, name.c_str(), "VPCLASS name %s is too long (at most %d characters).");
    return -1;
  }
  memcpy(e->name, name.c_str(), nlen + 1);
  const char *p = comma;
  // p stands on a comma at the top of each round and becomes null after the last option. A
  // trailing comma therefore gives an empty option, which is refused as unknown.
  while (p) {
    p++;
    const char *next = strchr(p, ',');
    std::string opt(p, next ? (size_t)(next - p) : strlen(p));
    if (text_ncase_compare(opt.c_str(), "num=", 4) == 0) {
      e->num = atoi(opt.c_str() + 4);
    } else if (text_ncase_compare(opt.c_str(), "max=", 4) == 0) {
      e->max = atoi(opt.c_str() + 4);
    } else if (text_ncase_compare(opt.c_str(), "aff=", 4) == 0) {
      e->aff_first = atoi(opt.c_str() + 4);
      // For "aff=2-5" atoi stops at the "-" and gives 2, and the text after the dash gives 5. For
      // "aff=-3" no second dash exists, so both ends become -3 and the range check below refuses
      // them.
      const char *dash = strchr(opt.c_str() + 4, '-');
      // A "-" right after "aff=" is the first number's sign, not the range.
      if (dash == opt.c_str() + 4) dash = strchr(dash + 1, '-');
      e->aff_last = dash ? atoi(dash + 1) : e->aff_first;
    } else if (opt == "noage") {
      e->flags |= 1;
    } else if (opt == "noyield") {
      e->flags |= 2;
    } else {
      vp_console(19575, e->name, "VPCLASS %s: unknown option.");
      return -1;
    }
    p = next;
  }
  if (e->num < 0 || e->num > 10000) {
    vp_console(19572, e->name, "VPCLASS %s: the number of processors must be within 0 to 10000.");
    return -1;
  }
  if (e->max != -1) {
    if (e->max < 1 || e->max > 10000) {
      vp_console(19573, e->name, "VPCLASS %s: the maximum must be within 1 to 10000.");
      return -1;
    }
    if (e->max < e->num) {
      vp_console(19574, e->name, "VPCLASS %s: the maximum is below the number of processors.");
      return -1;
    }
  }
  if (e->aff_first != -1 && (e->aff_first < 0 || e->aff_last < e->aff_first)) {
    vp_console(19569, e->name, "VPCLASS %s: the processor affinity range is not valid.");
    return -1;
  }
  return 0;
}

extern "C" int32_t kqconfig_langmap_add(const char *value) {
  if (!value || g_langmap_count >= KQCONFIG_LANGMAP_MAX) return 0;
  while (*value == '-') value++;
  const char *dash = strchr(value, '-');
  if (!dash) return 0;
  langmap_pair p;
  copy_cut(p.language, value, (size_t)(dash - value));
  copy_cut(p.map, dash + 1, strlen(dash + 1));
  // The search comes after the cutting, so two values that differ only beyond the text limit count
  // as the same pair.
  if (kqconfig_langmap_find(p.language, p.map)) return 0;
  g_langmap[g_langmap_count++] = p;
  return 1;
}

extern "C" int32_t kqconfig_langmap_find(const char *language, const char *map) {
  for (int32_t i = 0; i < g_langmap_count; i++)
    if (strcmp(g_langmap[i].language, language) == 0 && strcmp(g_langmap[i].map, map) == 0) return 1;
  return 0;
}

extern "C" void kqconfig_langmap_print(kqfile *stream) {
  for (int32_t i = 0; i < g_langmap_count; i++) {
    std::string value = std::string(g_langmap[i].language) + "-" + g_langmap[i].map;
    kqconfig_print_param(stream, "KQLANGMAP", value.c_str(), "# Language Map for NLS");
  }
}

extern "C" int32_t kqconfig_langmap_count(void) { return g_langmap_count; }

// Resetting the count is enough, since searching and printing stop at it and adding overwrites
// from slot 0.
extern "C" void kqconfig_langmap_clear(void) { g_langmap_count = 0; }

extern "C" int32_t kqconfig_struct_read(int32_t index, const char *value, kqconfig_rec *rec) {
  if (index == idx("KQLANGMAP")) {
    // The result is dropped on purpose of the return code: an ignored pair does not fail the read.
    kqconfig_langmap_add(value);
    return 0;
  }
  if (index == idx("NETTYPE")) return read_nettype(value, rec);
  if (index == idx("VPCLASS")) return read_vpclass(value, rec);
  if (index == idx("DBSERVERALIASES")) {
    // kqconfig_aliases takes a writable buffer, so the value is copied; the size passed includes
    // the NUL.
    std::string copy = value;
    return kqconfig_aliases(KQCONFIG_ALIASES_READ, copy.data(), (int32_t)copy.size() + 1, rec);
  }
  return 0;
}

extern "C" int32_t kqconfig_struct_write(int32_t index, int32_t, kqfile *out, const char *value,
                                         const char *comment, kqconfig_rec *rec) {
  if (index == idx("KQLANGMAP")) return 0;  // the pairs go at the end
  if (index == idx("NETTYPE")) {
    // The first NETTYPE line writes all known protocols in table order, each with that line's
    // comment. Later NETTYPE lines find the printed bits set and write nothing. When a protocol
    // was configured twice, its first entry wins.
    for (int32_t i = 0; i < rec->proto_count; i++) {
      for (int32_t p = 0; p < KQCONFIG_PROTOCOL_COUNT; p++) {
        if (kqconfig_bit(rec->printed, KQCONFIG_PARAM_COUNT + p)) continue;
        // The longest text is 6 characters of protocol, two commas with 10 digits each and ",CPU",
        // 32 in all, so it is not cut here.
        char text[64];
        if (!kqconfig_format_nettype(kqconfig_protocols[p], text, sizeof text, rec->proto[i].protocol,
                                     rec->proto_poll[i], rec->proto_conns[i], rec->proto_class[i]))
          continue;
        if (kqconfig_print_param(out, "NETTYPE", text, comment) < 0) return -1;
        kqconfig_set_bit(rec->printed, KQCONFIG_PARAM_COUNT + p);
      }
    }
    return 0;
  }
  if (index == idx("DBSERVERALIASES")) {
    char text[KQCONFIG_ALIAS_TEXT + 1];
    kqconfig_aliases(KQCONFIG_ALIASES_PRINT, text, sizeof text, rec);
    return kqconfig_print_param(out, "DBSERVERALIASES", text, comment) < 0 ? -1 : 0;
  }
  if (index == idx("VPCLASS")) {
    // The check of value[3] keeps a class such as "cpus" from matching. It is read only after
    // three characters have matched, so it is at worst the NUL.
    if (strncmp(value, "cpu", 3) == 0 && (value[3] == ',' || value[3] == '\0')) {
      for (const char *p : {"NUMCPUVPS", "NOAGE", "AFF_SPROC", "AFF_NPROCS"}) kqconfig_set_bit(rec->printed, idx(p));
    } else if (strncmp(value, "aio", 3) == 0 && (value[3] == ',' || value[3] == '\0')) {
      kqconfig_set_bit(rec->printed, idx("NUMAIOVPS"));
    }
  }
  return kqconfig_print_param(out, kqconfig_params[index].name, value, comment) < 0 ? -1 : 0;
}

// Catches a processor parameter that follows its class; the opposite order is caught in
// read_vpclass through the seen bits. Both orders give the same message.
extern "C" int32_t kqconfig_vp_guard(int32_t index, kqconfig_rec *rec) {
  if (kqconfig_params[index].rule == KQ_RULE_CPU_CLASS && has_class(rec, "cpu")) {
    vp_refuse(19570, nullptr, k_19570);
    return -1;
  }
  if (kqconfig_params[index].rule == KQ_RULE_AIO_CLASS && has_class(rec, "aio")) {
    vp_refuse(19571, nullptr, k_19571);
    return -1;
  }
  return 0;
}
