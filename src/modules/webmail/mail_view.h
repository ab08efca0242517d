// What pages read of a stored mail beyond its header fields: the content class, the
// readable text and the MIME parts, computed from the source once per request.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/message_part.h"
#include "modules/webmail/mail_text.h"
#include "odb/collection_interfaces.h"
#include "odb/item.h"
#include "odb/value.h"

namespace nimbex::webmail {

// One MIME part as pages see it: "ContentType", "MIMEType", "MainType", "SubType", "Type",
// "Name", "Size" (of the decoded body) and "Contents" (also a method with one argument).
// It lives in memory only, numbered by its place among the message's parts (from 1).
class PartObject : public PersistentItem {
 public:
  PartObject(mail::MessagePart& part, int32_t number)
      : PersistentItem(nullptr), part_(part), number_(number), kind_(ClassifyPart(part)) {}
  const char* ClassName() const override { return "MailPart"; }
  int32_t Id() const override { return number_; }
  bool Attach() override { return false; }
  bool Delete() override { return false; }
  bool Read(ByteReader&) override { return false; }
  void Write(ByteWriter&) const override {}
  const Value& GetProperty(std::string_view name) override;
  Value Call(std::string_view method, const Items& args) override;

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
  int32_t number_;
  ContentKind kind_;
  std::optional<std::string> name_;
  Value computed_;  // the last property asked for, read by the caller at once
};

// "Parts": the message's parts as a list that pages walk with `for each`; in memory only.
class PartsObject : public PersistentItem, public ReadOnlyList {
 public:
  PartsObject() : PersistentItem(nullptr) {}
  void* As(InterfaceKind kind) override;
  using PersistentItem::As;
  const char* ClassName() const override { return "MailParts"; }
  bool Attach() override { return false; }
  bool Delete() override { return false; }
  bool Read(ByteReader&) override { return false; }
  void Write(ByteWriter&) const override {}

  int32_t GetCount() override { return static_cast<int32_t>(parts_.size()); }
  bool IsEmpty() override { return parts_.empty(); }
  bool Contains(int32_t id) override { return Get(id) != nullptr; }
  bool ContainsMember(PersistentItem* item) override;
  // The part numbered `id` (from 1), or null.
  PersistentItem* Get(int32_t id) override;
  PersistentItem* GetHead() override { return Get(1); }
  PersistentItem* GetTail() override { return Get(GetCount()); }
  std::unique_ptr<ListIterator> Iterate() override;

  // Adds a part; REQUIRES: `part` outlives this list.
  void Append(mail::MessagePart& part);
  PartObject& part(size_t index) { return parts_[index]; }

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
