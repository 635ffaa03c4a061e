#include "qasm/reader.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "qasm/operands.h"
#include "qasm/params.h"
#include "qasm/reader_text.h"
#include "support/bigint.h"
#include "support/physical_memory.h"

namespace vorn {

namespace {

using qasm_text::Statement;
using qasm_text::StatementCursor;
using qasm_text::trim;

// Gate operands are u32 flat indices, so neither total may pass this.
constexpr std::uint64_t kMaxDeclaredTotal = 4294967295u;

// The peak resident memory of one call per gate of its circuit: reading, optimising and writing,
// with the interpreter's copy of the output text. Measured with /usr/bin/time -v (maximum resident
// set size, less that of the same call on a one-qubit register) on whole-register programs of
// 2^22 to 2^24 gates ("reset q;" and "measure q -> c;", one gate per qubit), which agree to
// within 1%. O2 and O3 cost the most, 225 bytes a gate; parallel O3 192, Osuper 191 beside its
// table, O1 160, every single pass at most 193 (SuperOpt), reading and writing alone 100 (reset)
// and 133 (measure), _sdk_qasm up to 138.
constexpr std::uint64_t kPeakBytesPerGate = 225;

enum class Form : std::uint8_t {
  QuantumDeclaration,
  ClassicalDeclaration,
  Plain,       // keyword ends in a space
  Parametric,  // keyword ends in "("
  Measure,
  Reset,
};

struct Keyword {
  std::string_view text;  // with its separator: a space after plain names, "(" after parametric
  Form form;
  GateKind kind;
  // The name as written in the statement, for messages (u1 and cu1 keep their own names).
  std::string_view name() const {
    return form == Form::Plain || form == Form::Parametric ? text.substr(0, text.size() - 1) : text;
  }
};

// Keywords grouped by first byte. Within a group no keyword is a prefix of another.
constexpr Keyword kGroupC[] = {
    {"creg", Form::ClassicalDeclaration, GateKind::X},
    {"cx ", Form::Plain, GateKind::Cx},
    {"ccz ", Form::Plain, GateKind::Ccz},
    {"ccx ", Form::Plain, GateKind::Ccx},
    {"cz ", Form::Plain, GateKind::Cz},
    {"cy ", Form::Plain, GateKind::Cy},
    {"ch ", Form::Plain, GateKind::Ch},
    {"cswap ", Form::Plain, GateKind::Cswap},
    {"cp(", Form::Parametric, GateKind::Cp},
    {"cu1(", Form::Parametric, GateKind::Cp},
    {"crx(", Form::Parametric, GateKind::Crx},
    {"cry(", Form::Parametric, GateKind::Cry},
    {"crz(", Form::Parametric, GateKind::Crz},
};
constexpr Keyword kGroupQ[] = {{"qreg", Form::QuantumDeclaration, GateKind::X}};
constexpr Keyword kGroupM[] = {{"measure ", Form::Measure, GateKind::Measure}};
constexpr Keyword kGroupR[] = {
    {"reset ", Form::Reset, GateKind::Reset},
    {"rz(", Form::Parametric, GateKind::Rz},
    {"rx(", Form::Parametric, GateKind::Rx},
    {"ry(", Form::Parametric, GateKind::Ry},
};
constexpr Keyword kGroupH[] = {{"h ", Form::Plain, GateKind::H}};
constexpr Keyword kGroupX[] = {{"x ", Form::Plain, GateKind::X}};
constexpr Keyword kGroupS[] = {
    {"s ", Form::Plain, GateKind::S},
    {"sdg ", Form::Plain, GateKind::Sdg},
    {"sx ", Form::Plain, GateKind::Sx},
    {"swap ", Form::Plain, GateKind::Swap},
};
constexpr Keyword kGroupY[] = {{"y ", Form::Plain, GateKind::Y}};
constexpr Keyword kGroupP[] = {{"p(", Form::Parametric, GateKind::P}};
constexpr Keyword kGroupU[] = {{"u1(", Form::Parametric, GateKind::P}};
constexpr Keyword kGroupT[] = {
    {"tdg ", Form::Plain, GateKind::Tdg},
    {"t ", Form::Plain, GateKind::T},
};
constexpr Keyword kGroupZ[] = {{"z ", Form::Plain, GateKind::Z}};

std::span<const Keyword> keyword_group(char first) {
  switch (first) {
    case 'c': return kGroupC;
    case 'q': return kGroupQ;
    case 'm': return kGroupM;
    case 'r': return kGroupR;
    case 'h': return kGroupH;
    case 'x': return kGroupX;
    case 's': return kGroupS;
    case 'y': return kGroupY;
    case 'p': return kGroupP;
    case 'u': return kGroupU;
    case 't': return kGroupT;
    case 'z': return kGroupZ;
    default: return {};
  }
}

std::string u128_decimal(u128 value) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// A gate list sized from the number of statements, so the list of a large program is allocated
// once. Bounded by the text length, because a text of bare ";" holds no gates at all.
std::size_t estimated_gate_count(std::string_view text) {
  const auto separators = static_cast<std::size_t>(std::count(text.begin(), text.end(), ';'));
  return std::min(separators + 1, text.size() / 5 + 1);
}

class Reader {
 public:
  Reader(AngleContext& ctx, std::size_t expected_gates, std::uint64_t max_expanded_gates)
      : ctx_(ctx), max_expanded_gates_(max_expanded_gates) {
    gates_.reserve(expected_gates);
  }

  Result<void, std::string> statement(const Statement& s) {
    const std::string_view text = s.text;
    const char first = text.front();
    if (first == '/' || first == 'O' || first == 'b' || first == 'i') {
      if (text.starts_with("OPENQASM") || text.starts_with("include") || text.starts_with("barrier")) return {};
      return unsupported(s);
    }
    for (const Keyword& keyword : keyword_group(first)) {
      if (!text.starts_with(keyword.text)) continue;
      const std::string_view rest = text.substr(keyword.text.size());
      Result<void, std::string> read;
      switch (keyword.form) {
        case Form::QuantumDeclaration:
        case Form::ClassicalDeclaration: return declaration(keyword.form == Form::QuantumDeclaration, rest, s);
        case Form::Plain: read = plain_gate(keyword, rest, s.line); break;
        case Form::Parametric: read = parametric_gate(keyword, rest, s); break;
        case Form::Measure: read = measure(rest, s.line); break;
        case Form::Reset: read = reset(rest, s.line); break;
      }
      if (read.ok()) gate_seen_ = true;
      return read;
    }
    return unsupported(s);
  }

  Circuit finish() && { return Circuit{std::move(gates_), qubit_total_, clbit_total_}; }

 private:
  static Result<void, std::string> unsupported(const Statement& s) {
    return failure(line_message(s.line, {"unsupported: ", s.text}));
  }

  Result<void, std::string> declaration(bool quantum, std::string_view rest, const Statement& s) {
    const std::string_view word = quantum ? "qreg" : "creg";
    if (gate_seen_) return failure(line_message(s.line, {word, " declaration after gate"}));
    rest = trim(rest);
    const std::size_t open = rest.find('[');
    const std::size_t close = rest.find(']');
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    if (close < open) return failure(line_message(s.line, {"malformed ", word, " declaration: ", s.text}));
    const auto size = parse_unsigned_decimal(rest.substr(open + 1, close - open - 1));
    if (!size.ok()) return failure(line_message(s.line, {"bad ", word, " size: ", size.error()}));

    std::vector<QasmRegister>& regs = quantum ? qregs_ : cregs_;
    std::uint64_t& total = quantum ? qubit_total_ : clbit_total_;
    const u128 new_total = u128(total) + size.value();  // exact: no wrap-around
    if (new_total > kMaxDeclaredTotal)
      return failure(
          line_message(s.line, {"circuit declares ", u128_decimal(new_total), quantum ? " qubits" : " classical bits",
                                ", more than the ", std::to_string(kMaxDeclaredTotal), " supported"}));
    regs.push_back(QasmRegister{std::string(trim(rest.substr(0, open))), total, size.value()});
    total = static_cast<std::uint64_t>(new_total);
    return {};
  }

  Result<void, std::string> plain_gate(const Keyword& keyword, std::string_view rest, std::uint64_t line) {
    const std::uint32_t arity = gate_kind_info(keyword.kind).qubit_operands;
    if (arity == 1) {
      VORN_TRY(const std::uint32_t qubit, parse_single_qubit(keyword.name(), rest, qregs_, line));
      gates_.push_back(Gate::one_qubit(keyword.kind, qubit));
      return {};
    }
    VORN_TRY(const OperandList q, resolve_qubit_list(rest, qregs_, line));
    VORN_TRY(check_operands(keyword.name(), q, arity, line));
    gates_.push_back(arity == 2 ? Gate::two_qubit(keyword.kind, q[0], q[1])
                                : Gate::three_qubit(keyword.kind, q[0], q[1], q[2]));
    return {};
  }

  Result<void, std::string> parametric_gate(const Keyword& keyword, std::string_view rest, const Statement& s) {
    // The matching ")": parentheses inside the parameter nest freely.
    std::size_t close = std::string_view::npos;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '(') {
        ++depth;
      } else if (rest[i] == ')') {
        if (depth == 0) {
          close = i;
          break;
        }
        --depth;
      }
    }
    if (close == std::string_view::npos)
      return failure(line_message(s.line, {keyword.name(), " missing closing ')': ", s.text}));

    // The parameter is read before the operands, so a statement wrong in both reports it.
    VORN_TRY(Angle angle, parse_gate_param(ctx_, rest.substr(0, close), s.line));
    const std::string_view operands = rest.substr(close + 1);
    if (gate_kind_info(keyword.kind).qubit_operands == 1) {
      VORN_TRY(const std::uint32_t qubit, parse_single_qubit(keyword.name(), operands, qregs_, s.line));
      gates_.push_back(Gate::rotation(keyword.kind, qubit, std::move(angle)));
      return {};
    }
    VORN_TRY(const OperandList qubits, resolve_qubit_list(operands, qregs_, s.line));
    VORN_TRY(check_operands(keyword.name(), qubits, 2, s.line));
    gates_.push_back(Gate::controlled_rotation(keyword.kind, qubits[0], qubits[1], std::move(angle)));
    return {};
  }

  // Refuses, before anything is allocated, a whole-register statement that would take the circuit
  // past max_expanded_gates_.
  Result<void, std::string> check_expansion(std::string_view statement, std::string_view operand,
                                            const OperandList& qubits, std::uint64_t line) const {
    if (!qubits.is_whole_register()) return {};
    const std::uint64_t count = qubits.size();
    if (count <= max_expanded_gates_ - std::min<std::uint64_t>(gates_.size(), max_expanded_gates_)) return {};
    return failure(line_message(
        line, {statement, " on register '", trim(operand), "' expands to ", std::to_string(count),
               " gates, taking the circuit past the ", std::to_string(max_expanded_gates_), " gates supported"}));
  }

  Result<void, std::string> reset(std::string_view rest, std::uint64_t line) {
    VORN_TRY(const OperandList qubits, parse_qubit_operand(rest, qregs_, line));
    VORN_TRY(check_expansion("reset", rest, qubits, line));
    for (std::uint32_t q : qubits) gates_.push_back(Gate::one_qubit(GateKind::Reset, q));
    return {};
  }

  Result<void, std::string> measure(std::string_view rest, std::uint64_t line) {
    const std::size_t arrow = rest.find("->");
    if (arrow == std::string_view::npos)
      return failure(line_message(line, {"measure missing '->' (got '", rest, "')"}));
    VORN_TRY(const OperandList q, parse_qubit_operand(trim(rest.substr(0, arrow)), qregs_, line));
    VORN_TRY(const OperandList c, resolve_cbits(rest.substr(arrow + 2), cregs_, line));
    if (q.size() != c.size())
      return failure(line_message(line, {"measure operand size mismatch (", std::to_string(q.size()), " qubits, ",
                                         std::to_string(c.size()), " cbits)"}));
    VORN_TRY(check_expansion("measure", rest.substr(0, arrow), q, line));
    for (std::size_t i = 0; i < q.size(); ++i) gates_.push_back(Gate::measure(q[i], c[i]));
    return {};
  }

  AngleContext& ctx_;
  const std::uint64_t max_expanded_gates_;
  std::vector<QasmRegister> qregs_;
  std::vector<QasmRegister> cregs_;
  std::uint64_t qubit_total_ = 0;
  std::uint64_t clbit_total_ = 0;
  std::vector<Gate> gates_;
  // Set by the first gate, reset or measure statement; declarations are refused from then on.
  bool gate_seen_ = false;
};

}  // namespace

std::uint64_t expanded_gate_ceiling(std::uint64_t memory) {
  // An eighth of the memory stays for the system, the interpreter and SuperOpt's table (0.6 GB at
  // Osuper), so that a circuit at the ceiling still completes.
  return memory / 8 * 7 / kPeakBytesPerGate;
}

namespace {

// The machine's ceiling once read; no real ceiling is this large. Not a function-local static,
// whose first use a fork could leave half made: threads that meet here first all read the same value.
constexpr std::uint64_t kCeilingUnread = UINT64_MAX;
constinit std::atomic<std::uint64_t> machine_ceiling{kCeilingUnread};

}  // namespace

std::uint64_t machine_expanded_gate_ceiling() {
  std::uint64_t value = machine_ceiling.load(std::memory_order_relaxed);
  if (value == kCeilingUnread) {
    value = expanded_gate_ceiling(memory_limit_bytes());
    machine_ceiling.store(value, std::memory_order_relaxed);
  }
  return value;
}

Result<Circuit, std::string> parse_qasm_default(std::string_view text) { return parse_qasm(text, AngleContext()); }

Result<Circuit, std::string> parse_qasm(std::string_view text, AngleContext context, std::uint64_t max_expanded_gates) {
  AngleContext ctx = std::move(context);  // dropped with this call, on success and on failure
  // Comments are removed into a copy only when the text has any; otherwise statements are cut
  // straight from the caller's text.
  std::string without_comments;
  std::string_view working = text;
  if (qasm_text::has_comment_marker(text)) {
    without_comments = qasm_text::remove_comments(text);
    working = without_comments;
  }

  Reader reader(ctx, estimated_gate_count(working), max_expanded_gates);
  StatementCursor cursor(working);
  while (true) {
    switch (cursor.next()) {
      case StatementCursor::Step::End: return std::move(reader).finish();
      case StatementCursor::Step::UnterminatedString:
        return failure(line_message(cursor.statement().line, {"unterminated string"}));
      case StatementCursor::Step::Statement: {
        VORN_TRY(reader.statement(cursor.statement()));
        break;
      }
    }
  }
}

}  // namespace vorn
