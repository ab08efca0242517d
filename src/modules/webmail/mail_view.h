// What pages read of a stored mail beyond its header fields: the content class, the
// readable text and the MIME parts, computed from the source once per request.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/script_objects.h"
#include "mail/message_part.h"
#include "modules/webmail/mail_text.h"

namespace nimbex::webmail {

// One MIME part as pages see it: "ContentType", "MIMEType", "MainType", "SubType", "Type",
// "Name", "Size" (of the decoded body) and "Contents" (also a method with one argument).
class PartObject : public ScriptObject {
 public:
  explicit PartObject(mail::MessagePart& part) : part_(part), kind_(ClassifyPart(part)) {}
  const char* ClassName() const override { return "MailPart"; }
  Value Property(std::string_view name) override;
  Value Invoke(std::string_view method, const std::vector<Value>& args) override;

  // "inline": the part's own body, escaped, plain text with its links; another text: the
  // readable text of the first class named in it, escaped; nothing: of the part's own
  // class.
  std::string Contents(std::optional<std::string_view> argument);
  // The decoded body.
  std::string Body() const;
  const std::string& name();
  const ContentKind& kind() const { return kind_; }

 private:
  mail::MessagePart& part_;
  ContentKind kind_;
  std::optional<std::string> name_;
};

// "Parts": the message's parts, walked with `for each`.
class PartsObject : public ScriptObject {
 public:
  const char* ClassName() const override { return "MailParts"; }
  bool IsItems() override { return true; }
  int32_t ItemCount() override { return static_cast<int32_t>(parts_.size()); }
  Value ItemAt(int32_t index) override;
  Value Property(std::string_view name) override;

  std::deque<PartObject>& parts() { return parts_; }

 private:
  std::deque<PartObject> parts_;  // items never move
};

// The computed side of one Mail with a source.
class MailView {
 public:
  // REQUIRES: `message` outlives the view (it is the source's, kept while it is open).
  explicit MailView(mail::MessagePart& message);

  const ContentKind& kind() const { return kind_; }
  // The readable text: the first non-empty "text/plain" part.
  const std::string& ReadableText();
  PartsObject& Parts();
  mail::MessagePart& message() { return message_; }

 private:
  mail::MessagePart& message_;
  ContentKind kind_;
  std::optional<std::string> text_;
  std::optional<PartsObject> parts_;
};

}  // namespace nimbex::webmail
