// The index of a user's open to-do items, in the order the top page lists them, so that the
// first few are read without loading the whole list.
//
// Stored form: User.ToDo.Open, a NameIndex (entries of key text and item id; it neither
// owns nor links the items). Keys, compared byte by byte:
//   own open item        "0" YYYYYMMDD PPPPPPPPPP IIIIIIIIII   with a valid limit date
//                        "1" 00000000  PPPPPPPPPP IIIIIIIIII   without one
//   item standing for    "2" IIIIIIIIII                         open or not
//   a shared item
// YYYYY is the year plus 40000, PPPPPPPPPP is 2147483647 minus the priority and IIIIIIIIII
// the item id, all zero-padded decimal: dated items first, earliest first, then the higher
// priority, then the older item. A shared item changes without its recipients' lists
// knowing, so the items standing for one are all entered under "2" and judged when read.
// The ToDo commands keep the index: each notes an item's key before changing it and
// passes it to UpdateOpenEntry afterwards. A list without an index (kept from before) is
// read whole, and the first command of its user builds the index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "odb/item.h"
#include "odb/reference_list.h"

namespace nimbex {

class NameIndex;
class SystemObject;

// The key `item` (a member of a user's list) is entered under; nothing for an own item
// that is finished or has no name.
std::optional<std::string> OpenKey(PersistentItem* item);

// The user's index, made and filled from the whole list when it is missing.
// REQUIRES: `todo` is the user's "ToDo" object and `items` its "Items".
NameIndex* OpenIndexOrBuild(PersistentItem* todo, PersistentItem* items);

// Moves the entry of `item` from `old_key` (its key before the change) to its key now.
void UpdateOpenEntry(NameIndex* index, PersistentItem* item,
                     const std::optional<std::string>& old_key);

// Fills `out` with the first `wanted` open items of `items` (a ToDoItems list) in the
// index's order, and the figure "More" (1 when further open items exist, else 0). Uses
// the index when `todo` has one and it agrees with the items it names; else reads the
// whole list.
void FirstOpenItems(PersistentItem* todo, PersistentItem* items, int32_t wanted, ResultList& out);

}  // namespace nimbex
