#pragma once
// Operand reading for the OpenQASM reader: register lookups that turn «q[3], r[0]» into flat
// indices, the operand count and distinctness checks of gates, and the unsigned decimal numbers
// of register sizes and indices.
//
// Every step returns its result or a one-line message that begins "line {}: " with the line
// number the caller passes in; the first message ends the reading.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace vorn {

// One declared register. Flat index = offset + index; the reader keeps every total of declared
// sizes at or below 4294967295, so flat indices fit 32 bits.
struct QasmRegister {
  std::string name;  // any bytes, possibly empty; looked up byte for byte
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Flat indices in the order written. Gate operand lists hold at most three entries, which stay
// inline; longer lists spill to the heap. A whole register is held as its first index and size,
// so naming a register of four billion qubits costs nothing until gates are made from it.
class OperandList {
 public:
  OperandList() = default;
  OperandList(const OperandList& other) { *this = other; }
  OperandList& operator=(const OperandList& other);
  OperandList(OperandList&&) noexcept = default;
  OperandList& operator=(OperandList&&) noexcept = default;

  static OperandList whole_register(std::uint32_t first, std::uint64_t size);
  // True for a whole register named without an index: its length is the register's size, not
  // bounded by the statement's text.
  bool is_whole_register() const { return whole_register_; }

  void push_back(std::uint32_t index);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint32_t operator[](std::size_t i) const {
    if (whole_register_) return static_cast<std::uint32_t>(first_ + i);
    return spill_.empty() ? inline_[i] : spill_[i];
  }

  class iterator {
   public:
    using value_type = std::uint32_t;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const OperandList* list, std::size_t i) : list_(list), i_(i) {}
    std::uint32_t operator*() const { return (*list_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const iterator& other) const { return i_ == other.i_; }

   private:
    const OperandList* list_ = nullptr;
    std::size_t i_ = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size_}; }

 private:
  static constexpr std::size_t kInline = 3;
  std::uint32_t inline_[kInline] = {};
  std::size_t size_ = 0;
  std::vector<std::uint32_t> spill_;  // used, and holding every entry, once size_ > kInline
  bool whole_register_ = false;
  std::uint32_t first_ = 0;
};

// Unsigned 64-bit decimal, read exactly as written (no trimming). One leading "+" is allowed.
// Failures: "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
Result<std::uint64_t, std::string_view> parse_unsigned_decimal(std::string_view text);

// Comma-separated qubit operands to flat qubit indices. Empty pieces and pieces without "[" are
// passed over (the count check of the gate reports them); a piece with "[" but no "]" after it,
// or with anything but white space after its "]", is refused as a bad operand.
Result<OperandList, std::string> resolve_qubit_list(std::string_view text, std::span<const QasmRegister> qregs,
                                                    std::uint64_t line);

// Operand count, then distinctness (first repeated position from the second on).
// `name` is the gate name as written in the statement; `expected` is 1, 2 or 3.
Result<void, std::string> check_operands(std::string_view name, const OperandList& qubits, std::size_t expected,
                                         std::uint64_t line);

// Exactly one qubit operand.
Result<std::uint32_t, std::string> parse_single_qubit(std::string_view name, std::string_view text,
                                                      std::span<const QasmRegister> qregs, std::uint64_t line);

// A qubit operand list, or a whole quantum register by name (all its qubits in index order).
// No count or distinctness check.
Result<OperandList, std::string> parse_qubit_operand(std::string_view text, std::span<const QasmRegister> qregs,
                                                     std::uint64_t line);

// A classical operand list, or a whole classical register by name.
Result<OperandList, std::string> resolve_cbits(std::string_view text, std::span<const QasmRegister> cregs,
                                               std::uint64_t line);

// "line {}: " followed by the given parts.
std::string line_message(std::uint64_t line, std::initializer_list<std::string_view> parts);

}  // namespace vorn
