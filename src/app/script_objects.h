// The objects scripts reach through the system object that are not stored: the command
// sets, MIME, Components, Cookie, Env and the date iterators.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_sets.h"
#include "app/module_table.h"
#include "app/request.h"
#include "odb/item.h"
#include "odb/value.h"

namespace nimbex {

class SystemObject;

// A handle the engine treats like any object but that lives in memory only: it has no
// database, no id and no stored form, and answers no interface kind (so it is never
// stored as a child). Its properties and methods are reached through the system object's
// view, which calls Property, SetValue, Invoke and the item operations below.
class ScriptObject : public PersistentItem {
 public:
  ScriptObject() : PersistentItem(nullptr) {}

  void* As(InterfaceKind) override { return nullptr; }
  bool Attach() override { return false; }
  bool Delete() override { return false; }
  bool Read(ByteReader&) override { return false; }
  void Write(ByteWriter&) const override {}

  virtual Value Property(std::string_view name) { return Value(); }
  virtual Value Invoke(std::string_view method, const std::vector<Value>& args) { return Value(); }
  // Objects that scripts walk with `for each` and count: a list of values.
  virtual bool IsItems() { return false; }
  virtual int32_t ItemCount() { return 0; }
  virtual Value ItemAt(int32_t index) { return Value(); }
  // `$x.$i`: the element at `index` unless the object names its positions.
  virtual Value ItemIndexed(int32_t index) { return ItemAt(index); }
};

// One set under "Command": runs the registered command whose name matches.
class CommandSetObject : public ScriptObject {
 public:
  CommandSetObject(SystemObject& system, std::string_view name) : system_(system), name_(name) {}
  const char* ClassName() const override { return "CommandSet"; }
  // An unknown command does nothing and gives Empty.
  Value Invoke(std::string_view method, const std::vector<Value>& args) override;
  std::string_view name() const { return name_; }

 private:
  SystemObject& system_;
  std::string_view name_;
};

// "Command": its children are the command sets.
class CommandObject : public ScriptObject {
 public:
  explicit CommandObject(SystemObject& system);
  const char* ClassName() const override { return "Command"; }
  PersistentItem* GetObject(std::string_view name) override;

 private:
  std::deque<CommandSetObject> sets_;  // items never move
};

// "MIME": setting "FileName" classifies it; "Type" and "SubType" read the result.
class MimeObject : public ScriptObject {
 public:
  const char* ClassName() const override { return "MIME"; }
  Value Property(std::string_view name) override;
  bool SetValue(std::string_view name, const Value& value) override;

 private:
  std::string file_name_;
  std::string_view type_;
  std::string_view sub_type_;
};

// One module's entry under "Components".
class ComponentObject : public ScriptObject {
 public:
  ComponentObject(const std::string& base_directory, std::string_view module_name)
      : base_(base_directory), name_(module_name) {}
  const char* ClassName() const override { return "Component"; }
  // "Installed" (Integer 1 or 0, looked at once) and "BackupTimeStamp".
  Value Property(std::string_view name) override;

 private:
  const std::string& base_;
  std::string_view name_;
  std::optional<bool> installed_;
};

// "Components": one entry per module of the module table, found by module name.
class ComponentsObject : public ScriptObject {
 public:
  explicit ComponentsObject(const std::string& base_directory);
  const char* ClassName() const override { return "Components"; }
  PersistentItem* GetObject(std::string_view name) override;

 private:
  std::deque<ComponentObject> entries_;  // items never move; by table index
  std::vector<ComponentObject*> by_index_;
};

// "Cookie": every property is the request cookie of that name.
class CookieObject : public ScriptObject {
 public:
  explicit CookieObject(const CgiEnvironment& env) : env_(env) {}
  const char* ClassName() const override { return "Cookie"; }
  Value Property(std::string_view name) override;

 private:
  const CgiEnvironment& env_;
};

// "Env": the document root, the browser marks, the program's directory, the environment.
class EnvObject : public ScriptObject {
 public:
  EnvObject(const CgiEnvironment& env, const std::string& base_directory)
      : env_(env), base_(base_directory) {}
  const char* ClassName() const override { return "Env"; }
  Value Property(std::string_view name) override;

 private:
  const CgiEnvironment& env_;
  const std::string& base_;
};

// "week", "month" and "year": settable properties and the dates they produce. Each walk
// starts again from the start date.
class DateIteratorObject : public ScriptObject {
 public:
  enum class Sequence { kWeek, kMonth, kYear };

  DateIteratorObject(SystemObject& system, Sequence sequence)
      : system_(system), sequence_(sequence) {}
  const char* ClassName() const override { return "DateIterator"; }
  Value Property(std::string_view name) override;
  bool SetValue(std::string_view name, const Value& value) override;
  bool IsItems() override { return true; }
  int32_t ItemCount() override;
  Value ItemAt(int32_t index) override;
  // The week's positions 0-6 are the weekday names "Sunday" ... "Saturday".
  Value ItemIndexed(int32_t index) override;

 private:
  const std::vector<Date>& Dates();
  std::vector<Date> Compute(const Date& start) const;

  SystemObject& system_;
  Sequence sequence_;
  ParameterList settings_;
  // The start date setting ("Date", for the year "SetDate" when that is empty) as of
  // settings_version_ `own_start_version_`.
  Value own_start_;
  uint64_t own_start_version_ = 0;
  ParameterList::Hint date_hint_;  // of the script's "Date"
  // The last sequence and what it was made from.
  std::vector<Date> dates_;
  Date dates_start_;
  uint64_t settings_version_ = 1;
  uint64_t dates_version_ = 0;
};

// The modification time of a file as a TimeStamp, or Empty when there is none.
Value FileTimeStamp(const std::string& path);

}  // namespace nimbex
