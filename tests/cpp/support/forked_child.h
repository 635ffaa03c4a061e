#pragma once
// A piece of a test run in a forked child, with a deadline. A child that waits for a thread it does
// not have never ends, so the test must not wait for it without a limit (as EXPECT_EXIT would).
// The body runs in a copy of the test process with only the forking thread; it reports through the
// text it returns, never through gtest assertions, which the parent would not see. And a fork while
// another thread holds a mutex that the program holds across every fork.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <concepts>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "bounded_waits.h"

namespace vorn::testing {

struct ForkedChild {
  bool hung = false;      // still running at the deadline, and killed then
  bool finished = false;  // the body returned, and the child exited
  std::string text;       // what the body returned
};

// What a child came to, for one comparison in a test: "hung", "did not finish" (its body threw, or
// it could not report), or the text its body returned.
inline std::string outcome(const ForkedChild& child) {
  if (child.hung) return "hung";
  if (!child.finished) return "did not finish";
  return child.text;
}

template <class F>
ForkedChild run_in_forked_child(F body, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return {};
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    int code = 1;
    try {
      const std::string text = body();
      std::size_t written = 0;
      while (written < text.size()) {
        const ssize_t n = ::write(pipe_fds[1], text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
      }
      if (written == text.size()) code = 0;
    } catch (...) {
    }
    ::_exit(code);
  }
  ::close(pipe_fds[1]);
  ForkedChild out;
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.hung = true;
      break;
    }
    pollfd readable{pipe_fds[0], POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child closed its end: it has exited, or is about to
    out.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (out.hung) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out.finished = !out.hung && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

// Forks of this process so far that have begun (their prepare handlers run) and that have
// returned in this process. Handlers of this file's own, registered on first use: after every
// handler the program registers as it loads, so that a fork runs this prepare handler before those
// and this parent handler after them.
inline std::atomic<unsigned> forks_begun{0};
inline std::atomic<unsigned> forks_returned{0};

inline void count_forks() {
  [[maybe_unused]] static const bool registered =
      ::pthread_atfork([] { ++forks_begun; }, [] { ++forks_returned; }, nullptr) == 0;
}

// Forks while another thread holds the mutex that `hold()` locks, one the program holds across every
// fork (support/fork_handlers.h), and in the child runs `body` once it has found that mutex free.
// What the child came to: "free, " and the text `body` returned; "held" when it found the mutex
// held; "not waited for, " and the child's outcome when the fork returned while the holder still
// had the mutex, as any fork that does not hold it does (the child may find it free all the same,
// when the program makes it anew there); or hung (outcome above).
//
// The holder takes the mutex before the fork and lets go only once the fork has begun, and then
// when the fork has returned here or after 200 ms, whichever comes first. A fork that holds the
// mutex waits in its prepare handler for the holder, which lets go at 200 ms; any other fork copies
// the process while the holder still has the mutex and returns before it lets go (unless the fork
// itself takes 200 ms), which the holder sees.
template <std::invocable Hold, class F>
ForkedChild fork_while_held(Hold hold, F body) {
  count_forks();
  const unsigned begun_before = forks_begun.load();
  const unsigned returned_before = forks_returned.load();
  std::atomic<std::mutex*> held{nullptr};
  bool returned_while_held = false;  // the holder's until it is joined
  std::thread holder([&] {
    std::unique_lock<std::mutex> lock = hold();
    held = lock.mutex();
    wait_until([&] { return forks_begun.load() != begun_before; });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (forks_returned.load() == returned_before && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    returned_while_held = forks_returned.load() != returned_before;
  });
  if (!wait_until([&] { return held.load() != nullptr; })) {
    holder.join();
    return {};  // the holder never took the mutex: nothing was forked
  }
  std::mutex& mutex = *held.load();
  ForkedChild child = run_in_forked_child([&] {
    if (!mutex.try_lock()) return std::string("held");
    mutex.unlock();
    return "free, " + body();
  });
  holder.join();
  if (returned_while_held) {
    child.text = "not waited for, " + outcome(child);
    child.hung = false;
    child.finished = true;
  }
  return child;
}

template <class F>
ForkedChild fork_while_held(std::mutex& mutex, F body) {
  return fork_while_held([&mutex] { return std::unique_lock<std::mutex>(mutex); }, std::move(body));
}

}  // namespace vorn::testing
