#pragma once
// Per-thread random keys. Each thread holds one pair of 64-bit keys (k0, k1), drawn once from the
// operating system's random source (getrandom) the first time the thread asks for them. Everything
// random in the optimiser (parity tags, hash seeds, randomly keyed hash maps) is derived from these
// keys, so fixing them with `fix_thread_hash_keys` makes a run reproducible on that thread.
//
// Deriving fresh keys follows the usual "new random hash state" scheme: `take_hash_keys` hands out
// the current (k0, k1) and advances k0 by one, so consecutive takers get distinct keys.
//
// Results of the optimiser must not depend on the key values, except where a caller documents a
// collision caveat (two different values hashing to the same random tag).
#include <cstddef>
#include <cstdint>

namespace vorn {

struct HashKeys {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  friend constexpr bool operator==(const HashKeys&, const HashKeys&) = default;
};

// The calling thread's keys, drawn from the OS on the thread's first call. The reference stays
// valid for the thread's lifetime; hot loops should fetch it once and use the inline helpers.
HashKeys& thread_hash_keys();

// Test hook: fixes the calling thread's keys (no OS draw happens afterwards on this thread).
// Other threads are not affected.
void fix_thread_hash_keys(HashKeys keys);

// SipHash-1-3 (one compression round, three finalisation rounds) of a byte string.
std::uint64_t siphash13(HashKeys keys, const void* data, std::size_t len);

namespace siphash_detail {
inline constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
inline constexpr void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;
};

inline constexpr SipState sip_start(HashKeys keys) {
  return {keys.k0 ^ 0x736f6d6570736575ULL, keys.k1 ^ 0x646f72616e646f6dULL, keys.k0 ^ 0x6c7967656e657261ULL,
          keys.k1 ^ 0x7465646279746573ULL};
}

// Absorbs one little-endian 64-bit message word with the single compression round.
inline constexpr void sip_absorb(SipState& s, std::uint64_t m) {
  s.v3 ^= m;
  sip_round(s.v0, s.v1, s.v2, s.v3);
  s.v0 ^= m;
}

// Absorbs the last word (length byte on top) and runs the three finalisation rounds.
inline constexpr std::uint64_t sip_finish(SipState s, std::uint64_t last) {
  sip_absorb(s, last);
  s.v2 ^= 0xff;
  sip_round(s.v0, s.v1, s.v2, s.v3);
  sip_round(s.v0, s.v1, s.v2, s.v3);
  sip_round(s.v0, s.v1, s.v2, s.v3);
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
}  // namespace siphash_detail

// SipHash-1-3 of the empty message; the same value as `siphash13(keys, nullptr, 0)`, inline for
// hot loops.
inline constexpr std::uint64_t siphash13_empty(HashKeys keys) {
  // Length 0 in the top byte, no message bytes.
  return siphash_detail::sip_finish(siphash_detail::sip_start(keys), 0);
}

// Hands out the current keys and advances k0 by one (wrapping).
inline HashKeys take_hash_keys(HashKeys& keys) {
  const HashKeys taken = keys;
  keys.k0 += 1;
  return taken;
}

// A fresh uniform 128-bit value from `keys`: the high word is the keyed hash of the empty message
// under (k0, k1), the low word under (k0 + 1, k1); k0 then stands two further on.
struct Random128 {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
};
inline Random128 take_random128(HashKeys& keys) {
  const std::uint64_t hi = siphash13_empty(take_hash_keys(keys));
  const std::uint64_t lo = siphash13_empty(take_hash_keys(keys));
  return Random128{lo, hi};
}

}  // namespace vorn
