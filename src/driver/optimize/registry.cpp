/*
 * Keeps one process-wide table of pass bodies, indexed by PassKind and filled from builtin_passes
 * on first use, and builds pass objects from it. register_pass swaps a body in under the table's
 * mutex, and registered_pass copies one out, so a RegisteredPass keeps the body it was made with
 * even after a later swap. DecomposeRotations and SuperOpt are refused by the table and run
 * through their own Pass classes.
 */
#include "optimize/registry.h"

#include <array>
#include <mutex>

#include "support/fault.h"
#include "synthesis/decompose_rotations.h"

namespace vorn {
namespace {

// Turns a kind into its slot in the body array; a value at or past kPassKindCount ends in an
// internal fault, so no caller indexes out of range.
std::size_t index_of(PassKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  if (index >= kPassKindCount) internal_fault("pass kind out of range: " + std::to_string(index));
  return index;
}

class PassTable {
 public:
  // Moves each built-in body into its slot; when two entries share a kind the later one wins, and
  // a kind that cannot be registered is an internal fault.
  PassTable() {
    for (BuiltinPass& builtin : builtin_passes()) {
      if (!is_registered_kind(builtin.kind)) {
        internal_fault("pass " + std::string(pass_name(builtin.kind)) + " cannot be registered");
      }
      bodies_[index_of(builtin.kind)] = std::move(builtin.body);
    }
  }

  // Moves the old body out before installing the new one, both under the lock, so a concurrent get
  // sees one or the other; the returned body is empty if the slot held none.
  PassFunction exchange(PassKind kind, PassFunction body) {
    std::lock_guard lock(mutex_);
    PassFunction previous = std::move(bodies_[index_of(kind)]);
    bodies_[index_of(kind)] = std::move(body);
    return previous;
  }

  PassFunction get(PassKind kind) const {
    std::lock_guard lock(mutex_);
    return bodies_[index_of(kind)];
  }

 private:
  mutable std::mutex mutex_;
  std::array<PassFunction, kPassKindCount> bodies_;
};

PassTable& pass_table() {
  // Built once on the first call, since local static initialisation runs once even across threads;
  // as it is never freed, registry calls made during static destruction still reach it.
  static PassTable* table = new PassTable();  // process-wide, never destroyed
  return *table;
}

class RegisteredPass final : public Pass {
 public:
  RegisteredPass(PassKind kind, PassFunction body) : kind_(kind), body_(std::move(body)) {}
  PassKind kind() const override { return kind_; }
  Result<Circuit, OptimizeError> run_with_context(const Circuit& input, AngleContext& context) const override {
    return body_(input, context);
  }

 private:
  PassKind kind_;
  PassFunction body_;
};

}  // namespace

bool is_registered_kind(PassKind kind) {
  return kind != PassKind::DecomposeRotations && kind != PassKind::SuperOpt && index_of(kind) < kPassKindCount;
}

PassFunction register_pass(PassKind kind, PassFunction body) {
  if (!is_registered_kind(kind)) {
    internal_fault("pass " + std::string(pass_name(kind)) + " cannot be registered");
  }
  return pass_table().exchange(kind, std::move(body));
}

PassFunction registered_pass(PassKind kind) {
  if (!is_registered_kind(kind)) return {};
  return pass_table().get(kind);
}

bool pass_available(PassKind kind) {
  if (kind == PassKind::DecomposeRotations || kind == PassKind::SuperOpt) return true;
  return static_cast<bool>(registered_pass(kind));
}

std::string_view pass_label(PassKind kind) {
  static constexpr std::array<std::string_view, kPassKindCount> kLabels = {
      "Toffoli decomposition", "CZ decomposition",
      "Rotations \u2192 Clifford+T decomposition", "Gate cancellation",
      "SuperOpt", "Phase folding",
      "Pauli folding", "CNOT minimization",
  };
  // Indexed by PassKind, so the labels above must stay in PassKind order.
  return kLabels[index_of(kind)];
}

Result<Circuit, OptimizeError> Pass::run(const Circuit& input) const {
  // A fresh context per call, so nothing is shared with other runs.
  AngleContext context = AngleContext::for_passes();
  return run_with_context(input, context);
}

std::unique_ptr<Pass> make_registered_pass(PassKind kind) {
  PassFunction body = registered_pass(kind);
  if (!body) return nullptr;
  return std::make_unique<RegisteredPass>(kind, std::move(body));
}

Result<Circuit, OptimizeError> DecomposeRotationsPass::run_with_context(const Circuit& input,
                                                                       AngleContext& /*context*/) const {
  VORN_TRY(Circuit result, decompose_rotations_run(input, epsilon_), OptimizeError::rotation_synthesis);
  return result;
}

Result<Circuit, OptimizeError> SuperOptPass::run_with_context(const Circuit& input, AngleContext& /*context*/) const {
  return super_opt_run(setup_, input);
}

}  // namespace vorn
