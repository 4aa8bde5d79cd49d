// The text form of the connection request: writer, reader, and the rule
// that sends a request in the binary form instead.
#include "net/asf_textreq.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_release.h"
#include "oslib/os_prims.h"
#include "oslib/radix64.h"

namespace {

// Turns a connection request into one line of words and back. For direction 1, asf_text_request
// calls write_request, which joins the service record, the option words and the environment and
// ends with a ':' word, a radix-64 tail of the values the words cannot carry. For other directions
// it calls read_request, which splits the line, decodes the tail first and lets it override what
// the words say. asf_needs_binary_form tells beforehand whether a text would be lost on that trip.
// Both sides find fields by word position, so a change to the order on one side needs the same
// change on the other.
const char k_text2_none[] = "-";

// Keeps the first status. A caller may report a general error after a callee has failed, and the
// callee's more exact one stays.
void fail_status(asf_control_block *cb, int32_t status) {
  if (cb && cb->status == 0) cb->status = status;
}

bool is_sep(char c) { return c == ' ' || c == '\n'; }

// A text the line carries as (part of) one word: no byte of 0x20 or below,
// no '=', no ':' where a word would begin. `lead` also refuses a '-' at its
// start (a word the reader would take for an option).
bool word_safe(const char *t, bool lead_dash) {
  // A null text puts nothing into the line that could be misread.
  if (!t) return true;
  // The reader takes a word beginning with ':' for the tail.
  if (t[0] == ':' || (lead_dash && t[0] == '-')) return false;
  // The bytes are compared unsigned, so those of 0x80 and above pass instead of counting as
  // negative.
  for (const unsigned char *p = (const unsigned char *)t; *p; ++p)
    if (*p <= 0x20 || *p == '=') return false;
  return true;
}

// ---- big-endian put and get for the tail --------------------------------------
struct out_bytes {
  std::vector<unsigned char> b;
  // High byte first, and only the low 16 bits are kept. The marker 'm' becomes 00 6d, which is
  // what read_request tests in the first two bytes.
  void w16(int32_t v) {
    b.push_back((unsigned char)(v >> 8));
    b.push_back((unsigned char)v);
  }
  void l32(int32_t v) {
    uint32_t u = (uint32_t)v;
    for (int i = 0; i < 4; ++i) b.push_back((unsigned char)(u >> (24 - 8 * i)));
  }
  void raw(const void *p, size_t n) {
    const unsigned char *c = static_cast<const unsigned char *>(p);
    b.insert(b.end(), c, c + n);
  }
  // The length counts the NUL, so null (length 0) and an empty text (length 1) stay distinct. "ab"
  // is written as 00 03 61 62 00.
  void text(const char *t) {
    if (!t) {
      w16(0);
      return;
    }
    size_t n = strlen(t) + 1;
    w16((int32_t)n);
    raw(t, n);
  }
};

// A cursor over the tail whose first failed read clears ok for good. Later reads then give 0 or
// null and do not move, so tail_decode can read all its fields and test ok once.
struct in_bytes {
  const unsigned char *p;
  int32_t len;
  int32_t pos = 0;
  bool ok = true;
  bool has(int32_t n) {
    // At least one byte must remain after the field. With len 10 and pos 6, three bytes are
    // granted and four are refused. The 64-bit sum keeps a large n from overflowing.
    if (!ok || n < 0 || pos + (int64_t)n + 1 > len) ok = false;  // the trailer follows
    return ok;
  }
  int32_t w16() {
    if (!has(2)) return 0;
    // The cast restores the sign, so ff ff reads as -1.
    int32_t v = (int16_t)(p[pos] << 8 | p[pos + 1]);
    pos += 2;
    return v;
  }
  int32_t l32() {
    if (!has(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | p[pos + i];
    pos += 4;
    return (int32_t)v;
  }
  void raw(void *d, int32_t n) {
    if (!has(n)) return;
    memcpy(d, p + pos, (size_t)n);
    pos += n;
  }
  // Returns a pool copy that the caller has to free. A length of zero or below gives null and
  // leaves ok set, since that is how the writer stores a missing text. A failed allocation clears
  // ok and sets *nomem as well, which lets the caller tell the two errors apart.
  char *text(bool *nomem) {
    int32_t n = w16();
    if (!ok || n < 1 || !has(n)) return nullptr;
    char *t = static_cast<char *>(os_pool_alloc(ASF_POOL_ASSOC, (size_t)n));
    if (!t) {
      *nomem = true;
      ok = false;
      return nullptr;
    }
    memcpy(t, p + pos, (size_t)n);
    // The last byte is overwritten, so the copy ends within its allocation whatever the sender put
    // there.
    t[n - 1] = '\0';
    pos += n;
    return t;
  }
};

// Callers pass one shared flag through a series of copies and test it at the end.
char *dup(const char *t, bool *ok) { return asf_pdu_strdup(t, ok); }

// ---- writer ------------------------------------------------------------------
// Appends one environment item, " <name>=<value>", when it leaves the
// line below capacity bytes (its NUL still fits): 0, or -1.
int32_t asf_text_add_env(std::string *line, size_t capacity, const char *name, const char *value) {
  const char *n = name ? name : "";
  const char *v = value ? value : "";
  // The 2 stands for the blank and the '='. With capacity 20 and a line of 10, "AB" and "cdef"
  // give 18 and fit; a value of six characters gives 20 and is refused, as the NUL would have no
  // place.
  if (line->size() + strlen(n) + strlen(v) + 2 >= capacity) return -1;
  *line += ' ';
  *line += n;
  *line += '=';
  *line += v;
  return 0;
}

// The line: the words of the service record and the option string, then
// the environment items. 0, or -1 with -406 when an item does not fit.
int32_t asf_text_build(asf_control_block *cb, std::string *line, size_t capacity, const asf_service_rec *s,
                       const char *options, const conn_env_list *env) {
  *line = "dbxserv ";
  *line += s->cred.user ? s->cred.user : "";
  *line += ' ';
  // Without a password two blanks meet here. The splitter skips runs of blanks, so no empty word
  // arises, and the reader recognises a password by its "-p" rather than by its position alone.
  if (s->cred.password) {
    *line += "-p";
    *line += s->cred.password;
  }
  *line += ' ';
  *line += s->version ? s->version : "";
  *line += ' ';
  *line += s->text2 ? s->text2 : k_text2_none;
  *line += ' ';
  *line += options;
  *line += " -fIEEEI";
  // Only the environment items are measured against the capacity here; write_request measures the
  // whole line, including the fixed words, before it copies anything.
  for (int32_t i = 0; env && env->names && env->values && i < env->count; ++i) {
    if (asf_text_add_env(line, capacity, env->names[i], env->values[i]) != 0) {
      fail_status(cb, ASF_E_NOMEM);
      return -1;
    }
  }
  return 0;
}

int32_t tail_decode(asf_control_block *cb, const unsigned char *p, int32_t n, asf_tail_rec *tail,
                    asf_pdu_part **part, conn_env_list **env, asf_identity *identity);

// The tail's 'm' record. Direction 1 encodes tail (and its identity's
// sections) into *bytes with the trailer; any other direction decodes the
// n bytes at p into tail and the sections' outputs.
int32_t asf_text_tail(asf_control_block *cb, int32_t direction, std::vector<unsigned char> *bytes,
                      const unsigned char *p, int32_t n, asf_tail_rec *tail, asf_pdu_part **part,
                      conn_env_list **env, asf_identity *identity) {
  if (!tail) {
    fail_status(cb, ASF_E_MUTEX);
    return -1;
  }
  // Past this point the record is written. The order and width of the fields must match
  // tail_decode exactly, because nothing but the leading marker and the trailer identifies them.
  if (direction != 1) return tail_decode(cb, p, n, tail, part, env, identity);
  out_bytes t;
  t.w16('m');
  t.l32(tail->version);
  t.raw(tail->names.server_type, 8);
  t.l32(tail->names.version);
  t.raw(tail->names.protocol, 8);
  t.l32(tail->names.option);
  for (int32_t w : tail->words) t.l32(w);
  // The field is zero-filled and takes at most 11 bytes of the name, so its twelfth byte is always
  // 0.
  unsigned char name[12] = {};
  memcpy(name, tail->service, strnlen(tail->service, 11));
  t.raw(name, 12);
  t.text(tail->protocol);
  t.w16(tail->kind);
  t.l32((int32_t)tail->flags);
  t.text(tail->server);
  if (tail->identity) {
    // The identity sections through the binary codec, into a scratch area.
    unsigned char scratch[1024];
    unsigned char *cur = scratch;
    int32_t pos = 0;
    // pos starts at 0 and afterwards gives the number of scratch bytes to append. Sections that do
    // not fit the 1024 bytes are an error of this call.
    if (asf_pdu_sections(cb, 1, &cur, &pos, (int32_t)sizeof scratch, nullptr, nullptr, tail->identity) != 0)
      return -1;
    t.raw(scratch, (size_t)pos);
  }
  t.w16(ASF_PDU_TRAILER);
  // The caller's vector changes only here, so a failure above leaves it as it was.
  bytes->swap(t.b);
  return 0;
}

int32_t write_request(asf_control_block *cb, asf_buffer *buf, int32_t version,
                      const asf_service_rec *s, const asf_pdu_part *part, const conn_env_list *env,
                      asf_identity *identity) {
  // The option words can describe nothing but a database record, so any other part is refused
  // before the buffer is touched.
  if (!part || part->kind != ASF_PART_DATABASE || !part->rec || !s) {
    fail_status(cb, ASF_E_MUTEX);
    return -1;
  }
  auto *db = static_cast<const asf_database_rec *>(part->rec);
  char options[ASF_OPTION_MAX + 1];
  if (asf_text_options(cb, db, options) != 0) return -1;
  std::string line;
  // The line holds the password: wiped before its memory goes back.
  struct wipe_line {
    std::string &s;
    ~wipe_line() {
      volatile char *p = s.data();
      for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    }
  } wipe{line};
  if (asf_text_build(cb, &line, buf->len > 0 ? (size_t)buf->len : 0, s, options, env) != 0) {
    cb->secondary = 0;
    return -1;
  }
  // The tail repeats kind and flags although the option words express them too, because several
  // records share one wording. The reader restores the exact values from here.
  asf_tail_rec tail{};
  tail.version = version;
  tail.names = s->names;
  memcpy(tail.words, s->words, sizeof tail.words);
  memcpy(tail.service, s->service, sizeof tail.service);
  tail.protocol = s->protocol;
  tail.kind = db->kind;
  tail.flags = db->flags;
  tail.server = db->server;
  tail.identity = identity;
  std::vector<unsigned char> tb;
  if (asf_text_tail(cb, 1, &tb, nullptr, 0, &tail, nullptr, nullptr, nullptr) != 0) return -1;
  // The encoded length is needed before encoding, so that a request too long for the buffer is
  // refused with nothing written.
  int32_t encoded = os_radix64_encoded_len((int32_t)tb.size());
  // line, " :", the tail, the NUL; the message never fills the buffer to
  // its last byte.
  int64_t total = (int64_t)line.size() + 2 + encoded + 1;
  if (total >= buf->len) {
    fail_status(cb, ASF_E_NOMEM);
    cb->secondary = 0;
    return -1;
  }
  // On entry buf->len is the capacity, on success the length of the message with its NUL. buf->cur
  // stays at the start of the message.
  char *out = buf->cur;
  memcpy(out, line.data(), line.size());
  size_t at = line.size();
  out[at++] = ' ';
  out[at++] = ':';
  os_radix64_encode(tb.data(), out + at, (int32_t)tb.size());
  at += (size_t)encoded;
  out[at++] = '\0';
  buf->len = (int32_t)at;
  return 0;
}

// ---- reader ------------------------------------------------------------------
struct words_t {
  std::vector<std::string> w;
  // Words an option took as its argument: never environment items.
  std::vector<bool> argument;
  // Marks are kept by index, so words may be taken only once read_request has removed the password
  // word; a later erase would shift the words away from their marks.
  void take(size_t i) {
    if (argument.size() < w.size()) argument.resize(w.size(), false);
    if (i < w.size()) argument[i] = true;
  }
  bool is_argument(size_t i) const { return i < argument.size() && argument[i]; }
  size_t size() const { return w.size(); }
  // The pointer belongs to the stored string and holds only until the word list changes.
  const char *at(size_t i) const { return i < w.size() ? w[i].c_str() : nullptr; }
  bool starts(size_t i, const char *p) const { return i < w.size() && w[i].compare(0, strlen(p), p) == 0; }
};

// Fails once the line has more than ASF_TEXT_MAX_WORDS words, which bounds what a long message can
// make the reader store.
bool split(const char *text, words_t *out) {
  out->w.clear();
  const char *p = text;
  // A blank at the very start stands for an empty word 0, so the rest keep their numbers: " ann"
  // gives "" and "ann", and the user is still word 1.
  if (*p == ' ') {
    out->w.emplace_back();
    ++p;
  }
  while (*p) {
    while (*p && is_sep(*p)) ++p;
    if (!*p) break;
    const char *s = p;
    while (*p && !is_sep(*p)) ++p;
    out->w.emplace_back(s, (size_t)(p - s));
    if (out->w.size() > ASF_TEXT_MAX_WORDS) return false;
  }
  return true;
}

// The -g words from word 5 on.
void read_g(words_t &w, asf_database_rec *d, bool *ok) {
  for (size_t i = 5; i < w.size(); ++i) {
    if (!w.starts(i, "-g")) continue;
    // The exact word "-gr" sets 0x10; other words that begin with "-g" clear it. Only the first
    // such word is read.
    if (w.w[i] == "-gr") d->flags |= 0x10;
    else d->flags &= ~0x10u;
    // A following word is a -g word unless it is an option, an
    // environment item or the tail.
    auto plain = [&](size_t j) {
      return j < w.size() && !w.starts(j, "-") && !w.starts(j, ":") && w.w[j].find('=') == std::string::npos;
    };
    if (plain(i + 1)) {
      d->g1 = dup(w.at(i + 1), ok);
      w.take(i + 1);
    }
    // A second name is looked for only after a first one. Kind 8 takes it only with "-gr", so
    // there "-g a b" yields g1 "a" and leaves "b" alone.
    if (d->g1 && !(d->kind == 8 && !(d->flags & 0x10)) && plain(i + 2)) {
      d->g2 = dup(w.at(i + 2), ok);
      w.take(i + 2);
    }
    return;
  }
}

// Word 5 as the third-word position (c and s): the option's argument
// unless it is an option itself, also when it holds '='.
void third_position(words_t &w, asf_database_rec *d, bool *ok) {
  if (w.size() <= 5) return;
  const std::string &x = w.w[5];
  if (!x.empty() && x[0] == '-') {
    d->flags |= 1;
    return;
  }
  w.take(5);
  // A word with a '/' is recorded as bit 2 alone; other words are kept in third, with bit 1.
  if (x.find('/') != std::string::npos) {
    d->flags |= 2;
  } else {
    d->third = dup(x.c_str(), ok);
    d->flags |= 1;
  }
}

int32_t asf_parse_db_options(asf_control_block *cb, words_t &w, asf_database_rec *d, const char *server) {
  // The record is left as it is when word 4 is not an option, for instance when the tail stands
  // there.
  if (w.size() < 5 || !w.starts(4, "-")) return 0;  // no database request
  bool ok = true;
  const std::string &opt = w.w[4];
  char letter = opt.size() > 1 ? opt[1] : '\0';
  // The argument is joined to the letter: "-cshop" gives the letter 'c' and the rest "shop".
  const char *rest = opt.size() > 2 ? opt.c_str() + 2 : "";
  // The steps shared by the kinds that name a database. Bits 1 and 2 are cleared and set anew from
  // word 5, and both are set when that word decides nothing. These kinds need a server name.
  auto common = [&](bool third) {
    d->flags &= ~3u;
    d->database = dup(rest, &ok);
    if (!server) ok = false;
    d->server = dup(server, &ok);
    if (third) third_position(w, d, &ok);
    if (!(d->flags & 3)) d->flags |= 3;
  };
  switch (letter) {
    case 'c': {
      d->kind = 1;
      common(true);
      // Word 6 holds the log choice, as in "-cshop - -a/log": word 5 is "-" and sets bit 1, then
      // the text after "-a" goes to log, bit 2 replaces bit 1 and 0x1000000 is added.
      if (w.size() > 6) {
        const std::string &x = w.w[6];
        bool a = x.compare(0, 2, "-a") == 0, l = x.compare(0, 2, "-l") == 0;
        if ((a || l) && x.size() > 2) {
          d->flags = (d->flags & ~1u) | 2u | (a ? 0x1000000u : 0x80u);
          d->log = dup(x.c_str() + 2, &ok);
        } else if (l && (d->flags & 2)) {
          os_pool_free(ASF_POOL_ASSOC, d->log);
          d->log = nullptr;
        } else if (a || l) {
          d->flags = (d->flags & ~2u) | 1u | (a ? 0x1000000u : 0x80u);
        } else if (x == "-b") {
          d->flags = (d->flags & ~2u) | 0x801u;
        }
      }
      break;
    }
    case 'd':
      d->kind = 2;
      // This may come before common, which clears bits 1 and 2 only and so leaves 4 in place.
      if (w.starts(5, "-e")) d->flags |= 4;
      common(false);
      break;
    case 's':
      if (w.size() < 6) {
        fail_status(cb, ASF_E_MALFORMED);
        return -1;
      }
      d->kind = 3;
      common(true);
      // Whatever word 5 said, this kind ends with bit 2 set and bit 1 clear.
      d->flags = (d->flags & ~1u) | 2u;
      if (w.size() > 6 && (w.starts(6, "-a") || w.starts(6, "-l"))) {
        d->flags |= w.starts(6, "-a") ? 0x1000000u : 0x80u;
        if (w.w[6].size() > 2) d->log = dup(w.w[6].c_str() + 2, &ok);
      }
      break;
    case 'n':
      d->kind = 4;
      common(false);
      if (w.size() > 5) {
        // These words are compared whole, since this kind carries no log text behind them.
        if (w.w[5] == "-a") d->flags |= 0x1000000u;
        else if (w.w[5] == "-l") d->flags |= 0x80u;
        else if (w.w[5] == "-n") d->flags |= 0x40u;
      }
      break;
    case 'r': d->kind = 5; common(false); break;
    case 'p': d->kind = 6; break;
    case 'l':
      d->kind = 7;
      if (*rest) d->third = dup(rest, &ok);
      break;
    case 't': d->kind = 8; break;
    case 'V': d->kind = 9; break;
    case 'X':
      d->kind = 11;
      if (*rest) d->database = dup(rest, &ok);
      break;
    default:
      fail_status(cb, ASF_E_MALFORMED);
      return -1;
  }
  // This has to follow the switch, because the number of names read_g accepts depends on the kind.
  read_g(w, d, &ok);
  if (!ok) {
    fail_status(cb, server ? (int32_t)ASF_E_NOMEM : (int32_t)ASF_E_MALFORMED);
    return -1;
  }
  return 0;
}

// Decodes the 'm' record into tail and the sections' outputs.
int32_t tail_decode(asf_control_block *cb, const unsigned char *p, int32_t n, asf_tail_rec *tail,
                    asf_pdu_part **part, conn_env_list **env, asf_identity *identity) {
  in_bytes r{p, n};
  bool nomem = false;
  // The marker is skipped unchecked; read_request has compared it before choosing this decoder.
  r.w16();  // 'm'
  tail->version = r.l32();
  r.raw(tail->names.server_type, 8);
  tail->names.version = r.l32();
  r.raw(tail->names.protocol, 8);
  tail->names.option = r.l32();
  for (int32_t &w : tail->words) w = r.l32();
  r.raw(tail->service, 12);
  tail->service[11] = '\0';
  tail->protocol = r.text(&nomem);
  tail->kind = r.w16();
  tail->flags = (uint32_t)r.l32();
  tail->server = r.text(&nomem);
  // This one test covers all the reads above. Texts copied before the failure stay in tail, and
  // read_request frees them.
  if (!r.ok) {
    fail_status(cb, nomem ? (int32_t)ASF_E_NOMEM : (int32_t)ASF_E_MALFORMED);
    return -1;
  }
  // The sections begin right behind the server text, and left counts the remaining bytes with the
  // trailer included.
  unsigned char *cur = const_cast<unsigned char *>(p + r.pos);
  int32_t left = n - r.pos;
  if (asf_pdu_sections(cb, 2, &cur, &left, 0, part, env, identity) != 0) return -1;
  return 0;
}

int32_t read_request(asf_control_block *cb, asf_buffer *buf, int32_t *version,
                     asf_service_rec **service, asf_pdu_part **part, conn_env_list **env,
                     asf_identity *identity, asf_data_format *format) {
  if (!version || !identity || !format || !service || !part || !env) {
    fail_status(cb, ASF_E_MUTEX);
    return -1;
  }
  *service = nullptr;
  *part = nullptr;
  *env = nullptr;
  *version = 0;
  // The outputs get defined values before the first check of the message, so a caller can look at
  // them after a failure.
  asf_identity_empty(identity);
  // The first NUL must also be the last byte. A NUL inside the message would end the split early
  // and hide the words behind it.
  if (!buf->cur || buf->len < 1 || buf->cur[buf->len - 1] != '\0' ||
      memchr(buf->cur, '\0', (size_t)buf->len) != buf->cur + buf->len - 1) {
    fail_status(cb, ASF_E_MALFORMED);
    return -1;
  }
  words_t w;
  if (!split(buf->cur, &w) || w.size() == 0) {
    fail_status(cb, ASF_E_MALFORMED);
    return -1;
  }
  // The tail.
  bool have_tail = false;
  asf_tail_rec tail{};
  // Searches from the last word down to word 4, so the user, password and version are never taken
  // for the tail. With six words it looks at 5 and then 4; with four or fewer the loop does not
  // run.
  for (size_t i = w.size(); i-- > 4;) {
    if (w.w[i].empty() || w.w[i][0] != ':') continue;
    const std::string &chars = w.w[i];
    int32_t L = (int32_t)chars.size() - 1;
    std::vector<unsigned char> bytes((size_t)L * 3 / 4 + 4, 0);
    os_radix64_decode(chars.c_str() + 1, bytes.data(), L);
    // Four characters carry three bytes, so a word of 40 characters behind the ':' gives 30.
    int32_t n = L * 3 / 4;
    // A tail marked 'e' is a complete binary request. It fills every output by itself, the words
    // of the line are not consulted, and what remains must begin with the trailer.
    if (n >= 2 && bytes[0] == 0 && bytes[1] == 'e') {
      asf_buffer b{};
      b.cur = reinterpret_cast<char *>(bytes.data());
      b.len = n;
      if (asf_connect_pdu(cb, 2, &b, version, service, part, env, identity, format) != 0) return -1;
      if (b.len < 2 || b.cur[0] != 0 || b.cur[1] != ASF_PDU_TRAILER) {
        fail_status(cb, ASF_E_MALFORMED);
        return -1;
      }
      return 0;
    }
    if (n < 2 || bytes[0] != 0 || bytes[1] != 'm') {
      fail_status(cb, ASF_E_MALFORMED);
      return -1;
    }
    int32_t rc = asf_text_tail(cb, 2, nullptr, bytes.data(), n, &tail, part, env, identity);
    if (rc != 0) {
      os_pool_free(ASF_POOL_ASSOC, tail.protocol);
      os_pool_free(ASF_POOL_ASSOC, tail.server);
      return -1;
    }
    have_tail = true;
    break;
  }
  *version = have_tail ? tail.version : 0;
  // Without a "-f" word the code stays 1. The password word is still in the list, but it sits
  // before word 4 and cannot be mistaken for one.
  int32_t code = 1;
  for (size_t i = 4; i < w.size(); ++i) {
    if (w.starts(i, "-f")) {
      code = asf_data_format_code(w.at(i));
      break;
    }
  }
  asf_data_format_set(format, code);
  format->copy = code;

  bool ok = true;
  auto *s = static_cast<asf_service_rec *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_service_rec)));
  // Frees the tail texts that no record owns yet. A text handed over must therefore be nulled in
  // tail, or it would be freed twice. Records already stored in *service, *part or *env stay
  // there.
  auto finish_fail = [&](int32_t status) {
    os_pool_free(ASF_POOL_ASSOC, tail.protocol);
    os_pool_free(ASF_POOL_ASSOC, tail.server);
    fail_status(cb, status);
    return -1;
  };
  if (!s) return finish_fail(ASF_E_NOMEM);
  *service = s;
  s->cred.kind = ASF_CRED_USER;
  if (w.size() > 1) s->cred.user = dup(w.at(1), &ok);
  if (w.starts(2, "-p")) {
    s->cred.password = dup(w.at(2) + 2, &ok);
    // Removing the password makes the positions the same with and without one: version 2, text2 3,
    // option 4. The option parser relies on this.
    w.w.erase(w.w.begin() + 2);
  }
  if (w.size() < 4) return finish_fail(ASF_E_NOMEM);
  // The 8 bytes of the default include its NUL; the tail's field is copied whole, and tail_decode
  // has ended it with one.
  memcpy(s->service, have_tail ? tail.service : "dbxserv", have_tail ? 12 : 8);
  s->version = dup(w.at(2), &ok);
  s->text2 = w.w[3] == k_text2_none ? nullptr : dup(w.at(3), &ok);
  if (have_tail) {
    s->protocol = tail.protocol;
    tail.protocol = nullptr;
    memcpy(s->words, tail.words, sizeof s->words);
    s->names = tail.names;
  } else {
    s->names = asf_names_rec{{}, 50, {}, 1};
  }
  if (!ok) return finish_fail(ASF_E_NOMEM);

  // The tail's sections may already have delivered a part. The option words are then not parsed at
  // all.
  if (!*part) {
    auto *pp = static_cast<asf_pdu_part *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_pdu_part)));
    auto *d = static_cast<asf_database_rec *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_database_rec)));
    if (!pp || !d) {
      os_pool_free(ASF_POOL_ASSOC, pp);
      os_pool_free(ASF_POOL_ASSOC, d);
      return finish_fail(ASF_E_NOMEM);
    }
    pp->kind = ASF_PART_DATABASE;
    pp->rec = d;
    *part = pp;
    const char *server = nullptr;
    // The server name for the options comes from the entry of the receiving association, not from
    // the line.
    asf_assoc *a = cb ? cb->assoc : nullptr;
    if (asf_assoc_valid(a) && a->priv->entry) server = a->priv->entry->server;
    // A bare "-" is tested as 'x', which is not in the set. Its missing letter would be '\0', and
    // strchr finds that at the end of any string.
    bool needs_server = w.size() >= 5 && w.starts(4, "-") && strchr("cdsnr", w.w[4].size() > 1 ? w.w[4][1] : 'x');
    if (needs_server && !server) return finish_fail(ASF_E_MALFORMED);
    // The parser has normally set its own status already, and fail_status keeps that one.
    if (asf_parse_db_options(cb, w, d, server) != 0) return finish_fail(ASF_E_MALFORMED);
    // The tail's kind and flags replace the parsed ones entirely. Kind 11 with database "shop"
    // travels as "-dshop" and is parsed as kind 2; this makes it 11 again.
    if (have_tail) {
      d->kind = tail.kind;
      d->flags = tail.flags;
      os_pool_free(ASF_POOL_ASSOC, d->server);
      d->server = tail.server;
      tail.server = nullptr;
    }
  }
  // Still set only when the part came from the sections, which leaves this text without an owner.
  os_pool_free(ASF_POOL_ASSOC, tail.server);
  tail.server = nullptr;
  if (!*env) {
    auto *e = static_cast<conn_env_list *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(conn_env_list)));
    if (!e) return finish_fail(ASF_E_NOMEM);
    *env = e;
    // Positions are gathered first, so that both arrays can be allocated at their final size. A
    // list delivered by the tail's sections takes the place of this search.
    std::vector<size_t> items;
    for (size_t i = 4; i < w.size(); ++i)
      if (!w.starts(i, "-") && !w.is_argument(i) && w.w[i].find('=') != std::string::npos) items.push_back(i);
    if (!items.empty()) {
      e->names = static_cast<char **>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(char *) * items.size()));
      e->values = static_cast<char **>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(char *) * items.size()));
      if (!e->names || !e->values) return finish_fail(ASF_E_NOMEM);
      e->count = (int32_t)items.size();
      for (size_t k = 0; k < items.size(); ++k) {
        const std::string &x = w.w[items[k]];
        // The first '=' divides the item, so "A=b=c" gives the name "A" and the value "b=c".
        size_t eq = x.find('=');
        e->names[k] = dup(x.substr(0, eq).c_str(), &ok);
        e->values[k] = dup(x.c_str() + eq + 1, &ok);
      }
    }
    if (!ok) return finish_fail(ASF_E_NOMEM);
  }
  return 0;
}

}  // namespace

// Gives 1 for a word that is no "-f" word, 0 for "-fIEEEI" and 16 for any other format.
extern "C" int32_t asf_data_format_code(const char *word) {
  if (!word || strncmp(word, "-f", 2) != 0) return 1;
  return strcmp(word + 2, "IEEEI") == 0 ? 0 : 16;
}

// Splits in place by the same rules as split: separators become NULs and the entries point into
// text, which must outlive them. The array needs ASF_TEXT_MAX_WORDS + 1 entries, the last for the
// closing null. On failure text has already been changed.
extern "C" int32_t asf_split_words(char *text, char **words) {
  if (!text || !words) return -1;
  int32_t n = 0;
  char *p = text;
  if (*p == ' ') {
    words[n++] = p;
    *p++ = '\0';
  }
  while (*p) {
    while (*p && is_sep(*p)) *p++ = '\0';
    if (!*p) break;
    if (n >= ASF_TEXT_MAX_WORDS) return -1;
    words[n++] = p;
    while (*p && !is_sep(*p)) ++p;
  }
  words[n] = nullptr;
  return n;
}

extern "C" int32_t asf_text_options(asf_control_block *cb, const asf_database_rec *d, char *out) {
  std::string o;
  // At most one of these words is written, in this order of preference, and the log text is joined
  // to it. With none of the flags set the log is left out.
  auto log_flags = [&](bool with_b, bool with_n) {
    if (with_b && (d->flags & 0x800)) o += " -b";
    else if (d->flags & 0x1000000) o += " -a";
    else if (d->flags & 0x80) o += " -l";
    else if (with_n && (d->flags & 0x40)) o += " -n";
    else return;
    if (!with_n && d->log) o += d->log;
  };
  const char *db = d->database ? d->database : "";
  switch (d->kind) {
    case 1:
      o = std::string("-c") + db;
      // The "-" holds the place of a missing third word, so the log choice is still word 6:
      // database "shop", flag 0x80 and log "/x" give "-cshop - -l/x".
      o += d->third && *d->third ? std::string(" ") + d->third : std::string(" -");
      log_flags(true, false);
      break;
    case 2:
      o = std::string("-d") + db;
      if (d->flags & 4) o += " -e";
      break;
    case 3:
      o = std::string("-s") + db + " -";
      if (d->flags & 0x1000000) o += " -a";
      else if (d->flags & 0x80) o += " -l";
      if ((d->flags & 0x1000080) && d->log) o += d->log;
      break;
    case 4:
      o = std::string("-n") + db;
      log_flags(false, true);
      break;
    case 5: o = std::string("-r") + db; break;
    case 6: o = "-p"; break;
    case 7: o = std::string("-l") + (d->third ? d->third : ""); break;
    case 10: o = "-x"; break;
    // This kind borrows the wording of kinds 2 and 6; the tail tells the reader which one was
    // meant.
    case 11: o = d->database && *d->database ? std::string("-d") + d->database : std::string("-p"); break;
    // Kinds 8 and 9 end here as well: the reader accepts their options, but they are not written.
    default:
      fail_status(cb, ASF_E_BAD_REQUEST);
      return -1;
  }
  if (d->g1) {
    o += (d->flags & 0x10) ? " -gr " : " -g ";
    o += d->g1;
    if (d->g2) {
      o += ' ';
      o += d->g2;
    }
  }
  // out must have room for ASF_OPTION_MAX + 1 bytes; a longer result is refused rather than cut.
  if (o.size() > ASF_OPTION_MAX) {
    fail_status(cb, ASF_E_NOMEM);
    return -1;
  }
  memcpy(out, o.c_str(), o.size() + 1);
  return 0;
}

extern "C" int32_t asf_text_request(asf_control_block *cb, int32_t direction, asf_buffer *buf,
                                    int32_t *version, asf_service_rec **service, asf_pdu_part **part,
                                    conn_env_list **env, asf_identity *identity,
                                    asf_data_format *format) {
  if (!buf || buf->len < 0 || (!buf->cur && buf->len > 0)) {
    fail_status(cb, ASF_E_MALFORMED);
    return -1;
  }
  // When writing, version may be null and then defaults to ASF_PROTO_VERSION; a missing service or
  // part is refused by write_request. When reading, every output pointer is required.
  if (direction == 1)
    return write_request(cb, buf, version ? *version : ASF_PROTO_VERSION, service ? *service : nullptr,
                         part ? *part : nullptr, env ? *env : nullptr, identity);
  return read_request(cb, buf, version, service, part, env, identity, format);
}

// Gives 1 as soon as one text would come back changed or shift the words after it. A result of 0
// says nothing about length: the line may still be too long for its buffer.
extern "C" int32_t asf_needs_binary_form(const asf_connect_params *p) {
  if (!p || !p->service) return 1;
  const asf_service_rec *s = p->service;
  // The password word and the user: one word each.
  if (!word_safe(s->cred.password, false)) return 1;
  // An empty user would vanish between two blanks, and the reader would take the next word for the
  // user.
  if (!s->cred.user || !s->cred.user[0] || !word_safe(s->cred.user, true)) return 1;
  // The client texts: the version's trailing blanks are the writer's own.
  if (!s->version || !s->version[0] || s->version[0] == '-') return 1;
  // Trailing blanks are ignored in the test, since the splitter drops them: "9.4  " is judged as
  // "9.4". A version made of blanks alone leaves no word.
  size_t vl = strlen(s->version);
  while (vl > 0 && s->version[vl - 1] == ' ') --vl;
  if (vl == 0) return 1;
  std::string v(s->version, vl);
  if (!word_safe(v.c_str(), true)) return 1;
  // "-" is the sign for a null text2, so a real text of "-" would be read back as null.
  if (s->text2 && (!s->text2[0] || !word_safe(s->text2, true) || strcmp(s->text2, k_text2_none) == 0))
    return 1;
  if (const conn_env_list *e = p->env) {
    for (int32_t i = 0; e->names && e->values && i < e->count; ++i) {
      if (!e->names[i] || !word_safe(e->names[i], true)) return 1;
      // A leading '-' is harmless in a value, which follows its '=', but not in a name, which
      // begins the word.
      if (!e->values[i] || !word_safe(e->values[i], false)) return 1;
    }
  }
  if (p->database_part && p->database_part->kind == ASF_PART_DATABASE && p->database_part->rec) {
    auto *d = static_cast<const asf_database_rec *>(p->database_part->rec);
    // Kind 10's word "-x" is one no reader takes.
    if (d->kind == 10) return 1;
    // Both texts are joined to an option letter, so they may begin with '-'. The third, g1 and g2
    // are words of their own and may not.
    if (!word_safe(d->database, false) || !word_safe(d->log, false)) return 1;
    if (d->third && d->third[0] && !word_safe(d->third, true)) return 1;
    for (const char *t : {d->g1, d->g2})
      if (t && (!t[0] || !word_safe(t, true))) return 1;
  }
  return 0;
}
