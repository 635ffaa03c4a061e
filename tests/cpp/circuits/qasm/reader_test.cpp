#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qasm/operands.h"
#include "qasm/params.h"
#include "qasm/reader.h"
#include "support/physical_memory.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/expr_node.h"
#include "symbolic_angle/parse.h"

namespace vorn {
namespace {

// One gate as "name operands...", the angle in parentheses after the name, e.g. "cp((1/4)*pi) 0 1"
// or "measure 2 1".
std::string describe(const Gate& gate) {
  std::string out(kind_name(gate.kind()));
  if (const Angle* angle = gate.angle()) out += "(" + to_string(*angle) + ")";
  for (std::uint32_t operand : gate.operands()) out += " " + std::to_string(operand);
  return out;
}

std::vector<std::string> describe(const Circuit& circuit) {
  std::vector<std::string> out;
  for (const Gate& gate : circuit.gates) out.push_back(describe(gate));
  return out;
}

// The reading's error message, or "" when it succeeds.
std::string error_of(std::string_view text) {
  auto result = parse_qasm_default(text);
  return result.ok() ? std::string() : result.error();
}

Circuit read_ok(std::string_view text) {
  auto result = parse_qasm_default(text);
  if (!result.ok()) ADD_FAILURE() << text << "\n  -> " << result.error();
  return result.ok() ? std::move(result).value() : Circuit{};
}

using Gates = std::vector<std::string>;

TEST(QasmReader, EveryMessage) {
  const std::string q2c2 = "qreg q[2]; creg c[2];\n";
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      // Statement forms this reader does not handle quote the whole trimmed statement.
      {"H q[0];", "line 1: unsupported: H q[0]"},
      {"h\tq[0];", "line 1: unsupported: h\tq[0]"},
      {"rz (pi) q[0];", "line 1: unsupported: rz (pi) q[0]"},
      {"u2(0,pi) q[0];", "line 1: unsupported: u2(0,pi) q[0]"},
      {"gate g a { h a; }", "line 1: unsupported: gate g a { h a"},
      {"if(c==1) x q[0];", "line 1: unsupported: if(c==1) x q[0]"},
      {"OPENQASM 2.0;\nU(0,0,0) q[0];", "line 2: unsupported: U(0,0,0) q[0]"},
      {"bar q;", "line 1: unsupported: bar q"},
      {"/ q;", "line 1: unsupported: / q"},
      {"1 q;", "line 1: unsupported: 1 q"},
      // Declarations.
      {"qreg q[1]; h q[0]; qreg r[1];", "line 1: qreg declaration after gate"},
      {"qreg q[1]; creg c[1];\nmeasure q[0] -> c[0];\ncreg d[1];", "line 3: creg declaration after gate"},
      {"qreg q[ 2 ];", "line 1: bad qreg size: invalid digit found in string"},
      {"qreg q[];", "line 1: bad qreg size: cannot parse integer from empty string"},
      {"qreg q[-1];", "line 1: bad qreg size: invalid digit found in string"},
      {"qreg q[+];", "line 1: bad qreg size: invalid digit found in string"},
      {"creg c[18446744073709551616];", "line 1: bad creg size: number too large to fit in target type"},
      {"qreg a[4294967295]; qreg b[1];",
       "line 1: circuit declares 4294967296 qubits, more than the 4294967295 supported"},
      // The exact sum no longer fits 64 bits; it is refused all the same.
      {"qreg a[4294967295]; qreg b[18446744073709551615];",
       "line 1: circuit declares 18446744078004518910 qubits, more than the 4294967295 supported"},
      {"creg c[4294967296];", "line 1: circuit declares 4294967296 classical bits, more than the 4294967295 supported"},
      {"qreg q]2[;", "line 1: malformed qreg declaration: qreg q]2["},
      {"creg c]2[;", "line 1: malformed creg declaration: creg c]2["},
      // Parametric gates.
      {"qreg q[1];\nrz(pi/2 q[0];", "line 2: rz missing closing ')': rz(pi/2 q[0]"},
      {"qreg q[2];\ncu1(pi q[0],q[1];", "line 2: cu1 missing closing ')': cu1(pi q[0],q[1]"},
      {"qreg q[1];\nrz(1/0) q[0];", "line 2: angle expression must be finite: division by zero"},
      // The parameter is read before the operands.
      {"qreg q[1];\nrz(foo) q[9];", "line 2: angle expression at byte 3: unsupported function or constant"},
      {"qreg q[1];\nrx(2^pi) q[0];", "line 2: angle expression at byte 4: only integer exponents are supported"},
      // Measure.
      {q2c2 + "measure q[0] c[0];", "line 2: measure missing '->' (got 'q[0] c[0]')"},
      {"qreg q[2]; creg c[3];\nmeasure q -> c;", "line 2: measure operand size mismatch (2 qubits, 3 cbits)"},
      {q2c2 + "measure q[0], q[1] -> c[0];", "line 2: measure operand size mismatch (2 qubits, 1 cbits)"},
      // Qubit operands.
      {q2c2 + "h q[ 0];", "line 2: bad qubit index: invalid digit found in string"},
      {q2c2 + "h q[-1];", "line 2: bad qubit index: invalid digit found in string"},
      {q2c2 + "h q[];", "line 2: bad qubit index: cannot parse integer from empty string"},
      {q2c2 + "h q[99999999999999999999];", "line 2: bad qubit index: number too large to fit in target type"},
      // The index is checked before the name.
      {q2c2 + "h r[x];", "line 2: bad qubit index: invalid digit found in string"},
      {q2c2 + "h r[0];", "line 2: unknown register 'r'"},
      {q2c2 + "h c[0];", "line 2: unknown register 'c'"},  // classical names are separate
      {q2c2 + "reset a, b;", "line 2: unknown register 'a, b'"},
      {q2c2 + "reset r;", "line 2: unknown register 'r'"},
      {q2c2 + "h q[2];", "line 2: index 2 out of range for register 'q' (size 2)"},
      // Classical operands.
      {q2c2 + "measure q[0] -> c[x];", "line 2: bad cbit index: invalid digit found in string"},
      {q2c2 + "measure q[0] -> d[0];", "line 2: unknown classical register 'd'"},
      {q2c2 + "measure q -> d;", "line 2: unknown classical register 'd'"},
      {q2c2 + "measure q[0] -> q[0];", "line 2: unknown classical register 'q'"},
      {q2c2 + "measure q[0] -> c[5];", "line 2: index 5 out of range for classical register 'c' (size 2)"},
      // Operand counts and distinctness.
      {q2c2 + "cx q[0], r;", "line 2: cx expects 2 qubit operands, got 1"},
      {q2c2 + "h q[0], q[1];", "line 2: h expects 1 qubit operand, got 2"},
      {q2c2 + "u1(pi) q[0],q[1];", "line 2: u1 expects 1 qubit operand, got 2"},
      {q2c2 + "cu1(pi) q[0];", "line 2: cu1 expects 2 qubit operands, got 1"},
      {q2c2 + "ccx q[0],q[1];", "line 2: ccx expects 3 qubit operands, got 2"},
      {q2c2 + "x q;", "line 2: x expects 1 qubit operand, got 0"},
      {"qreg a[2]; qreg b[2];\nccx a[1],b[0],a[1];",
       "line 2: ccx expects distinct qubit operands, qubit 1 is repeated"},
      {"qreg a[2]; qreg b[2];\ncx b[1],b[1];", "line 2: cx expects distinct qubit operands, qubit 3 is repeated"},
      // Malformed operand pieces are refused instead of dropped or truncated.
      {q2c2 + "reset q[0;", "line 2: bad operand 'q[0'"},
      {q2c2 + "h q[0] q[1];", "line 2: bad operand 'q[0] q[1]'"},
      {q2c2 + "h q[0]extra;", "line 2: bad operand 'q[0]extra'"},
      {q2c2 + "cx q[0], q]1[;", "line 2: bad operand 'q]1['"},
      {q2c2 + "rz(pi) q[0] junk;", "line 2: bad operand 'q[0] junk'"},
      {q2c2 + "measure q[0 -> c[0];", "line 2: bad operand 'q[0'"},
      {q2c2 + "measure q[0] -> c]0[;", "line 2: bad operand 'c]0['"},
      {q2c2 + "measure q[0] -> c[0]x;", "line 2: bad operand 'c[0]x'"},
      // A double quote that is never closed names the line where its statement starts.
      {"qreg q[1];\n\ninclude \"qelib1.inc;\nh q[0];", "line 3: unterminated string"},
      {"include \"a\\\";\nh q[0];", "line 1: unterminated string"},
      {"/* \"quoted */ qreg q[1];\n\"open", "line 2: unterminated string"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(QasmReader, LineNumbers) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      // A block comment over several lines keeps the later line numbers.
      {"qreg q[1];\n/* one\ntwo\n*/ H q[0];", "line 4: unsupported: H q[0]"},
      {"qreg q[1]; /* a\nb */ h q[0];\nH q[0];", "line 3: unsupported: H q[0]"},
      {"// header\nH q[0];", "line 2: unsupported: H q[0]"},
      {"/* never closed\n\nH q[0];", ""},
      {"/*/ H q[0]; */", ""},                              // «/*/» does not close itself
      {"\"//\"; H q[0];", "line 1: unsupported: \"//\""},  // comment markers inside strings stay
      // The statement's line is that of its first visible character.
      {"qreg q[1];\n\nH q[0];", "line 3: unsupported: H q[0]"},
      {";;\n;\n\nH q[0];", "line 4: unsupported: H q[0]"},
      {"qreg q[2];\ncx q[0],\nq[1];\nH q[0];", "line 4: unsupported: H q[0]"},
      {"qreg q[2];\ncx q[0],\nq[5];", "line 2: index 5 out of range for register 'q' (size 2)"},
      {"qreg q[1]; h q[0]; H q[0];", "line 1: unsupported: H q[0]"},
      // Only line feeds count; other Unicode white space is trimmed but starts no line.
      {"qreg q[1];\u2028\u00a0H q[0]\u3000;", "line 1: unsupported: H q[0]"},
      {"qreg q[1];\r\n\r\nH q[0];", "line 3: unsupported: H q[0]"},
      // A line feed inside a quoted string still counts.
      {"include \"a\nb\";\nH q[0];", "line 3: unsupported: H q[0]"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(QasmReader, EmptyAndSkippedStatements) {
  for (const char* text : {"", "  \n\t ", "// only a comment", "/* a */ /* b */\n", ";;;", "OPENQASM 2.0;"}) {
    Circuit c = read_ok(text);
    EXPECT_TRUE(c.gates.empty()) << text;
    EXPECT_EQ(c.num_qubits, 0u) << text;
    EXPECT_EQ(c.num_clbits, 0u) << text;
  }
  // Headers may stand anywhere; included files are never read; barriers do not count as gates.
  Circuit c = read_ok(
      "OPENQASM 3;\ninclude \"no such file.inc\";\nqreg q[2];\nbarrier q[0],q[1];\n"
      "creg c[1];\nh q[0];\nbarrier q;\nOPENQASM 2.0;\ncx q[0],q[1]");  // no final ";"
  EXPECT_EQ(describe(c), (Gates{"h 0", "cx 0 1"}));
  EXPECT_EQ(c.num_qubits, 2u);
  EXPECT_EQ(c.num_clbits, 1u);
  // A ";" inside a string ends nothing.
  EXPECT_EQ(describe(read_ok("include \"a;b\"; qreg q[1]; x q[0];")), (Gates{"x 0"}));
  // Declarations without brackets are passed over; the register does not exist.
  EXPECT_EQ(error_of("qreg q; h q[0];"), "line 1: unknown register 'q'");
  EXPECT_EQ(read_ok("qreg q; creg c;").num_qubits, 0u);
  // A text after the first "]" of a declaration is ignored.
  EXPECT_EQ(read_ok("qreg q[3] junk;").num_qubits, 3u);
}

TEST(QasmReader, DeclarationsAndFlattening) {
  // Offsets run over all registers of one kind in declaration order.
  Circuit c = read_ok(
      "qreg a[2]; qreg b[3]; creg m[1]; creg n[2];\n"
      "cx a[1],b[2]; ccx b[0], a[0], b[1]; measure b[0] -> n[1]; measure a -> n;");
  EXPECT_EQ(describe(c), (Gates{"cx 1 4", "ccx 2 0 3", "measure 2 2", "measure 0 1", "measure 1 2"}));
  EXPECT_EQ(c.num_qubits, 5u);
  EXPECT_EQ(c.num_clbits, 3u);

  // Repeated names still count in the total but address the first register.
  Circuit repeated = read_ok("qreg q[2]; qreg q[3]; h q[1];");
  EXPECT_EQ(repeated.num_qubits, 5u);
  EXPECT_EQ(describe(repeated), (Gates{"h 1"}));
  EXPECT_EQ(error_of("qreg q[2]; qreg q[3]; h q[2];"), "line 1: index 2 out of range for register 'q' (size 2)");

  // Names are whatever stands before "[", trimmed: possibly empty or with spaces.
  EXPECT_EQ(describe(read_ok("qreg  two words [2]; qreg [1]; x two words[1]; x [0];")), (Gates{"x 1", "x 2"}));
  EXPECT_EQ(read_ok("qreg q[+2];").num_qubits, 2u);
  EXPECT_EQ(read_ok("qreg q[0]; creg c[0];").num_qubits, 0u);
  EXPECT_EQ(read_ok("qreg a[4294967295];").num_qubits, 4294967295u);
  EXPECT_EQ(read_ok("creg a[4294967295]; qreg q[1];").num_clbits, 4294967295u);
  // A barrier does not stop later declarations.
  EXPECT_EQ(read_ok("qreg q[1]; barrier q; qreg r[1];").num_qubits, 2u);
  // A reset of an empty register adds nothing but still counts as a gate statement.
  EXPECT_EQ(error_of("qreg e[0]; reset e; qreg r[1];"), "line 1: qreg declaration after gate");
}

TEST(QasmReader, EveryGateNameAndAlias) {
  struct Case {
    const char* statement;
    const char* gate;
  } cases[] = {
      {"x b[0]", "x 2"},
      {"h b[0]", "h 2"},
      {"s b[0]", "s 2"},
      {"sdg b[0]", "sdg 2"},
      {"z b[0]", "z 2"},
      {"t b[0]", "t 2"},
      {"tdg b[0]", "tdg 2"},
      {"y b[0]", "y 2"},
      {"sx b[0]", "sx 2"},
      {"reset b[1]", "reset 3"},
      {"rz(pi/4) b[0]", "rz(((1/4)*pi)) 2"},
      {"rx(0.5) a[1]", "rx((1/2)) 1"},
      {"ry(-pi) a[0]", "ry((-1*pi)) 0"},
      {"p(pi/8) b[1]", "p(((1/8)*pi)) 3"},
      {"u1(pi/8) b[1]", "p(((1/8)*pi)) 3"},  // u1 is read as p
      {"cx a[1],b[0]", "cx 1 2"},
      {"cz a[0],b[1]", "cz 0 3"},
      {"cy b[0],a[0]", "cy 2 0"},
      {"ch a[0],a[1]", "ch 0 1"},
      {"swap a[1],b[1]", "swap 1 3"},
      {"ccx a[0],a[1],b[0]", "ccx 0 1 2"},
      {"ccz b[1],a[0],a[1]", "ccz 3 0 1"},
      {"cswap a[0],b[0],b[1]", "cswap 0 2 3"},
      {"cp(pi/4) a[0],b[0]", "cp(((1/4)*pi)) 0 2"},
      {"cu1(pi/4) a[0],b[0]", "cp(((1/4)*pi)) 0 2"},  // cu1 is read as cp
      {"crx(1) a[1],a[0]", "crx(1) 1 0"},
      {"cry(2) b[1],a[1]", "cry(2) 3 1"},
      {"crz(pi) b[0],a[1]", "crz((1*pi)) 2 1"},
      {"measure b[1] -> c[1]", "measure 3 1"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("qreg a[2]; qreg b[2]; creg c[2]; ") + c.statement + ";";
    EXPECT_EQ(describe(read_ok(text)), (Gates{c.gate})) << c.statement;
  }
}

TEST(QasmReader, OperandListForms) {
  struct Case {
    const char* text;
    Gates gates;
  } cases[] = {
      {"qreg q[3]; cx q[0],q[1],;", {"cx 0 1"}},  // an empty piece is passed over
      {"qreg q[3]; cx  q[2] ,\tq[0]  ;", {"cx 2 0"}},
      {"qreg q[3]; h q[+1];", {"h 1"}},
      {"qreg q[3]; rz((pi)/2) q[0];", {"rz(((1/2)*pi)) 0"}},  // parentheses nest in the parameter
      {"qreg q[3]; reset q;", {"reset 0", "reset 1", "reset 2"}},
      {"qreg q[3]; reset q[0], q[0];", {"reset 0", "reset 0"}},
      {"qreg q[3]; reset q[2],;", {"reset 2"}},
      {"qreg q[3]; creg c[3]; measure q -> c;", {"measure 0 0", "measure 1 1", "measure 2 2"}},
      {"qreg q[3]; creg c[2]; measure q[0],q[1] -> c;", {"measure 0 0", "measure 1 1"}},
      {"qreg q[3]; creg c[3]; measure q[1]->c[2];", {"measure 1 2"}},
      {"qreg q[3]; creg c[3]; measure q[1], q[1] -> c[0], c[0];", {"measure 1 0", "measure 1 0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(read_ok(c.text)), c.gates) << c.text;
}

TEST(QasmReader, RepeatedParametersShareOneAngle) {
  Circuit c = read_ok("qreg q[2]; rz(sin(1)) q[0]; crz( sin(1) ) q[0],q[1]; p(sin(1)\t) q[1];");
  ASSERT_EQ(c.gates.size(), 3u);
  const ExprNode* node = c.gates[0].angle()->node();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(c.gates[1].angle()->node(), node);
  EXPECT_EQ(c.gates[2].angle()->node(), node);
}

TEST(QasmReader, ManyDistinctSymbolicParametersOutliveTheNodeCap) {
  // Three live nodes at most: the fourth distinct sin(k) finds the table full, which is emptied
  // once and the parameter read again.
  ResourceLimits limits;
  limits.max_nodes = 3;
  {
    // Without emptying the table, the fourth distinct node does not fit.
    AngleContext direct(limits);
    std::vector<Angle> kept;
    for (const char* text : {"sin(1)", "sin(2)", "sin(3)"}) kept.push_back(parse_angle(direct, text).value());
    auto fourth = parse_angle(direct, "sin(4)");
    ASSERT_FALSE(fourth.ok());
    EXPECT_EQ(fourth.error(), AngleError::limit_exceeded(ResourceLimit::Nodes));
  }
  std::string text = "qreg q[1];";
  for (int k = 1; k <= 10; ++k) text += " rz(sin(" + std::to_string(k) + ")) q[0];";
  auto result = parse_qasm(text, AngleContext(limits));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value().gates.size(), 10u);
  EXPECT_EQ(to_string(*result.value().gates[9].angle()), "sin(10)");

  // A parameter that alone exceeds the cap fails even after the retry.
  limits.max_nodes = 2;
  auto too_big = parse_qasm("qreg q[1];\nrz(sin(sin(1))) q[0];", AngleContext(limits));
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "line 2: symbolic angle resource limit: Nodes");
}

TEST(ParseGateParam, MemoKeysAreTrimmedAndBounded) {
  AngleContext ctx;
  auto first = parse_gate_param(ctx, "sin(2)", 1);
  auto second = parse_gate_param(ctx, " \tsin(2)\u00a0", 2);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(ctx.param_memo.size(), 1u);
  EXPECT_EQ(first.value().node(), second.value().node());
  EXPECT_TRUE(ctx.param_memo.contains("sin(2)"));

  // Keys over 128 bytes are parsed every time and never kept.
  const std::string long_key = "1" + std::string(127, '0');  // 128 bytes: kept
  const std::string longer_key = long_key + "0";             // 129 bytes: not kept
  ASSERT_TRUE(parse_gate_param(ctx, long_key, 3).ok());
  ASSERT_TRUE(parse_gate_param(ctx, longer_key, 4).ok());
  EXPECT_TRUE(ctx.param_memo.contains(long_key));
  EXPECT_FALSE(ctx.param_memo.contains(longer_key));

  // The memo stops at 512 entries; later texts still parse.
  for (int k = 0; k < 600; ++k) ASSERT_TRUE(parse_gate_param(ctx, std::to_string(k) + "/7", 5).ok());
  EXPECT_EQ(ctx.param_memo.size(), 512u);
  EXPECT_TRUE(ctx.param_memo.contains("0/7"));
  EXPECT_FALSE(ctx.param_memo.contains("599/7"));
  auto late = parse_gate_param(ctx, "599/7", 6);
  ASSERT_TRUE(late.ok());
  EXPECT_EQ(to_string(late.value()), "(599/7)");

  // Failures are not memoised and carry the line.
  auto bad = parse_gate_param(ctx, "pi)", 42);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "line 42: angle expression at byte 2: unexpected token");
}

TEST(UnsignedDecimal, RegisterSizeAndIndexTexts) {
  struct Case {
    const char* text;
    std::uint64_t value;
    const char* error;
  } cases[] = {
      {"0", 0, nullptr},
      {"+7", 7, nullptr},
      {"007", 7, nullptr},
      {"18446744073709551615", 18446744073709551615u, nullptr},
      {"18446744073709551616", 0, "number too large to fit in target type"},
      {"", 0, "cannot parse integer from empty string"},
      {"+", 0, "invalid digit found in string"},
      {"-", 0, "invalid digit found in string"},
      {"-0", 0, "invalid digit found in string"},
      {"++1", 0, "invalid digit found in string"},
      {" 1", 0, "invalid digit found in string"},
      {"1_000", 0, "invalid digit found in string"},
      {"1a", 0, "invalid digit found in string"},
      // Digits are read left to right: an overflow before a bad byte is the overflow.
      {"99999999999999999999x", 0, "number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    auto r = parse_unsigned_decimal(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(r.value(), c.value) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(OperandList, SpillsPastThreeEntries) {
  OperandList list;
  for (std::uint32_t i = 0; i < 5; ++i) list.push_back(10 + i);
  OperandList copy = list;
  ASSERT_EQ(copy.size(), 5u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(copy[i], 10 + i);
  std::vector<QasmRegister> regs = {{"q", 0, 8}};
  auto many = resolve_qubit_list("q[0],q[1],q[2],q[3],q[4]", regs, 1);
  ASSERT_TRUE(many.ok());
  EXPECT_EQ(std::vector<std::uint32_t>(many.value().begin(), many.value().end()),
            (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
}

// Naming a whole register must not list its indices before the statement is known to be valid:
// these statements fail with their message, in constant memory, on the largest register allowed.
TEST(QasmReader, WholeHugeRegistersAreRefusedWithoutListingThem) {
  const std::string huge = "qreg q[4294967295];\ncreg c[1];\n";
  struct Case {
    std::string statement;
    std::string message;
  } cases[] = {
      {"measure q -> c;", "line 3: measure operand size mismatch (4294967295 qubits, 1 cbits)"},
      {"measure q -> d;", "line 3: unknown classical register 'd'"},
      {"measure q -> c[0];", "line 3: measure operand size mismatch (4294967295 qubits, 1 cbits)"},
  };
  for (const Case& c : cases) {
    auto result = parse_qasm_default(huge + c.statement);
    ASSERT_FALSE(result.ok()) << c.statement;
    EXPECT_EQ(result.error(), c.message);
  }
  OperandList whole = OperandList::whole_register(5, 3);
  EXPECT_TRUE(whole.is_whole_register());
  EXPECT_EQ(std::vector<std::uint32_t>(whole.begin(), whole.end()), (std::vector<std::uint32_t>{5, 6, 7}));
}

// A whole-register reset or measure expands to one gate per qubit; past this process's gate
// ceiling (from physical memory or, when smaller, its memory cgroup's limit) it is refused before
// any gate is made. Each of these would otherwise ask for gigabytes.
// A case the machine has memory for is not read here: it would take that memory.
TEST(QasmReader, WholeRegisterExpansionStopsAtTheMachineCeiling) {
  const std::uint64_t ceiling = machine_expanded_gate_ceiling();
  EXPECT_EQ(ceiling, expanded_gate_ceiling(memory_limit_bytes()));
  const std::string past = ", taking the circuit past the " + std::to_string(ceiling) + " gates supported";
  const std::string over = std::to_string(ceiling + 1);
  struct Case {
    std::string text;
    std::uint64_t gates;
    std::string message;
  } cases[] = {
      {"qreg q[" + over + "]; reset q;", ceiling + 1,
       "line 1: reset on register 'q' expands to " + over + " gates" + past},
      {"qreg q[4294967295]; reset q;", 4294967295, "line 1: reset on register 'q' expands to 4294967295 gates" + past},
      {"qreg q[4294967295];\ncreg c[4294967295];\nmeasure q -> c;", 4294967295,
       "line 3: measure on register 'q' expands to 4294967295 gates" + past},
      // 42 bytes.
      {"OPENQASM 2.0;\nqreg q[268435456];\nreset q;\n", 268435456,
       "line 3: reset on register 'q' expands to 268435456 gates" + past},
  };
  for (const Case& c : cases) {
    if (c.gates > ceiling) {
      EXPECT_EQ(error_of(c.text), c.message) << c.text;
    }
  }
}

// The ceiling is taken from the memory limit, not from physical memory alone: with a limit of 1 MiB
// handed to the process, the reader refuses what this machine's physical memory would take. The
// ceiling is read once per process, so the case runs in a fresh one.
TEST(QasmReader, WholeRegisterExpansionHeedsTheMemoryLimit) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 20;
  const std::uint64_t ceiling = expanded_gate_ceiling(kLimit);
  ASSERT_LT(ceiling, expanded_gate_ceiling(physical_memory_bytes()));
  const std::string text = "qreg q[" + std::to_string(ceiling + 1) + "]; reset q;";
  const std::string refusal = "line 1: reset on register 'q' expands to " + std::to_string(ceiling + 1) +
                              " gates, taking the circuit past the " + std::to_string(ceiling) + " gates supported";
  const std::string saved_style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_memory_limit_for_testing(kLimit);
        const std::uint64_t used = machine_expanded_gate_ceiling();
        const auto read = parse_qasm_default(text);
        std::fprintf(stderr, "ceiling %llu; %s\n", static_cast<unsigned long long>(used),
                     read.ok() ? "read" : read.error().c_str());
        std::exit(used == ceiling && !read.ok() && read.error() == refusal ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, saved_style);
}

// The ceiling counts the whole circuit: gates written out and earlier expansions take from it.
// Exactly at the ceiling is read; one gate over is refused, naming the ceiling used.
TEST(QasmReader, WholeRegisterExpansionEdgesAtASetCeiling) {
  constexpr std::uint64_t kCeiling = 8;
  const std::string past = ", taking the circuit past the 8 gates supported";
  struct Case {
    std::string text;
    std::size_t gates;    // when read
    std::string message;  // when refused
  } cases[] = {
      {"qreg q[8]; reset q;", 8, ""},
      {"qreg q[9]; reset q;", 0, "line 1: reset on register 'q' expands to 9 gates" + past},
      {"qreg q[7]; x q[0]; reset q;", 8, ""},
      {"qreg q[8]; x q[0]; reset q;", 0, "line 1: reset on register 'q' expands to 8 gates" + past},
      {"qreg q[4]; reset q;\nreset q;", 8, ""},
      {"qreg q[5]; reset q;\nreset q;", 0, "line 2: reset on register 'q' expands to 5 gates" + past},
      {"qreg q[4]; creg c[4]; measure q -> c; reset q;", 8, ""},
      {"qreg q[5]; creg c[5]; reset q;\nmeasure q -> c;", 0,
       "line 2: measure on register 'q' expands to 5 gates" + past},
      {"qreg a[3]; qreg b[6]; reset a; x b[0]; reset b;", 0, "line 1: reset on register 'b' expands to 6 gates" + past},
      // Operands written out are bounded by the text, not by the ceiling, but still count in it.
      {"qreg q[9]; reset q[0],q[1],q[2],q[3],q[4],q[5],q[6],q[7],q[8];", 9, ""},
      {"qreg q[9]; reset q[0],q[1],q[2],q[3],q[4],q[5],q[6],q[7],q[8]; reset q;", 0,
       "line 1: reset on register 'q' expands to 9 gates" + past},
  };
  for (const Case& c : cases) {
    auto result = parse_qasm(c.text, AngleContext(), kCeiling);
    if (c.message.empty()) {
      ASSERT_TRUE(result.ok()) << c.text << "\n  -> " << result.error();
      EXPECT_EQ(result.value().gates.size(), c.gates) << c.text;
    } else {
      ASSERT_FALSE(result.ok()) << c.text;
      EXPECT_EQ(result.error(), c.message) << c.text;
    }
  }
  // Small registers still expand in order, a reset and a measure alike.
  EXPECT_EQ(describe(read_ok("qreg q[2]; creg c[2]; reset q; measure q -> c;")),
            (Gates{"reset 0", "reset 1", "measure 0 0", "measure 1 1"}));
}

// The ceiling keeps an eighth of physical memory free and gives the rest to gates at their
// measured peak cost: about 100 million gates with 24 GiB, far below the 2^28 gates of "reset q;"
// on a 2^28-qubit register, and no overflow however much the system reports.
TEST(QasmReader, ExpansionCeilingFollowsPhysicalMemory) {
  struct Case {
    std::uint64_t physical;
    std::uint64_t ceiling;
  } cases[] = {
      {0, 0},
      {1800, 7},
      {std::uint64_t{24} << 30, 100215903},
      {UINT64_MAX, 71737338064426034},
  };
  for (const Case& c : cases) EXPECT_EQ(expanded_gate_ceiling(c.physical), c.ceiling) << c.physical;
}

}  // namespace
}  // namespace vorn
