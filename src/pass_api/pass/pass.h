#pragma once
// How every pass is run: one entry shape, the context the entry receives, the pass object that a
// pipeline runs round after round, and the table of pass objects a pipeline is given.
//
// Each pass defines its entry (named in VORN_PASSES, declared below) in its own directory. The
// entry reads its input, leaves it unchanged and returns a new circuit with the same register
// counts.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "circuit/circuit.h"
#include "pass/optimize_error.h"
#include "pass/pass_kind.h"
#include "support/result.h"
#include "symbolic_angle/context.h"

namespace vorn {

// The SuperOpt table handle with its configuration; defined by SuperOpt (super_opt/state.h).
struct SuperOptState;

// A successful SuperOpt table set-up. Releasing it releases the handle; the table itself stays in
// the process-wide table cache.
struct SuperOptSetup {
  std::shared_ptr<const SuperOptState> state;
};

// What a pass may need besides its input. One context serves every pass and every round of a
// level pipeline run, so that they share one interning map and one size-work budget.
struct PassContext {
  AngleContext& angles;
  // The error bound of each synthesised rotation (the rz_epsilon option).
  double epsilon;
  // The SuperOpt table, set up by the pipeline for a pass with kPassNeedsMurmTable; without one
  // (an empty SuperOpt basis) SuperOpt returns its input unchanged.
  const SuperOptSetup* murm_table = nullptr;
};

using PassEntry = std::function<Result<Circuit, OptimizeError>(const Circuit& input, PassContext& context)>;

// The entries of the passes, one per row of VORN_PASSES.
#define VORN_PASS_ENTRY_DECLARATION(id, label, entry, traits, description) \
  Result<Circuit, OptimizeError> entry(const Circuit& input, PassContext& context);
VORN_PASSES(VORN_PASS_ENTRY_DECLARATION)
#undef VORN_PASS_ENTRY_DECLARATION

// A pass as a pipeline runs it: its kind (and so its name, label and traits) and its entry. It
// holds no state; one object serves every round.
class Pass {
 public:
  Pass(PassKind kind, PassEntry entry) : kind_(kind), entry_(std::move(entry)) {}
  PassKind kind() const { return kind_; }
  std::string_view label() const { return pass_label(kind_); }
  Result<Circuit, OptimizeError> run(const Circuit& input, PassContext& context) const {
    return entry_(input, context);
  }
  // The entry itself, so that a test can tell which function a table's row holds.
  const PassEntry& entry() const { return entry_; }

 private:
  PassKind kind_;
  PassEntry entry_;
};

// The pass object of every kind, in PassKind order. The product runs the built-in table; a test
// hands a pipeline a copy with some entries replaced.
class PassTable {
 public:
  explicit PassTable(std::array<PassEntry, kPassKindCount> entries);
  const Pass& operator[](PassKind kind) const { return passes_[static_cast<std::size_t>(kind)]; }
  // Replaces the entry of `kind`.
  void replace(PassKind kind, PassEntry entry);

 private:
  std::array<Pass, kPassKindCount> passes_;
};

}  // namespace vorn
