// The steps of building a new site's items.
#include "app/site_builder.h"

#include <string>

#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/item.h"

namespace nimbex {

PersistentItem* SiteBuilder::TopLevel(std::string_view name, std::string_view class_name) {
  PersistentItem* item = db_.NewItem(class_name);
  Check(item != nullptr && db_.SetObject(name, item));
  return item;
}

PersistentItem* SiteBuilder::Child(PersistentItem* parent, std::string_view name,
                                   std::string_view class_name) {
  if (parent == nullptr) return Fail();
  PersistentItem* item = db_.NewItem(class_name);
  Check(item != nullptr && parent->SetObject(name, item));
  return item;
}

PersistentItem* SiteBuilder::Member(PersistentItem* list, std::string_view class_name) {
  ListInterface* members = list != nullptr ? list->As<ListInterface>() : nullptr;
  if (members == nullptr) return Fail();
  PersistentItem* item = db_.NewItem(class_name);
  Check(item != nullptr && members->Add(item));
  return item;
}

void SiteBuilder::Text(PersistentItem* item, std::string_view name, std::string_view text) {
  Check(item != nullptr && item->SetString(name, std::string(text)));
}

void SiteBuilder::Integer(PersistentItem* item, std::string_view name, int value) {
  Check(item != nullptr && item->SetInteger(name, value));
}

}  // namespace nimbex
