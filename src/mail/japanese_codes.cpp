// The Japanese code conversions: each source code is read into characters (ASCII byte,
// half-width katakana, JIS X 0208 code, JIS X 0212 code, malformed byte), which a writer
// for the target code puts into the output.
#include "mail/japanese_codes.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"

namespace nimbex::mail {
namespace {

struct CodePair {
  uint16_t from;
  uint16_t to;
};
#include "mail/jis_tables.inc"

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned kGeta = 0x222E;

inline bool IsJisByte(unsigned c) { return c >= 0x21 && c <= 0x7E; }
inline bool IsSevenBitJis(unsigned code) { return IsJisByte(code >> 8) && IsJisByte(code & 0xFF); }
inline bool IsShiftJisLeadByte(unsigned c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
inline bool IsShiftJisTrail(unsigned c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }
inline bool IsEucByte(unsigned c) { return c >= 0xA1 && c <= 0xFE; }

// The standard arithmetic between JIS row/cell and Shift_JIS. Lead bytes 0xF0-0xFC give
// rows above 0x7E, which only the IBM extension table brings back into range.
inline unsigned ShiftJisToJis(unsigned s1, unsigned s2) {
  unsigned row = s1 < 0xA0 ? s1 - 0x70 : s1 - 0xB0;
  if (s2 < 0x9F) return ((row * 2 - 1) << 8) | (s2 - (s2 >= 0x80 ? 0x20 : 0x1F));
  return ((row * 2) << 8) | (s2 - 0x7E);
}

inline void JisToShiftJis(unsigned code, unsigned char* s) {
  unsigned j1 = code >> 8, j2 = code & 0xFF;
  s[0] = static_cast<unsigned char>(((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0));
  s[1] = static_cast<unsigned char>(j2 + ((j1 & 1) ? (j2 >= 0x60 ? 0x20 : 0x1F) : 0x7E));
}

// The seven-bit JIS code for any code a Shift_JIS text can hold; the geta mark for the
// user-defined area, which has none.
unsigned SevenBitJis(unsigned code) {
  if (IsSevenBitJis(code)) return code;
  unsigned char s[2];
  // Back to Shift_JIS to look the IBM extension block up by its own codes.
  unsigned row = code >> 8;
  if (row >= 0x7F) {
    unsigned j1 = row, j2 = code & 0xFF;
    s[0] = static_cast<unsigned char>(((j1 + 1) >> 1) + 0xB0);
    s[1] = static_cast<unsigned char>(j2 + ((j1 & 1) ? (j2 >= 0x60 ? 0x20 : 0x1F) : 0x7E));
    uint16_t sjis = static_cast<uint16_t>(s[0] << 8 | s[1]);
    const CodePair* end = std::end(kIbmExtensionToJis);
    const CodePair* it = std::lower_bound(std::begin(kIbmExtensionToJis), end, sjis,
                                          [](const CodePair& p, uint16_t v) { return p.from < v; });
    if (it != end && it->from == sjis && it->to) return it->to;
  }
  return kGeta;
}

// Half-width katakana 0xA1-0xDF as full-width JIS X 0208 codes.
constexpr uint16_t kKanaToJis[63] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529,
    0x2563, 0x2565, 0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B,
    0x252D, 0x252F, 0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541,
    0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D, 0x254E, 0x254F, 0x2552, 0x2555,
    0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569,
    0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C};

// The one full-width character a katakana and a following sound mark (0xDE voiced, 0xDF
// semi-voiced) make together, or 0 when they do not combine.
unsigned CombinedKana(unsigned kana, unsigned mark) {
  if (mark == 0xDE) {
    if (kana == 0xB3) return 0x2574;  // vu
    if ((kana >= 0xB6 && kana <= 0xC4) || (kana >= 0xCA && kana <= 0xCE))
      return kKanaToJis[kana - 0xA1] + 1u;
  } else if (mark == 0xDF && kana >= 0xCA && kana <= 0xCE) {
    return kKanaToJis[kana - 0xA1] + 2u;
  }
  return 0;
}

// Writers: what each target code makes of each kind of character.
class WriterBase {
 public:
  explicit WriterBase(ByteBuffer& out) : out_(out) {}
  bool ok() const { return ok_; }

 protected:
  void Put(unsigned c) { ok_ &= out_.Append(static_cast<char>(c)); }
  ByteBuffer& out_;
  bool ok_ = true;
};

class ShiftJisWriter : public WriterBase {
 public:
  using WriterBase::WriterBase;
  void Ascii(unsigned c) { Put(c); }
  void Kana(unsigned c) { Put(c); }
  void Jis(unsigned code) {
    unsigned char s[2];
    JisToShiftJis(IsSevenBitJis(code) ? code : SevenBitJis(code), s);
    Put(s[0]);
    Put(s[1]);
  }
  void Jis0212(unsigned) { Jis(kGeta); }
  void Bad() { Put('?'); }
  void Finish() {}
};

class EucJpWriter : public WriterBase {
 public:
  using WriterBase::WriterBase;
  void Ascii(unsigned c) { Put(c); }
  void Kana(unsigned c) {
    Put(0x8E);
    Put(c);
  }
  void Jis(unsigned code) {
    if (!IsSevenBitJis(code)) code = SevenBitJis(code);
    Put((code >> 8) | 0x80);
    Put((code & 0xFF) | 0x80);
  }
  void Jis0212(unsigned code) {
    Put(0x8F);
    Put((code >> 8) | 0x80);
    Put((code & 0xFF) | 0x80);
  }
  void Bad() { Put('?'); }
  void Finish() {}
};

// Switches between the double-byte and single-byte sets with escape sequences; holds a
// katakana back until the next character shows whether a sound mark combines with it.
class Iso2022JpWriter : public WriterBase {
 public:
  using WriterBase::WriterBase;
  void Ascii(unsigned c) {
    FlushKana();
    if (double_byte_) {
      Escape("\x1B(B");
      double_byte_ = false;
    }
    Put(c);
  }
  void Kana(unsigned c) {
    if (pending_kana_) {
      if (unsigned combined = CombinedKana(pending_kana_, c)) {
        pending_kana_ = 0;
        Pair(combined);
        return;
      }
      FlushKana();
    }
    pending_kana_ = c;
  }
  void Jis(unsigned code) {
    FlushKana();
    Pair(IsSevenBitJis(code) ? code : SevenBitJis(code));
  }
  void Jis0212(unsigned) { Jis(kGeta); }
  void Bad() { Ascii('?'); }
  void Finish() {
    FlushKana();
    if (double_byte_) Escape("\x1B(B");
    double_byte_ = false;
  }

 private:
  void Escape(const char* seq) { ok_ &= out_.Append(std::string_view(seq, 3)); }
  void Pair(unsigned code) {
    if (!double_byte_) {
      Escape("\x1B$B");
      double_byte_ = true;
    }
    Put(code >> 8);
    Put(code & 0xFF);
  }
  void FlushKana() {
    if (!pending_kana_) return;
    unsigned c = pending_kana_;
    pending_kana_ = 0;
    Pair(kKanaToJis[c - 0xA1]);
  }
  bool double_byte_ = false;
  unsigned pending_kana_ = 0;
};

// Readers.

template <class Writer>
void ReadIso2022Jp(std::string_view in, Writer& w) {
  enum { kSingle, kDouble, kDouble0212, kKatakana } mode = kSingle;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned c = p[i];
    if (c == kEsc) {
      std::string_view rest = in.substr(i + 1);
      auto starts = [&](std::string_view seq) { return rest.substr(0, seq.size()) == seq; };
      if (starts("$@") || starts("$B")) {
        mode = kDouble;
        i += 3;
      } else if (starts("$(D")) {
        mode = kDouble0212;
        i += 4;
      } else if (starts("(B") || starts("(J") || starts("(H")) {
        mode = kSingle;
        i += 3;
      } else if (starts("(I")) {
        mode = kKatakana;
        i += 3;
      } else if (starts("&@")) {
        i += 3;  // announces the revised set; the ESC $ B that follows switches
      } else {
        i += 1;
      }
      continue;
    }
    if (mode == kSingle) {
      w.Ascii(c);
      ++i;
    } else if (c < 0x21) {
      w.Ascii(c);  // a line end inside a double-byte run: kept, the run goes on
      ++i;
    } else if (mode == kKatakana) {
      if (c <= 0x5F)
        w.Kana(c | 0x80);
      else
        w.Bad();
      ++i;
    } else if (IsJisByte(c) && i + 1 < n && IsJisByte(p[i + 1])) {
      unsigned code = c << 8 | p[i + 1];
      if (mode == kDouble)
        w.Jis(code);
      else
        w.Jis0212(code);
      i += 2;
    } else {
      w.Bad();
      ++i;
    }
  }
  w.Finish();
}

template <class Writer>
void ReadShiftJis(std::string_view in, Writer& w) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned c = p[i];
    if (c < 0x80) {
      w.Ascii(c);
      ++i;
    } else if (c >= 0xA1 && c <= 0xDF) {
      w.Kana(c);
      ++i;
    } else if (IsShiftJisLeadByte(c) && i + 1 < n && IsShiftJisTrail(p[i + 1])) {
      w.Jis(ShiftJisToJis(c, p[i + 1]));
      i += 2;
    } else {
      w.Bad();
      ++i;
    }
  }
  w.Finish();
}

template <class Writer>
void ReadEucJp(std::string_view in, Writer& w) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned c = p[i];
    if (c < 0x80) {
      w.Ascii(c);
      ++i;
    } else if (c == 0x8E && i + 1 < n && p[i + 1] >= 0xA1 && p[i + 1] <= 0xDF) {
      w.Kana(p[i + 1]);
      i += 2;
    } else if (c == 0x8F && i + 2 < n && IsEucByte(p[i + 1]) && IsEucByte(p[i + 2])) {
      w.Jis0212((p[i + 1] & 0x7Fu) << 8 | (p[i + 2] & 0x7Fu));
      i += 3;
    } else if (IsEucByte(c) && i + 1 < n && IsEucByte(p[i + 1])) {
      w.Jis((c & 0x7Fu) << 8 | (p[i + 1] & 0x7Fu));
      i += 2;
    } else {
      w.Bad();
      ++i;
    }
  }
  w.Finish();
}

// The next code point of UTF-8 text, or -1 for a malformed sequence (one byte consumed).
int32_t NextCodePoint(const unsigned char* p, size_t n, size_t& i) {
  unsigned c = p[i];
  int len = c < 0x80                 ? 1
            : c >= 0xC2 && c <= 0xDF ? 2
            : c >= 0xE0 && c <= 0xEF ? 3
            : c >= 0xF0 && c <= 0xF4 ? 4
                                     : 0;
  if (len == 0 || i + len > n) {
    ++i;
    return -1;
  }
  if (len == 1) {
    ++i;
    return static_cast<int32_t>(c);
  }
  int32_t cp = static_cast<int32_t>(c & (0x7F >> len));
  for (int k = 1; k < len; ++k) {
    unsigned t = p[i + k];
    if ((t & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = cp << 6 | static_cast<int32_t>(t & 0x3F);
  }
  // Overlong forms and surrogates are malformed.
  static constexpr int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    ++i;
    return -1;
  }
  i += static_cast<size_t>(len);
  return cp;
}

template <class Writer>
void ReadUtf8(std::string_view in, Writer& w) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), i = 0;
  while (i < n) {
    int32_t cp = NextCodePoint(p, n, i);
    if (cp < 0) {
      w.Bad();
    } else if (cp < 0x80) {
      w.Ascii(static_cast<unsigned>(cp));
    } else if (cp >= 0xFF61 && cp <= 0xFF9F) {
      w.Kana(static_cast<unsigned>(cp - 0xFF61 + 0xA1));
    } else {
      const CodePair* end = std::end(kUnicodeToJis);
      const CodePair* it =
          cp > 0xFFFF ? end
                      : std::lower_bound(std::begin(kUnicodeToJis), end, cp,
                                         [](const CodePair& e, int32_t v) { return e.from < v; });
      w.Jis(it != end && it->from == cp ? it->to : kGeta);
    }
  }
  w.Finish();
}

template <class Writer, class Reader>
bool Convert(std::string_view in, ByteBuffer& out, size_t growth, Reader read) {
  if (!out.Reserve(in.size() * growth + 8)) return false;
  Writer w(out);
  read(in, w);
  return w.ok();
}

}  // namespace

bool Iso2022JpToShiftJis(std::string_view in, ByteBuffer& out) {
  return Convert<ShiftJisWriter>(in, out, 1, ReadIso2022Jp<ShiftJisWriter>);
}
bool Iso2022JpToEucJp(std::string_view in, ByteBuffer& out) {
  return Convert<EucJpWriter>(in, out, 2, ReadIso2022Jp<EucJpWriter>);
}
bool ShiftJisToIso2022Jp(std::string_view in, ByteBuffer& out) {
  return Convert<Iso2022JpWriter>(in, out, 2, ReadShiftJis<Iso2022JpWriter>);
}
bool EucJpToIso2022Jp(std::string_view in, ByteBuffer& out) {
  return Convert<Iso2022JpWriter>(in, out, 2, ReadEucJp<Iso2022JpWriter>);
}
bool ShiftJisToEucJp(std::string_view in, ByteBuffer& out) {
  return Convert<EucJpWriter>(in, out, 2, ReadShiftJis<EucJpWriter>);
}
bool EucJpToShiftJis(std::string_view in, ByteBuffer& out) {
  return Convert<ShiftJisWriter>(in, out, 1, ReadEucJp<ShiftJisWriter>);
}

bool Iso2022JpToLocal(std::string_view in, int local_code, ByteBuffer& out) {
  if (local_code == 2) return Iso2022JpToEucJp(in, out);
  if (local_code == 3) return Iso2022JpToShiftJis(in, out);
  return out.Append(in);
}

bool LocalToIso2022Jp(std::string_view in, int local_code, ByteBuffer& out) {
  if (local_code == 2) return EucJpToIso2022Jp(in, out);
  if (local_code == 3) return ShiftJisToIso2022Jp(in, out);
  return out.Append(in);
}

bool Utf8ToLocal(std::string_view in, int local_code, ByteBuffer& out) {
  if (local_code == 2) return Convert<EucJpWriter>(in, out, 1, ReadUtf8<EucJpWriter>);
  if (local_code == 3) return Convert<ShiftJisWriter>(in, out, 1, ReadUtf8<ShiftJisWriter>);
  return out.Append(in);
}

namespace {

enum class Charset { kOther, kIso2022Jp, kShiftJis, kEucJp, kUtf8 };

Charset ClassifyCharset(std::string_view name) {
  static constexpr struct {
    std::string_view name;
    Charset charset;
  } kNames[] = {
      {"iso-2022-jp", Charset::kIso2022Jp},
      {"shift_jis", Charset::kShiftJis},
      {"shift-jis", Charset::kShiftJis},
      {"sjis", Charset::kShiftJis},
      {"windows-31j", Charset::kShiftJis},
      {"cp932", Charset::kShiftJis},
      {"ms932", Charset::kShiftJis},
      {"euc-jp", Charset::kEucJp},
      {"utf-8", Charset::kUtf8},
      {"utf8", Charset::kUtf8},
  };
  for (const auto& entry : kNames) {
    if (FindNoCase(name, entry.name) != std::string_view::npos) return entry.charset;
  }
  return Charset::kOther;
}

}  // namespace

bool IsWellFormedUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    if (NextCodePoint(p, text.size(), i) < 0) return false;
  }
  return true;
}

bool IsJapaneseCharset(std::string_view charset) {
  return ClassifyCharset(charset) != Charset::kOther;
}

bool CharsetToLocal(std::string_view charset, std::string_view in, int local_code,
                    ByteBuffer& out) {
  if (local_code != 2 && local_code != 3) return out.Append(in);
  switch (ClassifyCharset(charset)) {
    case Charset::kIso2022Jp:
      return Iso2022JpToLocal(in, local_code, out);
    case Charset::kShiftJis:
      return local_code == 3 ? out.Append(in) : ShiftJisToEucJp(in, out);
    case Charset::kEucJp:
      return local_code == 2 ? out.Append(in) : EucJpToShiftJis(in, out);
    case Charset::kUtf8:
      return Utf8ToLocal(in, local_code, out);
    case Charset::kOther:
      break;
  }
  return out.Append(in);
}

}  // namespace nimbex::mail
