// The class table and the classes registered as plain objects until their own code lands.
#include "odb/class_table.h"

#include <cstdint>
#include <cstring>

#include "odb/object.h"

namespace nimbex {
namespace {

// An Object (or Record) that answers with the class name it was registered under.
template <class Base>
class NamedClass : public Base {
 public:
  NamedClass(Database* database, const char* name) : Base(database), name_(name) {}
  const char* ClassName() const override { return name_; }

 private:
  const char* name_;
};

std::unique_ptr<PersistentItem> MakeObject(Database* db, const char*) {
  return std::make_unique<Object>(db);
}
std::unique_ptr<PersistentItem> MakeRecord(Database* db, const char*) {
  return std::make_unique<Record>(db);
}
std::unique_ptr<PersistentItem> MakeNamedObject(Database* db, const char* name) {
  return std::make_unique<NamedClass<Object>>(db, name);
}
std::unique_ptr<PersistentItem> MakeNamedRecord(Database* db, const char* name) {
  return std::make_unique<NamedClass<Record>>(db, name);
}

// The built-in classes. Those whose behaviour belongs to other subsystems are plain
// objects here, stand-ins that keep the stored form of an Object (or Record) until the
// module registers its own class under the name.
constexpr ClassDescriptor kBuiltInClasses[] = {
    {"Object", MakeObject},
    {"Record", MakeRecord},
    {"User", MakeNamedObject},
    {"Group", MakeNamedObject},
    {"ReserveEvent", MakeNamedObject},
    {"Mail", MakeNamedObject},
    {"ToDoItem", MakeNamedObject},
    {"Project", MakeNamedObject},
    {"ProjectTheme", MakeNamedObject},
    {"Where", MakeNamedObject},
    {"NimbexModule", MakeNamedObject},
    {"WorkFlowForm", MakeNamedObject},
    {"WorkFlowWork", MakeNamedObject},
};

std::vector<ClassDescriptor>& Table() {
  static std::vector<ClassDescriptor> table(std::begin(kBuiltInClasses), std::end(kBuiltInClasses));
  return table;
}

bool IsPlaceholder(ItemFactory factory) {
  return factory == MakeNamedObject || factory == MakeNamedRecord;
}

}  // namespace

const ClassDescriptor* FindClass(std::string_view name) {
  // Every item loaded passes here and the table is long, while a page loads items of a few
  // classes, interleaved. So a small table remembers where each name was found, by its
  // length and its first and last bytes; the place it names is checked, and the table is
  // searched only when that fails. Places, not pointers: the table may grow.
  constexpr size_t kRemembered = 64;
  thread_local uint16_t remembered[kRemembered] = {};
  const std::vector<ClassDescriptor>& table = Table();
  if (name.empty()) return nullptr;
  const size_t key = (name.size() * 7 + static_cast<unsigned char>(name.front()) * 3 +
                      static_cast<unsigned char>(name.back())) %
                     kRemembered;
  const size_t guess = remembered[key];
  if (guess < table.size() && name == table[guess].name) return &table[guess];
  for (size_t i = 0; i < table.size(); ++i) {
    const ClassDescriptor& d = table[i];
    if (name == d.name) {
      remembered[key] = static_cast<uint16_t>(i);
      return &d;
    }
  }
  return nullptr;
}

bool RegisterClass(const char* name, ItemFactory factory) {
  // Every class registers before main, on every request: names differ by length first.
  const std::string_view wanted(name);
  for (ClassDescriptor& d : Table()) {
    if (d.name != wanted) continue;
    // A module's own class takes over the plain stand-in of the same stored form.
    if (!IsPlaceholder(d.factory) || IsPlaceholder(factory)) return false;
    d = ClassDescriptor{name, factory};
    return true;
  }
  Table().push_back(ClassDescriptor{name, factory});
  return true;
}

std::unique_ptr<PersistentItem> CreateRegisteredItem(std::string_view name, Database* database) {
  const ClassDescriptor* d = FindClass(name);
  return d != nullptr ? d->factory(database, d->name.data()) : nullptr;
}

}  // namespace nimbex
