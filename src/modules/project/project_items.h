// The stored classes of project tracking: Project (an Object with its child "Themes", a List
// of ProjectTheme) and ProjectTheme, with the figures their pages show.
//
// Where things live:
//   Project (top level, in the project database)   Object: Projects (List of Project)
//   User.Project (main database)                    Object: Subscribes (Items of project ids)
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "odb/object.h"
#include "odb/value.h"

namespace nimbex {

inline constexpr const char* kProjectClass = "Project";
inline constexpr const char* kProjectThemeClass = "ProjectTheme";

// A theme's progress in percent: phase out of goal, or the phase itself without a goal.
int32_t ThemeRate(PersistentItem* theme);

// The span of days from `from` to `to` with both days counted; nothing unless both are
// valid and in order.
std::optional<int32_t> InclusiveDays(const Value& from, const Value& to);

// The progress figures of a project over its themes with valid, ordered dates, as of `today`.
struct ProjectFigures {
  bool any = false;      // false: no theme has usable dates
  int32_t progress = 0;  // percent of all theme days that are done
  int32_t lateness = 0;  // percent of all theme days that are overdue, at least 0
};
ProjectFigures ComputeProjectFigures(PersistentItem* project, const Date& today);

class Project : public Object {
 public:
  explicit Project(Database* database) : Object(database) {}
  const char* ClassName() const override { return kProjectClass; }

  // The figures, computed once for the day asked first (a request has one today).
  const ProjectFigures& Figures(const Date& today);
  // Recomputes "SetDate" and "EndDate" from the themes.
  void Update();

 private:
  std::optional<ProjectFigures> figures_;
};

// Setting "ViewDate" or "ViewMonths" sets the chart window (kept in memory only); setting
// "Goal" stores it and converts "Phase" between a percentage and a count.
class ProjectTheme : public Object {
 public:
  explicit ProjectTheme(Database* database) : Object(database) {}
  const char* ClassName() const override { return kProjectThemeClass; }
  bool SetValue(std::string_view name, const Value& value) override;

  // The chart's day cells before the theme, done, still to do, and after it, in the
  // window; nothing where a date they need is invalid.
  std::optional<int32_t> PreSpan();
  std::optional<int32_t> PhaseSpan();
  std::optional<int32_t> TargetSpan();
  std::optional<int32_t> PostSpan();

 private:
  struct Window {
    bool valid = false;
    int32_t start = 0;  // day numbers: first day of the window, and the day after it
    int32_t end = 0;
  };
  Window window() const;
  // The day number where the done part ends (the first day still to do).
  std::optional<int32_t> ProgressDay();

  Date view_date_;
  int32_t view_months_ = 0;
};

}  // namespace nimbex
