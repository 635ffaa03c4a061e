// The exact linear-combination accumulator used by CNOT-dihedral re-synthesis.
#include "symbolic_angle/context.h"
#include "symbolic_angle/context_internal.h"

namespace vorn {

// Lists the map's entries as coefficient–atom pairs. When quarter_ is nonzero it appends
// (quarter_/4)·π last; for example, quarter_ 3 appends (3/4)·π.
std::vector<SumTerm> AngleAccumulator::sum_terms() const {
  std::vector<SumTerm> terms;
  terms.reserve(terms_.size() + 1);
  for (const auto& [atom, coefficient] : terms_) terms.push_back({coefficient, atom});
  if (quarter_ != 0) {
    terms.push_back({rational_new(quarter_, 4).value(), angle_pi()});
  }
  return terms;
}

namespace {

// One atom's coefficient after the pending addition; zero means the atom leaves (or never
// enters) the map.
struct PendingChange {
  Angle atom;
  Rational coefficient;
  // Whether the atom is already a key in terms_. Together with a zero or nonzero coefficient, it
  // decides between erase, update and insert in the second pass.
  bool was_key;
};

bool pi_is_key(const AngleAccumulator::TermMap& terms) { return terms.contains(angle_pi()); }

}  // namespace

// Adds x, or −x when negate is set. Multiples of π/4 only move the modular counter quarter_;
// anything else is expanded into scaled terms. Every limit is checked on a simulated result before
// anything is written, so a failure leaves the accumulator unchanged.
Result<void, AngleError> accumulate_angle_term(AngleAccumulator& acc, AngleContext& ctx, const Angle& x, bool negate) {
  AngleBudget& budget = acc.budget_;
  VORN_TRY(charge_size_work(ctx, x));
  VORN_TRY(check_angle_limits(budget, x));

  const std::uint32_t modulus = acc.wide_ ? 16 : 8;
  if (const auto j = quarter_pi_index(x, acc.wide_)) {
    VORN_TRY(budget.take_one());
    // Negation is the modular complement; for example, j 3 with modulus 8 becomes 5.
    const std::uint32_t step = negate ? (modulus - *j) % modulus : *j;
    // For example, quarter_ 6 plus step 5 gives 11 mod 8 = 3.
    const std::uint32_t k = (acc.quarter_ + step) % modulus;
    if (k == 0) {
      if (budget.max_bits == 0) return limit_failure(ResourceLimit::Bits);
    } else {
      // g reduces k/4 to lowest terms. For k 6, g is 2 and the fraction is 3/2, with bit size 2.
      const std::uint32_t g = k % 4 == 0 ? 4 : k % 2 == 0 ? 2 : 1;
      if (inline_pair_bit_size(static_cast<std::int32_t>(k / g), 4 / g) > budget.max_bits) {
        return limit_failure(ResourceLimit::Bits);
      }
    }
    if (budget.max_depth == 0) return limit_failure(ResourceLimit::Depth);
    if (budget.max_nodes == 0) return limit_failure(ResourceLimit::Nodes);
    VORN_TRY(budget.take_one());
    // t counts the π term that sum_terms adds for a nonzero quarter_ when π is not already a key.
    const std::uint64_t t = (k != 0 && !pi_is_key(acc.terms_)) ? 1 : 0;
    if (acc.terms_.size() + t > budget.max_terms) return limit_failure(ResourceLimit::Terms);
    if (1 + acc.node_total_ + t > budget.max_nodes) return limit_failure(ResourceLimit::Nodes);
    acc.quarter_ = static_cast<std::uint8_t>(k);
    return {};
  }

  std::vector<SumTerm> scratch;
  // Expands x into coefficient–atom terms scaled by +1 or −1, charging the work to the budget.
  VORN_TRY(push_scaled_terms(ctx, x, negate ? Rational::integer(-1) : Rational::one(), scratch, budget));

  // First pass: the map as it would be afterwards, without touching it.
  std::vector<PendingChange> changes;
  for (SumTerm& term : scratch) {
    VORN_TRY(take_work(budget, angle_node_count(term.atom)));
    PendingChange* change = nullptr;
    // This linear search merges repeated atoms within scratch, so each atom gets at most one entry
    // in changes.
    for (PendingChange& c : changes) {
      if (angle_eq(c.atom, term.atom)) {
        change = &c;
        break;
      }
    }
    if (change == nullptr) {
      const auto it = acc.terms_.find(term.atom);
      if (it == acc.terms_.end()) {
        // A new atom starts from the term's own coefficient. Later duplicates of it in scratch
        // still add to that entry.
        changes.push_back({std::move(term.atom), std::move(term.coefficient), false});
        continue;
      }
      // Seeds the entry with the stored key and coefficient, so the addition below starts from the
      // current value.
      changes.push_back({it->first, it->second, true});
      change = &changes.back();
    }
    VORN_TRY(Rational sum, rational_add(change->coefficient, term.coefficient, budget));
    change->coefficient = std::move(sum);
  }

  // These copies simulate the map's size, node total and π key after the change, without touching
  // acc.
  std::uint64_t entries = acc.terms_.size();
  std::uint64_t node_total = acc.node_total_;
  bool pi_key = pi_is_key(acc.terms_);
  for (const PendingChange& c : changes) {
    const bool present = !c.coefficient.is_zero();
    const std::uint64_t nodes = angle_node_count(c.atom);
    if (c.was_key && !present) {
      --entries;
      node_total -= nodes;
    } else if (!c.was_key && present) {
      ++entries;
      node_total = saturating_add(node_total, nodes);
    }
    // The extra π term depends on whether π is still a key afterwards, so it is tracked through
    // the changes.
    if (angle_eq(c.atom, angle_pi())) pi_key = present;
  }
  const std::uint64_t t = (acc.quarter_ != 0 && !pi_key) ? 1 : 0;
  if (entries + t > budget.max_terms) return limit_failure(ResourceLimit::Terms);
  // Saturating adds keep a huge node total from wrapping around and passing the check.
  if (saturating_add(saturating_add(1, node_total), t) > budget.max_nodes) {
    return limit_failure(ResourceLimit::Nodes);
  }

  // Second pass: apply.
  for (PendingChange& c : changes) {
    // Every limit has passed by this point, and the coefficients were already summed, so this pass
    // only writes.
    if (c.coefficient.is_zero()) {
      if (c.was_key) acc.terms_.erase(c.atom);
    } else if (c.was_key) {
      // The lookup succeeds because changes was built from terms_, and terms_ has not been altered
      // since.
      acc.terms_.find(c.atom)->second = std::move(c.coefficient);
    } else {
      acc.terms_.emplace(std::move(c.atom), std::move(c.coefficient));
    }
  }
  acc.node_total_ = node_total;
  return {};
}

}  // namespace vorn
