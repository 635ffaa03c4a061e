#pragma once
// Angles from their text and a compact gate-list form, for the tests of angle-bearing gates.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "circuit/gate.h"
#include "symbolic_angle/context.h"
#include "symbolic_angle/parse.h"

namespace vorn::testing {

inline Angle angle_of(std::string_view text) {
  AngleContext ctx;
  auto parsed = parse_angle(ctx, text);
  if (!parsed.ok()) ADD_FAILURE() << "cannot parse " << text << ": " << parsed.error().text();
  return parsed.ok() ? parsed.value() : Angle();
}

// "t 0", "rz 3 (1/2)", "cx 0,1": kind, operands and angle of each gate, joined by "; ".
inline std::string describe_gates(const std::vector<Gate>& gates) {
  std::string text;
  for (const Gate& gate : gates) {
    if (!text.empty()) text += "; ";
    text += kind_name(gate.kind());
    text += ' ';
    for (std::size_t i = 0; i < gate.operands().size(); ++i) {
      if (i > 0) text += ',';
      text += std::to_string(gate.operands()[i]);
    }
    if (const Angle* angle = gate.angle()) text += ' ' + to_string(*angle);
  }
  return text;
}

}  // namespace vorn::testing
