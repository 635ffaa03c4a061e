#pragma once
// The angle context and the builders of canonical angles.
//
// Every symbolic angle is built here and every exact angle produced by arithmetic passes through
// here to get its canonical form. The builders fold constants exactly, flatten, sort and merge
// sums, substitute known values of the elementary functions, check domains, and give every node
// its size measures and sign class. A context hash-conses nodes (equal expressions built in one
// context share one node) through a table of weak references, so it never keeps an expression
// alive and dropping it never invalidates an angle.
//
// All builders charge work to an AngleBudget and fail with an AngleError when a limit would be
// exceeded; a failure never leaves a partial node behind (nodes interned by earlier steps stay, as
// ordinary shared nodes). A context and its budgets belong to one thread at a time.
//
//   AngleContext ctx;
//   VORN_TRY(AngleBudget budget, admit_angle(ctx, a, b));   // checks the inputs, starts the work budget
//   auto sum = add_angles(ctx, a, b, budget);
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/fx_hash.h"
#include "symbolic_angle/angle.h"
#include "symbolic_angle/angle_error.h"
#include "symbolic_angle/expr_node.h"
#include "symbolic_angle/rational.h"

namespace vorn {

// Bit 0 of AngleContext::flags: charge value-size work against size_work.
inline constexpr std::uint64_t kChargeSizeWork = 1;
// The value-size budget of the contexts that run passes.
inline constexpr std::uint64_t kPassSizeWork = 4000000;

class AngleContext {
 public:
  // Default limits, no value-size charging (the reader's and the exporters' contexts).
  AngleContext() = default;
  explicit AngleContext(const ResourceLimits& limits) : limits(limits) {}
  // The context of a pass run, pipeline or chunk worker: value-size charging on, budget 4000000.
  static AngleContext for_passes() {
    AngleContext ctx;
    ctx.flags = kChargeSizeWork;
    ctx.size_work = kPassSizeWork;
    return ctx;
  }

  AngleContext(AngleContext&&) = default;
  AngleContext& operator=(AngleContext&&) = default;
  AngleContext(const AngleContext&) = delete;
  AngleContext& operator=(const AngleContext&) = delete;

  // Bit 0 (kChargeSizeWork): value-size work is charged. The other bits are always 0.
  std::uint64_t flags = 0;
  // Remaining value-size work; read only when charging is on.
  std::uint64_t size_work = 0;
  ResourceLimits limits{};
  // The OpenQASM reader's memo from parameter text to angle; the reader alone uses it.
  std::unordered_map<std::string, Angle, FxHashString, std::equal_to<>> param_memo;

  // Counters (saturating, except live_entries which is exact).
  std::uint64_t intern_hits() const noexcept { return intern_hits_; }
  std::uint64_t nodes_created() const noexcept { return nodes_created_; }
  std::uint64_t dead_removed() const noexcept { return dead_removed_; }
  std::uint64_t live_entries() const noexcept { return live_entries_; }
  // Keys currently in the intern table.
  std::size_t intern_keys() const noexcept { return interned_.size(); }

  // A fresh budget under this context's limits with the given remaining work.
  AngleBudget budget(std::uint64_t remaining_work) const { return AngleBudget::from_limits(limits, remaining_work); }

 private:
  friend struct ContextInternals;

  std::unordered_map<std::uint64_t, std::vector<WeakNodeRef>, FxHashU64> interned_;
  std::uint64_t intern_hits_ = 0;
  std::uint64_t nodes_created_ = 0;
  std::uint64_t dead_removed_ = 0;
  std::uint64_t live_entries_ = 0;
};

// ---- Admission and limits --------------------------------------------------------------------

// Charges value-size work for the inputs, checks them against the limits and returns the budget
// of one operation on them (remaining work = max_work minus the number of angles).
AngleResult<AngleBudget> admit_angle(AngleContext& ctx, const Angle& a);
AngleResult<AngleBudget> admit_angle(AngleContext& ctx, const Angle& a, const Angle& b);
// Bits, Depth, Nodes of x against the budget, then one unit of work.
Result<void, AngleError> check_angle_limits(AngleBudget& budget, const Angle& x);
// Value-size work of one or two angles, when the context charges it.
Result<void, AngleError> charge_size_work(AngleContext& ctx, const Angle& a);
Result<void, AngleError> charge_size_work(AngleContext& ctx, const Angle& a, const Angle& b);
// The value-size cost of one angle: 0 for an inline value (or one-node value) of at most 128
// bits, else node count x w^2 with w the number of 64-bit words of its bit size (saturating).
std::uint64_t size_work_cost(const Angle& a);

// ---- Interning -------------------------------------------------------------------------------

// The shared node of the payload: an equal live node of this context, or a new one.
AngleResult<Angle> intern_node(AngleContext& ctx, ExprKind payload, SignClass sign, AngleBudget& budget);
// The measures a node with this payload would have; Terms, Nodes or Depth when a count overflows
// or a sum/product holds more than max_terms entries.
AngleResult<NodeMeasures> node_measures(const ExprKind& payload, const AngleBudget& budget);

// ---- Conversions -----------------------------------------------------------------------------

// The canonical angle of r (pi clear) or r * pi (pi set).
AngleResult<Angle> angle_from_rational(AngleContext& ctx, const Rational& r, bool pi, AngleBudget& budget);
// The exact value of a rational-valued angle (inline rational, Float, Rational node), else none.
std::optional<Rational> angle_to_rational(const Angle& a);

// ---- Arithmetic ------------------------------------------------------------------------------

// c * x.
AngleResult<Angle> scale_angle(AngleContext& ctx, const Angle& x, const Rational& c, AngleBudget& budget);
// a + b.
AngleResult<Angle> add_angles(AngleContext& ctx, const Angle& a, const Angle& b, AngleBudget& budget);
// Appends c * x to `terms` as sum terms (sums are flattened, product coefficients pulled out).
Result<void, AngleError> push_scaled_terms(AngleContext& ctx, const Angle& x, const Rational& c,
                                           std::vector<SumTerm>& terms, AngleBudget& budget);
// The canonical angle of a sum of terms: sorted by atom fingerprint, equal atoms merged.
AngleResult<Angle> build_sum(AngleContext& ctx, std::vector<SumTerm> terms, AngleBudget& budget);
// x^e.
AngleResult<Angle> build_power(AngleContext& ctx, const Angle& x, std::int64_t e, AngleBudget& budget);
// f(x).
AngleResult<Angle> build_function(AngleContext& ctx, FunctionKind f, const Angle& x, AngleBudget& budget);
// -x when x is syntactically negative (negative constant, product with a negative coefficient,
// sum whose coefficients are all negative), else none.
AngleResult<std::optional<Angle>> negated_if_negative(AngleContext& ctx, const Angle& x, AngleBudget& budget);

enum class TrigMode : std::uint8_t { Sine = 0, Cosine = 1 };
// The sign class of sin x or cos x, as far as it follows from x alone.
AngleResult<SignClass> trig_sign(TrigMode mode, const Angle& x, AngleBudget& budget);

// -x and x / 2, each built in a fresh default context (no value-size charging).
AngleResult<Angle> negate_angle(const Angle& x);
AngleResult<Angle> halve_angle(const Angle& x);

// ---- Linear-combination accumulator ----------------------------------------------------------

// An exact linear combination k * pi/4 + sum of coefficient x atom, built up term by term under
// its own budget. k is taken modulo 8 (modulo 16 when wide).
class AngleAccumulator {
 public:
  using TermMap = std::unordered_map<Angle, Rational, AngleHash, AngleEqual>;

  AngleAccumulator(const AngleBudget& budget, bool wide) : budget_(budget), wide_(wide) {}
  // Under the context's limits, with max_work as its work.
  AngleAccumulator(const AngleContext& ctx, bool wide) : AngleAccumulator(ctx.budget(ctx.limits.max_work), wide) {}

  const TermMap& terms() const noexcept { return terms_; }
  std::uint64_t node_total() const noexcept { return node_total_; }
  const AngleBudget& budget() const noexcept { return budget_; }
  AngleBudget& budget() noexcept { return budget_; }
  std::uint8_t quarter_index() const noexcept { return quarter_; }
  bool wide() const noexcept { return wide_; }

  // The value as sum terms for build_sum: every (coefficient, atom) of the map, then
  // (k/4, pi) when k != 0. The order of the map entries is unspecified; build_sum sorts.
  std::vector<SumTerm> sum_terms() const;

 private:
  friend Result<void, AngleError> accumulate_angle_term(AngleAccumulator& acc, AngleContext& ctx, const Angle& x,
                                                        bool negate);
  TermMap terms_;
  std::uint64_t node_total_ = 0;
  AngleBudget budget_;
  std::uint8_t quarter_ = 0;
  bool wide_ = false;
};

// Adds x (or -x when negate is set) into the accumulator. On failure the accumulator is unchanged
// apart from the work charged.
Result<void, AngleError> accumulate_angle_term(AngleAccumulator& acc, AngleContext& ctx, const Angle& x, bool negate);

}  // namespace vorn
