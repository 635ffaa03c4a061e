#include "circuit/used_qubits.h"

#include <algorithm>
#include <string>

#include "support/fault.h"

namespace vorn {

UsedQubits::UsedQubits(std::initializer_list<std::span<const Gate>> gate_lists, std::uint64_t num_qubits) {
  std::uint64_t operands = 0;
  std::uint32_t highest = 0;
  std::size_t index = 0;
  for (const std::span<const Gate> gates : gate_lists) {
    for (const Gate& gate : gates) {
      for (const std::uint32_t q : gate.qubits()) {
        if (q >= num_qubits) {
          outside_ = Outside{index, q};
          return;
        }
        highest = std::max(highest, q);
        ++operands;
      }
      ++index;
    }
  }
  if (operands == 0) return;

  if (static_cast<std::uint64_t>(highest) < 2 * operands + 1024) {
    constexpr std::uint32_t kUnused = 0xffffffffu;
    table_.assign(static_cast<std::size_t>(highest) + 1, kUnused);
    for (const std::span<const Gate> gates : gate_lists) {
      for (const Gate& gate : gates) {
        for (const std::uint32_t q : gate.qubits()) table_[q] = 0;
      }
    }
    for (std::uint32_t q = 0; q <= highest; ++q) {
      if (table_[q] == kUnused) continue;
      table_[q] = static_cast<std::uint32_t>(used_.size());
      used_.push_back(q);
    }
    return;
  }
  used_.reserve(static_cast<std::size_t>(operands));
  for (const std::span<const Gate> gates : gate_lists) {
    for (const Gate& gate : gates) {
      for (const std::uint32_t q : gate.qubits()) used_.push_back(q);
    }
  }
  std::sort(used_.begin(), used_.end());
  used_.erase(std::unique(used_.begin(), used_.end()), used_.end());
  used_.shrink_to_fit();
}

std::uint32_t UsedQubits::bisect(std::uint32_t qubit) const {
  const auto it = std::lower_bound(used_.begin(), used_.end(), qubit);
  if (it == used_.end() || *it != qubit) internal_fault("qubit " + std::to_string(qubit) + " is not in use");
  return static_cast<std::uint32_t>(it - used_.begin());
}

}  // namespace vorn
