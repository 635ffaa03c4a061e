#pragma once
// OpenQASM 2.0 writers.
//
// Both writers produce one flat register q, a register c only when there are classical bits, and
// one gate per line. A few kinds are written under another name or as a short sequence of gates,
// so the text holds only names every OpenQASM 2.0 consumer knows:
//   p -> u1, cp -> cu1
//   sx q       -> h q; s q; h q
//   swap a,b   -> cx a,b; cx b,a; cx a,b
//   cswap c,a,b -> cx a,b; ccx c,b,a; cx a,b
//   crx(t) c,x -> h x; crz(t) c,x; h x
//   cry(t) c,x -> sdg x; h x; crz(t) c,x; h x; s x
//
// The plain form writes angles in their exact text form, which the reader reads back to the same
// value. The numeric form writes each angle as a plain decimal binary64 (shortest round-trip
// digits, no exponent, ".0" added to integers); it is meant for circuits whose angles have been
// exported exactly (angle_export/export.h).
#include <string>

#include "circuit/circuit.h"
#include "circuit/gate.h"

namespace vorn {

// The plain form of a whole circuit.
std::string emit_qasm(const Circuit& circuit);

// Appends the line or lines of one gate in the plain form.
void write_gate_qasm(std::string& out, const Gate& gate);

// The numeric form of a whole circuit. An angle that is not exactly one binary64 value breaks the
// caller's promise to export first and is an internal fault.
std::string emit_sdk_qasm(const Circuit& circuit);

}  // namespace vorn
