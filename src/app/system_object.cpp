// The system object: top-level lookup, system properties and functions, access checks,
// the engine's view of script objects and the commit of databases and attachment files.
#include "app/system_object.h"

#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/class_behaviour.h"
#include "app/module_table.h"
#include "app/passwords.h"
#include "app/response.h"
#include "base/error_key.h"
#include "base/site_layout.h"
#include "base/text.h"
#include "odb/database.h"
#include "odb/map_tree.h"
#include "odb/object.h"
#include "platform/platform.h"
#include "template/formatters.h"
#include "template/script_context.h"
#include "template/system_functions.h"
#include "template/value_fields.h"

namespace nimbex {
namespace {

// By the class name an item gives; the first letter spares nearly every other class the
// comparison.
bool IsModuleEntryClass(const char* class_name) {
  return class_name[0] == 'N' && std::strcmp(class_name, "NimbexModule") == 0;
}

// Header values come from scripts; a line break would start a header of its own.
bool IsOneLine(std::string_view text) {
  return text.find('\r') == std::string_view::npos && text.find('\n') == std::string_view::npos;
}

// The free-space figure scripts see: -1 from 2 GiB on, as a 32-bit count cannot hold it.
constexpr uint64_t kLargeDiskSpace = 2147483648ULL;

// The script objects the system answers by name, in lookup order; FindTopLevel pairs
// each with its object by position.
constexpr std::array<std::string_view, 9> kScriptObjectNames = {
    "Command", "MIME", "Components", "Login", "Cookie", "Env", "week", "month", "year"};

}  // namespace

// ---- the view ----

bool SystemObjectView::Is(PersistentItem* x, InterfaceKind kind) {
  if (ScriptObject* s = system_.AsScriptObject(x))
    return kind == InterfaceKind::kItems && s->IsItems();
  return PersistentItemView::Is(x, kind);
}

Value SystemObjectView::GetProperty(PersistentItem* x, std::string_view name) {
  if (ScriptObject* s = system_.AsScriptObject(x)) return s->Property(name);
  const char* class_name = x->ClassName();
  if (IsModuleEntryClass(class_name)) {
    if (std::optional<Value> computed = system_.ModuleEntryProperty(x, name)) return *computed;
  }
  if (const ClassBehaviour* b = FindClassBehaviour(class_name);
      b != nullptr && b->property != nullptr) {
    if (std::optional<Value> computed = b->property(system_, x, name)) return *computed;
  }
  return PersistentItemView::GetProperty(x, name);
}

Value SystemObjectView::Call(PersistentItem* x, std::string_view method,
                             const std::vector<Value>& args) {
  if (ScriptObject* s = system_.AsScriptObject(x)) return s->Invoke(method, args);
  if (const ClassBehaviour* b = FindClassBehaviour(x); b != nullptr && b->call != nullptr) {
    if (std::optional<Value> answer = b->call(system_, x, method, args)) return *answer;
  }
  return PersistentItemView::Call(x, method, args);
}

std::vector<int32_t> SystemObjectView::ListMemberIds(PersistentItem* x) {
  if (const ClassBehaviour* b = FindClassBehaviour(x); b != nullptr && b->member_ids != nullptr) {
    if (std::optional<std::vector<int32_t>> ids = b->member_ids(system_, x)) return *ids;
  }
  return PersistentItemView::ListMemberIds(x);
}

int32_t SystemObjectView::ItemsCount(PersistentItem* x) {
  if (ScriptObject* s = system_.AsScriptObject(x)) return s->ItemCount();
  return PersistentItemView::ItemsCount(x);
}

Value SystemObjectView::ItemsAt(PersistentItem* x, int32_t index) {
  if (ScriptObject* s = system_.AsScriptObject(x)) return s->ItemAt(index);
  return PersistentItemView::ItemsAt(x, index);
}

Value SystemObjectView::ItemsIndexed(PersistentItem* x, int32_t index) {
  if (ScriptObject* s = system_.AsScriptObject(x)) return s->ItemIndexed(index);
  return PersistentItemView::ItemsIndexed(x, index);
}

std::string SystemObject::Host::FormatView(std::string_view text) { return ViewFormat(text); }

// ---- the system object ----

SystemObject::SystemObject(SystemBinding binding)
    : b_(std::move(binding)),
      now_(static_cast<int32_t>(std::time(nullptr))),
      databases_(b_.base_directory, ModuleDatabaseSpecs()),
      login_(LoginContext{b_.base_directory, b_.request.parameters, b_.request.is_post, b_.env,
                          b_.response, databases_, now_,
                          [this](CommandHandler handler) { RunHandler(handler, {}); }}),
      view_(*this),
      host_(*this),
      command_(*this),
      components_(b_.base_directory),
      cookie_(b_.env),
      env_object_(b_.env, b_.base_directory),
      week_(*this, DateIteratorObject::Sequence::kWeek),
      month_(*this, DateIteratorObject::Sequence::kMonth),
      year_(*this, DateIteratorObject::Sequence::kYear) {
  DateTime local;
  today_ = DateTimeFromTimeStamp(now_, &local) ? local.date : Today();
}

SystemObject::~SystemObject() { databases_.CloseAll(); }

ScriptObject* SystemObject::AsScriptObject(PersistentItem* x) {
  if (x->database() != nullptr) return nullptr;
  // A cast costs a walk of the class hierarchy; the system's own objects, which pages walk
  // and ask most, are known by their addresses.
  ScriptObject* const own[] = {this,         &command_, &mime_,  &components_, &cookie_,
                               &env_object_, &week_,    &month_, &year_};
  for (ScriptObject* object : own) {
    if (static_cast<PersistentItem*>(object) == x) return object;
  }
  return dynamic_cast<ScriptObject*>(x);
}

void SystemObject::Commit() {
  if (databases_.read_only()) return;  // nothing is written
  // The uploads are written first, under temporary names, and need room beside the data:
  // a file that cannot be written fails the request with nothing committed, and files
  // take their places (and replaced ones go) only once the data naming them is committed.
  if (!databases_.EnoughFreeSpace(attachments_.PendingBytes())) ThrowError("ErrorDiskFull");
  attachments_.StageFiles(b_.base_directory, b_.request.uploads);
  try {
    databases_.CommitAll();
  } catch (...) {
    attachments_.DiscardStaged();
    throw;
  }
  attachments_.PublishStaged();
}

PersistentItem* SystemObject::FindTopLevel(std::string_view name, int64_t* miss_stamp) {
  *miss_stamp = 0;
  // A kept answer holds while its database's root is unchanged (opening and closing change
  // it too): the module and script object names are fixed, and what a root's entry
  // holds changes only when the item is deleted.
  TopLevelAnswer& kept = top_level_answers_[(name.size() * 31 + (name.empty() ? 0 : name[0])) %
                                            top_level_answers_.size()];
  if (kept.name == name && kept.database != nullptr &&
      kept.database->root_changes() == kept.root_changes) {
    if (kept.item == nullptr) {
      *miss_stamp = kept.root_changes;
      return nullptr;
    }
    if (!kept.item->deleted()) return kept.item;
  }
  auto keep = [&](const Database* database, PersistentItem* item) {
    kept.name.assign(name);
    kept.database = database;
    kept.root_changes = database->root_changes();
    kept.item = item;
    return item;
  };
  if (DatabaseSet::ModuleDatabase* record = databases_.FindModule(name)) {
    Database* db = databases_.Module(record->name);
    if (db == nullptr) return nullptr;
    PersistentItem* root = db->GetObject(record->name);
    return root != nullptr ? keep(db, root) : nullptr;
  }
  const std::array<PersistentItem*, kScriptObjectNames.size()> script_objects = {
      &command_, &mime_,  &components_, login_.current_user(), &cookie_, &env_object_,
      &week_,    &month_, &year_};
  for (size_t i = 0; i < kScriptObjectNames.size(); ++i) {
    if (EqualsNoCase(kScriptObjectNames[i], name)) return script_objects[i];
  }
  Database* main = databases_.Main();
  if (main == nullptr) return nullptr;
  if (PersistentItem* found = main->GetObject(name)) return keep(main, found);
  // A child entry whose item is gone may load again; only a name with no entry is kept.
  for (const Object::Child& child : main->root()->children()) {
    if (EqualsNoCase(child.name, name)) return nullptr;
  }
  keep(main, nullptr);
  *miss_stamp = kept.root_changes;
  return nullptr;
}

PersistentItem* SystemObject::NewTopLevel(std::string_view name, std::string_view class_name) {
  Database* db = nullptr;
  if (DatabaseSet::ModuleDatabase* record = databases_.FindModule(name)) {
    db = databases_.Module(record->name);
  } else {
    db = databases_.Main();
  }
  if (db == nullptr || db->GetObject(name) != nullptr) return nullptr;
  PersistentItem* item = db->NewItem(class_name);
  if (item == nullptr || item->As(kKindRelationSet) != nullptr || !db->SetObject(name, item)) {
    return nullptr;
  }
  return item;
}

Value SystemObject::RunCommand(std::string_view set, std::string_view command,
                               const std::vector<Value>& args) {
  const CommandEntry* entry = FindCommand(set, command);
  if (entry == nullptr) return Value();
  return RunHandler(entry->run, args);
}

Value SystemObject::RunHandler(CommandHandler handler, const std::vector<Value>& args) {
  command_has_run_ = true;
  return handler(*this, args);
}

// ---- properties ----

Value SystemObject::DiskFreeSpace() {
  std::optional<uint64_t> free = platform::FreeDiskSpace(b_.base_directory);
  if (!free) return Value();
  return Value::Integer(*free >= kLargeDiskSpace ? -1 : static_cast<int32_t>(*free));
}

std::span<const SystemObject::PropertyEntry> SystemObject::Properties() {
  static constexpr PropertyEntry kProperties[] = {
      {"TimeStamp", [](SystemObject& s) { return Value::TimeStamp(s.now_); }},
      {"IsPost", [](SystemObject& s) { return Value::Integer(s.b_.request.is_post ? 1 : 0); }},
      // 0: not the administrator, 1: the administrator, 2: no administrator password yet.
      {"AdminState", [](SystemObject& s) { return Value::Integer(s.login_.AdminStateNow()); }},
      {"Version", [](SystemObject&) { return Value::String(kVersion); }},
      {"Build", [](SystemObject&) { return Value::String(kBuild); }},
      {"DiskFreeSpace", [](SystemObject& s) { return s.DiskFreeSpace(); }},
      {"BackupTimeStamp",
       [](SystemObject& s) {
         return FileTimeStamp(SiteBackupFile(s.b_.base_directory, kMainDatabaseName));
       }},
  };
  return kProperties;
}

Value SystemObject::Property(std::string_view name) {
  for (const auto& [property, get] : Properties()) {
    if (EqualsNoCase(property, name)) return get(*this);
  }
  return Value();
}

bool SystemObject::IsSystemName(std::string_view name) {
  std::string_view head = name.substr(0, name.find('.'));
  if (EqualsNoCase(head, "System")) return true;
  for (std::string_view object : kScriptObjectNames) {
    if (EqualsNoCase(object, head)) return true;
  }
  for (const auto& entry : Properties()) {
    if (EqualsNoCase(entry.first, head)) return true;
  }
  return false;
}

bool SystemObject::SetValue(std::string_view name, const Value& value) {
  if (EqualsNoCase(name, "Holiday")) {
    holiday_colouring_ = value.AsInteger();
    return true;
  }
  if (EqualsNoCase(name, "CSV")) {
    csv_ = value.AsInteger() != 0;
    return true;
  }
  return false;
}

// ---- value fields ----

bool SystemObject::IsHoliday(const Date& date) {
  PersistentItem* holidays = FindTopLevel("Holidays");
  auto* map = holidays != nullptr ? dynamic_cast<KeyedMap*>(holidays) : nullptr;
  if (map == nullptr) return false;
  Value key = Value::OfDate(date);
  MapCursor cursor(map);
  return cursor.SeekAtOrAfter(key) && Value::Compare(cursor.key(), key) == 0;
}

Value SystemObject::ValueField(const Value& value, std::string_view field) {
  FieldContext context;
  context.today = today_;
  context.holiday_colouring = holiday_colouring_ != 0;
  context.week_start = week_start_;
  context.is_holiday = [this](const Date& d) { return IsHoliday(d); };
  return nimbex::ValueField(value, field, context);
}

// ---- module menu entries ----

bool SystemObject::ModuleInstalled(std::string_view module) const {
  std::error_code ec;
  return std::filesystem::exists(SiteModuleMarker(b_.base_directory, module), ec);
}

std::optional<Value> SystemObject::ModuleEntryProperty(PersistentItem* entry,
                                                       std::string_view name) {
  auto stored = [entry](std::string_view n) { return entry->GetProperty(n); };
  auto flags = [&]() -> const ModuleEntryFlags& {
    auto it = module_entries_.find(entry);
    if (it != module_entries_.end()) return it->second;
    std::string label = stored("Label").ToText();
    // Only a plain name may become a path to look at.
    bool installed = stored("Type").IsEmpty() || (IsPlainPathPart(label) && ModuleInstalled(label));
    bool available = installed && stored("Forbid").AsInteger() == 0;
    return module_entries_.emplace(entry, ModuleEntryFlags{installed, available}).first->second;
  };
  if (EqualsNoCase(name, "Installed")) return Value::Integer(flags().installed ? 1 : 0);
  if (EqualsNoCase(name, "Available")) return Value::Integer(flags().available ? 1 : 0);
  if (EqualsNoCase(name, "TopPage")) {
    Value top = stored("TopPage");
    if (!top.IsEmpty()) return top;
    if (!stored("URL").IsEmpty()) return Value();
    return Value::String(stored("Label").ToText() + "Index");
  }
  if (EqualsNoCase(name, "Sub")) return Value::String("Menu" + stored("Label").ToText());
  return std::nullopt;
}

// ---- functions ----

Value SystemObject::Invoke(std::string_view method, const std::vector<Value>& args) {
  static constexpr FunctionEntry kFunctions[] = {
      {"Access", &SystemObject::AccessFunction},     {"ContentType", &SystemObject::ContentType},
      {"CreateObject", &SystemObject::CreateObject}, {"GetParameter", &SystemObject::GetParameter},
      {"SetParameter", &SystemObject::SetParameter}, {"Redirect", &SystemObject::Redirect},
      {"SetPassword", &SystemObject::SetPassword},   {"SendFile", &SystemObject::SendFileFunction},
  };
  for (const FunctionEntry& f : kFunctions) {
    if (EqualsNoCase(f.name, method)) return (this->*f.run)(args);
  }
  return CallPureSystemFunction(method, args).value_or(Value());
}

Value SystemObject::ContentType(const std::vector<Value>& args) {
  if (args.empty()) {
    b_.response.WriteContentType();
    return Value();
  }
  std::string type = args[0].ToText();
  if (IsOneLine(type)) b_.response.WriteContentType(type);
  return Value();
}

Value SystemObject::CreateObject(const std::vector<Value>&) { return Value(); }

Value SystemObject::GetParameter(const std::vector<Value>& args) {
  if (args.empty()) return Value();
  return b_.script.LookupValue(args[0].ToText());
}

Value SystemObject::SetParameter(const std::vector<Value>& args) {
  if (args.size() < 2) return Value();
  std::string name = args[0].ToText();
  if (!name.empty()) b_.script.SetScalar(name, args[1]);
  return Value();
}

Value SystemObject::Redirect(const std::vector<Value>& args) {
  if (args.empty()) return Value();
  std::string target = args[0].ToText();
  if (IsOneLine(target)) b_.set_redirect_target(std::move(target));
  return Value();
}

Value SystemObject::SetPassword(const std::vector<Value>& args) {
  if (args.size() < 3 || args[0].type() != ValueType::kObjectRef) return Value();
  if (!args[1].is_string() || !args[2].is_string()) ThrowError("ErrorValue");
  PersistentItem* object = args[0].AsObject();
  if (object == nullptr || AsScriptObject(object) != nullptr) return Value();
  SetUserPassword(object, args[1].string_view(), args[2].string_view());
  return Value();
}

Value SystemObject::AccessFunction(const std::vector<Value>& args) {
  Access(args);
  return Value();
}

void SystemObject::Access(const std::vector<Value>& args) {
  if (args.empty()) return;
  std::string kind = args[0].ToText();
  bool logged_in = login_.current_user() != nullptr;
  if (EqualsNoCase(kind, "Admin")) {
    if (login_.AdminStateNow() == Login::kNotAdmin) ThrowError("LoginAdmin");
    return;
  }
  if (EqualsNoCase(kind, "Login")) {
    if (!logged_in) ThrowError("Login");
    return;
  }
  // The module flags that make a kind of access need a login.
  struct FlagRule {
    std::string_view kind;
    std::array<std::string_view, 2> flags;
  };
  static constexpr FlagRule kRules[] = {
      {"Read", {"vr", ""}},
      {"Write", {"vw", "ow"}},
      {"Create", {"vc", "oc"}},
  };
  if (args.size() < 2) return;
  std::string name = args[1].ToText();
  if (EqualsNoCase(kind, "Post")) {
    if (!logged_in) throw ErrorKey(name + "Login");
    return;
  }
  for (const FlagRule& rule : kRules) {
    if (!EqualsNoCase(rule.kind, kind)) continue;
    if (logged_in) return;
    PersistentItem* root = FindTopLevel(name);
    if (root == nullptr) return;
    for (std::string_view flag : rule.flags) {
      if (!flag.empty() && root->GetProperty(flag).AsInteger() != 0) ThrowError("Login");
    }
    return;
  }
}

Value SystemObject::SendFileFunction(const std::vector<Value>& args) {
  // Path parts first, then the file name and the content type.
  if (args.size() < 3 || b_.response.header_written()) return Value();
  std::vector<std::string> parts;
  for (size_t i = 0; i + 2 < args.size(); ++i) parts.push_back(args[i].ToText());
  std::string file_name = args[args.size() - 2].ToText();
  std::string content_type = args.back().ToText();
  SendFile(b_.response, b_.base_directory, parts, file_name, content_type);
  return Value();
}

}  // namespace nimbex
