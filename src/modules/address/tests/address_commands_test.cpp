// The "Address" commands in-process on a site made by InitializeSite: cards in the shared and
// personal books, the company index, mandatory fields, item definitions and their
// administrator check, list settings, the import, and the word index the commands keep.
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/site_init.h"
#include "common/request_run.h"
#include "common/test_files.h"
#include "common/thrown_key.h"
#include "modules/address/address_index.h"
#include "modules/address/address_words.h"
#include "odb/collection_interfaces.h"
#include "odb/map_tree.h"
#include "odb/object.h"

namespace nimbex {
namespace {

using testing::Params;
using testing::RequestRun;
using testing::Upload;

class AddressCommandsTest : public ::testing::Test {
 protected:
  AddressCommandsTest() { EXPECT_TRUE(InitializeSite(base_).ok); }

  Value Run(const std::string& set, const std::string& name, const Params& params,
            const std::vector<Upload>& uploads = {}, const std::string& cookie = "") {
    RequestRun run(base_, params, uploads, cookie);
    Value result = run.system().RunCommand(set, name);
    run.system().Commit();
    return result;
  }
  Value Command(const std::string& name, const Params& params,
                const std::vector<Upload>& uploads = {}, const std::string& cookie = "") {
    return Run("Address", name, params, uploads, cookie);
  }
  std::string KeyOf(const std::string& name, const Params& params,
                    const std::vector<Upload>& uploads = {}, const std::string& cookie = "") {
    return testing::ThrownKey([&] { Command(name, params, uploads, cookie); });
  }
  void Inspect(const std::function<void(SystemObject&)>& look, const std::string& cookie = "") {
    RequestRun run(base_, {}, {}, cookie);
    look(run.system());
  }
  int32_t AddUser(const std::string& name, const std::string& password) {
    return Run("Common", "UserAdd", {{"Name", name}, {"Password", password}, {"Retype", password}})
        .AsInteger();
  }
  // The shared book's index `name` ("Cards" or "Companies").
  static MapInterface* SharedIndex(SystemObject& s, const char* name) {
    Object* root = s.FindTopLevel("Address")->As<Object>();
    PersistentItem* index = std::string(name) == "Cards" ? root->GetObject(name)
                                                         : root->GetRelation(name, kRelationKeyed);
    return index != nullptr ? index->As<MapInterface>() : nullptr;
  }
  // The last names in letter group `group` of a shared index.
  std::vector<std::string> Group(const char* index, int group) {
    std::vector<std::string> names;
    Inspect([&](SystemObject& s) {
      MapInterface* map = SharedIndex(s, index);
      if (map == nullptr) return;
      ListInterface* page = map->GetItem(group)->As<ListInterface>();
      for (auto it = page->Iterate(); it->HasNext();) {
        names.push_back(page->Get(it->Next())->GetProperty("LastName").ToText());
      }
    });
    return names;
  }
  std::string CardProperty(int32_t id, const char* name) {
    std::string text = "(none)";
    Inspect([&](SystemObject& s) {
      PersistentItem* card = s.databases().Module("Address")->Load(id);
      if (card != nullptr) text = card->GetProperty(name).ToText();
    });
    return text;
  }
  void SetAdminPassword() {
    RequestRun run(base_, {});
    ASSERT_TRUE(run.system().login().SetAdminPassword("secret", "secret"));
  }

  testing::TempDir dir_;
  std::string base_ = dir_.base();
};

TEST_F(AddressCommandsTest, ANewSiteHoldsTheSharedBookAndBothItemLists) {
  Inspect([&](SystemObject& s) {
    PersistentItem* root = s.FindTopLevel("Address");
    ASSERT_NE(root, nullptr);
    const std::pair<const char*, const char*> children[] = {{"Cards", "AddressMap"},
                                                            {"Words", "AddressWords"},
                                                            {"Items", "List"},
                                                            {"ItemsPersonal", "List"}};
    for (const auto& [name, class_name] : children) {
      PersistentItem* child = root->GetObject(name);
      ASSERT_NE(child, nullptr) << name;
      EXPECT_EQ(std::string(child->ClassName()), class_name) << name;
    }
    for (const char* fixed : {"FirstName", "MiddleName", "Company", "Mail"}) {
      EXPECT_EQ(root->GetProperty(fixed).AsInteger(), 0) << fixed;
    }
  });
}

TEST_F(AddressCommandsTest, EntryFilesTheCardUnderItsNameAndCompany) {
  int32_t id = Command("Entry", {{"LastName", "Smith"}}).AsInteger();
  ASSERT_GT(id, 0);
  EXPECT_EQ(CardProperty(id, "Name"), "Smith,  ");
  EXPECT_EQ(CardProperty(id, "CID"), "19");
  EXPECT_NE(CardProperty(id, "TimeStamp"), "");
  Command("Entry", {{"LastName", "Adams"}, {"Company", "Zenith"}, {"GID", "4"}});
  EXPECT_EQ(Group("Cards", 19), std::vector<std::string>{"Smith"});
  EXPECT_EQ(Group("Companies", 26), std::vector<std::string>{"Adams"});
  EXPECT_EQ(Group("Companies", 19), std::vector<std::string>{});
}

TEST_F(AddressCommandsTest, ModifyReKeysTheNameAndKeepsTheCompanyIndexInStep) {
  int32_t id = Command("Entry", {{"LastName", "Smith"}}).AsInteger();
  const std::string rid = std::to_string(id);
  // A company set on a card without one files it under the company.
  Command("Modify", {{"CID", "19"}, {"RID", rid}, {"LastName", "Baker"}, {"Company", "Acme"}});
  EXPECT_EQ(Group("Cards", 19), std::vector<std::string>{});
  EXPECT_EQ(Group("Cards", 2), std::vector<std::string>{"Baker"});
  EXPECT_EQ(Group("Companies", 1), std::vector<std::string>{"Baker"});
  // Found through the company index, renamed company: re-keyed.
  Command("Modify",
          {{"Com", "1"}, {"CID", "1"}, {"RID", rid}, {"LastName", "Baker"}, {"Company", "Omega"}});
  EXPECT_EQ(Group("Companies", 1), std::vector<std::string>{});
  EXPECT_EQ(Group("Companies", 15), std::vector<std::string>{"Baker"});
  // Cleared company: out of the company index.
  Command("Modify", {{"CID", "2"}, {"RID", rid}, {"LastName", "Baker"}});
  EXPECT_EQ(Group("Companies", 15), std::vector<std::string>{});
  EXPECT_EQ(CardProperty(id, "Company"), "");
}

TEST_F(AddressCommandsTest, BadCardRequestsChangeNothing) {
  int32_t id = Command("Entry", {{"LastName", "Smith"}, {"Mail", "s@example.com"}}).AsInteger();
  const std::string rid = std::to_string(id);
  struct Case {
    const char* what;
    const char* command;
    Params params;
    const char* key;
  };
  const Case cases[] = {
      {"blank last name", "Entry", {{"FirstName", "Ann"}}, "ErrorNecessary"},
      {"blank last name in a change", "Modify", {{"CID", "19"}, {"RID", rid}}, "ErrorNecessary"},
      {"wrong letter group",
       "Modify",
       {{"CID", "1"}, {"RID", rid}, {"LastName", "X"}},
       "ErrorObjectNotFound"},
      {"unknown card", "Delete", {{"CID", "19"}, {"RID", "999"}}, "ErrorObjectNotFound"},
      {"no company index entry",
       "Delete",
       {{"Com", "1"}, {"CID", "19"}, {"RID", rid}},
       "ErrorObjectNotFound"},
      {"personal book, nobody logged in",
       "Entry",
       {{"UID", "1"}, {"LastName", "Ann"}},
       "ErrorNotLogin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyOf(c.command, c.params), c.key) << c.what;
  }
  EXPECT_EQ(Group("Cards", 19), std::vector<std::string>{"Smith"});
  EXPECT_EQ(Group("Cards", 1), std::vector<std::string>{});
  EXPECT_EQ(Group("Cards", 27), std::vector<std::string>{});
  EXPECT_EQ(CardProperty(id, "Mail"), "s@example.com");
}

TEST_F(AddressCommandsTest, MandatoryFixedFieldsAndItemsApplyToTheirBook) {
  int32_t ann = AddUser("Ann", "pa");
  std::string cookie = testing::LoginCookie(base_, ann, "pa");
  Command("ItemFixed", {{"Item", "Mail"}, {"Necessary", "1"}});
  EXPECT_EQ(KeyOf("Entry", {{"LastName", "Smith"}}), "ErrorNecessary");
  EXPECT_EQ(KeyOf("Entry", {{"UID", ""}, {"LastName", "Smith"}}, {}, cookie), "");
  EXPECT_EQ(KeyOf("Entry", {{"LastName", "Smith"}, {"Mail", "s@example.com"}}), "");
  int32_t phone = Command("ItemAdd", {{"Name", "Phone"}, {"Necessary", "1"}}).AsInteger();
  const std::string item = std::to_string(phone);
  EXPECT_EQ(KeyOf("Entry", {{"LastName", "Jones"}, {"Mail", "j@example.com"}}), "ErrorNecessary");
  int32_t id =
      Command("Entry", {{"LastName", "Jones"}, {"Mail", "j@example.com"}, {item, "555-0100"}})
          .AsInteger();
  Inspect([&](SystemObject& s) {
    Record* card = s.databases().Module("Address")->Load(id)->As<Record>();
    EXPECT_EQ(card->GetField(phone).ToText(), "555-0100");
  });
  // The item list of personal books is a list of its own: the shared item is not asked for.
  EXPECT_EQ(KeyOf("Entry", {{"UID", ""}, {"LastName", "Jones"}}, {}, cookie), "");
  EXPECT_EQ(KeyOf("ItemFixed", {{"Necessary", "1"}}), "ErrorValue");
  EXPECT_EQ(KeyOf("ItemFixed", {{"Item", "Cards"}, {"Necessary", "1"}}), "ErrorValue");
  EXPECT_EQ(KeyOf("ItemAdd", {{"Necessary", "1"}}), "ErrorNecessary");
  EXPECT_EQ(KeyOf("ItemModify", {{"ID", "9999"}, {"Name", "X"}}), "ErrorObjectNotFound");
  EXPECT_EQ(KeyOf("ItemDelete", {{"ID", "9999"}}), "ErrorObjectNotFound");
}

TEST_F(AddressCommandsTest, ItemDefinitionsAndDeleteAllAreTheAdministratorsOnly) {
  int32_t item = Command("ItemAdd", {{"Name", "Phone"}}).AsInteger();
  Command("Entry", {{"LastName", "Smith"}, {"Company", "Acme"}});
  SetAdminPassword();
  const std::string id = std::to_string(item);
  const std::pair<const char*, Params> attempts[] = {
      {"ItemAdd", {{"Name", "Fax"}}},
      {"ItemModify", {{"ID", id}, {"Name", "Renamed"}}},
      {"ItemDelete", {{"ID", id}}},
      {"ItemFixed", {{"Item", "Mail"}, {"Necessary", "1"}}},
      {"DeleteAll", {}},
  };
  for (const auto& [command, params] : attempts) {
    EXPECT_EQ(KeyOf(command, params), "LoginAdmin") << command;
  }
  Inspect([&](SystemObject& s) {
    PersistentItem* root = s.FindTopLevel("Address");
    ListInterface* items = root->GetObject("Items")->As<ListInterface>();
    EXPECT_EQ(items->GetCount(), 1);
    EXPECT_EQ(items->Get(item)->GetProperty("Name").ToText(), "Phone");
    EXPECT_EQ(root->GetProperty("Mail").AsInteger(), 0);
  });
  EXPECT_EQ(Group("Cards", 19), std::vector<std::string>{"Smith"});
}

TEST_F(AddressCommandsTest, DeleteAndDeleteAllEmptyBothIndexes) {
  int32_t id = Command("Entry", {{"LastName", "Smith"}, {"Company", "Acme"}}).AsInteger();
  Command("Entry", {{"LastName", "Sato"}, {"Company", "Acme"}});
  Command("Delete", {{"CID", "19"}, {"RID", std::to_string(id)}});
  EXPECT_EQ(Group("Cards", 19), std::vector<std::string>{"Sato"});
  EXPECT_EQ(Group("Companies", 1), std::vector<std::string>{"Sato"});
  EXPECT_EQ(CardProperty(id, "Name"), "(none)");
  Command("DeleteAll", {{"UID", "1"}});
  EXPECT_EQ(Group("Cards", 19), std::vector<std::string>{});
  EXPECT_EQ(Group("Companies", 1), std::vector<std::string>{});
}

TEST_F(AddressCommandsTest, APersonalBookIsOnlyEverItsOwners) {
  int32_t ann = AddUser("Ann", "pa");
  int32_t bob = AddUser("Bob", "pb");
  std::string ann_cookie = testing::LoginCookie(base_, ann, "pa");
  std::string bob_cookie = testing::LoginCookie(base_, bob, "pb");
  int32_t card =
      Command("Entry", {{"UID", std::to_string(ann)}, {"LastName", "Private"}}, {}, ann_cookie)
          .AsInteger();
  const std::string rid = std::to_string(card);
  // Bob names Ann's card and even Ann's user id: he reaches only his own book, which has none.
  EXPECT_EQ(
      KeyOf("Delete", {{"UID", std::to_string(ann)}, {"CID", "16"}, {"RID", rid}}, {}, bob_cookie),
      "ErrorObjectNotFound");
  Command("Entry", {{"UID", ""}, {"LastName", "Mine"}}, {}, bob_cookie);
  EXPECT_EQ(KeyOf("Modify", {{"UID", ""}, {"CID", "16"}, {"RID", rid}, {"LastName", "Taken"}}, {},
                  bob_cookie),
            "ErrorObjectNotFound");
  // The shared book does not hold it either.
  EXPECT_EQ(KeyOf("Delete", {{"CID", "16"}, {"RID", rid}}), "ErrorObjectNotFound");
  Inspect(
      [&](SystemObject& s) {
        PersistentItem* user = s.current_user();
        auto* cards = user->GetObject("Address")->GetObject("Cards")->As<MapInterface>();
        PersistentItem* page = cards->GetItem(16);
        ASSERT_EQ(page->As<ListInterface>()->GetCount(), 1);
        EXPECT_EQ(page->As<ListInterface>()->GetHead()->GetProperty("LastName").ToText(),
                  "Private");
      },
      ann_cookie);
  // Ann changes her own card.
  EXPECT_EQ(KeyOf("Modify", {{"UID", ""}, {"CID", "16"}, {"RID", rid}, {"LastName", "Public"}}, {},
                  ann_cookie),
            "");
}

TEST_F(AddressCommandsTest, ItemViewStoresTheUsersListSettings) {
  int32_t shared = Command("ItemAdd", {{"Name", "Phone"}}).AsInteger();
  int32_t ann = AddUser("Ann", "pa");
  std::string cookie = testing::LoginCookie(base_, ann, "pa");
  EXPECT_EQ(KeyOf("ItemView", {{"Lines", "20"}}), "ErrorNotLogin");
  Command("ItemView",
          {{"Lines", "20"},
           {"Com", "1"},
           {"Mail", "1"},
           {"MailPersonal", "0"},
           {std::to_string(shared), "1"}},
          {}, cookie);
  Inspect(
      [&](SystemObject& s) {
        PersistentItem* settings = s.current_user()->GetObject("Address");
        EXPECT_EQ(settings->GetProperty("Lines").AsInteger(), 20);
        EXPECT_EQ(settings->GetProperty("Com").AsInteger(), 1);
        Record* view = settings->GetObject("View")->As<Record>();
        EXPECT_EQ(view->GetProperty("Mail").AsInteger(), 1);
        EXPECT_EQ(view->GetField(shared).AsInteger(), 1);
        EXPECT_EQ(settings->GetObject("ViewPersonal")->GetProperty("Mail").ToText(), "0");
      },
      cookie);
}

TEST_F(AddressCommandsTest, ImportMakesWholeCardsAndReportsTheLinesItLeftOut) {
  int32_t staff = Run("Common", "GroupAdd", {{"Name", "Staff"}}).AsInteger();
  int32_t phone = Command("ItemAdd", {{"Name", "Phone"}}).AsInteger();
  // Shift_JIS: a Japanese last name (Yamada), a company with a quoted comma, a line with only
  // a last name, a blank line, a line without last name, a broken two-byte character, and a
  // line with more fields than the book has columns.
  const std::string csv =
      "\x8e\x52\x93\x63,Taro,,\"Acme, Inc.\",t@example.com,555-0100,Staff\r\n"
      "Solo\r\n"
      "\r\n"
      ",Nobody,,,\r\n"
      "Broken\x82,,,\r\n"
      "Wide,a,b,c,d,e,f,g,h\r\n"
      "Last,Line\n";
  {
    RequestRun run(base_, {}, {{"Address", "cards.csv", "text/csv", csv}});
    EXPECT_EQ(run.system().RunCommand("Address", "Import").AsInteger(), 3);
    EXPECT_EQ(run.system().parameters().Get("ImportSkipped").ToText(), "4,5,6");
    run.system().Commit();
  }
  EXPECT_EQ(Group("Cards", 27), std::vector<std::string>{"\x8e\x52\x93\x63"});
  EXPECT_EQ(Group("Cards", 19), std::vector<std::string>{"Solo"});
  EXPECT_EQ(Group("Cards", 12), std::vector<std::string>{"Last"});
  EXPECT_EQ(Group("Cards", 2), std::vector<std::string>{});
  EXPECT_EQ(Group("Cards", 23), std::vector<std::string>{});
  EXPECT_EQ(Group("Companies", 1), std::vector<std::string>{"\x8e\x52\x93\x63"});
  Inspect([&](SystemObject& s) {
    ListInterface* page = SharedIndex(s, "Cards")->GetItem(27)->As<ListInterface>();
    PersistentItem* card = page->GetHead();
    EXPECT_EQ(card->GetProperty("Company").ToText(), "Acme, Inc.");
    EXPECT_EQ(card->GetProperty("Mail").ToText(), "t@example.com");
    EXPECT_EQ(card->As<Record>()->GetField(phone).ToText(), "555-0100");
    EXPECT_EQ(card->GetProperty("GID").AsInteger(), staff);
    // A line with only a last name sets the last name and the time stamp, nothing else.
    PersistentItem* solo = SharedIndex(s, "Cards")->GetItem(19)->As<ListInterface>()->GetHead();
    EXPECT_TRUE(solo->GetProperty("FirstName").IsEmpty());
    EXPECT_TRUE(solo->GetProperty("Mail").IsEmpty());
    EXPECT_FALSE(solo->GetProperty("TimeStamp").IsEmpty());
  });
}

TEST_F(AddressCommandsTest, ABinaryImportFileIsRefusedWhole) {
  const std::string binary = std::string("Smith,John\r\n\x00\x01\x02\xff", 16);
  EXPECT_EQ(KeyOf("Import", {}, {{"Address", "cards.xls", "application/octet-stream", binary}}),
            "AddressErrorImportFile");
  EXPECT_EQ(Group("Cards", 19), std::vector<std::string>{});
  // Without a file of that field name nothing happens.
  EXPECT_EQ(KeyOf("Import", {}, {{"Other", "cards.csv", "text/csv", "Smith\r\n"}}), "");
  EXPECT_EQ(Group("Cards", 19), std::vector<std::string>{});
}

// ---- the word index ----

// The word index of a book holder (the shared root or a user's "Address").
AddressWords* WordsOf(PersistentItem* holder) {
  PersistentItem* words = holder != nullptr ? holder->GetObject("Words") : nullptr;
  return dynamic_cast<AddressWords*>(words);
}

// Every (key, card id) entry of a map, in order.
std::vector<std::pair<std::string, int32_t>> EntriesOf(KeyedMap* map) {
  std::vector<std::pair<std::string, int32_t>> entries;
  MapCursor c(map);
  for (bool ok = c.SeekFirst(); ok; ok = c.Next()) {
    entries.emplace_back(c.key().ToText(), c.id());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The entries a word index of the cards in `cards` must hold: each card's keys.
std::vector<std::pair<std::string, int32_t>> ExpectedEntries(Database* db, KeyedMap* cards) {
  std::vector<std::pair<std::string, int32_t>> entries;
  MapCursor c(cards);
  for (bool ok = c.SeekFirst(); ok; ok = c.Next()) {
    for (const std::string& key : CardWordKeys(db->Load(c.id()))) entries.emplace_back(key, c.id());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The display names a search of `words` finds, in its order.
std::vector<std::string> Found(AddressWords* words, const std::string& text,
                               const Params& settings = {}) {
  AddressSearch search(words);
  search.SetValue("SearchText", Value::String(text));
  for (const auto& [name, value] : settings) search.SetValue(name, Value::String(value));
  std::vector<std::string> names;
  for (int32_t id : search.ids())
    names.push_back(words->database()->Load(id)->GetProperty("Name").ToText());
  return names;
}

// What a search must find: every card of `cards` whose name, company or mail matches; nothing
// for a text without a word to look up.
std::vector<std::string> Scanned(Database* db, KeyedMap* cards, const std::string& text) {
  std::vector<std::string> names;
  if (WordLookupsOf(text).empty()) return names;
  MapCursor c(cards);
  for (bool ok = c.SeekFirst(); ok; ok = c.Next()) {
    PersistentItem* card = db->Load(c.id());
    for (const char* field : {"Name", "Company", "Mail"}) {
      if (MatchesAtWordStart(card->GetProperty(field).ToText(), text)) {
        names.push_back(card->GetProperty("Name").ToText());
        break;
      }
    }
  }
  return names;  // the name index's order, which the search keeps
}

TEST_F(AddressCommandsTest, TheWordIndexStaysExactThroughEveryChangeAndFindsWhatAScanFinds) {
  const std::string yamada = "\x8e\x52\x93\x63";  // Shift_JIS
  const std::string taro = "\x91\xbe\x98\x59";
  int32_t smith = Command("Entry", {{"LastName", "Smith"},
                                    {"FirstName", "Ann"},
                                    {"Mail", "ann@example.com"},
                                    {"Company", "Acme"}})
                      .AsInteger();
  int32_t smythe =
      Command("Entry", {{"LastName", "Smythe"}, {"Mail", "bob@smythe.org"}}).AsInteger();
  Command("Entry", {{"LastName", yamada}, {"FirstName", taro}, {"Company", "NTT" + yamada}});
  Command("Import", {},
          {{"Address", "more.csv", "text/csv",
            "Baker,Carl,,Smith Tools,carl@tools.example\r\n"
            "\x82\xa0Kana\r\n"
            ",skipped\r\n"}});
  const std::vector<std::string> queries = {"smith",       "sm",    "Smith, A", "ann@", "@example",
                                            "example.com", "tools", "mith",     yamada, "\x93\x63",
                                            "NTT",         "kana",  "zzz",      "@"};
  auto check = [&](const std::string& when) {
    Inspect([&](SystemObject& s) {
      PersistentItem* root = s.FindTopLevel("Address");
      AddressWords* words = WordsOf(root);
      ASSERT_NE(words, nullptr) << when;
      auto* cards = dynamic_cast<KeyedMap*>(root->GetObject("Cards"));
      Database* db = s.databases().Module("Address");
      EXPECT_EQ(EntriesOf(words), ExpectedEntries(db, cards)) << when;
      for (const std::string& q : queries) {
        EXPECT_EQ(Found(words, q), Scanned(db, cards, q)) << when << ": " << q;
      }
    });
  };
  check("after entries and an import");
  Command("Modify", {{"CID", "19"},
                     {"RID", std::to_string(smith)},
                     {"LastName", "Smithers"},
                     {"Mail", "ann@other.net"}});
  check("after a change of name, mail and company");
  Command("Delete", {{"CID", "19"}, {"RID", std::to_string(smythe)}});
  check("after a delete");
  // A refused change leaves the index as it was.
  EXPECT_EQ(KeyOf("Modify", {{"CID", "19"},
                             {"RID", std::to_string(smith)},
                             {"LastName", ""},
                             {"Mail", "new@words.example"}}),
            "ErrorNecessary");
  check("after a refused change");
  Command("DeleteAll", {});
  Inspect(
      [&](SystemObject& s) { EXPECT_TRUE(EntriesOf(WordsOf(s.FindTopLevel("Address"))).empty()); });
}

TEST_F(AddressCommandsTest, ASearchPagesOrdersAndFiltersWhatItFinds) {
  for (const char* last : {"Dunn", "Adams", "Clark", "Baker"}) {
    Command("Entry",
            {{"LastName", last},
             {"Company", std::string("Team ") + (last[0] == 'A' || last[0] == 'B' ? "Z" : "Y")},
             {"GID", last[0] == 'C' ? "7" : "0"}});
  }
  Inspect([&](SystemObject& s) {
    AddressWords* words = WordsOf(s.FindTopLevel("Address"));
    using V = std::vector<std::string>;
    EXPECT_EQ(Found(words, "team"), (V{"Adams,  ", "Baker,  ", "Clark,  ", "Dunn,  "}));
    EXPECT_EQ(Found(words, "team", {{"Com", "1"}}),
              (V{"Clark,  ", "Dunn,  ", "Adams,  ", "Baker,  "}));
    EXPECT_EQ(Found(words, "team", {{"GID", "7"}}), (V{"Clark,  "}));
    EXPECT_EQ(Found(words, "team", {{"First", "1"}, {"Rows", "2"}}), (V{"Baker,  ", "Clark,  "}));
    AddressSearch page(words);
    page.SetValue("SearchText", Value::String("team"));
    page.SetValue("First", Value::Integer(2));
    page.SetValue("Rows", Value::Integer(1));
    EXPECT_EQ(page.GetProperty("Prev").AsInteger(), 1);
    EXPECT_EQ(page.GetProperty("Next").AsInteger(), 3);
    EXPECT_EQ(page.GetProperty("Found").AsInteger(), 4);
    EXPECT_TRUE(page.GetProperty("Limited").IsEmpty());
    // "SearchNum" bounds the cards read, and says so.
    AddressSearch bounded(words);
    bounded.SetValue("SearchText", Value::String("team"));
    bounded.SetValue("SearchNum", Value::Integer(3));
    EXPECT_EQ(bounded.ids().size(), 3u);
    EXPECT_EQ(bounded.cards_read(), 3);
    EXPECT_EQ(bounded.GetProperty("Limited").AsInteger(), 1);
    // A selective word is looked up instead of one every card has.
    AddressSearch narrow(words);
    narrow.SetValue("SearchText", Value::String("Team Y"));
    EXPECT_EQ(narrow.ids().size(), 2u);
    EXPECT_EQ(narrow.cards_read(), 2);
  });
}

TEST_F(AddressCommandsTest, APersonalBookHasItsOwnWordIndex) {
  int32_t ann = AddUser("Ann", "pa");
  std::string cookie = testing::LoginCookie(base_, ann, "pa");
  Command("Entry", {{"UID", ""}, {"LastName", "Private"}, {"Mail", "p@home.example"}}, {}, cookie);
  Inspect(
      [&](SystemObject& s) {
        EXPECT_EQ(Found(WordsOf(s.current_user()->GetObject("Address")), "home"),
                  std::vector<std::string>{"Private,  "});
        EXPECT_TRUE(Found(WordsOf(s.FindTopLevel("Address")), "home").empty());
      },
      cookie);
}

}  // namespace
}  // namespace nimbex
