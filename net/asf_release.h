// Release and copy helpers of the network layer's connection records. Each
// release frees the record's texts (and clears their pointers), then the
// record itself, and accepts null. Texts and records come from the pool
// named by the caller (the platform layer serves every pool from the heap).
// Every password text is wiped before it is freed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/asf_records.h"

extern "C" {
// Zeroes n bytes at p, also just before their free.
void asf_wipe(void *p, size_t n);
// Each entry's six texts (server, database, address, user, password and
// the options' module text), then the list.
void asf_release_entry_list(int32_t pool, asf_entry_list *list);
// The entry's six texts; the entry itself too when free_entry is nonzero.
void asf_release_conn_entry(int32_t pool, asf_conn_entry *entry, int32_t free_entry);
// A new entry with the same contents and fresh copies of its six texts;
// null (nothing left allocated) when an allocation fails or entry is null.
asf_conn_entry *asf_conn_entry_copy(int32_t pool, const asf_conn_entry *entry);
// The five texts (version, second text, protocol, user, password), then the record.
void asf_release_service_rec(int32_t pool, asf_service_rec *rec);
// The six texts of the inner record, the inner record, the outer record.
void asf_release_address_ref(int32_t pool, asf_address_ref *ref);
// Form 1: the list's texts, its text array and the list; form 2: each
// item's text and the item array; then the inner and the outer record.
void asf_release_name_list_ref(int32_t pool, asf_name_list_ref *ref);
// Every name and value, both arrays, the record.
void asf_release_env_list(int32_t pool, conn_env_list *env);
// The three texts (computer name, host name, current directory); the
// identity record itself stays.
void asf_release_identity(int32_t pool, asf_identity *id);
}
