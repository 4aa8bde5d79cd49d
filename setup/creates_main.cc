// creates: registers a program as a service (setup/creates.h).
#include "setup/creates.h"
#include "win32/w32_process.h"

int main(int argc, char **argv) { ExitProcess(UINT(creates_main(argc, argv))); }
