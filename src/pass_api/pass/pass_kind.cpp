#include "pass/pass_kind.h"

#include "support/text.h"

namespace vorn {

Result<PassKind, std::string> parse_pass_name(std::string_view name) {
  for (const PassInfo& info : PASS_REGISTRY)
    if (name == info.name) return info.kind;
  // Accepted for compatibility with the older option name, but not advertised in the list.
  if (name == "DecomposeRz") return PassKind::DecomposeRotations;
  std::string message = "unknown pass " + debug_quote(name) + "; available passes: ";
  for (size_t i = 0; i < PASS_REGISTRY.size(); ++i) {
    if (i > 0) message += ", ";
    message += PASS_REGISTRY[i].name;
  }
  return failure(std::move(message));
}

}  // namespace vorn
