// The computed properties of a stored mail and of its parts, as pages read them.
#include "modules/webmail/mail_view.h"

#include <optional>

#include "app/class_behaviour.h"
#include "app/system_object.h"
#include "base/text.h"
#include "mail/byte_buffer.h"
#include "modules/webmail/mail_classes.h"
#include "modules/webmail/part_download.h"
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

Value PartObject::Property(std::string_view name) {
  if (EqualsNoCase(name, "ContentType")) return Value::String(kind_.full);
  if (EqualsNoCase(name, "MIMEType")) return Value::String(kind_.mime_type);
  if (EqualsNoCase(name, "MainType")) return Value::String(kind_.main_type);
  if (EqualsNoCase(name, "SubType")) return Value::String(kind_.sub_type);
  if (EqualsNoCase(name, "Type")) return Value::String(kContentClassNames[kind_.content_class]);
  if (EqualsNoCase(name, "Name")) return Value::String(this->name());
  if (EqualsNoCase(name, "Size")) return Value::Integer(static_cast<int32_t>(Body().size()));
  if (EqualsNoCase(name, "Contents")) return Value::String(Contents(std::nullopt));
  return Value();
}

Value PartObject::Invoke(std::string_view method, const std::vector<Value>& args) {
  if (!EqualsNoCase(method, "Contents")) return Value();
  if (args.empty()) return Value::String(Contents(std::nullopt));
  std::string argument = args[0].ToText();
  return Value::String(Contents(argument));
}

Value PartsObject::ItemAt(int32_t index) {
  if (index < 0 || index >= ItemCount()) return Value();
  return Value::Object(&parts_[static_cast<size_t>(index)]);
}

Value PartsObject::Property(std::string_view name) {
  if (EqualsNoCase(name, "Count")) return Value::Integer(ItemCount());
  return Value();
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
      parts_->parts().emplace_back(message_);
    } else {
      for (size_t i = 0; i < count; ++i) {
        if (mail::MessagePart* part = message_.Part(i)) parts_->parts().emplace_back(*part);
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
                  EqualsNoCase(name, "ForwardContents") || EqualsNoCase(name, "Parts");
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
  if (EqualsNoCase(name, "Parts")) return Value::Object(&view->Parts());
  return Value::String(view->ReadableText());  // "Data", "ForwardContents"
}

[[maybe_unused]] const bool kRegistered =
    RegisterClassBehaviour({.class_name = kMailClass, .property = MailProperty, .call = MailCall});

}  // namespace
}  // namespace nimbex::webmail
