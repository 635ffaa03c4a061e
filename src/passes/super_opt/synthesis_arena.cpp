/*
 * Maps 64-bit fingerprints to node numbers with a linear-probing hash table whose capacity is a
 * power of two. Alongside it keeps an arena of nodes, each pointing to an earlier parent. Walking
 * parents up from a node to the root yields its gate sequence. push registers the fingerprint
 * before storing the node, so each fingerprint names at most one node.
 */
#include "super_opt/synthesis_arena.h"

#include <algorithm>

#include "support/fault.h"
#include "support/fx_hash.h"

namespace vorn {

std::size_t FingerprintIndex::slot_of(std::uint64_t fingerprint) const {
  // Masking works as a modulo because capacity starts at 16 and only doubles.
  return static_cast<std::size_t>(fx_hash_u64(fingerprint)) & (slots_.size() - 1);
}

std::optional<std::uint32_t> FingerprintIndex::find(std::uint64_t fingerprint) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  // Stops at the first empty slot; reserve keeps a quarter of slots free, so one is always
  // reached.
  for (std::size_t at = slot_of(fingerprint);; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.node == kEmpty) return std::nullopt;
    if (slot.fingerprint == fingerprint) return slot.node;
  }
}

void FingerprintIndex::grow_to(std::size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{});
  const std::size_t mask = capacity - 1;
  for (const Slot& slot : old) {
    if (slot.node == kEmpty) continue;
    std::size_t at = slot_of(slot.fingerprint);
    while (slots_[at].node != kEmpty) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void FingerprintIndex::reserve(std::size_t count) {
  // Linear probing stays short while at most three quarters of the slots are taken.
  std::size_t capacity = std::max<std::size_t>(slots_.size(), 16);
  while (count > capacity / 4 * 3) capacity *= 2;
  if (capacity != slots_.size()) grow_to(capacity);
}

bool FingerprintIndex::insert(std::uint64_t fingerprint, std::uint32_t node) {
  // A slot holding kEmpty counts as free, so that node number could never be stored.
  if (node == kEmpty) internal_fault("a MURM table node index fits in 32 bits");
  reserve(size_ + 1);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = slot_of(fingerprint);
  while (slots_[at].node != kEmpty) {
    // A repeated fingerprint keeps its first node and changes nothing.
    if (slots_[at].fingerprint == fingerprint) return false;
    at = (at + 1) & mask;
  }
  slots_[at] = Slot{fingerprint, node};
  ++size_;
  return true;
}

bool operator==(const FingerprintIndex& a, const FingerprintIndex& b) {
  // Fingerprints are unique within an index, so equal sizes plus every pair of a found in b means
  // equal contents.
  if (a.size_ != b.size_) return false;
  bool same = true;
  a.for_each([&](std::uint64_t fingerprint, std::uint32_t node) {
    if (same && b.find(fingerprint) != node) same = false;
  });
  return same;
}

SynthesisArena SynthesisArena::with_root(std::uint64_t root_fingerprint) {
  SynthesisArena arena;
  arena.nodes.push_back(MurmNode{MurmNode::kNoParent, MurmGateCode::root()});
  arena.index.insert(root_fingerprint, 0);
  return arena;
}

std::optional<std::uint32_t> SynthesisArena::push(std::uint32_t parent, MurmGateCode gate,
                                                  std::uint64_t fingerprint) {
  if (nodes.size() >= MurmNode::kNoParent) internal_fault("a MURM table node index fits in 32 bits");
  const auto node = static_cast<std::uint32_t>(nodes.size());
  if (parent != MurmNode::kNoParent && parent >= node) internal_fault("a MURM node's parent precedes it");
  // The fingerprint is checked first, so a duplicate leaves the nodes unchanged.
  if (!index.insert(fingerprint, node)) return std::nullopt;
  nodes.push_back(MurmNode{parent, gate});
  return node;
}

std::vector<MurmGateCode> SynthesisArena::path_codes(std::uint32_t node) const {
  std::vector<MurmGateCode> codes;
  if (node >= nodes.size()) internal_fault("a MURM table path starts at a node of its width");
  // Parents precede their children, so the walk reaches the root.
  for (std::uint32_t at = node; nodes[at].has_parent(); at = nodes[at].parent) codes.push_back(nodes[at].gate);
  // The walk collects gates leaf first and stops before the root, whose gate is left out;
  // reversing gives root-to-leaf order.
  std::reverse(codes.begin(), codes.end());
  return codes;
}

std::vector<Gate> SynthesisArena::path_gates(std::uint32_t node) const {
  std::vector<Gate> gates;
  for (const MurmGateCode code : path_codes(node)) gates.push_back(murm_code_gate(code));
  return gates;
}

}  // namespace vorn
