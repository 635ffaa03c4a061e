/*
 * Renumbers a gate list's qubit operands densely, in the order of the used qubits, and finds the
 * first live rotation-store entry on a fingerprint chain. While searching, it relinks each skipped
 * entry straight to the result.
 */
#include "phase_fold_pauli/entry_chain.h"

#include "support/fault.h"

namespace vorn {

std::uint64_t chain_find(RotationStore& store, std::uint64_t start) {
  if (start != kNoStoreEntry && start >= store.size()) internal_fault("index out of range: chain start");
  std::uint64_t found = start;
  while (found != kNoStoreEntry && !store.is_live(found)) found = store.entry(found).link;
  // A second walk over the path the first loop took. Meeting kNoStoreEntry before reaching `found`
  // faults.
  for (std::uint64_t e = start; e != found;) {
    if (e == kNoStoreEntry) internal_fault("`found` is on the chain");
    StoreEntry& entry = store.entry(e);
    const std::uint64_t next = entry.link;
    entry.link = found;
    e = next;
  }
  return found;
}

}  // namespace vorn
