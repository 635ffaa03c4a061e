/*
 * Builds the texts of the optimiser's failures: the SuperOpt set-up reasons, and OptimizeError's
 * two levels, where message() puts a prefix naming the failure kind before detail().
 */
#include "pass/optimize_error.h"

#include "support/fault.h"

namespace vorn {

std::string SuperOptError::message() const {
  switch (kind) {
    case Kind::ZeroWindowGates: return "window_gates must be greater than zero";
    case Kind::InvalidMurmConfig: return "invalid SuperOpt MURM config: " + config_message;
    case Kind::QubitOutOfRange:
      return "gate " + std::to_string(gate_index) + " references qubit " + std::to_string(qubit) +
             ", but the circuit has " + std::to_string(qubit_count) + " qubits";
    case Kind::DenseMatrixTooLarge: return "a dense matrix for " + std::to_string(qubit_count) + " qubits is too large";
    case Kind::TableTooLarge: return config_message;
  }
  // Reached only for a kind value outside the enum, as every case above returns.
  internal_fault("unknown SuperOptError kind");
}

const SuperOptError& OptimizeError::super_opt_error() const {
  // get_if yields null unless the variant holds a SuperOptError, so the other variant falls
  // through to the fault.
  if (const auto* error = std::get_if<SuperOptError>(&cause_)) return *error;
  internal_fault("OptimizeError::super_opt_error called on another variant");
}

std::string OptimizeError::detail() const {
  // kind() is the variant index, so each case reads the alternative that index names.
  switch (kind()) {
    case Kind::SuperOpt: return std::get<SuperOptError>(cause_).message();
    case Kind::RotationSynthesis: return std::get<RotationSynthesisFailure>(cause_).message;
  }
  internal_fault("unknown OptimizeError kind");
}

std::string OptimizeError::message() const {
  switch (kind()) {
    case Kind::SuperOpt: return "failed to initialize SuperOpt: " + detail();
    case Kind::RotationSynthesis: return "rotation synthesis failed: " + detail();
  }
  internal_fault("unknown OptimizeError kind");
}

}  // namespace vorn
