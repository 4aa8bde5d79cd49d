// Calls of the client runtime into a part of the client stack that is built
// later: the start of the protocol trace. rt_seams.cc gives it an interim
// body; when the trace arrives, its module defines the function and the
// interim body here is deleted.
#pragma once

extern "C" {
// Starts the protocol trace of the calling thread (reads SQLIDEBUG).
void sqli_trace_init(void);
}
