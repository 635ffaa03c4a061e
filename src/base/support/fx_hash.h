#pragma once
// The Fx hash: a fast, non-cryptographic, deterministic 64-bit hash. Angle fingerprints are built
// with it and the print order of symbolic sums depends on those fingerprints, so every step below
// is fixed bit for bit.
//
//   state = 0; for each word x: state = (state + x) * kFxMultiplier (mod 2^64);
//   result = rotl(state, 26).
//
// A byte string enters the state as one word, `fx_hash_bytes(bytes)`.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vorn {

inline constexpr std::uint64_t kFxMultiplier = 0xf1357aea2e62a9c5ULL;

// The 128-bit product of a and b folded onto 64 bits (low half XOR high half).
inline constexpr std::uint64_t fx_multiply_mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 full = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(full) ^ static_cast<std::uint64_t>(full >> 64);
}

namespace fx_detail {
inline std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline std::uint64_t load_le32(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
}  // namespace fx_detail

// The single word that stands for a byte string of any length.
inline std::uint64_t fx_hash_bytes(const void* data, std::size_t len) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint64_t s0 = 0x243f6a8885a308d3ULL;
  std::uint64_t s1 = 0x13198a2e03707344ULL;
  if (len <= 16) {
    if (len >= 8) {
      s0 ^= fx_detail::load_le64(bytes);
      s1 ^= fx_detail::load_le64(bytes + len - 8);
    } else if (len >= 4) {
      s0 ^= fx_detail::load_le32(bytes);
      s1 ^= fx_detail::load_le32(bytes + len - 4);
    } else if (len > 0) {
      const std::uint64_t lo = bytes[0];
      const std::uint64_t mid = bytes[len / 2];
      const std::uint64_t hi = bytes[len - 1];
      s0 ^= lo;
      s1 ^= (hi << 8) | mid;
    }
  } else {
    std::size_t off = 0;
    while (off < len - 16) {
      const std::uint64_t x = fx_detail::load_le64(bytes + off);
      const std::uint64_t y = fx_detail::load_le64(bytes + off + 8);
      const std::uint64_t t = fx_multiply_mix(s0 ^ x, 0xa4093822299f31d0ULL ^ y);
      s0 = s1;
      s1 = t;
      off += 16;
    }
    s0 ^= fx_detail::load_le64(bytes + len - 16);
    s1 ^= fx_detail::load_le64(bytes + len - 8);
  }
  return fx_multiply_mix(s0, s1) ^ static_cast<std::uint64_t>(len);
}

// Running Fx state. Cheap to copy; `finish` does not change the state.
class FxHasher {
 public:
  constexpr FxHasher() = default;
  constexpr explicit FxHasher(std::uint64_t state) : state_(state) {}

  constexpr void add(std::uint64_t word) { state_ = (state_ + word) * kFxMultiplier; }
  // A 128-bit key, low word first.
  constexpr void add_u128(unsigned __int128 word) {
    add(static_cast<std::uint64_t>(word));
    add(static_cast<std::uint64_t>(word >> 64));
  }
  void add_bytes(const void* data, std::size_t len) { add(fx_hash_bytes(data, len)); }
  // A text: its bytes, then the terminator word 0xff, so "ab" + "c" and "a" + "bc" differ.
  void add_str(std::string_view s) {
    add_bytes(s.data(), s.size());
    add(0xff);
  }

  constexpr std::uint64_t state() const { return state_; }
  constexpr std::uint64_t finish() const { return std::rotl(state_, 26); }

 private:
  std::uint64_t state_ = 0;
};

// The finished hash of one 64-bit word.
inline constexpr std::uint64_t fx_hash_u64(std::uint64_t x) {
  FxHasher h;
  h.add(x);
  return h.finish();
}

// Hash functors for standard containers.
struct FxHashU64 {
  std::size_t operator()(std::uint64_t x) const noexcept { return fx_hash_u64(x); }
};
struct FxHashU128 {
  std::size_t operator()(unsigned __int128 x) const noexcept {
    FxHasher h;
    h.add_u128(x);
    return h.finish();
  }
};
struct FxHashString {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    FxHasher h;
    h.add_str(s);
    return h.finish();
  }
};

}  // namespace vorn
