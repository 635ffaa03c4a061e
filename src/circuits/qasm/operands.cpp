/*
 * Turns the operand text of OpenQASM statements into flat register indices and checks the operand
 * counts of gates. Each resolver cuts its text at commas, trims each piece and strips trailing
 * semicolons, then splits it into «name[index]» with split_indexed_piece. It parses the index with
 * parse_unsigned_decimal, finds the register by exact name and adds the register's offset. A
 * register named without an index becomes a whole-register OperandList that stores only its first
 * index and size. Every failure is a line_message string, and the first one ends the resolver.
 */
#include "qasm/operands.h"

#include "support/fault.h"

#include <algorithm>
#include <string>

#include "qasm/reader_text.h"

namespace vorn {

using qasm_text::strip_trailing_semicolons;
using qasm_text::trim;

// Copies every field, including spill_, so the copy reads entries from the same place the source
// did. The copy constructor is written in terms of this operator and starts from the default
// member values.
OperandList& OperandList::operator=(const OperandList& other) {
  if (this == &other) return *this;
  std::copy(other.inline_, other.inline_ + kInline, inline_);
  size_ = other.size_;
  spill_ = other.spill_;
  whole_register_ = other.whole_register_;
  first_ = other.first_;
  return *this;
}

OperandList OperandList::whole_register(std::uint32_t first, std::uint64_t size) {
  OperandList list;
  list.whole_register_ = true;
  list.first_ = first;
  list.size_ = static_cast<std::size_t>(size);
  return list;
}

// The first three indices go into inline_. The fourth copies those three into spill_, and from
// then on spill_ holds every entry, which is why operator[] reads spill_ whenever it is non-empty.
// Example: pushing 7, 8, 9, 10 leaves inline_ {7,8,9} and spill_ {7,8,9,10}.
void OperandList::push_back(std::uint32_t index) {
  if (whole_register_) internal_fault("operand list of a whole register cannot grow");
  if (size_ < kInline) {
    inline_[size_++] = index;
    return;
  }
  if (size_ == kInline) spill_.assign(inline_, inline_ + kInline);
  spill_.push_back(index);
  ++size_;
}

std::string line_message(std::uint64_t line, std::initializer_list<std::string_view> parts) {
  std::string out = "line ";
  out += std::to_string(line);
  out += ": ";
  for (std::string_view part : parts) out += part;
  return out;
}

// Only "+" is stripped, so "-5" fails on its '-' as an invalid digit. Both multiply and add are
// overflow-checked. Example: "18446744073709551616" survives the multiply at
// 1844674407370955161×10 and fails on the final add of 6.
Result<std::uint64_t, std::string_view> parse_unsigned_decimal(std::string_view text) {
  if (text.empty()) return failure(std::string_view("cannot parse integer from empty string"));
  if (text == "+" || text == "-") return failure(std::string_view("invalid digit found in string"));
  if (text.front() == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  // Digits are checked and accumulated left to right, so whichever fault comes first is reported.
  for (char c : text) {
    if (c < '0' || c > '9') return failure(std::string_view("invalid digit found in string"));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) || __builtin_add_overflow(value, digit, &value))
      return failure(std::string_view("number too large to fit in target type"));
  }
  return value;
}

namespace {

const QasmRegister* find_register(std::span<const QasmRegister> regs, std::string_view name) {
  for (const QasmRegister& reg : regs)
    if (reg.name == name) return &reg;
  return nullptr;
}

// One operand piece «name[index]», already trimmed and without trailing ";". Pieces without "["
// are not indexed operands (the callers decide what they mean).
struct IndexedPiece {
  std::string_view name;
  std::string_view index;
};

enum class PieceShape { NotIndexed, Indexed, Malformed };

// The index is not trimmed: "q[ 2]" gives the index " 2", which parse_unsigned_decimal refuses.
// The name is trimmed, so "q [2]" resolves like "q[2]". Only the first "]" after "[" counts, so
// "q[1][2]" is Malformed.
PieceShape split_indexed_piece(std::string_view piece, IndexedPiece& out) {
  const std::size_t open = piece.find('[');
  if (open == std::string_view::npos) return PieceShape::NotIndexed;
  const std::size_t close = piece.find(']', open + 1);
  // An unclosed "[" or text after the "]" would otherwise drop or truncate the operand silently.
  if (close == std::string_view::npos) return PieceShape::Malformed;
  if (!trim(piece.substr(close + 1)).empty()) return PieceShape::Malformed;
  out.name = trim(piece.substr(0, open));
  out.index = piece.substr(open + 1, close - open - 1);
  return PieceShape::Indexed;
}

std::string bad_operand(std::uint64_t line, std::string_view piece) {
  return line_message(line, {"bad operand '", trim(piece), "'"});
}

// All flat indices of a whole register, in increasing order.
OperandList register_operands(const QasmRegister& reg) {
  return OperandList::whole_register(static_cast<std::uint32_t>(reg.offset), reg.size);
}

}  // namespace

// substr(0, npos) takes the rest of the text as the last piece. Example: with q at offset 4 and
// size 2, "q[0], q[1];" gives {4, 5}, and "q[0]," gives {4} because the empty last piece is
// skipped.
Result<OperandList, std::string> resolve_qubit_list(std::string_view text, std::span<const QasmRegister> qregs,
                                                    std::uint64_t line) {
  OperandList out;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view raw = text.substr(0, comma);
    const std::string_view piece = strip_trailing_semicolons(trim(raw));
    IndexedPiece indexed;
    switch (split_indexed_piece(piece, indexed)) {
      case PieceShape::NotIndexed: break;  // empty pieces and bare names leave the count short; the gate check says so
      case PieceShape::Malformed: return failure(bad_operand(line, piece));
      case PieceShape::Indexed: {
        const auto index = parse_unsigned_decimal(indexed.index);
        if (!index.ok()) return failure(line_message(line, {"bad qubit index: ", index.error()}));
        const QasmRegister* reg = find_register(qregs, indexed.name);
        if (reg == nullptr) return failure(line_message(line, {"unknown register '", indexed.name, "'"}));
        if (index.value() >= reg->size)
          return failure(line_message(line, {"index ", std::to_string(index.value()), " out of range for register '",
                                             indexed.name, "' (size ", std::to_string(reg->size), ")"}));
        // The cast is exact because index < size, and offset plus size stays within the declared
        // total of at most 4294967295.
        out.push_back(static_cast<std::uint32_t>(reg->offset + index.value()));
        break;
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// The count is checked first, so the pairwise scan only runs over the expected 1 to 3 entries.
// Example: {5, 3, 5} with expected 3 fails at i = 2, j = 0, naming qubit 5.
Result<void, std::string> check_operands(std::string_view name, const OperandList& qubits, std::size_t expected,
                                         std::uint64_t line) {
  if (qubits.size() != expected)
    return failure(
        line_message(line, {name, " expects ", std::to_string(expected), " qubit ",
                            expected == 1 ? "operand" : "operands", ", got ", std::to_string(qubits.size())}));
  for (std::size_t i = 1; i < qubits.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (qubits[i] == qubits[j])
        return failure(line_message(
            line, {name, " expects distinct qubit operands, qubit ", std::to_string(qubits[i]), " is repeated"}));
  return {};
}

Result<std::uint32_t, std::string> parse_single_qubit(std::string_view name, std::string_view text,
                                                      std::span<const QasmRegister> qregs, std::uint64_t line) {
  VORN_TRY(const OperandList qubits, resolve_qubit_list(text, qregs, line));
  VORN_TRY(check_operands(name, qubits, 1, line));
  // Index 0 exists because check_operands has just confirmed exactly one operand.
  return qubits[0];
}

// Any "[" anywhere sends the whole text to resolve_qubit_list, where bare names are skipped. So
// "q, r[0]" yields only r[0], and without a bracket "q, r" is looked up as one name and reported
// as an unknown register.
Result<OperandList, std::string> parse_qubit_operand(std::string_view text, std::span<const QasmRegister> qregs,
                                                     std::uint64_t line) {
  text = trim(strip_trailing_semicolons(trim(text)));
  if (text.find('[') != std::string_view::npos) return resolve_qubit_list(text, qregs, line);
  const QasmRegister* reg = find_register(qregs, text);
  if (reg == nullptr) return failure(line_message(line, {"unknown register '", text, "'"}));
  return register_operands(*reg);
}

// Shaped like parse_qubit_operand followed by resolve_qubit_list, but searches the classical
// registers and uses classical wording in its messages. No count check is made here; measure
// compares the result's size against the qubits.
Result<OperandList, std::string> resolve_cbits(std::string_view text, std::span<const QasmRegister> cregs,
                                               std::uint64_t line) {
  text = trim(strip_trailing_semicolons(trim(text)));
  OperandList out;
  if (text.find('[') == std::string_view::npos) {
    const QasmRegister* reg = find_register(cregs, text);
    if (reg == nullptr) return failure(line_message(line, {"unknown classical register '", text, "'"}));
    return register_operands(*reg);
  }
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = strip_trailing_semicolons(trim(text.substr(0, comma)));
    IndexedPiece indexed;
    switch (split_indexed_piece(piece, indexed)) {
      case PieceShape::NotIndexed: break;  // empty pieces and bare names are passed over; the size check reports them
      case PieceShape::Malformed: return failure(bad_operand(line, piece));
      case PieceShape::Indexed: {
        const auto index = parse_unsigned_decimal(indexed.index);
        if (!index.ok()) return failure(line_message(line, {"bad cbit index: ", index.error()}));
        const QasmRegister* reg = find_register(cregs, indexed.name);
        if (reg == nullptr) return failure(line_message(line, {"unknown classical register '", indexed.name, "'"}));
        if (index.value() >= reg->size)
          return failure(
              line_message(line, {"index ", std::to_string(index.value()), " out of range for classical register '",
                                  indexed.name, "' (size ", std::to_string(reg->size), ")"}));
        out.push_back(static_cast<std::uint32_t>(reg->offset + index.value()));
        break;
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace vorn
