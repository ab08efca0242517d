// The command set "Forum" and the script methods of its lists.
//
// Data in data/forum.odb, under the root object "Forum":
//   Forums     ForumList (a List) of forum Objects: Name, TimeStamp, Private, GID, the relation
//              "Sessions" (type 2, ForumSessions; owns the sessions, which hold "Forum")
//              and the child "WhatsNew" (ForumWhatsNew: the ten latest active sessions)
// A session is an Object with Subject, CTime, TimeStamp, UID (of whoever opened it, when
// logged in) and the child "Articles" (ForumArticles of ForumArticle objects with
// TimeStamp, UID, Name, Mail, Group, Contents and the List "Files", stored under
// file/Forum/). A user's subscriptions are the Items "Subscribes" of the user's child
// "Forum" in the main database.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/class_behaviour.h"
#include "app/command_sets.h"
#include "app/file_helpers.h"
#include "app/module_registry.h"
#include "app/site_builder.h"
#include "app/system_object.h"
#include "base/error_key.h"
#include "base/text.h"
#include "modules/forum/forum_classes.h"
#include "modules/posting/posting.h"
#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/items.h"
#include "odb/object.h"

namespace nimbex {
namespace {

constexpr std::string_view kModule = "Forum";
constexpr const char* kNoForum = "ForumErrorForumNotSpecified";
// How many sessions a forum's "WhatsNew" lists.
constexpr int32_t kWhatsNewSize = 10;

PersistentItem* ForumsOrThrow(SystemObject& system) {
  return GetChild(GetChild(&system, kModule, kKindObject), "Forums", kKindList, "ForumList");
}
PersistentItem* ForumOrThrow(SystemObject& system, int32_t id) {
  return GetMember(ForumsOrThrow(system), id, kKindObject);
}
ForumSessions* SessionsOrThrow(PersistentItem* forum) {
  auto* sessions = dynamic_cast<ForumSessions*>(
      GetRelated(forum, "Sessions", kRelationList, "Forum", "ForumSessions"));
  if (sessions == nullptr) ThrowError("ErrorObjectNotFound");
  return sessions;
}
ListInterface* WhatsNewOrThrow(PersistentItem* forum) {
  return GetChild(forum, "WhatsNew", kKindList, "ForumWhatsNew")->As<ListInterface>();
}
ListInterface* ArticlesOrThrow(PersistentItem* session) {
  return GetChild(session, "Articles", kKindList, "ForumArticles")->As<ListInterface>();
}

// The forum "FID", which the visitor must be able to read.
PersistentItem* ReadableForumOrThrow(SystemObject& system) {
  PersistentItem* forum = ForumOrThrow(system, IdFieldOrThrow(system, "FID", kNoForum));
  RequireReadableOrThrow(system, forum);
  return forum;
}
PersistentItem* SessionOrThrow(SystemObject& system, PersistentItem* forum) {
  int32_t id = IdFieldOrThrow(system, "SID", "ErrorObjectNotFound");
  return GetMember(SessionsOrThrow(forum), id, kKindObject);
}

// Puts the session first in the forum's "WhatsNew", keeping at most kWhatsNewSize.
void MarkActive(PersistentItem* forum, PersistentItem* session) {
  ListInterface* whats_new = WhatsNewOrThrow(forum);
  whats_new->RemoveId(session->Id());
  while (whats_new->GetCount() >= kWhatsNewSize) whats_new->RemoveTail();
  if (!whats_new->AddHead(session)) ThrowError("ErrorFail");
}

void DeleteArticle(SystemObject& system, ListInterface* articles, PersistentItem* article) {
  RemoveFiles(system, article, kModule);
  if (!articles->RemoveId(article->Id())) ThrowError("ErrorFail");
}

// Deletes the session with its articles and their files, and takes it off "WhatsNew".
void DeleteSession(SystemObject& system, PersistentItem* forum, PersistentItem* session) {
  ListInterface* articles = ArticlesOrThrow(session);
  while (PersistentItem* article = articles->GetHead()) DeleteArticle(system, articles, article);
  WhatsNewOrThrow(forum)->RemoveId(session->Id());
  if (!SessionsOrThrow(forum)->RemoveId(session->Id())) ThrowError("ErrorFail");
}

// ---- the commands ----

Value Post(SystemObject& system, const CommandArguments&) {
  PersistentItem* forum = ReadableForumOrThrow(system);
  int32_t session_id = OptionalIdFieldOrThrow(system, "SID", "ErrorObjectNotFound");
  const ParameterList& p = system.parameters();
  if (IsBlank(p.Get("Contents")) && system.request().uploads.files.empty()) {
    ThrowError("ErrorNecessary");
  }
  RequirePlainUploadNamesOrThrow(system);
  ForumSessions* sessions = SessionsOrThrow(forum);
  PersistentItem* session = nullptr;
  if (session_id != 0) {
    session = GetMember(sessions, session_id, kKindObject);
  } else if (IsBlank(p.Get("Subject"))) {
    ThrowError("ErrorNecessary");
  }

  PersistentItem* article = NewItemLike("ForumArticle", forum);
  SetPosterOrThrow(system, article);
  if (session == nullptr) {
    session = NewItemLike("Object", forum);
    if (!sessions->Add(session)) ThrowError("ErrorObjectCreate");
    bool ok = session->SetValue("Subject", p.Get("Subject")) &&
              session->SetTimeStamp("CTime", system.now());
    if (PersistentItem* user = system.current_user()) {
      ok = ok && session->SetInteger("UID", user->Id());
    }
    if (!ok) ThrowError("ErrorFail");
  }
  if (!ArticlesOrThrow(session)->AddTail(article)) ThrowError("ErrorObjectCreate");
  bool ok = session->SetTimeStamp("TimeStamp", system.now()) &&
            forum->SetTimeStamp("TimeStamp", system.now());
  ok = ok && (article->SetValue("Contents", p.Get("Contents")) || p.Get("Contents").IsEmpty());
  if (!ok) ThrowError("ErrorFail");
  MarkActive(forum, session);
  AttachFiles(system, article, kModule, true);
  return Value::Integer(article->Id());
}

Value Delete(SystemObject& system, const CommandArguments&) {
  PersistentItem* forum = ReadableForumOrThrow(system);
  PersistentItem* session = SessionOrThrow(system, forum);
  int32_t article_id = IdFieldOrThrow(system, "AID", "ErrorObjectNotFound");
  ListInterface* articles = ArticlesOrThrow(session);
  PersistentItem* article = GetMember(session->GetObject("Articles"), article_id, kKindObject);
  RequireOwnerOrAdminOrThrow(system, article);
  DeleteArticle(system, articles, article);
  return Value();
}

Value SessionDelete(SystemObject& system, const CommandArguments&) {
  PersistentItem* forum = ReadableForumOrThrow(system);
  PersistentItem* session = SessionOrThrow(system, forum);
  RequireOwnerOrAdminOrThrow(system, session);
  DeleteSession(system, forum, session);
  return Value();
}

Value SessionsDelete(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  int32_t forum_id = IdFieldOrThrow(system, "FID", kNoForum);
  int32_t limit = PurgeLimitOrThrow(system);
  std::vector<PersistentItem*> forums;
  if (forum_id != 0) {
    forums.push_back(ForumOrThrow(system, forum_id));
  } else {
    ListInterface* list = ForumsOrThrow(system)->As<ListInterface>();
    for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();) {
      forums.push_back(list->Get(it->Next()));
    }
  }
  for (PersistentItem* forum : forums) {
    ForumSessions* sessions = SessionsOrThrow(forum);
    // Oldest first: stop at the first session opened on the limit's day or later.
    while (PersistentItem* oldest = sessions->GetHead()) {
      if (oldest->GetProperty("CTime").AsInteger() >= limit) break;
      DeleteSession(system, forum, oldest);
    }
  }
  return Value();
}

Value ForumAdd(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  PersistentItem* forums = ForumsOrThrow(system);
  PersistentItem* forum = NewItemLike("Object", forums);
  if (!forums->As<ListInterface>()->Add(forum)) ThrowError("ErrorObjectCreate");
  SetBoardFieldsOrThrow(system, forum);
  SessionsOrThrow(forum);
  WhatsNewOrThrow(forum);
  return Value::Integer(forum->Id());
}

Value ForumModify(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  int32_t id = IdFieldOrThrow(system, "ID", "ErrorObjectNotFound");
  SetBoardFieldsOrThrow(system, ForumOrThrow(system, id));
  return Value();
}

Value ForumDelete(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  int32_t id = IdFieldOrThrow(system, "ID", "ErrorObjectNotFound");
  PersistentItem* forum = ForumOrThrow(system, id);
  ForumSessions* sessions = SessionsOrThrow(forum);
  while (PersistentItem* session = sessions->GetHead()) DeleteSession(system, forum, session);
  if (!ForumsOrThrow(system)->As<ListInterface>()->RemoveId(id)) ThrowError("ErrorFail");
  return Value();
}

Value Subscribe(SystemObject& system, const CommandArguments&) {
  PersistentItem* user = system.current_user();
  if (user == nullptr) ThrowError("ErrorNotLogin");
  PersistentItem* own = GetChild(user, "Forum", kKindObject, "Object");
  Items* subscribes = GetChild(own, "Subscribes", kKindItemStore, "Items")->As<Items>();
  if (subscribes == nullptr) ThrowError("ErrorObjectNotFound");
  ListInterface* forums = ForumsOrThrow(system)->As<ListInterface>();
  subscribes->RemoveAll();
  for (const Parameter& field : system.parameters().entries()) {
    if (field.name != "FID" || field.value.type() != ValueType::kInteger) continue;
    // Only forums that exist and that the visitor may read.
    PersistentItem* forum = forums->Get(field.value.integer());
    if (forum == nullptr || !MayRead(system, forum)) continue;
    if (!subscribes->ContainsValue(field.value)) subscribes->Append(field.value);
  }
  return Value();
}

constexpr CommandEntry kCommands[] = {
    {"Post", Post},
    {"Delete", Delete},
    {"SessionDelete", SessionDelete},
    {"SessionsDelete", SessionsDelete},
    {"ForumAdd", ForumAdd},
    {"ForumModify", ForumModify},
    {"ForumDelete", ForumDelete},
    {"Subscribe", Subscribe},
};

// ---- script methods ----

// "Page" n [size] on a readable forum's sessions: the latest opened first.
Value SessionPage(SystemObject& system, ForumSessions* sessions, const std::vector<Value>& args) {
  ResultList& out = sessions->result();
  out.Clear();
  Object* forum = sessions->owner();
  if (forum == nullptr || !MayRead(system, forum)) return Value::Object(&out);
  int32_t page, size;
  PageArguments(args, &page, &size);
  FillPage(*sessions, false, page, size, out);
  return Value::Object(&out);
}

// "Readable" on the forum list: the forums the visitor may read, in list order.
Value ReadableForums(SystemObject& system, PersistentItem* forums) {
  static ResultList out;  // one request per process; lives until exit
  out.Clear();
  ListInterface* list = forums->As<ListInterface>();
  for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();) {
    PersistentItem* forum = list->Get(it->Next());
    if (forum != nullptr && MayRead(system, forum)) out.Append(forum);
  }
  return Value::Object(&out);
}

std::optional<Value> SessionsMethod(SystemObject& system, PersistentItem* item,
                                    std::string_view name, const std::vector<Value>& args) {
  auto* sessions = dynamic_cast<ForumSessions*>(item);
  if (sessions == nullptr || !EqualsNoCase(name, "Page")) return std::nullopt;
  return SessionPage(system, sessions, args);
}

// "Page" n [size] on a session's articles, in the order they were posted. A session is
// reached only through a forum the visitor may read (its list "Sessions" and its page).
std::optional<Value> ArticlesMethod(SystemObject&, PersistentItem* item, std::string_view name,
                                    const std::vector<Value>& args) {
  auto* articles = dynamic_cast<ForumArticles*>(item);
  if (articles == nullptr || !EqualsNoCase(name, "Page")) return std::nullopt;
  int32_t page, size;
  PageArguments(args, &page, &size);
  FillPage(*articles, true, page, size, articles->result());
  return Value::Object(&articles->result());
}

std::optional<Value> ForumsMethod(SystemObject& system, PersistentItem* item, std::string_view name,
                                  const std::vector<Value>&) {
  if (!EqualsNoCase(name, "Readable") || item->As<ListInterface>() == nullptr) return std::nullopt;
  return ReadableForums(system, item);
}

void BuildOwn(SiteBuilder& own) {
  own.Child(own.database().GetObject(kModule), "Forums", "ForumList");
}

[[maybe_unused]] const bool kRegistered =
    RegisterModule({
        .name = kModule,
        .command_set = "Forum",
        .commands = kCommands,
        .build_own = BuildOwn,
        .table_index = 8,
        .data = ModuleData::kOwnDatabase,
        .menu_column = MenuColumn::kRight,
        .menu_place = 1,
    }) &&
    RegisterClassBehaviour({.class_name = "ForumSessions", .call = SessionsMethod}) &&
    RegisterClassBehaviour({.class_name = "ForumList", .call = ForumsMethod}) &&
    RegisterClassBehaviour({.class_name = "ForumArticles", .call = ArticlesMethod});

}  // namespace
}  // namespace nimbex
