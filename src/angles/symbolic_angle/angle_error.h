#pragma once
// Errors of angle parsing, building and arithmetic, and the resource limits that bound them.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/result.h"

namespace vorn {

// The limit an operation would exceed; the names are what a `LimitExceeded` message prints.
enum class ResourceLimit : std::uint8_t {
  Bits = 0,    // a value's bit size would exceed max_bits
  Nodes = 1,   // a value's node count, or the context's interned nodes, would exceed max_nodes
  Depth = 2,   // a value's depth would exceed max_depth
  Terms = 3,   // a sum's terms or a product's factors would exceed max_terms
  Work = 4,    // the remaining work of an operation is used up
  Source = 5,  // a source text, or one literal in it, is longer than max_source_len
};

// "Bits", "Nodes", "Depth", "Terms", "Work", "Source".
std::string_view resource_limit_name(ResourceLimit limit);

enum class AngleErrorKind : std::uint8_t {
  CoefficientLimit = 0,
  InexactBinary64 = 1,
  OpaqueSource = 2,
  NonFiniteInput = 3,
  DivisionByZero = 4,
  ZeroPowerZero = 5,
  OutsideDomain = 6,  // detail: the function's kind code (sin 0, cos 1, tan 2, exp 3, ln 4, sqrt 5)
  DomainUnproved = 7,
  LimitExceeded = 8,  // detail: the ResourceLimit code
  Syntax = 9,         // position and message
};

// The function names by kind code, as error messages print them ("sin", ..., "sqrt").
std::string_view angle_function_name(std::uint8_t function_code);

struct AngleError {
  AngleErrorKind kind = AngleErrorKind::CoefficientLimit;
  std::uint8_t detail = 0;
  std::uint64_t position = 0;
  // Syntax only; always a string literal (static storage), never owned text.
  std::string_view message{};

  static AngleError coefficient_limit() { return {AngleErrorKind::CoefficientLimit}; }
  static AngleError inexact_binary64() { return {AngleErrorKind::InexactBinary64}; }
  static AngleError opaque_source() { return {AngleErrorKind::OpaqueSource}; }
  static AngleError non_finite_input() { return {AngleErrorKind::NonFiniteInput}; }
  static AngleError division_by_zero() { return {AngleErrorKind::DivisionByZero}; }
  static AngleError zero_power_zero() { return {AngleErrorKind::ZeroPowerZero}; }
  static AngleError domain_unproved() { return {AngleErrorKind::DomainUnproved}; }
  static AngleError limit_exceeded(ResourceLimit limit) {
    return {AngleErrorKind::LimitExceeded, static_cast<std::uint8_t>(limit)};
  }
  // `function` is the function kind enum (or its u8 code) whose real domain the argument left.
  template <class FunctionKindT>
  requires(std::is_enum_v<FunctionKindT> || std::is_integral_v<FunctionKindT>) static AngleError
      outside_domain(FunctionKindT function) {
    return {AngleErrorKind::OutsideDomain, static_cast<std::uint8_t>(function)};
  }
  static AngleError syntax(std::uint64_t byte_position, std::string_view static_message) {
    return {AngleErrorKind::Syntax, 0, byte_position, static_message};
  }

  // The limit of a LimitExceeded error.
  ResourceLimit limit() const { return static_cast<ResourceLimit>(detail); }

  // The message text, e.g. "symbolic angle resource limit: Depth",
  // "argument is outside ln's real domain", "angle expression at byte 7: expected ...".
  std::string text() const;

  friend bool operator==(const AngleError&, const AngleError&) = default;
};

std::string to_string(const AngleError& error);
std::ostream& operator<<(std::ostream& out, const AngleError& error);
std::ostream& operator<<(std::ostream& out, ResourceLimit limit);

template <class T>
using AngleResult = Result<T, AngleError>;

// The limits under which an angle context admits values.
struct ResourceLimits {
  std::uint64_t max_bits = 65536;
  std::uint64_t max_nodes = 4096;
  std::uint64_t max_depth = 64;
  std::uint64_t max_terms = 256;
  std::uint64_t max_work = 4000000;
  std::uint64_t max_source_len = 65536;

  friend bool operator==(const ResourceLimits&, const ResourceLimits&) = default;
};

// The limits of one angle operation and the work it has left. Passed by mutable reference and
// decremented in place, so a chain of operations shares one budget.
struct AngleBudget {
  std::uint64_t max_bits = 65536;
  std::uint64_t max_nodes = 4096;
  std::uint64_t max_depth = 64;
  std::uint64_t max_terms = 256;
  std::uint64_t max_work = 4000000;
  std::uint64_t max_source_len = 65536;
  std::uint64_t remaining_work = 4000000;

  static AngleBudget from_limits(const ResourceLimits& limits, std::uint64_t remaining_work) {
    return {limits.max_bits, limits.max_nodes,      limits.max_depth, limits.max_terms,
            limits.max_work, limits.max_source_len, remaining_work};
  }
  ResourceLimits limits() const { return {max_bits, max_nodes, max_depth, max_terms, max_work, max_source_len}; }

  // Takes `units` of work when that many are left; otherwise leaves the budget unchanged and
  // returns false.
  bool try_take(std::uint64_t units) {
    if (units > remaining_work) return false;
    remaining_work -= units;
    return true;
  }
  // One unit of work, or LimitExceeded / Work when none is left.
  Result<void, AngleError> take_one() {
    if (remaining_work == 0) return failure(AngleError::limit_exceeded(ResourceLimit::Work));
    --remaining_work;
    return {};
  }

  friend bool operator==(const AngleBudget&, const AngleBudget&) = default;
};

}  // namespace vorn
