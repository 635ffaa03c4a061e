#pragma once
// Exact synthesis: turns an exact Clifford+T unitary back into a gate word. Each step peels a
// syllable T^s·H off the left and lowers the denominator exponent; the Clifford that remains is
// peeled letter by letter, and the word is brought to its normal form.
#include <string>

#include "gridsynth/unitary.h"

namespace gridsynth {

// The word of `unitary` in normal form: T-syllables followed by the rendered Clifford ("I" when
// the Clifford is the identity), over the letters H, S, T, X, W and I.
std::string exact_synthesis(const DOmegaUnitary& unitary);

}  // namespace gridsynth
