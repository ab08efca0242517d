// The stored class of a user's whereabouts and what the board shows of it.
//
// Where things live, all in the main database:
//   User.Where    Where (an Object): Place, Detail, Until, Unit, Contact (texts), TimeStamp
//                 (the last change), MemoMethod ("Mail", "Both" or anything else for
//                 stored only) and Memos (List of Objects with Date, Time, Whom, Request,
//                 Tel, Memo and Writer, oldest first)
//   Where         the module's root object (top level), holding nothing yet
#pragma once

#include <string>
#include <string_view>

#include "odb/value.h"

namespace nimbex {

inline constexpr const char* kWhereClass = "Where";

// The one line the board shows: "Place : Detail (until <Until><Unit>)", each piece only
// when it is set; empty when neither place nor detail is.
std::string WhereView(std::string_view place, std::string_view detail, std::string_view until,
                      std::string_view unit);

// "black" when the stamp falls on `today` (local time), else "red" (an old or missing one).
std::string_view WhereTimeColor(const Value& stamp, const Date& today);

}  // namespace nimbex
