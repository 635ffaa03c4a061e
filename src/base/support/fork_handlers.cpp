#include "support/fork_handlers.h"

#include <pthread.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include "support/fault.h"

namespace vorn {

namespace {

// Filled as the program or module loads, by namespace-scope initialisers, one after another;
// afterwards only read, by the handlers of a fork. Fixed arrays, so that they are ready before any
// initialiser runs and are never destroyed.
constexpr std::size_t kMaxHandlers = 8;
std::array<std::mutex& (*)(), kMaxHandlers> held{};
std::size_t held_count = 0;
std::array<void (*)(), kMaxHandlers> renewals{};
std::size_t renewal_count = 0;
bool registered = false;

void before_fork() {
  for (std::size_t i = 0; i < held_count; ++i) held[i]().lock();
}

void after_fork_in_parent() {
  for (std::size_t i = held_count; i-- > 0;) held[i]().unlock();
}

void after_fork_in_child() {
  after_fork_in_parent();
  for (std::size_t i = 0; i < renewal_count; ++i) renewals[i]();
}

void register_handlers_once() {
  if (registered) return;
  if (const int error = ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); error != 0) {
    internal_fault(std::string("fork handlers cannot be registered: ") + std::strerror(error));
  }
  registered = true;
}

}  // namespace

bool hold_across_fork(std::mutex& (*mutex)()) {
  if (held_count == kMaxHandlers) internal_fault("too many mutexes held across a fork");
  register_handlers_once();
  held[held_count++] = mutex;
  return true;
}

bool renew_in_fork_child(void (*renew)()) {
  if (renewal_count == kMaxHandlers) internal_fault("too many renewals in a fork child");
  register_handlers_once();
  renewals[renewal_count++] = renew;
  return true;
}

}  // namespace vorn
