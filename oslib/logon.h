// The logon table (one entry per user id with its name, domain, logon token
// and reference count) and the remote-user trust check with hosts.equiv.
#pragma once
#include <stdint.h>

#include "win32/w32_types.h"

struct nt_logon_entry {
  nt_logon_entry **back;  // the reference that points at this entry
  nt_logon_entry *next;   // next entry of the same bucket
  char *user;             // account part, owned
  char *domain;           // owned
  uint16_t uid;
  HANDLE token;           // null unless logged on through nt_logon_user
  int32_t refs;
};

// Codes of the remote-user trust check.
#define OS_TRUST_BAD_PASSWORD (-951)
#define OS_TRUST_NO_HOST (-954)
#define OS_TRUST_REFUSED (-956)

extern "C" {
// Sizes the bucket array for the expected users (once); 1, or 0.
int nt_logon_table_init(int32_t expected_users);
nt_logon_entry *nt_logon_find(uint16_t uid);
// Finds or creates the entry of DOMAIN\user (raising its count): 0, a code of
// nt_uid_for_name or 12879.
int nt_logon_entry_get(const char *user, const char *domain, nt_logon_entry **out);
int nt_register_process_user(void);
// user_buf in: a name with or without domain; out: the account part.
// 0; 86 without a password; the logon's Win32 error; or an entry code.
int nt_logon_user(char *user_buf, const char *domain, const char *password, uint16_t *uid);
int nt_logoff_user(uint16_t uid);  // 0, or 12881
// 0 accepted, -954 no remote host, -951 the password logon failed, -956 no
// password and no trust by hosts.equiv. remote_host must be the name found
// for the peer's address, never one the peer sent.
int os_trust_remote_user(char *user_buf, const char *password, const char *remote_host,
                         const int32_t *options, int32_t *uid, int32_t *out_word,
                         char *out_text);
// 1 when hosts.equiv trusts the user from the host (bit 0 of *options must
// be set), else 0.
int os_hosts_equiv_trusted(const char *user, const char *remote_host, const int32_t *options);
}

// The bucket count of the table (0 before nt_logon_table_init).
int32_t nt_logon_bucket_count(void);
// The process user's entry (null before nt_register_process_user).
nt_logon_entry *nt_process_user_entry(void);
