/*
 * Searches for a cx network that brings each phase term's parity onto some wire, places the term's
 * rotation there, and appends every gate to the Candidate as it goes. synthesize first builds one
 * bitset per wire over the term indices. It then drives a stack of frames: each frame owns a
 * pooled term bitset, is split on the wire that choose_split_wire picks, and pushes a one side and
 * a zero side. The one side's terms are gathered onto a target wire through a pending cx. Mask
 * slots come from take_mask and go back through release_mask, so the pool grows only to the most
 * frames alive at once. current_ follows the parity each wire holds after the emitted cx gates.
 */
#include "cnot_min/parity_network.h"

#include <algorithm>
#include <bit>

namespace vorn::cnot_block {

namespace {

// Marks a Frame with no target wire or no pending cx.
constexpr std::int32_t kNone = -1;

unsigned count_ones(const std::uint64_t* a, std::size_t words) {
  unsigned total = 0;
  for (std::size_t k = 0; k < words; ++k) total += static_cast<unsigned>(std::popcount(a[k]));
  return total;
}

unsigned count_common(const std::uint64_t* a, const std::uint64_t* b, std::size_t words) {
  unsigned total = 0;
  for (std::size_t k = 0; k < words; ++k) total += static_cast<unsigned>(std::popcount(a[k] & b[k]));
  return total;
}

}  // namespace

std::uint32_t ParityNetwork::take_mask() {
  if (!free_masks_.empty()) {
    const std::uint32_t slot = free_masks_.back();
    free_masks_.pop_back();
    return slot;
  }
  const std::uint32_t slot = pool_slots_++;
  // The pool only grows, so storage is reused across blocks; slot s starts at word s times the
  // current words_.
  if (mask_pool_.size() < std::size_t{pool_slots_} * words_) mask_pool_.resize(std::size_t{pool_slots_} * words_);
  return slot;
}

unsigned ParityNetwork::choose_split_wire(const Frame& frame) {
  // With one term every wire splits it one against none; the tie goes to the highest wire.
  if (frame.count == 1) return highest_bit(frame.remaining);
  const std::uint64_t* terms = mask_words(frame.mask);
  unsigned best_wire = 0;
  unsigned best_share = 0;
  bool found = false;
  for_each_bit(frame.remaining, [&](unsigned wire) {
    const unsigned ones = count_common(column(wire), terms, words_);
    // Share is the larger of the frame's terms using the wire and not using it; 5 terms with 2 on
    // the wire give 3.
    const unsigned share = std::max(ones, frame.count - ones);
    if (!found || share >= best_share) {
      best_wire = wire;
      best_share = share;
      found = true;
    }
  });
  return best_wire;
}

bool ParityNetwork::synthesize(std::span<const NetworkTerm> terms, std::span<const std::uint32_t> wire_qubits,
                               Candidate& out) {
  const std::size_t n = wire_qubits.size();
  current_.resize(n);
  for (std::size_t w = 0; w < n; ++w) current_[w] = bit128(static_cast<unsigned>(w));
  // With no terms no gate is emitted, and every wire keeps its own input parity.
  if (terms.empty()) return true;

  const std::size_t count = terms.size();
  // For example, 70 terms need 2 words per bitset.
  words_ = (count + 63) / 64;
  columns_.assign(n * words_, 0);
  for (std::size_t t = 0; t < count; ++t) {
    const std::uint64_t word_bit = std::uint64_t{1} << (t % 64);
    // Term t sets bit t in the column of each wire its key uses.
    for_each_bit(terms[t].key, [&](unsigned wire) { column(wire)[t / 64] |= word_bit; });
  }
  free_masks_.clear();
  pool_slots_ = 0;
  stack_.clear();

  const std::uint32_t root = take_mask();
  std::uint64_t* root_words = mask_words(root);
  std::fill(root_words, root_words + words_, ~std::uint64_t{0});
  // The root mask holds exactly count bits: 70 terms give a full first word and 0x3F in the
  // second.
  if (count % 64 != 0) root_words[words_ - 1] = (std::uint64_t{1} << (count % 64)) - 1;
  // The root frame has no target, every block wire still to split on, and all terms.
  stack_.push_back(Frame{kNone, kNone, first_wires(static_cast<unsigned>(n)), root, static_cast<std::uint32_t>(count)});

  while (!stack_.empty()) {
    Frame frame = stack_.back();
    stack_.pop_back();
    // An empty side places nothing and returns its mask to the pool.
    if (frame.count == 0) {
      release_mask(frame.mask);
      continue;
    }

    // The pending cx is emitted before any further split. The frame is then pushed back without it
    // and continues from the split step.
    if (frame.target != kNone && frame.pending != kNone) {
      const unsigned i = static_cast<unsigned>(frame.target);
      const unsigned j = static_cast<unsigned>(frame.pending);
      if (!out.add_cx(wire_qubits[j], wire_qubits[i])) return false;
      current_[i] ^= current_[j];
      // Wire i now holds x_i + x_j: every term still waiting on the stack that uses wire i gets
      // its bit j flipped. The popped frame never looks at wire j again, so it is left as it is.
      const std::uint64_t* own = mask_words(frame.mask);
      std::uint64_t* into = column(j);
      const std::uint64_t* from = column(i);
      for (std::size_t k = 0; k < words_; ++k) into[k] ^= from[k] & ~own[k];
      frame.pending = kNone;
      stack_.push_back(frame);
      continue;
    }

    if (frame.remaining == 0) {
      // Split on every wire: at most one term is left, and it sits on the target wire.
      if (frame.count == 1 && frame.target != kNone) {
        const std::uint64_t* own = mask_words(frame.mask);
        std::size_t k = 0;
        while (own[k] == 0) ++k;
        // Finds the index of the single set bit; a second word of 0x8 gives t = 64+3 = 67.
        const std::size_t t = k * 64 + static_cast<std::size_t>(std::countr_zero(own[k]));
        if (!out.add_rotation(*terms[t].angle, wire_qubits[static_cast<std::size_t>(frame.target)])) return false;
      }
      release_mask(frame.mask);
      continue;
    }

    const unsigned wire = choose_split_wire(frame);
    const Bits128 remaining = frame.remaining & ~bit128(wire);
    const std::uint32_t ones_slot = take_mask();
    std::uint64_t* ones = mask_words(ones_slot);
    // The frame's own mask is reused in place as the zero side; only the one side takes a new
    // slot.
    std::uint64_t* zeros = mask_words(frame.mask);  // the frame's own set becomes its zero side
    const std::uint64_t* split = column(wire);
    for (std::size_t k = 0; k < words_; ++k) {
      ones[k] = zeros[k] & split[k];
      zeros[k] &= ~split[k];
    }
    const std::uint32_t ones_count = count_ones(ones, words_);
    // The first one side of a frame with no target takes the split wire as its target, with no cx.
    // Otherwise the split wire becomes pending, to be added into the existing target.
    const Frame one_side = frame.target == kNone
                               ? Frame{static_cast<std::int32_t>(wire), kNone, remaining, ones_slot, ones_count}
                               : Frame{frame.target, static_cast<std::int32_t>(wire), remaining, ones_slot, ones_count};
    stack_.push_back(one_side);
    // The zero side is pushed last, so it is processed before the one side.
    stack_.push_back(Frame{frame.target, kNone, remaining, frame.mask, frame.count - ones_count});
  }
  return true;
}

}  // namespace vorn::cnot_block
