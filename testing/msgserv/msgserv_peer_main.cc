// msgserv_peer RECORD [SCRIPT...]: the test message service as a program,
// to be registered as the service "MsgServ" and started by the service
// control manager. Every request it reads is appended to RECORD as
// "<length>:<bytes>\n"; the replies follow the script (msgserv_peer.h).
// It serves until it is killed.
#include <stdio.h>

#include <string>
#include <vector>

#include "testing/msgserv/msgserv_peer.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: msgserv_peer RECORD [SCRIPT...]\n");
    return 2;
  }
  msgserv_peer peer;
  peer.record_path = argv[1];
  std::vector<std::string> script(argv + 2, argv + argc);
  if (!msgserv_peer_start(&peer, script)) return 1;
  peer.thread.join();
  return 0;
}
