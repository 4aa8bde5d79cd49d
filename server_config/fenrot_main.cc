// fenrot: rotates the backup tool's boot file; always exits 0.
#include "server_config/fenrot.h"

int main() { return fenrot_main(); }
