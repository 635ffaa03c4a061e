#pragma once
// The qubits a gate list actually uses, numbered densely in ascending qubit order.
//
// A circuit may declare 4294967295 qubits and use three, so the per-qubit state of a pass is
// indexed by these dense numbers, never by the declared count. While the highest used qubit is
// small next to the number of operands a direct table maps a qubit to its number (so the table's
// size stays in proportion to the gate list); otherwise an open-addressing table of the used
// qubits does.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "circuit/gate.h"

namespace vorn {

class UsedQubits {
 public:
  // The first qubit operand, in gate order and operand order, that is not below the register size.
  struct Outside {
    std::size_t gate;
    std::uint32_t qubit;
  };

  // Numbers the qubits of `gates`. When an operand is not below `num_qubits`, outside() names the
  // first such operand and nothing is numbered. `not_in_use`, when given, is the internal-fault
  // text of a hash-table lookup of a qubit not in use (otherwise the text names the qubit).
  UsedQubits(std::span<const Gate> gates, std::uint64_t num_qubits, const char* not_in_use = nullptr)
      : UsedQubits({gates}, num_qubits, nullptr, not_in_use) {}
  // The same for the qubits of several gate lists together (gate indices count through them in
  // order).
  UsedQubits(std::initializer_list<std::span<const Gate>> gate_lists, std::uint64_t num_qubits)
      : UsedQubits(gate_lists, num_qubits, nullptr, nullptr) {}

  const std::optional<Outside>& outside() const { return outside_; }
  // The number of qubits in use.
  std::uint32_t size() const { return static_cast<std::uint32_t>(used_.size()); }
  // The used qubits in ascending order: used()[dense(q)] == q.
  std::span<const std::uint32_t> used() const { return {used_.data(), used_.size()}; }
  // The dense number of a qubit in use.
  std::uint32_t dense(std::uint32_t qubit) const { return table_.empty() ? probe(qubit) : table_[qubit]; }

 private:
  friend struct NumberedOperands;
  // When `operands` is given it receives every qubit operand's dense number, in gate order and
  // operand order, from the same scans that number the qubits (empty when outside() is set).
  UsedQubits(std::initializer_list<std::span<const Gate>> gate_lists, std::uint64_t num_qubits,
             std::vector<std::uint32_t>* operands, const char* not_in_use);
  // Enters a qubit into the hash table; its order of first use.
  std::uint32_t insert(std::uint32_t qubit);
  std::uint32_t probe(std::uint32_t qubit) const;
  // The slot of `qubit` in keys_, or the free slot where it would go.
  std::size_t slot_of(std::uint32_t qubit) const;
  void grow();

  const char* not_in_use_;
  std::optional<Outside> outside_;
  // A pass on a short chunk numbers a handful of qubits: those fit inline, with no allocation.
  using Numbers = boost::container::small_vector<std::uint32_t, 16>;
  Numbers used_;
  Numbers table_;  // qubit -> dense number, when direct lookup is used
  // Otherwise: open addressing from a used qubit to its dense number (no valid qubit is
  // 0xffffffff, which marks a free slot); while the table fills, the number is the order of first
  // use.
  std::vector<std::uint32_t> keys_;
  std::vector<std::uint32_t> numbers_;
};

// A numbering of the used qubits together with every qubit operand's dense number, in gate order
// and operand order: for a pass that walks the operands once, cheaper than asking dense() for each.
struct NumberedOperands {
  NumberedOperands(std::span<const Gate> gates, std::uint64_t num_qubits)
      : qubits({gates}, num_qubits, &operands, nullptr) {}

  std::vector<std::uint32_t> operands;  // empty when qubits.outside() is set
  UsedQubits qubits;
};

}  // namespace vorn
