#include "phase_fold_pauli/qubit_compaction.h"

#include <algorithm>
#include <numeric>

namespace vorn {

namespace {

// Open addressing from a qubit index to its order of first appearance. No valid qubit is
// 0xffffffff (qubit counts stop at 4294967295), so it marks an empty slot.
class QubitNumbering {
 public:
  QubitNumbering() : keys_(16, kEmpty), values_(16, 0) {}

  std::uint32_t number(std::uint32_t qubit) {
    for (std::size_t i = home(qubit);; i = (i + 1) & (keys_.size() - 1)) {
      if (keys_[i] == qubit) return values_[i];
      if (keys_[i] == kEmpty) {
        if (2 * (order_.size() + 1) > keys_.size()) {
          grow();
          return number(qubit);
        }
        keys_[i] = qubit;
        values_[i] = static_cast<std::uint32_t>(order_.size());
        order_.push_back(qubit);
        return values_[i];
      }
    }
  }
  const std::vector<std::uint32_t>& order() const { return order_; }

 private:
  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  std::size_t home(std::uint32_t qubit) const {
    return static_cast<std::size_t>((std::uint64_t{qubit} * 0x9e3779b97f4a7c15ULL) >> 32) & (keys_.size() - 1);
  }
  void grow() {
    std::vector<std::uint32_t> old_keys(keys_.size() * 2, kEmpty);
    std::vector<std::uint32_t> old_values(values_.size() * 2, 0);
    old_keys.swap(keys_);
    old_values.swap(values_);
    for (std::size_t j = 0; j < old_keys.size(); ++j) {
      if (old_keys[j] == kEmpty) continue;
      std::size_t i = home(old_keys[j]);
      while (keys_[i] != kEmpty) i = (i + 1) & (keys_.size() - 1);
      keys_[i] = old_keys[j];
      values_[i] = old_values[j];
    }
  }

  std::vector<std::uint32_t> keys_;
  std::vector<std::uint32_t> values_;
  std::vector<std::uint32_t> order_;
};

}  // namespace

std::optional<QubitCompaction> number_qubits_ascending(std::span<const Gate> gates, std::uint64_t num_qubits) {
  QubitCompaction result;
  result.operands.assign(3 * gates.size(), 0);
  QubitNumbering numbering;
  std::uint32_t last_qubit = 0xffffffffu, last_number = 0;
  for (std::size_t i = 0; i < gates.size(); ++i) {
    const std::span<const std::uint32_t> qubits = gates[i].qubits();
    for (std::size_t k = 0; k < qubits.size(); ++k) {
      const std::uint32_t q = qubits[k];
      if (q >= num_qubits) return std::nullopt;
      for (std::size_t j = 0; j < k; ++j)
        if (qubits[j] == q) return std::nullopt;
      // Consecutive gates often share a qubit; skip the table for a repeat.
      if (q != last_qubit) {
        last_qubit = q;
        last_number = numbering.number(q);
      }
      result.operands[3 * i + k] = last_number;
    }
  }
  // Renumber from first-appearance order to ascending qubit order.
  const std::vector<std::uint32_t>& order = numbering.order();
  std::vector<std::uint32_t> by_qubit(order.size());
  std::iota(by_qubit.begin(), by_qubit.end(), 0u);
  std::sort(by_qubit.begin(), by_qubit.end(), [&](std::uint32_t a, std::uint32_t b) { return order[a] < order[b]; });
  std::vector<std::uint32_t> rank(order.size());
  result.used.resize(order.size());
  for (std::uint32_t r = 0; r < by_qubit.size(); ++r) {
    rank[by_qubit[r]] = r;
    result.used[r] = order[by_qubit[r]];
  }
  for (std::size_t i = 0; i < gates.size(); ++i) {
    const std::size_t n = gates[i].qubits().size();
    for (std::size_t k = 0; k < n; ++k) result.operands[3 * i + k] = rank[result.operands[3 * i + k]];
  }
  return result;
}

}  // namespace vorn
