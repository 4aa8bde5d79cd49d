// Fixed records that the registry functions exchange with other programs and
// with the network layer. Every field is a NUL-terminated text in a slot of
// fixed width, so the structs below are the external byte layouts exactly
// (char arrays only: no padding; the asserts pin every offset).
#pragma once
#include <stddef.h>

// One sqlhosts entry (332 bytes): the server name is the subkey name, the
// other fields its values "HOST", "SERVICE", "PROTOCOL" and "OPTIONS".
// Group members are read into arrays of these records, 332 bytes apart.
struct reg_sqlhosts_entry {
  char name[19];
  char host[19];
  char service[19];
  char protocol[19];
  char options[256];
};

// The short form (96 bytes): the first 96 bytes of reg_sqlhosts_entry, with
// "OPTIONS" cut to 20 bytes.
struct reg_sqlhosts_short {
  char name[19];
  char host[19];
  char service[19];
  char protocol[19];
  char options[20];
};

// A per-user netrc entry (59 bytes); the password is held in clear here and
// stored scrambled (EnP) in the registry.
struct reg_netrc_entry {
  char host[19];
  char user[19];
  char password[19];
  char ask_password[2];  // "Y" or "N"
};

static_assert(sizeof(reg_sqlhosts_entry) == 332);
static_assert(offsetof(reg_sqlhosts_entry, host) == 19);
static_assert(offsetof(reg_sqlhosts_entry, service) == 38);
static_assert(offsetof(reg_sqlhosts_entry, protocol) == 57);
static_assert(offsetof(reg_sqlhosts_entry, options) == 76);
static_assert(sizeof(reg_sqlhosts_short) == 96);
static_assert(offsetof(reg_sqlhosts_short, options) == 76);
static_assert(sizeof(reg_netrc_entry) == 59);
static_assert(offsetof(reg_netrc_entry, password) == 38);
static_assert(offsetof(reg_netrc_entry, ask_password) == 57);
