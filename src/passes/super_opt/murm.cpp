/*
 * Builds the MURM library: for each width from 1 to max_qubits, a breadth-first search over
 * circuits from the identity, one gate per depth, keeping a circuit only when its exact unitary's
 * fingerprint is new. Each depth runs over the frontier in batches. Pool workers compute the
 * unpruned children's fingerprints and drop those the arena already indexes; one thread then
 * merges the survivors into the arena in frontier order. The accepted children's unitaries are
 * then computed in parallel to form the next frontier. The arena is written only in the sequential
 * merge, so the parallel steps only read it.
 */
#include "super_opt/murm.h"

#include <algorithm>
#include <array>
#include <span>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "support/thread_pool.h"
#include "support/fault.h"

namespace vorn {

namespace {

// The local qubit lists 0, 1, ..., w - 1 of every width a gate code can address.
constexpr std::array<std::uint32_t, 256> kLocalQubits = [] {
  // Entry q holds q, so the first w entries are the identity qubit list of a width-w window.
  std::array<std::uint32_t, 256> qubits{};
  for (std::uint32_t q = 0; q < qubits.size(); ++q) qubits[q] = q;
  return qubits;
}();

// Frontier entries of one layer: node index and unitary, the unitaries stored back to back.
struct Frontier {
  // Unitary i occupies entries [i * matrix_size, (i + 1) * matrix_size); nodes and ks run parallel
  // to it by position.
  std::uint64_t matrix_size = 0;  // entries per unitary
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint16_t> ks;
  std::vector<std::uint32_t> entries;

  std::size_t size() const { return nodes.size(); }
  std::span<const std::uint32_t> matrix(std::size_t position) const {
    return {entries.data() + position * matrix_size, matrix_size};
  }
};

struct Candidate {
  MurmGateCode code;
  std::uint64_t fingerprint = 0;
};

// A child accepted into the table: where its parent stands in the frontier, its node, its gate.
struct AcceptedChild {
  std::size_t frontier_position = 0;
  std::uint32_t node = 0;
  MurmGateCode code;
};

// What the pool workers read while a width is built.
struct WidthContext {
  const SynthesisArena& arena;
  std::span<const MurmGateCode> alphabet;
  std::uint64_t width;
};

// The stored unitary is copied into scratch because apply_murm_code changes the matrix in place,
// so each candidate needs a fresh copy of its parent.
void load_matrix(ExactUnitary& scratch, const Frontier& frontier, std::size_t position) {
  const std::span<const std::uint32_t> source = frontier.matrix(position);
  scratch.entries.assign(source.begin(), source.end());
  scratch.k = frontier.ks[position];
}

// The surviving candidate children of one frontier entry, in alphabet order, written to `out`;
// returns how many. Reads the arena, never writes it.
std::size_t build_murm_width(const Frontier& frontier, std::size_t position, const WidthContext& context,
                             ExactUnitary& scratch, Candidate* out) {
  // The gate that reached this entry, against which children that repeat, undo or reorder it are
  // pruned.
  const MurmGateCode last = context.arena.nodes[frontier.nodes[position]].gate;
  std::size_t computed = 0;
  for (const MurmGateCode code : context.alphabet) {
    if (murm_prunes(last, code)) continue;
    load_matrix(scratch, frontier, position);
    // A code that apply rejects yields no candidate, so the count can fall below the alphabet
    // size.
    if (!apply_murm_code(scratch, code, context.width)) continue;
    const std::uint64_t fingerprint = murm_fingerprint(scratch);
    context.arena.index.prefetch(fingerprint);
    out[computed++] = Candidate{code, fingerprint};
  }
  // The index lookups come after all fingerprints, so their memory loads overlap.
  std::size_t count = 0;
  for (std::size_t i = 0; i < computed; ++i) {
    if (!context.arena.index.contains(out[i].fingerprint)) out[count++] = out[i];
  }
  return count;
}

// The next layer's frontier entry of an accepted child, written to slot `slot` of `next`.
void expand_murm_children(const Frontier& frontier, const AcceptedChild& child, std::uint64_t width,
                          ExactUnitary& scratch, Frontier& next, std::size_t slot) {
  // The child's unitary is recomputed from its parent, not kept from the candidate pass, so only
  // accepted children take matrix storage; the same inputs that succeeded there must succeed here.
  load_matrix(scratch, frontier, child.frontier_position);
  if (!apply_murm_code(scratch, child.code, width)) internal_fault("an accepted table child remains representable");
  next.nodes[slot] = child.node;
  next.ks[slot] = scratch.k;
  std::copy(scratch.entries.begin(), scratch.entries.end(), next.entries.begin() + slot * next.matrix_size);
}

// Runs body(begin, end, scratch) over [0, count) on the pool; each chunk gets its own scratch
// matrix shaped like `shape`.
template <class Body>
void parallel_chunks(tbb::task_arena& pool, std::size_t count, const ExactUnitary& shape, Body&& body) {
  pool.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& range) {
      // Each chunk copies the root to get a scratch of the right size, so no two chunks share a
      // scratch matrix.
      ExactUnitary scratch = shape;
      body(range.begin(), range.end(), scratch);
    });
  });
}

struct WidthOutcome {
  SynthesisArena arena;
  bool saturated = false;
  std::uint64_t completed_depth = 0;
};

Result<WidthOutcome, SuperOptError> build_width(std::uint64_t width, std::uint64_t max_gates,
                                                std::uint64_t max_entries, GateKindSet basis, tbb::task_arena& pool) {
  VORN_TRY(const ExactUnitary root, identity_unitary(width));

  WidthOutcome outcome;
  outcome.arena = SynthesisArena::with_root(murm_fingerprint(root));
  const std::vector<MurmGateCode> alphabet = murm_alphabet(width, basis);
  // No gate kind of the basis fits this width: the table holds only the root, unsaturated, at
  // completed depth 0.
  if (alphabet.empty()) return outcome;

  Frontier frontier;
  frontier.matrix_size = root.entries.size();
  frontier.nodes = {0};
  frontier.ks = {root.k};
  frontier.entries = root.entries;

  // Bounds the candidate lists of one parallel step.
  const std::size_t batch_size = std::max<std::size_t>(1, 65536 / alphabet.size());
  std::vector<Candidate> candidates(batch_size * alphabet.size());
  std::vector<std::size_t> candidate_counts(batch_size);
  const WidthContext context{outcome.arena, alphabet, width};
  std::vector<AcceptedChild> accepted;

  for (std::uint64_t depth = 1; depth <= max_gates; ++depth) {
    accepted.clear();
    for (std::size_t batch_start = 0; batch_start < frontier.size(); batch_start += batch_size) {
      const std::size_t batch_len = std::min(batch_size, frontier.size() - batch_start);
      parallel_chunks(pool, batch_len, root, [&](std::size_t begin, std::size_t end, ExactUnitary& scratch) {
        for (std::size_t i = begin; i < end; ++i) {
          candidate_counts[i] =
              build_murm_width(frontier, batch_start + i, context, scratch, candidates.data() + i * alphabet.size());
        }
      });
      // Merge in frontier order, then alphabet order: the first candidate with a fingerprint wins.
      for (std::size_t i = 0; i < batch_len; ++i) {
        // Prefetches the next entry's index slots while this entry is merged.
        if (i + 1 < batch_len) {
          for (std::size_t c = 0; c < candidate_counts[i + 1]; ++c) {
            outcome.arena.index.prefetch(candidates[(i + 1) * alphabet.size() + c].fingerprint);
          }
        }
        const std::uint32_t parent = frontier.nodes[batch_start + i];
        for (std::size_t c = 0; c < candidate_counts[i]; ++c) {
          const Candidate& candidate = candidates[i * alphabet.size() + c];
          // The arena size counts the root. Once the cap is reached, the first candidate not
          // already indexed ends the width as saturated; completed_depth then still holds the
          // previous depth, since this one did not finish.
          if (outcome.arena.size() >= max_entries) {
            // Only a new unitary meets the cap.
            if (outcome.arena.index.contains(candidate.fingerprint)) continue;
            outcome.saturated = true;
            return outcome;
          }
          // Only children the arena gives a node for are expanded into the next frontier.
          const std::optional<std::uint32_t> node = outcome.arena.push(parent, candidate.code, candidate.fingerprint);
          if (node) accepted.push_back(AcceptedChild{batch_start + i, *node, candidate.code});
        }
      }
    }
    outcome.completed_depth = depth;
    // No next frontier is built after the last allowed depth, or when this depth added nothing.
    if (accepted.empty() || depth == max_gates) break;

    Frontier next;
    next.matrix_size = frontier.matrix_size;
    next.nodes.resize(accepted.size());
    next.ks.resize(accepted.size());
    next.entries.resize(accepted.size() * next.matrix_size);
    parallel_chunks(pool, accepted.size(), root, [&](std::size_t begin, std::size_t end, ExactUnitary& scratch) {
      for (std::size_t i = begin; i < end; ++i) expand_murm_children(frontier, accepted[i], width, scratch, next, i);
    });
    frontier = std::move(next);
  }
  return outcome;
}

}  // namespace

// Lists every placement of each basis kind on local qubits 0..w-1, in bit order. Single-qubit
// kinds give w codes, Cx every ordered control-target pair, Cz every unordered pair, Ccx every
// unordered control pair with a third target, Ccz every unordered triple. For w = 3 that is 3, 6,
// 3, 3 and 1 codes.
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

// Prunes an S/Sdg or T/Tdg pair on one qubit, a listed self-inverse tag repeated on the same
// operands, and two gates on disjoint qubits in descending order.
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
  const bool inverse_pair = (tag_is(lt, MurmTag::S) && tag_is(nt, MurmTag::Sdg)) ||
                            (tag_is(lt, MurmTag::Sdg) && tag_is(nt, MurmTag::S)) ||
                            (tag_is(lt, MurmTag::T) && tag_is(nt, MurmTag::Tdg)) ||
                            (tag_is(lt, MurmTag::Tdg) && tag_is(nt, MurmTag::T));
  if (inverse_pair && lq[0] == nq[0]) return true;

  // A self-inverse gate repeated on the same operands.
  if (lt == nt && (lt <= 2 || (lt >= 7 && lt <= 10)) && std::equal(lq, lq + l_arity, nq)) return true;

  // Gates on disjoint qubits commute: only the ascending order is tried.
  const bool disjoint =
      std::none_of(nq, nq + n_arity, [&](std::uint8_t q) { return std::find(lq, lq + l_arity, q) != lq + l_arity; });
  if (!disjoint) return false;
  // Disjoint gates are kept only in ascending (tag, operands) order; e.g. a tag-3 gate on qubit 1
  // followed by a tag-1 gate on qubit 0 is pruned, and the reverse order kept. Operands are
  // compared only for equal tags, so the arities match.
  if (lt != nt) return lt > nt;
  return std::lexicographical_compare(nq, nq + n_arity, lq, lq + l_arity);
}

bool apply_murm_code(ExactUnitary& matrix, MurmGateCode code, std::uint64_t width) {
  // Gate codes address at most 256 local qubits, the size of kLocalQubits.
  if (width > kLocalQubits.size()) internal_fault("a MURM table width fits its gate codes");
  return apply_gate_exact(matrix, murm_code_gate(code), std::span<const std::uint32_t>(kLocalQubits.data(), width));
}

Result<MurmLibrary, SuperOptError> build_murm_library(std::uint64_t max_qubits, std::uint64_t max_gates,
                                                      std::uint64_t max_entries_per_qubit, GateKindSet basis) {
  return build_murm_library(max_qubits, max_gates, max_entries_per_qubit, basis, thread_pool());
}

Result<MurmLibrary, SuperOptError> build_murm_library(std::uint64_t max_qubits, std::uint64_t max_gates,
                                                      std::uint64_t max_entries_per_qubit, GateKindSet basis,
                                                      tbb::task_arena& pool) {
  MurmLibrary library;
  // Slot 0 stands for width 0 and stays empty, so widths, saturated and completed_depth are
  // indexed by width.
  library.widths.emplace_back();
  library.saturated.push_back(0);
  library.completed_depth.push_back(0);
  for (std::uint64_t width = 1; width <= max_qubits; ++width) {
    // An error from any width ends the build and discards the widths already built.
    VORN_TRY(WidthOutcome outcome, build_width(width, max_gates, max_entries_per_qubit, basis, pool));
    library.widths.push_back(std::move(outcome.arena));
    library.saturated.push_back(outcome.saturated ? 1 : 0);
    library.completed_depth.push_back(outcome.completed_depth);
  }
  return library;
}

}  // namespace vorn
