// The persistent item: the base of every stored class, with its interface kinds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "odb/byte_stream.h"
#include "odb/value.h"

namespace nimbex {

class Database;
class Items;  // the value list of the collections; arguments of Call

// The interface kinds answered by As(kind), the one numbering of the object model's
// interfaces (the storage layer's callers and the script engine's both use it). The
// numbers are the object model's own: never change them.
enum class InterfaceKind : int {
  kAny = 0,         // a caller's "any item will do"; As answers nothing for it
  kPersistent = 1,  // PersistentItem
  kObject = 2,      // Object: properties, children, relations
  kItems = 3,       // Items: a list of plain values
  kRecord = 4,      // Record: numbered fields
  kList = 5,        // ListInterface
  kRelation = 6,    // RelationCollection
  kMap = 7,         // MapInterface
  kCalendar = 8,    // calendar maps
};

// The short names the storage code and the modules ask with.
inline constexpr InterfaceKind kKindAny = InterfaceKind::kAny;
inline constexpr InterfaceKind kKindItem = InterfaceKind::kPersistent;
inline constexpr InterfaceKind kKindObject = InterfaceKind::kObject;
inline constexpr InterfaceKind kKindItemStore = InterfaceKind::kItems;
inline constexpr InterfaceKind kKindRecord = InterfaceKind::kRecord;
inline constexpr InterfaceKind kKindList = InterfaceKind::kList;
inline constexpr InterfaceKind kKindRelationSet = InterfaceKind::kRelation;
inline constexpr InterfaceKind kKindMap = InterfaceKind::kMap;
inline constexpr InterfaceKind kKindCalendarMap = InterfaceKind::kCalendar;

// Every stored thing. An item is created through its database (Database::NewItem), which
// owns it until the database is closed; an item is never copied.
class PersistentItem {
 public:
  static constexpr InterfaceKind kKind = kKindItem;

  explicit PersistentItem(Database* database) : database_(database) {}
  virtual ~PersistentItem() = default;
  PersistentItem(const PersistentItem&) = delete;
  PersistentItem& operator=(const PersistentItem&) = delete;

  // Interface query: a pointer to the interface of that kind, or nullptr. Use the typed
  // form As<T>() (T names its kind as T::kKind) rather than casting the result yourself;
  // a class overriding As(InterfaceKind) adds `using PersistentItem::As;` to keep it visible.
  virtual void* As(InterfaceKind kind);
  virtual int32_t Id() const { return id_; }

  // Properties. The defaults ignore the call (false) or find nothing (the null value).
  virtual const Value& GetProperty(std::string_view name);
  virtual bool SetString(std::string_view name, const char* bytes, int32_t length);
  virtual bool SetDateTime(std::string_view name, DateTime value);
  virtual bool SetTime(std::string_view name, Time value);
  virtual bool SetDate(std::string_view name, Date value);
  virtual bool SetTimeStamp(std::string_view name, int32_t seconds);
  virtual bool SetFloat(std::string_view name, double value);
  virtual bool SetInteger(std::string_view name, int32_t value);
  virtual bool SetString(std::string_view name, const std::string& text);
  virtual bool SetString(std::string_view name, const char* text);
  virtual bool SetValue(std::string_view name, const Value& value);
  virtual bool RemoveProperty(std::string_view name);

  // Child objects.
  virtual PersistentItem* GetObject(std::string_view name);
  virtual bool SetObject(std::string_view name, PersistentItem* child);
  virtual bool RemoveObject(std::string_view name);

  // A named method call from the script engine.
  virtual Value Call(std::string_view method, const Items& args);

  // The registered class name; compared case-sensitively.
  virtual const char* ClassName() const = 0;

  // Gives a new item its id. False when it already has one or has no open database.
  virtual bool Attach();
  // Removes an attached item from its database. The instance stays allocated (unusable,
  // deleted() is true) until the database is closed, so pointers held by callers never
  // dangle within one open session.
  virtual bool Delete();

  // The class's data inside its record. Read returns false on a short or malformed record.
  virtual bool Read(ByteReader& in) = 0;
  virtual void Write(ByteWriter& out) const = 0;
  // Bytes of the whole object record: id, class name and the data written by Write.
  virtual int64_t SerializedSize() const;

  template <class T>
  T* As() {
    return static_cast<T*>(As(T::kKind));
  }

  // Marks the item changed; an attached item goes on its database's list of changed items.
  void Touch();

  // The owning database; nullptr once that database has been closed.
  Database* database() const { return database_; }
  bool changed() const { return changed_; }
  bool deleted() const { return deleted_; }
  int32_t record_address() const { return record_address_; }
  int32_t capacity() const { return capacity_; }

 protected:
  // The header part of SerializedSize: id, class name text, and the capacity field.
  int64_t HeaderSize() const;

 private:
  friend class Database;

  Database* database_;
  int32_t id_ = 0;
  int32_t record_address_ = 0;
  int32_t capacity_ = 0;
  // Place in the database's list of new items while new, later in its changed list; -1
  // when on neither.
  int32_t list_position_ = -1;
  bool changed_ = false;
  bool deleted_ = false;
};

}  // namespace nimbex
