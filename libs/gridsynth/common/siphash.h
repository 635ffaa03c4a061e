#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds) for the process-wide memo
// tables of grid synthesis. Each table is keyed afresh from the operating system's random source,
// so an adversary who picks the integers cannot aim at colliding buckets.
//
// `SipHasher` is incremental: write the parts of a key, then `finish`. Writing the parts one by
// one gives the same hash as writing their concatenation at once.
#include <cstddef>
#include <cstdint>

namespace gridsynth {

struct SipKeys {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;

  // Fresh keys from getrandom(2); a failing random source is an internal error.
  static SipKeys random();
};

class SipHasher {
 public:
  // `compression_rounds` / `finalization_rounds` other than 1 / 3 exist for checking the
  // round function against the published SipHash-2-4 vectors.
  explicit SipHasher(SipKeys keys, int compression_rounds = 1, int finalization_rounds = 3);

  void write(const void* data, std::size_t len);
  void write_u64(std::uint64_t value);  // eight little-endian bytes
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;    // pending bytes, little-endian
  std::size_t tail_len_ = 0;  // 0..7
  std::uint64_t total_len_ = 0;
  int c_rounds_, d_rounds_;
};

// SipHash-1-3 of a byte string in one call.
std::uint64_t siphash13(SipKeys keys, const void* data, std::size_t len);

}  // namespace gridsynth
