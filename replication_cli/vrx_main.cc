// The replication command-line tool.
#include "replication_cli/cli_dispatch.h"

int main(int argc, char **argv) { cli_main(argc, argv); }
