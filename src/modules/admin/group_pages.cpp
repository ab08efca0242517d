// A group's people a page at a time, for pages that must not load every member: the
// methods "MembersPage", "TopsPage" and "PeoplePage" of a Group.
//
//   $g.MembersPage n [size]   page n of the group's "Users" (its members), in list order
//   $g.TopsPage n [size]      page n of its "Tops" (the users whose main group it is)
//   $g.PeoplePage n [size]    page n of both: the members, then the users whose main group
//                             it is who are not members; nobody twice
//
// Each answers a list with the figures "Page", "Pages", "Total", "PrevPage" and "NextPage"
// (the paging of the boards). Only the ids of the two relations are read in full; only the
// users on the page are loaded.
#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "app/class_behaviour.h"
#include "base/text.h"
#include "modules/posting/posting.h"
#include "odb/list.h"
#include "odb/object.h"
#include "odb/reference_list.h"

namespace nimbex {
namespace {

List* RelationOf(PersistentItem* group, std::string_view name) {
  auto* object = group->As<Object>();
  if (object == nullptr) return nullptr;
  return dynamic_cast<List*>(object->GetRelation(name));
}

// One list's page; a group without the relation has an empty one.
Value ListPage(PersistentItem* group, std::string_view relation, const std::vector<Value>& args,
               ResultList& out) {
  int32_t page, size;
  PageArguments(args, &page, &size);
  static List nothing(nullptr);
  List* list = RelationOf(group, relation);
  FillPage(list != nullptr ? *list : nothing, true, page, size, out);
  return Value::Object(&out);
}

// The members, then the main-group users who are not members, as one list of positions.
Value PeoplePage(PersistentItem* group, const std::vector<Value>& args, ResultList& out) {
  int32_t page, size;
  PageArguments(args, &page, &size);
  List* members = RelationOf(group, "Users");
  List* tops = RelationOf(group, "Tops");
  const int32_t member_count = members != nullptr ? members->GetCount() : 0;
  // Positions in "Tops" of those who are not members too; ids only, nothing is loaded.
  std::vector<int32_t> others;
  if (tops != nullptr) {
    const std::vector<List::Entry>& entries = tops->entries();
    for (int32_t i = 0; i < static_cast<int32_t>(entries.size()); ++i) {
      if (members == nullptr || !members->Contains(entries[i].id)) others.push_back(i);
    }
  }
  const int32_t total = member_count + static_cast<int32_t>(others.size());
  const int32_t pages = std::max<int32_t>(1, (total + size - 1) / size);
  page = std::clamp(page, 1, pages);
  out.Clear();
  for (int32_t i = (page - 1) * size; i < page * size && i < total; ++i) {
    out.Append(i < member_count ? members->MemberAt(i) : tops->MemberAt(others[i - member_count]));
  }
  out.SetFigure("Page", page);
  out.SetFigure("Pages", pages);
  out.SetFigure("Total", total);
  if (page > 1) out.SetFigure("PrevPage", page - 1);
  if (page < pages) out.SetFigure("NextPage", page + 1);
  return Value::Object(&out);
}

std::optional<Value> GroupMethod(SystemObject&, PersistentItem* group, std::string_view name,
                                 const std::vector<Value>& args) {
  // One answer list per method, so that a page may show members and main-group users side
  // by side; one request per process, so they live until exit.
  static ResultList members_out, tops_out, people_out;
  if (EqualsNoCase(name, "MembersPage")) return ListPage(group, "Users", args, members_out);
  if (EqualsNoCase(name, "TopsPage")) return ListPage(group, "Tops", args, tops_out);
  if (EqualsNoCase(name, "PeoplePage")) return PeoplePage(group, args, people_out);
  return std::nullopt;
}

[[maybe_unused]] const bool kRegistered =
    RegisterClassBehaviour({.class_name = "Group", .call = GroupMethod});

}  // namespace
}  // namespace nimbex
