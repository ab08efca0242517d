// The in-memory script objects: command sets, MIME, Components, Cookie, Env, date iterators.
#include "app/script_objects.h"

#include <filesystem>

#include <sys/stat.h>

#include "app/system_object.h"
#include "base/mime_types.h"
#include "base/site_layout.h"
#include "base/text.h"
#include "template/date_iterators.h"
#include "template/script_context.h"

namespace nimbex {

Value FileTimeStamp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Value();
  return Value::TimeStamp(static_cast<int32_t>(st.st_mtime));
}

// ---- Command ----

Value CommandSetObject::Invoke(std::string_view method, const std::vector<Value>& args) {
  return system_.RunCommand(name_, method, args);
}

CommandObject::CommandObject(SystemObject& system) {
  for (std::string_view name : CommandSetNames()) sets_.emplace_back(system, name);
}

PersistentItem* CommandObject::GetObject(std::string_view name) {
  for (CommandSetObject& set : sets_) {
    if (EqualsNoCase(set.name(), name)) return &set;
  }
  return nullptr;
}

// ---- MIME ----

Value MimeObject::Property(std::string_view name) {
  auto text = [](std::string_view s) { return s.empty() ? Value() : Value::String(s); };
  if (EqualsNoCase(name, "Type")) return text(type_);
  if (EqualsNoCase(name, "SubType")) return text(sub_type_);
  if (EqualsNoCase(name, "FileName")) return text(file_name_);
  return Value();
}

bool MimeObject::SetValue(std::string_view name, const Value& value) {
  if (!EqualsNoCase(name, "FileName")) return false;
  file_name_ = value.ToText();
  MimeType type = ClassifyFileName(file_name_);
  type_ = type.type;
  sub_type_ = type.sub_type;
  return true;
}

// ---- Components ----

Value ComponentObject::Property(std::string_view name) {
  if (EqualsNoCase(name, "Installed")) {
    if (!installed_) {
      std::error_code ec;
      installed_ = std::filesystem::exists(SiteModuleMarker(base_, name_), ec);
    }
    return Value::Integer(*installed_ ? 1 : 0);
  }
  if (EqualsNoCase(name, "BackupTimeStamp")) {
    return FileTimeStamp(SiteBackupFile(base_, name_));
  }
  return Value();
}

ComponentsObject::ComponentsObject(const std::string& base_directory) {
  for (const ModuleDescriptor* module : ModuleTable()) {
    by_index_.push_back(module != nullptr ? &entries_.emplace_back(base_directory, module->name)
                                          : nullptr);
  }
}

PersistentItem* ComponentsObject::GetObject(std::string_view name) {
  const ModuleDescriptor* module = FindModule(name);
  if (module == nullptr || static_cast<size_t>(module->table_index) >= by_index_.size()) {
    return nullptr;
  }
  return by_index_[module->table_index];
}

// ---- Cookie and Env ----

Value CookieObject::Property(std::string_view name) {
  std::optional<std::string> cookie = FindCookie(env_, name);
  return cookie ? Value::FromText(*cookie) : Value::String("");
}

Value EnvObject::Property(std::string_view name) { return QueryEnvironment(env_, name, base_); }

// ---- date iterators ----

Value DateIteratorObject::Property(std::string_view name) { return settings_.Get(name); }

bool DateIteratorObject::SetValue(std::string_view name, const Value& value) {
  if (Parameter* p = settings_.Find(name)) {
    p->value = value;
  } else {
    settings_.Append(std::string(name), value);
  }
  ++settings_version_;
  return true;
}

std::vector<Date> DateIteratorObject::Compute(const Date& start) const {
  switch (sequence_) {
    case Sequence::kWeek:
      return WeekDates(start);
    case Sequence::kMonth:
      return MonthRowStarts(start, settings_.Get("Day").AsInteger());
    case Sequence::kYear:
      return YearDates(MakeYearSettings(start, settings_.Get("EndDate"), settings_.Get("Months"),
                                        settings_.Get("step"), settings_.Get("Top")));
  }
  return {};
}

const std::vector<Date>& DateIteratorObject::Dates() {
  // The own start setting is read again only when a setting changed; the script's "Date"
  // may change at any time.
  if (own_start_version_ != settings_version_) {
    const Value* own = &settings_.Get("Date");
    if (sequence_ == Sequence::kYear && own->IsEmpty()) own = &settings_.Get("SetDate");
    own_start_ = *own;
    own_start_version_ = settings_version_;
  }
  const Value* scalar = system_.script().FindScalar("Date", date_hint_);
  Date start =
      IteratorStartDate(own_start_, scalar != nullptr ? *scalar : Value(), system_.today());
  // Walks ask for the count on every pass; the sequence is made again only when its
  // inputs changed.
  if (dates_version_ != settings_version_ || !(dates_start_ == start)) {
    dates_ = Compute(start);
    dates_start_ = start;
    dates_version_ = settings_version_;
  }
  return dates_;
}

int32_t DateIteratorObject::ItemCount() { return static_cast<int32_t>(Dates().size()); }

Value DateIteratorObject::ItemAt(int32_t index) {
  const std::vector<Date>& dates = Dates();
  if (index < 0 || index >= static_cast<int32_t>(dates.size())) return Value();
  return Value::OfDate(dates[index]);
}

Value DateIteratorObject::ItemIndexed(int32_t index) {
  if (sequence_ != Sequence::kWeek) return ItemAt(index);
  std::string_view name = index >= 0 ? WeekElementName(static_cast<size_t>(index)) : "";
  return name.empty() ? Value() : Value::String(name);
}

}  // namespace nimbex
