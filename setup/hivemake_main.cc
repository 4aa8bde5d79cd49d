// hivemake: the registry keys of a database server instance (setup/hivemake.h).
#include "setup/hivemake.h"
#include "win32/w32_process.h"

int main(int argc, char **argv) { ExitProcess(UINT(hivemake_main(argc, argv))); }
