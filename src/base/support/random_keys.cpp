/*
 * Draws each thread's two 64-bit hash keys from the operating system on first use and keeps them
 * in a thread-local slot, which a test hook may preset instead. It also computes SipHash-1-3 of a
 * byte string with the header's inline round helpers.
 */
#include "support/random_keys.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/fault.h"

namespace vorn {

namespace {

HashKeys draw_keys_from_os() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked, so the loop repeats until all 16 are in. An
  // interrupted call is retried, and any other error goes to internal_fault.
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      internal_fault(std::string("random keys: the operating system's random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  HashKeys keys;
  std::memcpy(&keys.k0, bytes, 8);
  std::memcpy(&keys.k1, bytes + 8, 8);
  return keys;
}

struct ThreadKeySlot {
  bool ready = false;
  HashKeys keys;
};

thread_local ThreadKeySlot t_slot;

}  // namespace

HashKeys& thread_hash_keys() {
  ThreadKeySlot& slot = t_slot;
  // The draw happens once per thread, and after it, or after fix_thread_hash_keys, these keys are
  // returned unchanged.
  if (!slot.ready) {
    slot.keys = draw_keys_from_os();
    slot.ready = true;
  }
  return slot.keys;
}

void fix_thread_hash_keys(HashKeys keys) {
  ThreadKeySlot& slot = t_slot;
  slot.keys = keys;
  slot.ready = true;
}

std::uint64_t siphash13(HashKeys keys, const void* data, std::size_t len) {
  using namespace siphash_detail;
  const auto* bytes = static_cast<const unsigned char*>(data);
  SipState state = sip_start(keys);
  // Whole words are read little-endian. With len 13, one word is absorbed, then the 5 leftover
  // bytes fill the last word under a top byte of 13.
  const std::size_t full = len - len % 8;
  for (std::size_t off = 0; off < full; off += 8) {
    std::uint64_t m = 0;
    for (int i = 7; i >= 0; --i) m = (m << 8) | bytes[off + static_cast<std::size_t>(i)];
    sip_absorb(state, m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(len & 0xff) << 56;
  for (std::size_t i = 0; i < len % 8; ++i) last |= static_cast<std::uint64_t>(bytes[full + i]) << (8 * i);
  return sip_finish(state, last);
}

}  // namespace vorn
