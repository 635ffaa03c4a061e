// The Hadamard sweep of gate cancellation.
//
// On one qubit, h x h is z, and h P h for a phase P = diag(1, w^k) (w = e^{i pi/4}) is, up to
// global phase: the identity for k = 0, sdg h sdg for k = 2, x for k = 4 and s h s for k = 6. Every
// rewrite lands on positions of the replaced gates, so the gate count never grows.
#include "cancel/cancel_rules.h"
#include "cancel/cancel_state.h"

namespace vorn::cancel {

template <class Pos>
bool hadamard_sweep(std::span<const Gate> gates, CancelState<Pos>& state) {
  state.advance_epoch();
  auto put = [&](Pos position, GateKind kind) {
    state.replacement[position] = static_cast<std::uint8_t>(gate_kind_code(kind));
  };
  bool rewrote = false;
  for (std::uint32_t q = 0; q < state.qubits.size(); ++q) {
    const std::span<const Pos> track = state.track_of(q);
    const std::uint8_t* info = state.track_info.data() + state.track_begin[q];
    auto kind_at = [&](std::size_t index) { return info_kind(info[index]); };
    std::size_t pos = 0;
    while (pos < track.size()) {
      if (kind_at(pos) != GateKind::H) {
        ++pos;
        continue;
      }
      if (pos + 2 < track.size() && kind_at(pos + 1) == GateKind::X && kind_at(pos + 2) == GateKind::H) {
        state.remove(track[pos]);
        put(track[pos + 1], GateKind::Z);
        state.remove(track[pos + 2]);
        pos += 3;
        rewrote = true;
        continue;
      }

      std::uint32_t k = 0;
      bool exact = true;
      std::size_t end = pos + 1;
      for (; end < track.size() && kPhaseRunKinds.contains(kind_at(end)); ++end) {
        const GateKind kind = kind_at(end);
        const auto index = kind == GateKind::Rz ? phase_run_index(gates[track[end]]) : phase_index(kind);
        if (index) {
          k = (k + *index) % 8;
        } else {
          exact = false;
        }
      }
      const bool closed = end < track.size() && kind_at(end) == GateKind::H;
      if (!closed || !exact || k % 2 != 0) {
        // An h that closes nothing here may open the next sandwich.
        pos = closed ? end : end + 1;
        continue;
      }

      const std::size_t first = pos + 1;
      switch (k) {
        case 0:
          for (std::size_t r = pos; r <= end; ++r) state.remove(track[r]);
          break;
        case 4:
          state.remove(track[pos]);
          state.remove(track[end]);
          put(track[first], GateKind::X);
          for (std::size_t r = first + 1; r < end; ++r) state.remove(track[r]);
          break;
        default: {  // 2 and 6
          const GateKind side = k == 2 ? GateKind::Sdg : GateKind::S;
          put(track[pos], side);
          put(track[first], GateKind::H);
          put(track[end], side);
          for (std::size_t r = first + 1; r < end; ++r) state.remove(track[r]);
          break;
        }
      }
      pos = end + 1;
      rewrote = true;
    }
  }
  return rewrote;
}

template bool hadamard_sweep(std::span<const Gate>, CancelState<std::uint32_t>&);
template bool hadamard_sweep(std::span<const Gate>, CancelState<std::uint64_t>&);

}  // namespace vorn::cancel
