// Release of a finished thread's runtime memory (thread state, message pool,
// variable table). Modules that allocate per-thread memory arm it.
#pragma once

// Makes the calling thread free its runtime memory when it ends (threads
// other than the main thread).
void rt_thread_exit_arm(void);
