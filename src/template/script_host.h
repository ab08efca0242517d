// What the script engine asks of the system object: root names, value fields, formatters.
#pragma once

#include <string>
#include <string_view>

#include "odb/value.h"
#include "template/object_view.h"

namespace nimbex {

// The root of the script name space. The system object itself is a handle like any other
// object: its properties, settable properties ("CSV", "Holiday") and functions are reached
// through objects() with SystemObject() as the handle.
class ScriptHost {
 public:
  virtual ~ScriptHost() = default;

  virtual ObjectView& objects() = 0;
  // The object named "System"; null when there is none.
  virtual PersistentItem* SystemObject() = 0;
  // Module roots, "Command", "MIME", "Components", "Login", the script objects and the main
  // database's top-level objects; null when the name answers nothing.
  virtual PersistentItem* FindTopLevel(std::string_view name) = 0;
  // The field a scalar value answers after a "." ("Year", "number", "Selected_3", ...);
  // Empty when it does not apply.
  virtual Value ValueField(const Value& value, std::string_view field) = 0;
  // True while `$name` references are written in CSV form.
  virtual bool csv_output() = 0;
  // The text of a `view` statement as HTML: lines with links, each ending in "<br>\n".
  virtual std::string FormatView(std::string_view text) = 0;
};

// A host with no system object: no name answers, value fields know no holidays and
// today is the current date.
class EmptyScriptHost : public ScriptHost {
 public:
  ObjectView& objects() override { return objects_; }
  PersistentItem* SystemObject() override { return nullptr; }
  PersistentItem* FindTopLevel(std::string_view name) override { return nullptr; }
  Value ValueField(const Value& value, std::string_view field) override;
  bool csv_output() override { return false; }
  std::string FormatView(std::string_view text) override;

 private:
  ObjectView objects_;
};

}  // namespace nimbex
