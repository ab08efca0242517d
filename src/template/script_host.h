// What the script engine asks of the system object: root names, value fields, formatters.
#pragma once

#include <cstdint>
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

  // The same view for the host's whole life.
  virtual ObjectView& objects() = 0;
  // The object named "System"; null when there is none.
  virtual PersistentItem* SystemObject() = 0;
  // Module roots, "Command", "MIME", "Components", "Login", the script objects and the main
  // database's top-level objects; null when the name answers nothing.
  virtual PersistentItem* FindTopLevel(std::string_view name) = 0;
  // FindTopLevel for a caller that remembers what a name answered. When the name answers
  // nothing and goes on doing so for as long as top_level_stamp() stays what it is now,
  // `*miss_stamp` is set to that stamp; otherwise (an answer, or a miss that may change
  // without the stamp changing) to 0.
  virtual PersistentItem* FindTopLevelStamped(std::string_view name, int64_t* miss_stamp) {
    *miss_stamp = 0;
    return FindTopLevel(name);
  }
  // A miss stamp holds while this gives the same value: it changes whenever a name that
  // answered nothing may come to answer something. A host that gives out no stamps gives 0.
  virtual int64_t top_level_stamp() { return 0; }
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
