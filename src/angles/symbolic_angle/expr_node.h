#pragma once
// Expression nodes: the shared, interned form of symbolic angles (Angle tag 3).
//
// A node holds its payload (an ExprKind), its size measures, its sign class and its fingerprint.
// Nodes are immutable once built and are only built by intern_node (context.h), which shares
// structurally equal nodes within one AngleContext. They carry an atomic strong count (one per
// Angle that refers to them) and an atomic weak count (one per intern-table entry, plus one held
// jointly by the strong references). When the last strong reference goes, the payload is
// released (and with it the node's children); the memory goes with the last weak reference.
#include <atomic>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "symbolic_angle/angle.h"
#include "symbolic_angle/rational.h"

namespace vorn {

// One term of a sum: coefficient x atom.
struct SumTerm {
  Rational coefficient;
  Angle atom;
};

// Node payloads, in the order of their kind index (AngleClass).
struct RationalExpr {
  Rational value;
};
struct PiMultipleExpr {
  Rational coefficient;  // of pi
};
struct SumExpr {
  std::vector<SumTerm> terms;
};
struct ProductExpr {
  Rational coefficient;
  std::vector<Angle> factors;
};
struct QuotientExpr {
  Angle numerator;
  Angle denominator;
};
struct PowerExpr {
  Angle base;
  std::int64_t exponent = 0;
};
struct FunctionExpr {
  Angle argument;
  FunctionKind function = FunctionKind::Sin;
};

using ExprKind =
    std::variant<RationalExpr, PiMultipleExpr, SumExpr, ProductExpr, QuotientExpr, PowerExpr, FunctionExpr>;

inline AngleClass expr_kind_class(const ExprKind& kind) { return static_cast<AngleClass>(kind.index()); }

// Size measures stored in a node.
struct NodeMeasures {
  std::uint64_t node_count = 1;
  std::uint64_t depth = 1;
  std::uint64_t bit_size = 0;
};

class ExprNode {
 public:
  ExprNode(const ExprNode&) = delete;
  ExprNode& operator=(const ExprNode&) = delete;

  const ExprKind& kind() const noexcept { return kind_; }
  AngleClass kind_class() const noexcept { return expr_kind_class(kind_); }
  // The payload of one kind, or nullptr.
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&kind_);
  }

  std::uint64_t node_count() const noexcept { return measures_.node_count; }
  std::uint64_t depth() const noexcept { return measures_.depth; }
  std::uint64_t bit_size() const noexcept { return measures_.bit_size; }
  SignClass sign() const noexcept { return sign_; }
  // The fingerprint (node_key_hash of the payload), computed once when the node is built.
  std::uint64_t hash() const noexcept { return hash_; }

  // The current strong count; for diagnostics and tests (it may change at any time).
  std::uint64_t strong_count() const noexcept { return strong_.load(std::memory_order_relaxed); }

 private:
  friend struct detail::ExprNodeAccess;
  friend void detail::expr_node_acquire(const ExprNode*) noexcept;
  friend void detail::expr_node_release(const ExprNode*) noexcept;
  friend class WeakNodeRef;

  ExprNode(ExprKind kind, NodeMeasures measures, SignClass sign, std::uint64_t hash)
      : kind_(std::move(kind)), measures_(measures), sign_(sign), hash_(hash) {}
  ~ExprNode() = default;

  mutable std::atomic<std::uint64_t> strong_{1};
  // One for every WeakNodeRef, plus one held by all strong references together.
  mutable std::atomic<std::uint64_t> weak_{1};
  // Reset to an empty payload when the last strong reference goes, releasing the children.
  mutable ExprKind kind_;
  NodeMeasures measures_;
  SignClass sign_;
  std::uint64_t hash_;
};

// A weak reference to a node: does not keep the payload alive, only the memory that holds the
// counts. Upgrading refuses a node whose strong count has reached zero.
class WeakNodeRef {
 public:
  // A weak reference to the node of an Expr angle (checked).
  explicit WeakNodeRef(const Angle& expr_angle);
  WeakNodeRef(const WeakNodeRef& other) noexcept;
  WeakNodeRef(WeakNodeRef&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
  WeakNodeRef& operator=(const WeakNodeRef& other) noexcept;
  WeakNodeRef& operator=(WeakNodeRef&& other) noexcept;
  ~WeakNodeRef();

  // A new strong reference, or none once the node has died.
  std::optional<Angle> upgrade() const noexcept;
  bool expired() const noexcept;
  // The node's address, for identity tests only (the node may be dead).
  const ExprNode* address() const noexcept { return node_; }

 private:
  void reset() noexcept;
  const ExprNode* node_;
};

// Allocates a node. Only intern_node (context.h) builds nodes; everything else goes through it so
// that equal expressions in one context share one node.
Angle make_expr_node(ExprKind kind, NodeMeasures measures, SignClass sign, std::uint64_t hash);

// Structural equality of payloads (kinds match, then field by field with angle_eq / rational_eq).
bool expr_kind_eq(const ExprKind& a, const ExprKind& b);
// Term lists: coefficient (by value), then atom by fingerprint; a shorter list first on a tie.
std::weak_ordering cmp_sum_terms(std::span<const SumTerm> a, std::span<const SumTerm> b);
// The fingerprint of a payload; becomes the node's stored hash.
std::uint64_t node_key_hash(const ExprKind& kind);

// ---- Views -----------------------------------------------------------------------------------
// A view of an angle by class, for code that walks values (text form, certified evaluation,
// export). Inline angles and Floats give an owned Rational; nodes give references into the
// node, valid as long as the viewed angle lives.

struct RationalView {
  Rational value;
};
struct PiMultipleView {
  Rational coefficient;
};
struct SumView {
  std::span<const SumTerm> terms;
};
struct ProductView {
  const Rational& coefficient;
  std::span<const Angle> factors;
};
struct QuotientView {
  const Angle& numerator;
  const Angle& denominator;
};
struct PowerView {
  const Angle& base;
  std::int64_t exponent;
};
struct FunctionView {
  FunctionKind function;
  const Angle& argument;
};

using AngleView =
    std::variant<RationalView, PiMultipleView, SumView, ProductView, QuotientView, PowerView, FunctionView>;

AngleView angle_view(const Angle& a);

}  // namespace vorn
