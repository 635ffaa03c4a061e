#include "gridsynth/diophantine_memo.h"

namespace gridsynth {

void hash_write(SipHasher& h, const mpz_class& n) {
  // Sign and limb count first, so that keys of several integers stay unambiguous.
  const mpz_srcptr z = n.get_mpz_t();
  const std::size_t limbs = mpz_size(z);
  h.write_u64(static_cast<std::uint64_t>(mpz_sgn(z) + 1));
  h.write_u64(static_cast<std::uint64_t>(limbs));
  for (std::size_t i = 0; i < limbs; ++i)
    h.write_u64(static_cast<std::uint64_t>(mpz_getlimbn(z, static_cast<mp_size_t>(i))));
}

void hash_write(SipHasher& h, const DRootTwo& x) {
  h.write_u64(static_cast<std::uint64_t>(x.k));
  hash_write(h, x.x.a);
  hash_write(h, x.x.b);
}

DiophantineCaches& diophantine_caches() {
  static DiophantineCaches* caches = new DiophantineCaches;
  return *caches;
}

}  // namespace gridsynth
