// The per-thread block: a thread_local copy of one fixed image, so that every
// thread starts with the same contents the moment it first touches it.
#include "runtime/rt_tls.h"

#include "runtime/env_settings.h"

namespace {

// The fixed image every thread's block starts from. Only fields with a
// non-zero start are named; the rest start as zero, null or empty. Built at
// compile time, so the block is valid even during static initialisation.
constexpr rt_tls_block make_image() {
  rt_tls_block b{};
  b.accounts[0] = {"ZQDBSA Group", "", 1, nullptr};
  b.accounts[1] = {"ZQDBSSO Group", "", 2, nullptr};
  b.accounts[2] = {"ZQAAO Group", "", 3, nullptr};
  b.accounts[3] = {"ZQUSERS Group", "", 4, nullptr};
  b.accounts[4] = {"", "", 0, nullptr};
  b.account_count = 4;
  b.env_defaults = env_default_table;
  b.connect_names = env_connect_names;
  b.locale_names = env_connect_names + ENV_CONNECT_NAME_COUNT;
  b.after_connect_names = env_session_names;
  return b;
}

constexpr rt_tls_block k_image = make_image();

thread_local rt_tls_block t_block = k_image;

}  // namespace

rt_tls_block *rt_tls(void) { return &t_block; }
