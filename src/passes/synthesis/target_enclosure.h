#pragma once
// Interval enclosures of rotation targets: the angle reduced by whole periods and the rotation
// matrix diag(e^(-i t/2), e^(i t/2)) of the reduced angle t, at a chosen precision. Certified
// rotation synthesis compares exact Clifford+T operators against these.
#include <array>
#include <cstdint>
#include <string_view>

#include "interval/interval.h"
#include "symbolic_angle/angle.h"

namespace vorn {

// The largest interval precision certification works at.
inline constexpr std::uint64_t kMaxCertificationPrecision = 2048;

// Which rotation of an angle a is the target: rz(a), rz(a/2) or rz(-a/2). The halves let the
// pieces of a controlled rotation be asked for without building new angles.
enum class TargetForm : std::uint8_t { Angle = 0, Half = 1, NegatedHalf = 2 };

struct TargetEnclosure {
  IntervalScale scale;  // the precision p and its unit 2^p
  Interval pi;
  Interval angle;  // the reduced target angle t
  // diag(e^(-i t/2), e^(i t/2)), row by row; the off-diagonal entries are exact zeros.
  std::array<ComplexInterval, 4> matrix;
};

// The bit size of an angle's stored value: for inline pairs the larger bit length of |numerator|
// and denominator, for Floats the bit size of the exact dyadic value, for expressions the size
// stored in the node.
std::uint64_t angle_bit_size(const Angle& angle);

// The precision certification starts at for an angle and an error bound:
// max(bit size, 64) + ceil(-log2 min(epsilon, 1)) + 128, saturating.
std::uint64_t starting_certification_precision(const Angle& angle, double epsilon);

// The enclosure of `form` of `angle` at `precision`, reduced by whole multiples of
// period_multiple * pi (2 for plain rotations, 4 for controlled ones, whose operator changes when
// the angle moves by 2 pi). Fails with "symbolic evaluation resource limit" (precision above 2048,
// an expression of more than 4096 nodes or depth above 64), an evaluation failure, or a
// trigonometric failure.
Certified<TargetEnclosure> enclose_target(const Angle& angle, std::uint64_t precision, std::uint64_t period_multiple,
                                          TargetForm form);

// floor((lower + upper) / 2).
mpz_class interval_midpoint(const Interval& x);

// Failure texts of the interval trigonometry; certification retries these at higher precision.
bool is_trigonometric_failure(std::string_view text);

}  // namespace vorn
