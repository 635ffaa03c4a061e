#include "circuit/used_qubits.h"

#include <algorithm>
#include <string>

#include "support/fault.h"

namespace vorn {
namespace {

constexpr std::uint32_t kFree = 0xffffffffu;

std::size_t home(std::uint32_t qubit, std::size_t slots) {
  return static_cast<std::size_t>((std::uint64_t{qubit} * 0x9e3779b97f4a7c15ULL) >> 32) & (slots - 1);
}

}  // namespace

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
  // Distinct qubits through the hash table first, so that only they are sorted.
  keys_.assign(16, kFree);
  std::uint32_t last = kFree;
  for (const std::span<const Gate> gates : gate_lists) {
    for (const Gate& gate : gates) {
      for (const std::uint32_t q : gate.qubits()) {
        if (q == last) continue;  // consecutive gates often share a qubit
        last = q;
        std::size_t i = slot_of(q);
        if (keys_[i] == q) continue;
        keys_[i] = q;
        used_.push_back(q);
        if (2 * used_.size() > keys_.size()) grow();
      }
    }
  }
  std::sort(used_.begin(), used_.end());
  numbers_.assign(keys_.size(), 0);
  for (std::uint32_t d = 0; d < used_.size(); ++d) numbers_[slot_of(used_[d])] = d;
}

std::size_t UsedQubits::slot_of(std::uint32_t qubit) const {
  std::size_t i = home(qubit, keys_.size());
  while (keys_[i] != qubit && keys_[i] != kFree) i = (i + 1) & (keys_.size() - 1);
  return i;
}

void UsedQubits::grow() {
  std::vector<std::uint32_t> old(keys_.size() * 2, kFree);
  old.swap(keys_);
  for (const std::uint32_t q : old) {
    if (q != kFree) keys_[slot_of(q)] = q;
  }
}

std::uint32_t UsedQubits::probe(std::uint32_t qubit) const {
  if (keys_.empty()) internal_fault("qubit " + std::to_string(qubit) + " is not in use");
  const std::size_t i = slot_of(qubit);
  if (keys_[i] != qubit) internal_fault("qubit " + std::to_string(qubit) + " is not in use");
  return numbers_[i];
}

}  // namespace vorn
