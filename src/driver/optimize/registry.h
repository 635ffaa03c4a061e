#pragma once
// How the optimiser reaches its passes.
//
// The rewriting passes (DecomposeToffoli, DecomposeCz, CancelGates, PhaseFoldRand, PhaseFoldPauli,
// CnotMin) are bodies registered per PassKind; a pass becomes part of the build by adding its
// register_pass call to builtin_passes.cpp, and the pipelines and chunk workers find it here.
// DecomposeRotations and SuperOpt are not registered: they need an error bound or a table set-up,
// and are reached through their services (synthesis/decompose_rotations.h, super_opt/service.h).
//
// A pass object (Pass) is what a pipeline runs round after round: a label and run operations that
// leave their input unchanged and return a new circuit with the same register counts.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "circuit/circuit.h"
#include "pass/optimize_error.h"
#include "pass/pass_kind.h"
#include "super_opt/service.h"
#include "support/result.h"
#include "symbolic_angle/context.h"

namespace vorn {

// The body of a rewriting pass: reads `input`, does any angle arithmetic in `context` (whose
// interning map and work budget it may share with other passes) and returns the rewritten circuit.
using PassFunction = std::function<Circuit(const Circuit& input, AngleContext& context)>;

// The block limits every CnotMin run uses.
inline constexpr uint64_t kCnotMinMaxWires = 128;
inline constexpr uint64_t kCnotMinMaxBlockTerms = 512;

// True for the kinds that are implemented by a registered body (all but DecomposeRotations and
// SuperOpt).
bool is_registered_kind(PassKind kind);

// Installs `body` as the implementation of `kind` and returns the one it replaces (empty when there
// was none); an empty `body` removes the implementation. Registering DecomposeRotations or SuperOpt
// is an internal fault. Safe to call from any thread; a pass object keeps the body it was made with.
PassFunction register_pass(PassKind kind, PassFunction body);

// The registered body of `kind`, empty when this build has none (or for DecomposeRotations and
// SuperOpt).
PassFunction registered_pass(PassKind kind);

// Whether `kind` can run: a registered kind with a body; DecomposeRotations and SuperOpt always.
bool pass_available(PassKind kind);

// The fixed label of a pass, e.g. "Toffoli decomposition".
std::string_view pass_label(PassKind kind);

class Pass {
 public:
  virtual ~Pass() = default;
  virtual PassKind kind() const = 0;
  std::string_view label() const { return pass_label(kind()); }
  // Runs the pass with a context of its own (value-size charging on, default limits).
  Result<Circuit, OptimizeError> run(const Circuit& input) const;
  // Runs the pass with the caller's context, so that several passes and rounds share one interning
  // map and one work budget.
  virtual Result<Circuit, OptimizeError> run_with_context(const Circuit& input, AngleContext& context) const = 0;
};

// The pass object of a registered kind, holding the body registered now; null when the kind has no
// body in this build.
std::unique_ptr<Pass> make_registered_pass(PassKind kind);

// Rotation decomposition within `epsilon`. A synthesis failure is returned as the RotationSynthesis
// error: the pass never hands back rotations it was asked to remove.
class DecomposeRotationsPass final : public Pass {
 public:
  explicit DecomposeRotationsPass(double epsilon) : epsilon_(epsilon) {}
  PassKind kind() const override { return PassKind::DecomposeRotations; }
  double epsilon() const { return epsilon_; }
  Result<Circuit, OptimizeError> run_with_context(const Circuit& input, AngleContext& context) const override;

 private:
  double epsilon_;
};

// SuperOpt with a table set up beforehand; the context is not used.
class SuperOptPass final : public Pass {
 public:
  explicit SuperOptPass(SuperOptSetup setup) : setup_(std::move(setup)) {}
  PassKind kind() const override { return PassKind::SuperOpt; }
  Result<Circuit, OptimizeError> run_with_context(const Circuit& input, AngleContext& context) const override;

 private:
  SuperOptSetup setup_;
};

struct BuiltinPass {
  PassKind kind;
  PassFunction body;
};

// Defined in builtin_passes.cpp: the bodies of the passes this build contains. The registry starts
// from this list on first use.
std::vector<BuiltinPass> builtin_passes();

}  // namespace vorn
