// The computed properties of a stored mail and of its parts, as pages read them.
#include "modules/webmail/mail_view.h"

#include <optional>

#include "app/class_behaviour.h"
#include "app/system_object.h"
#include "base/text.h"
#include "mail/byte_buffer.h"
#include "modules/webmail/mail_classes.h"
#include "modules/webmail/part_download.h"
#include "odb/items.h"
#include "template/formatters.h"

namespace nimbex::webmail {

// ---- parts ----

std::string PartObject::Body() const {
  mail::ByteBuffer body;
  return part_.Body(body) ? body.str() : std::string();
}

const std::string& PartObject::name() {
  if (!name_) name_ = PartName(part_);
  return *name_;
}

std::string PartObject::Contents(std::optional<std::string_view> argument) {
  if (argument && EqualsNoCase(*argument, "inline")) {
    std::string body = Body();
    if (kind_.content_class != kTextPlain) return HtmlEscape(body);
    std::string out;
    std::string_view rest = body;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      out += LinkLine(line);
      if (end == std::string_view::npos) break;
      out += '\n';
      rest.remove_prefix(end + 1);
    }
    return out;
  }
  ContentClass wanted = kind_.content_class;
  if (argument) {
    std::optional<ContentClass> named = ClassNamedIn(*argument);
    if (!named) return {};
    wanted = *named;
  }
  return HtmlEscape(FindText(part_, wanted));
}

const Value& PartObject::GetProperty(std::string_view name) {
  computed_.SetEmpty();
  if (EqualsNoCase(name, "ContentType")) {
    computed_ = Value::String(kind_.full);
  } else if (EqualsNoCase(name, "MIMEType")) {
    computed_ = Value::String(kind_.mime_type);
  } else if (EqualsNoCase(name, "MainType")) {
    computed_ = Value::String(kind_.main_type);
  } else if (EqualsNoCase(name, "SubType")) {
    computed_ = Value::String(kind_.sub_type);
  } else if (EqualsNoCase(name, "Type")) {
    computed_ = Value::String(kContentClassNames[kind_.content_class]);
  } else if (EqualsNoCase(name, "Name")) {
    computed_ = Value::String(this->name());
  } else if (EqualsNoCase(name, "Size")) {
    computed_ = Value::Integer(static_cast<int32_t>(Body().size()));
  } else if (EqualsNoCase(name, "Contents")) {
    computed_ = Value::String(Contents(std::nullopt));
  }
  return computed_;
}

Value PartObject::Call(std::string_view method, const Items& args) {
  if (!EqualsNoCase(method, "Contents")) return Value();
  if (args.GetCount() == 0) return Value::String(Contents(std::nullopt));
  std::string argument = args.GetAt(0).ToText();
  return Value::String(Contents(argument));
}

void* PartsObject::As(InterfaceKind kind) {
  if (kind == kKindList) return static_cast<ListInterface*>(this);
  return PersistentItem::As(kind);
}

PersistentItem* PartsObject::Get(int32_t id) {
  if (id < 1 || id > GetCount()) return nullptr;
  return &parts_[static_cast<size_t>(id - 1)];
}

bool PartsObject::ContainsMember(PersistentItem* item) {
  return item != nullptr && Get(item->Id()) == item;
}

namespace {

// Walks the part numbers in order.
class PartWalk : public ListIterator {
 public:
  explicit PartWalk(int32_t count) : count_(count) {}
  bool HasNext() override { return next_ <= count_; }
  int32_t Next() override { return next_++; }

 private:
  int32_t count_;
  int32_t next_ = 1;
};

}  // namespace

std::unique_ptr<ListIterator> PartsObject::Iterate() {
  return std::make_unique<PartWalk>(GetCount());
}

void PartsObject::Append(mail::MessagePart& part) {
  parts_.emplace_back(part, static_cast<int32_t>(parts_.size()) + 1);
}

// ---- the mail ----

MailView::MailView(mail::MessagePart& message) : message_(message), kind_(ClassifyPart(message)) {}

const std::string& MailView::ReadableText() {
  if (!text_) text_ = FindText(message_, kTextPlain);
  return *text_;
}

PartsObject& MailView::Parts() {
  if (!parts_) {
    parts_.emplace();
    size_t count = message_.Split();
    if (count == 0) {
      parts_->Append(message_);
    } else {
      for (size_t i = 0; i < count; ++i) {
        if (mail::MessagePart* part = message_.Part(i)) parts_->Append(*part);
      }
    }
  }
  return *parts_;
}

namespace {

// The logged-in user's own address, for taking it out of a reply's copies.
std::string OwnAddress(SystemObject& system) {
  PersistentItem* user = system.current_user();
  return user != nullptr ? user->GetProperty("Mail").ToText() : std::string();
}

// Either spelling of a reply property: "Reply..." or "Replay...".
std::optional<std::string_view> ReplyField(std::string_view name) {
  for (std::string_view prefix : {"Reply", "Replay"}) {
    if (StartsWithNoCase(name, prefix)) return name.substr(prefix.size());
  }
  return std::nullopt;
}

std::optional<Value> MailProperty(SystemObject& system, PersistentItem* item,
                                  std::string_view name) {
  auto* mail = dynamic_cast<Mail*>(item);
  if (mail == nullptr) return std::nullopt;
  auto stored = [&](std::string_view field) { return mail->GetProperty(field).ToText(); };
  if (EqualsNoCase(name, "FromName") || EqualsNoCase(name, "FromMail")) {
    NameAndAddress from = SplitFrom(stored("From"));
    if (EqualsNoCase(name, "FromMail")) return Value::String(from.address);
    return Value::String(from.name.empty() ? from.address : from.name);
  }
  if (std::optional<std::string_view> field = ReplyField(name)) {
    if (EqualsNoCase(*field, "To")) {
      std::string reply_to;
      if (MailView* view = mail->View()) {
        mail::ByteBuffer out;
        if (view->message().Header("Reply-To", out)) reply_to = out.str();
      }
      return Value::String(reply_to.empty() ? stored("From") : reply_to);
    }
    if (EqualsNoCase(*field, "Cc")) {
      std::string joined = stored("To");
      std::string cc = stored("Cc");
      if (!joined.empty() && !cc.empty()) joined += ", ";
      joined += cc;
      return Value::String(RemoveAddress(joined, OwnAddress(system)));
    }
    if (EqualsNoCase(*field, "Subject")) {
      return Value::String(PrefixedSubject(stored("Subject"), "Re: "));
    }
    if (EqualsNoCase(*field, "Contents")) {
      MailView* view = mail->View();
      return Value::String(view != nullptr ? QuotedLines(view->ReadableText()) : std::string());
    }
    return std::nullopt;
  }
  if (EqualsNoCase(name, "ForwardSubject")) {
    return Value::String(PrefixedSubject(stored("Subject"), "Fwd: "));
  }
  bool computed = EqualsNoCase(name, "ContentType") || EqualsNoCase(name, "Type") ||
                  EqualsNoCase(name, "ContentHead") || EqualsNoCase(name, "Data") ||
                  EqualsNoCase(name, "ForwardContents");
  if (!computed) return std::nullopt;
  MailView* view = mail->View();
  if (view == nullptr) return Value();
  if (EqualsNoCase(name, "ContentType")) return Value::String(view->kind().full);
  if (EqualsNoCase(name, "Type")) {
    return Value::String(kContentClassNames[view->kind().content_class]);
  }
  if (EqualsNoCase(name, "ContentHead")) {
    return Value::String(HeadOfText(view->ReadableText(), 20));
  }
  return Value::String(view->ReadableText());  // "Data", "ForwardContents"
}

[[maybe_unused]] const bool kRegistered =
    RegisterClassBehaviour({.class_name = kMailClass, .property = MailProperty, .call = MailCall});

}  // namespace
}  // namespace nimbex::webmail
