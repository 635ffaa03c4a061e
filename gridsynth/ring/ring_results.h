#pragma once
// Result records shared by the Euclidean rings Z[√2] and Z[ω].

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

}  // namespace gridsynth
