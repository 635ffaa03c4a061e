#pragma once
// The one-dimensional grid problem: all x = a + b√2 in Z[√2] with x in a closed interval I and
// its √2-conjugate x• = a − b√2 in a closed interval J. Solutions are streamed lazily, and the
// order of every stream is fixed: the two-dimensional solver takes the first candidate that
// works, so a different order would change the synthesised word.
//
// Core order: the problem is shifted near the origin and rescaled by a power of λ = 1 + √2 until
// width(J) lies in [1, λ); then a runs upwards over the rescaled frame and, for each a, b runs
// upwards. Candidates that satisfy the J condition but not the I condition are dropped by a final
// exact-order test against the unshifted intervals.
//
// Every stream may be given a deadline: once it has passed, the stream ends as if exhausted (the
// clock is read every few steps of the enumeration). A caller that gives one tells the two ends
// apart by asking the deadline.
#include <gmpxx.h>

#include <cstdint>
#include <optional>

#include "gridsynth/common/deadline.h"
#include "gridsynth/common/ellipse.h"
#include "gridsynth/common/real.h"
#include "gridsynth/ring/d_root_two.h"
#include "gridsynth/ring/z_root_two.h"

namespace gridsynth {

// The core enumeration of a problem near the origin (no final interval test). Either empty, or
// the ascending walk over a and, for each a, over b, optionally yielding √2-conjugates (the
// problem with I and J swapped when only J has zero width).
class OdgpCore {
 public:
  // Solves the problem for I and J as given; an interval with lo > hi gives an empty stream.
  static OdgpCore solve(const RealInterval& i, const RealInterval& j);

  std::optional<ZRootTwo> next();

 private:
  OdgpCore() = default;

  bool conjugate_ = false;
  bool outer_done_ = true;
  mpz_class a_;       // next a of the outer range
  mpz_class a_last_;  // its inclusive end
  Real j_lo_;         // the rescaled J
  Real j_hi_;
  Real sqrt2_;
  ZRootTwo unscale_;  // λ^(−n)
  bool inner_active_ = false;
  mpz_class inner_a_;
  mpz_class b_;       // next b of the inner range
  mpz_class b_last_;  // its inclusive end
};

// The stream of solve_ODGP: core solutions shifted back and tested against I and J.
class OdgpSolutions {
 public:
  OdgpSolutions(OdgpCore core, ZRootTwo shift, RealInterval i, RealInterval j, Deadline deadline);

  std::optional<ZRootTwo> next();

 private:
  OdgpCore core_;
  ZRootTwo shift_;
  RealInterval i_;
  RealInterval j_;
  DeadlineWatch deadline_;
};

// Solutions x/√2^k (DRootTwo at exponent k).
class ScaledOdgpSolutions {
 public:
  ScaledOdgpSolutions(OdgpSolutions inner, std::int64_t k);

  std::optional<DRootTwo> next();

 private:
  OdgpSolutions inner_;
  std::int64_t k_;
};

// Scaled solutions restricted to one parity class: each is a solution at exponent k − 1 plus
// the offset (0, or 1/√2^k).
class ParityOdgpSolutions {
 public:
  ParityOdgpSolutions(ScaledOdgpSolutions inner, DRootTwo offset);

  std::optional<DRootTwo> next();

 private:
  ScaledOdgpSolutions inner_;
  DRootTwo offset_;
};

// x in I and x• in J, for x in Z[√2].
OdgpSolutions solve_ODGP(const RealInterval& i, const RealInterval& j, Deadline deadline = {});

// x/√2^k in I and its √2-conjugate in J: the problem for √2^k·I and (−√2)^k·J, each solution
// written as a DRootTwo at exponent k.
ScaledOdgpSolutions solve_scaled_ODGP(const RealInterval& i, const RealInterval& j, std::int64_t k,
                                      Deadline deadline = {});

// The first element of solve_scaled_ODGP(I, J, k), if any.
std::optional<DRootTwo> first_scaled_ODGP_solution(const RealInterval& i, const RealInterval& j, std::int64_t k,
                                                   Deadline deadline = {});

// The solutions of solve_scaled_ODGP(I, J, k) whose numerator at exponent k has an integer part
// of the same parity as beta's numerator written at exponent k. The elements are not all written
// at exponent k (an even class comes out at exponent k − 1). An odd class with k < 0 is the fault
// "ValueError".
ParityOdgpSolutions solve_scaled_ODGP_with_parity(const RealInterval& i, const RealInterval& j, std::int64_t k,
                                                  const DRootTwo& beta, Deadline deadline = {});

}  // namespace gridsynth
