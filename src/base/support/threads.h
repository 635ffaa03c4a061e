#pragma once
// Starting threads when the system may refuse them (a process or thread cap, or many threads
// running already). Work meant for a thread of its own is never lost to a refusal: it stays with
// the caller, which runs it inline.
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace vorn {

// Makes this process grant itself only the next `grants` new threads and refuse every one after
// them, as the system does under a thread cap (absent: no limit of its own). The tests take the
// refusal paths with it.
void limit_threads_for_testing(std::optional<std::size_t> grants);
// Whether the limit above grants one more thread (and counts it).
bool take_thread_for_testing();

// A thread running a copy of `body`, or an empty (not joinable) thread when the system refuses
// one. `body` itself stays with the caller either way, to be run inline after a refusal.
template <class F>
std::thread start_thread_or_keep(const F& body) {
  if (!take_thread_for_testing()) return {};
  try {
    return std::thread(body);
  } catch (const std::system_error&) {
    return {};
  }
}

// A result worked out on a thread of its own when `own_thread` is asked for and the system grants
// one, else by get() on the calling thread. An exception of the work comes out of get(). Going
// away without get() waits for a started thread; work that never started is dropped.
template <class R>
class AsideResult {
 public:
  template <class F>
  AsideResult(F work, bool own_thread)
      : task_(std::make_shared<std::packaged_task<R()>>(std::move(work))), result_(task_->get_future()) {
    if (own_thread) thread_ = start_thread_or_keep([task = task_] { (*task)(); });
  }
  AsideResult(AsideResult&&) noexcept = default;
  AsideResult& operator=(AsideResult&&) = delete;
  AsideResult(const AsideResult&) = delete;
  AsideResult& operator=(const AsideResult&) = delete;
  ~AsideResult() {
    if (thread_.joinable()) thread_.join();
  }

  // Whether the work runs on a thread of its own (else get() runs it).
  bool on_own_thread() const { return thread_.joinable(); }

  R get() {
    if (thread_.joinable()) {
      thread_.join();
    } else {
      (*task_)();
    }
    return result_.get();
  }

 private:
  std::shared_ptr<std::packaged_task<R()>> task_;
  std::future<R> result_;
  std::thread thread_;
};

// Runs `work` on a thread of its own when one is granted, else when its result is asked for.
template <class F>
AsideResult<std::invoke_result_t<F&>> run_aside(F work, bool own_thread = true) {
  return AsideResult<std::invoke_result_t<F&>>(std::move(work), own_thread);
}

}  // namespace vorn
