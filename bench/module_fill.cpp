// Fills a benchmark site's address book and cabinet with made-up content, in one commit each:
//   module_fill SITE --cards N                      N shared address cards
//   module_fill SITE --folders F --documents D      F folders (20 at the top, the rest below
//                                                   them), D documents spread evenly
//   module_fill SITE --user ID --todos T --projects P
//                                                   T to-do items of user ID (a tenth of them
//                                                   finished) and P projects with three
//                                                   themes each, all followed by that user
//                                                   (the to-do list with its index of open
//                                                   items)
//   module_fill SITE --facilities F --reservations R
//                                                   a group of F facilities; the first holds
//                                                   R reservations, four a day back from next
//                                                   week, each other one four a day for two
//                                                   weeks (the last one and this one)
//   module_fill SITE --user ID --mails M            M received mails in user ID's own mail
//                                                   database (made when missing), one a
//                                                   minute, all in the inbox
// Prints "cards N", or "folders FIRST-LAST" and "documents N", or "todos T" and "projects P",
// or "group GID", "facility FID" (the first) and "booking EID da.Y.M.D" (its 9:00 of today),
// or "mails M" and "mail ID TS" (the newest one's id and time stamp key).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/site_layout.h"
#include "calendar/reserve_map.h"
#include "modules/address/address_words.h"
#include "modules/todo/open_items.h"
#include "modules/webmail/mail_classes.h"
#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/items.h"
#include "odb/object.h"

namespace nimbex {
namespace {

constexpr const char* kSurnames[] = {
    "Adams", "Baker",  "Clark", "Davis", "Evans", "Fisher", "Green", "Harris", "Irwin",
    "Jones", "King",   "Lewis", "Moore", "Nash",  "Owen",   "Price", "Quinn",  "Reed",
    "Smith", "Turner", "Upton", "Vance", "Walsh", "Xu",     "Young", "Zhang",  "3M"};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "module_fill: %s\n", what.c_str());
  std::exit(1);
}

Database& Open(Database& db, const std::string& path) {
  if (!db.Open(path, kModeReadWrite)) Fail("cannot open " + path);
  return db;
}

void FillCards(const std::string& site, int cards) {
  Database db;
  Open(db, SiteDatabaseFile(site, "Address"));
  PersistentItem* root = db.GetObject("Address");
  MapInterface* names = GetChild(root, "Cards", kKindMap)->As<MapInterface>();
  MapInterface* companies =
      GetRelated(root, "Companies", kRelationKeyed, "Address", "AddressRelation")
          ->As<MapInterface>();
  MapInterface* words = GetChild(root, "Words", kKindMap)->As<MapInterface>();
  constexpr int kSurnameCount = sizeof(kSurnames) / sizeof(kSurnames[0]);
  for (int i = 0; i < cards; ++i) {
    PersistentItem* card = NewItemLike("AddressCard", root);
    std::string last =
        std::string(kSurnames[i % kSurnameCount]) + std::to_string(i / kSurnameCount);
    std::string first = "Person" + std::to_string(i);
    std::string company = "Company " + std::to_string(i % 500);
    if (!names->Insert(Value::String(last + ", " + first + " "), card)) Fail("insert a card");
    card->SetString("LastName", last);
    card->SetString("FirstName", first);
    card->SetString("Mail", first + "@example.org");
    card->SetString("Company", company);
    if (!companies->Insert(Value::String(company), card)) Fail("insert a company");
    if (!UpdateCardWords(words, card, {})) Fail("index a card's words");
  }
  if (!db.Commit()) Fail("commit the address book");
  std::printf("cards %d\n", cards);
}

// A new folder or document in the collection, linked under `parent` in its list `list`.
Object* AddEntry(ListInterface* collection, PersistentItem* parent, const char* class_name,
                 const char* list, const std::string& subject) {
  PersistentItem* item = NewItemLike(class_name, parent);
  if (!collection->Add(item)) Fail("add to the collection");
  Object* o = item->As<Object>();
  o->SetString("Subject", subject);
  if (std::string_view(class_name) == "CabinetFolder") {
    o->SetString("Type", "Folder");
    GetRelated(o, "Folders", kRelationList, "Parent", "Relation");
    GetRelated(o, "Documents", kRelationList, "Parent", "Relation");
  } else {
    o->SetString("Type", "Document");
    o->SetTimeStamp("CTime", 1766534400);
    o->SetTimeStamp("TimeStamp", 1766534400);
    o->SetString("Name", "User 1");
  }
  if (!o->SetRelation("Parent", parent, list, kRelationMemberOf)) Fail("link an entry");
  return o;
}

void FillCabinet(const std::string& site, int folders, int documents) {
  Database db;
  Open(db, SiteDatabaseFile(site, "Cabinet"));
  PersistentItem* cabinet = db.GetObject("Cabinet");
  ListInterface* collection = GetChild(cabinet, "Collection", kKindList)->As<ListInterface>();
  PersistentItem* root = GetChild(cabinet, "Root", kKindObject);
  GetRelated(root, "Folders", kRelationList, "Parent", "Relation");
  GetRelated(root, "Documents", kRelationList, "Parent", "Relation");
  constexpr int kTop = 20;
  std::vector<Object*> made;
  for (int i = 0; i < folders; ++i) {
    PersistentItem* parent = i < kTop ? root : made[static_cast<size_t>(i % kTop)];
    made.push_back(
        AddEntry(collection, parent, "CabinetFolder", "Folders", "Folder " + std::to_string(i)));
  }
  for (int i = 0; i < documents; ++i) {
    AddEntry(collection, made[static_cast<size_t>(i % folders)], "CabinetDocument", "Documents",
             "Document " + std::to_string(i));
  }
  if (!db.Commit()) Fail("commit the cabinet");
  std::printf("folders %d-%d\ndocuments %d\n", made.front()->Id(), made.back()->Id(), documents);
}

void FillToDoAndProjects(const std::string& site, int32_t user_id, int todos, int projects) {
  Database main;
  Open(main, SiteDatabaseFile(site, "Nimbex"));
  PersistentItem* user = main.GetObject("Users")->As<ListInterface>()->Get(user_id);
  if (user == nullptr) Fail("no user " + std::to_string(user_id));
  PersistentItem* todo = GetChild(user, "ToDo", kKindObject, "Object");
  PersistentItem* items = GetChild(todo, "Items", kKindList, "ToDoItems");
  for (int i = 0; i < todos; ++i) {
    PersistentItem* item = NewItemLike("ToDoItem", items);
    if (!items->As<ListInterface>()->AddTail(item)) Fail("add a to-do item");
    item->SetString("Name", "Task " + std::to_string(i));
    item->SetString("Category", "Area " + std::to_string(i % 7));
    item->SetDate("LimitDate",
                  Date{2027, static_cast<int8_t>(1 + i % 12), static_cast<int8_t>(1 + i % 28)});
    item->SetInteger("Priority", i % 5);
    if (i % 10 == 0) item->SetInteger("Finish", 1);
  }
  // The index of open items, as the user's first to-do command would build it.
  if (OpenIndexOrBuild(todo, items) == nullptr) Fail("build the open-items index");

  Database project_db;
  Open(project_db, SiteDatabaseFile(site, "Project"));
  PersistentItem* list = GetChild(project_db.GetObject("Project"), "Projects", kKindList);
  Items* followed = GetChild(GetChild(user, "Project", kKindObject, "Object"), "Subscribes",
                             kKindItemStore, "Items")
                        ->As<Items>();
  for (int i = 0; i < projects; ++i) {
    PersistentItem* project = NewItemLike("Project", list);
    if (!list->As<ListInterface>()->AddTail(project)) Fail("add a project");
    project->SetString("Name", "Project " + std::to_string(i));
    project->SetDate("ViewDate", Date{2027, 1, 1});
    project->SetInteger("ViewMonths", 3);
    PersistentItem* themes = GetChild(project, "Themes", kKindList, "List");
    for (int t = 0; t < 3; ++t) {
      PersistentItem* theme = NewItemLike("ProjectTheme", themes);
      if (!themes->As<ListInterface>()->AddTail(theme)) Fail("add a theme");
      theme->SetString("Name", "Theme " + std::to_string(t));
      theme->SetDate("SetDate", Date{2026, static_cast<int8_t>(3 + t), 1});
      theme->SetDate("EndDate", Date{2027, static_cast<int8_t>(3 + t), 28});
      theme->SetInteger("Phase", 10 * (i % 10));
    }
    followed->Append(Value::Integer(project->Id()));
  }
  if (!project_db.Commit() || !main.Commit()) Fail("commit the to-do items and projects");
  std::printf("todos %d\nprojects %d\n", todos, projects);
}

// Facilities and bookings as the Reserve commands make them (see reserve_commands.cpp).
void FillReservations(const std::string& site, int facilities, int reservations) {
  Database db;
  Open(db, SiteDatabaseFile(site, "Reserve"));
  PersistentItem* root = db.GetObject("Reserve");
  PersistentItem* groups = GetChild(root, "Groups", kKindList, "List");
  PersistentItem* list = GetChild(root, "Facilities", kKindList, "List");
  PersistentItem* group = NewItemLike("Object", groups);
  if (!groups->As<ListInterface>()->AddTail(group)) Fail("add a group");
  group->SetString("Name", "Bench rooms");
  GetRelated(group, "Facilities", kRelationList, "Group", "Relation");
  const Date today = Today();
  constexpr int kHours[] = {9, 10, 13, 15};
  int32_t first = 0, booking = 0;
  for (int f = 0; f < facilities; ++f) {
    PersistentItem* facility = NewItemLike("Record", list);
    if (!list->As<ListInterface>()->AddTail(facility)) Fail("add a facility");
    facility->SetString("Name", "Room " + std::to_string(f + 1));
    if (!facility->As<Object>()->SetRelation("Group", group, "Facilities", kRelationMemberOf)) {
      Fail("group a facility");
    }
    auto* calendar =
        dynamic_cast<ReserveMap*>(GetChild(facility, "Calendar", kKindCalendarMap, "ReserveMap"));
    if (calendar == nullptr) Fail("make a calendar");
    const int count = f == 0 ? reservations : 4 * 14;
    Date day = today;
    for (int i = 0; i < 6; ++i) NextDay(day);
    for (int i = 0; i < count; ++i) {
      const int hour = kHours[i % 4];
      if (i > 0 && i % 4 == 0) PreviousDay(day);
      PersistentItem* r = NewItemLike("ReserveEvent", calendar);
      ReservationTimes t{DateTime{day, Time{static_cast<int8_t>(hour), 0, 0, 0}},
                         DateTime{day, Time{static_cast<int8_t>(hour + 1), 0, 0, 0}}};
      if (calendar->AddReservation(t, r)) Fail("a reservation overlaps");
      r->SetString("Name", "User " + std::to_string(1 + i % 50));
      r->SetString("Event", "Meeting " + std::to_string(i));
      r->SetInteger("UID", 0);
      if (f == 0 && hour == 9 && day == today) booking = r->Id();
    }
    if (f == 0) first = facility->Id();
  }
  if (!db.Commit()) Fail("commit the reservations");
  std::printf("group %d\nfacility %d\nbooking %d da.%d.%d.%d\n", group->Id(), first, booking,
              today.year, today.month, today.day);
}

// A message as a mail program sends it: a few header lines and a paragraph of text.
std::string MadeUpMessage(int i, int32_t when) {
  std::string n = std::to_string(i);
  char date[64];
  std::time_t t = when;
  std::tm utc{};
  gmtime_r(&t, &utc);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  std::string text = "From: Sender " + n + " <sender" + n + "@example.com>\r\n" +
                     "To: user@example.org\r\nSubject: Message " + n + "\r\n" + "Message-ID: <" +
                     n + "@bench.example.com>\r\nDate: " + date + "\r\n" +
                     "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
  for (int line = 0; line < 12; ++line)
    text += "Line " + std::to_string(line) + " of message " + n +
            ", long enough to look like a paragraph of real text.\r\n";
  return text;
}

void FillMails(const std::string& site, int32_t user_id, int mails) {
  const std::string path = SiteDatabaseFile(site, "WebMail/" + std::to_string(user_id));
  Database db;
  if (!db.Open(path, kModeReadWrite) &&
      !db.Create(path, kModeReadWrite, nullptr, [](Database& made) {
        PersistentItem* root = made.NewItem("Object");
        return root != nullptr && made.SetObject("WebMail", root);
      })) {
    Fail("cannot create " + path);
  }
  PersistentItem* root = db.GetObject("WebMail");
  PersistentItem* map = GetChild(root, "Mails", kKindMap, "TimeStampMap");
  PersistentItem* inbox = GetRelated(root, "Inbox", kRelationKeyed, "Folder", "TimeStampRelation");
  // One a minute, ending now.
  const int32_t start = static_cast<int32_t>(std::time(nullptr)) - 60 * mails;
  webmail::Mail* last = nullptr;
  for (int i = 0; i < mails; ++i) {
    const int32_t when = start + 60 * i;
    webmail::StoreMessage(map, inbox, MadeUpMessage(i, when), when, &last);
  }
  if (!db.Commit()) Fail("commit the mails");
  std::printf("mails %d\n", mails);
  if (last != nullptr)
    std::printf("mail %d %s\n", last->Id(), last->GetProperty("TimeStamp").ToText().c_str());
}

}  // namespace
}  // namespace nimbex

int main(int argc, char** argv) {
  if (argc < 4)
    nimbex::Fail(
        "usage: module_fill SITE --cards N | --folders F --documents D | --user ID --todos T "
        "--projects P | --facilities F --reservations R | --user ID --mails M");
  std::string site = argv[1];
  if (site.back() != '/') site += '/';
  int cards = 0, folders = 0, documents = 0, todos = 0, projects = 0, user = 0, mails = 0;
  int facilities = 0, reservations = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string_view a = argv[i];
    int n = std::atoi(argv[i + 1]);
    if (a == "--cards") cards = n;
    if (a == "--folders") folders = n;
    if (a == "--documents") documents = n;
    if (a == "--todos") todos = n;
    if (a == "--projects") projects = n;
    if (a == "--user") user = n;
    if (a == "--facilities") facilities = n;
    if (a == "--reservations") reservations = n;
    if (a == "--mails") mails = n;
  }
  if (cards > 0) nimbex::FillCards(site, cards);
  if (folders > 0) nimbex::FillCabinet(site, folders, documents);
  if (facilities > 0) nimbex::FillReservations(site, facilities, reservations);
  if (user > 0 && mails > 0) nimbex::FillMails(site, user, mails);
  if (user > 0 && (todos > 0 || projects > 0))
    nimbex::FillToDoAndProjects(site, user, todos, projects);
  return 0;
}
