// A library that loads but exports no csm_init.
extern "C" int csm_not_init(void) { return 0; }
