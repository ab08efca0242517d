// The C library's iconv, the oracle of the mail tests' code conversions and the maker of
// their Japanese fixtures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <iconv.h>

namespace nimbex::testing {

// The text converted by iconv; nothing when iconv refuses any of it.
inline std::optional<std::string> Iconv(const char* from, const char* to, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(out.size() - dst_left);
  return out;
}

// UTF-8 text of the tests in another code; empty when iconv cannot write it.
inline std::string FromUtf8(const char* to, std::string_view utf8) {
  return Iconv("UTF-8", to, utf8).value_or("");
}

}  // namespace nimbex::testing
