#pragma once
// One width of the MURM table: a tree of distinct unitaries (up to a global phase) rooted at the
// identity. Every node records its parent and the gate that leads from the parent to it, so a
// node's circuit is the gate sequence on the path from the root, the node's own gate last.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "circuit/gate.h"
#include "super_opt/murm_gate_code.h"

namespace vorn {

struct MurmNode {
  static constexpr std::uint32_t kNoParent = 0xFFFFFFFF;

  std::uint32_t parent = kNoParent;  // a smaller node index; kNoParent only for the root
  MurmGateCode gate;                 // MurmGateCode::root() for the root

  bool has_parent() const { return parent != kNoParent; }
  bool operator==(const MurmNode&) const = default;
};

// Map from a 64-bit fingerprint to a node index (open addressing, Fx-hashed, no per-process
// seed). Node indices are below 0xFFFFFFFF.
class FingerprintIndex {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  std::optional<std::uint32_t> find(std::uint64_t fingerprint) const;
  bool contains(std::uint64_t fingerprint) const { return find(fingerprint).has_value(); }
  // Adds fingerprint -> node; false (and no change) when the fingerprint is already present.
  bool insert(std::uint64_t fingerprint, std::uint32_t node);
  void reserve(std::size_t count);
  // Hints that `fingerprint` is about to be looked up (loads its first probe slot early).
  void prefetch(std::uint64_t fingerprint) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(fingerprint)]);
  }

  // Calls f(fingerprint, node) for every entry, in no particular order.
  template <class F>
  void for_each(F&& f) const {
    for (const Slot& slot : slots_) {
      if (slot.node != kEmpty) f(slot.fingerprint, slot.node);
    }
  }

  // Same set of (fingerprint, node) pairs.
  friend bool operator==(const FingerprintIndex& a, const FingerprintIndex& b);

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  std::size_t slot_of(std::uint64_t fingerprint) const;
  void grow_to(std::size_t capacity);

  // Key and value side by side, so a probe touches one cache line.
  struct Slot {
    std::uint64_t fingerprint = 0;
    std::uint32_t node = kEmpty;  // kEmpty marks a free slot
  };
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

struct SynthesisArena {
  std::vector<MurmNode> nodes;  // node 0 is the root (the identity), when present
  FingerprintIndex index;       // one entry per node

  // An arena whose only node is the root, indexed under `root_fingerprint`.
  static SynthesisArena with_root(std::uint64_t root_fingerprint);

  std::size_t size() const { return nodes.size(); }
  bool empty() const { return nodes.empty(); }
  std::optional<std::uint32_t> find(std::uint64_t fingerprint) const { return index.find(fingerprint); }

  // Appends the node (parent, gate) under `fingerprint` and returns its index; absent (and no
  // change) when the fingerprint is already in the index. A parent that is not a smaller index
  // (other than kNoParent) and a table that outgrows 32-bit node indices are internal faults.
  std::optional<std::uint32_t> push(std::uint32_t parent, MurmGateCode gate, std::uint64_t fingerprint);

  // The gate codes on the path from the root to `node`, the root's child first, `node`'s own gate
  // last; empty for the root.
  std::vector<MurmGateCode> path_codes(std::uint32_t node) const;
  // The same path as gate records on local qubits (murm_code_gate).
  std::vector<Gate> path_gates(std::uint32_t node) const;

  bool operator==(const SynthesisArena&) const = default;
};

}  // namespace vorn
