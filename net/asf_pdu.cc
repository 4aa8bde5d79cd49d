// The binary connection message, its sections and the replies.
//
// Old reply decode (client; kind is the request kind sent):
//   - kind 6, or kind 11 with an empty reply, while the status is 0: a
//     status reply of all zeros, nothing consumed;
//   - any other empty reply: -408;
//   - kind 7 while the status is 0 and the first word is not 13 or both
//     words at bytes 6 and 8 are non-zero: a name list (word n, n bytes, a
//     pad byte after an odd n; 0xFFFF an empty name; 0 or the end of the
//     data or 120 names end it), status 7;
//   - word 15: warnings word, 12 skipped bytes, [word 55 and 8 skipped
//     bytes], then 12 (accepted) or 56 (status 7);
//   - word 13: error and secondary words, value and length words, the
//     message; the call fails with -408 and the error as secondary code.
#include "net/asf_pdu.h"

#include <string.h>

#include <initializer_list>

#include "net/asf_assoc.h"
#include "net/asf_release.h"
#include "oslib/os_prims.h"

namespace {

// Converts a connect message and its replies between bytes and pool records, in both directions. A
// writer or reader carries an ok flag that stays false once a field does not fit, so a run of
// fields needs one test at its end. asf_connect_pdu codes the fixed front part and passes on to
// the tagged sections, which asf_pdu_sections also offers alone; asf_old_reply handles the
// untagged form. A failed decode leaves what it has built on the caller's out pointers, for the
// caller to release. fail_status keeps a status already set, so the first cause is the one
// reported.
void fail_status(asf_control_block *cb, int32_t status) {
  if (cb && cb->status == 0) cb->status = status;
}

// One pool for the records made here, which the release functions count on. Decoding stops at the
// first bad field and release tests pointers for null, so blocks have to come zero-filled.
void *alloc(size_t n) { return os_pool_alloc(ASF_POOL_ASSOC, n); }

// ---- writer ------------------------------------------------------------------
struct writer {
  unsigned char *p;
  int32_t cap;
  int32_t pos;
  bool ok = true;

  // The field fits and leaves one byte after it.
  bool room(int32_t n) {
    // The sum is made in 64 bits so a large n cannot wrap. With cap 8 and pos 5 a field of 2
    // passes, 5 + 2 + 1 = 8, and one of 3 fails.
    if (!ok || n < 0 || pos + (int64_t)n + 1 > cap) ok = false;
    return ok;
  }
  void u8(unsigned v) {
    if (room(1)) p[pos++] = (unsigned char)v;
  }
  void w16(int32_t v) {
    if (!room(2)) return;
    p[pos] = (unsigned char)(v >> 8);
    p[pos + 1] = (unsigned char)v;
    pos += 2;
  }
  void l32(int32_t v) {
    if (!room(4)) return;
    uint32_t u = (uint32_t)v;
    for (int i = 0; i < 4; ++i) p[pos + i] = (unsigned char)(u >> (24 - 8 * i));
    pos += 4;
  }
  void raw(const void *src, int32_t n) {
    if (!room(n)) return;
    // An empty raw block comes with a null source, which memcpy must not get.
    if (n) memcpy(p + pos, src, (size_t)n);
    pos += n;
  }
  // The count includes the NUL, which keeps null and empty apart: null is 00 00, the empty text 00
  // 01 00, and ab is 00 03 61 62 00.
  void text(const char *t) {
    if (!t) {
      w16(0);
      return;
    }
    size_t n = strlen(t) + 1;
    // The reader takes the count as signed, so a larger one would come back negative.
    if (n > 0x7FFF) {
      ok = false;
      return;
    }
    // The text must fit in what is left after its count word.
    if (!room(2 + (int32_t)n)) return;
    w16((int32_t)n);
    raw(t, (int32_t)n);
  }
  void tag(char letter) { w16((unsigned char)letter); }
};

// ---- reader ------------------------------------------------------------------
struct reader {
  const unsigned char *p;
  int32_t len;
  int32_t pos;
  bool keep_one;  // the binary message: one byte must remain after a field
  bool ok = true;

  bool has(int32_t n) {
    if (!ok || n < 0 || pos + (int64_t)n + (keep_one ? 1 : 0) > len) ok = false;
    return ok;
  }
  int32_t left() const { return len - pos; }
  int32_t w16() {
    // A failed read gives 0, which is also a valid value: callers test ok.
    if (!has(2)) return 0;
    // Sign-extended, so FF FF reads as -1; counts that may exceed 32767 go through uw16.
    int32_t v = (int16_t)(p[pos] << 8 | p[pos + 1]);
    pos += 2;
    return v;
  }
  uint32_t uw16() { return (uint32_t)w16() & 0xFFFF; }
  int32_t l32() {
    if (!has(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | p[pos + i];
    pos += 4;
    return (int32_t)v;
  }
  void skip(int32_t n) {
    if (has(n)) pos += n;
  }
  void raw(void *dst, int32_t n) {
    if (!has(n)) return;
    memcpy(dst, p + pos, (size_t)n);
    pos += n;
  }
  // A text: null for a count below 1, else a copy with its last byte NUL.
  // A failed allocation sets *nomem.
  char *text(bool *nomem) {
    int32_t n = w16();
    if (!ok || n < 1) return nullptr;
    // Checked before the allocation, so a count cannot ask for more than the message holds.
    if (!has(n)) return nullptr;
    char *t = static_cast<char *>(alloc((size_t)n));
    if (!t) {
      *nomem = true;
      ok = false;
      return nullptr;
    }
    memcpy(t, p + pos, (size_t)n);
    // The last byte gives way to the NUL whatever the peer sent: three bytes abc become ab.
    t[n - 1] = '\0';
    pos += n;
    return t;
  }
};

void free_text(char **t) {
  if (*t) os_pool_free(ASF_POOL_ASSOC, *t);
  *t = nullptr;
}

void release_reply(asf_connect_reply *r) {
  if (!r) return;
  if (r->messages) {
    for (int32_t i = 0; i < r->count; ++i) free_text(&r->messages[i].text);
    os_pool_free(ASF_POOL_ASSOC, r->messages);
  }
  if (asf_name_list *l = r->names) {
    if (l->names) {
      for (int32_t i = 0; i < l->count; ++i) free_text(&l->names[i]);
      os_pool_free(ASF_POOL_ASSOC, l->names);
    }
    os_pool_free(ASF_POOL_ASSOC, l);
  }
  os_pool_free(ASF_POOL_ASSOC, r);
}

void release_database(asf_database_rec *d) {
  if (!d) return;
  for (char **t : {&d->server, &d->database, &d->third, &d->log, &d->g2, &d->g1}) free_text(t);
  os_pool_free(ASF_POOL_ASSOC, d);
}

// ---- section encode ----------------------------------------------------------
void encode_part(writer &w, const asf_pdu_part *part, asf_control_block *cb) {
  if (!part) return;
  switch (part->kind) {
    case ASF_PART_RAW: {
      auto *r = static_cast<const asf_raw_block *>(part->rec);
      // A missing record is sent as an empty block, whereas the database and reply parts fail
      // without one.
      int32_t n = r ? r->len : 0;
      if (n < 0 || n > 0x7FFF) {
        w.ok = false;
        return;
      }
      w.tag('i');
      w.w16(n);
      w.raw(r ? r->data : nullptr, n);
      return;
    }
    case ASF_PART_DATABASE: {
      auto *d = static_cast<const asf_database_rec *>(part->rec);
      if (!d) {
        w.ok = false;
        return;
      }
      w.tag('h');
      w.w16(d->kind);
      w.l32((int32_t)d->flags);
      // The order must match the one in decode_sections, with g2 ahead of g1: the texts carry no
      // names.
      for (const char *t : {d->server, d->database, d->third, d->log, d->g2, d->g1}) w.text(t);
      return;
    }
    case ASF_PART_REPLY: {
      auto *r = static_cast<const asf_connect_reply *>(part->rec);
      if (!r) {
        w.ok = false;
        return;
      }
      if (r->kind == ASF_REPLY_STATUS) {
        w.tag('f');
        w.raw(r->opaque, 6);
        w.w16(r->error);
        w.w16(r->secondary);
        w.w16(r->warnings);
        int32_t m = r->count > 0 && r->messages ? r->count : 0;
        w.w16(m);
        for (int32_t i = 0; i < m; ++i) {
          const asf_reply_message &msg = r->messages[i];
          // An item without text still sends its value, with length 0, so the count before it
          // stays right.
          if (!msg.text || msg.len < 1) {
            w.w16(msg.value);
            w.w16(0);
            continue;
          }
          w.w16(msg.value);
          w.w16(msg.len);
          w.raw(msg.text, msg.len);
        }
      } else if (r->kind == ASF_REPLY_NAMES) {
        const asf_name_list *l = r->names;
        int32_t n = l && l->names && l->count > 0 ? l->count : 0;
        if (n > ASF_REPLY_NAMES_MAX) n = ASF_REPLY_NAMES_MAX;
        w.tag('g');
        w.w16(n);
        for (int32_t i = 0; i < n; ++i) w.text(l->names[i]);
      }
      return;
    }
    default:
      // Set before the caller's own failure status, which then does not replace it.
      fail_status(cb, ASF_E_BAD_REQUEST);
      w.ok = false;
      return;
  }
}

void encode_sections(writer &w, const asf_pdu_part *part, const conn_env_list *env,
                     const asf_identity *id, asf_control_block *cb) {
  encode_part(w, part, cb);
  // An empty or incomplete list sends no section, and the decoder then leaves *env as it was.
  if (env && env->count > 0 && env->names && env->values) {
    w.tag('j');
    w.w16(env->count);
    for (int32_t i = 0; i < env->count; ++i) {
      w.text(env->names[i]);
      w.text(env->values[i]);
    }
  }
  if (id) {
    w.tag('k');
    w.l32(id->first);
    w.l32(id->thread_id);
    w.l32(id->word);
    w.text(id->host);
    w.text(id->computer);
    w.text(id->cwd);
    w.tag('t');
    // The size of the two ids that follow, by which a reader can step over the section.
    w.w16(8);
    w.l32(id->uid);
    w.l32(id->gid);
  }
}

// ---- section decode ----------------------------------------------------------
bool decode_sections(reader &r, asf_pdu_part **part, conn_env_list **env, asf_identity *id,
                     bool *nomem) {
  bool have_env = false;
  for (;;) {
    // The tag itself needs no byte after it: the trailer is the last word.
    bool keep = r.keep_one;
    r.keep_one = false;
    int32_t at = r.pos;
    int32_t tag = r.w16();
    r.keep_one = keep;
    if (!r.ok) return false;
    if (tag == ASF_PDU_TRAILER) {
      r.pos = at;  // left on the trailer
      return true;
    }
    switch (tag) {
      case 'h': case 'i': case 'f': case 'g': {
        if (*part) return false;  // a second part section
        // Hung on *part before its contents are read, kind first, so that asf_release_pdu_part can
        // free it however far the decoding gets. *part must be null on entry.
        auto *pp = static_cast<asf_pdu_part *>(alloc(sizeof(asf_pdu_part)));
        if (!pp) {
          *nomem = true;
          return false;
        }
        *part = pp;
        if (tag == 'h') {
          pp->kind = ASF_PART_DATABASE;
          auto *d = static_cast<asf_database_rec *>(alloc(sizeof(asf_database_rec)));
          if (!d) {
            *nomem = true;
            return false;
          }
          pp->rec = d;
          d->kind = r.w16();
          d->flags = (uint32_t)r.l32();
          for (char **t : {&d->server, &d->database, &d->third, &d->log, &d->g2, &d->g1})
            *t = r.text(nomem);
        } else if (tag == 'i') {
          pp->kind = ASF_PART_RAW;
          auto *b = static_cast<asf_raw_block *>(alloc(sizeof(asf_raw_block)));
          if (!b) {
            *nomem = true;
            return false;
          }
          pp->rec = b;
          int32_t n = (int32_t)r.uw16();
          if (!r.has(n)) return false;
          // One byte for an empty block keeps data non-null, and null means a failed allocation.
          b->data = static_cast<unsigned char *>(alloc(n ? (size_t)n : 1));
          if (!b->data) {
            *nomem = true;
            return false;
          }
          r.raw(b->data, n);
          b->len = n;
        } else {
          pp->kind = ASF_PART_REPLY;
          auto *rep = static_cast<asf_connect_reply *>(alloc(sizeof(asf_connect_reply)));
          if (!rep) {
            *nomem = true;
            return false;
          }
          pp->rec = rep;
          if (tag == 'f') {
            rep->kind = ASF_REPLY_STATUS;
            r.raw(rep->opaque, 6);
            rep->error = r.w16();
            rep->secondary = r.w16();
            rep->warnings = (int32_t)r.uw16();
            int32_t m = (int32_t)r.uw16();
            // Each item takes at least its two words.
            if (!r.ok || (int64_t)m * 4 > r.left()) return false;
            if (m) {
              // m is bounded by the bytes left: 65535 items in a message with 100 bytes left are
              // refused before this allocation.
              rep->messages = static_cast<asf_reply_message *>(alloc(sizeof(asf_reply_message) * (size_t)m));
              if (!rep->messages) {
                *nomem = true;
                return false;
              }
            }
            for (int32_t i = 0; i < m && r.ok; ++i) {
              asf_reply_message &msg = rep->messages[i];
              msg.value = r.w16();
              int32_t c = r.w16();
              rep->count = i + 1;
              if (!r.ok || c < 1) continue;
              if (!r.has(c)) return false;
              // No terminator is added; the text is valid together with len.
              msg.text = static_cast<char *>(alloc((size_t)c));
              if (!msg.text) {
                *nomem = true;
                return false;
              }
              r.raw(msg.text, c);
              msg.len = c;
            }
            rep->count = m;
          } else {
            rep->kind = ASF_REPLY_NAMES;
            auto *l = static_cast<asf_name_list *>(alloc(sizeof(asf_name_list)));
            if (!l) {
              *nomem = true;
              return false;
            }
            rep->names = l;
            int32_t n = (int32_t)r.uw16();
            // A name takes at least its count word, so 50 bytes hold 25 names at most.
            if (!r.ok || (int64_t)n * 2 > r.left()) return false;
            if (n) {
              l->names = static_cast<char **>(alloc(sizeof(char *) * (size_t)n));
              if (!l->names) {
                *nomem = true;
                return false;
              }
            }
            l->count = n;
            for (int32_t i = 0; i < n && r.ok; ++i) l->names[i] = r.text(nomem);
          }
        }
        break;
      }
      case 'j': {
        // A second list is refused, and so is a caller's *env that is not null on entry.
        if (have_env || *env) return false;
        have_env = true;
        int32_t n = (int32_t)r.uw16();
        if (!r.ok || (int64_t)n * 4 > r.left()) return false;
        auto *e = static_cast<conn_env_list *>(alloc(sizeof(conn_env_list)));
        if (!e) {
          *nomem = true;
          return false;
        }
        *env = e;
        if (n) {
          e->names = static_cast<char **>(alloc(sizeof(char *) * (size_t)n));
          e->values = static_cast<char **>(alloc(sizeof(char *) * (size_t)n));
          if (!e->names || !e->values) {
            *nomem = true;
            return false;
          }
        }
        e->count = n;
        for (int32_t i = 0; i < n && r.ok; ++i) {
          e->names[i] = r.text(nomem);
          e->values[i] = r.text(nomem);
        }
        break;
      }
      case 'k': {
        // A repeated section replaces the first, whose texts are freed here. The identity must
        // therefore have been initialised before decoding, for example by asf_identity_empty.
        asf_release_identity(ASF_POOL_ASSOC, id);
        id->first = r.l32();
        id->thread_id = r.l32();
        id->word = r.l32();
        id->host = r.text(nomem);
        id->computer = r.text(nomem);
        id->cwd = r.text(nomem);
        break;
      }
      case 't': {
        int32_t n = (int32_t)r.uw16();
        if (!r.has(n)) return false;
        int32_t end = r.pos + n;
        // A longer section is read for its first 8 bytes and the rest is passed over through end;
        // with n = 12, 4 bytes are skipped. A shorter one leaves both ids unchanged.
        if (n >= 8) {
          id->uid = r.l32();
          id->gid = r.l32();
        }
        r.pos = end;
        break;
      }
      default: {
        // An unknown tag is taken to have a byte count next, as i and t have, so a peer may send
        // sections this code does not know.
        int32_t n = (int32_t)r.uw16();
        r.skip(n);
        break;
      }
    }
    if (!r.ok) return false;
  }
}

}  // namespace

// Null texts make it fit for release, and uid and gid stay -1 when the peer sends no ids.
extern "C" void asf_identity_empty(asf_identity *id) {
  *id = asf_identity{0, -1, -1, nullptr, nullptr, nullptr, -1, -1};
}

extern "C" void asf_data_format_set(asf_data_format *f, int32_t code) {
  *f = asf_data_format{{16, 16, 16}, code, 0, 0};
}

// Clears *ok on failure and does not set it otherwise, so several calls can share one flag. A null
// text is copied as null without failing.
extern "C" char *asf_pdu_strdup(const char *text, bool *ok) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  char *t = static_cast<char *>(alloc(n));
  if (!t) {
    *ok = false;
    return nullptr;
  }
  memcpy(t, text, n);
  return t;
}

extern "C" void asf_release_pdu_part(asf_pdu_part *part) {
  if (!part) return;
  switch (part->kind) {
    case ASF_PART_DATABASE: release_database(static_cast<asf_database_rec *>(part->rec)); break;
    case ASF_PART_RAW:
      if (auto *b = static_cast<asf_raw_block *>(part->rec)) {
        os_pool_free(ASF_POOL_ASSOC, b->data);
        os_pool_free(ASF_POOL_ASSOC, b);
      }
      break;
    case ASF_PART_REPLY: release_reply(static_cast<asf_connect_reply *>(part->rec)); break;
    default: break;
  }
  os_pool_free(ASF_POOL_ASSOC, part);
}

// The meaning of *pos depends on the direction. Encoding, it is the bytes already written in front
// of *cur, and limit the capacity of the whole buffer; decoding, it is the bytes left at *cur, and
// limit is not used. After an encode with *pos 40 that writes 25 bytes, *cur has moved 25 and *pos
// is 65; a decode that consumes 25 bytes of 40 leaves *pos at 15, trailer included.
extern "C" int32_t asf_pdu_sections(asf_control_block *cb, int32_t direction, unsigned char **cur,
                                    int32_t *pos, int32_t limit, asf_pdu_part **part,
                                    conn_env_list **env, asf_identity *identity) {
  if (!cur || !*cur || !pos) {
    fail_status(cb, ASF_E_MALFORMED);
    return -1;
  }
  if (direction == 1) {
    writer w{*cur - *pos, limit, *pos};
    encode_sections(w, part ? *part : nullptr, env ? *env : nullptr, identity, cb);
    // The sections end the body: room for the trailer.
    if (!w.ok || w.cap - w.pos < 2) {
      fail_status(cb, ASF_E_MALFORMED);
      return -1;
    }
    *cur += w.pos - *pos;
    *pos = w.pos;
    return 0;
  }
  if (!part || !env || !identity) {
    fail_status(cb, ASF_E_MUTEX);
    return -1;
  }
  reader r{*cur, *pos, 0, true};
  bool nomem = false;
  bool ok = decode_sections(r, part, env, identity, &nomem);
  if (!ok) {
    fail_status(cb, nomem ? (int32_t)ASF_E_NOMEM : (int32_t)ASF_E_MALFORMED);
    if (nomem && cb) cb->secondary = 12;
    return -1;
  }
  *cur += r.pos;
  *pos -= r.pos;
  return 0;
}

// Encoding, buf->len is the room at buf->cur on entry and the bytes written on return, with
// buf->cur in place. Decoding, both move past what was read and stop on the trailer. A failed call
// leaves both unchanged.
extern "C" int32_t asf_connect_pdu(asf_control_block *cb, int32_t direction, asf_buffer *buf,
                                   int32_t *version, asf_service_rec **service, asf_pdu_part **part,
                                   conn_env_list **env, asf_identity *identity,
                                   asf_data_format *format) {
  if (!buf || !buf->cur || buf->len < 0) {
    fail_status(cb, ASF_E_MALFORMED);
    return -1;
  }
  if (direction == 1) {
    writer w{reinterpret_cast<unsigned char *>(buf->cur), buf->len, 0};
    w.tag('e');
    w.l32(version ? *version : ASF_PROTO_VERSION);
    w.w16(6);
    w.raw("IEEEI", 6);
    const asf_service_rec *s = service ? *service : nullptr;
    if (!s) {
      fail_status(cb, ASF_E_MALFORMED);
      return -1;
    }
    w.tag('l');
    unsigned char name[12] = {};
    // At most 11 characters, so the zero-filled field of 12 keeps a NUL.
    memcpy(name, s->service, strnlen(s->service, 11));
    w.raw(name, 12);
    w.text(s->version);
    w.text(s->text2);
    w.text(s->protocol);
    for (int32_t v : s->words) w.l32(v);
    w.w16(s->cred.kind);
    // Without credentials two null texts still go out, because the decoder reads both whatever the
    // kind.
    bool none = s->cred.kind == ASF_CRED_NONE;
    w.text(none ? nullptr : s->cred.user);
    w.text(none ? nullptr : s->cred.password);
    w.raw(s->names.server_type, 8);
    w.l32(s->names.version);
    w.raw(s->names.protocol, 8);
    w.l32(s->names.option);
    if (!w.ok) {
      fail_status(cb, ASF_E_MALFORMED);
      return -1;
    }
    unsigned char *cur = w.p + w.pos;
    int32_t pos = w.pos;
    if (asf_pdu_sections(cb, 1, &cur, &pos, w.cap, part, env, identity) != 0) return -1;
    // The trailer is not counted: asf_pdu_sections has made sure of two bytes for it and leaves it
    // to the caller.
    buf->len = pos;
    return 0;
  }

  if (!version || !identity || !format) {
    fail_status(cb, ASF_E_MUTEX);
    return -1;
  }
  // A caller may leave out service, part or env. They are decoded all the same, to find the end
  // and check the form, into these locals, which are freed before returning.
  asf_service_rec *dummy_s = nullptr;
  asf_pdu_part *dummy_p = nullptr;
  conn_env_list *dummy_e = nullptr;
  if (!service) service = &dummy_s;
  if (!part) part = &dummy_p;
  if (!env) env = &dummy_e;
  *service = nullptr;
  *part = nullptr;
  *env = nullptr;
  // Before decode_sections, which releases the identity's texts when it meets tag k.
  asf_identity_empty(identity);
  reader r{reinterpret_cast<const unsigned char *>(buf->cur), buf->len, 0, true};
  bool nomem = false;
  bool ok = r.w16() == 'e';
  if (ok) {
    *version = r.l32();
    char *fmt = r.text(&nomem);
    // 1 without a format text, 0 for IEEEI, 16 for another one.
    int32_t code = 1;
    if (fmt) code = strcmp(fmt, "IEEEI") == 0 ? 0 : 16;  // the copy may be shorter than 6 bytes
    free_text(&fmt);
    asf_data_format_set(format, code);
    ok = r.ok && r.w16() == 'l';
  }
  if (ok) {
    auto *s = static_cast<asf_service_rec *>(alloc(sizeof(asf_service_rec)));
    if (!s) {
      nomem = true;
      ok = false;
    } else {
      *service = s;
      r.raw(s->service, 12);
      // The peer may have filled the 12 bytes without a NUL.
      s->service[11] = '\0';
      s->version = r.text(&nomem);
      s->text2 = r.text(&nomem);
      s->protocol = r.text(&nomem);
      for (int32_t &v : s->words) v = r.l32();
      s->cred.kind = r.w16();
      s->cred.user = r.text(&nomem);
      s->cred.password = r.text(&nomem);
      r.raw(s->names.server_type, 8);
      s->names.version = r.l32();
      r.raw(s->names.protocol, 8);
      s->names.option = r.l32();
      ok = r.ok;
    }
  }
  if (ok) ok = decode_sections(r, part, env, identity, &nomem);
  if (!ok) {
    fail_status(cb, nomem ? (int32_t)ASF_E_NOMEM : (int32_t)ASF_E_MALFORMED);
    if (nomem && cb) cb->secondary = 12;
    // The caller's own pointers are left alone: what hangs on them is the caller's to release.
    if (service == &dummy_s) asf_release_service_rec(ASF_POOL_ASSOC, dummy_s);
    if (part == &dummy_p) asf_release_pdu_part(dummy_p);
    if (env == &dummy_e) asf_release_env_list(ASF_POOL_ASSOC, dummy_e);
    return -1;
  }
  if (service == &dummy_s) asf_release_service_rec(ASF_POOL_ASSOC, dummy_s);
  if (part == &dummy_p) asf_release_pdu_part(dummy_p);
  if (env == &dummy_e) asf_release_env_list(ASF_POOL_ASSOC, dummy_e);
  buf->cur += r.pos;
  buf->len -= r.pos;
  return 0;
}

// ---- old reply ---------------------------------------------------------------
namespace {

int32_t old_encode(asf_control_block *cb, int32_t kind, asf_buffer *buf, const asf_pdu_part *part) {
  if (!part || part->kind != ASF_PART_REPLY || !part->rec) {
    fail_status(cb, ASF_E_OLD_KIND);
    return -1;
  }
  auto *r = static_cast<const asf_connect_reply *>(part->rec);
  // An old reply needs no byte after its last field.
  writer w{reinterpret_cast<unsigned char *>(buf->cur), buf->len + 1, 0};
  if (r->kind == ASF_REPLY_NAMES) {
    const asf_name_list *l = r->names;
    int32_t n = l && l->names && l->count > 0 ? l->count : 0;
    if (n > ASF_REPLY_NAMES_MAX) n = ASF_REPLY_NAMES_MAX;
    for (int32_t i = 0; i < n; ++i) {
      const char *t = l->names[i];
      size_t len = t ? strlen(t) : 0;
      if (len == 0) {
        // An empty name cannot be sent as length 0, which would end the list for the reader.
        w.w16(0xFFFF);
        continue;
      }
      if (len > 0x7FFE) w.ok = false;
      w.w16((int32_t)len);
      w.raw(t, (int32_t)len);
      // The pad is not in the count: abc goes out as 00 03 61 62 63 00.
      if (len % 2) w.u8(0);
    }
  } else if (r->error == 0) {
    // For kind 6 success is an empty reply, length 0, which asf_old_reply reads back as a status
    // of zeros.
    if (kind != 6) {
      // 18 bytes in all: 15, the warnings, 12 zeros that the decoder skips, and the closing 12.
      w.w16(15);
      w.w16(r->warnings);
      static const unsigned char zeros[12] = {};
      w.raw(zeros, 12);
      w.w16(12);
    }
  } else {
    w.w16(13);
    w.w16(r->error);
    w.w16(r->secondary);
    const asf_reply_message *m = r->count > 0 && r->messages ? &r->messages[0] : nullptr;
    if (m && m->text && m->len > 0) {
      // The count takes in the NUL. A text of 4 gives n = 5 and, with the pad, 6 bytes on the
      // wire.
      int32_t n = m->len + 1;
      w.w16(m->value);
      w.w16(n);
      w.raw(m->text, m->len);
      w.u8(0);
      if (n % 2) w.u8(0);
    } else {
      w.w16(0);
      w.w16(0);
    }
    w.w16(12);
  }
  if (!w.ok) {
    fail_status(cb, ASF_E_MALFORMED);
    return -1;
  }
  buf->len = w.pos;
  return 0;
}

}  // namespace

extern "C" int32_t asf_old_reply(asf_control_block *cb, int32_t kind, int32_t direction,
                                 asf_buffer *buf, int32_t *version, asf_service_rec **service,
                                 asf_pdu_part **part, conn_env_list **env, asf_identity *identity,
                                 asf_data_format *format) {
  if (!buf || (!buf->cur && buf->len > 0) || buf->len < 0) {
    fail_status(cb, ASF_E_MALFORMED);
    return -1;
  }
  if (direction == 1) return old_encode(cb, kind, buf, part ? *part : nullptr);
  if (!version || !identity || !format || !service || !part) {
    fail_status(cb, ASF_E_MUTEX);
    return -1;
  }
  // The status from before this call decides below how an empty reply and a name list are read.
  int32_t status = cb ? cb->status : 0;
  asf_data_format_set(format, 1);
  asf_identity_empty(identity);
  *version = 0;
  if (env) *env = nullptr;
  *service = static_cast<asf_service_rec *>(alloc(sizeof(asf_service_rec)));
  *part = static_cast<asf_pdu_part *>(alloc(sizeof(asf_pdu_part)));
  asf_connect_reply *rep = static_cast<asf_connect_reply *>(alloc(sizeof(asf_connect_reply)));
  // The service record is filled with defaults, as an old reply carries none of its fields. ok
  // gathers the failures of the three allocations and the copies.
  bool ok = *service && *part && rep;
  asf_service_rec *s = *service;
  if (s) {
    memcpy(s->service, "srvtavl", 8);
    s->version = asf_pdu_strdup("", &ok);
    s->text2 = asf_pdu_strdup("", &ok);
    s->protocol = asf_pdu_strdup("", &ok);
    s->names.option = 1;
  }
  if (*part) {
    (*part)->kind = ASF_PART_REPLY;
    (*part)->rec = rep;
  } else if (rep) {
    os_pool_free(ASF_POOL_ASSOC, rep);
    rep = nullptr;
  }
  if (!ok) {
    fail_status(cb, ASF_E_NOMEM);
    if (cb) cb->secondary = 12;
    return -1;
  }
  rep->kind = ASF_REPLY_STATUS;
  reader r{reinterpret_cast<const unsigned char *>(buf->cur), buf->len, 0, false};
  // Kind 6 returns whatever bytes came, so this stands before the test for an empty buffer.
  if (status == 0 && (kind == 6 || (kind == 11 && buf->len == 0))) return 0;
  if (buf->len == 0) {
    fail_status(cb, ASF_E_MALFORMED);
    return -1;
  }
  // Looks ahead without moving the reader; a word beyond the end counts as 0.
  auto word_at = [&](int32_t off) -> int32_t {
    return off + 2 <= buf->len ? (int32_t)(r.p[off] << 8 | r.p[off + 1]) : 0;
  };
  // A list can also start with 13, the length of its first name. Such a name has characters at
  // bytes 6 to 9, so both words there are non-zero; an error reply without a message has zeros in
  // them.
  if (kind == 7 && status == 0 && (word_at(0) != 13 || (word_at(6) != 0 && word_at(8) != 0))) {
    rep->kind = ASF_REPLY_NAMES;
    auto *l = static_cast<asf_name_list *>(alloc(sizeof(asf_name_list)));
    char **names = static_cast<char **>(alloc(sizeof(char *) * ASF_REPLY_NAMES_MAX));
    if (!l || !names) {
      os_pool_free(ASF_POOL_ASSOC, l);
      os_pool_free(ASF_POOL_ASSOC, names);
      fail_status(cb, ASF_E_NOMEM);
      if (cb) cb->secondary = 12;
      return -1;
    }
    rep->names = l;
    l->names = names;
    while (r.left() >= 2 && l->count < ASF_REPLY_NAMES_MAX) {
      uint32_t n = r.uw16();
      if (n == 0) break;
      size_t len = n == 0xFFFF ? 0 : n;
      if (n != 0xFFFF && (int32_t)len > r.left()) {
        fail_status(cb, ASF_E_MALFORMED);
        return -1;
      }
      char *t = static_cast<char *>(alloc(len + 1));
      if (!t) {
        fail_status(cb, ASF_E_NOMEM);
        if (cb) cb->secondary = 12;
        return -1;
      }
      r.raw(t, (int32_t)len);
      names[l->count++] = t;
      // An odd name at the very end may lack its pad byte.
      if (n != 0xFFFF && (len % 2) && r.left() > 0) r.skip(1);
    }
    // The call succeeds with a status set: a caller has to look at both.
    if (cb) cb->status = ASF_ST_REFUSED;
    return 0;
  }
  int32_t first = r.w16();
  if (first == 15) {
    rep->warnings = (int32_t)r.uw16();
    r.skip(12);
    int32_t close = r.w16();
    if (close == 55) {
      r.skip(8);
      close = r.w16();
    }
    if (!r.ok || (close != 12 && close != 56)) {
      fail_status(cb, ASF_E_MALFORMED);
      return -1;
    }
    // Replaces a status set earlier, unlike fail_status.
    if (close == 56 && cb) cb->status = ASF_ST_REFUSED;
    return 0;
  }
  if (first == 13) {
    rep->error = r.w16();
    if (cb) cb->secondary = rep->error;
    rep->secondary = r.w16();
    int32_t value = r.w16();
    int32_t n = (int32_t)r.uw16();
    // Both words zero mean no message; a reply cut short before them is taken the same way.
    if (r.ok && (value != 0 || n != 0)) {
      // A failed allocation loses the message but not the error, since the call fails with it in
      // either case.
      rep->messages = static_cast<asf_reply_message *>(alloc(sizeof(asf_reply_message)));
      if (rep->messages) {
        rep->count = 1;
        rep->messages[0].value = value;
        // Cut to what arrived: n = 40 with 25 bytes left gives a text of 25.
        int32_t have = n < r.left() ? n : r.left();
        if (have > 0) {
          rep->messages[0].text = static_cast<char *>(alloc((size_t)have));
          if (rep->messages[0].text) {
            r.raw(rep->messages[0].text, have);
            rep->messages[0].len = have;
          }
        }
      }
    }
    // A well-formed error reply also ends in -1; its details are in *part.
    fail_status(cb, ASF_E_MALFORMED);
    if (cb) cb->secondary = rep->error;
    return -1;
  }
  fail_status(cb, ASF_E_MALFORMED);
  return -1;
}
