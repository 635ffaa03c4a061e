#pragma once
// A tiny logging facade for grid synthesis. The library never prints on its own: a record goes
// nowhere unless the embedding program installs a sink, and then only when its level is at or
// above the sink's threshold in importance (Error is the most important, Trace the least).
//
// Callers that build a costly message ask `log_enabled` first:
//   if (log_enabled(LogLevel::Debug)) log_write(LogLevel::Debug, "target", expensive_text());
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace gridsynth {

enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct LogRecord {
  LogLevel level;
  std::string_view target;  // the emitting module, e.g. "zarozavadod::diophantine"
  std::string_view message;
};

using LogSink = std::function<void(const LogRecord&)>;

// Installs `sink` for every record whose level is at most `max_level` (replacing any earlier
// sink). The sink may be called from any thread that runs grid synthesis.
void set_log_sink(LogSink sink, LogLevel max_level);

// Removes the sink; the library is silent again.
void clear_log_sink();

// True when a record of `level` would reach an installed sink.
bool log_enabled(LogLevel level);

// Hands the record to the sink when `log_enabled(level)`; otherwise does nothing.
void log_write(LogLevel level, std::string_view target, std::string_view message);

// Holds the lock of the sink until the returned guard goes away, as a thread that reads or replaces
// the sink does (lets tests play such a thread). Logging or setting a sink on the holding thread
// meanwhile waits for ever.
std::unique_lock<std::mutex> hold_log_sink();

inline void log_warn(std::string_view target, std::string_view message) { log_write(LogLevel::Warn, target, message); }
inline void log_debug(std::string_view target, std::string_view message) {
  log_write(LogLevel::Debug, target, message);
}

}  // namespace gridsynth
