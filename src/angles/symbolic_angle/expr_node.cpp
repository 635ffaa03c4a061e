/*
 * Keeps shared expression nodes alive and compares, hashes and views them for the rest of the
 * angle code. Each node carries a strong count, owned by Angles, and a weak count, owned by
 * WeakNodeRefs; the strong holders together also keep one weak unit, released when the last of
 * them goes. Dropping the last strong reference empties the payload at once, which releases the
 * children. The memory itself is freed only when the weak count also reaches zero. Equality,
 * sum-term order and the node hash compare children through angle_eq and fingerprints. angle_view
 * gives evaluation one tagged view of both inline and node angles.
 */
#include "symbolic_angle/expr_node.h"

#include <cstdlib>
#include <limits>

#include "support/fault.h"

namespace vorn {

namespace {

// A count that would pass this is a runaway leak; the process stops rather than wrap.
constexpr std::uint64_t kMaxRefCount = std::numeric_limits<std::int64_t>::max();

}  // namespace

namespace detail {

// Node construction, adoption into an Angle, and deletion go through these three helpers.
struct ExprNodeAccess {
  // upgrade takes its strong count before calling this, so the Angle built here owns that count.
  static Angle adopt(const ExprNode* node) noexcept { return Angle(node, Angle::AdoptNode{}); }
  static ExprNode* create(ExprKind kind, NodeMeasures measures, SignClass sign, std::uint64_t hash) {
    return new ExprNode(std::move(kind), measures, sign, hash);
  }
  static void destroy(const ExprNode* node) noexcept { delete node; }
};

void expr_node_acquire(const ExprNode* node) noexcept {
  // Relaxed order is enough because the caller already holds a reference, so the node cannot be
  // freed during the increment. Abort happens before the count could ever wrap.
  const std::uint64_t old = node->strong_.fetch_add(1, std::memory_order_relaxed);
  if (old >= kMaxRefCount) std::abort();
}

void expr_node_release(const ExprNode* node) noexcept {
  // Each decrement is a release and the last holder adds an acquire fence. This makes every write
  // made through other references happen before the payload is torn down.
  if (node->strong_.fetch_sub(1, std::memory_order_release) != 1) return;
  std::atomic_thread_fence(std::memory_order_acquire);
  // The payload goes now (releasing the children); the memory stays until the intern tables
  // that still list the node have dropped their weak references.
  node->kind_.emplace<RationalExpr>();
  // This gives up the weak unit owned by the strong holders. If no WeakNodeRef remains, the node
  // is deleted here; otherwise the last reset deletes it.
  if (node->weak_.fetch_sub(1, std::memory_order_release) == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    ExprNodeAccess::destroy(node);
  }
}

}  // namespace detail

// ---- Weak references -----------------------------------------------------------------------------

WeakNodeRef::WeakNodeRef(const Angle& expr_angle) : node_(expr_angle.node()) {
  // Only expression angles have a node; inline rationals, pi multiples and floats cannot be weakly
  // referenced.
  if (node_ == nullptr) internal_fault("weak reference to an angle that is not an expression");
  if (node_->weak_.fetch_add(1, std::memory_order_relaxed) >= kMaxRefCount) std::abort();
}

WeakNodeRef::WeakNodeRef(const WeakNodeRef& other) noexcept : node_(other.node_) {
  if (node_ != nullptr && node_->weak_.fetch_add(1, std::memory_order_relaxed) >= kMaxRefCount) {
    std::abort();
  }
}

// The copy takes the new count before reset drops the old one. Without this order, when both refer
// to the same node and this reference holds the last weak unit, reset would free the node before
// the copy could count it.
WeakNodeRef& WeakNodeRef::operator=(const WeakNodeRef& other) noexcept {
  if (this != &other) {
    WeakNodeRef copy(other);
    reset();
    node_ = copy.node_;
    copy.node_ = nullptr;
  }
  return *this;
}

// Moving hands over the count without touching either node's atomics.
WeakNodeRef& WeakNodeRef::operator=(WeakNodeRef&& other) noexcept {
  if (this != &other) {
    reset();
    node_ = other.node_;
    other.node_ = nullptr;
  }
  return *this;
}

WeakNodeRef::~WeakNodeRef() { reset(); }

// node_ is cleared before the decrement, so this object never points at memory that the decrement
// may free.
void WeakNodeRef::reset() noexcept {
  if (node_ == nullptr) return;
  const ExprNode* node = node_;
  node_ = nullptr;
  if (node->weak_.fetch_sub(1, std::memory_order_release) == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    detail::ExprNodeAccess::destroy(node);
  }
}

// Returns an Angle only while the strong count is nonzero. At zero the payload is already emptied
// and must not be revived.
std::optional<Angle> WeakNodeRef::upgrade() const noexcept {
  if (node_ == nullptr) return std::nullopt;
  std::uint64_t n = node_->strong_.load(std::memory_order_relaxed);
  while (n != 0) {
    if (n >= kMaxRefCount) std::abort();
    // On failure, including a spurious one, n is reloaded with the current count and the loop
    // retries. The acquire on success pairs with the release decrements.
    if (node_->strong_.compare_exchange_weak(n, n + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return detail::ExprNodeAccess::adopt(node_);
    }
  }
  return std::nullopt;
}

// Only a snapshot: other threads may drop the last strong reference immediately afterwards.
// upgrade is the way to actually use the node.
bool WeakNodeRef::expired() const noexcept {
  return node_ == nullptr || node_->strong_.load(std::memory_order_acquire) == 0;
}

Angle make_expr_node(ExprKind kind, NodeMeasures measures, SignClass sign, std::uint64_t hash) {
  return detail::ExprNodeAccess::adopt(detail::ExprNodeAccess::create(std::move(kind), measures, sign, hash));
}

// ---- Structural equality and order -----------------------------------------------------------------

bool expr_kind_eq(const ExprKind& a, const ExprKind& b) {
  // Past this check both sides hold the same alternative, so the std::get calls on b below cannot
  // fail.
  if (a.index() != b.index()) return false;
  switch (expr_kind_class(a)) {
    case AngleClass::Rational: return rational_eq(std::get<RationalExpr>(a).value, std::get<RationalExpr>(b).value);
    case AngleClass::PiMultiple:
      return rational_eq(std::get<PiMultipleExpr>(a).coefficient, std::get<PiMultipleExpr>(b).coefficient);
    case AngleClass::Sum: {
      const auto& ta = std::get<SumExpr>(a).terms;
      const auto& tb = std::get<SumExpr>(b).terms;
      if (ta.size() != tb.size()) return false;
      // Terms are compared position by position, so the same terms stored in a different order are
      // unequal.
      for (std::size_t i = 0; i < ta.size(); ++i) {
        if (!rational_eq(ta[i].coefficient, tb[i].coefficient)) return false;
        if (!angle_eq(ta[i].atom, tb[i].atom)) return false;
      }
      return true;
    }
    case AngleClass::Product: {
      const auto& pa = std::get<ProductExpr>(a);
      const auto& pb = std::get<ProductExpr>(b);
      if (!rational_eq(pa.coefficient, pb.coefficient)) return false;
      if (pa.factors.size() != pb.factors.size()) return false;
      for (std::size_t i = 0; i < pa.factors.size(); ++i) {
        if (!angle_eq(pa.factors[i], pb.factors[i])) return false;
      }
      return true;
    }
    case AngleClass::Quotient: {
      const auto& qa = std::get<QuotientExpr>(a);
      const auto& qb = std::get<QuotientExpr>(b);
      return angle_eq(qa.numerator, qb.numerator) && angle_eq(qa.denominator, qb.denominator);
    }
    case AngleClass::Power: {
      const auto& pa = std::get<PowerExpr>(a);
      const auto& pb = std::get<PowerExpr>(b);
      return pa.exponent == pb.exponent && angle_eq(pa.base, pb.base);
    }
    case AngleClass::Function: {
      const auto& fa = std::get<FunctionExpr>(a);
      const auto& fb = std::get<FunctionExpr>(b);
      return fa.function == fb.function && angle_eq(fa.argument, fb.argument);
    }
  }
  // Reached only for a class value outside the enumeration.
  return false;
}

// Lexicographic over positions, comparing the coefficient first and then the atom. A proper prefix
// sorts first, so [(1, a)] comes before [(1, a), (2, b)]. Atoms are ordered by fingerprint, so
// distinct atoms with equal fingerprints tie, which is why the result is a weak ordering.
std::weak_ordering cmp_sum_terms(std::span<const SumTerm> a, std::span<const SumTerm> b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = rational_cmp(a[i].coefficient, b[i].coefficient); c != 0) return c;
    if (auto c = cmp_angle_by_fingerprint(a[i].atom, b[i].atom); c != 0) return c;
  }
  return a.size() <=> b.size();
}

// ---- Fingerprints --------------------------------------------------------------------------------

std::uint64_t node_key_hash(const ExprKind& kind) {
  // Rationals and pi multiples hash only their rational, under the seeds 0 and kFxMultiplier.
  // Every other kind seeds from its variant index, so a quotient and a power over the same
  // children start from different states. Children enter only through angle_fingerprint.
  const std::uint64_t d = kind.index();
  switch (expr_kind_class(kind)) {
    case AngleClass::Rational: {
      FxHasher h(0);
      hash_rational(std::get<RationalExpr>(kind).value, h);
      return h.finish();
    }
    case AngleClass::PiMultiple: {
      FxHasher h(kFxMultiplier);
      hash_rational(std::get<PiMultipleExpr>(kind).coefficient, h);
      return h.finish();
    }
    default: break;
  }
  FxHasher h(d * kFxMultiplier + 2 * kFxMultiplier * kFxMultiplier);
  switch (expr_kind_class(kind)) {
    case AngleClass::Sum: {
      const auto& terms = std::get<SumExpr>(kind).terms;
      // The term count is mixed in before the terms, separating lists that differ only in length.
      h.add(terms.size());
      for (const SumTerm& t : terms) {
        hash_rational(t.coefficient, h);
        h.add(angle_fingerprint(t.atom));
      }
      break;
    }
    case AngleClass::Product: {
      const auto& p = std::get<ProductExpr>(kind);
      hash_rational(p.coefficient, h);
      h.add(p.factors.size());
      for (const Angle& f : p.factors) h.add(angle_fingerprint(f));
      break;
    }
    case AngleClass::Quotient: {
      const auto& q = std::get<QuotientExpr>(kind);
      h.add(angle_fingerprint(q.numerator));
      h.add(angle_fingerprint(q.denominator));
      break;
    }
    case AngleClass::Power: {
      const auto& p = std::get<PowerExpr>(kind);
      h.add(angle_fingerprint(p.base));
      // The signed-to-unsigned conversion keeps the bit pattern, so negative exponents hash
      // distinctly from positive ones.
      h.add(static_cast<std::uint64_t>(p.exponent));
      break;
    }
    case AngleClass::Function: {
      const auto& f = std::get<FunctionExpr>(kind);
      h.add(static_cast<std::uint64_t>(f.function));
      h.add(angle_fingerprint(f.argument));
      break;
    }
    default: break;
  }
  return h.finish();
}

// ---- Views -----------------------------------------------------------------------------------------

AngleView angle_view(const Angle& a) {
  // Inline angles are viewed without any node. A float angle is viewed as the rational that
  // rational_from_f64 gives for its value, so it evaluates like a rational.
  switch (a.tag()) {
    case Angle::Tag::Rational: return RationalView{Rational::from_reduced(a.numerator(), a.denominator())};
    case Angle::Tag::PiMultiple: return PiMultipleView{Rational::from_reduced(a.numerator(), a.denominator())};
    case Angle::Tag::Float: return RationalView{rational_from_f64(a.float_value())};
    case Angle::Tag::Expr: break;
  }
  // Only the Expr tag reaches this point, so node() refers to a node.
  const ExprKind& kind = a.node()->kind();
  switch (expr_kind_class(kind)) {
    case AngleClass::Rational: return RationalView{std::get<RationalExpr>(kind).value};
    case AngleClass::PiMultiple: return PiMultipleView{std::get<PiMultipleExpr>(kind).coefficient};
    case AngleClass::Sum: return SumView{std::get<SumExpr>(kind).terms};
    case AngleClass::Product: {
      const auto& p = std::get<ProductExpr>(kind);
      return ProductView{p.coefficient, p.factors};
    }
    case AngleClass::Quotient: {
      const auto& q = std::get<QuotientExpr>(kind);
      return QuotientView{q.numerator, q.denominator};
    }
    case AngleClass::Power: {
      const auto& p = std::get<PowerExpr>(kind);
      return PowerView{p.base, p.exponent};
    }
    case AngleClass::Function: {
      const auto& f = std::get<FunctionExpr>(kind);
      return FunctionView{f.function, f.argument};
    }
  }
  // Reached only for a class value outside the enumeration.
  internal_fault("expression kind out of range");
}

}  // namespace vorn
