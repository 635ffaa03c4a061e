#include "murm_table/murm.h"

#include <algorithm>
#include <array>
#include <span>

#include "support/fault.h"
#include "support/thread_pool.h"

namespace vorn {

namespace {

// The local qubit lists 0, 1, ..., w - 1 of every width a gate code can address.
constexpr std::array<std::uint32_t, 256> kLocalQubits = [] {
  std::array<std::uint32_t, 256> qubits{};
  for (std::uint32_t q = 0; q < qubits.size(); ++q) qubits[q] = q;
  return qubits;
}();

struct Candidate {
  MurmGateCode code;
  std::uint64_t fingerprint = 0;
};

// What the pool workers read while a width is built.
struct WidthContext {
  const SynthesisArena& arena;
  std::span<const MurmGateCode> alphabet;
  std::uint64_t width;
};

// The unitaries of the nodes on one root path, recomputed from the table's gate codes. Frontier
// entries keep no matrix of their own (at five qubits one is 4 KiB, and a layer has millions):
// a worker rebuilds the matrix of each entry it expands from the entry's path, and since the
// frontier runs in node order, consecutive entries share most of their path, which the stack keeps.
class PathMatrices {
 public:
  explicit PathMatrices(const ExactUnitary& root) : matrices_{root} {}

  // The unitary of `node`'s circuit.
  const ExactUnitary& matrix_of(const WidthContext& context, std::uint32_t node) {
    path_.clear();
    for (std::uint32_t at = node; at != 0; at = context.arena.node(at).parent) path_.push_back(at);
    std::reverse(path_.begin(), path_.end());
    std::size_t common = 0;
    while (common < path_.size() && common < nodes_.size() && nodes_[common] == path_[common]) ++common;
    nodes_.resize(common);
    for (std::size_t depth = common; depth < path_.size(); ++depth) {
      if (matrices_.size() <= depth + 1) {
        ExactUnitary copy = matrices_[0];
        matrices_.push_back(std::move(copy));
      }
      ExactUnitary& next = matrices_[depth + 1];
      const ExactUnitary& previous = matrices_[depth];
      next.entries.assign(previous.entries.begin(), previous.entries.end());
      next.k = previous.k;
      if (!apply_murm_code(next, context.arena.node(path_[depth]).gate, context.width)) {
        internal_fault("a table node's circuit remains representable");
      }
      nodes_.push_back(path_[depth]);
    }
    return matrices_[path_.size()];
  }

 private:
  std::vector<ExactUnitary> matrices_;  // matrices_[d]: after the first d gates of the path
  std::vector<std::uint32_t> nodes_;    // the nodes whose matrices stand in matrices_[1..]
  std::vector<std::uint32_t> path_;
};

// The surviving candidate children of one frontier node, in alphabet order, written to `out`;
// returns how many. Reads the arena, never writes it.
std::size_t build_murm_width(std::uint32_t node, const WidthContext& context, PathMatrices& paths,
                             ExactUnitary& scratch, Candidate* out) {
  const MurmGateCode last = context.arena.node(node).gate;
  const ExactUnitary& parent = paths.matrix_of(context, node);
  std::size_t computed = 0;
  for (const MurmGateCode code : context.alphabet) {
    if (murm_prunes(last, code)) continue;
    scratch.entries.assign(parent.entries.begin(), parent.entries.end());
    scratch.k = parent.k;
    if (!apply_murm_code(scratch, code, context.width)) continue;
    const std::uint64_t fingerprint = murm_fingerprint(scratch);
    context.arena.prefetch(fingerprint);
    out[computed++] = Candidate{code, fingerprint};
  }
  // The index lookups come after all fingerprints, so their memory loads overlap.
  std::size_t count = 0;
  for (std::size_t i = 0; i < computed; ++i) {
    if (!context.arena.contains(out[i].fingerprint)) out[count++] = out[i];
  }
  return count;
}

std::size_t grain_for(std::size_t items, const ThreadPool& pool) {
  return std::max<std::size_t>(1, items / (16 * pool.size()));
}

struct WidthOutcome {
  SynthesisArena arena;
  bool saturated = false;
  std::uint64_t completed_depth = 0;
};

Result<WidthOutcome, SuperOptError> build_width(std::uint64_t width, std::uint64_t max_gates, std::uint64_t max_entries,
                                                GateKindSet basis, ThreadPool& pool) {
  VORN_TRY(const ExactUnitary root, identity_unitary(width));

  WidthOutcome outcome;
  outcome.arena = SynthesisArena::with_root(murm_fingerprint(root));
  const std::vector<MurmGateCode> alphabet = murm_alphabet(width, basis);
  if (alphabet.empty()) return outcome;

  // The frontier is the nodes of the last layer, in node order.
  std::vector<std::uint32_t> frontier = {0};
  // Bounds the candidate lists of one parallel step.
  const std::size_t batch_size = std::max<std::size_t>(1, 65536 / alphabet.size());
  std::vector<Candidate> candidates(batch_size * alphabet.size());
  std::vector<std::size_t> candidate_counts(batch_size);
  const WidthContext context{outcome.arena, alphabet, width};
  std::vector<std::uint32_t> accepted;

  for (std::uint64_t depth = 1; depth <= max_gates; ++depth) {
    accepted.clear();
    for (std::size_t batch_start = 0; batch_start < frontier.size(); batch_start += batch_size) {
      const std::size_t batch_len = std::min(batch_size, frontier.size() - batch_start);
      // Neighbouring frontier nodes share most of their path, which a range's matrices keep: ranges
      // are long, but enough of them (16 a thread; 4 made a 5-qubit, 40-gate build 4% slower on 8
      // CPUs, with threads waiting on the last ranges of each batch) that the threads' shares even out.
      pool.for_ranges(batch_len, grain_for(batch_len, pool), [&](std::size_t begin, std::size_t end) {
        PathMatrices paths(root);
        ExactUnitary scratch = root;
        for (std::size_t i = begin; i < end; ++i) {
          candidate_counts[i] = build_murm_width(frontier[batch_start + i], context, paths, scratch,
                                                 candidates.data() + i * alphabet.size());
        }
      });
      // Merge in frontier order, then alphabet order: the first candidate with a fingerprint wins.
      for (std::size_t i = 0; i < batch_len; ++i) {
        if (i + 1 < batch_len) {
          for (std::size_t c = 0; c < candidate_counts[i + 1]; ++c) {
            outcome.arena.prefetch(candidates[(i + 1) * alphabet.size() + c].fingerprint);
          }
        }
        const std::uint32_t parent = frontier[batch_start + i];
        for (std::size_t c = 0; c < candidate_counts[i]; ++c) {
          const Candidate& candidate = candidates[i * alphabet.size() + c];
          if (outcome.arena.size() >= max_entries) {
            // Only a new unitary meets the cap.
            if (outcome.arena.contains(candidate.fingerprint)) continue;
            outcome.saturated = true;
            return outcome;
          }
          const std::optional<std::uint32_t> node = outcome.arena.push(parent, candidate.code, candidate.fingerprint);
          if (node) accepted.push_back(*node);
        }
      }
    }
    outcome.completed_depth = depth;
    if (accepted.empty() || depth == max_gates) break;
    frontier.swap(accepted);
  }
  return outcome;
}

}  // namespace

std::vector<MurmGateCode> murm_alphabet(std::uint64_t width, GateKindSet basis) {
  const auto w = static_cast<std::uint8_t>(width);
  std::vector<MurmGateCode> codes;
  for (std::uint32_t bit = 0; bit < kGateKindCount; ++bit) {
    if (((basis.bits() >> bit) & 1u) == 0) continue;
    if (bit <= 6) {
      for (std::uint8_t q = 0; q < w; ++q) codes.push_back(MurmGateCode::make(static_cast<MurmTag>(bit), q));
    } else if (bit == 8) {
      for (std::uint8_t c = 0; c < w; ++c)
        for (std::uint8_t t = 0; t < w; ++t)
          if (t != c) codes.push_back(MurmGateCode::make(MurmTag::Cx, c, t));
    } else if (bit == 9) {
      for (std::uint8_t a = 0; a < w; ++a)
        for (std::uint8_t b = a + 1; b < w; ++b) codes.push_back(MurmGateCode::make(MurmTag::Cz, a, b));
    } else if (bit == 10) {
      for (std::uint8_t a = 0; a < w; ++a)
        for (std::uint8_t b = a + 1; b < w; ++b)
          for (std::uint8_t t = 0; t < w; ++t)
            if (t != a && t != b) codes.push_back(MurmGateCode::make(MurmTag::Ccx, a, b, t));
    } else if (bit == 11) {
      for (std::uint8_t a = 0; a < w; ++a)
        for (std::uint8_t b = a + 1; b < w; ++b)
          for (std::uint8_t c = b + 1; c < w; ++c) codes.push_back(MurmGateCode::make(MurmTag::Ccz, a, b, c));
    } else {
      unreachable("unsupported MURM gate kind");
    }
  }
  return codes;
}

bool murm_prunes(MurmGateCode last, MurmGateCode next) {
  if (last.is_root()) return false;
  const std::uint8_t lt = last.tag_byte();
  const std::uint8_t nt = next.tag_byte();
  const std::uint8_t lq[3] = {last.q0(), last.q1(), last.q2()};
  const std::uint8_t nq[3] = {next.q0(), next.q1(), next.q2()};
  const unsigned l_arity = murm_tag_arity(lt);
  const unsigned n_arity = murm_tag_arity(nt);

  // A phase gate followed by its inverse on the same qubit.
  const auto tag_is = [](std::uint8_t tag, MurmTag want) { return tag == static_cast<std::uint8_t>(want); };
  const bool inverse_pair =
      (tag_is(lt, MurmTag::S) && tag_is(nt, MurmTag::Sdg)) || (tag_is(lt, MurmTag::Sdg) && tag_is(nt, MurmTag::S)) ||
      (tag_is(lt, MurmTag::T) && tag_is(nt, MurmTag::Tdg)) || (tag_is(lt, MurmTag::Tdg) && tag_is(nt, MurmTag::T));
  if (inverse_pair && lq[0] == nq[0]) return true;

  // A self-inverse gate repeated on the same operands.
  if (lt == nt && (lt <= 2 || (lt >= 7 && lt <= 10)) && std::equal(lq, lq + l_arity, nq)) return true;

  // Gates on disjoint qubits commute: only the ascending order is tried.
  const bool disjoint =
      std::none_of(nq, nq + n_arity, [&](std::uint8_t q) { return std::find(lq, lq + l_arity, q) != lq + l_arity; });
  if (!disjoint) return false;
  if (lt != nt) return lt > nt;
  return std::lexicographical_compare(nq, nq + n_arity, lq, lq + l_arity);
}

bool apply_murm_code(ExactUnitary& matrix, MurmGateCode code, std::uint64_t width) {
  if (width > kLocalQubits.size()) internal_fault("a MURM table width fits its gate codes");
  return apply_gate_exact(matrix, murm_code_gate(code), std::span<const std::uint32_t>(kLocalQubits.data(), width));
}

Result<MurmLibrary, SuperOptError> build_murm_library(std::uint64_t max_qubits, std::uint64_t max_gates,
                                                      std::uint64_t max_entries_per_qubit, GateKindSet basis) {
  return build_murm_library(max_qubits, max_gates, max_entries_per_qubit, basis, thread_pool());
}

Result<MurmLibrary, SuperOptError> build_murm_library(std::uint64_t max_qubits, std::uint64_t max_gates,
                                                      std::uint64_t max_entries_per_qubit, GateKindSet basis,
                                                      ThreadPool& pool) {
  MurmLibrary library;
  library.widths.emplace_back();
  library.saturated.push_back(0);
  library.completed_depth.push_back(0);
  for (std::uint64_t width = 1; width <= max_qubits; ++width) {
    VORN_TRY(WidthOutcome outcome, build_width(width, max_gates, max_entries_per_qubit, basis, pool));
    library.widths.push_back(std::move(outcome.arena));
    library.saturated.push_back(outcome.saturated ? 1 : 0);
    library.completed_depth.push_back(outcome.completed_depth);
  }
  return library;
}

}  // namespace vorn
