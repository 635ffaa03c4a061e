#pragma once
// Certified evaluation: the enclosure of an angle's exact real value at a working precision p,
// under a work budget and a memo table. Every step rounds outward, so the resulting interval
// certainly contains the value. A step that cannot decide what it needs (a denominator that might
// be zero, an argument that might leave a function's domain, a value that grows too large, a
// budget that runs out) fails with a fixed lower-case message instead of guessing.
//
//   IntervalScale scale(p);
//   EvalContext ctx(scale, 4000000);
//   Certified<Interval> x = evaluate_node(ctx, angle);
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "interval/interval.h"
#include "symbolic_angle/angle.h"
#include "symbolic_angle/rational.h"

namespace vorn {

// Distinct angles one evaluation may enclose.
inline constexpr std::size_t kEvalMemoCapacity = 4096;
// Bits an enclosure may carry beyond the precision before evaluation gives up.
inline constexpr std::uint64_t kEvalMagnitudeSlack = 8192;

using EvalMemo = std::unordered_map<Angle, Interval, AngleHash, AngleEqual>;

// The state of one evaluation request; used by one thread and dropped by the caller.
struct EvalContext {
  // pi enclosed at the scale's precision, an empty memo and `work` units of budget.
  EvalContext(const IntervalScale& scale, std::uint64_t work);

  Interval pi;
  const IntervalScale& scale;
  EvalMemo memo;       // at most kEvalMemoCapacity entries
  std::uint64_t work;  // remaining work units
};

// The enclosure of the angle's value. One work unit per visit (a memo hit too); shared
// sub-expressions are served from the memo. On failure the memo keeps the entries already made.
Certified<Interval> evaluate_node(EvalContext& ctx, const Angle& angle);

// [floor(n 2^p / d), ceiling(n 2^p / d)] for the rational n/d.
Interval rational_enclosure(const IntervalScale& scale, const Rational& q);

// The product, charged w*w units for operands of w 64-bit words, with the magnitude check.
Certified<Interval> eval_mul(EvalContext& ctx, const Interval& a, const Interval& b);
// numerator / denominator; the denominator enclosure must exclude zero.
Certified<Interval> divide_enclosures(EvalContext& ctx, const Interval& numerator, const Interval& denominator);
// base^exponent by square-and-multiply; a negative exponent divides one by the power.
Certified<Interval> eval_power(EvalContext& ctx, const Interval& base, std::int64_t exponent);
// (sin x, cos x) after reducing x by the multiple of 2 pi nearest to its midpoint.
Certified<std::pair<Interval, Interval>> eval_sin_cos(EvalContext& ctx, const Interval& x);
// e^x for |x| <= 1024.
Certified<Interval> eval_exp(EvalContext& ctx, const Interval& x);
// ln x; the caller guarantees x.lower > 0.
Certified<Interval> eval_ln(EvalContext& ctx, const Interval& x);
// ln y = 2 atanh((y - 1) / (y + 1)) for y whose reduced argument is at most one half.
Certified<Interval> reduce_ln_argument(EvalContext& ctx, const Interval& y);

// True when the enclosure's bit size (the larger bit length of |lower| and |upper|) exceeds
// p + kEvalMagnitudeSlack.
bool exceeds_magnitude_limit(const IntervalScale& scale, const Interval& x);

// Inserts or replaces the angle's enclosure.
void memo_insert(EvalMemo& memo, const Angle& angle, const Interval& value);

}  // namespace vorn
