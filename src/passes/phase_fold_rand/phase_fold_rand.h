#pragma once
// Randomized phase folding: merges diagonal phase gates (z, s, sdg, t, tdg, rz) that act on the
// same Boolean function of the path variables, across qubits and distances, as long as only gates
// of the X/CNOT/Toffoli family, resets and diagonal gates lie between them. Each qubit's function
// is tracked as a random parity tag (parity_tag.h) instead of symbolically.
//
// A group of merged gates is emitted as one rotation at the position and on the qubit of its
// latest member; earlier members disappear. A merge is only taken when the merged rotation needs
// no more gates than the group it replaces, so folding never adds gates (and on Clifford+T input
// never adds T gates). Any other kind of gate is a barrier: it ends every open group and gives
// every qubit a fresh variable.
//
// The tags come from the calling thread's random keys (support/random_keys.h). The output does not
// depend on the keys, except after a tag collision (probability at most degree / 2^128), when two
// different functions would be taken for one.
#include "circuit/circuit.h"
#include "symbolic_angle/context.h"

namespace vorn {

// Returns a new circuit with the input's qubit and classical-bit counts, equal to the input up to
// global phase. Angle arithmetic runs in `context`; a refused merge keeps the gates apart (and is
// counted in the thread's angle statistics). A qubit operand not below the qubit count is an
// internal fault. Work and memory grow with the gates and the qubits they use, not with the
// declared qubit count.
Circuit phase_fold_rand(const Circuit& input, AngleContext& context);

}  // namespace vorn
