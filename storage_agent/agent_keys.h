// The agent's two 32-byte keys, kept in a key file shared with the storage
// manager instead of being built into the program.
//
// Key file: $TAVL_SM_KEYFILE, else "<store root>/agent.key" (pb_store_root).
// Exactly 64 bytes: the agent's identity (given to pelm_authinit; the storage
// manager's services accept only credentials issued for it), then the key
// that recover requests are checked against.
// The file is refused unless it is a regular file (not reached through a
// symbolic link; a FIFO is opened without waiting and refused) owned by the
// agent's own user that neither its group nor others may read or write,
// since whoever reads it can pass for the agent and whoever writes it can
// choose the keys.
#ifndef TAVL_STORAGE_AGENT_AGENT_KEYS_H
#define TAVL_STORAGE_AGENT_AGENT_KEYS_H

#include <stddef.h>
#include <stdint.h>

enum { AGENT_KEY_LEN = 32 };

extern uint8_t agent_auth_identity[AGENT_KEY_LEN];
extern uint8_t agent_recover_auth_key[AGENT_KEY_LEN];

const char *agent_keyfile_path(void);
// Loads both keys; 0 and a reason in why (at most len bytes) when refused.
int agent_load_keys(const char *path, char *why, size_t len);

#endif
