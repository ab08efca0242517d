// Builds the items a new site starts with, in one database being created.
#pragma once

#include <string_view>

namespace nimbex {

class Database;
class PersistentItem;

// Every step checks its result; one refusal marks the whole build failed, and a failed
// build is never committed. Null parents are refused, so steps can be chained.
class SiteBuilder {
 public:
  explicit SiteBuilder(Database& db) : db_(db) {}
  bool ok() const { return ok_; }
  Database& database() { return db_; }

  // A new top-level item of the database under `name`.
  PersistentItem* TopLevel(std::string_view name, std::string_view class_name);
  // A new child object of `parent` under `name`.
  PersistentItem* Child(PersistentItem* parent, std::string_view name,
                        std::string_view class_name);
  // A new member appended to the list `list`.
  PersistentItem* Member(PersistentItem* list, std::string_view class_name);
  // Sets a text property.
  void Text(PersistentItem* item, std::string_view name, std::string_view text);
  // Sets an integer property.
  void Integer(PersistentItem* item, std::string_view name, int value);

 private:
  void Check(bool good) { ok_ = ok_ && good; }
  PersistentItem* Fail() {
    ok_ = false;
    return nullptr;
  }

  Database& db_;
  bool ok_ = true;
};

}  // namespace nimbex
