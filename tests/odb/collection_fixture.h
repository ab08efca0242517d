// A database fixture shared by the collection tests: new items, reloads and file checks.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "odb/database.h"
#include "odb/database_check.h"
#include "odb/object.h"
#include "odb_test_util.h"

namespace nimbex::testing {

class CollectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.Create(path_, kModeReadWrite)); }

  // A new item of `class_name`, attached as a child of the root when `name` is given.
  template <class T = PersistentItem>
  T* New(const char* class_name, const char* name = nullptr) {
    PersistentItem* item = db_.NewItem(class_name);
    EXPECT_NE(item, nullptr) << class_name;
    if (name != nullptr) {
      EXPECT_TRUE(db_.SetObject(name, item));
    }
    return dynamic_cast<T*>(item);
  }
  // An attached Object with the property "Name".
  Object* NewObject(const std::string& name = "") {
    Object* o = New<Object>("Object");
    EXPECT_TRUE(o->Attach());
    if (!name.empty()) o->SetString("Name", name);
    return o;
  }
  // Commits, closes and opens again; the root's child `name`, or nullptr.
  template <class T = PersistentItem>
  T* Reopen(const char* name, OpenMode mode = kModeReadWrite) {
    EXPECT_TRUE(db_.Commit());
    db_.Close();
    EXPECT_TRUE(db_.Open(path_, mode));
    return name != nullptr ? dynamic_cast<T*>(db_.GetObject(name)) : nullptr;
  }
  void ExpectFileOk() {
    db_.Close();
    DatabaseCheckReport report = CheckDatabaseFile(path_);
    EXPECT_TRUE(report.ok()) << report.ToText();
  }

  TempDir dir_;
  std::string path_ = dir_.File("c.odb");
  Database db_;
};

}  // namespace nimbex::testing
