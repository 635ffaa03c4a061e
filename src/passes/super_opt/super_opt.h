#pragma once
// The SuperOpt pass run: one sweep over a circuit that grows small convex windows of Clifford+T
// gates and replaces each window by a strictly shorter circuit with the same unitary (up to a
// global phase) from the MURM table.
//
// The table set-up of one pipeline run, pass call or chunk task (SuperOptSetup) holds what its
// runs remember: the input of the previous run and a matrix cache. Later runs with the same set-up
// open windows only near gates that changed since the previous input, and find recurring window
// structures in the cache instead of recomputing their matrices.
#include "circuit/circuit.h"
#include "pass/pass.h"

namespace vorn {

// One SuperOpt run with the table set-up `setup` and the memory it holds. Returns a new circuit with
// the input's qubit and classical-bit counts; the input is not changed. A SuperOptError met on the
// way (window_gates 0, a gate on a qubit outside the circuit) is the internal fault
// "SuperOpt failed: {}" around the error's text. A run with a set-up that another run still uses
// is an internal fault too.
Circuit super_opt_pass_run(const SuperOptSetup& setup, const Circuit& circuit);

}  // namespace vorn
