#include "gridsynth/common/log.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace gridsynth {

namespace {

// 0 = no sink. Checked without the lock so that a silent library costs one atomic load.
std::atomic<int> g_max_level{0};

struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<const LogSink> sink;
};

// Never destroyed: records may come from late threads. Made as the library loads, as all
// process-wide state is, so that its first use takes no guard a fork could find pending.
SinkSlot* const process_sink_slot = new SinkSlot;

SinkSlot& sink_slot() { return *process_sink_slot; }

// The slot's mutex is held only to read or replace the sink, so a fork waits for it: the child of a
// fork (which has only the forking thread) finds it free and the sink whole. Registered as the
// library loads, after the slot is made and before any thread can log.
void lock_sink_slot() { sink_slot().mutex.lock(); }
void unlock_sink_slot() { sink_slot().mutex.unlock(); }
[[maybe_unused]] const int sink_slot_fork_handlers =
    ::pthread_atfork(lock_sink_slot, unlock_sink_slot, unlock_sink_slot);

}  // namespace

void set_log_sink(LogSink sink, LogLevel max_level) {
  SinkSlot& slot = sink_slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (!sink) {
    slot.sink.reset();
    g_max_level.store(0, std::memory_order_release);
    return;
  }
  slot.sink = std::make_shared<const LogSink>(std::move(sink));
  g_max_level.store(static_cast<int>(max_level), std::memory_order_release);
}

void clear_log_sink() { set_log_sink(nullptr, LogLevel::Error); }

std::unique_lock<std::mutex> hold_log_sink() { return std::unique_lock<std::mutex>(sink_slot().mutex); }

bool log_enabled(LogLevel level) { return static_cast<int>(level) <= g_max_level.load(std::memory_order_acquire); }

void log_write(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level)) return;
  std::shared_ptr<const LogSink> sink;
  {
    SinkSlot& slot = sink_slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    sink = slot.sink;
  }
  // The sink runs outside the lock, so it may log or replace itself without deadlocking.
  if (sink && log_enabled(level)) (*sink)(LogRecord{level, target, message});
}

}  // namespace gridsynth
