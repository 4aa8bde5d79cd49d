// A test message service: the server end of the message-mode pipe
// \\.\pipe\MolvanMsgServ over the Win32 stand-in. It records every request
// it reads (the handshake's server name, then "S|E|text" messages, each as
// the bytes received, a terminating zero included) and answers each from a
// script, in order, one entry per request:
//   "S"      the reply "S"             "F"      the reply "F"
//   "BIG"    a 64-byte reply of 'S'    "CLOSE"  no reply: the connection
//                                               is closed
//   "MUTE"   no reply: the request is taken and the next one awaited
// After the script every request gets "S". A closed connection (by either
// side) is followed by a new instance that waits for the next client.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct msgserv_peer {
  std::vector<std::string> script;
  std::mutex mu;
  std::vector<std::string> received;
  int connections = 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::atomic<int> instances{0};  // instances made so far (one waits for a client)
  std::thread thread;
  void *pipe = nullptr;     // the instance waiting for a client
  std::string record_path;  // when set, each request is also appended there
};

// Makes the first instance (so the pipe exists on return) and serves it in
// a thread. false when the pipe cannot be made.
bool msgserv_peer_start(msgserv_peer *peer, const std::vector<std::string> &script);
// Ends the thread (a client connection wakes a waiting instance).
void msgserv_peer_stop(msgserv_peer *peer);
std::vector<std::string> msgserv_peer_received(msgserv_peer *peer);
// Serves until stopped: the body of msgserv_peer's thread, also the main
// loop of the msgserv_peer program.
void msgserv_peer_serve(msgserv_peer *peer);
