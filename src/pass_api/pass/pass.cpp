/*
 * Builds the PassTable by pairing the entry at each index with the PassKind of that index,
 * expanded over an index sequence; replace rebuilds one slot's Pass with the new entry.
 */
#include "pass/pass.h"

namespace vorn {
namespace {

template <std::size_t... I>
std::array<Pass, kPassKindCount> make_passes(std::array<PassEntry, kPassKindCount>& entries,
                                             std::index_sequence<I...>) {
  return {Pass(static_cast<PassKind>(I), std::move(entries[I]))...};
}

}  // namespace

PassTable::PassTable(std::array<PassEntry, kPassKindCount> entries)
    : passes_(make_passes(entries, std::make_index_sequence<kPassKindCount>())) {}

void PassTable::replace(PassKind kind, PassEntry entry) {
  passes_[static_cast<std::size_t>(kind)] = Pass(kind, std::move(entry));
}

}  // namespace vorn
