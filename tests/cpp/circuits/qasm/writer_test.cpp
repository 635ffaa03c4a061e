// The plain and numeric OpenQASM writers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "angle_export/export.h"
#include "angle_test_util.h"
#include "qasm/reader.h"
#include "qasm/writer.h"
#include "support/fault.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/parse.h"

namespace vorn {
namespace {

using testing::angle_of;

Circuit circuit_of(std::vector<Gate> gates, std::uint64_t qubits, std::uint64_t clbits = 0) {
  Circuit circuit;
  circuit.gates = std::move(gates);
  circuit.num_qubits = qubits;
  circuit.num_clbits = clbits;
  return circuit;
}

constexpr std::string_view kHead = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\n";

TEST(EmitQasm, HeaderHasACregOnlyWithClassicalBits) {
  EXPECT_EQ(emit_qasm(circuit_of({Gate::one_qubit(GateKind::H, 2)}, 3)), std::string(kHead) + "qreg q[3];\nh q[2];\n");
  EXPECT_EQ(emit_qasm(circuit_of({Gate::measure(1, 0)}, 2, 1)),
            std::string(kHead) + "qreg q[2];\ncreg c[1];\nmeasure q[1] -> c[0];\n");
  EXPECT_EQ(emit_qasm(circuit_of({}, 0)), std::string(kHead) + "qreg q[0];\n");
  EXPECT_EQ(emit_qasm(circuit_of({}, 4294967295u, 4294967295u)),
            std::string(kHead) + "qreg q[4294967295];\ncreg c[4294967295];\n");
}

struct LineCase {
  const char* name;
  Gate gate;
  const char* text;
};
// Failure messages name the case instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class WriteGateTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(WriteGateTest, WritesTheLinesOfOneGate) {
  std::string out = "keep\n";
  write_gate_qasm(out, GetParam().gate);
  EXPECT_EQ(out, std::string("keep\n") + GetParam().text);
}

Gate one(GateKind kind) { return Gate::one_qubit(kind, 7); }
Gate two(GateKind kind) { return Gate::two_qubit(kind, 3, 12); }
Gate three(GateKind kind) { return Gate::three_qubit(kind, 0, 1, 2); }

INSTANTIATE_TEST_SUITE_P(
    EveryKind, WriteGateTest,
    ::testing::Values(
        LineCase{"x", one(GateKind::X), "x q[7];\n"}, LineCase{"h", one(GateKind::H), "h q[7];\n"},
        LineCase{"s", one(GateKind::S), "s q[7];\n"}, LineCase{"sdg", one(GateKind::Sdg), "sdg q[7];\n"},
        LineCase{"z", one(GateKind::Z), "z q[7];\n"}, LineCase{"t", one(GateKind::T), "t q[7];\n"},
        LineCase{"tdg", one(GateKind::Tdg), "tdg q[7];\n"}, LineCase{"reset", one(GateKind::Reset), "reset q[7];\n"},
        LineCase{"y", one(GateKind::Y), "y q[7];\n"}, LineCase{"cx", two(GateKind::Cx), "cx q[3],q[12];\n"},
        LineCase{"cz", two(GateKind::Cz), "cz q[3],q[12];\n"}, LineCase{"cy", two(GateKind::Cy), "cy q[3],q[12];\n"},
        LineCase{"ch", two(GateKind::Ch), "ch q[3],q[12];\n"},
        LineCase{"ccx", three(GateKind::Ccx), "ccx q[0],q[1],q[2];\n"},
        LineCase{"ccz", three(GateKind::Ccz), "ccz q[0],q[1],q[2];\n"},
        LineCase{"measure", Gate::measure(4294967295u, 10), "measure q[4294967295] -> c[10];\n"},
        LineCase{"rz", Gate::rotation(GateKind::Rz, 1, angle_of("-pi/4")), "rz(((-1/4)*pi)) q[1];\n"},
        LineCase{"rx", Gate::rotation(GateKind::Rx, 1, angle_of("1/2")), "rx((1/2)) q[1];\n"},
        LineCase{"ry", Gate::rotation(GateKind::Ry, 1, angle_of("sin(pi/3)")), "ry(sin(((1/3)*pi))) q[1];\n"},
        LineCase{"p", Gate::rotation(GateKind::P, 1, angle_of("-3")), "u1(-3) q[1];\n"},
        LineCase{"cp", Gate::controlled_rotation(GateKind::Cp, 0, 1, angle_of("pi")), "cu1((1*pi)) q[0],q[1];\n"},
        LineCase{"crz", Gate::controlled_rotation(GateKind::Crz, 0, 1, Angle::from_f64(0.375)),
                 "crz((3/8)) q[0],q[1];\n"},
        // Kinds written as several lines.
        LineCase{"sx", one(GateKind::Sx), "h q[7];\ns q[7];\nh q[7];\n"},
        LineCase{"swap", two(GateKind::Swap), "cx q[3],q[12];\ncx q[12],q[3];\ncx q[3],q[12];\n"},
        LineCase{"cswap", Gate::three_qubit(GateKind::Cswap, 5, 6, 9),
                 "cx q[6],q[9];\nccx q[5],q[9],q[6];\ncx q[6],q[9];\n"},
        LineCase{"crx", Gate::controlled_rotation(GateKind::Crx, 2, 4, angle_of("pi/8")),
                 "h q[4];\ncrz(((1/8)*pi)) q[2],q[4];\nh q[4];\n"},
        LineCase{"cry", Gate::controlled_rotation(GateKind::Cry, 2, 4, angle_of("pi/8")),
                 "sdg q[4];\nh q[4];\ncrz(((1/8)*pi)) q[2],q[4];\nh q[4];\ns q[4];\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmitQasm, ReadsBackToTheSameGatesAndAngles) {
  const Circuit circuit = circuit_of(
      {Gate::rotation(GateKind::Rz, 0, angle_of("pi/4+1/2")), Gate::rotation(GateKind::P, 1, angle_of("2*pi*sin(1)")),
       Gate::controlled_rotation(GateKind::Cp, 0, 1, angle_of("1+2^-60")),
       Gate::rotation(GateKind::Ry, 1, angle_of("sqrt(2)/3-pi")),
       Gate::controlled_rotation(GateKind::Crz, 1, 0, Angle::from_f64(0x1p-1074)), Gate::measure(1, 0)},
      2, 1);
  auto read = parse_qasm_default(emit_qasm(circuit));
  ASSERT_TRUE(read.ok()) << read.error();
  const Circuit& back = read.value();
  EXPECT_EQ(back.num_qubits, 2u);
  EXPECT_EQ(back.num_clbits, 1u);
  ASSERT_EQ(back.gates.size(), circuit.gates.size());
  for (std::size_t i = 0; i < circuit.gates.size(); ++i) {
    const Gate& a = circuit.gates[i];
    const Gate& b = back.gates[i];
    EXPECT_EQ(a.kind(), b.kind()) << i;
    // The four-iterator std::equal also fails when the two operand lists differ in length, so a
    // dropped or extra operand is caught.
    EXPECT_TRUE(std::equal(a.operands().begin(), a.operands().end(), b.operands().begin(), b.operands().end())) << i;
    // Only gates that carry an angle are compared on value, and angle_eq compares exactly, so the
    // 2^-60 term and the smallest subnormal Float must survive the text unchanged.
    if (a.angle()) {
      EXPECT_TRUE(angle_eq(*a.angle(), *b.angle()))
          << i << ": " << to_string(*a.angle()) << " vs " << to_string(*b.angle());
    }
  }
}

// The exact text of ordinary angles, pinned: the writer's output is read by other tools and
// compared between runs, so it must not change when the spelling of values near the limits does.
TEST(EmitQasm, OrdinaryAnglesKeepTheirText) {
  // Each read string is parsed with angle_of and the written string is the exact text expected
  // between "rz(" and ") q[0];". Integers come out as bare digits, other rationals as "(n/d)", and
  // sums as coefficient-times-atom terms.
  const struct {
    const char* read;
    const char* written;
  } cases[] = {
      {"pi/4", "((1/4)*pi)"},
      {"-3*pi/8", "((-3/8)*pi)"},
      {"0.125", "(1/8)"},
      {"1e-3", "(1/1000)"},
      {"2^-1*pi", "((1/2)*pi)"},
      {"sin(pi/3)/2", "(((1/2)*sin(((1/3)*pi))))"},
      {"1/3", "(1/3)"},
      {"-2/3", "(-2/3)"},
      {"2^70", "1180591620717411303424"},
      {"3^-41", "(1/36472996377170786403)"},
      {"0.1+pi", "((1*(1*pi))+((1/10)*1))"},
      {"123456789012345678901234567890/7", "17636684144620811271604938270"},
      {"sqrt(2)*pi/7", "((1/7)*sqrt(2)*(1*pi))"},
      {"ln(3)", "ln(3)"},
      {"exp(1/4)*pi", "(1*(1*pi)*exp((1/4)))"},
      {"cos(1/3)+pi/5", "(((1/5)*(1*pi))+(1*cos((1/3))))"},
      {"1e-30", "(1/1000000000000000000000000000000)"},
      {"-2.5e10", "-25000000000"},
      {"3*pi/2+ln(2)", "(((3/2)*(1*pi))+(1*ln(2)))"},
      {"2^100/3^50", "(1267650600228229401496703205376/717897987691852588770249)"},
      {"7^60", "508021860739623365322188197652216501772434524836001"},
      {"1.000000000000000000001", "(1000000000000000000001/1000000000000000000000)"},
      {"(1/7)^40*pi", "((1/6366805760909027985741435139224001)*pi)"},
      {"-0.3e-25+sin(2)", "(((-3/100000000000000000000000000)*1)+(1*sin(2)))"},
      {"tan(1/5)^3", "(tan((1/5))^3)"},
      {"2^-1074",
       "(1/"
       "202402253307310618352495346718917307049556649764142118356901358027430339567995346891960383701437124495187077864"
       "316811911389808737385793476867013399940738509921517424276566361364466907742093216341239767678472745068562007483"
       "424692698618103355649159556340810056512358769552333414615230502532186327508646006263307707741093494784)"},
  };
  // Every case uses one Rz on qubit 0 so that only the angle text varies.
  for (const auto& c : cases) {
    std::string out;
    write_gate_qasm(out, Gate::rotation(GateKind::Rz, 0, angle_of(c.read)));
    EXPECT_EQ(out, std::string("rz(") + c.written + ") q[0];\n") << c.read;
  }
}

// Values near the reader's limits: the written text must read back to the same value. A large
// decimal fraction whose "(n/d)" costs the parser too much work is spelt as one literal instead.
TEST(EmitQasm, ValuesNearTheLimitsReadBack) {
  // The raised work limit lets parse_angle build the huge values below, which would otherwise be
  // refused.
  ResourceLimits ample;
  ample.max_work = 100000000;
  // The comments on the cases give the size of each value in bits or digits, which puts it at or
  // near the reader's limits.
  const struct {
    const char* value;
    bool decimal;  // spelt with a decimal literal rather than the usual "(n/d)"
  } cases[] = {
      {"7^20000", false},                                              // 56148 bits, 16902 digits
      {"(1/7)^20000", false},      {"2^32000*2^32000*2^1535", false},  // 2^65535: 19729 digits, at the bit limit
      {"109-121e-16093", true},  // n and d of 53461 bits and more: "(n/d)" runs out of work
      {"pi+109-121e-16093", true},
  };
  // A fresh context per case keeps the work spent on one value from counting against the next.
  for (const auto& c : cases) {
    AngleContext context(ample);
    auto angle = parse_angle(context, c.value);
    ASSERT_TRUE(angle.ok()) << c.value;
    std::string text;
    write_gate_qasm(text, Gate::rotation(GateKind::Rz, 0, angle.value()));
    // The writer's output is compared with the to_string spelling, and any difference is taken as
    // the decimal spelling, which must match the case's flag.
    const std::string usual = "rz(" + to_string(angle.value()) + ") q[0];\n";
    EXPECT_EQ(text != usual, c.decimal) << c.value;
    // The prefix declares the one-qubit register that the written rz line refers to, so the reader
    // can resolve q[0].
    auto back = parse_qasm_default("qreg q[1];" + text);
    ASSERT_TRUE(back.ok()) << c.value << ": " << back.error();
    EXPECT_TRUE(angle_eq(*back.value().gates.at(0).angle(), angle.value())) << c.value;
  }

  // A value with no decimal spelling keeps its usual one. This one the reader reads, and its
  // "(n/d)" costs more work than the reader allows: the one case left that does not read back.
  AngleContext context(ample);
  // This value is only checked for keeping its usual text; it is not read back.
  auto angle = parse_angle(context, "(3^30000+1)/7^20000");
  ASSERT_TRUE(angle.ok());
  std::string text;
  write_gate_qasm(text, Gate::rotation(GateKind::Rz, 0, angle.value()));
  EXPECT_EQ(text, "rz(" + to_string(angle.value()) + ") q[0];\n");
}

// ---- Numeric form ---------------------------------------------------------------------------------

struct NumericCase {
  // The angle is parsed with angle_of, and the text is the expected decimal inside "rz(...)".
  const char* name;
  const char* angle;
  const char* text;
};
void PrintTo(const NumericCase& c, std::ostream* os) { *os << c.name; }

class NumericAngleTest : public ::testing::TestWithParam<NumericCase> {};

// emit_sdk_qasm writes each angle as a plain decimal binary64 and uses the same header as
// emit_qasm.
TEST_P(NumericAngleTest, WritesPlainDecimalBinary64) {
  const NumericCase& c = GetParam();
  const Circuit circuit = circuit_of({Gate::rotation(GateKind::Rz, 0, angle_of(c.angle))}, 1);
  EXPECT_EQ(emit_sdk_qasm(circuit), std::string(kHead) + "qreg q[1];\nrz(" + c.text + ") q[0];\n");
}

// Integral values gain ".0", and both the tiny and the huge value are written without an exponent.
// For 2^70 the shortest round-trip digits are padded with zeros before ".0", so the text differs
// from the exact integer that emit_qasm writes.
INSTANTIATE_TEST_SUITE_P(Cases, NumericAngleTest,
                         ::testing::Values(NumericCase{"Integer", "3", "3.0"}, NumericCase{"Zero", "0", "0.0"},
                                           NumericCase{"Half", "1/2", "0.5"}, NumericCase{"Negative", "-5/4", "-1.25"},
                                           NumericCase{"TinyWithoutExponent", "2^-60",
                                                       "0.0000000000000000008673617379884035"},
                                           NumericCase{"HugeWithoutExponent", "2^70", "1180591620717411300000.0"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sx is written as the same three lines h, s, h, and Crx as h around crz, exactly as in the plain
// writer. The measure line also makes the header include a creg.
TEST(EmitSdkQasm, DecimalOfBinary64ValuesWithoutExponent) {
  // 1e-10 and the smallest subnormal as Floats: shortest digits, laid out without an exponent.
  const Circuit circuit = circuit_of({Gate::rotation(GateKind::Rx, 0, Angle::from_f64(1e-10)),
                                      Gate::controlled_rotation(GateKind::Crx, 0, 1, Angle::from_f64(0x1p-1074)),
                                      Gate::one_qubit(GateKind::Sx, 1), Gate::measure(0, 0)},
                                     2, 1);
  const std::string text = emit_sdk_qasm(circuit);
  // This is 5e-324 laid out in full: 323 zeros after the point, then the shortest digit "5".
  const std::string subnormal = "0." + std::string(323, '0') + "5";
  EXPECT_EQ(text, std::string(kHead) +
                      "qreg q[2];\ncreg c[1];\n"
                      "rx(0.0000000001) q[0];\n"
                      "h q[1];\ncrz(" +
                      subnormal +
                      ") q[0],q[1];\nh q[1];\n"
                      "h q[1];\ns q[1];\nh q[1];\n"
                      "measure q[0] -> c[0];\n");
  // strtod shows that the shortest-digit text reads back to the same subnormal double.
  EXPECT_EQ(std::strtod(subnormal.c_str(), nullptr), 0x1p-1074);
}

// export_gate_exact rewrites each gate into gates whose angles are single binary64 values. Here
// pi/4+1+2^-60 becomes t followed by rz(1.0) and rz(2^-60), cp(pi) becomes s, s, cx, sdg, cx, and
// P(3/4) stays u1(0.75).
TEST(EmitSdkQasm, AfterExactExportEveryAngleIsWritten) {
  const Circuit input = circuit_of(
      {Gate::rotation(GateKind::Rz, 0, angle_of("pi/4+1+2^-60")),
       Gate::controlled_rotation(GateKind::Cp, 0, 1, angle_of("pi")), Gate::rotation(GateKind::P, 1, angle_of("3/4"))},
      2);
  Circuit exported = circuit_of({}, 2);
  // ASSERT_TRUE inside the loop stops the test at the first gate whose export fails.
  for (const Gate& gate : input.gates) ASSERT_TRUE(export_gate_exact(gate, exported.gates).ok());
  EXPECT_EQ(emit_sdk_qasm(exported), std::string(kHead) +
                                         "qreg q[2];\n"
                                         "t q[0];\nrz(1.0) q[0];\nrz(0.0000000000000000008673617379884035) q[0];\n"
                                         "s q[0];\ns q[1];\ncx q[0],q[1];\nsdg q[1];\ncx q[0],q[1];\n"
                                         "u1(0.75) q[1];\n");
}

// pi/4, 1/3 and 1+2^-60 each have no single binary64 value, so emit_sdk_qasm throws InternalFault.
// Returning normally fails the test.
TEST(EmitSdkQasm, AnAngleThatIsNotOneBinary64IsAnInternalFault) {
  for (const char* text : {"pi/4", "1/3", "1+2^-60"}) {
    const Circuit circuit = circuit_of({Gate::rotation(GateKind::Rz, 0, angle_of(text))}, 1);
    try {
      (void)emit_sdk_qasm(circuit);
      ADD_FAILURE() << text << " was written";
    } catch (const InternalFault& fault) {
      EXPECT_EQ(fault.message(), "numeric export checked exact representability");
    }
  }
}

}  // namespace
}  // namespace vorn
