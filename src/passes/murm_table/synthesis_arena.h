#pragma once
// One width of the MURM table: a tree of distinct unitaries (up to a global phase) rooted at the
// identity. Every node records its parent and the gate that leads from the parent to it, so a
// node's circuit is the gate sequence on the path from the root, the node's own gate last.
//
// Nodes are kept in columns: fingerprints, parents, and one byte per gate that numbers the
// width's distinct gate codes (a width has at most a few hundred), 13 bytes a node where the cache
// file's record takes 16. The fingerprint index holds node numbers with a few hash bits; the
// fingerprints it compares are read from their column.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "circuit/gate.h"
#include "murm_table/murm_gate_code.h"

namespace vorn {

// An allocator that leaves elements made without a value uninitialised, so that a column sized
// before it is filled is written once.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

// One column of a table's nodes.
template <class T>
using ArenaColumn = std::vector<T, UninitialisedAllocator<T>>;

static_assert(std::endian::native == std::endian::little, "table records are used in their little-endian file form");

struct MurmNode {
  static constexpr std::uint32_t kNoParent = 0xFFFFFFFF;

  std::uint32_t parent = kNoParent;  // a smaller node index; kNoParent only for the root
  MurmGateCode gate;                 // MurmGateCode::root() for the root

  bool has_parent() const { return parent != kNoParent; }
  bool operator==(const MurmNode&) const = default;
};

// A node as the cache file stores it.
struct MurmRecord {
  std::uint64_t fingerprint = 0;
  std::uint32_t parent = MurmNode::kNoParent;
  std::uint32_t gate = 0x000000FF;
};
static_assert(sizeof(MurmRecord) == 16);

class SynthesisArena {
 public:
  SynthesisArena() = default;

  // An arena whose only node is the root, indexed under `root_fingerprint`.
  static SynthesisArena with_root(std::uint64_t root_fingerprint);

  // A loaded table is made in three steps, so that its index grows while its records are read:
  // an arena whose index has room for `room` nodes and holds none; index_loaded for the nodes in
  // order as their fingerprints arrive; adopt_columns once all are read.
  static SynthesisArena for_loading(std::size_t room);
  // Indexes nodes [begin, end), whose fingerprints are fingerprints[0, end) of a column with room
  // for `room` nodes (the column that adopt_columns takes later, or an earlier, smaller copy of
  // it). The index first grows to that room when it has less. Returns the first node whose
  // fingerprint an earlier node has (the index then stays incomplete, and is not to be extended
  // further).
  std::optional<std::size_t> index_loaded(const std::uint64_t* fingerprints, std::size_t begin, std::size_t end,
                                          std::size_t room);
  // The columns of the nodes, whose gate bytes number `codes` (the root's byte is kRootGate). The
  // columns' structure is the caller's to check.
  void adopt_columns(ArenaColumn<std::uint64_t> fingerprints, ArenaColumn<std::uint32_t> parents,
                     ArenaColumn<std::uint8_t> gates, std::vector<std::uint32_t> codes);

  // The gate byte of the root; other gate bytes number the arena's codes.
  static constexpr std::uint8_t kRootGate = 0xFF;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  MurmRecord record(std::uint32_t node) const {
    return MurmRecord{fingerprints_[node], parents_[node], gate_code(gates_[node])};
  }
  MurmNode node(std::uint32_t node) const {
    return MurmNode{parents_[node], MurmGateCode::from_raw(gate_code(gates_[node]))};
  }
  std::uint64_t fingerprint(std::uint32_t node) const { return fingerprints_[node]; }

  std::optional<std::uint32_t> find(std::uint64_t fingerprint) const;
  bool contains(std::uint64_t fingerprint) const { return find(fingerprint).has_value(); }
  // Hints that `fingerprint` is about to be looked up (loads its first probe slot early).
  void prefetch(std::uint64_t fingerprint) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home_slot(fingerprint)]);
  }

  // Appends the node (parent, gate) under `fingerprint` and returns its index; absent (and no
  // change) when the fingerprint is already in the index. A parent that is not a smaller index
  // (other than kNoParent), a table that outgrows 32-bit node indices and a width with more distinct
  // gate codes than a byte can number are internal faults.
  std::optional<std::uint32_t> push(std::uint32_t parent, MurmGateCode gate, std::uint64_t fingerprint);

  // The gate codes on the path from the root to `node`, the root's child first, `node`'s own gate
  // last; empty for the root.
  std::vector<MurmGateCode> path_codes(std::uint32_t node) const;
  // The same path as gate records on local qubits (murm_code_gate).
  std::vector<Gate> path_gates(std::uint32_t node) const;
  // The path when it has at most `max_length` gates; absent (after at most max_length steps) when
  // it is longer.
  std::optional<std::vector<MurmGateCode>> path_codes_within(std::uint32_t node, std::size_t max_length) const;
  std::optional<std::vector<Gate>> path_gates_within(std::uint32_t node, std::size_t max_length) const;

  // The same records in the same order.
  friend bool operator==(const SynthesisArena& a, const SynthesisArena& b);

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

  std::uint32_t gate_code(std::uint8_t gate) const {
    return gate == kRootGate ? MurmGateCode::root().value : codes_[gate];
  }
  // The gate byte of `code`, numbering it when it is new.
  std::uint8_t gate_byte(MurmGateCode code);
  // The seeded hash of a fingerprint: its high bits pick the home slot, its low bits the tag.
  static std::uint64_t mixed(std::uint64_t fingerprint);
  std::size_t home_of(std::uint64_t x) const {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(x) * slots_.size()) >> 64);
  }
  std::size_t home_slot(std::uint64_t fingerprint) const { return home_of(mixed(fingerprint)); }
  std::size_t next_slot(std::size_t at) const { return at + 1 == slots_.size() ? 0 : at + 1; }
  // The bits of a slot above the node number: a few hash bits that spare most probes a look at the
  // records (node numbers stay well below the slot count, so a slot is never kEmpty).
  std::uint32_t tag_of(std::uint64_t x) const { return static_cast<std::uint32_t>(x) & ~node_mask_; }
  // Room for `count` entries at most three quarters full.
  void reserve_slots(std::size_t count);
  // `capacity` slots (at least 16, more than count_ / 0.85), every node indexed again.
  void set_capacity(std::size_t capacity);
  // The same for the first `count` nodes of `fingerprints` (a table being loaded).
  void set_capacity(std::size_t capacity, const std::uint64_t* fingerprints, std::size_t count);
  // The slots of a loaded table's index with room for `room` nodes: filled to 85 % at most, which
  // the tags keep cheap to probe, and which keeps a large table's index small beside its nodes.
  static std::size_t loading_capacity(std::size_t room);
  // Adds node -> its fingerprint (`x` its mixed() hash), comparing with the nodes' fingerprints in
  // `fingerprints`; false (and no change) when the fingerprint is already present.
  bool index_mixed(std::uint32_t node, std::uint64_t fingerprint, std::uint64_t x, const std::uint64_t* fingerprints);

  ArenaColumn<std::uint64_t> fingerprints_;
  ArenaColumn<std::uint32_t> parents_;
  ArenaColumn<std::uint8_t> gates_;
  std::vector<std::uint32_t> codes_;       // the distinct non-root gate codes, by gate byte
  std::vector<std::uint8_t> code_lookup_;  // gate byte + 1 by a small code's bytes (tables being built)
  std::size_t count_ = 0;
  std::vector<std::uint32_t> slots_;  // tag | node number, kEmpty when free
  std::uint32_t node_mask_ = 0;       // the bits that can hold a slot number
};

}  // namespace vorn
