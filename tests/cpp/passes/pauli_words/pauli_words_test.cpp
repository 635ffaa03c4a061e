// Pauli words, the two Clifford frames, Clifford rotations and the rotation store with its sliced
// and bucket indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "optimize_test_util.h"
#include "pauli_words/pauli_frame.h"
#include "pauli_words/pauli_word.h"
#include "pauli_words/rotation_store.h"
#include "support/fault.h"

namespace vorn {
namespace {

using testing::g1;
using testing::g2;

// Runs action and returns the InternalFault message, or "(no fault)" if nothing was thrown.
// EXPECT_EQ then prints the difference when no fault or a different fault occurs.
std::string fault_message(const std::function<void()>& action) {
  try {
    action();
  } catch (const InternalFault& fault) {
    return fault.message();
  }
  return "(no fault)";
}

// "+XZ", "-IY": the Hermitian sign, then one letter per qubit (qubit 0 first).
std::string render(const PauliWord& word, std::uint32_t n) {
  // hermitian_sign faults on a word whose phase leaves it non-Hermitian, so only Hermitian words
  // can be rendered.
  std::string text = hermitian_sign(word) > 0 ? "+" : "-";
  const std::size_t w = word.width();
  for (std::uint32_t q = 0; q < n; ++q) {
    // The x bit is read from the first half of the word; the z bit needs the word width to find
    // the second half.
    const bool x = pauli_x_bit(word.bits, q), z = pauli_z_bit(word.bits, w, q);
    text += x && z ? 'Y' : x ? 'X' : z ? 'Z' : 'I';
  }
  return text;
}

// Renders the frame's image of the axis on qubit q over all of the frame's qubits.
std::string axis_text(const PauliFrame& frame, RotationAxis axis, std::uint32_t q) {
  PauliWord word;
  axis_word(frame, axis, q, word);
  return render(word, frame.num_qubits());
}

std::vector<PauliSeedPair> random_seeds(std::uint32_t n, std::uint64_t seed) {
  // A fixed seed makes every run draw the same seeds; each 128-bit value joins two 64-bit draws,
  // high half first.
  std::mt19937_64 random(seed);
  std::vector<PauliSeedPair> seeds(n);
  for (PauliSeedPair& pair : seeds) {
    pair.x = (u128{random()} << 64) | random();
    pair.z = (u128{random()} << 64) | random();
  }
  return seeds;
}

// The print an image must have: the XOR of the starting prints of its letters.
u128 expected_print(const PauliFrame& frame, std::span<const PauliSeedPair> seeds, std::uint32_t q, PauliLetter l) {
  // image_bits holds the x words followed by the z words, width() words each. Qubit j's bit is bit
  // j % 64 of word j / 64.
  const std::uint64_t* bits = frame.image_bits(q, l);
  u128 print = 0;
  for (std::uint32_t j = 0; j < frame.num_qubits(); ++j) {
    // An X letter on j adds seed j's x print and a Z letter adds its z print, so a Y adds both.
    if ((bits[j / 64] >> (j % 64)) & 1u) print ^= seeds[j].x;
    if ((bits[frame.width() + j / 64] >> (j % 64)) & 1u) print ^= seeds[j].z;
  }
  return print;
}

// A mix of one- and two-qubit Clifford kinds, including sx and cy, whose expansions are checked
// below.
constexpr GateKind kCliffordKinds[] = {GateKind::X,  GateKind::Z,    GateKind::Y,  GateKind::H,
                                       GateKind::S,  GateKind::Sdg,  GateKind::Sx, GateKind::Cx,
                                       GateKind::Cz, GateKind::Swap, GateKind::Cy};

std::vector<Gate> random_cliffords(std::uint32_t n, std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<Gate> gates;
  for (std::size_t i = 0; i < count; ++i) {
    const GateKind kind = kCliffordKinds[random() % std::size(kCliffordKinds)];
    const auto a = static_cast<std::uint32_t>(random() % n);
    if (gate_kind_info(kind).qubit_operands == 1) {
      gates.push_back(g1(kind, a));
    } else {
      // The second operand is drawn from n - 1 values and shifted past a, so it never equals a.
      // For example, with n = 3 and a = 1, a draw of 1 becomes 2. A two-qubit kind therefore needs
      // n of at least 2.
      auto b = static_cast<std::uint32_t>(random() % (n - 1));
      if (b >= a) ++b;
      gates.push_back(g2(kind, a, b));
    }
  }
  return gates;
}

void expect_same_frames(const PauliFrame& a, const PauliFrame& b) {
  // Only the X and Z images are compared; Y images are their products.
  for (std::uint32_t q = 0; q < a.num_qubits(); ++q)
    for (PauliLetter l : {PauliLetter::X, PauliLetter::Z}) EXPECT_EQ(a.image(q, l), b.image(q, l)) << q;
}

void expect_same_prints(const FingerprintFrame& a, const FingerprintFrame& b) {
  // The prints are compared with == inside EXPECT_TRUE.
  for (std::uint32_t q = 0; q < a.num_qubits(); ++q)
    for (PauliLetter l : {PauliLetter::X, PauliLetter::Z}) EXPECT_TRUE(a.print(q, l) == b.print(q, l)) << q;
}

TEST(PauliWord, ProductsSignsAndCommutation) {
  const PauliWord x0 = single_qubit_word(2, 0, PauliLetter::X);
  const PauliWord z0 = single_qubit_word(2, 0, PauliLetter::Z);

  PauliWord xz = x0;  // X Z = -iY: Hermitian only after a factor of i
  multiply_pauli_into(xz, z0);
  // Phase 0 leaves X Z = -iY, which is not Hermitian, so hermitian_sign faults on it.
  EXPECT_EQ(xz.phase, 0);
  EXPECT_EQ(fault_message([&] { (void)hermitian_sign(xz); }),
            "internal error: entered unreachable code: Clifford conjugation preserves Hermiticity");
  PauliWord y = xz;
  // Phase 1 supplies the missing factor of i, leaving +Y on qubit 0.
  y.phase = 1;
  EXPECT_EQ(render(y, 2), "+YI");

  PauliWord zx = z0;  // Z X = iY: the twist adds 2 to the phase
  multiply_pauli_into(zx, x0);
  EXPECT_EQ(zx.phase, 2);
  PauliWord yy = y;
  // Y times Y gives the identity with a plus sign.
  multiply_pauli_into(yy, y);
  EXPECT_EQ(render(yy, 2), "+II");

  // Each case lists the letters multiplied into each word from left to right, and whether the two
  // words commute.
  struct Case {
    std::uint64_t n;
    std::vector<std::pair<std::uint32_t, PauliLetter>> a, b;
    bool commute;
  } cases[] = {
      {2, {{0, PauliLetter::X}}, {{0, PauliLetter::Z}}, false},
      {2, {{0, PauliLetter::X}, {1, PauliLetter::X}}, {{0, PauliLetter::Z}, {1, PauliLetter::Z}}, true},
      {2, {{0, PauliLetter::X}, {0, PauliLetter::Z}}, {{0, PauliLetter::Z}}, false},  // Y against Z
      {100, {{70, PauliLetter::X}}, {{70, PauliLetter::Z}}, false},                   // second word
      {100, {{3, PauliLetter::X}, {99, PauliLetter::Z}}, {{3, PauliLetter::Z}, {99, PauliLetter::X}}, true},
      {100, {{3, PauliLetter::X}}, {{70, PauliLetter::Z}}, true},
  };
  for (const Case& c : cases) {
    // Builds a word by multiplying single-qubit words in order, starting from the first letter.
    const auto build = [&](const auto& letters) {
      PauliWord word = single_qubit_word(c.n, letters[0].first, letters[0].second);
      for (std::size_t k = 1; k < letters.size(); ++k)
        multiply_pauli_into(word, single_qubit_word(c.n, letters[k].first, letters[k].second));
      return word;
    };
    // Two anticommuting positions cancel. XX against ZZ, and X3 Z99 against Z3 X99, both commute.
    EXPECT_EQ(pauli_words_commute(build(c.a), build(c.b)), c.commute) << c.n;
  }
}

TEST(PauliFrame, ConjugationGivesSignedImages) {
  // Each case conjugates a fresh n-qubit frame by its gates in order and renders the image of the
  // axis on q. In the composed cases, x on 1 flips Z1 to -Z before cx spreads it to -ZZ. The Phase
  // axis maps like Z.
  struct Case {
    std::uint32_t n;
    std::vector<Gate> gates;
    RotationAxis axis;
    std::uint32_t q;
    const char* expected;
  } cases[] = {
      {1, {g1(GateKind::H, 0)}, RotationAxis::Z, 0, "+X"},
      {1, {g1(GateKind::X, 0)}, RotationAxis::Z, 0, "-Z"},
      {1, {g1(GateKind::X, 0)}, RotationAxis::X, 0, "+X"},
      {1, {g1(GateKind::Z, 0)}, RotationAxis::X, 0, "-X"},
      {1, {g1(GateKind::Y, 0)}, RotationAxis::Z, 0, "-Z"},
      {1, {g1(GateKind::Y, 0)}, RotationAxis::X, 0, "-X"},
      {1, {g1(GateKind::S, 0)}, RotationAxis::X, 0, "-Y"},  // s conjugates X to -Y
      {1, {g1(GateKind::S, 0)}, RotationAxis::Y, 0, "+X"},
      {1, {g1(GateKind::Sdg, 0)}, RotationAxis::X, 0, "+Y"},
      {1, {g1(GateKind::Sdg, 0)}, RotationAxis::Y, 0, "-X"},
      {1, {g1(GateKind::Sx, 0)}, RotationAxis::Z, 0, "+Y"},
      {1, {g1(GateKind::Sx, 0)}, RotationAxis::Y, 0, "-Z"},
      {1, {g1(GateKind::Sx, 0)}, RotationAxis::X, 0, "+X"},
      {1, {}, RotationAxis::Y, 0, "+Y"},
      {1, {}, RotationAxis::Phase, 0, "+Z"},
      {2, {g2(GateKind::Cx, 0, 1)}, RotationAxis::Z, 1, "+ZZ"},
      {2, {g2(GateKind::Cx, 0, 1)}, RotationAxis::X, 0, "+XX"},
      {2, {g2(GateKind::Cz, 0, 1)}, RotationAxis::Z, 1, "+IZ"},
      {2, {g2(GateKind::Cz, 0, 1)}, RotationAxis::X, 1, "+ZX"},
      {2, {g2(GateKind::Cy, 0, 1)}, RotationAxis::X, 0, "+XY"},
      {2, {g2(GateKind::Cy, 0, 1)}, RotationAxis::X, 1, "+ZX"},
      {2, {g2(GateKind::Cy, 0, 1)}, RotationAxis::Z, 1, "+ZZ"},
      {2, {g2(GateKind::Cy, 0, 1)}, RotationAxis::Y, 1, "+IY"},
      {2, {g2(GateKind::Swap, 0, 1)}, RotationAxis::Z, 0, "+IZ"},
      {2, {g1(GateKind::X, 1), g2(GateKind::Cx, 0, 1)}, RotationAxis::Z, 1, "-ZZ"},
      {2, {g1(GateKind::S, 0), g2(GateKind::Cx, 0, 1)}, RotationAxis::X, 0, "-YX"},
  };
  for (const Case& c : cases) {
    // A fresh frame maps each axis to itself, as the empty-gate cases show.
    PauliFrame frame(c.n);
    for (const Gate& gate : c.gates) conjugate_pauli_frame(frame, gate);
    EXPECT_EQ(axis_text(frame, c.axis, c.q), c.expected) << c.expected;
  }
}

// sx and cy act exactly as h s h and sdg . cx . s, in both frames, from any starting frame; and
// the fingerprint of every image is the XOR of the starting prints of its letters.
TEST(PauliFrame, ExpansionsAndFingerprintsAgree) {
  // With n = 3 everything fits in one word; with n = 70 the words span two 64-bit words.
  for (const std::uint32_t n : {3u, 70u}) {
    // Seeds are drawn with seed n and gates with seed 7n, so every run repeats the same sequence.
    const std::vector<PauliSeedPair> seeds = random_seeds(n, n);
    PauliFrame frame(n);
    FingerprintFrame prints(seeds);
    // Both frames receive the same gates in lockstep.
    for (const Gate& gate : random_cliffords(n, 400, 7 * n)) {
      conjugate_pauli_frame(frame, gate);
      conjugate_fingerprint_frame(prints, gate);
    }
    for (std::uint32_t q = 0; q < n; ++q)
      for (PauliLetter l : {PauliLetter::X, PauliLetter::Z}) {
        // Each image's print must equal the XOR of the starting seeds of its letters. The
        // following hermitian_sign call is made only for its fault, which fires if an image has
        // lost Hermiticity.
        ASSERT_TRUE(prints.print(q, l) == expected_print(frame, seeds, q, l)) << n << " " << q;
        (void)hermitian_sign(frame.image_bits(q, l), frame.image_phase(q, l), frame.width());
      }

    // At n = 3 both qubits lie in the first word.
    const std::uint32_t a = 1, b = n - 1;  // b lies in the second word when n = 70
    struct Expansion {
      Gate gate;
      std::vector<Gate> gates;
    } expansions[] = {
        {g1(GateKind::Sx, a), {g1(GateKind::H, a), g1(GateKind::S, a), g1(GateKind::H, a)}},
        {g2(GateKind::Cy, a, b), {g1(GateKind::Sdg, b), g2(GateKind::Cx, a, b), g1(GateKind::S, b)}},
        {g2(GateKind::Cy, b, a), {g1(GateKind::Sdg, a), g2(GateKind::Cx, b, a), g1(GateKind::S, a)}},
    };
    for (const Expansion& e : expansions) {
      // The expansions are checked from the scrambled frame, not from the identity, so any
      // dependence on the starting images would show.
      PauliFrame one = frame, many = frame;
      FingerprintFrame one_prints = prints, many_prints = prints;
      conjugate_pauli_frame(one, e.gate);
      conjugate_fingerprint_frame(one_prints, e.gate);
      for (const Gate& g : e.gates) {
        conjugate_pauli_frame(many, g);
        conjugate_fingerprint_frame(many_prints, g);
      }
      expect_same_frames(one, many);
      expect_same_prints(one_prints, many_prints);
    }
  }
}

TEST(PauliFrame, CliffordRotationsActAsTheirGates) {
  using testing::describe;
  struct Case {
    Angle angle;
    RotationAxis axis;
    std::vector<Gate> gates;  // on qubit 0
    bool clifford;
  } cases[] = {
      {Angle::pi_multiple(1, 2), RotationAxis::Z, {g1(GateKind::S, 0)}, true},
      {Angle::pi_multiple(1, 2), RotationAxis::Phase, {g1(GateKind::S, 0)}, true},
      {Angle::pi_multiple(1), RotationAxis::Z, {g1(GateKind::Z, 0)}, true},
      {Angle::pi_multiple(-1, 2), RotationAxis::Z, {g1(GateKind::Sdg, 0)}, true},
      {Angle::pi_multiple(5, 2), RotationAxis::Z, {g1(GateKind::S, 0)}, true},
      {Angle::pi_multiple(1, 2), RotationAxis::X, {g1(GateKind::H, 0), g1(GateKind::S, 0), g1(GateKind::H, 0)}, true},
      {Angle::pi_multiple(1, 2),
       RotationAxis::Y,
       {g1(GateKind::Sdg, 0), g1(GateKind::H, 0), g1(GateKind::S, 0), g1(GateKind::H, 0), g1(GateKind::S, 0)},
       true},
      {Angle(), RotationAxis::X, {}, true},
      {Angle::pi_multiple(1, 4), RotationAxis::Z, {}, false},
      {Angle::pi_multiple(3, 4), RotationAxis::Y, {}, false},
      {Angle::rational(1, 2), RotationAxis::Z, {}, false},
      {Angle::from_f64(0.5), RotationAxis::X, {}, false},
  };
  // Two-qubit seeds from the fixed seed 3.
  const std::vector<PauliSeedPair> seeds = random_seeds(2, 3);
  for (const Case& c : cases) {
    // Non-Clifford angles (π/4, 3π/4, the rational one and the float one) list no gates, so the
    // rotation must leave both frames unchanged. 5π/2 must act as π/2 does, like S.
    EXPECT_EQ(is_clifford_angle(c.angle), c.clifford) << to_string(c.angle);
    PauliFrame start(2);
    FingerprintFrame start_prints(seeds);
    // The scrambling gates make the images span both qubits, so the rotation acts on a non-trivial
    // frame.
    for (const Gate& g : {g1(GateKind::H, 0), g2(GateKind::Cx, 0, 1), g1(GateKind::S, 1)}) {
      conjugate_pauli_frame(start, g);
      conjugate_fingerprint_frame(start_prints, g);
    }
    PauliFrame rotated = start, expected = start;
    FingerprintFrame rotated_prints = start_prints, expected_prints = start_prints, only_prints = start_prints;
    apply_clifford_rotation(rotated, rotated_prints, c.angle, 0, c.axis);
    // The overload taking only prints must agree with the one that updates the frame and the
    // prints together.
    apply_clifford_rotation(only_prints, c.angle, 0, c.axis);
    for (const Gate& g : c.gates) {
      conjugate_pauli_frame(expected, g);
      conjugate_fingerprint_frame(expected_prints, g);
    }
    expect_same_frames(rotated, expected);
    expect_same_prints(rotated_prints, expected_prints);
    expect_same_prints(only_prints, expected_prints);
  }
}

TEST(PauliFrame, FingerprintOfAxis) {
  const std::vector<PauliSeedPair> seeds = random_seeds(2, 11);
  const FingerprintFrame prints(seeds);
  // A fresh print frame gives each axis the seed of its own letter: Y is the XOR of the x and z
  // seeds, and Phase reads like Z.
  EXPECT_TRUE(fingerprint_of_axis(prints, RotationAxis::X, 1) == seeds[1].x);
  EXPECT_TRUE(fingerprint_of_axis(prints, RotationAxis::Y, 1) == (seeds[1].x ^ seeds[1].z));
  EXPECT_TRUE(fingerprint_of_axis(prints, RotationAxis::Z, 1) == seeds[1].z);
  EXPECT_TRUE(fingerprint_of_axis(prints, RotationAxis::Phase, 1) == seeds[1].z);
}

TEST(PauliFrame, BrokenInputsAreFaults) {
  PauliFrame frame(3);
  FingerprintFrame prints(random_seeds(3, 1));
  // A two-qubit gate with equal operands faults with this message in both frames.
  EXPECT_EQ(fault_message([&] { conjugate_pauli_frame(frame, g2(GateKind::Cx, 1, 1)); }), "distinct operands");
  EXPECT_EQ(fault_message([&] { conjugate_fingerprint_frame(prints, g2(GateKind::Cx, 2, 2)); }), "distinct operands");
  // T, Ch and Measure are outside the supported Clifford kinds, and both frames must fault with
  // the same message.
  for (GateKind kind : {GateKind::T, GateKind::Ch, GateKind::Measure}) {
    EXPECT_EQ(fault_message([&] { conjugate_pauli_frame(frame, kind, 0, 1); }),
              "internal error: entered unreachable code: supported Clifford gate");
    EXPECT_EQ(fault_message([&] { conjugate_fingerprint_frame(prints, kind, 0, 1); }),
              "internal error: entered unreachable code: supported Clifford gate");
  }
  // Qubit 3 is out of range for a three-qubit frame.
  EXPECT_THROW(conjugate_pauli_frame(frame, g1(GateKind::H, 3)), InternalFault);
  EXPECT_THROW(conjugate_fingerprint_frame(prints, g2(GateKind::Cz, 0, 3)), InternalFault);
  EXPECT_THROW((void)fingerprint_of_axis(prints, RotationAxis::Z, 3), InternalFault);
}

// ---- Rotation store ------------------------------------------------------------------------------

// A flat word over n qubits from letters ("XIZY" = X on 0, Z on 2, Y on 3).
std::vector<std::uint64_t> word_of(std::uint64_t n, const std::string& letters) {
  // A word holds w x words followed by w z words, and qubit q is bit q % 64 of word q / 64.
  const std::size_t w = pauli_word_width(n);
  std::vector<std::uint64_t> bits(2 * w, 0);
  for (std::size_t q = 0; q < letters.size(); ++q) {
    const std::uint64_t bit = std::uint64_t{1} << (q % 64);
    // Y sets both the x bit and the z bit.
    if (letters[q] == 'X' || letters[q] == 'Y') bits[q / 64] |= bit;
    if (letters[q] == 'Z' || letters[q] == 'Y') bits[w + q / 64] |= bit;
  }
  return bits;
}

// Every entry gets the angle π/4 and count 1, and is told apart from the others by its gate index.
StoreEntry rotation_entry(std::uint64_t gate) {
  StoreEntry entry;
  entry.angle = Angle::pi_multiple(1, 4);
  entry.gate_index = gate;
  entry.count = 1;
  return entry;
}

TEST(RotationStore, ModesSupportAndCapacity) {
  // Sliced indexing is used for up to 32 qubits and Buckets from 33; building a Sliced store with
  // 33 qubits fails its assertion.
  EXPECT_EQ(RotationStore::for_qubits(32).mode(), StoreIndexMode::Sliced);
  EXPECT_EQ(RotationStore::for_qubits(33).mode(), StoreIndexMode::Buckets);
  EXPECT_EQ(fault_message([] { RotationStore(33, StoreIndexMode::Sliced, std::vector<std::uint8_t>(33, 0)); }),
            "assertion failed: n <= MAX_SLICED_QUBITS");

  // 130 qubits: W = 3, so each group holds three consecutive qubits.
  RotationStore wide = RotationStore::for_qubits(130);
  std::string letters(130, 'I');
  // The letters put X on qubit 0, Z on qubit 2, Y on qubit 3 and Z on qubit 129.
  letters[0] = 'X', letters[2] = 'Z', letters[3] = 'Y', letters[129] = 'Z';
  const std::optional<std::uint64_t> e = wide.push_word(word_of(130, letters).data(), rotation_entry(0));
  ASSERT_TRUE(e.has_value());
  // The group of a qubit is q / 3, so qubits 0 and 2 go to group 0, 3 to group 1 and 129 to group
  // 43. The support is a 64-bit mask of groups.
  EXPECT_EQ(wide.support(*e), (std::uint64_t{1} << 0) | (std::uint64_t{1} << 1) | (std::uint64_t{1} << 43));
  // Bucket 43 lists entry 0, and bucket 2, which covers qubits 6 to 8, stays empty.
  EXPECT_EQ(wide.bucket(43), std::vector<std::uint32_t>{0});
  EXPECT_TRUE(wide.bucket(2).empty());

  // Groups chosen by the owner (dense qubits standing for scattered declared ones).
  RotationStore grouped(3, StoreIndexMode::Buckets, {5, 9, 63});
  // Qubit 0 maps to group 5 and qubit 2 to group 63; the identity on qubit 1 leaves group 9 out of
  // the support.
  ASSERT_TRUE(grouped.push_word(word_of(3, "XIZ").data(), rotation_entry(0)));
  EXPECT_EQ(grouped.support(0), (std::uint64_t{1} << 5) | (std::uint64_t{1} << 63));

  // A push that would pass the cap is refused and leaves the store as it was.
  RotationStore small(2, StoreIndexMode::Sliced, {0, 1}, 4);
  // The cap is counted in words. Two qubits use one word per half, so each entry costs two words.
  // Two entries fill the cap of 4, and a third would reach 6.
  EXPECT_EQ(small.push_word(word_of(2, "ZI").data(), rotation_entry(0)), std::optional<std::uint64_t>(0));
  EXPECT_EQ(small.push_word(word_of(2, "IZ").data(), rotation_entry(1)), std::optional<std::uint64_t>(1));
  EXPECT_EQ(small.push_word(word_of(2, "ZZ").data(), rotation_entry(2)), std::nullopt);
  EXPECT_EQ(small.size(), 2u);
  // The refused push leaves the word count at 4.
  EXPECT_EQ(small.word_count(), 4u);
}

TEST(RotationStore, SlicePushLaysOutPlanes) {
  PauliSlice slice;
  // The arguments are the member, an x mask, a z mask and 3 qubits. Members 0 to 63 have X on
  // qubit 0 and Z on qubit 2; member 64 has X on qubit 1 and Z on qubit 2.
  for (std::uint32_t e = 0; e < 65; ++e) slice_push(slice, e, e == 64 ? 0b10 : 0b01, 0b100, 3);
  EXPECT_EQ(slice.members.size(), 65u);
  // 65 members span two chunks of 64. Each chunk holds 6 planes, an x and a z plane per qubit,
  // interleaved as the indexes show: plane 0 is x on qubit 0, plane 2 x on qubit 1 and plane 5 z
  // on qubit 2.
  ASSERT_EQ(slice.planes.size(), 2u * 6);
  ASSERT_EQ(slice.present.size(), 2u);
  EXPECT_EQ(slice.planes[0], ~std::uint64_t{0});  // x on qubit 0 for all of chunk 0
  EXPECT_EQ(slice.planes[5], ~std::uint64_t{0});  // z on qubit 2
  // Bit 0 is set because member 64 is the first member of chunk 1.
  EXPECT_EQ(slice.planes[6 + 2], 1u);             // chunk 1: member 64 has x on qubit 1
  EXPECT_EQ(slice.present[1], 1u);
}

// Both indexes answer exactly what a brute-force symplectic test over the live entries after the
// start answers, also after retirements have forced rebuilds.
TEST(RotationStore, ScansAgreeWithBruteForce) {
  struct Case {
    std::uint32_t n;
    StoreIndexMode mode;
  } cases[] = {{6, StoreIndexMode::Sliced},
               {6, StoreIndexMode::Buckets},
               {32, StoreIndexMode::Sliced},
               {40, StoreIndexMode::Buckets},
               {100, StoreIndexMode::Buckets}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> groups(c.n);
    // The groups follow q / W, as for_qubits lays them out.
    for (std::uint32_t q = 0; q < c.n; ++q) groups[q] = static_cast<std::uint8_t>(q / pauli_word_width(c.n));
    RotationStore store(c.n, c.mode, groups);
    // The seed depends on both n and the mode, so every case draws its own words.
    std::mt19937_64 random(c.n * 31 + static_cast<int>(c.mode));
    // Sparse words so that many pairs commute and scans run long.
    const auto random_word = [&] {
      std::string letters(c.n, 'I');
      // A word has at most three letters, since one position can be drawn twice.
      for (int k = 0; k < 3; ++k) letters[random() % c.n] = "XYZ"[random() % 3];
      return word_of(c.n, letters);
    };
    for (std::uint64_t e = 0; e < 600; ++e) {
      ASSERT_TRUE(store.push_word(random_word().data(), rotation_entry(e)));
      // Retirements start after the first 11 pushes, happen on about two thirds of the steps, and
      // pick a random earlier entry.
      if (e > 10 && random() % 3 != 0) store.retire(random() % e);
    }
    std::size_t conflicts = 0;
    for (int t = 0; t < 300; ++t) {
      const std::vector<std::uint64_t> query = random_word();
      // Mostly short tails, so that both answers occur often; every 10th query scans far back.
      const std::uint64_t back = t % 10 == 0 ? random() % store.size() : random() % 12;
      // Only entries after index after are scanned. back is 0 to 11 for most queries, so after =
      // size - 1 - back; back = 0 leaves an empty tail, which must commute.
      const std::uint64_t after = store.size() - 1 - back;
      bool brute_conflict = false;
      // Brute force: a conflict is any live entry after index after whose word anticommutes with
      // the query.
      for (std::uint64_t e = after + 1; e < store.size(); ++e)
        if (store.is_live(e) && !pauli_words_commute(store.word(e), query.data(), store.width())) brute_conflict = true;
      StepBudget budget{kMaxStoreWords};
      const ScanOutcome outcome = store.scan_after(after, query.data(), budget);
      ASSERT_EQ(outcome, brute_conflict ? ScanOutcome::Conflict : ScanOutcome::Commutes) << c.n << " " << t;
      conflicts += brute_conflict;
    }
    // Both answers must occur at least 5 times in the 300 queries, so neither path goes
    // unexercised.
    EXPECT_GE(conflicts, 5u) << c.n;
    EXPECT_LE(conflicts, 295u) << c.n;
    // Rebuilds have dropped retired members: the index holds fewer references than were pushed.
    std::size_t pushed = 0, indexed = 0;
    // pushed counts the index references each entry made: its support groups in Buckets mode, or
    // the qubits it touches in Sliced mode, where the word has one x word and one z word.
    for (std::uint64_t e = 0; e < store.size(); ++e) {
      if (c.mode == StoreIndexMode::Buckets) {
        pushed += static_cast<std::size_t>(std::popcount(store.support(e)));
      } else {
        pushed += static_cast<std::size_t>(std::popcount(store.word(e)[0] | store.word(e)[1]));
      }
    }
    for (const PauliSlice& slice : store.slices()) {
      // Slice members stay sorted, and dead members never exceed half of a slice.
      EXPECT_TRUE(std::is_sorted(slice.members.begin(), slice.members.end()));
      EXPECT_LE(2 * slice.dead, slice.members.size());
      indexed += slice.members.size();
    }
    if (c.mode == StoreIndexMode::Buckets)
      for (std::uint32_t g = 0; g < 64; ++g) {
        EXPECT_TRUE(std::is_sorted(store.bucket(g).begin(), store.bucket(g).end()));
        indexed += store.bucket(g).size();
      }
    // Strictly fewer indexed references than were pushed shows that rebuilds dropped retired
    // entries.
    EXPECT_LT(indexed, pushed) << c.n;
  }
}

// Each live entry after the start costs one step, in both modes; a scan that needs more than the
// budget holds is exhausted.
TEST(RotationStore, ScansChargeTheirBudget) {
  for (StoreIndexMode mode : {StoreIndexMode::Sliced, StoreIndexMode::Buckets}) {
    // Every ZI entry commutes with the ZI query, so no scan stops early on a conflict.
    RotationStore store(2, mode, {0, 1});
    for (std::uint64_t e = 0; e < 100; ++e) ASSERT_TRUE(store.push_word(word_of(2, "ZI").data(), rotation_entry(e)));
    // Retiring entry 50 leaves 98 live entries among 1 to 99, each costing one step.
    store.retire(50);
    const std::vector<std::uint64_t> query = word_of(2, "ZI");
    StepBudget tight{97};
    // A budget of 97 steps is one short, so the scan is exhausted.
    EXPECT_EQ(store.scan_after(0, query.data(), tight), ScanOutcome::Exhausted);
    StepBudget enough{98};
    EXPECT_EQ(store.scan_after(0, query.data(), enough), ScanOutcome::Commutes);
    // The scan uses the whole budget of 98.
    EXPECT_EQ(enough.remaining, 0u);
    ASSERT_TRUE(store.push_word(word_of(2, "XI").data(), rotation_entry(100)));
    StepBudget open{1000};
    // XI at index 100 anticommutes with ZI. A scan after 100 covers no entries and so commutes.
    EXPECT_EQ(store.scan_after(0, query.data(), open), ScanOutcome::Conflict);
    EXPECT_EQ(store.scan_after(100, query.data(), open), ScanOutcome::Commutes);
  }
}

TEST(RotationStore, ToffoliBlockers) {
  struct Case {
    bool target_is_x;
    std::vector<std::string> words;
  } cases[] = {
      {true, {"ZII", "IZI", "ZZI", "IIX", "ZIX", "IZX", "ZZX"}},
      {false, {"ZII", "IZI", "ZZI", "IIZ", "ZIZ", "IZZ", "ZZZ"}},
  };
  // Each case's words are the entries pushed, in order: every non-empty choice of Z on either
  // control together with the target factor.
  for (const Case& c : cases) {
    PauliFrame frame(3);
    RotationStore store = RotationStore::for_qubits(3);
    ASSERT_TRUE(push_toffoli_blockers(store, frame, 0, 1, 2, c.target_is_x, 9));
    // Seven entries are pushed: each of the 2 × 2 × 2 letter choices except the identity.
    ASSERT_EQ(store.size(), 7u);
    for (std::uint64_t e = 0; e < 7; ++e) {
      EXPECT_EQ(std::vector<std::uint64_t>(store.word(e), store.word(e) + 2), word_of(3, c.words[e])) << e;
      // Blocker entries carry no angle.
      EXPECT_FALSE(store.entry(e).angle.has_value());
    }
  }
  // Blockers follow the frame: after h on the target the ccx factor is Z.
  PauliFrame frame(3);
  // After h on the target, the target's X image is Z, so the target-only blocker, entry 3, becomes
  // IIZ.
  conjugate_pauli_frame(frame, g1(GateKind::H, 2));
  RotationStore store = RotationStore::for_qubits(3);
  ASSERT_TRUE(push_toffoli_blockers(store, frame, 0, 1, 2, true, 0));
  EXPECT_EQ(std::vector<std::uint64_t>(store.word(3), store.word(3) + 2), word_of(3, "IIZ"));

  // A store that is full after four blockers.
  RotationStore small(3, StoreIndexMode::Sliced, {0, 1, 2}, 8);
  // Three qubits use one word per half, so a cap of 8 words holds four entries. The fifth is
  // refused, and the call returns false while keeping the four already pushed.
  EXPECT_FALSE(push_toffoli_blockers(small, frame, 0, 1, 2, true, 0));
  EXPECT_EQ(small.size(), 4u);
}

}  // namespace
}  // namespace vorn
