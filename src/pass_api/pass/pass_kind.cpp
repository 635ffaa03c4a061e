#include "pass/pass_kind.h"

#include "support/text.h"

namespace vorn {
namespace {

constexpr bool registry_rows_in_kind_order() {
  for (size_t i = 0; i < PASS_REGISTRY.size(); ++i)
    if (static_cast<size_t>(PASS_REGISTRY[i].kind) != i) return false;
  return true;
}
static_assert(registry_rows_in_kind_order(), "PASS_REGISTRY is indexed by PassKind");

}  // namespace

std::string_view pass_name(PassKind kind) { return PASS_REGISTRY[static_cast<size_t>(kind)].name; }

std::string_view pass_description(PassKind kind) {
  return PASS_REGISTRY[static_cast<size_t>(kind)].description;
}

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
