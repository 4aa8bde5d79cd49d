// Sqlhosts entries of the network layer: the look-up of one entry by server
// name, the checks on an entry, the expansion of a server group into its
// members (with optional rotation), and the OPTIONS text with the
// asf_options record it is parsed into.
//
// The entries live in the registry (oslib/reg_sqlhosts.h) on the machine
// named by the TAVERLINSQLHOSTS value of the Environment key of the server
// named by TAVERLINSERVER, else on the local machine.
//
// The PROTOCOL value is split into a server-type prefix and a driver suffix:
// the suffix is its last 6 characters, the prefix the part before them (its
// last 8 characters when longer); a protocol of 6 characters or fewer has
// both empty ("group").
//
// OPTIONS: items separated by blanks or ',', each key=value; a '#' ends the
// text; '(' ... ')' keeps separators inside an item. Keys (case-sensitive):
//   b   buffer size 1..32768, raised to 140 (TCP drivers only; else ignored)
//   c   0/1 group rotation        e, g  texts of at most 18 characters
//   i   0..2147483647             k     0 clears keep-alive, 1 keeps it
//   m   0..255 multiplexing       r     0 clears the netrc bit, 1 keeps it
//   s   0 clears both trust bits, 1 bit 1, 2 bit 0, 3 neither
//   csm module text (first occurrence; one '(' ')' pair removed); forces m 0
// Any other key is ignored; a bad value gives -27004.
#pragma once
#include <stdint.h>

#include "net/asf_records.h"

// The largest buffer size option (b) an entry can ask for.
enum { ASF_BUFSIZE_MAX = 32768 };

enum {
  SQLHOSTS_E_NO_SERVER = -25560,   // no name and TAVERLINSERVER unset
  SQLHOSTS_E_NAME_LONG = -25554,   // name over 18 characters
  SQLHOSTS_E_NOT_FOUND = -25555,   // no entry for a given name
  SQLHOSTS_E_NO_DEFAULT = -25596,  // no entry for the TAVERLINSERVER name
  SQLHOSTS_E_INVALID = -25556,     // entry found but invalid
  SQLHOSTS_E_OPTIONS = -27004,     // bad options text or value
  SQLHOSTS_MAX_OPTIONS = 32,
};

struct sqlhosts_entry {
  char name[19];
  char protocol[17];
  char prefix[9];
  char suffix[9];
  char host[257];
  char service[129];
  char options[257];
};

struct sqlhosts_member {
  sqlhosts_entry entry;
  sqlhosts_member *next;
};

// A group's members; the list owns its nodes (pool 1).
struct sqlhosts_member_list {
  int32_t count;
  sqlhosts_member *first;
};

typedef int32_t (*sqlhosts_random_fn)(void);

extern "C" {
// 0 found and valid, -1 for a null entry, or an error above.
int32_t sqlhosts_read_entry(int32_t handle, const char *name, sqlhosts_entry *entry);
// The same look-up with the sqlhosts machine given (empty: the local one).
int32_t sqlhosts_read_entry_on(const char *machine, const char *name, sqlhosts_entry *entry);
// Empties name, protocol, prefix, suffix, host and service; 0.
int32_t sqlhosts_clear_entry(sqlhosts_entry *entry);
// 0 valid, -1 invalid.
int32_t sqlhosts_check_entry(const sqlhosts_entry *entry);
// The members of a group: 0; 1 when the sqlhosts machine's registry cannot
// be connected (list empty); -1 for a null list or group entry; an error
// above, -406, or the registry error of opening the SQLHOSTS key. On any
// failure the list is empty.
int32_t sqlhosts_read_group(int32_t handle, const char *name, const sqlhosts_entry *group,
                            sqlhosts_member_list *list);
// Frees the members; the list becomes empty.
void sqlhosts_free_members(sqlhosts_member_list *list);
// Splits text in place into at most max key=value items: their count, or
// -1 for an item without '=' or without a value.
int32_t sqlhosts_split_options(int32_t max, char **keys, char **values, char *text);
// 0..2147483647, or -1 when text is not 1 to 10 decimal digits in range.
int32_t sqlhosts_parse_int(const char *text);
// The entry's options into opts (the entry stays unchanged): 0, -27004 or
// -406. The module text is a pool 1 copy the caller frees.
int32_t sqlhosts_parse_options(const sqlhosts_entry *entry, asf_options *opts);
// The bracket around the look-ups of one resolution: open gives 1.
int32_t sqlhosts_open(void);
void sqlhosts_close(int32_t handle);
// A non-negative pseudo-random number (time, rand and the thread id).
int32_t sqlhosts_random(void);
// Replaces the source of sqlhosts_random (null: the built-in one). For tests.
void sqlhosts_set_random(sqlhosts_random_fn fn);
}
