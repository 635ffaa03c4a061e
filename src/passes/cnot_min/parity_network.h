#pragma once
// The parity-network search of a block's re-synthesis.
//
// Every phase term (a parity over the block inputs and an angle) must be realised by placing its
// rotation on a wire that holds exactly that parity. The search splits the terms recursively on the
// wire that the largest share of them agree on (ties go to the highest wire), gathering each side's
// parities onto one target wire with cx gates, and places each term's rotation once its frame has
// been split on every wire. It runs on an explicit stack of frames.
//
// Terms are stored column-wise: for each wire one bitset over the term indices, and each frame owns
// a bitset of its terms. Counting a frame's terms on a wire, splitting a frame and rewriting the
// terms after a cx are then word operations over the term bitsets.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cnot_min/bits128.h"
#include "cnot_min/candidate.h"
#include "symbolic_angle/angle.h"

namespace vorn::cnot_block {

struct NetworkTerm {
  Bits128 key;  // the parity, over the block's dense wires
  const Angle* angle;
};

class ParityNetwork {
 public:
  // Appends to `out` the cx and phase gates that realise every term on the wires whose qubits are
  // `wire_qubits` (wire i is dense index i). The keys must be distinct, non-zero and within the
  // wires. Answers false when `out` gave up on its budget; current() is meaningful only after true.
  bool synthesize(std::span<const NetworkTerm> terms, std::span<const std::uint32_t> wire_qubits, Candidate& out);

  // The parity each wire holds after the emitted gates (row w starts as bit w).
  std::span<const Bits128> current() const { return current_; }

 private:
  struct Frame {
    std::int32_t target;   // wire the frame's terms are gathered on, or -1
    std::int32_t pending;  // wire whose cx into target is due before the next split, or -1
    Bits128 remaining;     // wires not yet split on
    std::uint32_t mask;    // slot of the frame's term bitset in the pool
    std::uint32_t count;   // number of terms in the frame
  };

  std::uint64_t* mask_words(std::uint32_t slot) { return mask_pool_.data() + std::size_t{slot} * words_; }
  std::uint64_t* column(unsigned wire) { return columns_.data() + std::size_t{wire} * words_; }
  std::uint32_t take_mask();
  void release_mask(std::uint32_t slot) { free_masks_.push_back(slot); }
  unsigned choose_split_wire(const Frame& frame);

  std::size_t words_ = 0;
  std::vector<std::uint64_t> columns_;    // n bitsets over the terms, words_ words each
  std::vector<std::uint64_t> mask_pool_;  // frame bitsets, words_ words each
  std::vector<std::uint32_t> free_masks_;
  std::uint32_t pool_slots_ = 0;
  std::vector<Frame> stack_;
  std::vector<Bits128> current_;
};

}  // namespace vorn::cnot_block
