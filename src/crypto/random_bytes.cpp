// Unpredictable bytes from the operating system.
#include "crypto/random_bytes.h"

#include <errno.h>
#include <sys/random.h>

namespace nimbex {

bool FillRandomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<int> RandomBelow(int bound) {
  // Bytes at or above the largest multiple of `bound` are redrawn, so every result is
  // equally likely.
  const int limit = 256 - 256 % bound;
  for (;;) {
    uint8_t byte;
    if (!FillRandomBytes({&byte, 1})) return std::nullopt;
    if (byte < limit) return byte % bound;
  }
}

}  // namespace nimbex
