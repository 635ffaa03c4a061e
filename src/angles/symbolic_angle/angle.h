#pragma once
// The exact angle value carried by every parametric gate.
//
// An Angle is 16 bytes: a tag and an 8-byte payload.
//   tag 0 Rational    i32 numerator / u32 denominator (reduced, denominator >= 1)
//   tag 1 PiMultiple  the same pair, times pi (numerator never 0)
//   tag 2 Float       a finite, non-zero binary64 standing for its exact dyadic value
//   tag 3 Expr        a shared reference to an interned ExprNode (see expr_node.h)
// Zero is always the Rational 0/1. A value may have more than one form (the Float 0.5 and the
// Rational 1/2), so equality, the orders and the fingerprint compare the rational class by value.
//
// Angles are immutable. Copying an Expr angle takes one more reference on its node (atomic);
// the node is freed with its last reference. Angles and nodes may be shared between threads.
//
// Canonical values come from the builders of context.h; the factories here make inline values
// directly and are meant for constants and for code that already knows the exact pair.
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/bigint.h"
#include "support/fx_hash.h"
#include "symbolic_angle/rational.h"

namespace vorn {

class ExprNode;

// What is known of a value's sign.
enum class SignClass : std::uint8_t {
  Negative = 0,
  Zero = 1,
  Positive = 2,
  NonNegative = 3,
  NonPositive = 4,
  Unknown = 5,
};

// The elementary functions of symbolic angles.
enum class FunctionKind : std::uint8_t { Sin = 0, Cos = 1, Tan = 2, Exp = 3, Ln = 4, Sqrt = 5 };
// "sin", "cos", "tan", "exp", "ln", "sqrt".
std::string_view function_name(FunctionKind f);

// The class of an angle, which is also the kind index of an expression node. The rational class
// holds inline rationals, Floats and Rational nodes; the pi class inline pi multiples and
// PiMultiple nodes. Classes order angles first (cmp_angle).
enum class AngleClass : std::uint8_t {
  Rational = 0,
  PiMultiple = 1,
  Sum = 2,
  Product = 3,
  Quotient = 4,
  Power = 5,
  Function = 6,
};

// Answers of the sign questions: 0 no, 1 yes, 2 unknown.
enum class TriState : std::uint8_t { No = 0, Yes = 1, Unknown = 2 };

// Whether a rotation by an angle is the identity: 0 yes, 1 no, 2 unknown.
enum class ZeroRotation : std::uint8_t { Zero = 0, NotZero = 1, Unknown = 2 };

namespace detail {
void expr_node_acquire(const ExprNode* node) noexcept;
void expr_node_release(const ExprNode* node) noexcept;
struct ExprNodeAccess;
}  // namespace detail

class Angle {
 public:
  enum class Tag : std::uint32_t { Rational = 0, PiMultiple = 1, Float = 2, Expr = 3 };

  // The zero angle (Rational 0/1).
  constexpr Angle() noexcept : tag_(Tag::Rational), pair_{0, 1} {}

  // Inline n/d and n/d * pi. The pair is reduced here and a zero numerator gives the zero angle;
  // a zero denominator is an internal fault.
  static Angle rational(std::int32_t num, std::uint32_t den = 1);
  static Angle pi_multiple(std::int32_t num, std::uint32_t den = 1);
  // The Float of x; +-0 gives the zero angle. A non-finite x is an internal fault (callers check
  // user input first).
  static Angle from_f64(double x);

  Angle(const Angle& other) noexcept : tag_(other.tag_), payload_bits_(other.payload_bits_) {
    if (tag_ == Tag::Expr) detail::expr_node_acquire(node_);
  }
  Angle(Angle&& other) noexcept : tag_(other.tag_), payload_bits_(other.payload_bits_) {
    other.tag_ = Tag::Rational;
    other.pair_ = {0, 1};
  }
  Angle& operator=(const Angle& other) noexcept {
    Angle copy(other);
    swap(copy);
    return *this;
  }
  Angle& operator=(Angle&& other) noexcept {
    Angle moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~Angle() {
    if (tag_ == Tag::Expr) detail::expr_node_release(node_);
  }
  void swap(Angle& other) noexcept {
    std::swap(tag_, other.tag_);
    std::swap(payload_bits_, other.payload_bits_);
  }

  Tag tag() const noexcept { return tag_; }
  bool is_inline() const noexcept { return tag_ == Tag::Rational || tag_ == Tag::PiMultiple; }
  bool is_float() const noexcept { return tag_ == Tag::Float; }
  bool is_expr() const noexcept { return tag_ == Tag::Expr; }

  // The inline pair (tags 0 and 1 only; checked).
  std::int32_t numerator() const;
  std::uint32_t denominator() const;
  // The binary64 of a Float (checked).
  double float_value() const;
  // The node of an Expr angle, else nullptr.
  const ExprNode* node() const noexcept { return tag_ == Tag::Expr ? node_ : nullptr; }

  // Known to be zero: an inline zero, or a node whose sign class is Zero.
  bool is_zero() const noexcept;

 private:
  friend struct detail::ExprNodeAccess;
  struct Pair {
    std::int32_t num;
    std::uint32_t den;
  };
  struct AdoptNode {};
  // Takes over one strong reference the caller already holds.
  Angle(const ExprNode* node, AdoptNode) noexcept : tag_(Tag::Expr), node_(node) {}
  constexpr Angle(Tag tag, Pair pair) noexcept : tag_(tag), pair_(pair) {}

  Tag tag_;
  union {
    Pair pair_;
    double float_;
    const ExprNode* node_;
    std::uint64_t payload_bits_;
  };
};
static_assert(sizeof(Angle) == 16, "an Angle is a tag and an 8-byte payload");

inline void swap(Angle& a, Angle& b) noexcept { a.swap(b); }

// Constants: 0, 1 and pi.
inline Angle angle_zero() noexcept { return Angle(); }
Angle angle_one() noexcept;
Angle angle_pi() noexcept;

// Size measures of a value, the quantities that the resource limits bound.
struct AngleSize {
  std::uint64_t node_count = 1;
  std::uint64_t depth = 1;
  std::uint64_t bit_size = 0;
  SignClass sign = SignClass::Zero;
  friend bool operator==(const AngleSize&, const AngleSize&) = default;
};

// ---- Equality, orders, hashing -------------------------------------------------------------

// Value equality across forms for the rational and pi classes (Rational 1/2 == Float 0.5),
// structural equality for expression nodes.
bool angle_eq(const Angle& a, const Angle& b);
inline bool operator==(const Angle& a, const Angle& b) { return angle_eq(a, b); }

// Structural total order: class first, then by value / structure.
std::weak_ordering cmp_angle(const Angle& a, const Angle& b);
// Fingerprint first (unsigned), then cmp_angle. This is the order of sum terms and product
// factors, and so the print order of symbolic expressions.
std::weak_ordering cmp_angle_by_fingerprint(const Angle& a, const Angle& b);

// The angle fingerprint: equal values of one class have equal fingerprints whatever their form.
std::uint64_t angle_fingerprint(const Angle& a);
// Adds a Rational to an Fx state: Small adds 0, numerator, denominator; Big adds 1 and, for
// numerator then denominator, the sign code and (unless zero) the limb count and limb bytes.
void hash_rational(const Rational& r, FxHasher& state);
// Adds an angle to an Fx state: state = (state + fingerprint) * K.
void hash_angle(const Angle& a, FxHasher& state);

// Hash-map functors for maps keyed by angles.
struct AngleHash {
  std::size_t operator()(const Angle& a) const noexcept {
    FxHasher h;
    hash_angle(a, h);
    return h.finish();
  }
};
struct AngleEqual {
  bool operator()(const Angle& a, const Angle& b) const { return angle_eq(a, b); }
};

// ---- Text ------------------------------------------------------------------------------------

// Appends the text form: 0, -3, (1/2), (1*pi), ((3/4)*pi), sin(((1/3)*pi)), ...
// Rational coefficients are spelt as `spelling` says (rational.h).
void display_angle(const Angle& a, std::string& out, RationalSpelling spelling = RationalSpelling::Fraction);
std::string to_string(const Angle& a);
std::ostream& operator<<(std::ostream& out, const Angle& a);

// ---- Queries ---------------------------------------------------------------------------------

AngleClass angle_class(const Angle& a);

// k with a = k * pi/4 modulo 2pi (modulus 8), or modulo 4pi when wide (modulus 16); none when
// the angle is not a known multiple of pi/4.
std::optional<std::uint32_t> quarter_pi_index(const Angle& a, bool wide);
// Whether a rotation by a is the identity (a = 0 modulo 2pi, or 4pi when wide).
ZeroRotation classify_zero_rotation(const Angle& a, bool wide);
// The coefficient of a pi multiple (inline or node), else none.
std::optional<Rational> pi_coefficient(const Angle& a);

SignClass angle_sign_class(const Angle& a);
TriState angle_is_negative(const Angle& a);
TriState angle_is_nonpositive(const Angle& a);
AngleSize angle_size(const Angle& a);

// The sign class of a product of two factors.
SignClass combine_signs(SignClass a, SignClass b);
// The sign class of coefficient x factors[0] x factors[1] x ...
SignClass product_sign(const Rational& coefficient, std::span<const Angle> factors);
// The sign class of a Rational (Negative, Zero or Positive).
SignClass rational_sign_class(const Rational& r);

// The Float of m * 2^e when it is exactly a binary64 (zero for m = 0), else none.
std::optional<Angle> f64_from_parts(i128 mantissa, std::int32_t exponent);

// Bit size of an inline pair: the larger bit length of |num| and den.
std::uint64_t inline_pair_bit_size(std::int32_t num, std::uint32_t den);
// Bit size of the exact value of a finite non-zero binary64.
std::uint64_t f64_bit_size(double x);

}  // namespace vorn
