// The comma-separated imports of groups, users and links, on a fresh database: each line
// as documented or skipped, and malformed files that still import what they can.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/passwords.h"
#include "base/error_key.h"
#include "common/test_files.h"
#include "crypto/md5.h"
#include "modules/admin/user_admin.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/name_index.h"
#include "odb/object.h"

namespace nimbex {
namespace {

using Names = std::vector<std::string>;

class UserImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Create(dir_.File("nimbex.odb"), kModeReadWrite));
    users_ = db_.NewItem("Users");
    groups_ = db_.NewItem("Groups");
    links_ = db_.NewItem("List");
    ASSERT_TRUE(db_.SetObject("Users", users_) && db_.SetObject("Groups", groups_) &&
                db_.SetObject("Links", links_));
  }

  static std::vector<PersistentItem*> Members(PersistentItem* list_item) {
    std::vector<PersistentItem*> members;
    ListInterface* list = list_item->As<ListInterface>();
    for (auto it = list->Iterate(); it->HasNext();) members.push_back(list->Get(it->Next()));
    return members;
  }
  static Names NamesOf(const std::vector<PersistentItem*>& items) {
    Names names;
    for (PersistentItem* item : items) names.push_back(item->GetProperty("Name").ToText());
    return names;
  }
  static Names RelatedNames(PersistentItem* object, const char* relation) {
    PersistentItem* other = object->As<Object>()->GetRelation(relation);
    if (other == nullptr) return {};
    if (other->As<ListInterface>() == nullptr) return {other->GetProperty("Name").ToText()};
    return NamesOf(Members(other));
  }
  PersistentItem* User(size_t i) { return Members(users_).at(i); }
  PersistentItem* Group(size_t i) { return Members(groups_).at(i); }

  void TearDown() override { db_.Close(); }

  testing::TempDir dir_;
  Database db_;
  PersistentItem* users_ = nullptr;
  PersistentItem* groups_ = nullptr;
  PersistentItem* links_ = nullptr;
};

TEST_F(UserImportTest, GroupLinesByIdByNameAndWithAnEmptyFirstField) {
  ImportCounts first = ImportGroups(groups_, "Sales,sales@example.com,http://s,03-1,03-2\n");
  EXPECT_EQ(first.created, 1);
  std::string id = std::to_string(Group(0)->Id());
  ImportCounts counts = ImportGroups(groups_,
                                     id + ",Sales East,east@example.com\r\n"  // update by id
                                          "424242,Made By Id\r\n"           // unknown id: new group
                                          ",Without Id,m\r\n"               // empty first field
                                          "77\r\n"                          // digits alone: skipped
                                          ",\r\n"                           // nothing: skipped
                                          "\r\n"                            // blank line: skipped
                                          "\"Kanda, Tokyo\",\"a,b\"\r\n");  // quoted commas
  EXPECT_EQ(counts.created, 3);
  EXPECT_EQ(counts.updated, 1);
  EXPECT_EQ(counts.skipped, 3);
  EXPECT_EQ(NamesOf(Members(groups_)),
            (Names{"Sales East", "Made By Id", "Without Id", "Kanda, Tokyo"}));
  // The fields the line does not reach are removed.
  EXPECT_EQ(Group(0)->GetProperty("Mail").ToText(), "east@example.com");
  EXPECT_TRUE(Group(0)->GetProperty("URL").IsEmpty());
  EXPECT_TRUE(Group(0)->GetProperty("Fax").IsEmpty());
  EXPECT_EQ(Group(3)->GetProperty("Mail").ToText(), "a,b");
  // Every new group can take members.
  for (PersistentItem* g : Members(groups_)) {
    EXPECT_NE(g->As<Object>()->GetRelation("Users", kRelationManyToMany), nullptr);
  }
}

TEST_F(UserImportTest, UserLinesSetPasswordsMainGroupsAndMemberships) {
  ImportGroups(groups_, "Sales\n");
  ImportCounts counts =
      ImportUsers(users_, groups_,
                  "Ann,ann@example.com,http://a,111,secret, Sales ,Staff, ,Board\n"
                  "Bob,,,,*\n"
                  "Cy,c@example.com\n");
  EXPECT_EQ(counts.created, 3);
  PersistentItem* ann = User(0);
  EXPECT_TRUE(VerifyUserPassword(ann, "secret"));
  EXPECT_EQ(RelatedNames(ann, "Group"), Names{"Sales"}) << "the existing group, trimmed";
  EXPECT_EQ(RelatedNames(ann, "Groups"), (Names{"Staff", "Board"}));
  EXPECT_EQ(NamesOf(Members(groups_)), (Names{"Sales", "Staff", "Board"}));
  EXPECT_EQ(RelatedNames(Group(1), "Users"), Names{"Ann"}) << "both sides";
  EXPECT_EQ(UserDigest(User(1)), "");
  EXPECT_TRUE(User(2)->GetProperty("URL").IsEmpty());

  std::string ann_id = std::to_string(ann->Id());
  ImportUsers(users_, groups_,
              ann_id + ",Ann A.,ann@example.com,,,*\n");  // "*": keeps; no group field
  EXPECT_EQ(ann->GetProperty("Name").ToText(), "Ann A.");
  EXPECT_TRUE(VerifyUserPassword(ann, "secret"));
  EXPECT_EQ(RelatedNames(ann, "Groups"), (Names{"Staff", "Board"})) << "memberships stay";

  ImportUsers(users_, groups_, ann_id + ",Ann,a,u,t\n");  // no password field: removed
  EXPECT_EQ(UserDigest(ann), "");

  ImportUsers(users_, groups_, ann_id + ",Ann,a,u,t,*,,\n");  // empty main group, no groups
  EXPECT_TRUE(RelatedNames(ann, "Group").empty());
  EXPECT_TRUE(RelatedNames(ann, "Groups").empty());
  EXPECT_TRUE(RelatedNames(Group(1), "Users").empty());
  EXPECT_TRUE(RelatedNames(Group(0), "Tops").empty());

  ImportUsers(users_, groups_, ann_id + ",Ann,a,u,t,*,New Team\n");
  EXPECT_EQ(RelatedNames(ann, "Group"), Names{"New Team"}) << "a missing main group is made";
}

TEST_F(UserImportTest, BadLinesAreSkippedAndTheRestOfTheFileImports) {
  const std::string long_password(65, 'p');
  // Shift_JIS: Yamada (8E 52 93 63), Tanaka, and Sales (89 63 8B C6).
  const std::string yamada = "\x8e\x52\x93\x63";
  const std::string tanaka = "\x93\x63\x92\x86";
  const std::string text =
      "First\n"
      "Toolong,,,," +
      long_password +
      "\n"                  // refused password
      "Bin\x01ary,,\n"      // a control byte
      "\"Two\nlines\",x\n"  // a line break in a name
      "," +
      yamada + ",y@example.com\r\n" + tanaka +
      "\\x,,,,pw,\x89\x63\x8b\xc6\n"
      "Last\n"
      "\"Open quote,never closed\nrest";  // runs to the end: one field
  ImportCounts counts = ImportUsers(users_, groups_, text);
  EXPECT_EQ(counts.skipped, 4);
  EXPECT_EQ(NamesOf(Members(users_)), (Names{"First", yamada, tanaka + "\\x", "Last"}));
  EXPECT_EQ(User(1)->GetProperty("Mail").ToText(), "y@example.com");
  EXPECT_EQ(RelatedNames(User(2), "Group"), Names{"\x89\x63\x8b\xc6"}) << "Shift_JIS bytes kept";
}

TEST_F(UserImportTest, AFileOfAnotherKindChangesNothing) {
  ImportUsers(users_, groups_, "Ann,ann@example.com,,,pw\n");
  std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 21);
  ImportCounts counts = ImportUsers(users_, groups_, png);
  EXPECT_EQ(counts.created + counts.updated, 0);
  EXPECT_EQ(NamesOf(Members(users_)), Names{"Ann"});
  counts = ImportGroups(groups_, std::string("\0\0\0", 3));
  EXPECT_EQ(counts.created, 0);
}

TEST_F(UserImportTest, LinksNeedANameAndAnAddressAndAreNotDuplicated) {
  ImportCounts counts = ImportLinks(links_,
                                    "Home,http://example.com/\n"
                                    "Home,http://example.com/\n"  // exact duplicate
                                    "home,http://example.com/\n"  // differs in case
                                    "Only a name\n"
                                    ",http://nameless/\n"
                                    "\"Search, fast\",http://search.example/?q=a&b=c,extra\r\n");
  EXPECT_EQ(counts.created, 3);
  EXPECT_EQ(counts.skipped, 3);
  auto links = Members(links_);
  EXPECT_EQ(NamesOf(links), (Names{"Home", "home", "Search, fast"}));
  EXPECT_EQ(links[2]->GetProperty("URL").ToText(), "http://search.example/?q=a&b=c");
  EXPECT_EQ(ImportLinks(links_, "Home,http://example.com/\n").created, 0);
}

TEST_F(UserImportTest, LinksOnlyTakeAddressesThatAreSafeInAnHref) {
  ImportCounts counts = ImportLinks(links_,
                                    "Script,javascript:alert(1)\n"
                                    "Mixed case,JaVaScRiPt:alert(1)\n"
                                    "Data,data:text/html;base64,PHNjcmlwdD4=\n"
                                    "Secure,HTTPS://example.com/\n"
                                    "Mail,mailto:desk@example.com\n"
                                    "Files,ftp://files.example.com/\n"
                                    "Relative,nimbex.exe?page=Top&x=a:b\n"
                                    // Spelled so that a browser reads "javascript:".
                                    "Entity,javascript&colon;alert(1)\n"
                                    "Hex,&#x6A;avascript:alert(2)\n"
                                    "Tab,java&#9;script:alert(3)\n");
  EXPECT_EQ(counts.created, 4);
  EXPECT_EQ(counts.skipped, 6);
  EXPECT_EQ(NamesOf(Members(links_)), (Names{"Secure", "Mail", "Files", "Relative"}));
}

// An import names groups: they are found through the groups' name index, so the import
// reads only the groups it names, however many the site has.
TEST_F(UserImportTest, GroupsNamedByALineAreLookedUpByIndexNotByReadingEveryGroup) {
  constexpr int kGroups = 2000;
  for (int i = 0; i < kGroups; ++i) {
    PersistentItem* group = NewGroupOrThrow(groups_);
    ASSERT_TRUE(group->SetValue("Name", Value::String("Team " + std::to_string(i))));
  }
  ASSERT_EQ(BuildMissingNameIndexes(db_), (Names{"UserNames", "GroupNames", "UserMails"}));
  ASSERT_TRUE(db_.Commit());
  db_.Close();
  ASSERT_TRUE(db_.Open(dir_.File("nimbex.odb"), kModeReadWrite));
  users_ = db_.GetObject("Users");
  groups_ = db_.GetObject("Groups");
  const int64_t loaded_before = db_.items_loaded();

  ImportCounts counts =
      ImportUsers(users_, groups_, "Ann,,,,pw,Team 1999,Team 7,New Team,Team 1999\n");
  EXPECT_EQ(counts.created, 1);
  // The tree of 2000 names is a few nodes deep; a scan would read all 2000 groups.
  EXPECT_LT(db_.items_loaded() - loaded_before, 40);
  PersistentItem* ann = NameIndexOf(users_)->Find("Ann");
  ASSERT_NE(ann, nullptr);
  EXPECT_EQ(RelatedNames(ann, "Group"), Names{"Team 1999"});
  EXPECT_EQ(RelatedNames(ann, "Groups"), (Names{"Team 7", "New Team", "Team 1999"}));
  EXPECT_EQ(NameIndexOf(groups_)->Find("New Team")->Id(), Group(kGroups)->Id());
  EXPECT_EQ(CheckNameIndexes(db_), Names{});
}

// Renames through an import move the index entry; equal names find the oldest group.
TEST_F(UserImportTest, ImportsKeepTheNameIndexesInStep) {
  ASSERT_TRUE(BuildMissingNameIndexes(db_).size() == 3);
  ImportGroups(groups_, "Sales\nSales\nSupport\n");
  const std::string first = std::to_string(Group(0)->Id());
  const std::string second = std::to_string(Group(1)->Id());
  EXPECT_EQ(FindGroupByName(groups_, "Sales"), Group(0));
  ImportGroups(groups_, first + ",Field Sales\n");
  EXPECT_EQ(FindGroupByName(groups_, "Sales"), Group(1));
  EXPECT_EQ(FindGroupByName(groups_, "Field Sales"), Group(0));
  ImportGroups(groups_, second + ",Field Sales\n");
  EXPECT_EQ(FindGroupByName(groups_, "Field Sales"), Group(0));
  EXPECT_EQ(FindGroupByName(groups_, "Sales"), nullptr);

  ImportUsers(users_, groups_, "Ann,,,,pw,Support\nBob,,,,pw\n");
  ImportUsers(users_, groups_, std::to_string(User(0)->Id()) + ",Anna,,,,*\n");
  EXPECT_EQ(NameIndexOf(users_)->Find("Ann"), nullptr);
  EXPECT_EQ(NameIndexOf(users_)->Find("Anna"), User(0));
  EXPECT_EQ(CheckNameIndexes(db_), Names{});
}

// An import files each user under the address, in any case, and leaves out a line whose
// address another user has; a changed address moves the entry.
TEST_F(UserImportTest, ImportsKeepTheMailIndexAndLeaveOutATakenAddress) {
  ASSERT_EQ(BuildMissingNameIndexes(db_).size(), 3u);
  ImportCounts first = ImportUsers(users_, groups_,
                                   "Ann,Ann@Example.com\n"
                                   "Bob, bob@example.com \n"
                                   "Cy,ANN@example.COM\n"
                                   "Di\n");
  EXPECT_EQ(first.created, 3);
  EXPECT_EQ(first.SkippedText(), "line 3: the mail address is another user's");
  NameIndex* mails = dynamic_cast<NameIndex*>(db_.GetObject("UserMails"));
  ASSERT_NE(mails, nullptr);
  EXPECT_EQ(mails->Find("ann@example.com"), User(0));
  EXPECT_EQ(mails->Find("bob@example.com"), User(1));
  EXPECT_EQ(CheckNameIndexes(db_), Names{});

  // Ann's own address in another case is still hers; Bob moves to a new one, and Di may
  // then take his old one.
  const std::string ann = std::to_string(User(0)->Id()), bob = std::to_string(User(1)->Id()),
                    di = std::to_string(User(2)->Id());
  ImportCounts second =
      ImportUsers(users_, groups_,
                  ann + ",Ann,ANN@example.com,,,*\n" + bob + ",Bob,robert@example.com,,,*\n" + di +
                      ",Di,Bob@Example.com,,,*\n");
  EXPECT_EQ(second.updated, 3);
  EXPECT_EQ(second.skipped, 0) << second.SkippedText();
  EXPECT_EQ(mails->Find("ann@example.com"), User(0));
  EXPECT_EQ(mails->Find("robert@example.com"), User(1));
  EXPECT_EQ(mails->Find("bob@example.com"), User(2));
  EXPECT_EQ(mails->count(), 3);
  EXPECT_EQ(CheckNameIndexes(db_), Names{});
}

// The check names each kind of disagreement, and a missing index is built from its list.
TEST_F(UserImportTest, TheIndexCheckFindsWhatDisagreesWithTheLists) {
  // Made without the helpers that keep the indexes, as on a site older than they are.
  for (const char* name : {"Sales", "Support"}) {
    ASSERT_TRUE(NewGroupOrThrow(groups_)->SetValue("Name", Value::String(name)));
  }
  ASSERT_TRUE(NewUserOrThrow(users_)->SetValue("Name", Value::String("Ann")));
  EXPECT_EQ(CheckNameIndexes(db_), (Names{"UserNames is missing (nimbexctl init builds it)",
                                          "GroupNames is missing (nimbexctl init builds it)",
                                          "UserMails is missing (nimbexctl init builds it)"}));
  ASSERT_EQ(BuildMissingNameIndexes(db_).size(), 3u);
  EXPECT_EQ(BuildMissingNameIndexes(db_), Names{});
  EXPECT_EQ(CheckNameIndexes(db_), Names{});
  EXPECT_EQ(FindGroupByName(groups_, "Support"), Group(1));

  const std::string sales = std::to_string(Group(0)->Id());
  ASSERT_TRUE(Group(0)->SetValue("Name", Value::String("Renamed")));  // behind the index
  NameIndex* users = NameIndexOf(users_);
  ASSERT_TRUE(users->Remove(Value::String("Ann"), User(0)->Id()));
  ASSERT_TRUE(User(0)->SetValue("Mail", Value::String("ann@example.com")));  // behind it too
  const std::string ann = std::to_string(User(0)->Id());
  EXPECT_EQ(
      CheckNameIndexes(db_),
      (Names{"UserNames: " + ann + " is not indexed", "UserNames holds 0 entries for 1 members",
             "GroupNames: " + sales + " is under \"Sales\" but has \"Renamed\"",
             "GroupNames: " + sales + " is not indexed", "UserMails: " + ann + " is not indexed",
             "UserMails holds 0 entries for 1 members"}));
}

}  // namespace
}  // namespace nimbex

namespace nimbex {
namespace {

// The report names each skipped line and why; a line read around a stray quote is skipped
// whole rather than stored as a half-read name.
TEST_F(UserImportTest, EverySkippedLineIsReportedWithItsNumberAndReason) {
  ImportCounts users = ImportUsers(users_, groups_,
                                   "Ann,ann@example.com\r\n"
                                   "broken line with \"quote,x@example.com\r\n"
                                   "\r\n"
                                   "Bob,,,," +
                                       std::string(65, 'p') +
                                       "\r\n"
                                       "\"Lee, Ann\",lee@example.com\r\n"
                                       ",\r\n");
  EXPECT_EQ(users.created, 2);
  EXPECT_EQ(NamesOf(Members(users_)), (Names{"Ann", "Lee, Ann"}));
  EXPECT_EQ(users.SkippedText(),
            "line 2: a quote out of place; line 3: an empty line; "
            "line 4: a password longer than 64 characters; line 6: no name");
  EXPECT_EQ(users.SkippedText(2), "line 2: a quote out of place; line 3: an empty line; ...");

  ImportCounts links = ImportLinks(links_,
                                   "Home,https://example.com/\n"
                                   "Trap,javascript:alert(1)\n"
                                   "Home,https://example.com/\n"
                                   "Nameless\n");
  EXPECT_EQ(links.created, 1);
  EXPECT_EQ(links.SkippedText(),
            "line 2: not a web, file-transfer or mail address; "
            "line 3: the link is there already; line 4: no name or no address");

  ImportCounts both;
  both.Add(users, "user file");
  both.Add(links, "link file");
  EXPECT_EQ(both.skipped, 7);
  EXPECT_EQ(both.SkippedText(1), "user file line 2: a quote out of place; ...");
}

}  // namespace
}  // namespace nimbex
