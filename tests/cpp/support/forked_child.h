#pragma once
// A piece of a test run in a forked child, with a deadline. A child that waits for a thread it does
// not have never ends, so the test must not wait for it without a limit (as EXPECT_EXIT would).
// The body runs in a copy of the test process with only the forking thread; it reports through the
// text it returns, never through gtest assertions, which the parent would not see.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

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

}  // namespace vorn::testing
