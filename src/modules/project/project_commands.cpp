// The command set "Project": projects, their chart window, themes and subscriptions. Every
// command needs a logged-in user; a theme is only ever reached through its own project.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_sets.h"
#include "app/module_registry.h"
#include "app/site_builder.h"
#include "app/system_object.h"
#include "base/error_key.h"
#include "base/text.h"
#include "modules/project/project_items.h"
#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/items.h"
#include "template/script_context.h"

namespace nimbex {
namespace {

constexpr std::string_view kProjectFields[] = {"Name", "GID", "Manager", "Mail"};
constexpr std::string_view kThemeTexts[] = {"Name", "Manager", "Unit",   "Contents",
                                            "Memo", "Detail",  "Problem"};

PersistentItem* LoggedInUserOrThrow(SystemObject& system) {
  PersistentItem* user = system.current_user();
  if (user == nullptr) ThrowError("ErrorNotLogin");
  return user;
}

PersistentItem* ProjectsOrThrow(SystemObject& system, bool create = false) {
  PersistentItem* module = GetChild(&system, "Project", kKindObject);
  return GetChild(module, "Projects", kKindList, create ? "List" : "");
}

Project* ProjectOrThrow(SystemObject& system, std::string_view id_param) {
  auto* project = dynamic_cast<Project*>(GetMember(
      ProjectsOrThrow(system), system.parameters().Get(id_param).AsInteger(), kKindObject));
  if (project == nullptr) ThrowError("ErrorObjectNotFound");
  return project;
}

// Copies a parameter onto the item, or removes the property when it was not sent.
void CopyParam(SystemObject& system, PersistentItem* item, std::string_view name) {
  const Parameter* p = system.parameters().Find(name);
  if (p == nullptr || p->value.IsEmpty()) {
    item->RemoveProperty(name);
  } else if (!item->SetValue(name, p->value)) {
    ThrowError("ErrorFail");
  }
}

// A whole number from the form, or nothing when the field is missing or blank.
std::optional<Value> NumberParamOrThrow(SystemObject& system, std::string_view name) {
  const Parameter* p = system.parameters().Find(name);
  if (p == nullptr || p->value.IsEmpty()) return std::nullopt;
  if (p->value.type() != ValueType::kInteger) ThrowError("ErrorValue");
  return p->value;
}

void RequireName(PersistentItem* item) {
  if (item->GetProperty("Name").IsEmpty()) ThrowError("ErrorNecessary");
}

void SetProjectFields(SystemObject& system, PersistentItem* project) {
  NumberParamOrThrow(system, "GID");  // a group is named by its number
  for (std::string_view field : kProjectFields) CopyParam(system, project, field);
  RequireName(project);
}

// The theme's texts and dates; Goal and Phase are the callers' (their order matters).
void SetThemeFields(SystemObject& system, PersistentItem* theme) {
  for (std::string_view field : kThemeTexts) CopyParam(system, theme, field);
  RequireName(theme);
  Value set = system.script().LookupValue("SetDate");
  Value end = system.script().LookupValue("EndDate");
  for (const Value* d : {&set, &end}) {
    if (d->type() != ValueType::kDate || !d->date().IsValid()) ThrowError("ErrorDate");
  }
  if (DayNumber(end.date()) < DayNumber(set.date())) ThrowError("ErrorInterval");
  theme->SetDate("SetDate", set.date());
  theme->SetDate("EndDate", end.date());
}

void SetNumber(PersistentItem* item, std::string_view name, const std::optional<Value>& v) {
  // Through SetValue, so that a theme converts its phase when the goal comes or goes.
  if (!item->SetValue(name, v ? *v : Value())) item->RemoveProperty(name);
}

PersistentItem* ThemesOf(PersistentItem* project) {
  return GetChild(project, "Themes", kKindList, "List");
}

PersistentItem* NewTheme(PersistentItem* themes) {
  PersistentItem* theme = NewItemLike(kProjectThemeClass, themes);
  if (theme == nullptr || !themes->As<ListInterface>()->AddTail(theme)) {
    ThrowError("ErrorObjectCreate");
  }
  return theme;
}

// The user's list of followed project ids, created on first use.
Items* SubscribesOf(PersistentItem* user) {
  PersistentItem* own = GetChild(user, "Project", kKindObject, "Object");
  return GetChild(own, "Subscribes", kKindItemStore, "Items")->As<Items>();
}

// ---- the commands ----

Value Entry(SystemObject& system, const CommandArguments&) {
  LoggedInUserOrThrow(system);
  PersistentItem* projects = ProjectsOrThrow(system, true);
  PersistentItem* project = NewItemLike(kProjectClass, projects);
  if (project == nullptr || !projects->As<ListInterface>()->AddTail(project)) {
    ThrowError("ErrorObjectCreate");
  }
  SetProjectFields(system, project);
  project->SetDate("ViewDate", system.today());
  project->SetInteger("ViewMonths", 3);
  if (int32_t gid = project->GetProperty("GID").AsInteger(); gid != 0) {
    PersistentItem* group = GetMember(GetChild(&system, "Groups", kKindList), gid, kKindObject);
    ListInterface* members = GetRelated(group, "Users", kRelationManyToMany)->As<ListInterface>();
    for (std::unique_ptr<ListIterator> it = members->Iterate(); it->HasNext();) {
      PersistentItem* user = members->Get(it->Next());
      if (user == nullptr) continue;
      Items* subscribes = SubscribesOf(user);
      if (!subscribes->ContainsValue(Value::Integer(project->Id()))) {
        subscribes->Append(Value::Integer(project->Id()));
      }
    }
  }
  return Value::Integer(project->Id());
}

Value Modify(SystemObject& system, const CommandArguments&) {
  LoggedInUserOrThrow(system);
  SetProjectFields(system, ProjectOrThrow(system, "ID"));
  return Value();
}

Value ViewDate(SystemObject& system, const CommandArguments&) {
  LoggedInUserOrThrow(system);
  Project* project = ProjectOrThrow(system, "PID");
  const Value& view = project->GetProperty("ViewDate");
  bool valid = view.type() == ValueType::kDate && view.date().IsValid();
  Date d = valid ? view.date() : system.today();
  ParameterList& params = system.parameters();
  if (params.Find("Back") != nullptr) {
    if (valid) PreviousMonth(d, 0);
  } else if (params.Find("This") != nullptr) {
    d = system.today();
  } else if (params.Find("Forward") != nullptr) {
    if (valid) NextMonth(d, 1);
  } else {
    return Value();
  }
  project->SetDate("ViewDate", d);
  return Value();
}

Value ThemeAdd(SystemObject& system, const CommandArguments&) {
  LoggedInUserOrThrow(system);
  Project* project = ProjectOrThrow(system, "PID");
  std::optional<Value> goal = NumberParamOrThrow(system, "Goal");
  PersistentItem* theme = NewTheme(ThemesOf(project));
  SetThemeFields(system, theme);
  SetNumber(theme, "Goal", goal);
  project->Update();
  return Value::Integer(theme->Id());
}

Value ThemeModify(SystemObject& system, const CommandArguments&) {
  LoggedInUserOrThrow(system);
  Project* project = ProjectOrThrow(system, "PID");
  PersistentItem* theme =
      GetMember(ThemesOf(project), system.parameters().Get("TID").AsInteger(), kKindObject);
  std::optional<Value> phase = NumberParamOrThrow(system, "Phase");
  std::optional<Value> goal = NumberParamOrThrow(system, "Goal");
  SetThemeFields(system, theme);
  SetNumber(theme, "Phase", phase);
  SetNumber(theme, "Goal", goal);
  project->Update();
  return Value();
}

Value ThemeCopy(SystemObject& system, const CommandArguments&) {
  LoggedInUserOrThrow(system);
  Project* project = ProjectOrThrow(system, "PID");
  PersistentItem* themes = ThemesOf(project);
  ListInterface* list = themes->As<ListInterface>();
  int32_t tid = system.parameters().Get("TID").AsInteger();
  GetMember(themes, tid, kKindObject);  // the theme copied must be this project's
  std::optional<Value> goal = NumberParamOrThrow(system, "Goal");
  std::optional<Value> phase = NumberParamOrThrow(system, "Phase");
  PersistentItem* copy = NewTheme(themes);
  // Up until it stands right after the original.
  while (true) {
    std::unique_ptr<ListIterator> it = list->Iterate();
    int32_t before = 0;
    while (it->HasNext()) {
      int32_t id = it->Next();
      if (id == copy->Id()) break;
      before = id;
    }
    if (before == tid || !list->OrderUp(copy->Id())) break;
  }
  SetThemeFields(system, copy);
  SetNumber(copy, "Goal", goal);
  SetNumber(copy, "Phase", phase);
  const Value& name = system.parameters().Get("Name");
  if (EqualsNoCase(copy->GetProperty("Name").ToText(), name.ToText())) {
    const Parameter* copy_name = system.parameters().Find("CopyName");
    if (copy_name != nullptr && !copy_name->value.IsEmpty()) {
      copy->SetValue("Name", copy_name->value);
    }
  }
  project->Update();
  return Value::Integer(copy->Id());
}

Value Subscribe(SystemObject& system, const CommandArguments&) {
  Items* subscribes = SubscribesOf(LoggedInUserOrThrow(system));
  subscribes->RemoveAll();
  for (const Parameter& p : system.parameters().entries()) {
    if (p.name == "PID" && p.value.type() == ValueType::kInteger) subscribes->Append(p.value);
  }
  return Value();
}

void BuildOwn(SiteBuilder& own) {
  own.Child(own.database().GetObject("Project"), "Projects", "List");
}

constexpr CommandEntry kCommands[] = {
    {"Entry", Entry},         {"Modify", Modify},           {"ViewDate", ViewDate},
    {"ThemeAdd", ThemeAdd},   {"ThemeModify", ThemeModify}, {"ThemeCopy", ThemeCopy},
    {"Subscribe", Subscribe},
};

[[maybe_unused]] const bool kRegistered = RegisterModule({.name = "Project",
                                                          .command_set = "Project",
                                                          .commands = kCommands,
                                                          .build_own = BuildOwn,
                                                          .table_index = 7,
                                                          .data = ModuleData::kOwnDatabase,
                                                          .menu_column = MenuColumn::kLeft,
                                                          .menu_place = 3});

}  // namespace
}  // namespace nimbex
