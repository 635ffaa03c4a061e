// Gate cancellation: the rewrites by example, refused angle sums, sparse qubit numbering, and the
// skip-ahead commutation scan against the literal one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "angle_stats/angle_stats.h"
#include "cancel/cancel_gates.h"
#include "cancel/cancel_rules.h"
#include "optimize_test_util.h"
#include "qasm/reader.h"
#include "support/fault.h"

namespace vorn {
namespace {

using testing::describe;
using testing::g1;
using testing::g2;
using testing::g3;
using testing::make_circuit;

// Gate statements over q[0..4] and c[0..4], read by the OpenQASM reader.
Circuit read(const std::string& statements) {
  auto circuit = parse_qasm_default("OPENQASM 2.0;\nqreg q[5];\ncreg c[5];\n" + statements);
  if (!circuit.ok()) ADD_FAILURE() << circuit.error() << " in: " << statements;
  return circuit.ok() ? std::move(circuit).value() : Circuit{};
}

Circuit run(const Circuit& circuit, CommutationScan scan = CommutationScan::SkipAhead) {
  AngleContext context = AngleContext::for_passes();
  return cancel_gates(circuit, context, scan);
}

struct Case {
  const char* input;
  const char* expected;
};

TEST(CancelGatesTest, RewritesByExample) {
  const Case cases[] = {
      {"", ""},
      // The walk: self-inverse pairs, nested pairs in one go, the operand rules.
      {"x q[0]; h q[0]; h q[0]; x q[0];", ""},
      {"cx q[0],q[1]; h q[0]; h q[0]; cx q[0],q[1];", ""},
      {"cx q[0],q[1]; cx q[1],q[0];", "cx q[0],q[1]; cx q[1],q[0];"},
      {"cz q[0],q[1]; cz q[1],q[0];", ""},
      {"ccx q[0],q[1],q[2]; ccx q[1],q[0],q[2];", ""},
      {"ccx q[0],q[1],q[2]; ccx q[0],q[2],q[1];", "ccx q[0],q[1],q[2]; ccx q[0],q[2],q[1];"},
      {"ccz q[0],q[1],q[2]; ccz q[2],q[0],q[1];", ""},
      {"x q[0]; t q[0]; x q[0];", "x q[0]; t q[0]; x q[0];"},
      {"x q[0]; measure q[1] -> c[0]; x q[0];", "measure q[1] -> c[0];"},
      {"h q[0]; measure q[0] -> c[0]; h q[0];", "h q[0]; measure q[0] -> c[0]; h q[0];"},
      {"y q[0]; y q[0];", "y q[0]; y q[0];"},
      // Rotations cancel only when their exact sum is the identity; nothing is merged.
      {"rz(pi/3) q[0]; rz(-pi/3) q[0];", ""},
      {"rz(pi/3) q[0]; rz(pi/6) q[0];", "rz(pi/3) q[0]; rz(pi/6) q[0];"},
      {"rz(pi/8) q[0]; rz(pi/8) q[0];", "rz(pi/8) q[0]; rz(pi/8) q[0];"},
      {"rz(sin(1/3)) q[0]; rz(-sin(1/3)) q[0];", ""},
      {"rx(pi) q[0]; rx(pi) q[0];", ""},
      {"ry(0.25) q[0]; ry(-0.25) q[0];", ""},
      {"p(pi/3) q[0]; p(5*pi/3) q[0];", ""},
      {"cp(pi) q[0],q[1]; cp(pi) q[0],q[1];", ""},
      {"cp(pi/3) q[0],q[1]; cp(-pi/3) q[1],q[0];", "cp(pi/3) q[0],q[1]; cp(-pi/3) q[1],q[0];"},
      {"rz(pi/3) q[0]; p(-pi/3) q[0];", "rz(pi/3) q[0]; p(-pi/3) q[0];"},
      // crx, cry, crz by 2pi are a controlled -1: their period is 4pi.
      {"crz(pi) q[0],q[1]; crz(pi) q[0],q[1];", "crz(pi) q[0],q[1]; crz(pi) q[0],q[1];"},
      {"crz(2*pi) q[0],q[1]; crz(2*pi) q[0],q[1];", ""},
      {"crx(3*pi) q[0],q[1]; crx(pi) q[0],q[1];", ""},
      {"cry(pi/2) q[0],q[1]; cry(-pi/2) q[0],q[1];", ""},
      // rz by multiples of pi/4 become phase gates first.
      {"rz(pi/2) q[0];", "s q[0];"},
      {"rz(2*pi) q[0]; x q[1];", "x q[1];"},
      // Hadamard sandwiches, the replacements landing where the replaced gates stood.
      {"h q[0]; t q[0]; t q[0]; h q[0];", "sdg q[0]; h q[0]; sdg q[0];"},
      {"h q[0]; cx q[1],q[2]; t q[0]; t q[0]; h q[0];", "sdg q[0]; cx q[1],q[2]; h q[0]; sdg q[0];"},
      {"h q[0]; sdg q[0]; h q[0];", "s q[0]; h q[0]; s q[0];"},
      {"h q[0]; z q[0]; h q[0];", "x q[0];"},
      {"h q[0]; s q[0]; s q[0]; h q[0];", "x q[0];"},
      {"h q[0]; t q[0]; t q[0]; t q[0]; t q[0]; t q[0]; t q[0]; t q[0]; t q[0]; h q[0];", ""},
      {"h q[0]; t q[0]; tdg q[0]; h q[0];", ""},
      {"h q[0]; t q[0]; h q[0];", "h q[0]; t q[0]; h q[0];"},
      {"h q[0]; x q[0]; h q[0];", "z q[0];"},
      {"h q[0]; rz(pi/5) q[0]; s q[0]; h q[0];", "h q[0]; rz(pi/5) q[0]; s q[0]; h q[0];"},
      {"h q[0]; p(pi/2) q[0]; h q[0];", "h q[0]; p(pi/2) q[0]; h q[0];"},
      {"h q[0]; s q[0]; h q[0]; s q[0]; h q[0];", "sdg q[0];"},
      // h x h becomes z, which the walk of the same cycle cancels.
      {"h q[0]; x q[0]; h q[0]; z q[0];", ""},
      // The CNOT family across commuting gates, and not across blocking ones.
      {"cx q[0],q[1]; t q[0]; x q[1]; cx q[0],q[1];", "t q[0]; x q[1];"},
      {"cx q[0],q[1]; h q[1]; cx q[0],q[1];", "cx q[0],q[1]; h q[1]; cx q[0],q[1];"},
      {"cx q[0],q[1]; t q[1]; cx q[0],q[1];", "cx q[0],q[1]; t q[1]; cx q[0],q[1];"},
      {"cx q[0],q[1]; x q[0]; cx q[0],q[1];", "cx q[0],q[1]; x q[0]; cx q[0],q[1];"},
      {"cx q[0],q[1]; p(pi/4) q[0]; cx q[0],q[1];", "cx q[0],q[1]; p(pi/4) q[0]; cx q[0],q[1];"},
      {"cx q[0],q[1]; rz(pi/5) q[0]; cx q[0],q[1];", "rz(pi/5) q[0];"},
      {"cx q[0],q[1]; cx q[0],q[2]; cx q[0],q[1];", "cx q[0],q[2];"},
      {"cx q[0],q[1]; cx q[2],q[1]; cx q[0],q[1];", "cx q[2],q[1];"},
      {"cx q[0],q[1]; cx q[1],q[2]; cx q[0],q[1];", "cx q[0],q[1]; cx q[1],q[2]; cx q[0],q[1];"},
      {"cx q[0],q[1]; cx q[2],q[0]; cx q[0],q[1];", "cx q[0],q[1]; cx q[2],q[0]; cx q[0],q[1];"},
      {"cx q[0],q[1]; cz q[0],q[2]; cx q[0],q[1];", "cz q[0],q[2];"},
      {"cx q[0],q[1]; cz q[1],q[2]; cx q[0],q[1];", "cx q[0],q[1]; cz q[1],q[2]; cx q[0],q[1];"},
      {"cx q[0],q[1]; ccz q[0],q[2],q[3]; cx q[0],q[1];", "ccz q[0],q[2],q[3];"},
      {"cx q[0],q[1]; ccx q[0],q[2],q[3]; cx q[0],q[1];", "cx q[0],q[1]; ccx q[0],q[2],q[3]; cx q[0],q[1];"},
      {"cz q[0],q[1]; cx q[0],q[2]; cz q[0],q[1];", "cx q[0],q[2];"},
      {"cz q[0],q[1]; cx q[2],q[0]; cz q[0],q[1];", "cz q[0],q[1]; cx q[2],q[0]; cz q[0],q[1];"},
      {"cz q[0],q[1]; t q[0]; s q[1]; ccz q[0],q[1],q[2]; cz q[1],q[0];", "t q[0]; s q[1]; ccz q[0],q[1],q[2];"},
      {"cz q[0],q[1]; x q[1]; cz q[0],q[1];", "cz q[0],q[1]; x q[1]; cz q[0],q[1];"},
      {"ccx q[0],q[1],q[2]; t q[0]; x q[2]; cx q[2],q[3]; ccx q[1],q[0],q[2];",
       "ccx q[0],q[1],q[2]; t q[0]; x q[2]; cx q[2],q[3]; ccx q[1],q[0],q[2];"},
      {"ccx q[0],q[1],q[2]; t q[0]; x q[2]; cx q[3],q[2]; ccx q[0],q[2],q[1]; ccx q[1],q[0],q[2];",
       "ccx q[0],q[1],q[2]; t q[0]; x q[2]; cx q[3],q[2]; ccx q[0],q[2],q[1]; ccx q[1],q[0],q[2];"},
      {"ccx q[0],q[1],q[2]; t q[0]; x q[2]; cx q[3],q[2]; ccx q[0],q[1],q[4]; ccx q[1],q[0],q[2];",
       "t q[0]; x q[2]; cx q[3],q[2]; ccx q[0],q[1],q[4];"},
      {"ccz q[0],q[1],q[2]; cz q[0],q[1]; t q[2]; ccz q[2],q[1],q[0];", "cz q[0],q[1]; t q[2];"},
      {"ccz q[0],q[1],q[2]; cx q[3],q[2]; ccz q[0],q[1],q[2];",
       "ccz q[0],q[1],q[2]; cx q[3],q[2]; ccz q[0],q[1],q[2];"},
      {"cx q[0],q[1]; h q[1]; cz q[0],q[2]; t q[2]; cz q[0],q[2]; h q[1]; cx q[0],q[1];", "t q[2];"},
      // A pair the commutation stage removes opens a Hadamard sandwich for the next cycle.
      {"h q[1]; cx q[0],q[1]; t q[0]; cx q[0],q[1]; z q[1]; h q[1];", "t q[0]; x q[1];"},
  };
  for (const Case& c : cases) {
    const Circuit input = read(c.input);
    const std::vector<std::string> expected = describe(read(c.expected));
    for (CommutationScan scan :
         {CommutationScan::SkipAhead, CommutationScan::SkipAheadEager, CommutationScan::Literal}) {
      EXPECT_EQ(describe(run(input, scan)), expected) << c.input << " (scan " << int(scan) << ")";
    }
  }
}

TEST(CancelGatesTest, KeepsCountsAndLeavesTheInputAlone) {
  const Circuit input = read("h q[0]; x q[0]; h q[0]; cx q[1],q[2]; cx q[1],q[2]; measure q[3] -> c[4];");
  const std::vector<std::string> before = describe(input);
  const Circuit out = run(input);
  EXPECT_EQ(describe(input), before);
  EXPECT_EQ(describe(out), (std::vector<std::string>{"z 0", "measure 3 4"}));
  EXPECT_EQ(out.num_qubits, 5u);
  EXPECT_EQ(out.num_clbits, 5u);

  const Circuit empty = run(make_circuit(7, {}, 3));
  EXPECT_TRUE(empty.gates.empty());
  EXPECT_EQ(empty.num_qubits, 7u);
  EXPECT_EQ(empty.num_clbits, 3u);
}

TEST(CancelGatesTest, RefusedSumsKeepBothRotationsAndAreCounted) {
  // Admitting the two angles uses up the whole work limit, so the sum cannot be formed.
  ResourceLimits limits;
  limits.max_work = 2;
  AngleContext context(limits);
  auto stats = std::make_shared<AngleStats>();
  ScopedAngleStats installed(stats);
  const Circuit input = read("rz(pi/3) q[0]; rz(-pi/3) q[0]; crz(pi/3) q[0],q[1]; crz(-pi/3) q[0],q[1];");
  EXPECT_EQ(describe(cancel_gates(input, context)), describe(input));
  // Both pairs are tried by the first walk and again by the walk of the one cycle.
  EXPECT_EQ(stats->limit_merges(), 4u);
  EXPECT_EQ(stats->inexact_merges(), 0u);
  EXPECT_EQ(stats->non_finite_merges(), 0u);
}

TEST(CancelGatesTest, SumsAreFormedInTheCallersContext) {
  AngleContext context = AngleContext::for_passes();
  const Circuit out = cancel_gates(read("rz(sin(1/3)) q[0]; rz(sin(1/3)/2) q[0];"), context);
  EXPECT_EQ(out.gates.size(), 2u);
  EXPECT_GT(context.nodes_created(), 0u);
}

TEST(CancelGatesTest, NumbersOnlyTheQubitsInUse) {
  // A huge register with three far-apart qubits: per-qubit state follows the three.
  const uint32_t a = 4294967290u, b = 7u, c = 3000000000u;
  const Circuit input = make_circuit(4294967295u, {g2(GateKind::Cx, a, c), g1(GateKind::T, a), g1(GateKind::H, b),
                                                   g1(GateKind::H, b), g2(GateKind::Cz, b, a), g2(GateKind::Cx, a, c)});
  const Circuit out = run(input);
  EXPECT_EQ(describe(out), (std::vector<std::string>{"t 4294967290", "cz 7 4294967290"}));
  EXPECT_EQ(out.num_qubits, 4294967295u);
  EXPECT_EQ(describe(run(input, CommutationScan::Literal)), describe(out));
  EXPECT_EQ(describe(run(input, CommutationScan::SkipAheadEager)), describe(out));
}

TEST(CancelGatesTest, QubitOutsideTheRegisterIsAnInternalFault) {
  EXPECT_THROW(run(make_circuit(2, {g1(GateKind::X, 2)})), InternalFault);
}

TEST(CancelGatesTest, OneWalkRemovesNestedPairs) {
  const Circuit input = read("x q[0]; h q[0]; cz q[0],q[1]; cz q[1],q[0]; h q[0]; x q[0]; h q[1]; x q[1]; h q[1];");
  AngleContext context = AngleContext::for_passes();
  cancel::CancelState<uint32_t> state(context, input.gates, input.num_qubits, CommutationScan::SkipAhead);
  const std::vector<Gate> once = cancel_gates_walk(std::span<const Gate>(input.gates), state);
  // h x h on q[1] is for the Hadamard stage, not the walk.
  EXPECT_EQ(describe(make_circuit(5, once)), (std::vector<std::string>{"h 1", "x 1", "h 1"}));
}

// ---- The skip-ahead commutation scan gives exactly the literal scan's result ------------------

// Random circuits built to make cx, cz, ccx, ccz meet partners across long commuting runs: few
// qubits, a favourite control, and kind weights drawn per circuit, so that some circuits are
// nearly all diagonal gates, some fan out from one control, and some block often.
Circuit random_commuting_circuit(std::mt19937_64& random, uint32_t qubits, std::size_t gates) {
  enum Family {
    kCxFavourite,
    kCxAny,
    kCz,
    kToffoliFavourite,
    kToffoliAny,
    kPhaseFamily,
    kRz,
    kX,
    kRareFamily,
    kFamilies
  };
  constexpr GateKind kPhase[] = {GateKind::T, GateKind::Tdg, GateKind::S, GateKind::Sdg, GateKind::Z};
  constexpr GateKind kRare[] = {GateKind::H, GateKind::P, GateKind::Measure, GateKind::Swap, GateKind::Y};
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  auto distinct = [&](std::vector<uint32_t> chosen, std::size_t count) {
    while (chosen.size() < count) {
      const uint32_t q = pick(qubits);
      if (std::find(chosen.begin(), chosen.end(), q) == chosen.end()) chosen.push_back(q);
    }
    return chosen;
  };
  uint32_t weights[kFamilies];
  uint32_t total = 0;
  for (uint32_t& w : weights) total += (w = pick(3) == 0 ? 0 : pick(10));
  if (total == 0) total += (weights[kCxFavourite] = 1);
  const uint32_t favourite = pick(qubits);
  std::vector<Gate> list;
  while (list.size() < gates) {
    uint32_t roll = pick(total);
    int family = 0;
    while (roll >= weights[family]) roll -= weights[family++];
    switch (family) {
      case kCxFavourite:
      case kCxAny: {
        const auto q = distinct(family == kCxFavourite ? std::vector<uint32_t>{favourite} : std::vector<uint32_t>{}, 2);
        list.push_back(g2(GateKind::Cx, q[0], q[1]));
        break;
      }
      case kCz: {
        const auto q = distinct({}, 2);
        list.push_back(g2(GateKind::Cz, q[0], q[1]));
        break;
      }
      case kToffoliFavourite:
      case kToffoliAny: {
        if (qubits < 3) break;
        const auto q =
            distinct(family == kToffoliFavourite ? std::vector<uint32_t>{favourite} : std::vector<uint32_t>{}, 3);
        list.push_back(g3(pick(2) == 0 ? GateKind::Ccx : GateKind::Ccz, q[0], q[1], q[2]));
        break;
      }
      case kPhaseFamily: list.push_back(g1(kPhase[pick(5)], pick(qubits))); break;
      case kRz: list.push_back(Gate::rotation(GateKind::Rz, pick(qubits), Angle::pi_multiple(1, 3 + pick(3)))); break;
      case kX: list.push_back(g1(GateKind::X, pick(qubits))); break;
      default: {
        const GateKind kind = kRare[pick(5)];
        const uint32_t q = pick(qubits);
        if (kind == GateKind::P) {
          list.push_back(Gate::rotation(kind, q, Angle::pi_multiple(1, 4)));
        } else if (kind == GateKind::Measure) {
          list.push_back(Gate::measure(q, 0));
        } else if (kind == GateKind::Swap) {
          const auto pair = distinct({q}, 2);
          list.push_back(g2(kind, pair[0], pair[1]));
        } else {
          list.push_back(g1(kind, q));
        }
      }
    }
  }
  return make_circuit(qubits, std::move(list), 1);
}

TEST(CancelGatesTest, PerQubitBlockingAgreesWithTheCommutationRules) {
  // Every moving cx, cz, ccx, ccz on qubits 0, 1(, 2) against every later gate of every kind whose
  // distinct qubits come from 0..4 and touch the moving gate.
  const Gate moving[] = {g2(GateKind::Cx, 0, 1), g2(GateKind::Cz, 0, 1), g3(GateKind::Ccx, 0, 1, 2),
                         g3(GateKind::Ccz, 0, 1, 2)};
  const Angle angle = Angle::pi_multiple(1, 4);
  std::size_t checked = 0;
  for (const Gate& gate : moving) {
    const auto mine = gate.qubits();
    for (GateKind kind : kAllGateKinds) {
      const uint32_t arity = gate_kind_info(kind).qubit_operands;
      const uint32_t choices = arity == 1 ? 5 : arity == 2 ? 25 : 125;
      for (uint32_t code = 0; code < choices; ++code) {
        std::vector<uint32_t> operands = {code % 5, code / 5 % 5, code / 25};
        operands.resize(arity);
        std::vector<uint32_t> sorted = operands;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) continue;
        if (kind == GateKind::Measure) operands.push_back(0);
        const Gate later = Gate::from_operands(kind, operands, gate_kind_info(kind).has_angle ? &angle : nullptr);
        bool touched = false, blocked = false;
        for (uint32_t slot = 0; slot < arity; ++slot) {
          const auto at = std::find(mine.begin(), mine.end(), operands[slot]);
          if (at == mine.end()) continue;
          touched = true;
          const auto part = cancel::qubit_part(gate.kind(), static_cast<uint32_t>(at - mine.begin()));
          blocked = blocked || ((cancel::blocking_parts(kind, slot) >> static_cast<unsigned>(part)) & 1u);
        }
        if (!touched || cancel::same_gate(gate, later)) continue;
        EXPECT_EQ(cancel::commutes_past(gate, later), !blocked) << describe(gate) << " then " << describe(later);
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 1000u);
}

TEST(CancelGatesTest, SkipAheadMatchesLiteralScanOnRandomCircuits) {
  std::mt19937_64 random(20240611);
  std::size_t removed = 0;
  for (int round = 0; round < 400; ++round) {
    const uint32_t qubits = 2 + static_cast<uint32_t>(random() % 15);
    const std::size_t gates = 20 + random() % (round % 10 == 0 ? 3000 : 400);
    const Circuit input = random_commuting_circuit(random, qubits, gates);
    const Circuit literal = run(input, CommutationScan::Literal);
    for (CommutationScan scan : {CommutationScan::SkipAhead, CommutationScan::SkipAheadEager}) {
      ASSERT_EQ(describe(run(input, scan)), describe(literal))
          << "round " << round << ", scan " << int(scan) << ", " << qubits << " qubits, " << gates << " gates";
    }
    removed += input.gates.size() - literal.gates.size();
  }
  EXPECT_GT(removed, 0u);
}

TEST(CancelGatesTest, SkipAheadMatchesLiteralScanOnLongSharedControlRuns) {
  // cx gates fanning out from one control, each looking for its partner far ahead, with blockers
  // (x on the control, cx into the control) dropped in, some of them cancelled on the way.
  std::mt19937_64 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<Gate> list;
    const uint32_t targets = 2 + static_cast<uint32_t>(random() % 60);
    for (int i = 0; i < 3000; ++i) {
      const uint64_t roll = random() % 1000;
      if (roll < 5) {
        list.push_back(g1(GateKind::X, 0));
      } else if (roll < 10) {
        list.push_back(g2(GateKind::Cx, 1 + static_cast<uint32_t>(random() % targets), 0));
      } else if (roll < 60) {
        list.push_back(g2(GateKind::Cz, 0, 1 + static_cast<uint32_t>(random() % targets)));
      } else if (roll < 100) {
        list.push_back(g1(GateKind::T, 0));
      } else {
        list.push_back(g2(GateKind::Cx, 0, 1 + static_cast<uint32_t>(random() % targets)));
      }
    }
    const Circuit input = make_circuit(targets + 1, std::move(list));
    const std::vector<std::string> literal = describe(run(input, CommutationScan::Literal));
    ASSERT_EQ(describe(run(input, CommutationScan::SkipAhead)), literal) << "round " << round;
    ASSERT_EQ(describe(run(input, CommutationScan::SkipAheadEager)), literal) << "round " << round;
  }
}

TEST(CancelGatesTest, SkipAheadLooksPastBlockersRemovedEarlierInTheSweep) {
  // The ccx pair on 1, 2, 3 cancels across the cx(1, 5), and only then can the cx pair cancel: a
  // ccx blocks a cx, so the removed ccx is the cx's first blocker in tables built before it went.
  std::vector<Gate> list = {g2(GateKind::Cz, 1, 6)};
  for (int i = 0; i < 20; ++i) list.push_back(g1(GateKind::T, 1));
  list.push_back(g3(GateKind::Ccx, 1, 2, 3));
  list.push_back(g2(GateKind::Cx, 1, 5));
  for (int i = 0; i < 20; ++i) list.push_back(g1(GateKind::T, 1));
  list.push_back(g3(GateKind::Ccx, 2, 1, 3));
  list.push_back(g2(GateKind::Cx, 1, 5));
  const Circuit input = make_circuit(7, std::move(list));
  std::vector<std::string> expected = {"cz 1 6"};
  expected.insert(expected.end(), 40, "t 1");
  for (CommutationScan scan : {CommutationScan::Literal, CommutationScan::SkipAhead, CommutationScan::SkipAheadEager}) {
    EXPECT_EQ(describe(run(input, scan)), expected) << int(scan);
  }
}

}  // namespace
}  // namespace vorn
