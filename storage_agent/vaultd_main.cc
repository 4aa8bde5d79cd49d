/*
 * Runs vaultd_main and ends the process with its return value.
 */
#include <cstdlib>

#include "storage_agent/agent.h"

int main(int argc, char **argv) { exit(vaultd_main(argc, argv)); }
