// The stored classes of the to-do lists: ToDoItems (a List that remembers how it is sorted)
// and ToDoItem (an Object).
//
// Where things live, all in the main database:
//   User.ToDo           Object: Items (ToDoItems of the user's items), Categories (Items of
//                       category names, in the user's order), History (DateMap of ToDoItem
//                       copies of finished items, keyed by the finish date)
//   ToDo (top level)    Object: the switches All, Group, Share (non-zero allows entering
//                       items for everybody, for a group, as one shared item) and Items
//                       (ToDoItems of the shared items)
// A user's item that stands for a shared item holds only the relation "Share" (type 1) to
// it; the shared item's "Shared" (a Relation collection, type 2) lists all such items.
#pragma once

#include <string>
#include <string_view>

#include "odb/list.h"
#include "odb/object.h"
#include "odb/reference_list.h"

namespace nimbex {

inline constexpr const char* kToDoItemsClass = "ToDoItems";
inline constexpr const char* kToDoItemClass = "ToDoItem";

// The orders a to-do list is shown in.
enum class ToDoSort { kName, kLimit, kPriority };

// "name" (also anything unknown), "limit" or "priority", without regard to case.
ToDoSort ParseToDoSort(std::string_view text);

// A List with the stored property "Sort". Stored form: the List's, then the sort text.
class ToDoItems : public List {
 public:
  explicit ToDoItems(Database* database) : List(database, kToDoItemsClass) {}

  const Value& GetProperty(std::string_view name) override;
  bool SetValue(std::string_view name, const Value& value) override;
  bool RemoveProperty(std::string_view name) override;
  bool Read(ByteReader& in) override;
  void Write(ByteWriter& out) const override;
  int64_t SerializedSize() const override;

  ToDoSort sort() const { return ParseToDoSort(sort_.is_string() ? sort_.string_view() : ""); }
  // The answer of the script method "Open"; not stored.
  ResultList& open_result() { return open_result_; }

 private:
  Value sort_;  // a String, or Empty for the default
  ResultList open_result_;
};

class ToDoItem : public Object {
 public:
  explicit ToDoItem(Database* database) : Object(database) {}
  const char* ClassName() const override { return kToDoItemClass; }

  // The shared item this one stands for, or null.
  PersistentItem* SharedItem() { return GetRelation("Share", kRelationMemberOf); }
};

}  // namespace nimbex
