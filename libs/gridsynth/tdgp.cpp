#include "gridsynth/tdgp.h"

#include <cstdint>
#include <utility>

#include "gridsynth/common/fault.h"
#include "gridsynth/common/math.h"
#include "gridsynth/ring/z_omega.h"
#include "gridsynth/ring/z_root_two.h"

namespace gridsynth {

namespace {

DOmega apply_to_domega(const GridOp& g, const DOmega& z) { return DOmega(z.k(), g.apply_zomega(z.u())); }

// |u|² = ū·u exactly.
DRootTwo squared_modulus(const DOmega& u) {
  const DOmega& conj = u.conj();
  return DOmega(u.k() + conj.k(), ZOmega::mul(conj.u(), u.u())).to_droottwo();
}

bool within_scale(const DOmega& u, const ZRootTwo& scale) {
  return DRootTwo::compare(squared_modulus(u), DRootTwo(0, scale)) <= 0;
}

// Re(v̄·v), the quadratic coefficient of the chord along direction v.
Real chord_quadratic(const DOmega& v) { return DOmega::mul(v.conj(), v).real_part(); }

// The chord of the disk |z|² <= scale along p + t·v; a2 is chord_quadratic(v).
std::optional<RealInterval> disk_chord(const ZRootTwo& scale, const DOmega& p, const DOmega& v, const Real& a2) {
  const DOmega b1 = DOmega::mul(v.conj(), p).mul_int(2);
  const DOmega c0 = DOmega::add(DOmega::mul(p.conj(), p), DOmega(0, ZOmega::from_zroottwo(scale)).neg());
  std::optional<std::pair<Real, Real>> roots = region_arith(a2, b1.real_part(), c0.real_part());
  if (!roots) return std::nullopt;
  return RealInterval{std::move(roots->first), std::move(roots->second)};
}

// The ten-thousandth of the width on each side keeps boundary points of the boxes inside after
// rounding.
RealInterval widen_y(const RealInterval& y) {
  const Real d = (y.width() / Real::from_int(10000L)).rounded();
  return RealInterval{(y.lo - d).rounded(), (y.hi + d).rounded()};
}

std::int64_t checked_difference(std::int64_t x, std::int64_t y) {
  std::int64_t out;
  if (__builtin_sub_overflow(x, y, &out)) internal_error("exponent overflow");
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Candidate filters

bool disk_region_contains(const DiskRegion& b, const DOmega& u) { return within_scale(u, b.scale); }

bool epsilon_region_contains(const EpsilonRegion& a, const DOmega& u) {
  if (!within_scale(u, a.scale)) return false;
  const Real s = ((a.z_x * u.real_part()).rounded() + (a.z_y * u.imag_part()).rounded()).rounded();
  return s >= a.centre_distance;
}

std::optional<RealInterval> disk_region_intersect_line(const DiskRegion& b, const DOmega& p, const DOmega& v) {
  return disk_chord(b.scale, p, v, chord_quadratic(v));
}

namespace {

// A search meets the same direction v for every β of a level, so this part is computed once.
EpsilonDirection epsilon_direction(const EpsilonRegion& a, const DOmega& v) {
  return EpsilonDirection{chord_quadratic(v),
                          ((a.z_x * v.real_part()).rounded() + (a.z_y * v.imag_part()).rounded()).rounded()};
}

std::optional<RealInterval> epsilon_chord(const EpsilonRegion& a, const DOmega& p, const DOmega& v,
                                          const EpsilonDirection& direction) {
  std::optional<RealInterval> chord = disk_chord(a.scale, p, v, direction.a2);
  if (!chord) return std::nullopt;
  // Clip by z_x·Re z + z_y·Im z >= centre_distance along p + t·v: vd·t >= rhs.
  const Real& vd = direction.vd;
  const Real rhs =
      ((a.centre_distance - (a.z_x * p.real_part()).rounded()).rounded() - (a.z_y * p.imag_part()).rounded()).rounded();
  const Real zero = Real::from_int(0L);
  if (vd < zero) {
    Real bound = (rhs / vd).rounded();
    if (chord->hi < bound) return chord;
    return RealInterval{std::move(chord->lo), std::move(bound)};
  }
  if (vd.is_zero()) {
    if (rhs <= zero) return chord;
    return std::nullopt;
  }
  Real bound = (rhs / vd).rounded();
  if (chord->lo <= bound) return RealInterval{std::move(bound), std::move(chord->hi)};
  return chord;
}

}  // namespace

std::optional<RealInterval> epsilon_region_intersect_line(const EpsilonRegion& a, const DOmega& p, const DOmega& v) {
  return epsilon_chord(a, p, v, epsilon_direction(a, v));
}

// ---------------------------------------------------------------------------------------------
// Candidates of one β

TdgpBetaCandidates::TdgpBetaCandidates(ParityOdgpSolutions t_stream, DRootTwo dx, DRootTwo alpha0, DRootTwo beta,
                                       std::int64_t k)
    : t_stream_(std::move(t_stream)), dx_(std::move(dx)), alpha0_(std::move(alpha0)), beta_(std::move(beta)), k_(k) {}

std::optional<DOmega> TdgpBetaCandidates::next_point(const GridOp& g_inverse) {
  std::optional<DRootTwo> t = t_stream_.next();
  if (!t) return std::nullopt;
  const DRootTwo alpha = DRootTwo::add(DRootTwo::mul(*t, dx_), alpha0_);
  return apply_to_domega(g_inverse, DOmega::from_droottwo_pair(alpha, beta_, k_));
}

// ---------------------------------------------------------------------------------------------
// The stream of one level

TdgpCandidateStream::TdgpCandidateStream(ScaledOdgpSolutions y_stream, const EpsilonRegion& a, const DiskRegion& b,
                                         GridOp g_inverse, DRootTwo alpha0, DOmega unit_step, std::int64_t k,
                                         Deadline deadline)
    : y_stream_(std::move(y_stream)),
      a_(&a),
      b_(&b),
      g_inverse_(std::move(g_inverse)),
      alpha0_(std::move(alpha0)),
      dx_(k, ZRootTwo(1, 0)),
      unit_step_conj_(unit_step.conj_sq2()),
      unit_step_(std::move(unit_step)),
      a_direction_(epsilon_direction(a, unit_step_)),
      b_quadratic_(chord_quadratic(unit_step_conj_)),
      k_(k),
      deadline_(deadline) {}

std::optional<TdgpBetaCandidates> TdgpCandidateStream::start_beta(const DRootTwo& beta) {
  // The line α0 + t/√2^k + iβ in the upright frame, mapped back to the regions' frame.
  // The direction of the line is the unit step, the same for every β.
  const DOmega z0 = apply_to_domega(g_inverse_, DOmega::from_droottwo_pair(alpha0_, beta, k_ + 1));
  std::optional<RealInterval> t_a = epsilon_chord(*a_, z0, unit_step_, a_direction_);
  std::optional<RealInterval> t_b = disk_chord(b_->scale, z0.conj_sq2(), unit_step_conj_, b_quadratic_);
  if (!t_a || !t_b) return std::nullopt;

  // α = α0 + t/√2^k must have the parity class of β at exponent k + 1 for α + iβ to be divisible
  // down to exponent k.
  const DRootTwo diff = DRootTwo::sub(beta, alpha0_);
  const std::int64_t parity_k = checked_difference(diff.k, k_);
  if (parity_k < 0) internal_error("ValueError");
  const DRootTwo parity(parity_k, diff.x);

  // Each interval is widened by the amount computed from the other one.
  const Real f_a = fatten_amount(k_, *t_a);
  const Real f_b = fatten_amount(k_, *t_b);
  const RealInterval t_a_wide{(t_a->lo - f_b).rounded(), (t_a->hi + f_b).rounded()};
  const RealInterval t_b_wide{(t_b->lo - f_a).rounded(), (t_b->hi + f_a).rounded()};
  return TdgpBetaCandidates(solve_scaled_ODGP_with_parity(t_a_wide, t_b_wide, 1, parity, deadline_), dx_, alpha0_, beta,
                            k_);
}

std::optional<DOmega> TdgpCandidateStream::next() {
  for (;;) {
    if (current_) {
      while (std::optional<DOmega> u = current_->next_point(g_inverse_)) {
        if (!epsilon_region_contains(*a_, *u)) continue;
        if (!disk_region_contains(*b_, u->conj_sq2())) continue;
        return u;
      }
      current_.reset();
    }
    std::optional<DRootTwo> beta = y_stream_.next();
    if (!beta) return std::nullopt;
    current_ = start_beta(*beta);
  }
}

std::optional<TdgpCandidateStream> solve_TDGP(const EpsilonRegion& a, const DiskRegion& b, const GridOp& g,
                                              const BoundingBox& box_a, const BoundingBox& box_b, std::int64_t k,
                                              bool /*verbose*/, Deadline deadline) {
  if (k == INT64_MAX) internal_error("exponent overflow");
  std::optional<DRootTwo> alpha0 = first_scaled_ODGP_solution(box_a.x, box_b.x, k + 1, deadline);
  if (!alpha0) return std::nullopt;
  if (k < 0) internal_error("ValueError");
  std::optional<GridOp> g_inverse = g.inverse();
  if (!g_inverse) internal_error("called `Option::unwrap()` on a `None` value");
  const DRootTwo dx(k, ZRootTwo(1, 0));
  DOmega unit_step = apply_to_domega(*g_inverse, DOmega::from_droottwo_pair(dx, DRootTwo(), k));
  ScaledOdgpSolutions y_stream = solve_scaled_ODGP(widen_y(box_a.y), widen_y(box_b.y), k + 1, deadline);
  return TdgpCandidateStream(std::move(y_stream), a, b, std::move(*g_inverse), std::move(*alpha0), std::move(unit_step),
                             k, deadline);
}

}  // namespace gridsynth
