/*
 * Turns stored error codes into the text that error messages print. resource_limit_name and
 * angle_function_name map a code to its name and call internal_fault for a code outside their
 * range. AngleError::text picks a message by kind: detail is read as a function code for
 * OutsideDomain and as a ResourceLimit code for LimitExceeded, while Syntax uses position and
 * message. to_string and both stream operators all go through these functions.
 */
#include "symbolic_angle/angle_error.h"

#include <iterator>
#include <ostream>

namespace vorn {

std::string_view resource_limit_name(ResourceLimit limit) {
  switch (limit) {
    case ResourceLimit::Bits: return "Bits";
    case ResourceLimit::Nodes: return "Nodes";
    case ResourceLimit::Depth: return "Depth";
    case ResourceLimit::Terms: return "Terms";
    case ResourceLimit::Work: return "Work";
    case ResourceLimit::Source: return "Source";
  }
  // Reached when the switch matches no enumerator, for example when a u8 above 5 has been cast to
  // ResourceLimit.
  internal_fault("resource limit code out of range: " + std::to_string(static_cast<unsigned>(limit)));
}

std::string_view angle_function_name(std::uint8_t function_code) {
  static constexpr std::string_view kNames[] = {"sin", "cos", "tan", "exp", "ln", "sqrt"};
  // std::size(kNames) is 6, so codes 0 to 5 index the table and any larger code is an internal
  // fault; the table order is the order of FunctionKind.
  if (function_code >= std::size(kNames)) {
    internal_fault("function kind code out of range: " + std::to_string(function_code));
  }
  return kNames[function_code];
}

std::string AngleError::text() const {
  switch (kind) {
    case AngleErrorKind::CoefficientLimit: return "fixed-width compatibility coefficient limit";
    case AngleErrorKind::InexactBinary64: return "binary64 compatibility arithmetic would round";
    case AngleErrorKind::OpaqueSource: return "opaque source expression";
    case AngleErrorKind::NonFiniteInput: return "angle input must be finite";
    case AngleErrorKind::DivisionByZero: return "angle expression must be finite: division by zero";
    case AngleErrorKind::ZeroPowerZero: return "0^0 is outside the supported real domain";
    case AngleErrorKind::OutsideDomain:
      // For example, detail 4 gives "argument is outside ln's real domain".
      return "argument is outside " + std::string(angle_function_name(detail)) + "'s real domain";
    case AngleErrorKind::DomainUnproved: return "real domain could not be proved by the scalar core";
    case AngleErrorKind::LimitExceeded:
      return "symbolic angle resource limit: " + std::string(resource_limit_name(limit()));
    case AngleErrorKind::Syntax:
      // position is a byte offset into the source, so 7 gives "angle expression at byte 7: "
      // followed by the static message.
      return "angle expression at byte " + std::to_string(position) + ": " + std::string(message);
  }
  internal_fault("angle error kind out of range: " + std::to_string(static_cast<unsigned>(kind)));
}

std::string to_string(const AngleError& error) { return error.text(); }

std::ostream& operator<<(std::ostream& out, const AngleError& error) { return out << error.text(); }

std::ostream& operator<<(std::ostream& out, ResourceLimit limit) { return out << resource_limit_name(limit); }

}  // namespace vorn
