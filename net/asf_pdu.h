// The binary connection message, its optional sections, the server's
// replies and the old reply of peers below protocol version 60. A pure
// codec: it works on a caller's buffer (cursor `cur` and length `len` of an
// asf_buffer) and the records of a connect request, and reports failures in
// the control block's status.
//
// Wire conventions: integers big-endian, a "word" 16 bits, a "long" 32.
// A text is a word giving the byte count with the terminating NUL, then
// the bytes and the NUL; a null text is the word 0. On decode a count below
// 1 gives a null text; a count n >= 1 gives a fresh copy of n bytes whose
// last byte is forced to NUL. A section opens with the tag word 0x00 letter.
//
// Message code words (written and checked by the protocol machine in front
// of the body): 100 request, or the server's plain accept or refusal; 110
// accept with a confirmation step to come; 111 the confirmation (then a
// word 1 refused or 0 accepted, then the body).
//
// Body:
//   0   2  tag 'e' (0x00 0x65)
//   2   4  protocol version (this side: 61)
//   6   2  6, the count of the data format text
//   8   6  "IEEEI" NUL
//   14  2  tag 'l': the service record
//   16  12 service name, byte 11 NUL (a 12-character name goes out as 11)
//   28  .. texts: client version, second client text, protocol name
//          longs: the record's three words
//          word: credential kind
//          texts: user, password (kind 0: two null texts whatever is held)
//          8 bytes server type, long version, 8 bytes protocol, long option
//   ..     optional sections: one part section ('i' raw block, 'h' database
//          record, 'f' status reply, 'g' name list), 'j' environment list
//          when it has entries, 'k' and 't' with an identity
//   ..  2  trailer 0x00 0x7F (written by the caller; a decode leaves the
//          cursor on it)
//
// Sections:
//   'i' word n, n raw bytes
//   'h' word request kind, long flags, texts server, database, third word,
//       log name, second -g word, first -g word
//   'f' 6 opaque bytes, words error, secondary, warnings, message count m,
//       m items {word value, word count c, c bytes, no NUL}
//   'g' word count (at most 120 written), texts
//   'j' word count, {text name, text value} per entry
//   'k' longs first word, thread id, third word; texts host, computer, cwd
//   't' word length L (8), longs user id, group id; the reader skips L bytes
//   any other tag: word length L and L bytes, skipped
//
// Encoding: each field must fit and leave at least one byte after it; the
// body must leave 2 bytes for the trailer. A failure returns -1 with -408
// unless a status was already set; the bytes written are then not sent.
// Decoding: every field is read only while it lies inside the data; in the
// binary message at least one byte must remain after each field (the
// trailer). A count that runs past the data, a second part section, a
// second 'j', a missing 'e' or 'l' tag: -408. Everything a decode allocates
// hangs on the caller's outputs, also after a failure, and is released with
// the helpers below.
#pragma once
#include <stdint.h>

#include "net/asf_records.h"

enum {
  ASF_E_MALFORMED = -408,
  ASF_E_OLD_KIND = -25569,
  ASF_PDU_REQUEST = 100,
  ASF_PDU_VERIFY = 110,
  ASF_PDU_CONFIRM = 111,
  ASF_PDU_TRAILER = 0x7F,
  ASF_PROTO_VERSION = 61,
  ASF_REPLY_NAMES_MAX = 120,
};

// Part kinds.
enum { ASF_PART_RAW = -1, ASF_PART_DATABASE = 1, ASF_PART_REPLY = 2 };
// Reply kinds.
enum { ASF_REPLY_NAMES = 1, ASF_REPLY_STATUS = 2 };

struct asf_pdu_part {
  int16_t kind;  // 1 database record, -1 raw block, 2 reply
  void *rec;
};

struct asf_database_rec {
  int32_t kind;     // request kind (1..11; the text form's option letters)
  uint32_t flags;
  char *server;
  char *database;
  char *third;
  char *log;
  char *g2;         // second -g word
  char *g1;         // first -g word
};

struct asf_raw_block {
  unsigned char *data;
  int32_t len;
};

struct asf_reply_message {
  int32_t value;
  int32_t len;
  char *text;       // len bytes, not terminated
};

struct asf_name_list {
  int32_t count;
  char **names;
};

struct asf_connect_reply {
  int32_t kind;     // 2 status reply, 1 name list
  unsigned char opaque[6];
  int32_t error;
  int32_t secondary;
  int32_t warnings;
  int32_t count;
  asf_reply_message *messages;
  asf_name_list *names;  // kind 1
};

struct asf_data_format {
  int32_t sizes[3];  // 16 each
  int32_t code;      // 0 "IEEEI", 16 another format word, 1 none
  int32_t copy;      // set by the text form's reader
  int32_t last;      // 0
};

extern "C" {
// Direction 1 encodes, any other decodes. Encode: buf->cur at the first
// body byte, buf->len the capacity; on success len := bytes written (the
// trailer not included). A null service record fails after the 'e'
// section. Decode: buf->cur at the 'e' tag, buf->len the bytes there;
// version, identity and format must be given (-27003); the service record,
// part and list outputs start null, the identity empty; on success the
// cursor is on the trailer and len counts from there.
int32_t asf_connect_pdu(asf_control_block *cb, int32_t direction, asf_buffer *buf, int32_t *version,
                        asf_service_rec **service, asf_pdu_part **part, conn_env_list **env,
                        asf_identity *identity, asf_data_format *format);
// The optional sections. Encode writes from *cur with *pos bytes of limit
// used and advances both. Decode reads from *cur with *pos bytes left up to
// the trailer and leaves *cur on it (*pos the bytes from there).
int32_t asf_pdu_sections(asf_control_block *cb, int32_t direction, unsigned char **cur, int32_t *pos,
                         int32_t limit, asf_pdu_part **part, conn_env_list **env,
                         asf_identity *identity);
// The old reply. Encode (direction 1) from a part of kind 2 (else -25569);
// buf->len := bytes written. Decode for a request of `kind`, as its status
// stands in cb (see the header of asf_pdu.cc for the cases).
int32_t asf_old_reply(asf_control_block *cb, int32_t kind, int32_t direction, asf_buffer *buf,
                      int32_t *version, asf_service_rec **service, asf_pdu_part **part,
                      conn_env_list **env, asf_identity *identity, asf_data_format *format);
// 1 when the text form cannot carry the request (see asf_textreq.h for the
// rule), else 0.
int32_t asf_needs_binary_form(const asf_connect_params *p);

// The empty identity {0, -1, -1, null, null, null, -1, -1}.
void asf_identity_empty(asf_identity *id);
// A data format as a decode leaves it: sizes 16, the code, last 0.
void asf_data_format_set(asf_data_format *f, int32_t code);
// Releases a part with everything it holds (pool 1); null: nothing.
void asf_release_pdu_part(asf_pdu_part *part);
// A fresh copy of a text in pool 1 (null for null); *ok false on failure.
char *asf_pdu_strdup(const char *text, bool *ok);
}
