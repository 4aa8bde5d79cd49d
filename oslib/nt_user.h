// NT user identity and the user-id store: who the process runs as, where the
// server's user store lives, the names of its security groups, the machine
// that resolves account names, 16-bit user ids kept in the registry so that
// every process of one server agrees on them, and passwd-style look-ups.
//
// The store lives under the user-store root at
//   SOFTWARE\Taverlin\Molvan\<TAVERLINSERVER>\Security\Users
// ("UIDSeed" the last id handed out; "Usernames" the DOMAIN\user <-> id
// values; the volatile "Lock" key the lock between processes).
// "The per-thread error" below is the os_errno cell of rt_tls().
#pragma once
#include <stdint.h>

// Result codes of the identity and logon functions (besides Win32 errors).
#define NT_ERR_NO_SERVER 1
#define NT_ERR_UID_SEED 12877
#define NT_ERR_UID_WRITE 12878
#define NT_ERR_LOGON_MEMORY 12879
#define NT_ERR_UNKNOWN_UID 12881
#define NT_ERR_UID_LOCK 12885

// Room for DOMAIN\user texts handed to nt_qualify_user (cut to fit).
#define NT_QUALIFIED_MAX 528

// The passwd-style record; one process-wide copy overwritten by each look-up.
struct nt_passwd_rec {
  char *pw_name;      // the calling thread's user-name buffer
  char *pw_passwd;    // " "
  uint16_t pw_uid;
  uint16_t pw_gid;    // always 0
  char *pw_age;       // null
  char *pw_comment;   // " "
  char *pw_gecos;     // " "
  char *pw_dir;       // ""
  char *pw_shell;     // "cmd.exe"
};

extern "C" {
// 0; 1 without TAVERLINSERVER (nothing touched); 12879, a logon-table code or
// the Win32 error of the failing step otherwise.
int nt_security_init(void);
// The thread's DOMAIN\user buffer, filled from the current user when one is
// registered.
char *nt_current_user_name(void);
uint16_t nt_getuid(void);
uint16_t nt_getgid(void);  // always 0
int nt_chown(const char *path, int uid, int gid);  // always 0
// The record, or null with per-thread error 22.
nt_passwd_rec *nt_user_by_uid(uint16_t uid);
nt_passwd_rec *nt_user_by_name(const char *name);
// out (NT_QUALIFIED_MAX bytes) = domain "\" name; a name with a backslash is
// copied as it is; with no domain the account look-up supplies it, else the
// process user's domain.
void nt_qualify_user(const char *name, const char *domain, char *out);
// The id of a qualified name, allocating one under the store lock when it has
// none: 0, 12877 (no id left), 12878 (not written) or 12885 (lock).
int nt_uid_for_name(const char *qualified, uint16_t *uid);
int nt_uid_lookup(const char *qualified, uint16_t *uid);       // 1 found, 0 not
int nt_uid_name_lookup(uint16_t uid, char *out260);             // 1 found, 0 not
int nt_uid_lock(void);                                          // 1 taken, 0 not
int nt_uid_unlock(void);                                        // 1 removed, 0 not
int nt_uid_next(uint16_t *uid);                                 // 1, or 0
int nt_uid_store_put(const char *qualified, uint16_t uid);      // 0 or Win32 error
int nt_uid_store_delete(const char *qualified, uint16_t uid);   // 0 or Win32 error
// "NT AUTHORITY"'s local system account name; empty when not looked up.
const char *nt_local_system_name(void);
}

// The process user as nt_security_init found it (narrow texts; empty before).
const char *nt_process_user(void);
const char *nt_process_domain(void);
// The system name account look-ups go to: null for this machine.
const char *nt_account_lookup_machine(void);
// The four group names ("ZQDBSA Group", "ZQDBSSO Group", "ZQAAO Group",
// "ZQUSERS Group" in that order) and the authentication domain.
const char *nt_group_name(int index);
const char *nt_auth_domain(void);
