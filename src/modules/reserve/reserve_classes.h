// The Reserve module's stored reservation and the texts templates read of it.
//
// Stored form: "ReserveEvent" is an Object (odb/object.h) with the texts "Event",
// "Detail", "Group", "Contact", "Members", "Memo", the reserver's "Name" and "Mail", the
// reserver's user id "UID" and "TimeStamp". It is indexed by a facility's ReserveMap.
#pragma once

#include <string>
#include <string_view>

#include "odb/object.h"

namespace nimbex {

// "Title" (by the setting "Title" of the module's root object) and "LineMemo".
class ReserveEvent : public Object {
 public:
  explicit ReserveEvent(Database* database) : Object(database) {}
  const char* ClassName() const override { return "ReserveEvent"; }
  // A computed text is valid until the next computed text of any reservation (callers copy
  // it at once): a week's view loads hundreds of reservations, and a value of their own
  // would make each a larger block.
  const Value& GetProperty(std::string_view name) override;
};

// Appends how a reservation's "Title" reads: "Purpose" (what it is for), "Both" (who, and
// what for) or anything else (who).
void AppendReservationTitle(std::string& out, Object* reservation, std::string_view setting);

}  // namespace nimbex
