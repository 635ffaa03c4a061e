/*
 * Encloses a rotation target in intervals of integers scaled by 2^p. enclose_target checks the
 * size limits, evaluates the angle under a fixed work budget and applies the requested form. It
 * then subtracts whole periods and builds the diagonal matrix from the sine and cosine of half the
 * reduced angle. Each rounding step moves lower ends down and upper ends up, so the true value
 * stays inside.
 */
#include "synthesis/target_enclosure.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "symbolic_angle/evaluate.h"
#include "symbolic_angle/expr_node.h"

namespace vorn {
namespace {

// Work budget given to the evaluation context in enclose_target.
constexpr std::uint64_t kEnclosureWork = 4000000;
constexpr std::uint64_t kMaxExprNodes = 4096;
constexpr std::uint64_t kMaxExprDepth = 64;

// Clamps to the largest uint64 instead of wrapping. A huge angle bit size therefore gives a
// precision above 2048, which enclose_target rejects, rather than a wrapped small one.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// [floor(lower / 2), ceiling(upper / 2)].
Interval halve_outward(const Interval& x) {
  Interval out;
  // Flooring the lower end and ceiling the upper end keeps the result enclosing; for example [-3,
  // 5] becomes [-2, 3].
  mpz_fdiv_q_2exp(out.lower.get_mpz_t(), x.lower.get_mpz_t(), 1);
  mpz_cdiv_q_2exp(out.upper.get_mpz_t(), x.upper.get_mpz_t(), 1);
  return out;
}

}  // namespace

std::uint64_t angle_bit_size(const Angle& angle) { return angle_size(angle).bit_size; }

std::uint64_t starting_certification_precision(const Angle& angle, double epsilon) {
  // Epsilon above 1 adds no bits. For example, epsilon 1e-10 gives ceil(33.2) = 34, and an angle
  // of 10 bits is raised to 64, so the result is 64 + 34 + 128 = 226.
  const double e = std::min(epsilon, 1.0);
  // ceil(-log2 e) is at most 1075 for a positive double; e = 1 gives 0.
  const double bits = std::ceil(-std::log2(e));
  const std::uint64_t s = bits > 0.0 ? static_cast<std::uint64_t>(bits) : 0;
  return saturating_add(saturating_add(std::max<std::uint64_t>(angle_bit_size(angle), 64), s), 128);
}

mpz_class interval_midpoint(const Interval& x) {
  // Floors the exact sum, so [-3, 0] gives -2 and [1, 2] gives 1.
  mpz_class mid = x.lower + x.upper;
  mpz_fdiv_q_2exp(mid.get_mpz_t(), mid.get_mpz_t(), 1);
  return mid;
}

bool is_trigonometric_failure(std::string_view text) {
  // Exact text match: any other wording does not count as a trigonometric failure.
  return text == "trigonometric precision limit reached" || text == "trigonometric argument is not bounded";
}

Certified<TargetEnclosure> enclose_target(const Angle& angle, std::uint64_t precision, std::uint64_t period_multiple,
                                          TargetForm form) {
  if (precision > kMaxCertificationPrecision) return failure(std::string_view("symbolic evaluation resource limit"));
  // Only expression angles carry a node; other angles skip the node-count and depth checks.
  if (const ExprNode* node = angle.node()) {
    if (node->node_count() > kMaxExprNodes || node->depth() > kMaxExprDepth) {
      return failure(std::string_view("symbolic evaluation resource limit"));
    }
  }
  TargetEnclosure target{IntervalScale(precision), Interval{}, Interval{}, {}};
  const IntervalScale& scale = target.scale;
  Interval theta;
  {
    // The context lives only for this block. Its pi enclosure is copied out so that the period
    // below uses pi at the same scale as theta.
    EvalContext ctx(scale, kEnclosureWork);
    VORN_TRY(theta, evaluate_node(ctx, angle));
    target.pi = ctx.pi;
  }
  switch (form) {
    case TargetForm::Angle: break;
    // Halving happens after evaluation with outward rounding, so the form never changes how the
    // angle itself is evaluated.
    case TargetForm::Half: theta = halve_outward(theta); break;
    case TargetForm::NegatedHalf: theta = halve_outward(theta).neg(); break;
  }

  // Subtract the whole number of periods nearest to the midpoint (halves rounded up); any integer
  // keeps the enclosure true, this one keeps the angle near [-period/2, period/2].
  const Interval period = target.pi.scale(mpz_class(static_cast<unsigned long>(period_multiple)));
  const mpz_class period_mid = interval_midpoint(period);
  mpz_class half_period = period_mid;
  mpz_fdiv_q_2exp(half_period.get_mpz_t(), half_period.get_mpz_t(), 1);
  // For example, with period midpoint 628 and theta midpoint 1000, half_period is 314 and n =
  // floor(1314 / 628) = 2. That leaves about 1000 - 1256 = -256, inside [-314, 314].
  mpz_class n = interval_midpoint(theta) + half_period;
  mpz_fdiv_q(n.get_mpz_t(), n.get_mpz_t(), period_mid.get_mpz_t());
  // The whole period interval is scaled by n, so the width of pi's enclosure, times n, widens the
  // reduced angle.
  target.angle = theta.sub(period.scale(n));

  // sin and cos of t/2 give the entries cos(t/2) - i sin(t/2) and cos(t/2) + i sin(t/2). A
  // trigonometric failure is returned unchanged.
  VORN_TRY(const auto trig, sin_cos(scale, halve_outward(target.angle)));
  const auto& [sine, cosine] = trig;
  const Interval zero{mpz_class(0), mpz_class(0)};
  target.matrix[0] = ComplexInterval{cosine, sine.neg()};
  target.matrix[1] = ComplexInterval{zero, zero};
  target.matrix[2] = ComplexInterval{zero, zero};
  target.matrix[3] = ComplexInterval{cosine, sine};
  return target;
}

}  // namespace vorn
