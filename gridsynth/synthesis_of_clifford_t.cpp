#include "gridsynth/synthesis_of_clifford_t.h"

#include <array>
#include <bit>
#include <string>
#include <string_view>

#include "gridsynth/common/fault.h"
#include "gridsynth/normal_form.h"

namespace gridsynth {
namespace {

// T^s followed by H, for the shift s = 0..3 (T³ written TS).
constexpr std::array<std::string_view, 4> kSyllables = {"H", "TH", "SH", "TSH"};

// Maps the parity pattern of an entry's numerator to the power of T that aligns it with the
// other entry, so that one H then lowers the denominator exponent.
constexpr std::array<int, 16> kResidueShift = {0, 0, 1, 0, 2, 0, 1, 3, 3, 3, 0, 2, 2, 1, 0, 0};

DOmegaUnitary at_exponent(const DOmegaUnitary& unitary, std::int64_t k) {
  return DOmegaUnitary(unitary.u(), unitary.t(), unitary.n(), k);
}

}  // namespace

std::string exact_synthesis(const DOmegaUnitary& unitary) {
  DOmegaUnitary current = unitary;
  std::string word;
  bool kept_exponent = false;

  while (current.k() > 0) {
    const std::int64_t k = current.k();
    const std::uint8_t r_u = current.u().u().residue();
    const std::uint8_t r_t = current.t().u().residue();
    const std::uint8_t c = current.u().u().squared_modulus_residue();
    if (c == 0) {
      current = at_exponent(current.mul_h_t_pow(0), k - 1);
      word += "H";
      kept_exponent = false;
      continue;
    }
    int s = kResidueShift[r_t] - kResidueShift[r_u];
    if (s < 0) s += 4;
    if (c == 10) {
      current = at_exponent(current.mul_h_t_pow(-s), k - 1);
    } else if (c == 1) {
      current = current.mul_h_t_pow(-s);
      if (std::popcount(r_u) == std::popcount(r_t)) current = at_exponent(current, k - 1);
    } else {
      internal_error("Invalid residue");
    }
    word += kSyllables[static_cast<std::size_t>(s)];
    // A syllable may leave the exponent where it was only when the next one lowers it (the
    // numerators were halved instead); two such steps in a row mean the input is no unitary and
    // the loop would never end.
    if (current.k() < k) {
      kept_exponent = false;
    } else if (kept_exponent || current.k() > k) {
      internal_error("exact synthesis made no progress at denominator exponent " + std::to_string(k));
    } else {
      kept_exponent = true;
    }
  }

  // What remains is a Clifford: peel T, X, the scalar and S in turn.
  if (current.n() % 2 == 1) {
    word += "T";
    current = DOmegaUnitary(current.u(), DOmega(current.t().k(), current.t().u().mul_omega_inv()),
                            std::int64_t{current.n()} - 1);
  }
  if (current.u().u().is_zero()) {
    word += "X";
    current = DOmegaUnitary(current.t(), current.u(), std::int64_t{current.n()} + 4);
  }
  std::int64_t j = 0;
  for (std::int64_t power = 0; power < 8; ++power) {
    if (current.u().eq_zomega(ZOmega::from_int(1).mul_omega_pow(power))) {
      j = power;
      current = current.mul_w_pow(-power);
      break;
    }
  }
  const std::int64_t n = current.n();
  word.append(static_cast<std::size_t>(n / 2), 'S');
  const std::int64_t e = (8 - n) % 8;
  current = DOmegaUnitary(current.u(), DOmega(current.t().k(), current.t().u().mul_omega_pow(e)), n + e);
  word.append(static_cast<std::size_t>(j), 'W');

  const DOmegaUnitary identity = DOmegaUnitary::identity();
  if (!(current == identity)) {
    internal_error("decomposition failed...\n  left: " + current.debug_text() + "\n right: " + identity.debug_text());
  }
  return normal_form_join(normal_form_reduce(word));
}

}  // namespace gridsynth
