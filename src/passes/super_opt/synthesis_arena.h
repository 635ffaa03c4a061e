#pragma once
// One width of the MURM table: a tree of distinct unitaries (up to a global phase) rooted at the
// identity. Every node records its parent and the gate that leads from the parent to it, so a
// node's circuit is the gate sequence on the path from the root, the node's own gate last.
//
// Nodes are kept as the 16-byte records of the cache file (fingerprint, parent, gate code), either
// in the arena's own array (a table being built) or in place in a loaded cache file's bytes, which
// the arena keeps alive. The fingerprint index holds node numbers with a few hash bits; the
// fingerprints it compares are read from the records.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "circuit/gate.h"
#include "super_opt/murm_gate_code.h"

namespace vorn {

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

  // An arena over `count` records that lie at `records` (16 bytes each, file layout, any
  // alignment) inside storage that `owner` keeps alive. The records' structure is the caller's to
  // check; the index is built here. When two records share a fingerprint, `first_duplicate` is set
  // to the first record whose fingerprint an earlier record has (and the index is incomplete).
  static SynthesisArena over_records(std::shared_ptr<const void> owner, const unsigned char* records,
                                     std::size_t count, std::optional<std::size_t>& first_duplicate);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  MurmRecord record(std::uint32_t node) const {
    MurmRecord r;
    std::memcpy(&r, bytes() + std::size_t{node} * sizeof(MurmRecord), sizeof r);
    return r;
  }
  MurmNode node(std::uint32_t node) const {
    const MurmRecord r = record(node);
    return MurmNode{r.parent, MurmGateCode::from_raw(r.gate)};
  }
  std::uint64_t fingerprint(std::uint32_t node) const {
    std::uint64_t value;
    std::memcpy(&value, bytes() + std::size_t{node} * sizeof(MurmRecord), sizeof value);
    return value;
  }

  std::optional<std::uint32_t> find(std::uint64_t fingerprint) const;
  bool contains(std::uint64_t fingerprint) const { return find(fingerprint).has_value(); }
  // Hints that `fingerprint` is about to be looked up (loads its first probe slot early).
  void prefetch(std::uint64_t fingerprint) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home_slot(fingerprint)]);
  }

  // Appends the node (parent, gate) under `fingerprint` and returns its index; absent (and no
  // change) when the fingerprint is already in the index. A parent that is not a smaller index
  // (other than kNoParent), a table that outgrows 32-bit node indices and an arena over a file's
  // records are internal faults.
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

  const unsigned char* bytes() const {
    return owner_ ? external_ : reinterpret_cast<const unsigned char*>(owned_.data());
  }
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
  // Adds node -> its fingerprint; false (and no change) when the fingerprint is already present.
  bool index_node(std::uint32_t node, std::uint64_t fingerprint);
  // The same with the fingerprint's mixed() hash at hand.
  bool index_mixed(std::uint32_t node, std::uint64_t fingerprint, std::uint64_t x);

  std::vector<MurmRecord> owned_;       // the records of a table being built
  std::shared_ptr<const void> owner_;   // keeps `external_` alive for a loaded table
  const unsigned char* external_ = nullptr;
  std::size_t count_ = 0;
  std::vector<std::uint32_t> slots_;  // tag | node number, kEmpty when free
  std::uint32_t node_mask_ = 0;       // the bits that can hold a slot number
};

}  // namespace vorn
