// The command set "Reserve": booking facilities, changing and cancelling bookings, and the
// administration of facilities, facility groups and item definitions. Every command
// checks the rights it needs itself.
//
// Where things live (data/reserve.odb, root object "Reserve"):
//   Reserve      "Months" (retention), "Title" (how a reservation's title reads)
//   Facilities   List of Records: "Name", one field per item definition (keyed by the
//                item's id), "Group" (relation to a group, back-link "Facilities") and
//                "Calendar" (ReserveMap of ReserveEvents)
//   Groups       List of Objects: "Name", "Facilities" (relation, back-link "Group")
//   Items        List of Objects: "Name"
#include <optional>
#include <string>
#include <string_view>

#include "app/command_sets.h"
#include "app/login.h"
#include "app/module_registry.h"
#include "app/site_builder.h"
#include "app/system_object.h"
#include "base/error_key.h"
#include "base/text.h"
#include "calendar/reserve_map.h"
#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"
#include "odb/object.h"
#include "template/script_context.h"

namespace nimbex {
namespace {

constexpr std::string_view kModule = "Reserve";
// The texts a booking form fills.
constexpr std::string_view kReservationFields[] = {"Group",   "Event",   "Detail",
                                                   "Contact", "Members", "Memo"};
// Where a refused booking leaves what was in the way, for the error page to show.
constexpr std::string_view kConflictId = "ConflictEID";
constexpr std::string_view kConflictDate = "ConflictDate";

Value Param(SystemObject& system, std::string_view name) {
  return system.script().LookupValue(name);
}
int32_t IntParam(SystemObject& system, std::string_view name) {
  return Param(system, name).AsInteger();
}

PersistentItem* LoggedInUserOrThrow(SystemObject& system) {
  PersistentItem* user = system.current_user();
  if (user == nullptr) ThrowError("ErrorNotLogin");
  return user;
}

void RequireAdminOrThrow(SystemObject& system) {
  if (system.login().AdminStateNow() == Login::kNotAdmin) ThrowError("LoginAdmin");
}

PersistentItem* RootOrThrow(SystemObject& system) {
  PersistentItem* root = system.FindTopLevel(kModule);
  if (root == nullptr) ThrowError("ErrorObjectNotFound");
  return root;
}

PersistentItem* ListOf(SystemObject& system, std::string_view name) {
  return GetChild(RootOrThrow(system), name, kKindList, "List");
}

PersistentItem* FacilityOrThrow(SystemObject& system) {
  return GetMember(ListOf(system, "Facilities"), IntParam(system, "FID"), kKindRecord);
}

ReserveMap* CalendarOf(PersistentItem* facility) {
  auto* map =
      dynamic_cast<ReserveMap*>(GetChild(facility, "Calendar", kKindCalendarMap, "ReserveMap"));
  if (map == nullptr) ThrowError("ErrorObjectNotFound");
  return map;
}

// ---- reservations ----

ReservationTimes TimesOrThrow(SystemObject& system) {
  return ReservationTimesOrThrow(Param(system, "SetTime"), Param(system, "EndTime"));
}

void CopyFields(SystemObject& system, PersistentItem* reservation) {
  for (std::string_view field : kReservationFields) {
    reservation->SetValue(field, Param(system, field));
  }
  reservation->SetTimeStamp("TimeStamp", system.now());
}

// Names the reservation in the way for the error page, then refuses.
[[noreturn]] void ThrowConflict(SystemObject& system, const CalendarEntry& in_the_way) {
  ParameterList& params = system.parameters();
  params.Remove(kConflictId);
  params.Remove(kConflictDate);
  params.Append(std::string(kConflictId), Value::Integer(in_the_way.id));
  params.Append(std::string(kConflictDate), Value::OfDate(in_the_way.spot.start_date));
  ThrowError("ErrorTimeConflict");
}

void PurgeOld(SystemObject& system, ReserveMap* calendar) {
  const int32_t months = RootOrThrow(system)->GetProperty("Months").AsInteger();
  if (months > 0) calendar->PurgeBefore(MonthsBefore(system.today(), months));
}

Value Entry(SystemObject& system, const CommandArguments&) {
  PersistentItem* user = LoggedInUserOrThrow(system);
  ReserveMap* calendar = CalendarOf(FacilityOrThrow(system));
  const ReservationTimes times = TimesOrThrow(system);
  PurgeOld(system, calendar);
  PersistentItem* reservation = NewItemLike("ReserveEvent", calendar);
  if (reservation == nullptr) ThrowError("ErrorObjectCreate");
  if (std::optional<CalendarEntry> in_the_way = calendar->AddReservation(times, reservation)) {
    ThrowConflict(system, *in_the_way);
  }
  reservation->SetInteger("UID", user->Id());
  for (std::string_view field : {"Name", "Mail"}) {
    reservation->SetValue(field, user->GetProperty(field));
  }
  CopyFields(system, reservation);
  return Value::Integer(reservation->Id());
}

Value Modify(SystemObject& system, const CommandArguments&) {
  LoggedInUserOrThrow(system);
  ReserveMap* calendar = CalendarOf(FacilityOrThrow(system));
  const int32_t id = IntParam(system, "EID");
  const Value on = Param(system, "Date");
  if (on.type() != ValueType::kDate || !on.date().IsValid()) ThrowError("ErrorDate");
  std::optional<CalendarEntry> entry = calendar->FindEntry(on.date(), id);
  if (!entry || entry->event == nullptr || entry->regular) ThrowError("ErrorObjectNotFound");
  if (system.parameters().Contains("Delete")) {
    calendar->RemoveEntry(on.date(), id);
    return Value();
  }
  const ReservationTimes times = TimesOrThrow(system);
  if (std::optional<CalendarEntry> in_the_way = calendar->MoveReservation(id, on.date(), times)) {
    ThrowConflict(system, *in_the_way);
  }
  CopyFields(system, entry->event);
  return Value::Integer(id);
}

// ---- facility administration ----

void RequireNameOrThrow(SystemObject& system) {
  const Value name = Param(system, "Name");
  if (name.IsEmpty() || name.ToText().find_first_not_of(" \t\r\n") == std::string::npos) {
    ThrowError("ErrorNecessary");
  }
}

// A new member of the root's list `list` with the form's "Name".
PersistentItem* NewNamedOrThrow(SystemObject& system, std::string_view list,
                                std::string_view class_name) {
  RequireAdminOrThrow(system);
  RequireNameOrThrow(system);
  PersistentItem* members = ListOf(system, list);
  PersistentItem* item = NewItemLike(class_name, members);
  if (item == nullptr || !members->As<ListInterface>()->AddTail(item)) {
    ThrowError("ErrorObjectCreate");
  }
  item->SetValue("Name", Param(system, "Name"));
  return item;
}

PersistentItem* FacilitiesOfGroup(PersistentItem* group) {
  return GetRelated(group, "Facilities", kRelationList, "Group", "Relation");
}

// "GID" 0 takes the facility out of its group; another id puts it into that group.
void SetGroupOrThrow(SystemObject& system, PersistentItem* facility) {
  Object* object = facility->As<Object>();
  const int32_t gid = IntParam(system, "GID");
  if (gid == 0) {
    if (object->GetRelation("Group") != nullptr && !object->RemoveRelation("Group")) {
      ThrowError("ErrorFail");
    }
    return;
  }
  PersistentItem* group = GetMember(ListOf(system, "Groups"), gid, kKindObject);
  if (object->GetRelation("Group", kRelationMemberOf) == group) return;
  FacilitiesOfGroup(group);
  if (!object->SetRelation("Group", group, "Facilities", kRelationMemberOf)) {
    ThrowError("ErrorFail");
  }
}

// "Name" and one field per item definition, named by the item's id.
void CopyFacilityFields(SystemObject& system, PersistentItem* facility) {
  facility->SetValue("Name", Param(system, "Name"));
  Record* record = facility->As<Record>();
  ListInterface* items = ListOf(system, "Items")->As<ListInterface>();
  for (auto it = items->Iterate(); it->HasNext();) {
    const int32_t id = it->Next();
    record->SetField(id, Param(system, std::to_string(id)));
  }
}

Value FacilityAdd(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  RequireNameOrThrow(system);
  // The group first: an unknown one must leave the list as it was.
  const int32_t gid = IntParam(system, "GID");
  if (gid != 0) GetMember(ListOf(system, "Groups"), gid, kKindObject);
  PersistentItem* facility = NewNamedOrThrow(system, "Facilities", "Record");
  CopyFacilityFields(system, facility);
  CalendarOf(facility);
  SetGroupOrThrow(system, facility);
  return Value::Integer(facility->Id());
}

Value FacilityModify(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  PersistentItem* facility = FacilityOrThrow(system);
  RequireNameOrThrow(system);
  SetGroupOrThrow(system, facility);
  CopyFacilityFields(system, facility);
  return Value::Integer(facility->Id());
}

Value FacilityDelete(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  PersistentItem* facility = FacilityOrThrow(system);
  if (!ListOf(system, "Facilities")->As<ListInterface>()->RemoveId(facility->Id())) {
    ThrowError("ErrorFail");
  }
  return Value();
}

Value GroupAdd(SystemObject& system, const CommandArguments&) {
  PersistentItem* group = NewNamedOrThrow(system, "Groups", "Object");
  FacilitiesOfGroup(group);
  return Value::Integer(group->Id());
}

Value ItemAdd(SystemObject& system, const CommandArguments&) {
  return Value::Integer(NewNamedOrThrow(system, "Items", "Object")->Id());
}

constexpr CommandEntry kReserveCommands[] = {
    {"Entry", Entry},
    {"Modify", Modify},
    {"FacilityAdd", FacilityAdd},
    {"FacilityModify", FacilityModify},
    {"FacilityDelete", FacilityDelete},
    {"GroupAdd", GroupAdd},
    {"ItemAdd", ItemAdd},
};

// The settings and the empty lists of a new site.
void BuildOwn(SiteBuilder& own) {
  PersistentItem* root = own.database().GetObject(kModule);
  own.Integer(root, "Months", 0);
  own.Text(root, "Title", "Both");
  for (std::string_view list : {"Facilities", "Groups", "Items"}) own.Child(root, list, "List");
}

[[maybe_unused]] const bool kRegistered = RegisterModule(
    {.name = kModule,
     .command_set = kModule,
     .commands = kReserveCommands,
     .build_own = BuildOwn,
     .table_index = 3,
     .data = ModuleData::kOwnDatabase,
     .menu_column = MenuColumn::kRight,
     .menu_place = 3});

}  // namespace
}  // namespace nimbex
