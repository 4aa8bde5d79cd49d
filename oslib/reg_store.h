// Registry store of the platform layer: key ids, reading and writing string
// values by name, the name-list protocol, and the exported functions over
// the Environment key of a database server.
//
// Results of the exports: 0 success; 87 bad mode, key id or missing pointer;
// -2 when the key of the operation cannot be opened; 234 when a caller's
// buffer is too small (the needed length is returned); 14 when TavlRegEnv's
// grow function fails; 0x8007000E when TavlRegGetEnvEnum cannot allocate; -1
// when a registry word cannot be loaded (or a TavlRegSetEnv item has no '=');
// otherwise the Win32 error of the failing registry call.
#pragma once
#include <stdint.h>

#include "win32/w32_registry.h"

// Key ids of reg_open_key_id.
#define REG_KEY_ENVIRONMENT 5   // Software\Taverlin\Molvan\<TAVERLINSERVER>\Environment
#define REG_KEY_SQLHOSTS 40     // Software\Taverlin\SQLHOSTS
#define REG_KEY_NETRC 41        // Software\Taverlin\netrc
#define REG_KEY_QSAHOSTS 46     // Software\Taverlin\QSAHOSTS

// Class of the keys the platform layer creates.
#define REG_KEY_CLASS "Taverlin Registry Info"

#define REG_MODE_READ 1
#define REG_MODE_WRITE 2
#define REG_MODE_DELETE 4

#define REG_E_OUTOFMEMORY ((LONG)0x8007000E)

// reg_env_record: a fixed part of 2120 bytes, followed after a read by the
// two locale texts. Its slots hold NUL-terminated texts at fixed offsets
// (the table in reg_store.cc). The two 32-bit little-endian "pointer" slots
// at 612 ("CLIENT_LOCALE") and 616 ("DB_LOCALE") hold the offset of the text
// from the start of the record, or 0 for none: the layout keeps the 32-bit
// slots of its original form, and an offset fits them on every platform.
#define REG_ENV_FIXED_SIZE 2120
#define REG_ENV_CLIENT_LOCALE_SLOT 612
#define REG_ENV_DB_LOCALE_SLOT 616

// Grows (or moves) a record to `size` bytes; null when that fails.
typedef void *(*reg_env_grow_fn)(void *record, uint32_t size);

// The name-list protocol: items stored one after another, each
// NUL-terminated, while they fit; an empty text ends the list.
struct reg_name_list {
  char *buf;     // null for a length query
  DWORD cap;     // bytes available in buf
  DWORD total;   // bytes of the items so far
  DWORD count;   // items so far
  bool overflow; // an item did not fit
};
void reg_list_begin(reg_name_list *l, char *buf, DWORD len);
void reg_list_add(reg_name_list *l, const char *item, size_t n);
// Sets *len to the needed length and *count to the items; the result is 234
// (buffer given) or 0 (length query) when the items and the final NUL did not
// fit, otherwise 0 when walk_rc is 259 (end of the enumeration), else walk_rc.
LONG reg_list_end(reg_name_list *l, LONG walk_rc, DWORD *len, DWORD *count);
// The subkey names of key, each read into `room` bytes, under the protocol
// into buf of *len bytes: reg_list_end's result over the enumeration.
LONG reg_list_subkeys(HKEY key, DWORD room, char *buf, DWORD *len, DWORD *count);

extern "C" {
// Opens (KEY_READ) or creates/opens (other access, class REG_KEY_CLASS,
// non-volatile) the key of `id` below root. The Win32 result; -1 when a
// registry word cannot be loaded; 2 for key id 5 when TAVERLINSERVER is unset.
LONG reg_open_key_id(HKEY root, int id, REGSAM access, HKEY *out);
// reg_open_key_id with KEY_READ for mode 1, KEY_ALL_ACCESS otherwise.
LONG reg_open_key(HKEY root, int id, int mode, HKEY *out);
// Reads (mode 1: buf of *len bytes, *len returns the stored length; a
// missing value is an empty text and 0) or writes (mode 2: a non-empty text
// as REG_SZ, an empty or null text deletes) one value. -1 for another mode.
LONG reg_value_by_name(HKEY key, int mode, const char *name, char *buf, DWORD *len);
// The same with the value name loaded by its string number (-1 when it
// cannot be loaded).
LONG reg_value_by_id(HKEY key, int mode, int name_id, char *buf, DWORD *len);

// Reads (mode 1) or writes (mode 2) the whole Environment key into/from the
// record at *record; a read may replace *record through `grow`, which only a
// read that finds a locale value needs (87 when it is then null). A write
// takes each locale text from inside the fixed part only (terminated before
// byte 2120; bytes 1863-2119 are the caller's room for them): the record
// carries no size, so texts where a read puts them (2120 and after) cannot
// be known to end inside it. Any other offset gives 87 with nothing written.
LONG TavlRegEnv(HKEY root, int mode, void **record, reg_env_grow_fn grow);
// One Environment value; a null buffer asks for the length.
LONG TavlRegGetEnv(HKEY root, const char *name, char *buf, DWORD *len);
// All Environment values as "name=value" texts under the name-list protocol.
LONG TavlRegGetEnvEnum(HKEY root, char *buf, DWORD *len, DWORD *count);
// Writes `count` items, consecutive NUL-terminated "name=value" texts; an
// empty value deletes. The caller's items are not changed.
LONG TavlRegSetEnv(HKEY root, const char *items, int count);
}
