#pragma once
// The routine failures of an optimisation run, returned (never thrown) by the pipelines and the
// driver. Broken invariants are InternalFault instead.
#include <cstdint>
#include <string>
#include <variant>

namespace vorn {

// Why the SuperOpt table could not be set up.
struct SuperOptError {
  enum class Kind : uint8_t {
    ZeroWindowGates = 0,
    InvalidMurmConfig = 1,
    QubitOutOfRange = 2,
    DenseMatrixTooLarge = 3,
    TableTooLarge = 4,
  };
  Kind kind = Kind::ZeroWindowGates;
  std::string config_message;  // InvalidMurmConfig, TableTooLarge
  uint64_t gate_index = 0;     // QubitOutOfRange
  uint32_t qubit = 0;          // QubitOutOfRange
  uint64_t qubit_count = 0;    // QubitOutOfRange, DenseMatrixTooLarge

  static SuperOptError zero_window_gates() { return {Kind::ZeroWindowGates, {}, 0, 0, 0}; }
  static SuperOptError invalid_murm_config(std::string message) {
    return {Kind::InvalidMurmConfig, std::move(message), 0, 0, 0};
  }
  // `message` says which option asks for how much memory.
  static SuperOptError table_too_large(std::string message) {
    return {Kind::TableTooLarge, std::move(message), 0, 0, 0};
  }
  static SuperOptError qubit_out_of_range(uint64_t gate_index, uint32_t qubit, uint64_t qubit_count) {
    return {Kind::QubitOutOfRange, {}, gate_index, qubit, qubit_count};
  }
  static SuperOptError dense_matrix_too_large(uint64_t qubit_count) {
    return {Kind::DenseMatrixTooLarge, {}, 0, 0, qubit_count};
  }

  // "window_gates must be greater than zero", "invalid SuperOpt MURM config: {}",
  // "gate {} references qubit {}, but the circuit has {} qubits",
  // "a dense matrix for {} qubits is too large", and the TableTooLarge message as it stands.
  std::string message() const;

  bool operator==(const SuperOptError&) const = default;
};

// The failure of a pipeline or driver run.
class OptimizeError {
 public:
  enum class Kind : uint8_t {
    SuperOpt = 0,           // the SuperOpt table set-up failed
    RotationSynthesis = 1,  // certified rotation synthesis failed; detail() is its message
  };

  static OptimizeError super_opt(SuperOptError error) { return OptimizeError(std::move(error)); }
  static OptimizeError rotation_synthesis(std::string message) {
    return OptimizeError(RotationSynthesisFailure{std::move(message)});
  }

  Kind kind() const { return static_cast<Kind>(cause_.index()); }
  // The SuperOpt variant's error; an internal fault for the other variants.
  const SuperOptError& super_opt_error() const;

  // The inner message: the SuperOptError's message, or the synthesis message unchanged.
  std::string detail() const;
  // The text shown to the caller: "failed to initialize SuperOpt: {}",
  // or "rotation synthesis failed: {}".
  std::string message() const;

  bool operator==(const OptimizeError&) const = default;

 private:
  struct RotationSynthesisFailure {
    std::string message;
    bool operator==(const RotationSynthesisFailure&) const = default;
  };
  using Cause = std::variant<SuperOptError, RotationSynthesisFailure>;
  explicit OptimizeError(Cause cause) : cause_(std::move(cause)) {}
  Cause cause_;
};

}  // namespace vorn
