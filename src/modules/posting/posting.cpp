// Private boards, posters, command checks and the paging of newest-first article lists.
#include "modules/posting/posting.h"

#include <algorithm>

#include "app/attachments.h"
#include "app/login.h"
#include "app/system_object.h"
#include "base/error_key.h"
#include "odb/collection_interfaces.h"
#include "odb/object.h"
#include "template/script_context.h"

namespace nimbex {
namespace {

constexpr int32_t kDefaultPageSize = 20;
constexpr int32_t kLargestPageSize = 200;

// Relation of a group to its members (type 3).
constexpr std::string_view kGroupMembers = "Users";

class TailWalk : public ListIterator {
 public:
  explicit TailWalk(List& list) : list_(list), position_(list.GetCount() - 1) {}
  bool HasNext() override {
    while (position_ >= 0 && list_.MemberAt(position_) == nullptr) --position_;
    return position_ >= 0;
  }
  int32_t Next() override { return list_.IdAt(position_--); }

 private:
  List& list_;
  int position_;
};

bool IsGroupMember(SystemObject& system, int32_t group_id, int32_t user_id) {
  PersistentItem* groups = system.FindTopLevel("Groups");
  ListInterface* list = groups != nullptr ? groups->As<ListInterface>() : nullptr;
  PersistentItem* group = list != nullptr ? list->Get(group_id) : nullptr;
  Object* object = group != nullptr ? group->As<Object>() : nullptr;
  PersistentItem* members = object != nullptr ? object->GetRelation(kGroupMembers) : nullptr;
  ListInterface* member_list = members != nullptr ? members->As<ListInterface>() : nullptr;
  return member_list != nullptr && member_list->Contains(user_id);
}

}  // namespace

bool MayRead(SystemObject& system, PersistentItem* board) {
  if (board->GetProperty("Private").AsInteger() == 0) return true;
  int32_t user = system.login().current_user_id();
  return user != 0 && IsGroupMember(system, board->GetProperty("GID").AsInteger(), user);
}

bool ReadableBoards::MayRead(PersistentItem* board) {
  auto [at, added] = known_.try_emplace(board, false);
  if (added) at->second = nimbex::MayRead(system_, board);
  return at->second;
}

void RequireReadableOrThrow(SystemObject& system, PersistentItem* board) {
  if (!MayRead(system, board)) ThrowError("ErrorAccessDenied");
}

void RequireAdminOrThrow(SystemObject& system) {
  if (system.login().AdminStateNow() == Login::kNotAdmin) ThrowError("LoginAdmin");
}

void RequireOwnerOrAdminOrThrow(SystemObject& system, PersistentItem* item) {
  int32_t user = system.login().current_user_id();
  if (user != 0 && item->GetProperty("UID").AsInteger() == user) return;
  if (system.login().AdminStateNow() != Login::kNotAdmin) return;
  ThrowError("ErrorAccessDenied");
}

int32_t IdFieldOrThrow(SystemObject& system, std::string_view name, const char* key) {
  const Value& value = system.parameters().Get(name);
  if (value.type() != ValueType::kInteger) ThrowError(key);
  return value.integer();
}

int32_t OptionalIdFieldOrThrow(SystemObject& system, std::string_view name, const char* key) {
  if (system.parameters().Get(name).IsEmpty()) return 0;
  return IdFieldOrThrow(system, name, key);
}

bool IsBlank(const Value& value) {
  std::string text = value.ToText();
  return std::all_of(text.begin(), text.end(), [](char c) { return IsAsciiSpace(c); });
}

int32_t PurgeLimitOrThrow(SystemObject& system) {
  Value day = system.script().LookupValue("DeleteDate");
  if (day.type() != ValueType::kDate || !day.date().IsValid()) ThrowError("ErrorDate");
  Date d = day.date();
  std::optional<int32_t> limit = TimeStampFromFields(d.year, d.month, d.day, 0, 0, 0);
  if (!limit) ThrowError("ErrorDate");
  return *limit;
}

void RequirePlainUploadNamesOrThrow(SystemObject& system) {
  for (const UploadedFile& file : system.request().uploads.files) {
    if (!IsPlainPathPart(file.file_name.ToText())) ThrowError("ErrorFileAttach");
  }
}

void SetBoardFieldsOrThrow(SystemObject& system, PersistentItem* board) {
  const ParameterList& p = system.parameters();
  bool ok = board->SetValue("Name", p.Get("Name")) || p.Get("Name").IsEmpty();
  ok = ok && board->SetTimeStamp("TimeStamp", system.now());
  if (p.Get("Private").AsInteger() != 0 && p.Get("GID").AsInteger() != 0) {
    ok = ok && board->SetInteger("Private", 1);
  } else {
    board->RemoveProperty("Private");
  }
  ok = ok && (board->SetValue("GID", p.Get("GID")) || p.Get("GID").IsEmpty());
  if (!ok) ThrowError("ErrorFail");
  if (IsBlank(board->GetProperty("Name"))) ThrowError("ErrorNecessary");
}

void SetPosterOrThrow(SystemObject& system, PersistentItem* article) {
  const ParameterList& p = system.parameters();
  bool ok = article->SetTimeStamp("TimeStamp", system.now());
  if (PersistentItem* user = system.current_user()) {
    ok = ok && article->SetInteger("UID", user->Id());
    for (std::string_view field : {"Name", "Mail"}) {
      const Value& value = user->GetProperty(field);
      ok = ok && (article->SetValue(field, value) || value.IsEmpty());
    }
    ok = ok && (article->SetValue("Group", p.Get("Group")) || p.Get("Group").IsEmpty());
  } else {
    const Value& guest = p.Get("Guest");
    if (IsBlank(guest) || guest.AsInteger() == 0) ThrowError("ErrorNotLogin");
    for (std::string_view field : {"Name", "Mail"}) {
      ok = ok && (article->SetValue(field, p.Get(field)) || p.Get(field).IsEmpty());
    }
  }
  if (!ok) ThrowError("ErrorFail");
}

std::unique_ptr<ListIterator> IterateFromTail(List& list) {
  return std::make_unique<TailWalk>(list);
}

PersistentItem* MemberInOrder(List& list, bool from_head, int32_t position) {
  if (position < 0 || position >= list.GetCount()) return nullptr;
  return list.MemberAt(from_head ? position : list.GetCount() - 1 - position);
}

void FillPage(List& list, bool from_head, int32_t page, int32_t size, ResultList& out) {
  out.Clear();
  size = std::clamp(size, 1, kLargestPageSize);
  int32_t total = list.GetCount();
  int32_t pages = std::max<int32_t>(1, (total + size - 1) / size);
  page = std::clamp(page, 1, pages);
  int32_t first = (page - 1) * size;
  for (int32_t i = first; i < first + size && i < total; ++i) {
    out.Append(MemberInOrder(list, from_head, i));
  }
  out.SetFigure("Page", page);
  out.SetFigure("Pages", pages);
  out.SetFigure("Total", total);
  if (page > 1) out.SetFigure("PrevPage", page - 1);
  if (page < pages) out.SetFigure("NextPage", page + 1);
}

void PageArguments(const std::vector<Value>& args, int32_t* page, int32_t* size) {
  *page = args.size() > 0 ? args[0].AsInteger() : 1;
  *size = args.size() > 1 && args[1].AsInteger() > 0
              ? std::min(args[1].AsInteger(), kLargestPageSize)
              : kDefaultPageSize;
}

}  // namespace nimbex
