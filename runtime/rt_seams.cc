// Interim body of the call declared in rt_seams.h: the protocol trace is not
// built yet, so starting it does nothing.
#include "runtime/rt_seams.h"

extern "C" void sqli_trace_init(void) {}
