// One part of a received message: header lookup with decoding, body decoding and the
// splitting of multipart bodies into sub-parts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/byte_buffer.h"
#include "mail/mail_error.h"

namespace nimbex::mail {

class MessagePart {
 public:
  MessagePart() = default;
  MessagePart(MessagePart&&) noexcept = default;
  MessagePart& operator=(MessagePart&&) noexcept = default;
  MessagePart(const MessagePart&) = delete;
  MessagePart& operator=(const MessagePart&) = delete;

  // Takes the raw text (adopted, not copied) and the local code that decoded text is
  // converted into (2 EUC-JP, 3 Shift_JIS, other values leave bytes as they are).
  bool Load(std::string text, int local_code = kLocalShiftJis);

  // The decoded value of the header `name` (":" added unless present), searched without
  // regard to case among the header lines only. False and nothing appended when missing.
  bool Header(std::string_view name, ByteBuffer& out) const;
  // The value as it stands in the text, folding included; nothing when missing.
  std::optional<std::string_view> RawHeader(std::string_view name) const;

  // The body decoded by its transfer encoding and converted from its charset into the
  // local code. False when nothing is loaded.
  bool Body(ByteBuffer& out) const;

  // The number of sub-parts of a multipart body, found once and kept. Sub-parts share
  // this part's text; they stay valid while this part lives.
  size_t Split();
  // The index-th sub-part after Split, or nullptr.
  MessagePart* Part(size_t index);

  std::string_view text() const { return text_; }
  // Offset just past the blank line that ends the headers; 0 when there is none.
  size_t body_offset() const { return body_offset_; }
  std::string_view body() const { return text_.substr(body_offset_); }
  int local_code() const { return local_code_; }
  int error() const { return error_; }

  // The value of parameter `name` (e.g. "charset", "boundary") in a header value such as
  // a Content-Type's; quotes removed; empty when absent.
  static std::string_view Parameter(std::string_view header_value, std::string_view name);

 private:
  void Attach(std::shared_ptr<const std::string> storage, std::string_view text, int local_code);
  void FindBodyOffset();

  std::shared_ptr<const std::string> storage_;
  std::string_view text_;
  size_t body_offset_ = 0;
  int local_code_ = kLocalShiftJis;
  bool loaded_ = false;
  mutable int error_ = kMailOk;
  std::optional<std::vector<MessagePart>> parts_;
};

// Decodes a header value: RFC 2047 encoded words (B and Q, their charsets converted into
// the local code), folded lines joined by one space, raw ISO-2022-JP from its first escape
// byte on, and raw UTF-8 when the whole value is valid UTF-8.
bool DecodeHeaderValue(std::string_view value, int local_code, ByteBuffer& out);

}  // namespace nimbex::mail
