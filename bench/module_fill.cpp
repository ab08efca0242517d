// Fills a benchmark site's address book and cabinet with made-up content, in one commit each:
//   module_fill SITE --cards N                      N shared address cards
//   module_fill SITE --folders F --documents D      F folders (20 at the top, the rest below
//                                                   them), D documents spread evenly
// Prints "cards N", or "folders FIRST-LAST" and "documents N".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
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
  Open(db, site + "data/address.odb");
  PersistentItem* root = db.GetObject("Address");
  MapInterface* names = GetChild(root, "Cards", kKindMap)->As<MapInterface>();
  MapInterface* companies =
      GetRelated(root, "Companies", kRelationKeyed, "Address", "AddressRelation")
          ->As<MapInterface>();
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
  Open(db, site + "data/cabinet.odb");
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

}  // namespace
}  // namespace nimbex

int main(int argc, char** argv) {
  if (argc < 4) nimbex::Fail("usage: module_fill SITE --cards N | --folders F --documents D");
  std::string site = argv[1];
  if (site.back() != '/') site += '/';
  int cards = 0, folders = 0, documents = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string_view a = argv[i];
    int n = std::atoi(argv[i + 1]);
    if (a == "--cards") cards = n;
    if (a == "--folders") folders = n;
    if (a == "--documents") documents = n;
  }
  if (cards > 0) nimbex::FillCards(site, cards);
  if (folders > 0) nimbex::FillCabinet(site, folders, documents);
  return 0;
}
