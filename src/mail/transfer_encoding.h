// Base64 and quoted-printable, the transfer encodings of mail bodies and encoded words.
#pragma once

#include <string_view>

#include "mail/byte_buffer.h"

namespace nimbex::mail {

// Appends the bytes of standard-alphabet base64 text. Carriage returns, line feeds and
// spaces are skipped; a NUL ends the text; any other byte outside the alphabet (such as
// "=") stands for padding and shortens its group of four by one output byte. A group cut
// off at the end gives the whole bytes it holds. False only when memory runs out.
bool Base64Decode(std::string_view text, ByteBuffer& out);

// Appends standard-alphabet base64 with "=" padding and no line breaks.
bool Base64Encode(std::string_view bytes, ByteBuffer& out);

// Appends quoted-printable text decoded: "=" before a line end is a soft line break,
// "=" and two hexadecimal digits (either case) is that byte, anything else is copied.
// With `underscore_is_space` (the "Q" form of encoded words) "_" stands for a space.
bool QuotedPrintableDecode(std::string_view text, ByteBuffer& out,
                           bool underscore_is_space = false);

}  // namespace nimbex::mail
