#pragma once
// The OpenQASM 2.0 reader: a program text, in the subset this system handles, becomes one flat
// Circuit over one qubit index space and one classical-bit index space.
//
// Statements are whatever stands between two ";" (outside double-quoted strings), so several may
// share a line and one may span lines. Reading stops at the first problem with a one-line message
// "line {}: ..." naming the line of the offending statement's first visible character.
//
// Accepted: qreg/creg declarations (before the first gate), the 27 gate kinds by name, u1 as p,
// cu1 as cp, measure, reset; OPENQASM, include and barrier statements are passed over. Gate
// parameters are exact angle expressions (symbolic_angle/parse.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "circuit/circuit.h"
#include "support/result.h"
#include "symbolic_angle/context.h"

namespace vorn {

// The most gates a circuit may reach through statements that name a whole register ("reset q;",
// "measure q -> c;"), whose expansion the length of the text does not bound: as many as fit in
// 7/8 of `memory` at the measured peak cost of a gate through reading, optimising and
// writing. A statement that would take the circuit past it is refused before any gate is made.
std::uint64_t expanded_gate_ceiling(std::uint64_t memory);
// The ceiling of this process, from the memory it may use: physical memory or, when smaller, its
// memory cgroup's limit.
std::uint64_t machine_expanded_gate_ceiling();

// Reads with a fresh default context (default limits, no value-size charging) and this machine's
// ceiling on whole-register expansion.
Result<Circuit, std::string> parse_qasm_default(std::string_view text);

// Reads with the given context, which lives exactly as long as the reading; the angles of the
// returned gates keep their expression nodes alive on their own.
Result<Circuit, std::string> parse_qasm(std::string_view text, AngleContext context,
                                        std::uint64_t max_expanded_gates = machine_expanded_gate_ceiling());

}  // namespace vorn
