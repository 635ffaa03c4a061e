#include "qasm/writer.h"

#include <charconv>
#include <string_view>

#include "angle_export/binary64.h"
#include "support/fault.h"
#include "support/text.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/parse.h"

namespace vorn {

namespace {

// Every call's output goes through here, so plain gates are written with a few appends into the
// one growing buffer and nothing else is allocated.

template <class Int>
void append_decimal(std::string& out, Int value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// "q[7]" or "c[7]".
void append_register(std::string& out, char reg, std::uint32_t index) {
  char text[16] = {reg, '['};
  char* end = std::to_chars(text + 2, text + sizeof text - 1, index).ptr;
  *end++ = ']';
  out.append(text, end);
}

void append_qubits(std::string& out, std::uint32_t a) {
  append_register(out, 'q', a);
  out.append(";\n", 2);
}
void append_qubits(std::string& out, std::uint32_t a, std::uint32_t b) {
  append_register(out, 'q', a);
  out.push_back(',');
  append_qubits(out, b);
}
void append_qubits(std::string& out, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  append_register(out, 'q', a);
  out.push_back(',');
  append_qubits(out, b, c);
}

// Up to this bit size the usual spelling of a value reads back within the reader's limits.
// Larger values near those limits may not: "(n/d)" with n and d of 50000 bits costs the parser
// more work than it may spend, where the same value as one decimal literal does not.
constexpr std::uint64_t kReadBackCheckedBits = 4096;

bool reads_back(std::string_view text) {
  AngleContext context;  // the reader's limits
  return parse_angle(context, text).ok();
}

// The exact text form, which the reader parses back to the same value. A large value whose usual
// text the reader would refuse is spelt with decimal literals when that text reads back.
struct ExactAngleText {
  void operator()(std::string& out, const Angle& angle) const {
    const std::size_t start = out.size();
    display_angle(angle, out);
    if (angle_size(angle).bit_size <= kReadBackCheckedBits) return;
    if (reads_back(std::string_view(out).substr(start))) return;
    std::string decimal;
    display_angle(angle, decimal, RationalSpelling::ScaledDecimal);
    if (!reads_back(decimal)) return;  // no spelling that reads: keep the usual one
    out.resize(start);
    out += decimal;
  }
};

// The binary64 value as plain decimal digits, with ".0" for integers.
struct NumericAngleText {
  void operator()(std::string& out, const Angle& angle) const {
    const std::optional<double> x = exact_f64(angle);
    if (!x) internal_fault("numeric export checked exact representability");
    const std::string digits = display_f64(*x);
    out += digits;
    if (digits.find('.') == std::string::npos) out.append(".0", 2);
  }
};

// "name(angle) ".
template <class AngleText>
void append_parameter_head(std::string& out, std::string_view name, const Angle& angle, const AngleText& angle_text) {
  out += name;
  out.push_back('(');
  angle_text(out, angle);
  out.append(") ", 2);
}

template <class AngleText>
void write_gate(std::string& out, const Gate& gate, const AngleText& angle_text) {
  using enum GateKind;
  const GateKind kind = gate.kind();
  switch (kind) {
    case X:
    case H:
    case S:
    case Sdg:
    case Z:
    case T:
    case Tdg:
    case Reset:
    case Y: {
      out += kind_name(kind);
      out.push_back(' ');
      append_qubits(out, gate.qubit());
      return;
    }
    case Cx:
    case Cz:
    case Cy:
    case Ch: {
      out += kind_name(kind);
      out.push_back(' ');
      append_qubits(out, gate.control(), gate.target());
      return;
    }
    case Ccx:
    case Ccz: {
      out += kind_name(kind);
      out.push_back(' ');
      append_qubits(out, gate.qubit(0), gate.qubit(1), gate.qubit(2));
      return;
    }
    case Measure: {
      out.append("measure ", 8);
      append_register(out, 'q', gate.qubit());
      out.append(" -> ", 4);
      append_register(out, 'c', gate.clbit());
      out.append(";\n", 2);
      return;
    }
    case Rz:
    case Rx:
    case Ry:
      append_parameter_head(out, kind_name(kind), *gate.angle(), angle_text);
      append_qubits(out, gate.qubit());
      return;
    case P:
      append_parameter_head(out, "u1", *gate.angle(), angle_text);
      append_qubits(out, gate.qubit());
      return;
    case Cp:
      append_parameter_head(out, "cu1", *gate.angle(), angle_text);
      append_qubits(out, gate.control(), gate.target());
      return;
    case Crz:
      append_parameter_head(out, "crz", *gate.angle(), angle_text);
      append_qubits(out, gate.control(), gate.target());
      return;
    case Sx: {
      const std::uint32_t q = gate.qubit();
      out.append("h ", 2);
      append_qubits(out, q);
      out.append("s ", 2);
      append_qubits(out, q);
      out.append("h ", 2);
      append_qubits(out, q);
      return;
    }
    case Swap: {
      const std::uint32_t a = gate.qubit(0);
      const std::uint32_t b = gate.qubit(1);
      out.append("cx ", 3);
      append_qubits(out, a, b);
      out.append("cx ", 3);
      append_qubits(out, b, a);
      out.append("cx ", 3);
      append_qubits(out, a, b);
      return;
    }
    case Cswap: {
      const std::uint32_t c = gate.qubit(0);
      const std::uint32_t a = gate.qubit(1);
      const std::uint32_t b = gate.qubit(2);
      out.append("cx ", 3);
      append_qubits(out, a, b);
      out.append("ccx ", 4);
      append_qubits(out, c, b, a);
      out.append("cx ", 3);
      append_qubits(out, a, b);
      return;
    }
    case Crx: {
      const std::uint32_t c = gate.control();
      const std::uint32_t t = gate.target();
      out.append("h ", 2);
      append_qubits(out, t);
      append_parameter_head(out, "crz", *gate.angle(), angle_text);
      append_qubits(out, c, t);
      out.append("h ", 2);
      append_qubits(out, t);
      return;
    }
    case Cry: {
      const std::uint32_t c = gate.control();
      const std::uint32_t t = gate.target();
      out.append("sdg ", 4);
      append_qubits(out, t);
      out.append("h ", 2);
      append_qubits(out, t);
      append_parameter_head(out, "crz", *gate.angle(), angle_text);
      append_qubits(out, c, t);
      out.append("h ", 2);
      append_qubits(out, t);
      out.append("s ", 2);
      append_qubits(out, t);
      return;
    }
  }
  internal_fault("gate kind outside the kind table");
}

template <class AngleText>
std::string emit_circuit(const Circuit& circuit, const AngleText& angle_text) {
  std::string out;
  // Most lines of Clifford+T circuits are 9 to 16 bytes long.
  out.reserve(64 + circuit.gates.size() * 16);
  out.append("OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[");
  append_decimal(out, circuit.num_qubits);
  out.append("];\n", 3);
  if (circuit.num_clbits != 0) {
    out.append("creg c[", 7);
    append_decimal(out, circuit.num_clbits);
    out.append("];\n", 3);
  }
  for (const Gate& gate : circuit.gates) write_gate(out, gate, angle_text);
  return out;
}

}  // namespace

void write_gate_qasm(std::string& out, const Gate& gate) { write_gate(out, gate, ExactAngleText{}); }

std::string emit_qasm(const Circuit& circuit) { return emit_circuit(circuit, ExactAngleText{}); }

std::string emit_sdk_qasm(const Circuit& circuit) { return emit_circuit(circuit, NumericAngleText{}); }

}  // namespace vorn
