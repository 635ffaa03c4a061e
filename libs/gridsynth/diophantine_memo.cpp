#include "gridsynth/diophantine_memo.h"

#include <pthread.h>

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

namespace {

// Never destroyed. Made as the library loads, as all process-wide state is, so that their first
// use takes no guard a fork could find pending.
DiophantineCaches* const process_tables = new DiophantineCaches;

}  // namespace

DiophantineCaches& diophantine_caches() { return *process_tables; }

namespace {

// A table's lock is held for one lookup or insert, so a fork waits for it: the child of a fork
// (which has only the forking thread) finds each table free and whole. Registered as the library
// loads, after the tables are made and before any thread can use one.
void lock_tables() {
  DiophantineCaches& caches = diophantine_caches();
  caches.square_roots.lock_for_fork();
  caches.primality.lock_for_fork();
  caches.factors.lock_for_fork();
  caches.norm_equation.lock_for_fork();
}

void unlock_tables() {
  DiophantineCaches& caches = diophantine_caches();
  caches.norm_equation.unlock_after_fork();
  caches.factors.unlock_after_fork();
  caches.primality.unlock_after_fork();
  caches.square_roots.unlock_after_fork();
}

[[maybe_unused]] const int tables_fork_handlers = ::pthread_atfork(lock_tables, unlock_tables, unlock_tables);

}  // namespace

}  // namespace gridsynth
