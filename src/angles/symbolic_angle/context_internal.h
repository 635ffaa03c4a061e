#pragma once
// Shared helpers of the angle builders (context*.cpp, accumulator.cpp) and the expression parser.
#include <cstdint>
#include <limits>
#include <optional>

#include "symbolic_angle/context.h"

namespace vorn {

inline Failure<AngleError> limit_failure(ResourceLimit limit) { return failure(AngleError::limit_exceeded(limit)); }

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

// Takes `units` of work, or fails with Work leaving the budget unchanged.
inline Result<void, AngleError> take_work(AngleBudget& budget, std::uint64_t units) {
  if (!budget.try_take(units)) return limit_failure(ResourceLimit::Work);
  return {};
}

// Access to the private state of a context for the builders.
struct ContextInternals {
  static auto& table(AngleContext& ctx) { return ctx.interned_; }
  static std::uint64_t& intern_hits(AngleContext& ctx) { return ctx.intern_hits_; }
  static std::uint64_t& nodes_created(AngleContext& ctx) { return ctx.nodes_created_; }
  static std::uint64_t& dead_removed(AngleContext& ctx) { return ctx.dead_removed_; }
  static std::uint64_t& live_entries(AngleContext& ctx) { return ctx.live_entries_; }
};

// An equal live node already interned under fingerprint h, if any (charging the lookup's work and
// dropping dead entries on the way).
AngleResult<std::optional<Angle>> lookup_interned(AngleContext& ctx, std::uint64_t h, const ExprKind& payload,
                                                  AngleBudget& budget);

// The exact rational of an inline pair.
inline Rational pair_rational(const Angle& a) { return Rational::from_reduced(a.numerator(), a.denominator()); }

// The node count of any angle (1 for inline values and Floats).
inline std::uint64_t angle_node_count(const Angle& a) { return a.is_expr() ? a.node()->node_count() : 1; }

// The payload of a node of one kind, or nullptr (also for non-Expr angles).
template <class T>
const T* node_payload(const Angle& a) {
  return a.is_expr() ? a.node()->get_if<T>() : nullptr;
}

}  // namespace vorn
