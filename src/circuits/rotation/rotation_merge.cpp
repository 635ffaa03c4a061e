#include "rotation/rotation_merge.h"

#include <array>
#include <optional>

#include "angle_stats/angle_stats.h"

namespace vorn {

namespace {

// k*pi/4 for k = 0..7 in canonical form, with the bit size the limit check sees.
struct QuarterPi {
  std::int32_t num;
  std::uint32_t den;
  std::uint64_t bit_size;
};
constexpr std::array<QuarterPi, 8> kQuarterPi = {{
    {0, 1, 1},  // zero is the Rational 0/1
    {1, 4, 3},
    {1, 2, 2},
    {3, 4, 3},
    {1, 1, 1},
    {5, 4, 3},
    {3, 2, 2},
    {7, 4, 3},
}};

AngleResult<Angle> limit_error(ResourceLimit limit) { return failure(AngleError::limit_exceeded(limit)); }

// Both angles are multiples of pi/4: decide from the indices alone. The result is checked like a
// built value (Bits, Depth, Nodes, Work) but takes no work and allocates nothing.
AngleResult<Angle> merge_quarter_indices(std::uint32_t ka, std::int8_t s, std::uint32_t kb, const AngleBudget& budget) {
  // Two's-complement arithmetic modulo 8 is the Euclidean remainder for any sign of s.
  const std::uint32_t k = (kb + static_cast<std::uint32_t>(static_cast<std::int32_t>(s)) * ka) & 7u;
  const QuarterPi& q = kQuarterPi[k];
  if (q.bit_size > budget.max_bits) return limit_error(ResourceLimit::Bits);
  if (budget.max_depth == 0) return limit_error(ResourceLimit::Depth);
  if (budget.max_nodes == 0) return limit_error(ResourceLimit::Nodes);
  if (budget.remaining_work == 0) return limit_error(ResourceLimit::Work);
  if (k == 0) return Angle();
  return Angle::pi_multiple(q.num, q.den);
}

AngleResult<Angle> merge_general(AngleContext& ctx, const Angle& a, std::int8_t s, const Angle& b,
                                 AngleBudget& budget) {
  std::optional<Angle> negated;
  if (s < 0) {
    VORN_TRY(negated, scale_angle(ctx, a, Rational::integer(-1), budget));
  }
  VORN_TRY(Angle r, add_angles(ctx, negated ? *negated : a, b, budget));

  VORN_TRY(AngleBudget fresh, admit_angle(ctx, r));
  // A multiple of pi is brought into one turn, [-pi, pi), so that repeated merges stay small.
  std::optional<Rational> q = pi_coefficient(r);
  if (!q) return r;
  VORN_TRY(const Rational wrapped, rational_wrap_mod_two(*q, fresh));
  return angle_from_rational(ctx, wrapped, /*pi=*/true, fresh);
}

AngleResult<Angle> merge_uncounted(AngleContext& ctx, const Angle& a, std::int8_t s, const Angle& b) {
  VORN_TRY(AngleBudget budget, admit_angle(ctx, a, b));
  const std::optional<std::uint32_t> ka = quarter_pi_index(a, /*wide=*/false);
  if (ka) {
    if (const std::optional<std::uint32_t> kb = quarter_pi_index(b, /*wide=*/false)) {
      return merge_quarter_indices(*ka, s, *kb, budget);
    }
  }
  return merge_general(ctx, a, s, b, budget);
}

}  // namespace

AngleResult<Angle> merge_rotation_angle(AngleContext& ctx, const Angle& a, std::int8_t s, const Angle& b) {
  AngleResult<Angle> merged = merge_uncounted(ctx, a, s, b);
  if (!merged.ok()) record_refused_merge(merged.error().kind);
  return merged;
}

}  // namespace vorn
