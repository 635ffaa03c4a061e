#pragma once
// Result records, and the extended Euclidean algorithm, shared by the Euclidean rings Z[√2] and
// Z[ω].
#include <utility>

namespace gridsynth {

// x = q·y + r.
template <class T>
struct DivMod {
  T q;
  T r;
};

// s·x + t·y = g.
template <class T>
struct ExtGcd {
  T s;
  T t;
  T g;
};

// Extended Euclid over a ring with static divmod, sub and mul; `one` and `zero` are its units of
// multiplication and addition.
template <class T>
ExtGcd<T> euclid_ext_gcd(const T& x, const T& y, const T& one, const T& zero) {
  T r0 = x, r1 = y;
  T s0 = one, s1 = zero;
  T t0 = zero, t1 = one;
  while (!r1.is_zero()) {
    auto [q, r] = T::divmod(r0, r1);
    T s2 = T::sub(s0, T::mul(q, s1));
    T t2 = T::sub(t0, T::mul(q, t1));
    r0 = std::move(r1);
    r1 = std::move(r);
    s0 = std::move(s1);
    s1 = std::move(s2);
    t0 = std::move(t1);
    t1 = std::move(t2);
  }
  return {std::move(s0), std::move(t0), std::move(r0)};
}

}  // namespace gridsynth
