// Sqlhosts entries in the registry: a subkey per server name under
// Software\Taverlin\SQLHOSTS (key id 40) or Software\Taverlin\QSAHOSTS (46)
// of HKEY_LOCAL_MACHINE, on a named machine or the local one, with the
// values "HOST", "SERVICE", "PROTOCOL" and "OPTIONS". An entry whose
// "PROTOCOL" is exactly "group" lists its members as subkeys; each member's
// values are those of the entry of that name directly under SQLHOSTS.
// Results follow the registry store's convention (oslib/reg_store.h).
#pragma once
#include "oslib/reg_records.h"
#include "oslib/reg_store.h"

extern "C" {
// HKEY_LOCAL_MACHINE of `machine` (RegConnectRegistryA). A null or empty
// name, or a machine whose registry is unreachable (1722), gives the local
// HKEY_LOCAL_MACHINE and 0; another error is returned.
LONG reg_connect_machine(const char *machine, HKEY *out);
// 1 when the entry's "PROTOCOL" is "group" (exact case), else 0.
int reg_is_group_entry(HKEY sqlhosts, const char *name);
// Number of members of a group entry; 0 for another entry or a missing one.
DWORD reg_group_member_count(HKEY sqlhosts, const char *name);
// Fills up to *count records (332 bytes apart) with the group's members in
// their order; members without an entry of their own are skipped. 0 when at
// least one was read, -1 when none was (also for a non-group), or the first
// value-read error; *count returns the records filled.
LONG reg_group_members(HKEY sqlhosts, const char *name, reg_sqlhosts_entry *entries,
                       DWORD *count);

// Reads (1), writes (2) or deletes (4) `count` entries under key id 40 or 46.
LONG TavlRegSqlHostsEx(const char *machine, int mode, int key_id, int count,
                       reg_sqlhosts_entry *entries);
// One entry in the short record; count must be 1 (87 otherwise). "OPTIONS"
// comes back cut to 19 characters.
LONG TavlRegSqlHosts(const char *machine, int mode, int key_id, int count,
                     reg_sqlhosts_short *entry);
// The entry names under the name-list protocol.
LONG TavlRegSqlHostsEnum(const char *machine, int key_id, char *buf, DWORD *len, DWORD *count);
// Number of group entries under key id 40.
LONG TavlRegNoGroups(const char *machine, DWORD *count);
// The names of the group entries under key id 40, under the name-list protocol.
LONG TavlRegGroupsEnum(const char *machine, char *buf, DWORD *len, DWORD *count);
}
