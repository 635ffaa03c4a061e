/*
 * Checks that a Clifford+T expansion of a controlled rotation reproduces the exact 4x4 controlled
 * rotation within epsilon, up to one global phase. expansion_operator multiplies the expansion's
 * gates into an exact two-qubit operator, with the control on bit 2 and the target on bit 1.
 * certify_controlled_operator encloses the target matrix at one interval precision, removes the
 * phase fixed by the |00> entry, and bounds the squared distance from above and below.
 * synthesize_controlled_rotation builds the operator once and reruns certification at doubling
 * precision until a verdict is reached or the precision limit ends the search.
 */
#include "synthesis/controlled_rotation.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "support/fault.h"
#include "synthesis/target_enclosure.h"

namespace vorn {
namespace {

// With the basis index 2*c + t, the control is bit value 2 and the target 1, which leaves 0 free
// for bit_of to mean "neither qubit".
constexpr std::size_t kControlBit = 2;
constexpr std::size_t kTargetBit = 1;

Failure<ControlledFailure> controlled_failure(ControlledFailureKind kind, std::string_view text) {
  return failure(ControlledFailure{kind, text});
}

// The letters of the single-qubit expansion kinds; empty for every other kind.
std::u32string_view expansion_letters(GateKind kind) {
  // Each kind is spelled in the letters the exact operator applies, using exact identities: Sdg =
  // S^3, Z = S^2, Tdg = T^7.
  switch (kind) {
    case GateKind::X: return U"X";
    case GateKind::H: return U"H";
    case GateKind::S: return U"S";
    case GateKind::Sdg: return U"SSS";
    case GateKind::Z: return U"SS";
    case GateKind::T: return U"T";
    case GateKind::Tdg: return U"TTTTTTT";
    default: return {};
  }
}

ComplexInterval constant_entry(const IntervalScale& scale, std::int64_t value) {
  return ComplexInterval{Interval::point_scaled(scale.one, value), Interval::point_scaled(scale.one, 0)};
}

// The smallest absolute value over the interval: 0 when it holds 0.
mpz_class min_abs(const Interval& x) {
  if (sgn(x.lower) > 0) return x.lower;
  if (sgn(x.upper) < 0) return -x.upper;
  return 0;
}

// x / d for an interval d > 0, rounded outward.
Interval divide_by_positive(const IntervalScale& scale, const Interval& x, const Interval& d) {
  // The numerator is multiplied by scale.one first so the quotient keeps the fixed-point scale;
  // the lower bound floors over the divisor end that makes it smallest, the upper bound ceils over
  // the end that makes it largest. Example with scale.one = 1, x = [-6, 4], d = [2, 3]: lower
  // floor(-6/2) = -3, upper ceil(4/2) = 2.
  Interval out;
  const mpz_class lo = x.lower * scale.one;
  const mpz_class hi = x.upper * scale.one;
  mpz_fdiv_q(out.lower.get_mpz_t(), lo.get_mpz_t(), (sgn(lo) >= 0 ? d.upper : d.lower).get_mpz_t());
  mpz_cdiv_q(out.upper.get_mpz_t(), hi.get_mpz_t(), (sgn(hi) >= 0 ? d.lower : d.upper).get_mpz_t());
  return out;
}

// The 4x4 target of a controlled rotation, row by row: the identity where the control is 0 and
// the rotation of the reduced angle on the target where it is 1 (cp: the phase e^(i t) on 11).
std::array<ComplexInterval, 16> controlled_target(GateKind kind, const TargetEnclosure& t) {
  const IntervalScale& scale = t.scale;
  std::array<ComplexInterval, 16> m;
  // Entries 0 and 5 are the |00> and |01> diagonal (control 0); 10, 11, 14 and 15 form the 2x2
  // block where the control bit is set.
  m.fill(constant_entry(scale, 0));
  m[0] = constant_entry(scale, 1);
  m[5] = constant_entry(scale, 1);
  const Interval& cosine = t.matrix[0].re;  // cos(t/2)
  const Interval& sine = t.matrix[3].im;    // sin(t/2)
  const Interval zero = Interval::point_scaled(scale.one, 0);
  switch (kind) {
    case GateKind::Crz:
      m[10] = t.matrix[0];
      m[15] = t.matrix[3];
      break;
    case GateKind::Crx:
      m[10] = ComplexInterval{cosine, zero};
      m[11] = ComplexInterval{zero, sine.neg()};
      m[14] = ComplexInterval{zero, sine.neg()};
      m[15] = ComplexInterval{cosine, zero};
      break;
    case GateKind::Cry:
      m[10] = ComplexInterval{cosine, zero};
      m[11] = ComplexInterval{sine.neg(), zero};
      m[14] = ComplexInterval{sine, zero};
      m[15] = ComplexInterval{cosine, zero};
      break;
    case GateKind::Cp:
      // e^(i t) as the square of e^(i t/2): the half angle stays within the range the series
      // accepts for every reduced angle.
      m[10] = constant_entry(scale, 1);
      m[15] = complex_interval_mul(t.matrix[3], t.matrix[3], scale);
      break;
    default: unreachable();
  }
  return m;
}

}  // namespace

Result<ExactOperator, ControlledFailure> expansion_operator(std::uint32_t control, std::uint32_t target,
                                                            std::span<const Gate> expansion) {
  // Any qubit other than the control or the target maps to 0, which every branch below turns into
  // an Input failure.
  const auto bit_of = [&](std::uint32_t qubit) -> std::size_t {
    return qubit == control ? kControlBit : qubit == target ? kTargetBit : 0;
  };
  ExactOperator op = ExactOperator::identity(4);
  for (const Gate& gate : expansion) {
    if (gate.kind() == GateKind::Cx) {
      const std::size_t c = bit_of(gate.control());
      if (c == 0) return controlled_failure(ControlledFailureKind::Input, "invalid expanded control");
      const std::size_t t = bit_of(gate.target());
      // t == c rejects a cx whose two operands are the same qubit.
      if (t == 0 || t == c) return controlled_failure(ControlledFailureKind::Input, "invalid expanded target");
      op.apply_cx(c, t);
      continue;
    }
    const std::u32string_view letters = expansion_letters(gate.kind());
    if (letters.empty()) {
      return controlled_failure(ControlledFailureKind::Input, "unsupported expanded synthesis instruction");
    }
    const std::size_t bit = bit_of(gate.qubit());
    if (bit == 0) return controlled_failure(ControlledFailureKind::Input, "invalid expanded qubit");
    for (char32_t letter : letters) {
      // A letter the operator does not accept is reported as Precision, not Input.
      if (!op.apply_letter(letter, bit)) {
        return controlled_failure(ControlledFailureKind::Precision, "unknown gridsynth instruction");
      }
    }
  }
  return op;
}

Result<ControlledVerdict, ControlledFailure> certify_controlled_operator(GateKind kind, const Angle& angle,
                                                                         const ExactOperator& op,
                                                                         std::uint64_t precision, double epsilon) {
  if (op.dim() != 4) internal_fault("a controlled rotation is certified against a two-qubit operator");
  Certified<TargetEnclosure> enclosed = enclose_target(angle, precision, 4, TargetForm::Angle);
  if (!enclosed.ok()) {
    const std::string_view text = enclosed.error();
    return controlled_failure(
        is_trigonometric_failure(text) ? ControlledFailureKind::Precision : ControlledFailureKind::Enclosure, text);
  }
  const TargetEnclosure& t = enclosed.value();
  const IntervalScale& scale = t.scale;
  const std::array<ComplexInterval, 16> target = controlled_target(kind, t);
  const std::vector<ComplexInterval> entries = op.enclose(scale);

  // Every target has the entry 1 on |00>, so the operator's entry there fixes the global phase.
  const ComplexInterval& u = entries[0];
  // |u|^2 must be enclosed strictly above zero before dividing by |u|; an enclosure that reaches 0
  // leaves the phase unknown, and a higher precision may narrow it.
  const Interval norm_sq = Interval::mul(scale, u.re, u.re).add(Interval::mul(scale, u.im, u.im));
  if (sgn(norm_sq.lower) <= 0) {
    return controlled_failure(ControlledFailureKind::Precision, "global phase cannot be enclosed");
  }
  Interval norm;
  {
    // The square root stays at the same scale by multiplying by scale.one first; the lower end
    // takes the floor root, the upper end rounds up unless exact (hi = 10 gives root 3, 9 < 10, so
    // 4).
    mpz_class lo = norm_sq.lower * scale.one;
    mpz_sqrt(norm.lower.get_mpz_t(), lo.get_mpz_t());
    mpz_class hi = norm_sq.upper * scale.one;
    mpz_class root;
    mpz_sqrt(root.get_mpz_t(), hi.get_mpz_t());
    if (root * root < hi) ++root;
    norm.upper = std::move(root);
  }
  // conj(l) for the phase l = u / |u|.
  const ComplexInterval conj_phase{divide_by_positive(scale, u.re, norm), divide_by_positive(scale, u.im, norm).neg()};

  mpz_class upper_sum = 0;
  mpz_class lower_sum = 0;
  // For each real and imaginary part of the 16 phase-corrected entries, upper_sum adds the square
  // of the largest possible deviation and lower_sum the square of the smallest, bounding the
  // squared Frobenius distance from both sides.
  for (std::size_t i = 0; i < 16; ++i) {
    const ComplexInterval rotated = complex_interval_mul(conj_phase, entries[i], scale);
    for (const Interval& d : {rotated.re.sub(target[i].re), rotated.im.sub(target[i].im)}) {
      const mpz_class hi = d.magnitude();
      const mpz_class lo = min_abs(d);
      upper_sum += hi * hi;
      lower_sum += lo * lo;
    }
  }
  const Interval eps = Interval::from_f64(precision, epsilon);
  // A non-positive lower end of epsilon is clamped to 0 so that squaring it cannot give a positive
  // bound.
  const mpz_class eps_lo = sgn(eps.lower) > 0 ? mpz_class(eps.lower) : mpz_class(0);
  // Certified only when even the largest distance fits under the smallest epsilon; Refuted only
  // when even the smallest distance exceeds the largest epsilon; otherwise the intervals are too
  // wide to decide.
  if (upper_sum <= eps_lo * eps_lo) return ControlledVerdict::Certified;
  if (lower_sum > eps.upper * eps.upper) return ControlledVerdict::Refuted;
  return ControlledVerdict::Undecided;
}

Result<void, ControlledFailure> synthesize_controlled_rotation(const Gate& gate, std::span<const Gate> expansion,
                                                               double epsilon) {
  if (!is_controlled_rotation(gate.kind()) || gate.control() == gate.target()) {
    return controlled_failure(ControlledFailureKind::Input, "expected a controlled rotation");
  }
  // The exact operator does not depend on precision, so it is built once outside the loop.
  VORN_TRY(const ExactOperator op, expansion_operator(gate.control(), gate.target(), expansion));
  const Angle& angle = *gate.angle();

  std::uint64_t p = starting_certification_precision(angle, epsilon);
  for (;;) {
    // q is p capped at kMaxCertificationPrecision; once q is at the cap, every branch below
    // returns, so the loop ends.
    const std::uint64_t q = std::min(p, kMaxCertificationPrecision);
    Result<ControlledVerdict, ControlledFailure> verdict =
        certify_controlled_operator(gate.kind(), angle, op, q, epsilon);
    if (!verdict.ok()) {
      if (verdict.error().kind != ControlledFailureKind::Precision || q >= kMaxCertificationPrecision) {
        return failure(verdict.error());
      }
    } else {
      switch (verdict.value()) {
        case ControlledVerdict::Certified: return {};
        case ControlledVerdict::Refuted:
          return controlled_failure(ControlledFailureKind::Refused,
                                    "complete controlled operator failed certification");
        case ControlledVerdict::Undecided:
          if (q >= kMaxCertificationPrecision) {
            return controlled_failure(ControlledFailureKind::Refused,
                                      "complete controlled operator failed certification at the precision limit");
          }
          break;
      }
    }
    // Reached only on a Precision failure or an Undecided verdict below the cap; the next round
    // doubles q, e.g. 64, then 128, then 256, until the cap.
    p = 2 * q;
  }
}

}  // namespace vorn
