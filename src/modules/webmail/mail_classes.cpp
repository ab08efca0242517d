// The stored mail classes, their stored forms, and storing a fetched message.
#include "modules/webmail/mail_classes.h"

#include <memory>

#include "base/error_key.h"
#include "base/text.h"
#include "mail/byte_buffer.h"
#include "modules/webmail/mail_text.h"
#include "modules/webmail/mail_view.h"
#include "odb/access_helpers.h"
#include "odb/class_table.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/map_tree.h"

namespace nimbex::webmail {

// ---- MailSource ----

bool MailSource::Read(ByteReader& in) {
  std::string text;
  if (!in.GetText(&text)) return false;
  return message_.Load(std::move(text), mail::kLocalShiftJis);
}

void MailSource::Write(ByteWriter& out) const { out.PutText(message_.text()); }

int64_t MailSource::SerializedSize() const {
  return HeaderSize() + 4 + static_cast<int64_t>(message_.text().size());
}

void MailSource::SetText(std::string text) {
  message_ = mail::MessagePart();
  message_.Load(std::move(text), mail::kLocalShiftJis);
  Touch();
}

// ---- Mail ----

Mail::Mail(Database* database) : Object(database) {}
Mail::~Mail() = default;

PersistentItem* Mail::GetObject(std::string_view name) {
  if (EqualsNoCase(name, "Parts")) {
    MailView* view = View();
    return view != nullptr ? &view->Parts() : nullptr;
  }
  return Object::GetObject(name);
}

MailSource* Mail::Source() { return dynamic_cast<MailSource*>(Object::GetObject("Source")); }

MailView* Mail::View() {
  if (view_ == nullptr) {
    MailSource* source = Source();
    if (source == nullptr) return nullptr;
    view_ = std::make_unique<MailView>(source->message());
  }
  return view_.get();
}

// ---- storing ----

namespace {

// The decoded value of a header, empty when it is missing.
std::string DecodedHeader(const mail::MessagePart& message, std::string_view name) {
  mail::ByteBuffer out;
  return message.Header(name, out) ? out.str() : std::string();
}

// True when a mail stored under `key` has the message id `id`.
bool HasMessageId(KeyedMap* mails, const Value& key, std::string_view id) {
  MapCursor cursor(mails);
  for (bool ok = cursor.SeekAtOrAfter(key); ok && Value::Compare(cursor.key(), key) == 0;
       ok = cursor.Next()) {
    PersistentItem* mail = cursor.Member();
    if (mail != nullptr && mail->GetProperty("MessageId").ToText() == id) return true;
  }
  return false;
}

}  // namespace

StoreResult StoreMessage(PersistentItem* mails, PersistentItem* inbox, std::string text,
                         int32_t now, Mail** stored) {
  auto* map = dynamic_cast<KeyedMap*>(mails);
  MapInterface* inbox_map = inbox != nullptr ? inbox->As<MapInterface>() : nullptr;
  if (map == nullptr || inbox_map == nullptr) ThrowError("ErrorObjectCreate");
  mail::MessagePart message;
  message.Load(text, mail::kLocalShiftJis);
  int32_t stamp = now;
  if (std::optional<std::string_view> date = message.RawHeader("Date")) {
    stamp = ConvertMailDate(*date).value_or(now);
  }
  Value key = Value::TimeStamp(stamp);
  std::string message_id = DecodedHeader(message, "Message-Id");
  if (!message_id.empty() && HasMessageId(map, key, message_id)) return StoreResult::kDuplicate;

  auto* mail = dynamic_cast<Mail*>(mails->database()->NewItem(kMailClass));
  if (mail == nullptr) ThrowError("ErrorObjectCreate");
  mail->SetTimeStamp("TimeStamp", stamp);
  for (std::string_view field : {"Subject", "From", "To", "Cc"}) {
    std::string value = DecodedHeader(message, field);
    if (!value.empty()) mail->SetString(field, value);
  }
  if (!message_id.empty()) mail->SetString("MessageId", message_id);
  if (text.size() <= kMaxLinkedSource) {
    auto* source = dynamic_cast<MailSource*>(mails->database()->NewItem(kMailSourceClass));
    if (source == nullptr || !mail->SetObject("Source", source)) ThrowError("ErrorObjectCreate");
    source->SetText(std::move(text));
  }
  if (!map->Insert(key, mail) || !inbox_map->Insert(key, mail)) ThrowError("ErrorObjectCreate");
  if (stored != nullptr) *stored = mail;
  return StoreResult::kStored;
}

namespace {

template <class T>
std::unique_ptr<PersistentItem> Make(Database* db, const char*) {
  return std::make_unique<T>(db);
}

[[maybe_unused]] const bool kRegistered =
    RegisterClass(kMailSourceClass, Make<MailSource>) && RegisterClass(kMailClass, Make<Mail>);

}  // namespace
}  // namespace nimbex::webmail
