// The stored mail classes: MailSource (a received message as it arrived) and Mail (its
// decoded header fields, linking the source), and storing one fetched message.
//
// Where things live, in the user's own database data/webmail/<user id>.odb, under the
// root object "WebMail":
//   Mails     TimeStampMap of every received Mail, keyed by its "TimeStamp"
//   Inbox     TimeStampRelation (relation type 4, back-link "Folder") of the unfiled mails
//   Folders   List of folder Objects: "Name" and the relation "Mails" (as Inbox)
//   Sent      TimeStampMap of sent messages
//   UIDs      Items of the server ids already fetched (kept only while mail is left there)
//   NewMails  Integer; ErrMails  List of Mail entries too large to fetch
//   Files     List of the compose form's attachments; Message  Object, the compose draft
// A Mail holds "TimeStamp", "Subject", "From", "To", "Cc", "MessageId" (absent when empty)
// and its child "Source" (a MailSource) unless the message was larger than kMaxLinkedSource.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mail/message_part.h"
#include "odb/object.h"

namespace nimbex::webmail {

inline constexpr const char* kMailSourceClass = "MailSource";
inline constexpr const char* kMailClass = "Mail";
// A source larger than this is not linked: its mail shows only the stored header fields.
inline constexpr uint64_t kMaxLinkedSource = 0x4000000;

// Stored form (after the record header; never change): I32 length, then the message bytes
// exactly as received. Loading finds the body offset again; decoded text is Shift_JIS.
class MailSource : public PersistentItem {
 public:
  explicit MailSource(Database* database) : PersistentItem(database) {}
  const char* ClassName() const override { return kMailSourceClass; }
  bool Read(ByteReader& in) override;
  void Write(ByteWriter& out) const override;
  int64_t SerializedSize() const override;

  // Replaces the text (touching the item).
  void SetText(std::string text);
  // The parsed message; its text is the stored one.
  mail::MessagePart& message() { return message_; }
  std::string_view text() const { return message_.text(); }

 private:
  mail::MessagePart message_;
};

class MailView;

// Stored as an Object. What pages read beyond the stored fields is computed from the
// source on first use and kept while the database is open.
class Mail : public Object {
 public:
  explicit Mail(Database* database);
  ~Mail() override;
  const char* ClassName() const override { return kMailClass; }
  // Beside the stored children, "Parts": the message's MIME parts (null without a source).
  PersistentItem* GetObject(std::string_view name) override;

  // The linked source, or null.
  MailSource* Source();
  // The computed texts and parts; null when the mail has no source.
  MailView* View();

 private:
  std::unique_ptr<MailView> view_;
};

// What one fetched message became.
enum class StoreResult { kStored, kDuplicate };

// Stores the message `text` received at `now` as a Mail (with its source) in `mails` (a
// TimeStampMap) and in `inbox` (a TimeStampRelation), or finds it a duplicate: a mail of
// the same time stamp with the same "MessageId". Throws ErrorKey("ErrorObjectCreate")
// when the objects cannot be made. The new mail is returned through `stored` when given.
StoreResult StoreMessage(PersistentItem* mails, PersistentItem* inbox, std::string text,
                         int32_t now, Mail** stored = nullptr);

}  // namespace nimbex::webmail
