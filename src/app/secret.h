// The per-installation secret key under the login tokens, kept in the data directory.
//
// File layout of <data>/secret.key (never to change): exactly 32 bytes, the key itself,
// no header. Mode 0600.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace nimbex {

constexpr size_t kSecretSize = 32;
constexpr std::string_view kSecretFileName = "secret.key";

class Secret {
 public:
  // Nothing unless `bytes` is exactly kSecretSize bytes long.
  static std::optional<Secret> FromBytes(std::string_view bytes);

  std::string_view bytes() const { return {bytes_.data(), bytes_.size()}; }

 private:
  Secret() = default;

  std::array<char, kSecretSize> bytes_{};
};

// Reads <data_dir>/secret.key, or creates it with fresh random bytes when it is missing.
// Processes racing to create it all end up with the key of the one that got there first.
// Nothing when the file cannot be read or written, or holds other than kSecretSize bytes.
std::optional<Secret> LoadOrCreateSecret(const std::string& data_dir);

}  // namespace nimbex
