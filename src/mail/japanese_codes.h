// Conversions between the Japanese codes of mail and of stored text: ISO-2022-JP (mail),
// Shift_JIS and EUC-JP (the local codes), and UTF-8 (received mail) into a local code.
#pragma once

#include <string_view>

#include "mail/byte_buffer.h"

namespace nimbex::mail {

// How characters the target code cannot hold come out: a character without a form in it
// becomes the geta mark (JIS 0x222E), a malformed byte sequence "?"; nothing is dropped
// without a mark.
//
// The Windows extensions of Shift_JIS (row 13: circled numbers, Roman numerals and the
// like; rows 89-92: the IBM characters as NEC selected them) are JIS rows like the
// standard ones and convert by the same arithmetic; the IBM extension block at Shift_JIS
// 0xFA40-0xFC4B, which has no seven-bit form, is sent as the same characters' codes in
// those rows.

bool Iso2022JpToShiftJis(std::string_view in, ByteBuffer& out);
bool Iso2022JpToEucJp(std::string_view in, ByteBuffer& out);
// Half-width katakana become full-width (with a following sound mark combined).
bool ShiftJisToIso2022Jp(std::string_view in, ByteBuffer& out);
bool EucJpToIso2022Jp(std::string_view in, ByteBuffer& out);
bool ShiftJisToEucJp(std::string_view in, ByteBuffer& out);
bool EucJpToShiftJis(std::string_view in, ByteBuffer& out);

// Local codes: 2 is EUC-JP, 3 Shift_JIS; with any other value the bytes are copied.
bool Iso2022JpToLocal(std::string_view in, int local_code, ByteBuffer& out);
bool LocalToIso2022Jp(std::string_view in, int local_code, ByteBuffer& out);
bool Utf8ToLocal(std::string_view in, int local_code, ByteBuffer& out);

// Text labelled with a MIME charset name, into the local code: ISO-2022-JP, Shift_JIS
// (and its Windows names), EUC-JP and UTF-8 are converted, anything else is copied.
bool CharsetToLocal(std::string_view charset, std::string_view in, int local_code, ByteBuffer& out);

// True when every byte sequence of the text is well-formed UTF-8.
bool IsWellFormedUtf8(std::string_view text);

// True when the name (searched without regard to case) is one CharsetToLocal converts.
bool IsJapaneseCharset(std::string_view charset);

}  // namespace nimbex::mail
