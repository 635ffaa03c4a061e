#pragma once
// Floating-point matrices of one- and two-qubit gate lists, to check certified replacements
// numerically. Basis index 2*q0 + q1 for two qubits (qubit 0 is the high bit).
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "circuit/gate.h"
#include "symbolic_angle/angle.h"

namespace vorn::testing {

using Complex = std::complex<double>;

struct Dense {
  std::size_t dim;
  std::vector<Complex> m;  // row by row

  static Dense identity(std::size_t dim) {
    Dense d{dim, std::vector<Complex>(dim * dim)};
    for (std::size_t i = 0; i < dim; ++i) d.m[i * dim + i] = 1;
    return d;
  }
  Complex& at(std::size_t r, std::size_t c) { return m[r * dim + c]; }
  Complex at(std::size_t r, std::size_t c) const { return m[r * dim + c]; }
};

inline Dense operator*(const Dense& a, const Dense& b) {
  Dense out{a.dim, std::vector<Complex>(a.dim * a.dim)};
  for (std::size_t i = 0; i < a.dim; ++i)
    for (std::size_t k = 0; k < a.dim; ++k)
      for (std::size_t j = 0; j < a.dim; ++j) out.at(i, j) += a.at(i, k) * b.at(k, j);
  return out;
}

// The 2x2 matrix of a one-qubit kind (rotations by `theta`).
inline Dense one_qubit_matrix(GateKind kind, double theta = 0) {
  const Complex i(0, 1);
  const double r = 1 / std::sqrt(2.0);
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  const Complex w = std::polar(1.0, std::numbers::pi / 4);
  switch (kind) {
    case GateKind::H: return {2, {r, r, r, -r}};
    case GateKind::X: return {2, {0, 1, 1, 0}};
    case GateKind::Z: return {2, {1, 0, 0, -1}};
    case GateKind::S: return {2, {1, 0, 0, i}};
    case GateKind::Sdg: return {2, {1, 0, 0, -i}};
    case GateKind::T: return {2, {1, 0, 0, w}};
    case GateKind::Tdg: return {2, {1, 0, 0, std::conj(w)}};
    case GateKind::Rz: return {2, {std::polar(1.0, -theta / 2), 0, 0, std::polar(1.0, theta / 2)}};
    case GateKind::P: return {2, {1, 0, 0, std::polar(1.0, theta)}};
    case GateKind::Rx: return {2, {c, -i * s, -i * s, c}};
    case GateKind::Ry: return {2, {c, -s, s, c}};
    default: return {0, {}};
  }
}

// The operator of a gate list on `num_qubits` (1 or 2) qubits, first gate applied first. Angles
// are read as doubles through `theta`.
inline Dense circuit_matrix(std::span<const Gate> gates, std::size_t num_qubits, double theta = 0) {
  const std::size_t dim = std::size_t{1} << num_qubits;
  Dense u = Dense::identity(dim);
  const auto bit = [&](std::uint32_t q) { return std::size_t{1} << (num_qubits - 1 - q); };
  for (const Gate& g : gates) {
    Dense step = Dense::identity(dim);
    if (g.kind() == GateKind::Cx) {
      step = Dense{dim, std::vector<Complex>(dim * dim)};
      for (std::size_t r = 0; r < dim; ++r) step.at((r & bit(g.control())) ? r ^ bit(g.target()) : r, r) = 1;
    } else {
      const Dense small = one_qubit_matrix(g.kind(), theta);
      const std::size_t b = bit(g.qubit());
      step = Dense{dim, std::vector<Complex>(dim * dim)};
      for (std::size_t r = 0; r < dim; ++r)
        for (std::size_t c = 0; c < dim; ++c)
          if ((r & ~b) == (c & ~b)) step.at(r, c) = small.at((r & b) ? 1 : 0, (c & b) ? 1 : 0);
    }
    u = step * u;
  }
  return u;
}

// The controlled form (control qubit 0, target qubit 1) of a one-qubit rotation kind.
inline Dense controlled_matrix(GateKind rotation, double theta) {
  Dense u = Dense::identity(4);
  const Dense small = one_qubit_matrix(rotation, theta);
  for (std::size_t r = 0; r < 2; ++r)
    for (std::size_t c = 0; c < 2; ++c) u.at(2 + r, 2 + c) = small.at(r, c);
  return u;
}

// The Frobenius distance between a and the best global-phase multiple of b (an upper bound of
// the operator-norm distance up to phase).
inline double distance_up_to_phase(const Dense& a, const Dense& b) {
  Complex trace = 0;
  for (std::size_t i = 0; i < a.m.size(); ++i) trace += std::conj(b.m[i]) * a.m[i];
  const Complex phase = std::abs(trace) > 0 ? trace / std::abs(trace) : Complex(1);
  double sum = 0;
  for (std::size_t i = 0; i < a.m.size(); ++i) sum += std::norm(a.m[i] - phase * b.m[i]);
  return std::sqrt(sum);
}

}  // namespace vorn::testing
