// The download of a received attachment.
#include "modules/webmail/part_download.h"

#include "app/attachments.h"
#include "app/response.h"
#include "app/system_object.h"
#include "base/text.h"
#include "modules/webmail/mail_classes.h"
#include "modules/webmail/mail_view.h"

namespace nimbex::webmail {

std::optional<Value> MailCall(SystemObject& system, PersistentItem* item, std::string_view method,
                              const std::vector<Value>& args) {
  if (!EqualsNoCase(method, "SendPart")) return std::nullopt;
  auto* mail = dynamic_cast<Mail*>(item);
  MailView* view = mail != nullptr ? mail->View() : nullptr;
  if (view == nullptr || args.empty() || system.response().header_written()) return Value();
  auto* part = dynamic_cast<PartObject*>(view->Parts().Get(args[0].AsInteger()));
  if (part == nullptr) return Value();
  // The name was made safe when the part was read (no path separators, quotes or
  // control bytes); the header form escapes whatever else it cannot carry.
  if (part->name().empty()) return Value();
  SendBytes(system.response(), part->Body(), part->name(), part->kind().mime_type);
  return Value::Integer(1);
}

}  // namespace nimbex::webmail
