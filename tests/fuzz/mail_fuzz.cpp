// Fuzz target: the received-message parser (headers, bodies, multipart splitting to any
// depth) and the Japanese code conversions, plus the outgoing header and address forms.
//
// Input: one byte choosing the local code, then a raw message, which is also fed to every
// conversion as text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/byte_buffer.h"
#include "mail/japanese_codes.h"
#include "mail/message_part.h"
#include "mail/smtp_message.h"
#include "mail/transfer_encoding.h"

namespace {

using namespace nimbex::mail;

void Check(bool condition) {
  if (!condition) abort();
}

// Every header a reader asks for, the body, and the sub-parts, as deep as they go.
void Walk(MessagePart& part, int depth) {
  ByteBuffer out;
  for (const char* name : {"Subject", "From", "To", "Content-Type", "Content-Disposition"}) {
    out.Clear();
    if (!part.Header(name, out)) Check(out.empty());
  }
  out.Clear();
  Check(part.Body(out));
  // Parts share the message's text and lie inside it.
  size_t count = part.Split();
  for (size_t i = 0; i < count; ++i) {
    MessagePart* sub = part.Part(i);
    Check(sub != nullptr);
    Check(sub->text().data() >= part.text().data() &&
          sub->text().data() + sub->text().size() <= part.text().data() + part.text().size());
    if (depth < 200) Walk(*sub, depth + 1);
  }
  Check(part.Part(count) == nullptr);
}

bool AllSevenBit(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) & 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int local = data[0] % 2 ? kLocalShiftJis : kLocalEucJp;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  MessagePart message;
  message.Load(std::string(text), local);
  Walk(message, 0);

  ByteBuffer out;
  for (auto convert : {Iso2022JpToShiftJis, Iso2022JpToEucJp, ShiftJisToIso2022Jp, EucJpToIso2022Jp,
                       ShiftJisToEucJp, EucJpToShiftJis}) {
    out.Clear();
    Check(convert(text, out));
  }
  // What goes into mail is seven-bit, whatever the text held.
  for (auto convert : {ShiftJisToIso2022Jp, EucJpToIso2022Jp}) {
    out.Clear();
    Check(convert(text, out));
    Check(AllSevenBit(out.view()));
  }
  out.Clear();
  Check(Utf8ToLocal(text, local, out));
  out.Clear();
  Check(Base64Decode(text, out));
  Check(out.size() <= text.size());
  out.Clear();
  Check(QuotedPrintableDecode(text, out, true));
  Check(out.size() <= text.size());
  out.Clear();
  Check(DecodeHeaderValue(text, local, out));

  SmtpMessage outgoing;
  outgoing.set_local_code(local);
  outgoing.SetCharset(data[0] & 2 ? "iso-2022-jp" : "us-ascii");
  std::string header = outgoing.EncodeHeader(text);
  // Seven-bit, and every line break is a fold.
  Check(AllSevenBit(header));
  for (size_t at = header.find('\n'); at != std::string::npos; at = header.find('\n', at + 1))
    Check(at > 0 && header[at - 1] == '\r' && at + 1 < header.size() && header[at + 1] == ' ');
  for (size_t pos = 0; pos < text.size();) {
    ParsedAddress address;
    size_t before = pos;
    if (outgoing.ParseAddress(text, pos, &address)) {
      Check(address.start <= address.end && address.end <= address.text.size());
      Check(address.bare().find_first_of("\r\n<>") == std::string_view::npos);
    }
    Check(pos >= before);
    ++pos;
  }
  return 0;
}
