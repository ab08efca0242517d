// The command set "Where": a user's whereabouts, set by the user or a colleague; phone
// memos taken for a user, stored for them, mailed to their own address, or both; and the
// user's choice among those. Memos are removed by their owner only.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_sets.h"
#include "app/module_registry.h"
#include "app/system_object.h"
#include "base/error_key.h"
#include "base/text.h"
#include "modules/where/where_board.h"
#include "modules/where/where_memo.h"
#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"
#include "odb/items.h"

namespace nimbex {
namespace {

// The fields of a whereabouts, in the order of the form.
constexpr std::string_view kWhereFields[] = {"Place", "Detail", "Until", "Unit", "Contact"};
// The fields a stored memo keeps.
constexpr std::string_view kMemoFields[] = {"Date", "Time", "Whom",  "Request",
                                            "Tel",  "Memo", "Writer"};

// Writing whereabouts or memos is for members of the site: an anonymous visitor could
// otherwise rewrite the board or send mail in anybody's name.
PersistentItem* LoggedInUserOrThrow(SystemObject& system) {
  PersistentItem* user = system.current_user();
  if (user == nullptr) ThrowError("ErrorNotLogin");
  return user;
}

// The user named by "ID", or "ErrorObjectNotFound".
PersistentItem* TargetUserOrThrow(SystemObject& system) {
  int32_t id = system.parameters().Get("ID").AsInteger();
  if (id <= 0) ThrowError("ErrorObjectNotFound");
  return GetUserOrGroup(&system, id, 0);
}

PersistentItem* WhereOf(PersistentItem* user) {
  return GetChild(user, "Where", kKindObject, kWhereClass);
}

std::string Text(SystemObject& system, std::string_view name) {
  return system.parameters().Get(name).ToText();
}

void SetTextOrRemove(PersistentItem* item, std::string_view name, const std::string& text) {
  bool ok = text.empty() ? (item->RemoveProperty(name), true) : item->SetString(name, text);
  if (!ok) ThrowError("ErrorFail");
}

Value Entry(SystemObject& system, const CommandArguments&) {
  LoggedInUserOrThrow(system);
  PersistentItem* user = TargetUserOrThrow(system);
  PersistentItem* where = WhereOf(user);
  for (std::string_view field : kWhereFields) SetTextOrRemove(where, field, Text(system, field));
  where->SetTimeStamp("TimeStamp", system.now());
  return Value::Integer(user->Id());
}

PhoneMemo MemoFromRequest(SystemObject& system) {
  PhoneMemo m;
  m.date = Text(system, "Date");
  m.time = Text(system, "Time");
  m.whom = Text(system, "Whom");
  m.request = Text(system, "Request");
  m.tel = Text(system, "Tel");
  m.memo = Text(system, "Memo");
  m.writer = Text(system, "Writer");
  m.title = Text(system, "Title");
  m.title_whom = Text(system, "TitleWhom");
  m.title_tel = Text(system, "TitleTel");
  m.title_memo = Text(system, "TitleMemo");
  m.title_time = Text(system, "TitleTime");
  m.title_writer = Text(system, "TitleWriter");
  return m;
}

// "SMTP" of the main database's Nimbex.Server, or "ErrorSMTPServerNotDefined".
std::string SmtpSettingOrThrow(SystemObject& system) {
  PersistentItem* nimbex = system.FindTopLevel("Nimbex");
  PersistentItem* server = nimbex != nullptr ? nimbex->GetObject("Server") : nullptr;
  std::string setting = server != nullptr ? server->GetProperty("SMTP").ToText() : std::string();
  if (setting.empty()) ThrowError("ErrorSMTPServerNotDefined");
  return setting;
}

Value Memo(SystemObject& system, const CommandArguments&) {
  LoggedInUserOrThrow(system);
  PersistentItem* user = TargetUserOrThrow(system);
  PersistentItem* where = user->GetObject("Where");
  std::string method = where != nullptr ? where->GetProperty("MemoMethod").ToText() : "";
  // The address comes from the user record alone, never from the request.
  std::string address = user->GetProperty("Mail").ToText();
  bool mail = !address.empty() && (EqualsNoCase(method, "Mail") || EqualsNoCase(method, "Both"));
  bool store = !(mail && EqualsNoCase(method, "Mail"));

  // Mailed first: a memo the server refuses under "Both" is not stored either.
  if (mail) {
    std::string setting = SmtpSettingOrThrow(system);
    std::string_view failure = MailMemo(MemoFromRequest(system), setting, address);
    if (!failure.empty()) throw ErrorKey(std::string(failure));
  }
  if (!store) return Value();
  PersistentItem* memos = GetChild(WhereOf(user), "Memos", kKindList, "List");
  PersistentItem* memo = NewItemLike("Object", memos);
  if (!memos->As<ListInterface>()->AddTail(memo)) ThrowError("ErrorObjectCreate");
  for (std::string_view field : kMemoFields) {
    const Value& v = system.parameters().Get(field);
    if (!v.IsEmpty() && !memo->SetValue(field, v)) ThrowError("ErrorFail");
  }
  return Value::Integer(memo->Id());
}

Value MemoMethod(SystemObject& system, const CommandArguments&) {
  PersistentItem* user = LoggedInUserOrThrow(system);
  SetTextOrRemove(WhereOf(user), "MemoMethod", Text(system, "MemoMethod"));
  return Value();
}

// Removes the logged-in user's memos whose ids the form names with a non-zero value.
Value MemoDelete(SystemObject& system, const CommandArguments&) {
  PersistentItem* user = LoggedInUserOrThrow(system);
  PersistentItem* where = user->GetObject("Where");
  PersistentItem* memos = where != nullptr ? where->GetObject("Memos") : nullptr;
  ListInterface* list = memos != nullptr ? memos->As<ListInterface>() : nullptr;
  if (list == nullptr) return Value::Integer(0);
  std::vector<int32_t> removed;
  for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();) {
    int32_t id = it->Next();
    const Parameter* p = system.parameters().Find(std::to_string(id));
    if (p != nullptr && p->value.AsInteger() != 0) removed.push_back(id);
  }
  for (int32_t id : removed) {
    if (!list->RemoveId(id)) ThrowError("ErrorFail");
  }
  return Value::Integer(static_cast<int32_t>(removed.size()));
}

constexpr CommandEntry kCommands[] = {
    {"Entry", Entry},
    {"Memo", Memo},
    {"MemoMethod", MemoMethod},
    {"MemoDelete", MemoDelete},
};

[[maybe_unused]] const bool kRegistered =
    RegisterModule({.name = "Where",
                    .command_set = "Where",
                    .commands = kCommands,
                    .table_index = 1,
                    .data = ModuleData::kMainDatabase,
                    .menu_column = MenuColumn::kLeft,
                    .menu_place = 1});

}  // namespace
}  // namespace nimbex
