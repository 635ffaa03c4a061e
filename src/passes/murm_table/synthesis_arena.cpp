#include "murm_table/synthesis_arena.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <sys/random.h>

#include "support/fault.h"

namespace vorn {

namespace {

// Drawn once per process: fingerprints come from cache files that anyone with access to the cache
// directory can write, and with a fixed hash a file of colliding fingerprints makes every load
// and lookup quadratic. Zero until drawn.
std::atomic<std::uint64_t> drawn_index_seed{0};

std::uint64_t draw_nonzero_seed() {
  std::uint64_t value = 0;
  while (value == 0) {
    std::size_t filled = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    while (filled < sizeof value) {
      const ssize_t got = ::getrandom(bytes + filled, sizeof value - filled, 0);
      if (got > 0)
        filled += static_cast<std::size_t>(got);
      else if (got < 0 && errno != EINTR)
        internal_fault("the operating system provides random bytes");
    }
  }
  return value;
}

// Threads that race to draw the seed all keep the first one stored. Unlike a function-local
// static, nothing is ever half drawn: a fork while a thread draws leaves the child to draw its own,
// instead of waiting for ever for a thread it does not have.
std::uint64_t index_seed() {
  std::uint64_t seed = drawn_index_seed.load(std::memory_order_relaxed);
  if (seed != 0) return seed;
  const std::uint64_t drawn = draw_nonzero_seed();
  if (drawn_index_seed.compare_exchange_strong(seed, drawn, std::memory_order_relaxed)) return drawn;
  return seed;
}

}  // namespace

std::uint64_t SynthesisArena::mixed(std::uint64_t fingerprint) {
  // A full avalanche of the seeded fingerprint: every bit of the slot and of the tag depends on
  // the unknown seed.
  std::uint64_t x = fingerprint ^ index_seed();
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

std::optional<std::uint32_t> SynthesisArena::find(std::uint64_t fingerprint) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t x = mixed(fingerprint);
  const std::uint32_t tag = tag_of(x);
  for (std::size_t at = home_of(x);; at = next_slot(at)) {
    const std::uint32_t slot = slots_[at];
    if (slot == kEmpty) return std::nullopt;
    if ((slot & ~node_mask_) == tag && this->fingerprint(slot & node_mask_) == fingerprint) return slot & node_mask_;
  }
}

void SynthesisArena::set_capacity(std::size_t capacity) { set_capacity(capacity, fingerprints_.data(), count_); }

void SynthesisArena::set_capacity(std::size_t capacity, const std::uint64_t* fingerprints, std::size_t count) {
  slots_.assign(capacity, kEmpty);
  const unsigned bits = static_cast<unsigned>(std::bit_width(capacity - 1));
  node_mask_ = bits >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << bits) - 1;
  for (std::uint32_t node = 0; node < count; ++node) {
    const std::uint64_t x = mixed(fingerprints[node]);
    std::size_t at = home_of(x);
    while (slots_[at] != kEmpty) at = next_slot(at);
    slots_[at] = tag_of(x) | node;
  }
}

void SynthesisArena::reserve_slots(std::size_t count) {
  // A growing table doubles its slots whenever three quarters are taken.
  std::size_t capacity = std::max<std::size_t>(slots_.size(), 16);
  while (count > capacity / 4 * 3) capacity *= 2;
  if (capacity != slots_.size()) set_capacity(capacity);
}

bool SynthesisArena::index_mixed(std::uint32_t node, std::uint64_t fingerprint, std::uint64_t x,
                                 const std::uint64_t* fingerprints) {
  const std::uint32_t tag = tag_of(x);
  std::size_t at = home_of(x);
  while (slots_[at] != kEmpty) {
    const std::uint32_t slot = slots_[at];
    if ((slot & ~node_mask_) == tag && fingerprints[slot & node_mask_] == fingerprint) return false;
    at = next_slot(at);
  }
  slots_[at] = tag | node;
  return true;
}

SynthesisArena SynthesisArena::with_root(std::uint64_t root_fingerprint) {
  SynthesisArena arena;
  (void)arena.push(MurmNode::kNoParent, MurmGateCode::root(), root_fingerprint);
  return arena;
}

std::size_t SynthesisArena::loading_capacity(std::size_t room) {
  if (room >= kEmpty) internal_fault("a MURM table node index fits in 32 bits");
  return std::max<std::size_t>(16, room / 17 * 20 + room % 17 * 20 / 17 + 1);
}

SynthesisArena SynthesisArena::for_loading(std::size_t room) {
  SynthesisArena arena;
  arena.set_capacity(loading_capacity(room));
  return arena;
}

std::optional<std::size_t> SynthesisArena::index_loaded(const std::uint64_t* fingerprints, std::size_t begin,
                                                        std::size_t end, std::size_t room) {
  // The nodes indexed so far are those before `begin`.
  if (const std::size_t capacity = loading_capacity(room); capacity > slots_.size()) {
    set_capacity(capacity, fingerprints, begin);
  }
  if (end > room) internal_fault("a loaded MURM table has the nodes its index was made for");
  // Nodes go in blocks: the home slots of a whole block are loaded together, so that their cache
  // misses overlap instead of following one another.
  constexpr std::size_t kBlock = 16;
  std::uint64_t mixes[kBlock];
  for (std::size_t block = begin; block < end; block += kBlock) {
    const std::size_t block_end = std::min(end, block + kBlock);
    for (std::size_t node = block; node < block_end; ++node) {
      mixes[node - block] = mixed(fingerprints[node]);
      __builtin_prefetch(&slots_[home_of(mixes[node - block])]);
    }
    for (std::size_t node = block; node < block_end; ++node) {
      if (!index_mixed(static_cast<std::uint32_t>(node), fingerprints[node], mixes[node - block], fingerprints)) {
        return node;
      }
    }
  }
  return std::nullopt;
}

void SynthesisArena::adopt_columns(ArenaColumn<std::uint64_t> fingerprints, ArenaColumn<std::uint32_t> parents,
                                   ArenaColumn<std::uint8_t> gates, std::vector<std::uint32_t> codes) {
  if (parents.size() != fingerprints.size() || gates.size() != fingerprints.size() || codes.size() >= kRootGate) {
    internal_fault("a MURM table's columns have one entry per node");
  }
  fingerprints_ = std::move(fingerprints);
  parents_ = std::move(parents);
  gates_ = std::move(gates);
  codes_ = std::move(codes);
  count_ = fingerprints_.size();
}

std::uint8_t SynthesisArena::gate_byte(MurmGateCode code) {
  if (code.is_root()) return kRootGate;
  // Codes with a slot (all that a build makes) are found at once.
  const std::optional<std::size_t> slot = murm_code_slot(code);
  if (slot && !code_lookup_.empty() && code_lookup_[*slot] != 0) {
    return static_cast<std::uint8_t>(code_lookup_[*slot] - 1);
  }
  if (!slot) {
    for (std::size_t i = 0; i < codes_.size(); ++i) {
      if (codes_[i] == code.value) return static_cast<std::uint8_t>(i);
    }
  }
  if (codes_.size() + 1 >= kRootGate) internal_fault("a MURM table width has fewer than 255 distinct gate codes");
  codes_.push_back(code.value);
  if (slot) {
    if (code_lookup_.empty()) code_lookup_.assign(kMurmCodeSlots, 0);
    code_lookup_[*slot] = static_cast<std::uint8_t>(codes_.size());
  }
  return static_cast<std::uint8_t>(codes_.size() - 1);
}

std::optional<std::uint32_t> SynthesisArena::push(std::uint32_t parent, MurmGateCode gate, std::uint64_t fingerprint) {
  if (count_ >= kEmpty - 1) internal_fault("a MURM table node index fits in 32 bits");
  const auto node = static_cast<std::uint32_t>(count_);
  if (parent != MurmNode::kNoParent && parent >= node) internal_fault("a MURM node's parent precedes it");
  reserve_slots(count_ + 1);
  // The fingerprint is read from its column while the node is indexed.
  fingerprints_.push_back(fingerprint);
  if (!index_mixed(node, fingerprint, mixed(fingerprint), fingerprints_.data())) {
    fingerprints_.pop_back();
    return std::nullopt;
  }
  parents_.push_back(parent);
  gates_.push_back(gate_byte(gate));
  ++count_;
  return node;
}

std::optional<std::vector<MurmGateCode>> SynthesisArena::path_codes_within(std::uint32_t node,
                                                                           std::size_t max_length) const {
  std::vector<MurmGateCode> codes;
  if (node >= count_) internal_fault("a MURM table path starts at a node of its width");
  // Parents precede their children, so the walk reaches the root.
  for (MurmNode at = this->node(node); at.has_parent(); at = this->node(at.parent)) {
    if (codes.size() == max_length) return std::nullopt;
    codes.push_back(at.gate);
  }
  std::reverse(codes.begin(), codes.end());
  return codes;
}

std::vector<MurmGateCode> SynthesisArena::path_codes(std::uint32_t node) const {
  return *path_codes_within(node, count_);
}

std::optional<std::vector<Gate>> SynthesisArena::path_gates_within(std::uint32_t node, std::size_t max_length) const {
  std::optional<std::vector<MurmGateCode>> codes = path_codes_within(node, max_length);
  if (!codes) return std::nullopt;
  std::vector<Gate> gates;
  gates.reserve(codes->size());
  for (const MurmGateCode code : *codes) gates.push_back(murm_code_gate(code));
  return gates;
}

std::vector<Gate> SynthesisArena::path_gates(std::uint32_t node) const { return *path_gates_within(node, count_); }

bool operator==(const SynthesisArena& a, const SynthesisArena& b) {
  if (a.count_ != b.count_ || a.fingerprints_ != b.fingerprints_ || a.parents_ != b.parents_) return false;
  for (std::size_t i = 0; i < a.count_; ++i) {
    if (a.gate_code(a.gates_[i]) != b.gate_code(b.gates_[i])) return false;
  }
  return true;
}

}  // namespace vorn
