// The "Address" commands in-process on a site made by InitializeSite: cards in the shared and
// personal books, the company index, mandatory fields, item definitions and their
// administrator check, list settings and the import.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/site_init.h"
#include "common/request_run.h"
#include "common/test_files.h"
#include "common/thrown_key.h"
#include "modules/address/address_index.h"
#include "odb/collection_interfaces.h"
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

}  // namespace
}  // namespace nimbex
