#pragma once
// The two-dimensional grid problem at one denominator exponent k: the candidates u in D[ω],
// written at exponent k, with u in region A (the epsilon region) and u• (the √2-conjugate) in
// region B (the disk). It is solved in the upright frame of a grid operator G: a point of that
// frame is α + iβ with α, β in D[√2] at exponent k + 1; β runs over a one-dimensional problem on
// the (slightly widened) y sides of the two bounding boxes, and for each β the admissible α lie
// on a line whose intersections with the two regions give a one-dimensional problem in a step
// parameter t. Every candidate is mapped back by G⁻¹ and tested exactly against both regions.
//
// Candidates come β by β in the order of the β stream and, within one β, in the order of its t
// stream; everything is lazy. With a deadline, every grid problem of a level ends once it has
// passed, and the level's stream with them (see odgp.h).
#include <cstdint>
#include <optional>

#include "gridsynth/common/deadline.h"
#include "gridsynth/common/ellipse.h"
#include "gridsynth/grid_op.h"
#include "gridsynth/odgp.h"
#include "gridsynth/regions.h"
#include "gridsynth/ring/d_omega.h"
#include "gridsynth/ring/d_root_two.h"

namespace gridsynth {

// Candidate filters. |u|² <= scale is decided exactly in D[√2] (equality accepted).
bool disk_region_contains(const DiskRegion& b, const DOmega& u);
// |u|² <= scale exactly, and then z_x·Re u + z_y·Im u >= centre_distance (equality accepted).
bool epsilon_region_contains(const EpsilonRegion& a, const DOmega& u);
// The parameters t with p + t·v inside the disk |z|² <= scale: the roots of
// |v|²t² + 2·Re(v̄p)·t + (|p|² − scale), absent when the line misses the disk.
std::optional<RealInterval> disk_region_intersect_line(const DiskRegion& b, const DOmega& p, const DOmega& v);
// The disk chord of region A's scale, clipped by A's half-plane along the line. The clipped
// interval may come out with lo > hi (the one-dimensional solver then yields nothing); absent
// when the line misses the disk, or runs parallel to the half-plane boundary outside it.
std::optional<RealInterval> epsilon_region_intersect_line(const EpsilonRegion& a, const DOmega& p, const DOmega& v);

// The candidates of one β: the points α0 + t/√2^k + iβ over the t stream, mapped back by G⁻¹.
class TdgpBetaCandidates {
 public:
  TdgpBetaCandidates(ParityOdgpSolutions t_stream, DRootTwo dx, DRootTwo alpha0, DRootTwo beta, std::int64_t k);

  // The next point G⁻¹(α + iβ) before the region tests.
  std::optional<DOmega> next_point(const GridOp& g_inverse);

 private:
  ParityOdgpSolutions t_stream_;
  DRootTwo dx_;
  DRootTwo alpha0_;
  DRootTwo beta_;
  std::int64_t k_;
};

// The lazy candidate stream of one level k. It refers to the regions and to G⁻¹ taken from the
// caller's G, so the regions must outlive the stream.
// What the epsilon region's chord along p + t·v needs of the direction v alone: Re(v̄·v) and
// z_x·Re v + z_y·Im v.
struct EpsilonDirection {
  Real a2;
  Real vd;
};

class TdgpCandidateStream {
 public:
  TdgpCandidateStream(ScaledOdgpSolutions y_stream, const EpsilonRegion& a, const DiskRegion& b, GridOp g_inverse,
                      DRootTwo alpha0, DOmega unit_step, std::int64_t k, Deadline deadline);

  // The next candidate u at exponent k inside both regions; none once the stream is exhausted.
  std::optional<DOmega> next();

 private:
  // The candidates of the next β of the y stream (none when that β's line misses a region).
  std::optional<TdgpBetaCandidates> start_beta(const DRootTwo& beta);

  ScaledOdgpSolutions y_stream_;
  const EpsilonRegion* a_;
  const DiskRegion* b_;
  GridOp g_inverse_;
  DRootTwo alpha0_;
  DRootTwo dx_;
  DOmega unit_step_conj_;
  // The direction of every β's line (G⁻¹ applied to 1/√2^k) and what the two chords need of it.
  DOmega unit_step_;
  EpsilonDirection a_direction_;
  Real b_quadratic_;
  std::int64_t k_;
  Deadline deadline_;
  std::optional<TdgpBetaCandidates> current_;
};

// None when the x problem (the x sides of the two boxes at exponent k + 1) has no solution: no
// candidate exists at this k (or the deadline passed before one was found). Otherwise the
// candidate stream; no β is examined before the first next(). Faults: k < 0 is "ValueError"; a G
// without inverse is "called `Option::unwrap()` on a `None` value". `verbose` is accepted and not
// used.
std::optional<TdgpCandidateStream> solve_TDGP(const EpsilonRegion& a, const DiskRegion& b, const GridOp& g,
                                              const BoundingBox& box_a, const BoundingBox& box_b, std::int64_t k,
                                              bool verbose, Deadline deadline = {});

}  // namespace gridsynth
