/*
 * Finds the key file and loads the agent's two keys into global arrays. The path is opened once
 * and the checks are made on that descriptor, so the file checked is the file read. The arrays are
 * written only after the last check has passed; a refusal leaves them as they were and gives the
 * caller a reason.
 */
#include "storage_agent/agent_keys.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "storage_manager/pbase.h"

uint8_t agent_auth_identity[AGENT_KEY_LEN];
uint8_t agent_recover_auth_key[AGENT_KEY_LEN];

const char *agent_keyfile_path(void) {
  // The returned pointer is good only until the next call, which assigns the string again.
  static std::string path;
  const char *env = getenv("TAVL_SM_KEYFILE");
  path = env != nullptr && *env != 0 ? std::string(env) : std::string(pb_store_root()) + "/agent.key";
  return path.c_str();
}

int agent_load_keys(const char *path, char *why, size_t len) {
  // O_NONBLOCK: a FIFO in the key file's place must not block the open; it
  // is refused below as any file that is not regular.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    snprintf(why, len, "%s", strerror(errno));
    return 0;
  }
  struct stat st;
  // One byte larger than the keys, so that a file of 65 bytes or more reads as 65 and is refused.
  uint8_t buf[2 * AGENT_KEY_LEN + 1];
  ssize_t n = -1;
  const char *refused = nullptr;
  if (fstat(fd, &st) != 0) {
    refused = strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refused = "not a regular file";
  } else if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    refused = "readable by others than its owner";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refused = "writable by others than its owner";  // anyone could put in keys of their own
  } else if (st.st_uid != geteuid()) {
    refused = "owned by another user";
  } else {
    do {
      n = read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n != 2 * AGENT_KEY_LEN) refused = "not 64 bytes of keys";
  }
  close(fd);
  if (refused != nullptr) {
    snprintf(why, len, "%s", refused);
    return 0;
  }
  std::memcpy(agent_auth_identity, buf, AGENT_KEY_LEN);
  std::memcpy(agent_recover_auth_key, buf + AGENT_KEY_LEN, AGENT_KEY_LEN);
  return 1;
}
