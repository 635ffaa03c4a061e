/*
 * Holds a unitary as its first column (u, t) and a phase exponent n (mod 8); its full matrix is
 * [[u, −ω^n·t̄], [t, ω^n·ū]]. The constructor brings u and t to one denominator exponent.
 * from_gates reads a word from right to left and applies each letter as a left factor. The mul_
 * helpers each return a new unitary, and the matrix is built once on first request.
 */
#include "gridsynth/unitary.h"

#include <sstream>

#include "gridsynth/common/fault.h"

namespace gridsynth {
namespace {

// C++ % keeps the dividend's sign: −3 % 8 is −3, so adding 8 and taking % 8 again gives 5.
std::uint8_t mod8(std::int64_t n) { return static_cast<std::uint8_t>(((n % 8) + 8) % 8); }

DOmega times_omega_pow(const DOmega& x, std::int64_t m) { return DOmega(x.k(), x.u().mul_omega_pow(m)); }

// The whole UTF-8 character that starts at `pos`, for the fault text.
std::string character_at(std::string_view word, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(word[pos]);
  std::size_t len = 1;
  // The UTF-8 lead byte gives the length: 0xF0 and above means 4 bytes, 0xE0 means 3, 0xC0 means
  // 2, and anything else counts as 1.
  if (lead >= 0xF0)
    len = 4;
  else if (lead >= 0xE0)
    len = 3;
  else if (lead >= 0xC0)
    len = 2;
  return std::string(word.substr(pos, len));
}

// Index of the first byte of the character that ends at `end` (exclusive).
std::size_t character_start(std::string_view word, std::size_t end) {
  // Needs end > 0; it steps back over continuation bytes (10xxxxxx) and stops at index 0 at the
  // latest.
  std::size_t pos = end - 1;
  while (pos > 0 && (static_cast<unsigned char>(word[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

}  // namespace

DOmegaUnitary::DOmegaUnitary(const DOmega& u, const DOmega& t, std::int64_t n, std::optional<std::int64_t> k)
    : n_(mod8(n)) {
  // An explicit k forces both entries to that exponent; otherwise the lower exponent is raised to
  // the higher.
  if (k) {
    u_ = u.with_exponent(*k);
    t_ = t.with_exponent(*k);
  } else if (u.k() < t.k()) {
    u_ = u.with_exponent(t.k());
    t_ = t;
  } else if (t.k() < u.k()) {
    u_ = u;
    t_ = t.with_exponent(u.k());
  } else {
    u_ = u;
    t_ = t;
  }
}

DOmegaUnitary DOmegaUnitary::identity() {
  return DOmegaUnitary(DOmega(0, ZOmega::from_int(1)), DOmega(0, ZOmega()), 0);
}

DOmegaUnitary DOmegaUnitary::from_gates(std::string_view word) {
  DOmegaUnitary unitary = identity();
  // Left-multiply from the last letter to the first, so that the word reads as a matrix product.
  for (std::size_t end = word.size(); end > 0;) {
    const std::size_t pos = character_start(word, end);
    end = pos;
    const DOmega& u = unitary.u_;
    const DOmega& t = unitary.t_;
    const std::int64_t n = unitary.n_;
    // A multibyte character's lead byte matches no case and faults with the whole character.
    switch (word[pos]) {
      // T = diag(1, ω) scales the bottom row: t gains ω, and n + 1 makes ω^n·ū gain ω too.
      case 'T': unitary = DOmegaUnitary(u, times_omega_pow(t, 1), n + 1); break;
      case 'S': unitary = DOmegaUnitary(u, times_omega_pow(t, 2), n + 2); break;
      case 'W': unitary = DOmegaUnitary(times_omega_pow(u, 1), times_omega_pow(t, 1), n + 2); break;
      // The rows swap. The new top-right, −ω^n'·ū, must equal the old ω^n·ū, so ω^n' = −ω^n, which
      // gives n' = n + 4.
      case 'X': unitary = DOmegaUnitary(t, u, n + 4); break;
      case 'H': {
        // One more factor of √2 in the denominator keeps the division by √2 exact.
        const std::int64_t k = unitary.k() + 1;
        unitary = DOmegaUnitary(u.with_exponent(k), t.with_exponent(k), n).mul_h();
        break;
      }
      case 'I': break;
      default: internal_error("Unsupported gate: " + character_at(word, pos));
    }
  }
  // Each H raised the exponent by one; the surplus factors of √2 are removed here.
  return DOmegaUnitary(unitary.u_.reduce_exponent(), unitary.t_.reduce_exponent(), unitary.n_);
}

const std::array<DOmega, 4>& DOmegaUnitary::to_matrix() const {
  return *matrix_.get_or_init([this] {
    return std::make_shared<const std::array<DOmega, 4>>(
        std::array<DOmega, 4>{u_, times_omega_pow(t_.conj(), n_).neg(), t_, times_omega_pow(u_.conj(), n_)});
  });
}

DOmegaUnitary DOmegaUnitary::mul_h() const {
  const DOmega sum = DOmega::add(u_, t_).mul_inv_sqrt2();
  const DOmega diff = DOmega::add(u_, t_.neg()).mul_inv_sqrt2();
  return DOmegaUnitary(sum, diff, std::int64_t{n_} + 4);
}

DOmegaUnitary DOmegaUnitary::mul_w_pow(std::int64_t m) const {
  // ω⁸ = 1, so only m mod 8 matters. Each ω on u turns ū into ω⁻¹·ū, so n needs +2 per power to
  // keep ω^n·ū scaled by ω.
  const std::int64_t r = mod8(m);
  return DOmegaUnitary(times_omega_pow(u_, r), times_omega_pow(t_, r), std::int64_t{n_} + 2 * r);
}

DOmegaUnitary DOmegaUnitary::mul_h_t_pow(std::int64_t m) const {
  const std::int64_t r = mod8(m);
  return DOmegaUnitary(u_, times_omega_pow(t_, r), std::int64_t{n_} + r).mul_h();
}

std::string DOmegaUnitary::debug_text() const {
  std::ostringstream out;
  out << "DOmegaUnitary(" << u_.debug_text() << ", " << t_.debug_text() << ", n: " << unsigned{n_} << ")";
  return out.str();
}

bool operator==(const DOmegaUnitary& x, const DOmegaUnitary& y) {
  if (x.n_ != y.n_ || !DOmega::eq(x.u_, y.u_) || !DOmega::eq(x.t_, y.t_)) return false;
  const auto* mx = x.matrix_.get();
  const auto* my = y.matrix_.get();
  // Matrices derive from u, t and n, so they are compared only when both caches are filled.
  if (mx && my) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (!DOmega::eq((**mx)[i], (**my)[i])) return false;
    }
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const DOmegaUnitary& x) { return out << x.debug_text(); }

}  // namespace gridsynth
