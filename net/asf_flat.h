// The flat buffer of the hand-off of associations: a caller's block in
// which records are laid out one after another, each pointer replaced by
// an offset from the start of the block.
#pragma once
#include <stdint.h>

enum { ASF_FLAT_UNALIGNED = 1 };  // flag: no 4-byte padding after an area

struct asf_flat_buffer {
  int32_t flags;
  int32_t pool;       // for the records a reader allocates
  unsigned char *base;
  int32_t capacity;   // bytes
  int32_t used;       // bytes written or read so far
};

// The images' integers: little-endian 32-bit words, at any alignment.
inline void asf_flat_put32(unsigned char *p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
  p[3] = static_cast<unsigned char>(u >> 24);
}
inline int32_t asf_flat_get32(const unsigned char *p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

extern "C" {
// A record over base (not owned), or null: a base that is not 4-byte
// aligned is refused unless flag 1 is set; also a null base or a negative
// capacity.
asf_flat_buffer *asf_flat_new(int32_t flags, int32_t pool, void *base, int32_t capacity);
// Frees the record (not the block): 0, or -1 for null.
int32_t asf_flat_free(asf_flat_buffer *flat);
}

struct asf_service_rec;
struct conn_env_list;

extern "C" {
// Clears the per-thread error number; n bytes at the current position with
// their offset in *offset, the position advanced as asf_flat_take does. A
// null buffer or n below 1: *offset -1, null; no room: *offset -1, error
// number 12, null (the position unchanged).
unsigned char *asf_flat_reserve(asf_flat_buffer *flat, int32_t n, int32_t *offset);
// A text entry: int32 little-endian length including the NUL (0 for null),
// then the bytes. *offset the entry's offset or -1; -1 only when reserving
// failed.
int32_t asf_flat_put_text(asf_flat_buffer *flat, const char *text, int32_t *offset);
// The text of the entry at offset, copied into the buffer's pool: null for
// offset -1 or a length of 0 or less, and also (length -1) for an entry
// that does not fit in the image or is not NUL-terminated, or when the
// copy cannot be allocated. The read position moves past the entry when
// the entry lies at it. Returns the length (0 for none).
int32_t asf_flat_get_text(asf_flat_buffer *flat, int32_t offset, char **copy);

// The service record: an 88-byte copy (pointer words hold offsets, -1 for
// none) at the pointers' 32-bit places (12 version, 16 second text, 20
// protocol, 40 user, 44 password), then the texts of 40, 44, 20, 12, 16.
// 0, or -406 when a reserve or a text failed.
int32_t asf_flat_put_service(asf_flat_buffer *flat, const asf_service_rec *rec, int32_t *offset);
// Reads it back into a new zero-filled record of the pool: null on failure
// (nothing left allocated) or when the record does not lie at offset.
asf_service_rec *asf_flat_get_service(asf_flat_buffer *flat, int32_t offset);
// The environment list: 12 bytes {count, names, values}, the two offset
// arrays, then name and value text of each index; count 0 gives -1 in both
// pointer words. 0; -406 when a reserve failed; -25563 for a negative count
// or missing arrays with a count above 0.
int32_t asf_flat_put_env(asf_flat_buffer *flat, const conn_env_list *env, int32_t *offset);
conn_env_list *asf_flat_get_env(asf_flat_buffer *flat, int32_t offset);
}

struct asf_identity;
struct asf_address_ref;

extern "C" {
// The peer identity block: the 32-byte identity (texts at 12 host, 16
// computer, 20 current directory) with the two words and the home text
// that follow it (home at 40): 44 bytes, then the texts of 40, 16, 12, 20.
int32_t asf_flat_put_identity(asf_flat_buffer *flat, const asf_identity *id, int32_t word_a,
                              int32_t word_b, const char *home, int32_t *offset);
// Reads it back into *id (texts from the pool), the words and *home: 0, or
// -1 with nothing left allocated.
int32_t asf_flat_get_identity(asf_flat_buffer *flat, int32_t offset, asf_identity *id,
                              int32_t *word_a, int32_t *word_b, char **home);
// The address record: 8 bytes {kind 1, offset}, then, when it points to
// one, the 32-byte record with the texts of its words at 8 to 28.
int32_t asf_flat_put_address(asf_flat_buffer *flat, const asf_address_ref *ref, int32_t *offset);
// Null on failure (kind other than 1, or a part that does not lie where
// the image says).
asf_address_ref *asf_flat_get_address(asf_flat_buffer *flat, int32_t offset);
}

struct asf_name_list_ref;

extern "C" {
// The name-list address record: 8 bytes {kind 2, offset}; when it points
// to one, its 32-byte record (form at 0, list at 4, words 8 to 23, item
// count at 24, items at 28), then for form 1 the 8-byte list {count,
// texts}, the count text offsets and the texts, for form 2 the count
// 12-byte items and each item's text (word at 8). Another form: -25563.
int32_t asf_flat_put_name_list(asf_flat_buffer *flat, const asf_name_list_ref *ref,
                               int32_t *offset);
asf_name_list_ref *asf_flat_get_name_list(asf_flat_buffer *flat, int32_t offset);
}

// The association parameters of a hand-off: the records an association
// carries into the child besides its peer identity. A client (role 1)
// has a service record and a name-list address record; an accepted
// association or a listener (roles 2, 3) a service record, an address
// record and an environment list. A record the association does not have
// is null.
struct asf_assoc_params {
  asf_service_rec *service;
  asf_name_list_ref *names;    // role 1
  asf_address_ref *address;    // roles 2, 3
  conn_env_list *env;          // roles 2, 3
};

extern "C" {
// Role 1: an 8-byte copy {service, name list}; roles 2 and 3: 12 bytes
// {service, address, environment list}; each word the offset of its
// record's image, -1 for none; then the images in that order. 0; -406 when
// a reserve or a text failed; -25563 for a null buffer or parameters or
// another role, and (after the whole image) for a malformed environment
// list.
int32_t asf_flat_put_params(asf_flat_buffer *flat, int32_t role, const asf_assoc_params *params,
                            int32_t *offset);
// Reads them back into *out (records from the buffer's pool, null where
// the image has -1): 0; -406 for an image that does not read (nothing left
// allocated); -25563 for a bad role or a null out.
int32_t asf_flat_get_params(asf_flat_buffer *flat, int32_t role, int32_t offset,
                            asf_assoc_params *out);
// Frees what asf_flat_get_params made and clears the record.
void asf_release_assoc_params(int32_t pool, asf_assoc_params *params);
}
