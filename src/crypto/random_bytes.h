// Unpredictable bytes from the operating system, for keys and random choices.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace nimbex {

// Fills `out` from the kernel's random source; false when it cannot be read.
bool FillRandomBytes(std::span<uint8_t> out);

// A uniformly drawn number in [0, bound), or nothing when no random bytes can be had.
// REQUIRES: 0 < bound <= 256.
std::optional<int> RandomBelow(int bound);

}  // namespace nimbex
