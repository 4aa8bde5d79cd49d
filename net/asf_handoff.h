// Hand-off of the process-wide words and of the open associations to a
// child process: each block is written into an anonymous pipe whose read
// end the child inherits, and the read descriptor is published in the
// environment (ASF_G the global words, ASF_S the accepted association,
// ASF_C the client association, ASF_L the listener), decimal.
//
// Global record (28 bytes, little-endian 32-bit words): header length 28;
// the option-4 word; its copy; the terminating word; the two kept words
// after the initialise flags; one word 0.
//
// Only the read end of each published pipe is inheritable; every other
// descriptor the layer makes keeps its close-on-exec flag. A block whose
// byte count differs from its header length is refused (-25597) whatever
// the close of the descriptor gives.
#pragma once
#include <stdint.h>

struct asf_control_block;
struct asf_init_params;

enum {
  ASF_HANDOFF_GLOBAL_BYTES = 28,
  ASF_E_HANDOFF = -25597,
  ASF_E_HANDOFF_MANY = -25548,
};

// Role codes of the variables: 0 global, 1 client, 2 accepted, 3 listener.
const char *asf_handoff_variable(int32_t role_code);

extern "C" {
// Writes data into a new pipe, closes the write end and publishes the read
// end under the role's variable: 0, or -1 with -25597.
int32_t asf_handoff_publish(asf_control_block *ctl, int32_t role_code, const void *data,
                            int32_t length);
int32_t asf_handoff_save_global(asf_control_block *ctl);
// The association of a role (1 client, 2 accepted, 3 listener): none, 0;
// an invalid one -25546; more than one -25548.
int32_t asf_handoff_save(int32_t role, asf_control_block *ctl);
// ASF_G unset or empty: nothing, 0. Else reads the record back into the
// global state: 0, or -1 with -25597.
int32_t asf_handoff_restore_global(asf_control_block *ctl);
// The association of a role from its variable: unset, empty, or no caller
// area for it in the request: nothing, 0.
int32_t asf_handoff_restore(int32_t role, asf_control_block *ctl, asf_init_params *p);
}
