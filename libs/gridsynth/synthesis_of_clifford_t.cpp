#include "gridsynth/synthesis_of_clifford_t.h"

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "gridsynth/common/fault.h"
#include "gridsynth/normal_form.h"

namespace gridsynth {
namespace {

// T^s followed by H, for the shift s = 0..3 (T³ written TS).
constexpr std::array<std::string_view, 4> kSyllables = {"H", "TH", "SH", "TSH"};

// Maps the parity pattern of an entry's numerator to the power of T that aligns it with the
// other entry, so that one H then lowers the denominator exponent.
constexpr std::array<int, 16> kResidueShift = {0, 0, 1, 0, 2, 0, 1, 3, 3, 3, 0, 2, 2, 1, 0, 0};

// The numerators of the two entries while the exponent is lowered. Each step is H·T^m applied
// on the left, u′ = (u + t)/√2, t′ = (u − t)/√2 with t first multiplied by ω^m, and, when the
// exponent is lowered, both numerators divided by √2 once more; the values are those of
// DOmegaUnitary::mul_h_t_pow and DOmega::with_exponent, computed in place.
struct Numerators {
  // Coefficients a, b, c, d of a·ω³ + b·ω² + c·ω + d.
  std::array<mpz_class, 4> u;
  std::array<mpz_class, 4> t;
  std::int64_t k = 0;
  std::int64_t n = 0;  // 0..7
  std::array<mpz_class, 4> scratch;

  static std::uint8_t residue(const std::array<mpz_class, 4>& x) {
    std::uint8_t packed = 0;
    for (const mpz_class& v : x) packed = static_cast<std::uint8_t>(packed * 2 + (mpz_odd_p(v.get_mpz_t()) ? 1 : 0));
    return packed;
  }

  // x·ω: (a, b, c, d) ↦ (b, c, d, −a).
  static void times_omega(std::array<mpz_class, 4>& x) {
    mpz_neg(x[0].get_mpz_t(), x[0].get_mpz_t());
    std::swap(x[0], x[1]);
    std::swap(x[1], x[2]);
    std::swap(x[2], x[3]);
  }

  // x/√2 = x·(ω − ω³)/2 = ((b − d)/2, (c + a)/2, (b + d)/2, (c − a)/2), exact or a fault.
  void divide_by_sqrt2(std::array<mpz_class, 4>& x) {
    if (mpz_odd_p(x[2].get_mpz_t()) != mpz_odd_p(x[0].get_mpz_t()) ||
        mpz_odd_p(x[1].get_mpz_t()) != mpz_odd_p(x[3].get_mpz_t())) {
      internal_error("Invalid coefficients for inverse sqrt2 multiplication");
    }
    mpz_sub(scratch[0].get_mpz_t(), x[1].get_mpz_t(), x[3].get_mpz_t());
    mpz_add(scratch[1].get_mpz_t(), x[2].get_mpz_t(), x[0].get_mpz_t());
    mpz_add(scratch[2].get_mpz_t(), x[1].get_mpz_t(), x[3].get_mpz_t());
    mpz_sub(scratch[3].get_mpz_t(), x[2].get_mpz_t(), x[0].get_mpz_t());
    for (int i = 0; i < 4; ++i) mpz_fdiv_q_2exp(x[i].get_mpz_t(), scratch[i].get_mpz_t(), 1);
  }

  // H·T^m: t ← t·ω^m, then (u + t, u − t)/√2, n ← n + m + 4.
  void h_t_pow(std::int64_t m) {
    const std::int64_t r = ((m % 8) + 8) % 8;
    for (std::int64_t i = 0; i < r; ++i) times_omega(t);
    for (int i = 0; i < 4; ++i) {
      mpz_add(scratch[i].get_mpz_t(), u[i].get_mpz_t(), t[i].get_mpz_t());
      mpz_sub(t[i].get_mpz_t(), u[i].get_mpz_t(), t[i].get_mpz_t());
      mpz_swap(u[i].get_mpz_t(), scratch[i].get_mpz_t());
    }
    divide_by_sqrt2(u);
    divide_by_sqrt2(t);
    n = (n + r + 4) % 8;
  }

  // The same values written at exponent k − 1.
  void lower_exponent() {
    divide_by_sqrt2(u);
    divide_by_sqrt2(t);
    k -= 1;
  }
};

std::array<mpz_class, 4> coefficients_of(const ZOmega& x) { return {x.a(), x.b(), x.c(), x.d()}; }

}  // namespace

std::string exact_synthesis(const DOmegaUnitary& unitary) {
  std::string word;
  Numerators x;
  x.u = coefficients_of(unitary.u().u());
  x.t = coefficients_of(unitary.t().u());
  x.k = unitary.k();
  x.n = unitary.n();
  bool kept_exponent = false;

  while (x.k > 0) {
    const std::int64_t k = x.k;
    const std::uint8_t r_u = Numerators::residue(x.u);
    const std::uint8_t r_t = Numerators::residue(x.t);
    const std::uint8_t c = ZOmega::squared_modulus_residue_of(r_u);
    if (c == 0) {
      x.h_t_pow(0);
      x.lower_exponent();
      word += "H";
      kept_exponent = false;
      continue;
    }
    int s = kResidueShift[r_t] - kResidueShift[r_u];
    if (s < 0) s += 4;
    if (c == 10) {
      x.h_t_pow(-s);
      x.lower_exponent();
    } else if (c == 1) {
      x.h_t_pow(-s);
      if (std::popcount(r_u) == std::popcount(r_t)) x.lower_exponent();
    } else {
      internal_error("Invalid residue");
    }
    word += kSyllables[static_cast<std::size_t>(s)];
    // A syllable may leave the exponent where it was only when the next one lowers it (the
    // numerators were halved instead); two such steps in a row mean the input is no unitary and
    // the loop would never end.
    if (x.k < k) {
      kept_exponent = false;
    } else if (kept_exponent) {
      internal_error("exact synthesis made no progress at denominator exponent " + std::to_string(k));
    } else {
      kept_exponent = true;
    }
  }
  const auto entry = [&x](const std::array<mpz_class, 4>& v) { return DOmega(x.k, ZOmega(v[0], v[1], v[2], v[3])); };
  DOmegaUnitary current(entry(x.u), entry(x.t), x.n);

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
