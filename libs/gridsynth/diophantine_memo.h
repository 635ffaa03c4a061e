#pragma once
// The four process-wide memo tables of the norm equation, made empty as the library loads and
// kept for the life of the process. Each is a hash map keyed by exact values, hashed with SipHash-1-3
// under its own random keys, behind its own mutex. A lock is held only for one lookup or one
// insert, never while computing, so two threads may compute the same entry and the later insert
// wins.
//
// The square-root and primality tables wait for their lock; the factor-search and norm-equation
// tables are only tried: when another thread holds the lock the step is skipped and the answer is
// computed (or kept) without the table. Every table empties itself completely after an insert
// that leaves more than its capacity, so a long-lived process that synthesises ever new rotations
// keeps a bounded amount of memory (a rotation adds about five square roots and ten primality
// answers). A lock is taken before a fork too, so the child of a fork finds every table whole and
// free.
#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "gridsynth/common/siphash.h"
#include "gridsynth/ring/d_omega.h"
#include "gridsynth/ring/d_root_two.h"

namespace gridsynth {

// Hashing of big integers and of the keys built from them.
void hash_write(SipHasher& h, const mpz_class& n);
void hash_write(SipHasher& h, const DRootTwo& x);

template <class K>
struct MemoKeyHash {
  SipKeys keys = SipKeys::random();
  std::size_t operator()(const K& key) const {
    SipHasher h(keys);
    if constexpr (requires {
                    key.first;
                    key.second;
                  }) {
      hash_write(h, key.first);
      hash_write(h, key.second);
    } else {
      hash_write(h, key);
    }
    return static_cast<std::size_t>(h.finish());
  }
};

template <class K, class V>
class MemoTable {
 public:
  // Emptied after an insert that leaves more than `clear_above` entries.
  explicit MemoTable(std::size_t clear_above) : clear_above_(clear_above) {}

  // Waits for the lock.
  std::optional<V> lookup(const K& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return find_locked(key);
  }
  void insert(const K& key, V value) {
    std::lock_guard<std::mutex> lock(mutex_);
    insert_locked(key, std::move(value));
  }
  // Skipped (no hit, nothing stored) when the lock is busy.
  std::optional<V> try_lookup(const K& key) {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return find_locked(key);
  }
  void try_insert(const K& key, V value) {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    insert_locked(key, std::move(value));
  }

  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return map_.size();
  }
  // Holds the lock until the returned guard goes away (lets tests play a busy table).
  std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(mutex_); }
  // The lock taken before a fork and let go after it (diophantine_memo.cpp).
  void lock_for_fork() { mutex_.lock(); }
  void unlock_after_fork() { mutex_.unlock(); }

 private:
  std::optional<V> find_locked(const K& key) const {
    const auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  void insert_locked(const K& key, V value) {
    map_.insert_or_assign(key, std::move(value));
    if (map_.size() > clear_above_) map_.clear();
  }

  std::mutex mutex_;
  std::unordered_map<K, V, MemoKeyHash<K>> map_;
  std::size_t clear_above_;
};

// Capacities: a rotation adds about five square roots and ten primality answers, so a circuit of
// ten thousand distinct rotations still finds every answer it computed (a remembered answer
// skips the random draws of a fresh one); at most some 20 MB.
inline constexpr std::size_t kSquareRootTableCapacity = 50000;
inline constexpr std::size_t kPrimalityTableCapacity = 100000;
inline constexpr std::size_t kFactorTableCapacity = 5000;
inline constexpr std::size_t kNormEquationTableCapacity = 10000;

struct DiophantineCaches {
  // (p, −1) for square roots of −1, (x mod p, p) for square roots of x.
  MemoTable<std::pair<mpz_class, mpz_class>, std::optional<mpz_class>> square_roots{kSquareRootTableCapacity};
  MemoTable<mpz_class, bool> primality{kPrimalityTableCapacity};
  MemoTable<mpz_class, std::optional<mpz_class>> factors{kFactorTableCapacity};
  // Values are stored with empty derived-value cells, so copies handed to different threads
  // share nothing that is filled lazily.
  MemoTable<DRootTwo, std::optional<DOmega>> norm_equation{kNormEquationTableCapacity};
};

// The process-wide tables (made as the library loads, never destroyed).
DiophantineCaches& diophantine_caches();

}  // namespace gridsynth
