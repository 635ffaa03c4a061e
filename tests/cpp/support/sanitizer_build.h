#pragma once
// Whether this binary is built with AddressSanitizer or ThreadSanitizer. Under either, the
// process's memory figures are the sanitizer's as much as the program's (quarantined frees, shadow
// memory, an allocator that ends the process when a map fails), so tests of resident memory or of
// an address-space cap check them only where this is false. GCC names a sanitizer by a macro,
// clang by __has_feature.

namespace vorn::testing {

#if defined(__has_feature)
#define VORN_TESTING_HAS_FEATURE(feature) __has_feature(feature)
#else
#define VORN_TESTING_HAS_FEATURE(feature) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || VORN_TESTING_HAS_FEATURE(address_sanitizer) || \
    VORN_TESTING_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kBuiltWithMemorySanitizer = true;
#else
inline constexpr bool kBuiltWithMemorySanitizer = false;
#endif

// ThreadSanitizer ends a child of a multi-threaded fork that starts threads, which the pool of a
// forked child does; tests of forks while threads run are left to the other builds.
#if defined(__SANITIZE_THREAD__) || VORN_TESTING_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kBuiltWithThreadSanitizer = true;
#else
inline constexpr bool kBuiltWithThreadSanitizer = false;
#endif

#undef VORN_TESTING_HAS_FEATURE

}  // namespace vorn::testing
