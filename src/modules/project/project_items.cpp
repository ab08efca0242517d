// The project classes: progress and lateness from the themes, the theme chart's spans, and
// what templates read of them.
#include "modules/project/project_items.h"

#include <algorithm>
#include <memory>

#include "app/class_behaviour.h"
#include "app/system_object.h"
#include "base/text.h"
#include "odb/class_table.h"
#include "odb/collection_interfaces.h"

namespace nimbex {
namespace {

bool IsValidDate(const Value& v) { return v.type() == ValueType::kDate && v.date().IsValid(); }

// The themes of a project, loaded, in their order.
template <class Fn>
void ForEachTheme(PersistentItem* project, Fn fn) {
  PersistentItem* themes = project->GetObject("Themes");
  ListInterface* list = themes != nullptr ? themes->As<ListInterface>() : nullptr;
  if (list == nullptr) return;
  for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();) {
    if (PersistentItem* theme = list->Get(it->Next())) fn(theme);
  }
}

// The number of days in `months` months from the month of `first`, at most 12 months.
int32_t DaysInMonths(Date first, int32_t months) {
  months = std::clamp(months, 0, 12);
  int32_t days = 0;
  first.day = 1;
  for (int32_t i = 0; i < months; ++i) {
    days += DaysInMonth(first.year, first.month);
    NextMonth(first, 1);
  }
  return days;
}

Value SpanValue(std::optional<int32_t> span) { return span ? Value::Integer(*span) : Value(); }

}  // namespace

int32_t ThemeRate(PersistentItem* theme) {
  const Value& goal = theme->GetProperty("Goal");
  const Value& phase = theme->GetProperty("Phase");
  if (!goal.IsEmpty()) {
    int32_t g = goal.AsInteger(), p = phase.AsInteger();
    return g != 0 && p != 0 ? static_cast<int32_t>(int64_t{p} * 100 / g) : 0;
  }
  return phase.type() == ValueType::kInteger ? phase.integer() : 0;
}

std::optional<int32_t> InclusiveDays(const Value& from, const Value& to) {
  if (!IsValidDate(from) || !IsValidDate(to)) return std::nullopt;
  int32_t days = DayNumber(to.date()) - DayNumber(from.date()) + 1;
  return days >= 1 ? std::optional<int32_t>(days) : std::nullopt;
}

ProjectFigures ComputeProjectFigures(PersistentItem* project, const Date& today) {
  int64_t total = 0, done = 0, late = 0;
  bool any = false;
  const int32_t now = DayNumber(today);
  ForEachTheme(project, [&](PersistentItem* theme) {
    const Value& set = theme->GetProperty("SetDate");
    const Value& end = theme->GetProperty("EndDate");
    std::optional<int32_t> span = InclusiveDays(set, end);
    if (!span) return;
    any = true;
    int64_t theme_done = int64_t{*span} * ThemeRate(theme) / 100;
    int32_t until = std::min(now, DayNumber(end.date()));
    int64_t elapsed = until - DayNumber(set.date()) + 1;
    total += *span;
    done += theme_done;
    late += elapsed - theme_done;
  });
  ProjectFigures f;
  f.any = any;
  if (any && total > 0) {
    f.progress = static_cast<int32_t>(done * 100 / total);
    f.lateness = static_cast<int32_t>(std::max<int64_t>(0, late) * 100 / total);
  }
  return f;
}

// ---- Project ----

const ProjectFigures& Project::Figures(const Date& today) {
  if (!figures_) figures_ = ComputeProjectFigures(this, today);
  return *figures_;
}

void Project::Update() {
  figures_.reset();
  PersistentItem* themes = GetObject("Themes");
  ListInterface* list = themes != nullptr ? themes->As<ListInterface>() : nullptr;
  if (list == nullptr || list->IsEmpty()) {
    RemoveProperty("SetDate");
    RemoveProperty("EndDate");
    return;
  }
  std::optional<Date> first, last;
  ForEachTheme(this, [&](PersistentItem* theme) {
    const Value& set = theme->GetProperty("SetDate");
    const Value& end = theme->GetProperty("EndDate");
    if (!InclusiveDays(set, end)) return;
    if (!first || DayNumber(set.date()) < DayNumber(*first)) first = set.date();
    if (!last || DayNumber(end.date()) > DayNumber(*last)) last = end.date();
  });
  if (!first) return;
  SetDate("SetDate", *first);
  SetDate("EndDate", *last);
}

// ---- ProjectTheme ----

bool ProjectTheme::SetValue(std::string_view name, const Value& value) {
  if (EqualsNoCase(name, "ViewDate")) {
    view_date_ = value.type() == ValueType::kDate ? value.date() : Date{};
    return true;
  }
  if (EqualsNoCase(name, "ViewMonths")) {
    view_months_ = std::clamp(value.AsInteger(), 0, 100);
    return true;
  }
  if (EqualsNoCase(name, "Goal")) {
    Value old_goal = GetProperty("Goal");
    int32_t old_phase = GetProperty("Phase").AsInteger();
    if (!Object::SetValue(name, value)) return false;
    if (old_goal.IsEmpty() && !value.IsEmpty()) {
      // A percentage becomes a count of the new goal.
      Object::SetValue("Phase", Value::Integer(static_cast<int32_t>(int64_t{old_phase} *
                                                                    value.AsInteger() / 100)));
    } else if (!old_goal.IsEmpty() && value.IsEmpty()) {
      // A count becomes a percentage in tens.
      int32_t g = old_goal.AsInteger();
      Object::SetValue("Phase", Value::Integer(g > 0 ? old_phase * 10 / g * 10 : 0));
    }
    return true;
  }
  return Object::SetValue(name, value);
}

ProjectTheme::Window ProjectTheme::window() const {
  Window w;
  if (!view_date_.IsValid()) return w;
  Date start = view_date_;
  start.day = 1;
  Date end = start;
  for (int32_t i = 0; i < view_months_; ++i) NextMonth(end, 1);
  w.valid = true;
  w.start = DayNumber(start);
  w.end = DayNumber(end);
  return w;
}

std::optional<int32_t> ProjectTheme::ProgressDay() {
  const Value& set = GetProperty("SetDate");
  std::optional<int32_t> span = InclusiveDays(set, GetProperty("EndDate"));
  if (!span) return std::nullopt;
  int32_t rate = std::min(ThemeRate(this), 100);
  int32_t start = DayNumber(set.date());
  return rate > 0 ? start + static_cast<int32_t>(int64_t{rate} * *span / 100) : start;
}

std::optional<int32_t> ProjectTheme::PreSpan() {
  Window w = window();
  const Value& set = GetProperty("SetDate");
  if (!w.valid || !IsValidDate(set)) return std::nullopt;
  int32_t s = DayNumber(set.date());
  if (s <= w.start) return std::nullopt;
  return std::min(s, w.end) - w.start;
}

std::optional<int32_t> ProjectTheme::PhaseSpan() {
  Window w = window();
  std::optional<int32_t> p = ProgressDay();
  if (!w.valid || !p) return std::nullopt;
  int32_t from = std::max(w.start, DayNumber(GetProperty("SetDate").date()));
  return std::max(0, std::min(*p, w.end) - from);
}

std::optional<int32_t> ProjectTheme::TargetSpan() {
  Window w = window();
  std::optional<int32_t> p = ProgressDay();
  if (!w.valid || !p) return std::nullopt;
  int32_t after_end = DayNumber(GetProperty("EndDate").date()) + 1;
  return std::max(0, std::min(after_end, w.end) - std::max(*p, w.start));
}

std::optional<int32_t> ProjectTheme::PostSpan() {
  Window w = window();
  const Value& end = GetProperty("EndDate");
  if (!w.valid || !IsValidDate(end)) return std::nullopt;
  int32_t after_end = DayNumber(end.date()) + 1;
  if (after_end > w.end) return std::nullopt;
  return w.end - std::max(after_end, w.start);
}

namespace {

std::optional<Value> ProjectProperty(SystemObject& system, PersistentItem* item,
                                     std::string_view name) {
  auto* project = dynamic_cast<Project*>(item);
  if (project == nullptr) return std::nullopt;
  if (EqualsNoCase(name, "ViewDays")) {
    const Value& view = project->GetProperty("ViewDate");
    if (!IsValidDate(view)) return Value();
    return Value::Integer(
        DaysInMonths(view.date(), project->GetProperty("ViewMonths").AsInteger()));
  }
  const bool rate = EqualsNoCase(name, "Rate"), late = EqualsNoCase(name, "Late");
  const bool status = EqualsNoCase(name, "Status"), phase = EqualsNoCase(name, "PhaseSpan");
  const bool target = EqualsNoCase(name, "TargetSpan");
  if (!(rate || late || status || phase || target)) return std::nullopt;
  const ProjectFigures& f = project->Figures(system.today());
  auto tens = [](int32_t p) { return (p + 5) / 10 * 10; };
  if (rate) return Value::Integer(f.any ? tens(f.progress) : 0);
  if (late) return f.any ? Value::Integer(tens(f.lateness)) : Value();
  if (status) {
    if (!f.any) return Value();
    return Value::Integer(f.lateness >= 26 ? 3 : (f.lateness < 6 ? 1 : 2));
  }
  int32_t cells = f.any ? std::min(10, (f.progress + 5) / 10) : 0;
  return Value::Integer(phase ? cells : 10 - cells);
}

std::optional<Value> ProjectCall(SystemObject&, PersistentItem* item, std::string_view method,
                                 const std::vector<Value>&) {
  auto* project = dynamic_cast<Project*>(item);
  if (project == nullptr || !EqualsNoCase(method, "Update")) return std::nullopt;
  project->Update();
  return Value();
}

std::optional<Value> ThemeProperty(SystemObject&, PersistentItem* item, std::string_view name) {
  auto* theme = dynamic_cast<ProjectTheme*>(item);
  if (theme == nullptr) return std::nullopt;
  if (EqualsNoCase(name, "Rate")) return Value::Integer(ThemeRate(theme));
  if (EqualsNoCase(name, "PreSpan")) return SpanValue(theme->PreSpan());
  if (EqualsNoCase(name, "PhaseSpan")) return SpanValue(theme->PhaseSpan());
  if (EqualsNoCase(name, "TargetSpan")) return SpanValue(theme->TargetSpan());
  if (EqualsNoCase(name, "PostSpan")) return SpanValue(theme->PostSpan());
  return std::nullopt;
}

template <class T>
std::unique_ptr<PersistentItem> Make(Database* db, const char*) {
  return std::make_unique<T>(db);
}

[[maybe_unused]] const bool kRegistered =
    RegisterClass(kProjectClass, Make<Project>) &&
    RegisterClass(kProjectThemeClass, Make<ProjectTheme>) &&
    RegisterClassBehaviour({kProjectClass, ProjectProperty, ProjectCall}) &&
    RegisterClassBehaviour({.class_name = kProjectThemeClass, .property = ThemeProperty});

}  // namespace
}  // namespace nimbex
