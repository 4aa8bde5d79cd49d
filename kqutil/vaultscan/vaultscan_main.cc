// vaultscan: verifies a level-0 archive of the database server.
#include "kqutil/vaultscan/arc_entry.h"
#include "oslib/file_io.h"

int main(int argc, char **argv) {
  int code = nt_output_status(vaultscan_main(argc, argv));
  // Only the low byte reaches the parent; a failure never reads as success.
  return (code & 0xFF) == 0 && code != 0 ? 255 : code & 0xFF;
}
