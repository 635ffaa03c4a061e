/*
 * Numbers the distinct qubits of gate lists densely in ascending qubit order, optionally rewriting
 * a flat copy of every operand to those numbers. It first stops at any operand not below
 * num_qubits. It then uses a table indexed by qubit when the highest qubit is small next to the
 * operand count, else a probed hash table sorted afterwards, which probe reads.
 */
#include "circuit/used_qubits.h"

#include <algorithm>
#include <string>

#include "support/fault.h"

namespace vorn {
namespace {

constexpr std::uint32_t kFree = 0xffffffffu;

std::size_t home(std::uint32_t qubit, std::size_t slots) {
  // The multiply spreads nearby qubits; the mask requires a power-of-two slot count.
  return static_cast<std::size_t>((std::uint64_t{qubit} * 0x9e3779b97f4a7c15ULL) >> 32) & (slots - 1);
}

template <class F>
void for_each_qubit(std::initializer_list<std::span<const Gate>> gate_lists, F&& f) {
  for (const std::span<const Gate> gates : gate_lists) {
    for (const Gate& gate : gates) {
      for (const std::uint32_t q : gate.qubits()) f(q);
    }
  }
}

}  // namespace

UsedQubits::UsedQubits(std::initializer_list<std::span<const Gate>> gate_lists, std::uint64_t num_qubits,
                       std::vector<std::uint32_t>* operands, const char* not_in_use)
    : not_in_use_(not_in_use) {
  std::uint64_t count = 0;
  std::uint32_t highest = 0;
  std::size_t index = 0;
  if (operands != nullptr) {
    std::size_t gates = 0;
    for (const std::span<const Gate> list : gate_lists) gates += list.size();
    operands->reserve(2 * gates);
  }
  for (const std::span<const Gate> gates : gate_lists) {
    for (const Gate& gate : gates) {
      for (const std::uint32_t q : gate.qubits()) {
        // The first out-of-range operand is recorded with its gate index across all lists, and
        // operands is emptied so no partial list remains.
        if (q >= num_qubits) {
          outside_ = Outside{index, q};
          if (operands != nullptr) operands->clear();
          return;
        }
        highest = std::max(highest, q);
        ++count;
        if (operands != nullptr) operands->push_back(q);
      }
      ++index;
    }
  }
  // Every gate has at least one qubit, so zero operands means no gates and nothing to number.
  if (count == 0) return;
  // From here on the operands are read from `operands` when it holds them: a plain array is
  // cheaper to walk than the gates.

  if (static_cast<std::uint64_t>(highest) < 2 * count + 1024) {
    // Dense when highest < 2 * count + 1024: highest 5000 with 3000 operands is dense, highest
    // 1000000 with 10 is hashed.
    constexpr std::uint32_t kUnused = 0xffffffffu;
    table_.assign(static_cast<std::size_t>(highest) + 1, kUnused);
    std::uint32_t distinct = 0;
    const auto mark = [&](std::uint32_t q) {
      distinct += table_[q] == kUnused;
      table_[q] = 0;
    };
    if (operands != nullptr) {
      for (const std::uint32_t q : *operands) mark(q);
    } else {
      for_each_qubit(gate_lists, mark);
    }
    // Short gate lists are the common case of chunked runs, where growing one entry at a time
    // would cost more allocations than the numbering itself.
    used_.reserve(distinct);
    // Scanning by qubit number gives ascending numbers: operands 7, 3, 7 give used_ {3, 7} and
    // rewritten operands 1, 0, 1.
    for (std::uint32_t q = 0; q <= highest; ++q) {
      if (table_[q] == kUnused) continue;
      table_[q] = static_cast<std::uint32_t>(used_.size());
      used_.push_back(q);
    }
    if (operands != nullptr) {
      for (std::uint32_t& q : *operands) q = table_[q];
    }
    return;
  }
  // Distinct qubits through the hash table first, so that only they are sorted.
  keys_.assign(16, kFree);
  numbers_.assign(16, 0);
  std::uint32_t last = kFree;  // consecutive gates often share a qubit
  std::uint32_t last_first_use = 0;
  const auto first_use = [&](std::uint32_t q) {
    if (q != last) {
      last = q;
      last_first_use = insert(q);
    }
    return last_first_use;
  };
  if (operands != nullptr) {
    // Operands first become first-use numbers: qubits 9000 then 5 read 0, 1.
    for (std::uint32_t& q : *operands) q = first_use(q);
  } else {
    for_each_qubit(gate_lists, first_use);
  }
  std::vector<std::uint32_t> by_first_use;
  if (operands != nullptr) by_first_use.assign(used_.begin(), used_.end());
  // Sorting sets the final numbers (5 gets 0, 9000 gets 1); numbers_ now holds them for probe.
  std::sort(used_.begin(), used_.end());
  for (std::uint32_t d = 0; d < used_.size(); ++d) numbers_[slot_of(used_[d])] = d;
  if (operands != nullptr) {
    // by_first_use becomes the dense number of each order of first use.
    for (std::uint32_t& q : by_first_use) q = numbers_[slot_of(q)];
    // by_first_use becomes {1, 0}, so operands 0, 1 end as 1, 0, matching the dense path.
    for (std::uint32_t& f : *operands) f = by_first_use[f];
  }
}

std::uint32_t UsedQubits::insert(std::uint32_t qubit) {
  const std::size_t i = slot_of(qubit);
  if (keys_[i] == qubit) return numbers_[i];
  const auto number = static_cast<std::uint32_t>(used_.size());
  keys_[i] = qubit;
  numbers_[i] = number;
  used_.push_back(qubit);
  // Staying at most half full keeps a free slot, so every probe in slot_of ends.
  if (2 * used_.size() > keys_.size()) grow();
  return number;
}

std::size_t UsedQubits::slot_of(std::uint32_t qubit) const {
  std::size_t i = home(qubit, keys_.size());
  while (keys_[i] != qubit && keys_[i] != kFree) i = (i + 1) & (keys_.size() - 1);
  return i;
}

void UsedQubits::grow() {
  std::vector<std::uint32_t> old_keys(keys_.size() * 2, kFree);
  std::vector<std::uint32_t> old_numbers(keys_.size() * 2, 0);
  // After the swap keys_ is the doubled empty table, so slot_of probes the new size.
  old_keys.swap(keys_);
  old_numbers.swap(numbers_);
  for (std::size_t j = 0; j < old_keys.size(); ++j) {
    if (old_keys[j] == kFree) continue;
    const std::size_t i = slot_of(old_keys[j]);
    keys_[i] = old_keys[j];
    numbers_[i] = old_numbers[j];
  }
}

std::uint32_t UsedQubits::probe(std::uint32_t qubit) const {
  // Empty keys_ means no hash table was built; slot_of is skipped because its mask needs a
  // non-empty table, and the lookup faults.
  const std::size_t i = keys_.empty() ? 0 : slot_of(qubit);
  if (keys_.empty() || keys_[i] != qubit) {
    if (not_in_use_ != nullptr) internal_fault(not_in_use_);
    internal_fault("qubit " + std::to_string(qubit) + " is not in use");
  }
  return numbers_[i];
}

}  // namespace vorn
