/*
 * Computes keyed SipHash over data fed in pieces. Keys from getrandom are XORed with fixed
 * constants into four 64-bit state words. write packs bytes little-endian into a pending word and
 * compresses each full eight, so split and joined writes agree. finish folds in the length and
 * runs the final rounds on copies of the state. Use it as keys, then any number of writes, then
 * finish; siphash13 does all three for one buffer.
 */
#include "gridsynth/common/siphash.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "gridsynth/common/fault.h"

namespace gridsynth {

namespace {

// Callers pass only 13, 16, 17, 21 and 32, so neither shift amount reaches 64.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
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

}  // namespace

SipKeys SipKeys::random() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked or be interrupted, so the loop resumes at the first
  // unfilled byte until all sixteen are set.
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      internal_error(std::string("the operating system's random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  SipKeys keys;
  std::memcpy(&keys.k0, bytes, 8);
  std::memcpy(&keys.k1, bytes + 8, 8);
  return keys;
}

SipHasher::SipHasher(SipKeys keys, int compression_rounds, int finalization_rounds)
    : v0_(keys.k0 ^ 0x736f6d6570736575ULL),
      v1_(keys.k1 ^ 0x646f72616e646f6dULL),
      v2_(keys.k0 ^ 0x6c7967656e657261ULL),
      v3_(keys.k1 ^ 0x7465646279746573ULL),
      c_rounds_(compression_rounds),
      d_rounds_(finalization_rounds) {}

void SipHasher::compress(std::uint64_t m) {
  v3_ ^= m;
  for (int i = 0; i < c_rounds_; ++i) sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher::write(const void* data, std::size_t len) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  total_len_ += len;
  for (std::size_t i = 0; i < len; ++i) {
    // Byte i of the current word lands at bit 8·tail_len_, so writing 0x01 then 0x02 leaves tail_
    // = 0x0201.
    tail_ |= static_cast<std::uint64_t>(bytes[i]) << (8 * tail_len_);
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
}

void SipHasher::write_u64(std::uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  write(bytes, sizeof bytes);
}

// Works on copies of the state, so finishing leaves the hasher unchanged and later writes extend
// the same input.
std::uint64_t SipHasher::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The tail holds at most seven bytes, which leaves the top byte free for the length modulo 256.
  // After ten bytes, eight have been compressed and last = 0x0A << 56 | the two pending bytes.
  const std::uint64_t last = ((total_len_ & 0xff) << 56) | tail_;
  v3 ^= last;
  for (int i = 0; i < c_rounds_; ++i) sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < d_rounds_; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(SipKeys keys, const void* data, std::size_t len) {
  SipHasher hasher(keys);
  hasher.write(data, len);
  return hasher.finish();
}

}  // namespace gridsynth
