#pragma once
// The memory of recent certified z-rotation syntheses: the same rotation angle on many qubits and
// the two halves of many controlled rotations would otherwise run grid synthesis again and again.
// First in, first out, at most 64 entries; one process-wide instance, never cleared.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "symbolic_angle/angle.h"
#include "synthesis/gate_words.h"
#include "synthesis/target_enclosure.h"

namespace vorn {

class RotationResultCache {
 public:
  static constexpr std::size_t kCapacity = 64;

  // The word stored for (angle, form, epsilon): angles compared by angle_eq, epsilon by its bit
  // pattern. The oldest matching entry wins.
  std::optional<GateWord> lookup(const Angle& angle, TargetForm form, double epsilon) const;
  // Appends an entry at the back, first dropping the oldest one when the cache is full.
  void insert(const Angle& angle, TargetForm form, double epsilon, const GateWord& word);
  std::size_t size() const;

  // The mutex of the process-wide cache (rotation_result_cache). It is held across every fork
  // (support/fork_handlers.h), and named here so that tests can hold it.
  static std::mutex& process_cache_mutex();

 private:
  struct Entry {
    Angle angle;  // a shared copy: an expression angle keeps its node alive
    double epsilon;
    TargetForm form;
    GateWord word;
  };
  // Held only for a lookup or an insertion, never during synthesis.
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
};

// The process-wide cache, made as the library loads and never destroyed.
RotationResultCache& rotation_result_cache();

}  // namespace vorn
