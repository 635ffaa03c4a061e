// Adding phases to a block's term table.
#include "angle_stats/angle_stats.h"
#include "cnot_min/block_state.h"
#include "rotation/rotation_merge.h"

namespace vorn::cnot_block {

namespace {

// A symbolic value of more than one node: summed exactly in an accumulator instead of merged pair
// by pair, so that its atoms combine with the other phases of the parity.
bool is_compound(const Angle& angle) { return angle.is_expr() && angle.node()->node_count() > 1; }

// The block's phases can no longer be trusted; it is emitted as it came in.
void fail_block(BlockState& state, const AngleError& error) {
  state.failed = true;
  record_refused_merge(error.kind);
}

void add_compound_term(BlockState& state, Bits128 key, bool negated, const Angle& angle) {
  auto found = state.accumulators.find(key);
  if (found == state.accumulators.end()) {
    Angle* held = state.terms.find(key);
    found = state.accumulators.try_emplace(key, state.context, /*wide=*/false).first;
    if (held != nullptr) {
      auto first = accumulate_angle_term(found->second, state.context, *held, /*negate=*/false);
      if (!first.ok()) return fail_block(state, first.error());
    } else {
      // The key is a term of the block from now on (it counts against the term limit); its angle
      // is filled in from the accumulator when the block ends.
      state.terms.insert(key, Angle());
    }
  }
  auto added = accumulate_angle_term(found->second, state.context, angle, negated);
  if (!added.ok()) fail_block(state, added.error());
}

}  // namespace

void cnot_min_add_phase_term(BlockState& state, std::uint64_t key_low, std::uint64_t key_high, bool negated,
                             const Angle& angle) {
  if (state.failed) return;
  const Bits128 key = make_bits128(key_low, key_high);
  Angle* held = state.terms.find(key);
  if (is_compound(angle) || (held != nullptr && is_compound(*held)) ||
      (!state.accumulators.empty() && state.accumulators.contains(key))) {
    return add_compound_term(state, key, negated, angle);
  }

  Angle term = angle;
  if (negated) {
    auto budget = admit_angle(state.context, angle);
    if (!budget.ok()) return fail_block(state, budget.error());
    auto scaled = scale_angle(state.context, angle, Rational::integer(-1), budget.value());
    if (!scaled.ok()) return fail_block(state, scaled.error());
    term = std::move(scaled).value();
  }
  if (held == nullptr) {
    state.terms.insert(key, std::move(term));
    return;
  }
  // A refused merge is counted by merge_rotation_angle itself.
  auto merged = merge_rotation_angle(state.context, *held, 1, term);
  if (!merged.ok()) {
    state.failed = true;
    return;
  }
  *held = std::move(merged).value();
}

}  // namespace vorn::cnot_block
