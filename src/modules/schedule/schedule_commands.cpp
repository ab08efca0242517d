// The command set "Schedule": entering, changing and sharing events and banners, and the
// participant editor. Every command checks the rights it needs itself.
//
// Where things live (main database):
//   Users.<id>.Schedule, Groups.<id>.Schedule   Object with "Calendar" (ScheduleMap) and
//                        "Banner" (BannerMap); a user's also holds the form state "To"
//                        (Items of user ids) and "Temp" (Object of the entry form's fields)
//   Schedule             the module's root: "OC", "OW", "Months", and the shared schedule's
//                        "Calendar" and "Banner"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/class_behaviour.h"
#include "app/command_sets.h"
#include "app/module_registry.h"
#include "app/site_builder.h"
#include "app/system_object.h"
#include "base/error_key.h"
#include "base/text.h"
#include "calendar/banner_map.h"
#include "modules/schedule/schedule_classes.h"
#include "odb/access_helpers.h"
#include "odb/database.h"
#include "odb/items.h"
#include "odb/object.h"
#include "template/script_context.h"

namespace nimbex {
namespace {

// The text members an entry form fills.
constexpr std::string_view kEventFields[] = {"Event", "Detail", "Place", "Other", "Memo"};
// What "DetailUpdate" keeps in "Temp" while participants are edited.
constexpr std::string_view kFormFields[] = {
    "SetDate", "EndDate", "Repeat", "Type",   "Week",  "WDay",  "Day",  "Limit",  "LimitDate",
    "SetTime", "EndTime", "Event",  "Detail", "Place", "Other", "Memo", "Private"};

Value Param(SystemObject& system, std::string_view name) {
  return system.script().LookupValue(name);
}
int32_t IntParam(SystemObject& system, std::string_view name) {
  return Param(system, name).AsInteger();
}
bool HasParam(SystemObject& system, std::string_view name) {
  return system.parameters().Contains(name);
}
int32_t CurrentUserId(SystemObject& system) { return system.login().current_user_id(); }

// A form's blank time means no time; anything else is handed on for the checks.
Value TimeParam(SystemObject& system, std::string_view name) {
  Value v = Param(system, name);
  return v.IsEmpty() ? Value::OfTime(kNoTime) : v;
}

Date DateParamOrThrow(SystemObject& system, std::string_view name) {
  Value v = Param(system, name);
  if (v.type() != ValueType::kDate || !v.date().IsValid()) ThrowError("ErrorDate");
  return v.date();
}

// ---- where schedules live ----

PersistentItem* ModuleRootOrThrow(SystemObject& system) {
  PersistentItem* root = system.FindTopLevel("Schedule");
  return root != nullptr ? root : CreateTopLevel(system, "Schedule", "Object");
}

bool Setting(SystemObject& system, std::string_view name) {
  PersistentItem* root = system.FindTopLevel("Schedule");
  return root != nullptr && root->GetProperty(name).AsInteger() != 0;
}

PersistentItem* ScheduleOf(PersistentItem* owner) {
  return GetChild(owner, "Schedule", kKindObject, "Object");
}
ScheduleMap* CalendarOf(PersistentItem* schedule) {
  auto* map =
      dynamic_cast<ScheduleMap*>(GetChild(schedule, "Calendar", kKindCalendarMap, "ScheduleMap"));
  if (map == nullptr) ThrowError("ErrorObjectNotFound");
  return map;
}
BannerMap* BannersOf(PersistentItem* schedule) {
  auto* map = dynamic_cast<BannerMap*>(GetChild(schedule, "Banner", kKindMap, "BannerMap"));
  if (map == nullptr) ThrowError("ErrorObjectNotFound");
  return map;
}

// "GID" without "ID" is the group's; otherwise the user's.
PersistentItem* TargetOwnerOrThrow(SystemObject& system) {
  return GetUserOrGroup(&system, IntParam(system, "ID"), IntParam(system, "GID"));
}
bool TargetIsOwnSchedule(SystemObject& system) {
  int32_t id = IntParam(system, "ID");
  return id != 0 && id == CurrentUserId(system);
}

PersistentItem* UserOrThrow(SystemObject& system, int32_t id) {
  return GetUserOrGroup(&system, id, 0);
}

bool InGroup(PersistentItem* user, int32_t group_id) {
  auto* object = user->As<Object>();
  if (object == nullptr) return false;
  PersistentItem* main = object->GetRelation("Group");
  if (main != nullptr && main->Id() == group_id) return true;
  PersistentItem* groups = object->GetRelation("Groups");
  ListInterface* list = groups != nullptr ? groups->As<ListInterface>() : nullptr;
  return list != nullptr && list->Contains(group_id);
}

// With "ID" only that user; otherwise a logged-in member of the group "GID".
void RequireOwnScheduleOrThrow(SystemObject& system) {
  const int32_t id = IntParam(system, "ID");
  PersistentItem* user = system.current_user();
  if (id != 0) {
    if (user == nullptr || user->Id() != id) ThrowError("ErrorAccessDenied");
    return;
  }
  if (user == nullptr || !InGroup(user, IntParam(system, "GID"))) ThrowError("ErrorAccessDenied");
}

// A private event is its owner's alone.
void RequireNotOthersPrivateOrThrow(SystemObject& system, PersistentItem* event) {
  int32_t owner = event->GetProperty("Private").AsInteger();
  if (owner != 0 && owner != CurrentUserId(system)) ThrowError("ErrorAccessDenied");
}

// ---- events ----

void CopyFields(SystemObject& system, PersistentItem* event, bool own_schedule) {
  for (std::string_view field : kEventFields) event->SetValue(field, Param(system, field));
  event->SetTimeStamp("TimeStamp", system.now());
  if (own_schedule) {
    int32_t owner = IntParam(system, "Private") != 0 ? CurrentUserId(system) : 0;
    event->SetValue("Private", owner != 0 ? Value::Integer(owner) : Value());
  }
}

// The weekly type a "Week" form names; plain "week" when it names none that scripts can
// read (the name is also the week iterator's).
Value WeeklyType(SystemObject& system) {
  for (const Parameter& p : system.parameters().entries()) {
    if (EqualsNoCase(p.name, "Week") && p.value.is_string()) return p.value;
  }
  return Value::String("week");
}

// The argument list of a repeating entry starting on `first`.
std::vector<Value> RuleArguments(SystemObject& system, const Value& first) {
  Value last;
  if (IntParam(system, "Limit") != 0) last = Value::OfDate(DateParamOrThrow(system, "LimitDate"));
  const Value type = Param(system, "Type");
  const bool weekly = type.is_string() && EqualsNoCase(type.string_view(), "Week");
  Value day = Param(system, weekly ? "WDay" : "Day");
  if (day.IsEmpty()) day = Value::Integer(0);
  return {first,
          last,
          TimeParam(system, "SetTime"),
          TimeParam(system, "EndTime"),
          weekly ? WeeklyType(system) : type,
          day};
}

// A timed entry on "SetDate", or, with a later "EndDate", a span of date-times.
std::vector<Value> SingleArguments(SystemObject& system, const Value& on) {
  const Value start = TimeParam(system, "SetTime"), end = TimeParam(system, "EndTime");
  const Value end_date = Param(system, "EndDate");
  if (on.type() == ValueType::kDate && end_date.type() == ValueType::kDate &&
      end_date.date().IsValid() && !(end_date.date() == on.date()) &&
      start.type() == ValueType::kTime && end.type() == ValueType::kTime) {
    return {Value::OfDateTime({on.date(), start.time()}),
            Value::OfDateTime({end_date.date(), end.time()})};
  }
  return {on, start, end};
}

// The first day a form names: "SetDate", else "Date".
Value FirstDate(SystemObject& system) {
  Value v = Param(system, "SetDate");
  return v.type() == ValueType::kDate ? v : Param(system, "Date");
}

// A new event in `calendar` from the form, starting on `first`; its id.
PersistentItem* CreateEventOrThrow(SystemObject& system, ScheduleMap* calendar, const Value& first,
                                   bool repeat, bool own_schedule) {
  PersistentItem* event = NewItemLike("ScheduleEvent", calendar);
  CopyFields(system, event, own_schedule);
  std::vector<Value> args = repeat ? RuleArguments(system, first) : SingleArguments(system, first);
  if (!calendar->AddEntry(args, event)) ThrowError("ErrorFail");
  return event;
}

// Same day of month n months back, at most the month's last day.
Date MonthsBefore(const Date& today, int months) {
  int y = today.year, m = today.month - months;
  while (m <= 0) {
    m += 12;
    --y;
  }
  Date d{static_cast<int16_t>(y), static_cast<int8_t>(m), today.day};
  if (d.day > DaysInMonth(y, m)) d.day = static_cast<int8_t>(DaysInMonth(y, m));
  return d;
}

void PurgeOld(SystemObject& system, PersistentItem* schedule) {
  PersistentItem* root = system.FindTopLevel("Schedule");
  const int32_t months = root != nullptr ? root->GetProperty("Months").AsInteger() : 0;
  if (months <= 0) return;
  const Date before = MonthsBefore(system.today(), months);
  CalendarOf(schedule)->PurgeBefore(before);
  BannerMap* banners = BannersOf(schedule);
  // Banners sort by their first day; only those starting before the day can have ended.
  std::vector<std::pair<Value, int32_t>> doomed;
  MapCursor at(banners);
  for (bool ok = at.SeekFirst(); ok; ok = at.Next()) {
    Date first = at.key().date();
    if (CompareDate(first, before) >= 0) break;
    if (CompareDate(BannerMap::LastDay(at.Member(), first), before) < 0) {
      doomed.emplace_back(at.key(), at.id());
    }
  }
  for (auto& [key, id] : doomed) banners->Remove(key, id);
}

Items* ItemsChildOrThrow(PersistentItem* parent, std::string_view name) {
  Items* items = GetChild(parent, name, kKindItemStore, "Items")->As<Items>();
  if (items == nullptr) ThrowError("ErrorObjectNotFound");
  return items;
}

// The logged-in user's own "Schedule" object.
PersistentItem* MyScheduleOrThrow(SystemObject& system) {
  PersistentItem* user = system.current_user();
  if (user == nullptr) ThrowError("ErrorNotLogin");
  return ScheduleOf(user);
}

ScheduleMap* SharedCalendarOrThrow(SystemObject& system) {
  return CalendarOf(ModuleRootOrThrow(system));
}

Value BannerEntry(SystemObject& system, const CommandArguments&);

Value Entry(SystemObject& system, const CommandArguments& args) {
  if (Setting(system, "OC")) RequireOwnScheduleOrThrow(system);
  if (IntParam(system, "BN") != 0) return BannerEntry(system, args);
  const bool repeat = IntParam(system, "Repeat") != 0;
  const Value first = FirstDate(system);
  if (IntParam(system, "EX") == 0) {
    PersistentItem* schedule = ScheduleOf(TargetOwnerOrThrow(system));
    PersistentItem* event = CreateEventOrThrow(system, CalendarOf(schedule), first, repeat,
                                               TargetIsOwnSchedule(system));
    PurgeOld(system, schedule);
    return Value::Integer(event->Id());
  }
  // With participants.
  Items* to = ItemsChildOrThrow(MyScheduleOrThrow(system), "To");
  const int32_t group = IntParam(system, "GID");
  const int32_t count = to->GetCount();
  if (count == 0 && group == 0) ThrowError("ScheduleErrorNoMember");
  if (count == 0 || (count == 1 && group == 0)) {
    const int32_t user = count == 0 ? 0 : to->GetAt(0).AsInteger();
    PersistentItem* owner = GetUserOrGroup(&system, user, group);
    PersistentItem* schedule = ScheduleOf(owner);
    PersistentItem* event = CreateEventOrThrow(system, CalendarOf(schedule), first, repeat,
                                               user != 0 && user == CurrentUserId(system));
    PurgeOld(system, schedule);
    return Value::Integer(event->Id());
  }
  // Every participant must exist; each gets a calendar to see the event in.
  for (const Value& id : to->values()) CalendarOf(ScheduleOf(UserOrThrow(system, id.AsInteger())));
  PersistentItem* root = ModuleRootOrThrow(system);
  PersistentItem* event = CreateEventOrThrow(system, CalendarOf(root), first, repeat, false);
  event->SetInteger("UID", CurrentUserId(system));
  if (group != 0) event->SetInteger("GID", group);
  Items* users = ItemsChildOrThrow(event, "Users");
  for (const Value& id : to->values()) users->Append(Value::Integer(id.AsInteger()));
  PurgeOld(system, root);
  return Value::Integer(event->Id());
}

// A shared event's creator alone may change it while "OW" is set.
void RequireCreatorOrThrow(SystemObject& system, PersistentItem* event) {
  const int32_t creator = event->GetProperty("UID").AsInteger();
  if (creator != 0 && Setting(system, "OW") && creator != CurrentUserId(system)) {
    ThrowError("ErrorAccessDenied");
  }
}

void CopySharing(PersistentItem* from, PersistentItem* to) {
  for (std::string_view name : {"UID", "GID"}) to->SetValue(name, from->GetProperty(name));
  PersistentItem* users = from->GetObject("Users");
  Items* ids = users != nullptr ? users->As<Items>() : nullptr;
  if (ids == nullptr) return;
  Items* copy = ItemsChildOrThrow(to, "Users");
  for (const Value& id : ids->values()) copy->Append(id);
}

Value Modify(SystemObject& system, const CommandArguments&) {
  if (Setting(system, "OW")) RequireOwnScheduleOrThrow(system);
  const int32_t id = IntParam(system, "EID");
  const Date on = DateParamOrThrow(system, "Date");
  PersistentItem* owner = TargetOwnerOrThrow(system);
  ScheduleMap* calendar = CalendarOf(ScheduleOf(owner));
  std::optional<CalendarEntry> entry = calendar->FindEntry(on, id);
  bool shared = false;
  if (!entry) {
    calendar = SharedCalendarOrThrow(system);
    entry = calendar->FindEntry(on, id);
    if (!entry || !EventHasParticipant(entry->event, IntParam(system, "ID")) ||
        entry->event == nullptr) {
      // A shared event is reached only through a participant's schedule.
      if (!entry || entry->event == nullptr || entry->event->GetObject("Users") == nullptr) {
        ThrowError("ErrorObjectNotFound");
      }
    }
    shared = true;
    RequireCreatorOrThrow(system, entry->event);
  }
  PersistentItem* event = entry->event;
  if (event == nullptr) ThrowError("ErrorObjectNotFound");
  RequireNotOthersPrivateOrThrow(system, event);
  const bool own = !shared && TargetIsOwnSchedule(system);
  const bool deleting = HasParam(system, "Delete");
  if (!entry->regular) {
    if (deleting) {
      calendar->RemoveEntry(on, id);
      return Value();
    }
    CopyFields(system, event, own);
    if (!calendar->ModifyEntry(id, SingleArguments(system, Param(system, "SetDate")), on)) {
      ThrowError("ErrorObjectNotFound");
    }
    return Value::Integer(id);
  }
  const Value apply = Param(system, "Apply");
  auto is = [&](const char* word) {
    return apply.is_string() && EqualsNoCase(apply.string_view(), word);
  };
  if (is("this")) {
    calendar->AddException(on, id);
    event->SetTimeStamp("TimeStamp", system.now());
    if (deleting) return Value();
    PersistentItem* single = CreateEventOrThrow(system, calendar, Value::OfDate(on), false, own);
    if (shared) CopySharing(event, single);
    return Value::Integer(single->Id());
  }
  if (is("after")) {
    // Checked before anything changes: the new rule's form must be sound.
    std::vector<Value> rule = RuleArguments(system, Value::OfDate(on));
    event->SetTimeStamp("TimeStamp", system.now());
    Date last = on;
    PreviousDay(last);
    PersistentItem* next = nullptr;
    if (!deleting) {
      next = NewItemLike("ScheduleEvent", calendar);
      CopyFields(system, next, own);
      if (shared) CopySharing(event, next);
      if (!calendar->AddEntry(rule, next)) ThrowError("ErrorFail");
    }
    calendar->EndRuleBefore(on, id, last);
    return next != nullptr ? Value::Integer(next->Id()) : Value();
  }
  if (deleting) {
    calendar->RemoveEntry(on, id);
    return Value();
  }
  CopyFields(system, event, own);
  if (!calendar->ModifyEntry(id, RuleArguments(system, Value::OfDate(entry->rule.first)), on)) {
    ThrowError("ErrorObjectNotFound");
  }
  return Value::Integer(id);
}

Value SharedModify(SystemObject& system, const CommandArguments&) {
  const int32_t id = IntParam(system, "EID");
  const Date on = DateParamOrThrow(system, "Date");
  std::optional<CalendarEntry> entry = SharedCalendarOrThrow(system)->FindEntry(on, id);
  if (!entry || entry->event == nullptr) ThrowError("ErrorObjectNotFound");
  PersistentItem* event = entry->event;
  RequireCreatorOrThrow(system, event);
  Items* users = ItemsChildOrThrow(event, "Users");
  if (HasParam(system, "Add")) {
    const Value out = Param(system, "Out");
    if (out.IsEmpty()) return Value();
    const Value user = Value::Integer(out.AsInteger());
    if (users->ContainsValue(user)) return Value();
    CalendarOf(ScheduleOf(UserOrThrow(system, user.integer())));
    users->Append(user);
  } else if (HasParam(system, "Remove")) {
    users->RemoveValue(Value::Integer(IntParam(system, "In")));
    if (users->GetCount() == 0) ThrowError("ScheduleErrorNoMember");
  }
  return Value::Integer(id);
}

Value DetailInit(SystemObject& system, const CommandArguments&) {
  PersistentItem* mine = MyScheduleOrThrow(system);
  Items* to = ItemsChildOrThrow(mine, "To");
  to->RemoveAll();
  const int32_t id = IntParam(system, "ID");
  if (id != 0) to->Append(Value::Integer(id));
  GetChild(mine, "Temp", kKindObject, "Object");
  return Value();
}

// Every value of a repeated parameter, in order.
std::vector<int32_t> IdParams(SystemObject& system, std::string_view name) {
  std::vector<int32_t> ids;
  for (const Parameter& p : system.parameters().entries()) {
    if (EqualsNoCase(p.name, name) && p.value.AsInteger() != 0) ids.push_back(p.value.AsInteger());
  }
  return ids;
}

Value DetailUpdate(SystemObject& system, const CommandArguments&) {
  PersistentItem* mine = MyScheduleOrThrow(system);
  Items* to = ItemsChildOrThrow(mine, "To");
  const bool add = HasParam(system, "Add"), remove = HasParam(system, "Remove");
  if ((add || remove) && Setting(system, "OC")) ThrowError("ErrorAccessDenied");
  if (add) {
    for (int32_t id : IdParams(system, "Out")) {
      UserOrThrow(system, id);
      if (!to->ContainsValue(Value::Integer(id))) to->Append(Value::Integer(id));
    }
  } else if (remove) {
    for (int32_t id : IdParams(system, "In")) to->RemoveValue(Value::Integer(id));
  }
  PersistentItem* temp = GetChild(mine, "Temp", kKindObject, "Object");
  for (std::string_view field : kFormFields) temp->SetValue(field, Param(system, field));
  return Value();
}

Value BannerEntry(SystemObject& system, const CommandArguments&) {
  if (Setting(system, "OC")) RequireOwnScheduleOrThrow(system);
  PersistentItem* schedule = ScheduleOf(TargetOwnerOrThrow(system));
  BannerMap* banners = BannersOf(schedule);
  PersistentItem* banner = NewItemLike("ScheduleBanner", banners);
  CopyFields(system, banner, false);
  if (!banners->AddBanner(Param(system, "SetDate"), Param(system, "EndDate"), banner)) {
    ThrowError("ErrorFail");
  }
  PurgeOld(system, schedule);
  return Value::Integer(banner->Id());
}

Value BannerModify(SystemObject& system, const CommandArguments&) {
  if (Setting(system, "OW")) RequireOwnScheduleOrThrow(system);
  const int32_t id = IntParam(system, "EID");
  const Date on = DateParamOrThrow(system, "Date");
  BannerMap* banners = BannersOf(ScheduleOf(TargetOwnerOrThrow(system)));
  PersistentItem* banner = banners->Find(on, id);
  if (banner == nullptr) ThrowError("ErrorObjectNotFound");
  if (HasParam(system, "Delete")) {
    banners->RemoveBanner(on, id);
    return Value();
  }
  if (!banners->ModifyBanner(id, on, Param(system, "SetDate"), Param(system, "EndDate"))) {
    ThrowError("ErrorObjectNotFound");
  }
  CopyFields(system, banner, false);
  return Value::Integer(id);
}

// ---- what others see of a private event ----

// The texts of an event that only its owner reads; others see it as busy.
constexpr std::string_view kPrivateTexts[] = {"Event", "Detail",   "Place", "Other",
                                              "Memo",  "LineMemo", "Title", "LongTitle"};

std::optional<Value> PrivateText(SystemObject& system, PersistentItem* item,
                                 std::string_view name) {
  bool masked = false;
  for (std::string_view text : kPrivateTexts) masked = masked || EqualsNoCase(text, name);
  if (!masked) return std::nullopt;
  const int32_t owner = item->GetProperty("Private").AsInteger();
  if (owner == 0 || owner == CurrentUserId(system)) return std::nullopt;
  if (EqualsNoCase(name, "Title") || EqualsNoCase(name, "LongTitle")) {
    return Value::String("Busy");
  }
  return Value();
}

// Events themselves, as listed on a day, and as rows of a day grid.
[[maybe_unused]] const bool kBehaviours =
    RegisterClassBehaviour({.class_name = "ScheduleEvent", .property = PrivateText}) &&
    RegisterClassBehaviour({.class_name = "CalendarEntry", .property = PrivateText}) &&
    RegisterClassBehaviour({.class_name = "CalendarRow", .property = PrivateText});

constexpr CommandEntry kScheduleCommands[] = {
    {"Entry", Entry},
    {"DetailInit", DetailInit},
    {"DetailUpdate", DetailUpdate},
    {"Modify", Modify},
    {"SharedModify", SharedModify},
    {"BannerEntry", BannerEntry},
    {"BannerModify", BannerModify},
};

// The settings and the shared schedule of a new site.
void BuildMain(SiteBuilder& main) {
  PersistentItem* root = main.database().GetObject("Schedule");
  if (root == nullptr) root = main.TopLevel("Schedule", "Object");
  main.Integer(root, "OC", 0);
  main.Integer(root, "OW", 0);
  main.Integer(root, "Months", 0);
  main.Child(root, "Calendar", "ScheduleMap");
  main.Child(root, "Banner", "BannerMap");
}

[[maybe_unused]] const bool kRegistered = RegisterModule({.name = "Schedule",
                                                          .command_set = "Schedule",
                                                          .commands = kScheduleCommands,
                                                          .build_main = BuildMain,
                                                          .table_index = 0,
                                                          .data = ModuleData::kMainDatabase,
                                                          .menu_column = MenuColumn::kLeft,
                                                          .menu_place = 0});

}  // namespace
}  // namespace nimbex
