#pragma once
// Chains of store entries that share a fingerprint, newest to oldest through StoreEntry::link.
#include <cstdint>

#include "pauli_words/rotation_store.h"

namespace vorn {

// The first live entry on the chain that starts at `start` (itself included), or kNoStoreEntry
// when the chain ends first. Compresses the path: every entry passed on the way now links
// straight to the result. The result's own link is left alone, so it never points at itself and
// the chain stays finite after the result is retired.
std::uint64_t chain_find(RotationStore& store, std::uint64_t start);

}  // namespace vorn
