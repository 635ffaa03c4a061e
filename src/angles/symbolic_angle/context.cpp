// Admission of angles, resource checks, interning and conversions between rationals and angles.
#include "symbolic_angle/context.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "support/bigint.h"
#include "symbolic_angle/context_internal.h"

namespace vorn {

// ---- Admission and limits --------------------------------------------------------------------

Result<void, AngleError> check_angle_limits(AngleBudget& budget, const Angle& x) {
  // Bits are checked first, then depth, then nodes, so when several limits are exceeded the error
  // names the first of these. Only a value within all three limits consumes work, one unit, and a
  // budget with no work left fails with Work.
  const AngleSize size = angle_size(x);
  if (size.bit_size > budget.max_bits) return limit_failure(ResourceLimit::Bits);
  if (size.depth > budget.max_depth) return limit_failure(ResourceLimit::Depth);
  if (size.node_count > budget.max_nodes) return limit_failure(ResourceLimit::Nodes);
  return budget.take_one();
}

// Estimates the work of handling a value as node_count times words squared, where words is the bit
// size rounded up to whole 64-bit words, with a minimum of 1.
std::uint64_t size_work_cost(const Angle& a) {
  const AngleSize size = angle_size(a);
  // A single-node value of at most 128 bits costs nothing.
  if (size.node_count == 1 && size.bit_size <= 128) return 0;
  // Example: 130 bits gives 130/64 = 2, plus 1 for the remainder, so 3 words; with 5 nodes the
  // cost is 5*3*3 = 45.
  const std::uint64_t words = std::max<std::uint64_t>(1, size.bit_size / 64 + (size.bit_size % 64 != 0));
  const u128 cost = u128(size.node_count) * words * words;
  // When words exceeds the u32 range, the u128 product may have wrapped. The words test therefore
  // saturates to u64 max regardless of cost; otherwise the result saturates whenever the product
  // does not fit in u64.
  if (words > std::numeric_limits<std::uint32_t>::max() || cost > std::numeric_limits<std::uint64_t>::max()) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(cost);
}

namespace {

Result<void, AngleError> charge_size_cost(AngleContext& ctx, std::uint64_t cost) {
  if ((ctx.flags & kChargeSizeWork) == 0) return {};
  // A cost larger than the context's size_work pool fails with Work and leaves the pool untouched.
  // Otherwise the pool is drawn down, so successive charges on one context share it.
  if (cost > ctx.size_work) return limit_failure(ResourceLimit::Work);
  ctx.size_work -= cost;
  return {};
}

// Uses the same limit order as check_angle_limits, but checks against the context's limits and
// consumes nothing. work_needed is the number of units the caller will subtract from max_work; a
// smaller max_work fails with Work.
Result<void, AngleError> check_admitted(const ResourceLimits& limits, const Angle& x, std::uint64_t work_needed) {
  const AngleSize size = angle_size(x);
  if (size.bit_size > limits.max_bits) return limit_failure(ResourceLimit::Bits);
  if (size.depth > limits.max_depth) return limit_failure(ResourceLimit::Depth);
  if (size.node_count > limits.max_nodes) return limit_failure(ResourceLimit::Nodes);
  if (limits.max_work < work_needed) return limit_failure(ResourceLimit::Work);
  return {};
}

}  // namespace

Result<void, AngleError> charge_size_work(AngleContext& ctx, const Angle& a) {
  if ((ctx.flags & kChargeSizeWork) == 0) return {};
  return charge_size_cost(ctx, size_work_cost(a));
}

Result<void, AngleError> charge_size_work(AngleContext& ctx, const Angle& a, const Angle& b) {
  if ((ctx.flags & kChargeSizeWork) == 0) return {};
  // The sum saturates, so two huge costs charge u64 max instead of wrapping to a small number.
  return charge_size_cost(ctx, saturating_add(size_work_cost(a), size_work_cost(b)));
}

// Charges size work, checks the operand, and returns a fresh budget with one unit reserved for the
// operand. Passing 1 to check_admitted guarantees max_work >= 1, so max_work - 1 cannot wrap.
AngleResult<AngleBudget> admit_angle(AngleContext& ctx, const Angle& a) {
  VORN_TRY(charge_size_work(ctx, a));
  VORN_TRY(check_admitted(ctx.limits, a, 1));
  return ctx.budget(ctx.limits.max_work - 1);
}

AngleResult<AngleBudget> admit_angle(AngleContext& ctx, const Angle& a, const Angle& b) {
  VORN_TRY(charge_size_work(ctx, a, b));
  VORN_TRY(check_admitted(ctx.limits, a, 1));
  // b is checked against 2 so that max_work - 2 below cannot wrap; for example, max_work 1 fails
  // here with Work.
  VORN_TRY(check_admitted(ctx.limits, b, 2));
  return ctx.budget(ctx.limits.max_work - 2);
}

// ---- Interning -------------------------------------------------------------------------------

namespace {

// Builds a node's measures from its children. node_count starts at 1 for the node itself and adds
// each child's count, depth_below keeps the deepest child, and bit_size keeps the largest child or
// coefficient, with a minimum of 1.
struct MeasureAccumulator {
  std::uint64_t node_count = 1;
  std::uint64_t depth_below = 0;
  std::uint64_t bit_size = 1;
  bool overflow_nodes = false;

  void add_child(const Angle& a) {
    const AngleSize s = angle_size(a);
    const std::uint64_t n = node_count + s.node_count;
    // With unsigned wrap, the sum is smaller than the old count only if it overflowed. The flag
    // stays set, and finish reports Nodes.
    if (n < node_count) overflow_nodes = true;
    node_count = n;
    depth_below = std::max(depth_below, s.depth);
    bit_size = std::max(bit_size, s.bit_size);
  }
  void add_bits(std::uint64_t bits) { bit_size = std::max(bit_size, bits); }

  AngleResult<NodeMeasures> finish() const {
    if (overflow_nodes) return limit_failure(ResourceLimit::Nodes);
    // depth_below + 1 would wrap to 0 at u64 max, so that case is reported as Depth.
    if (depth_below == std::numeric_limits<std::uint64_t>::max()) {
      return limit_failure(ResourceLimit::Depth);
    }
    return NodeMeasures{node_count, depth_below + 1, bit_size};
  }
};

}  // namespace

// Rational and PiMultiple payloads are leaves with one node, depth 1 and the bit size of their
// value. Sums and products are checked against max_terms before their children are measured. The
// remaining limits are checked by the caller against the returned measures.
AngleResult<NodeMeasures> node_measures(const ExprKind& payload, const AngleBudget& budget) {
  MeasureAccumulator m;
  switch (expr_kind_class(payload)) {
    case AngleClass::Rational: return NodeMeasures{1, 1, rational_bit_size(std::get<RationalExpr>(payload).value)};
    case AngleClass::PiMultiple:
      return NodeMeasures{1, 1, rational_bit_size(std::get<PiMultipleExpr>(payload).coefficient)};
    case AngleClass::Sum: {
      const auto& terms = std::get<SumExpr>(payload).terms;
      if (terms.size() > budget.max_terms) return limit_failure(ResourceLimit::Terms);
      for (const SumTerm& t : terms) {
        m.add_bits(rational_bit_size(t.coefficient));
        m.add_child(t.atom);
      }
      break;
    }
    case AngleClass::Product: {
      const auto& p = std::get<ProductExpr>(payload);
      if (p.factors.size() > budget.max_terms) return limit_failure(ResourceLimit::Terms);
      m.add_bits(rational_bit_size(p.coefficient));
      for (const Angle& f : p.factors) m.add_child(f);
      break;
    }
    case AngleClass::Quotient: {
      const auto& q = std::get<QuotientExpr>(payload);
      m.add_child(q.numerator);
      m.add_child(q.denominator);
      break;
    }
    case AngleClass::Power: {
      const auto& p = std::get<PowerExpr>(payload);
      m.add_child(p.base);
      // The exponent is not a child; only its bit length enters the bit measure.
      m.add_bits(bit_length(magnitude(p.exponent)));
      break;
    }
    case AngleClass::Function: m.add_child(std::get<FunctionExpr>(payload).argument); break;
  }
  return m.finish();
}

// Searches the entries stored under hash h for a live node whose kind equals payload. Each entry
// looked at costs one unit, and each live candidate also costs its node count for the structural
// comparison. A hit increments intern_hits and returns the shared node; a miss returns an empty
// optional.
AngleResult<std::optional<Angle>> lookup_interned(AngleContext& ctx, std::uint64_t h, const ExprKind& payload,
                                                  AngleBudget& budget) {
  auto& table = ContextInternals::table(ctx);
  const auto it = table.find(h);
  if (it == table.end()) return std::optional<Angle>();
  std::vector<WeakNodeRef>& entries = it->second;
  std::size_t i = 0;
  while (i < entries.size()) {
    VORN_TRY(budget.take_one());
    std::optional<Angle> candidate = entries[i].upgrade();
    if (!candidate) {
      // Dead: swap the last entry into its place and look at that one next.
      if (i + 1 != entries.size()) entries[i] = std::move(entries.back());
      entries.pop_back();
      auto& dead = ContextInternals::dead_removed(ctx);
      dead = saturating_add(dead, 1);
      --ContextInternals::live_entries(ctx);
      continue;
    }
    VORN_TRY(take_work(budget, candidate->node()->node_count()));
    if (expr_kind_eq(candidate->node()->kind(), payload)) {
      auto& hits = ContextInternals::intern_hits(ctx);
      hits = saturating_add(hits, 1);
      return candidate;
    }
    ++i;
  }
  return std::optional<Angle>();
}

namespace {

// Drops every dead entry and every key left without entries.
void sweep_table(AngleContext& ctx) {
  auto& table = ContextInternals::table(ctx);
  std::uint64_t removed = 0;
  for (auto it = table.begin(); it != table.end();) {
    auto& entries = it->second;
    const std::size_t before = entries.size();
    // Expired references are dropped, and a key whose list becomes empty is erased from the table.
    std::erase_if(entries, [](const WeakNodeRef& w) { return w.expired(); });
    removed += before - entries.size();
    it = entries.empty() ? table.erase(it) : std::next(it);
  }
  auto& dead = ContextInternals::dead_removed(ctx);
  dead = saturating_add(dead, removed);
  // live_entries falls by exactly the number of entries removed, keeping it equal to the count of
  // entries still stored.
  ContextInternals::live_entries(ctx) -= removed;
}

}  // namespace

// Measures the payload and rejects it on depth, then nodes, then bits. It charges the node count,
// then tries an existing equal node. On a miss, it makes a new node and records it in the table
// under its hash. The order matters: limits are checked before any table work is charged.
AngleResult<Angle> intern_node(AngleContext& ctx, ExprKind payload, SignClass sign, AngleBudget& budget) {
  VORN_TRY(const NodeMeasures measures, node_measures(payload, budget));
  if (measures.depth > budget.max_depth) return limit_failure(ResourceLimit::Depth);
  if (measures.node_count > budget.max_nodes) return limit_failure(ResourceLimit::Nodes);
  if (measures.bit_size > budget.max_bits) return limit_failure(ResourceLimit::Bits);
  VORN_TRY(take_work(budget, measures.node_count));

  const std::uint64_t h = node_key_hash(payload);
  VORN_TRY(std::optional<Angle> found, lookup_interned(ctx, h, payload, budget));
  // A hit returns the existing node and ignores the sign passed in, so equal payloads share one
  // node.
  if (found) return std::move(*found);

  std::uint64_t& live = ContextInternals::live_entries(ctx);
  // A full sweep runs only when the table holds max_nodes live entries, and it is charged at that
  // entry count. If the table is still full after the sweep, the call fails with Nodes.
  if (live >= budget.max_nodes) {
    VORN_TRY(take_work(budget, live));
    sweep_table(ctx);
    if (live >= budget.max_nodes) return limit_failure(ResourceLimit::Nodes);
  }

  Angle node = make_expr_node(std::move(payload), measures, sign, h);
  // The table keeps a WeakNodeRef to the node, which is checked through upgrade and expired. The
  // returned angle is the caller's reference.
  ContextInternals::table(ctx)[h].emplace_back(node);
  auto& created = ContextInternals::nodes_created(ctx);
  created = saturating_add(created, 1);
  ++live;
  return node;
}

// ---- Conversions -----------------------------------------------------------------------------

std::optional<Rational> angle_to_rational(const Angle& a) {
  // Gives the exact rational of an inline Rational, a Float (its dyadic value) or a Rational node.
  // Pi multiples and every other node give none.
  switch (a.tag()) {
    case Angle::Tag::Rational: return pair_rational(a);
    case Angle::Tag::Float: return rational_from_f64(a.float_value());
    case Angle::Tag::Expr:
      if (const auto* r = a.node()->get_if<RationalExpr>()) return r->value;
      return std::nullopt;
    case Angle::Tag::PiMultiple: return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// The Float of r when r is a dyadic rational whose odd numerator part has at most 53 bits and
// whose value lies in the binary64 range; else none.
std::optional<Angle> dyadic_float(const Rational& r) {
  // The denominator must be a power of two. Example: 3/8 has den 8, one set bit, and mag 3 has a
  // 2-bit odd part, giving f64_from_parts(3, -3), which is 0.375.
  if (r.is_small()) {
    const std::uint64_t den = r.small_denominator();
    if (!std::has_single_bit(den)) return std::nullopt;
    const std::int64_t num = r.small_numerator();
    const std::uint64_t mag = magnitude(num);
    const int tz = std::countr_zero(mag);
    if (bit_length(mag >> tz) > 53) return std::nullopt;
    return f64_from_parts(num, -static_cast<std::int32_t>(std::countr_zero(den)));
  }
  mpz_srcptr num = r.big_numerator();
  mpz_srcptr den = r.big_denominator();
  // A power of two has a single set bit.
  const mp_bitcnt_t den_shift = mpz_scan1(den, 0);
  // A positive integer is a power of two exactly when its bit length is one more than the index of
  // its lowest set bit; for den 8, scan1 gives 3 and the bit length is 4.
  if (bit_length(den) != den_shift + 1) return std::nullopt;
  const mp_bitcnt_t tz = mpz_scan1(num, 0);
  if (bit_length(num) - tz > 53) return std::nullopt;
  // Beyond these exponents no binary64 exists; keep the arithmetic inside i32.
  const std::int64_t exponent = static_cast<std::int64_t>(tz) - static_cast<std::int64_t>(den_shift);
  if (exponent < -1100 || exponent > 1100) return std::nullopt;
  mpz_class odd;
  // Shifting out the trailing zeros leaves an odd part of at most 53 bits, which fits in i128; the
  // shift is already counted in exponent.
  mpz_tdiv_q_2exp(odd.get_mpz_t(), num, tz);
  return f64_from_parts(mpz_to_i128(odd.get_mpz_t()), static_cast<std::int32_t>(exponent));
}

}  // namespace

// Takes one work unit, then requires that r fits max_bits and that the budget allows at least one
// node and depth 1. The forms are tried in this order: zero, an inline pair, a Float (for non-pi
// values only), then an interned node carrying the sign of r.
AngleResult<Angle> angle_from_rational(AngleContext& ctx, const Rational& r, bool pi, AngleBudget& budget) {
  VORN_TRY(budget.take_one());
  if (rational_bit_size(r) > budget.max_bits) return limit_failure(ResourceLimit::Bits);
  if (budget.max_nodes == 0) return limit_failure(ResourceLimit::Nodes);
  if (budget.max_depth == 0) return limit_failure(ResourceLimit::Depth);
  // Zero is returned before the pi test, so a zero pi coefficient still gives the Rational 0/1.
  if (r.is_zero()) return Angle();
  if (r.is_small()) {
    const std::int64_t num = r.small_numerator();
    const std::uint64_t den = r.small_denominator();
    // The pair goes inline only when the numerator fits i32 and the denominator fits u32. For
    // example, 2^31/1 falls through, and then becomes a Float when not pi.
    if (num >= std::numeric_limits<std::int32_t>::min() && num <= std::numeric_limits<std::int32_t>::max() &&
        den <= std::numeric_limits<std::uint32_t>::max()) {
      const auto n32 = static_cast<std::int32_t>(num);
      const auto d32 = static_cast<std::uint32_t>(den);
      return pi ? Angle::pi_multiple(n32, d32) : Angle::rational(n32, d32);
    }
  }
  // Because inline forms are tried first, 1/2 stays the Rational 1/2 rather than becoming the
  // Float 0.5. Pi multiples that are out of inline range always become nodes.
  if (!pi) {
    if (auto f = dyadic_float(r)) return std::move(*f);
  }
  const SignClass sign = rational_sign_class(r);
  if (pi) return intern_node(ctx, PiMultipleExpr{r}, sign, budget);
  return intern_node(ctx, RationalExpr{r}, sign, budget);
}

// ---- Short-lived contexts --------------------------------------------------------------------

AngleResult<Angle> negate_angle(const Angle& x) {
  // Runs in a default context created for this call alone, so nodes interned here are not shared
  // with any other context's table.
  AngleContext ctx;
  VORN_TRY(AngleBudget budget, admit_angle(ctx, x));
  return scale_angle(ctx, x, Rational::integer(-1), budget);
}

AngleResult<Angle> halve_angle(const Angle& x) {
  AngleContext ctx;
  VORN_TRY(AngleBudget budget, admit_angle(ctx, x));
  // The factor 1/2 itself has bit size 2 (the bit length of its denominator), so a max_bits below
  // 2 fails before scaling.
  if (budget.max_bits < 2) return limit_failure(ResourceLimit::Bits);
  return scale_angle(ctx, x, Rational::from_reduced(1, 2), budget);
}

}  // namespace vorn
