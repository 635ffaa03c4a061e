#pragma once
// Shared fixtures of the grid-problem and upright-reduction tests: short constructors for reals
// and intervals, and the two search regions built from their definition (so these tests need
// nothing from the search itself).
#include <gmpxx.h>
#include <mpfr.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "gridsynth/common/ellipse.h"
#include "gridsynth/common/math.h"
#include "gridsynth/common/real.h"
#include "gridsynth/regions.h"
#include "gridsynth/ring/z_root_two.h"
#include "gridsynth_real_testing.h"

namespace gridsynth::grid_fixtures {

using testing_support::PrecisionScope;
using testing_support::real;

inline RealInterval interval(double lo, double hi) { return RealInterval{real(lo), real(hi)}; }
inline Real exact_ratio(long n, long d) { return Real::from_ratio(mpz_class(n), mpz_class(d), get_precision()); }

template <class Stream>
auto drain(Stream&& stream) {
  std::vector<std::decay_t<decltype(*stream.next())>> out;
  while (auto x = stream.next()) out.push_back(std::move(*x));
  return out;
}

inline bool inside(const Real& x, const RealInterval& i) { return i.lo <= x && x <= i.hi; }

inline std::string text(const ZRootTwo& x) { return x.a.get_str() + "+" + x.b.get_str() + "r2"; }

// ---------------------------------------------------------------------------------------------
// Regions

inline Real mpfr_trig(double angle, bool cosine) {
  mpfr_t x;
  mpfr_init2(x, static_cast<mpfr_prec_t>(get_precision()));
  mpfr_set_d(x, angle, MPFR_RNDN);
  if (cosine) {
    mpfr_cos(x, x, MPFR_RNDN);
  } else {
    mpfr_sin(x, x, MPFR_RNDN);
  }
  Real out = Real::from_mpfr(x, get_precision());
  mpfr_clear(x);
  return out;
}

// |z|² <= s and z_x·Re z + z_y·Im z >= √(1 − ε²/4)·√s, enclosed by the ellipse with semi-axes
// √s·ε²/8 along (z_x, z_y) and √s·ε/2 across, centred at distance √(1 − ε²/4)·√s.
inline EpsilonRegion make_epsilon_region(double theta, double epsilon, const ZRootTwo& scale) {
  const Real s = scale.to_real();
  const Real eps = real(epsilon);
  const Real one = Real::from_int(1L);
  const Real c = sqrt_real(one - eps * eps / 4L) * sqrt_real(s);
  const Real zx = mpfr_trig(-theta / 2, true);
  const Real zy = mpfr_trig(-theta / 2, false);
  const Real m_along = Real::from_int(64L) / eps.powi(4) / s;
  const Real m_across = Real::from_int(4L) / eps.powi(2) / s;
  const Real off = zx * zy * (m_along - m_across);
  Ellipse e{{zx * zx * m_along + zy * zy * m_across, off, off, zy * zy * m_along + zx * zx * m_across},
            Point{c * zx, c * zy}};
  return EpsilonRegion{std::move(e), real(theta), eps, scale, c, zx, zy};
}

inline DiskRegion make_disk_region(const ZRootTwo& scale) {
  const Real inv = Real::from_int(1L) / scale.to_real();
  return DiskRegion{Ellipse{{inv, Real::from_int(0L), Real::from_int(0L), inv}, Point{Real(), Real()}}, scale};
}

}  // namespace gridsynth::grid_fixtures
