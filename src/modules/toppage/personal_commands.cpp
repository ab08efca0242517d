// The command set "Personal": a logged-in user's own top page — the two columns of menus
// copied from the site's, their order and visibility, the schedule panel and start menu
// switches, whether the common links show, and the user's own links.
//
// The user's child "TopPage" (an Object) holds LeftMenus and RightMenus (Lists of Objects
// with Label and Hide), HideSchedule, HideStartMenu, LinkCommon and Links (a List of
// Objects with Name and URL).
#include <memory>
#include <string_view>

#include "app/command_sets.h"
#include "app/module_registry.h"
#include "app/system_object.h"
#include "base/error_key.h"
#include "base/href.h"
#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"
#include "template/script_context.h"

namespace nimbex {
namespace {

PersistentItem* LoggedInUserOrThrow(SystemObject& system) {
  PersistentItem* user = system.current_user();
  if (user == nullptr) ThrowError("ErrorNotLogin");
  return user;
}

PersistentItem* PersonalTopPage(PersistentItem* user) {
  return GetChild(user, "TopPage", kKindObject, "Object");
}

bool Present(SystemObject& system, std::string_view name) {
  const Parameter* p = system.parameters().Find(name);
  return p != nullptr && !p->value.IsEmpty();
}

void Toggle(PersistentItem* item, std::string_view name) {
  if (item->GetProperty(name).AsInteger() != 0) {
    item->RemoveProperty(name);
  } else {
    item->SetInteger(name, 1);
  }
}

// Copies the site's menus of one side into the user's list, translating `selected` (an id
// of the site's list) to the id of its copy.
void CopyMenus(PersistentItem* site_list, PersistentItem* own_list, int32_t& selected) {
  ListInterface* site = site_list->As<ListInterface>();
  ListInterface* own = own_list->As<ListInterface>();
  for (std::unique_ptr<ListIterator> it = site->Iterate(); it->HasNext();) {
    int32_t id = it->Next();
    PersistentItem* menu = site->Get(id);
    if (menu == nullptr) continue;
    PersistentItem* copy = NewItemLike("Object", own_list);
    if (copy == nullptr || !own->AddTail(copy)) ThrowError("ErrorObjectCreate");
    copy->SetValue("Label", menu->GetProperty("Label"));
    if (id == selected) selected = copy->Id();
  }
}

// One side's buttons; true when one of them applied.
bool SideButtons(SystemObject& system, PersistentItem* list, int32_t id, std::string_view up,
                 std::string_view down, std::string_view show) {
  if (id == 0) return false;
  ListInterface* menus = list->As<ListInterface>();
  if (Present(system, up)) {
    menus->OrderUp(id);
  } else if (Present(system, down)) {
    menus->OrderDown(id);
  } else if (Present(system, show)) {
    if (PersistentItem* menu = menus->Get(id)) Toggle(menu, "Hide");
  } else {
    return false;
  }
  return true;
}

Value TopPage(SystemObject& system, const CommandArguments&) {
  PersistentItem* top = PersonalTopPage(LoggedInUserOrThrow(system));
  int32_t left = system.parameters().Get("LID").AsInteger();
  int32_t right = system.parameters().Get("RID").AsInteger();
  bool reset = system.parameters().Find("Reset") != nullptr;
  if (top->GetObject("LeftMenus") == nullptr || reset) {
    PersistentItem* site = GetChild(&system, "TopPage", kKindObject);
    PersistentItem* own_left = GetChild(top, "LeftMenus", kKindList, "List");
    PersistentItem* own_right = GetChild(top, "RightMenus", kKindList, "List");
    if (reset) {
      own_left->As<ListInterface>()->RemoveAll();
      own_right->As<ListInterface>()->RemoveAll();
    }
    CopyMenus(GetChild(site, "LeftMenus", kKindList), own_left, left);
    CopyMenus(GetChild(site, "RightMenus", kKindList), own_right, right);
    if (reset) return Value();
    system.script().SetScalar("LID", Value::Integer(left));
    system.script().SetScalar("RID", Value::Integer(right));
  }
  PersistentItem* own_left = GetChild(top, "LeftMenus", kKindList);
  PersistentItem* own_right = GetChild(top, "RightMenus", kKindList, "List");
  if (!SideButtons(system, own_left, left, "LeftUp", "LeftDown", "LeftShow") &&
      !SideButtons(system, own_right, right, "RightUp", "RightDown", "RightShow") &&
      Present(system, "ScheduleShow")) {
    Toggle(top, "HideSchedule");
  }
  return Value();
}

Value StartMenu(SystemObject& system, const CommandArguments&) {
  Toggle(PersonalTopPage(LoggedInUserOrThrow(system)), "HideStartMenu");
  return Value();
}

Value LinkCommon(SystemObject& system, const CommandArguments&) {
  PersistentItem* top = PersonalTopPage(LoggedInUserOrThrow(system));
  top->SetInteger("LinkCommon", system.parameters().Find("LinkCommon") != nullptr ? 1 : 0);
  return Value();
}

Value LinkAdd(SystemObject& system, const CommandArguments&) {
  PersistentItem* top = PersonalTopPage(LoggedInUserOrThrow(system));
  const Value& name = system.parameters().Get("Name");
  const Value& url = system.parameters().Get("URL");
  // A link without a text to click or a place to go is no link.
  if (name.ToText().empty() || url.ToText().empty()) ThrowError("ErrorNecessary");
  // The address goes into an href on the top page: only what a link may safely hold.
  if (!IsSafeLinkAddress(url.ToText())) ThrowError("ErrorValue");
  PersistentItem* links = GetChild(top, "Links", kKindList, "List");
  PersistentItem* link = NewItemLike("Object", links);
  if (link == nullptr || !links->As<ListInterface>()->AddTail(link)) {
    ThrowError("ErrorObjectCreate");
  }
  link->SetValue("Name", name);
  link->SetValue("URL", url);
  return Value::Integer(link->Id());
}

constexpr CommandEntry kCommands[] = {
    {"TopPage", TopPage},
    {"StartMenu", StartMenu},
    {"LinkCommon", LinkCommon},
    {"LinkAdd", LinkAdd},
};

[[maybe_unused]] const bool kRegistered =
    RegisterModule({.name = "TopPage", .command_set = "Personal", .commands = kCommands});

}  // namespace
}  // namespace nimbex
