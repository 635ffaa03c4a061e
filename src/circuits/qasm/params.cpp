#include "qasm/params.h"

#include "qasm/operands.h"
#include "qasm/reader_text.h"
#include "symbolic_angle/parse.h"

namespace vorn {

Result<Angle, std::string> parse_gate_param(AngleContext& ctx, std::string_view text, std::uint64_t line) {
  const std::string_view key = qasm_text::trim(text);
  auto& memo = ctx.param_memo;
  if (!memo.empty()) {
    if (auto hit = memo.find(key); hit != memo.end()) return hit->second;
  }
  AngleResult<Angle> parsed = parse_angle(ctx, key);
  if (!parsed.ok() && parsed.error().kind == AngleErrorKind::LimitExceeded &&
      parsed.error().limit() == ResourceLimit::Nodes) {
    // A long program with many distinct symbolic parameters fills the intern table; the nodes
    // built so far stay alive through their gates, later ones just stop sharing them.
    forget_interned_nodes(ctx);
    parsed = parse_angle(ctx, key);
  }
  if (!parsed.ok()) return failure(line_message(line, {parsed.error().text()}));
  if (key.size() <= kParamMemoMaxKeyLength && memo.size() < kParamMemoMaxEntries)
    memo.emplace(std::string(key), parsed.value());
  return std::move(parsed).value();
}

}  // namespace vorn
