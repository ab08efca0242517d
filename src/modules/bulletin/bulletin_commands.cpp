// The command set "Bulletin" and the script methods of its article lists.
//
// Data in data/bulletin.odb, under the root object "Bulletin":
//   Articles   BulletinArticles: every article, newest first (owns them)
//   Boards     BulletinBoards (a List) of board Objects: Name, TimeStamp, Private, GID, and the
//   relation
//              "Articles" (type 2, BulletinBoardArticles) whose members hold "Board"
//   Newest     BulletinNewest: every article by the order of posting, for "what's new"; the
//              commands keep it. A database from before it has none until the first post,
//              which builds it (pages then ask "Articles").
// Articles are BulletinArticle objects with TimeStamp, UID, Name, Mail, Group, Subject,
// Contents and the List "Files"; their files are stored under file/Bulletin/.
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
#include "modules/bulletin/bulletin_classes.h"
#include "modules/posting/posting.h"
#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/map_tree.h"
#include "odb/object.h"

namespace nimbex {
namespace {

constexpr std::string_view kModule = "Bulletin";
constexpr const char* kNoBoard = "BulletinErrorBoardNotSpecified";
// How many articles "WhatsNew" looks at, at most, for one answer.
constexpr int32_t kWhatsNewExamined = 1001;

PersistentItem* RootOrThrow(SystemObject& system) {
  return GetChild(&system, kModule, kKindObject);
}
PersistentItem* BoardsOrThrow(SystemObject& system) {
  return GetChild(RootOrThrow(system), "Boards", kKindList, "BulletinBoards");
}
BulletinArticles* ArticlesOrThrow(SystemObject& system) {
  PersistentItem* list = GetChild(RootOrThrow(system), "Articles", kKindList, "BulletinArticles");
  auto* articles = dynamic_cast<BulletinArticles*>(list);
  if (articles == nullptr) ThrowError("ErrorObjectNotFound");
  return articles;
}
PersistentItem* BoardOrThrow(SystemObject& system, int32_t id) {
  return GetMember(BoardsOrThrow(system), id, kKindObject);
}
// The board's article list, made on first use.
BulletinBoardArticles* BoardArticlesOrThrow(PersistentItem* board) {
  PersistentItem* list =
      GetRelated(board, "Articles", kRelationList, "Board", "BulletinBoardArticles");
  auto* articles = dynamic_cast<BulletinBoardArticles*>(list);
  if (articles == nullptr) ThrowError("ErrorObjectNotFound");
  return articles;
}
PersistentItem* BoardOf(PersistentItem* article) {
  Object* object = article->As<Object>();
  return object != nullptr ? object->GetRelation("Board", kRelationMemberOf) : nullptr;
}

// The index of the articles by posting order; made from the whole list when missing.
BulletinNewest* NewestOrBuild(SystemObject& system, BulletinArticles* articles) {
  PersistentItem* root = RootOrThrow(system);
  if (auto* index = dynamic_cast<BulletinNewest*>(root->GetObject("Newest"))) return index;
  auto* index = dynamic_cast<BulletinNewest*>(GetChild(root, "Newest", kKindMap, "BulletinNewest"));
  if (index == nullptr) ThrowError("ErrorObjectCreate");
  for (int32_t i = 0; i < articles->GetCount(); ++i) {
    PersistentItem* article = articles->MemberAt(i);
    if (article == nullptr) continue;
    if (!index->Insert(Value::String(BulletinNewest::KeyOf(article->Id())), article)) {
      ThrowError("ErrorObjectCreate");
    }
  }
  return index;
}

// Lists the article's files for deletion and deletes it, which takes it out of its board and
// of the index.
void DeleteArticle(SystemObject& system, BulletinArticles* articles, BulletinNewest* newest,
                   PersistentItem* article) {
  RemoveFiles(system, article, kModule);
  newest->Remove(Value::String(BulletinNewest::KeyOf(article->Id())), article->Id());
  if (!articles->RemoveId(article->Id())) ThrowError("ErrorFail");
}

// ---- the commands ----

Value Post(SystemObject& system, const CommandArguments&) {
  int32_t board_id = IdFieldOrThrow(system, "BID", kNoBoard);
  PersistentItem* board = BoardOrThrow(system, board_id);
  RequireReadableOrThrow(system, board);
  const ParameterList& p = system.parameters();
  if (IsBlank(p.Get("Subject"))) ThrowError("ErrorNecessary");
  if (IsBlank(p.Get("Contents")) && system.request().uploads.files.empty()) {
    ThrowError("ErrorNecessary");
  }
  RequirePlainUploadNamesOrThrow(system);
  BulletinArticles* articles = ArticlesOrThrow(system);
  BulletinBoardArticles* board_articles = BoardArticlesOrThrow(board);
  BulletinNewest* newest = NewestOrBuild(system, articles);

  PersistentItem* article = NewItemLike("BulletinArticle", articles);
  SetPosterOrThrow(system, article);
  if (!articles->Add(article) || !board_articles->Add(article) ||
      !newest->Insert(Value::String(BulletinNewest::KeyOf(article->Id())), article)) {
    ThrowError("ErrorObjectCreate");
  }
  if (!board->SetTimeStamp("TimeStamp", system.now())) ThrowError("ErrorFail");
  for (std::string_view field : {"Subject", "Contents"}) {
    if (!article->SetValue(field, p.Get(field)) && !p.Get(field).IsEmpty()) ThrowError("ErrorFail");
  }
  AttachFiles(system, article, kModule, true);
  return Value::Integer(article->Id());
}

Value Delete(SystemObject& system, const CommandArguments&) {
  int32_t article_id = IdFieldOrThrow(system, "AID", "ErrorObjectNotFound");
  BulletinArticles* articles = ArticlesOrThrow(system);
  PersistentItem* article = GetMember(articles, article_id, kKindObject);
  PersistentItem* board = BoardOf(article);
  if (board != nullptr) RequireReadableOrThrow(system, board);
  RequireOwnerOrAdminOrThrow(system, article);
  DeleteArticle(system, articles, NewestOrBuild(system, articles), article);
  return Value();
}

Value ArticlesDelete(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  int32_t board_id = IdFieldOrThrow(system, "BID", kNoBoard);
  int32_t limit = PurgeLimitOrThrow(system);
  BulletinArticles* articles = ArticlesOrThrow(system);
  BulletinNewest* newest = NewestOrBuild(system, articles);
  List* list = articles;
  if (board_id != 0) list = BoardArticlesOrThrow(BoardOrThrow(system, board_id));
  list->SetValue("Reverse", Value::Integer(0));
  // Oldest first: stop at the first article of the limit's day or later.
  while (PersistentItem* oldest = list->GetTail()) {
    if (oldest->GetProperty("TimeStamp").AsInteger() >= limit) break;
    DeleteArticle(system, articles, newest, oldest);
  }
  return Value();
}

Value BoardAdd(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  PersistentItem* boards = BoardsOrThrow(system);
  PersistentItem* board = NewItemLike("Object", boards);
  if (!boards->As<ListInterface>()->Add(board)) ThrowError("ErrorObjectCreate");
  SetBoardFieldsOrThrow(system, board);
  BoardArticlesOrThrow(board);
  return Value::Integer(board->Id());
}

Value BoardModify(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  int32_t board_id = IdFieldOrThrow(system, "ID", "ErrorObjectNotFound");
  SetBoardFieldsOrThrow(system, BoardOrThrow(system, board_id));
  return Value();
}

Value BoardDelete(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  int32_t board_id = IdFieldOrThrow(system, "ID", "ErrorObjectNotFound");
  PersistentItem* board = BoardOrThrow(system, board_id);
  BulletinArticles* articles = ArticlesOrThrow(system);
  BulletinNewest* newest = NewestOrBuild(system, articles);
  BulletinBoardArticles* board_articles = BoardArticlesOrThrow(board);
  while (PersistentItem* article = board_articles->GetHead()) {
    DeleteArticle(system, articles, newest, article);
  }
  if (!BoardsOrThrow(system)->As<ListInterface>()->RemoveId(board_id)) ThrowError("ErrorFail");
  return Value();
}

constexpr CommandEntry kCommands[] = {
    {"Post", Post},         {"Delete", Delete},           {"ArticlesDelete", ArticlesDelete},
    {"BoardAdd", BoardAdd}, {"BoardModify", BoardModify}, {"BoardDelete", BoardDelete},
};

// ---- script methods ----

// "WhatsNew" n: up to n articles the visitor may read, newest first, looking at no more
// than kWhatsNewExamined of them. `next(i)` is the i-th candidate (nullptr when it cannot
// be loaded), or nothing past the last one.
template <class Next>
Value CollectWhatsNew(SystemObject& system, ResultList& out, const std::vector<Value>& args,
                      Next next) {
  out.Clear();
  int32_t wanted = args.empty() ? 0 : args[0].AsInteger();
  ReadableBoards readable(system);
  int32_t taken = 0;
  for (int32_t i = 0; i < kWhatsNewExamined && taken < wanted; ++i) {
    std::optional<PersistentItem*> article = next(i);
    if (!article) break;
    if (*article == nullptr || (*article)->As<Object>() == nullptr) continue;
    PersistentItem* board = BoardOf(*article);
    if (board != nullptr && !readable.MayRead(board)) continue;
    out.Append(*article);
    ++taken;
  }
  return Value::Object(&out);
}

template <class L>
Value WhatsNew(SystemObject& system, L* list, const std::vector<Value>& args) {
  return CollectWhatsNew(system, list->result(), args,
                         [list](int32_t i) -> std::optional<PersistentItem*> {
                           if (i >= list->GetCount()) return std::nullopt;
                           return MemberInOrder(*list, list->newest_first(), i);
                         });
}

// The same from the index, walked back from its last entry: only the leaves it passes are
// read. A member deleted behind the commands' back is passed over.
Value NewestWhatsNew(SystemObject& system, BulletinNewest* newest,
                     const std::vector<Value>& args) {
  MapCursor cursor(newest);
  bool more = cursor.SeekLast();
  return CollectWhatsNew(system, newest->result(), args,
                         [&](int32_t i) -> std::optional<PersistentItem*> {
                           if (i > 0 && more) more = cursor.Prev();
                           if (!more) return std::nullopt;
                           PersistentItem* article = cursor.Member();
                           return article != nullptr && !article->deleted() ? article : nullptr;
                         });
}

// "Page" n [size]: page n of a readable board's articles in the list's order.
Value Page(SystemObject& system, BulletinBoardArticles* list, const std::vector<Value>& args) {
  ResultList& out = list->result();
  out.Clear();
  Object* board = list->owner();
  if (board == nullptr || !MayRead(system, board)) return Value::Object(&out);
  int32_t page, size;
  PageArguments(args, &page, &size);
  FillPage(*list, list->newest_first(), page, size, out);
  return Value::Object(&out);
}

// "Readable" on the board list: the boards the visitor may read, in list order.
Value ReadableBoardList(SystemObject& system, PersistentItem* boards) {
  static ResultList out;  // one request per process; lives until exit
  out.Clear();
  ListInterface* list = boards->As<ListInterface>();
  for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();) {
    PersistentItem* board = list->Get(it->Next());
    if (board != nullptr && MayRead(system, board)) out.Append(board);
  }
  return Value::Object(&out);
}

std::optional<Value> AllArticlesMethod(SystemObject& system, PersistentItem* item,
                                       std::string_view name, const std::vector<Value>& args) {
  auto* all = dynamic_cast<BulletinArticles*>(item);
  if (all == nullptr || !EqualsNoCase(name, "WhatsNew")) return std::nullopt;
  return WhatsNew(system, all, args);
}

std::optional<Value> BoardArticlesMethod(SystemObject& system, PersistentItem* item,
                                         std::string_view name, const std::vector<Value>& args) {
  auto* list = dynamic_cast<BulletinBoardArticles*>(item);
  if (list == nullptr) return std::nullopt;
  if (EqualsNoCase(name, "Page")) return Page(system, list, args);
  if (!EqualsNoCase(name, "WhatsNew")) return std::nullopt;
  Object* board = list->owner();
  if (board == nullptr || !MayRead(system, board)) {
    list->result().Clear();
    return Value::Object(&list->result());
  }
  return WhatsNew(system, list, args);
}

std::optional<Value> NewestMethod(SystemObject& system, PersistentItem* item,
                                  std::string_view name, const std::vector<Value>& args) {
  auto* newest = dynamic_cast<BulletinNewest*>(item);
  if (newest == nullptr || !EqualsNoCase(name, "WhatsNew")) return std::nullopt;
  return NewestWhatsNew(system, newest, args);
}

std::optional<Value> BoardsMethod(SystemObject& system, PersistentItem* item, std::string_view name,
                                  const std::vector<Value>&) {
  if (!EqualsNoCase(name, "Readable") || item->As<ListInterface>() == nullptr) return std::nullopt;
  return ReadableBoardList(system, item);
}

void BuildOwn(SiteBuilder& own) {
  PersistentItem* root = own.database().GetObject(kModule);
  own.Child(root, "Articles", "BulletinArticles");
  own.Child(root, "Boards", "BulletinBoards");
  own.Child(root, "Newest", "BulletinNewest");
}

[[maybe_unused]] const bool kRegistered =
    RegisterModule({
        .name = kModule,
        .command_set = "Bulletin",
        .commands = kCommands,
        .build_own = BuildOwn,
        .table_index = 2,
        .data = ModuleData::kOwnDatabase,
        .menu_column = MenuColumn::kRight,
        .menu_place = 0,
    }) &&
    RegisterClassBehaviour({.class_name = "BulletinArticles", .call = AllArticlesMethod}) &&
    RegisterClassBehaviour({.class_name = "BulletinBoardArticles", .call = BoardArticlesMethod}) &&
    RegisterClassBehaviour({.class_name = "BulletinBoards", .call = BoardsMethod}) &&
    RegisterClassBehaviour({.class_name = "BulletinNewest", .call = NewestMethod});

}  // namespace
}  // namespace nimbex
