// Received attachments reach the browser through the program: the "SendPart" method of a
// stored mail.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "odb/item.h"
#include "odb/value.h"

namespace nimbex {
class SystemObject;
}

namespace nimbex::webmail {

// `$mail.SendPart n`: writes the mail's n-th part (its "id" in "Parts", counted from 1)
// as a download, its decoded body under its name, and gives 1; gives nothing (and sends
// nothing) when the part is missing or has no name, or a header was already written. Nothing (to
// leave the call to others) for other methods.
std::optional<Value> MailCall(SystemObject& system, PersistentItem* item, std::string_view method,
                              const std::vector<Value>& args);

}  // namespace nimbex::webmail
