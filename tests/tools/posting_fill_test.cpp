// Tests for the posting fill: the open board and forum with their articles in order, the
// group's board and forum closed after their posts, and a site that refuses it.
#include "tools/posting_fill.h"

#include <string>

#include <gtest/gtest.h>

#include "app/passwords.h"
#include "app/site_init.h"
#include "common/test_files.h"
#include "crypto/md5.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/object.h"
#include "tools/organisation_fill.h"

namespace nimbex {
namespace {

class PostingFillTest : public ::testing::Test {
 protected:
  PostingFillTest() { EXPECT_TRUE(InitializeSite(site_).ok); }

  // The Object `id` of the list `list` under the root of the module database `name`.
  static PersistentItem* Member(Database& db, const char* root, const char* list, int32_t id) {
    return db.GetObject(root)->GetObject(list)->As<ListInterface>()->Get(id);
  }

  testing::TempDir dir_;
  std::string site_ = dir_.base();
};

TEST_F(PostingFillTest, FillsABoardAndAForumThroughTheCommands) {
  FillResult people = FillOrganisation(site_, {.users = 3, .groups = 2});
  ASSERT_TRUE(people.ok) << people.message;
  PostingFillResult r =
      FillPostings(site_, {.articles = 30, .sessions = 4, .private_group = people.first_group});
  ASSERT_TRUE(r.ok) << r.message;

  Database bulletin;
  ASSERT_TRUE(bulletin.Open(site_ + "data/bulletin.odb", kModeReadOnly));
  PersistentItem* board = Member(bulletin, "Bulletin", "Boards", r.board);
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->GetProperty("Name").ToText(), "Board 1");
  ListInterface* articles = board->As<Object>()->GetRelation("Articles")->As<ListInterface>();
  EXPECT_EQ(articles->GetCount(), 30);
  EXPECT_EQ(articles->GetHead()->Id(), r.article) << "the newest first";
  EXPECT_EQ(articles->GetHead()->GetProperty("Subject").ToText(), "Article 30");
  // The group's board: ten articles, the newest of all, and closed to others.
  ListInterface* all = bulletin.GetObject("Bulletin")->GetObject("Articles")->As<ListInterface>();
  EXPECT_EQ(all->GetCount(), 40);
  Object* closed = all->GetHead()->As<Object>()->GetRelation("Board")->As<Object>();
  EXPECT_EQ(closed->GetProperty("Private").AsInteger(), 1);
  EXPECT_EQ(closed->GetProperty("GID").AsInteger(), people.first_group);

  Database forum;
  ASSERT_TRUE(forum.Open(site_ + "data/forum.odb", kModeReadOnly));
  PersistentItem* f = Member(forum, "Forum", "Forums", r.forum);
  ListInterface* sessions = f->As<Object>()->GetRelation("Sessions")->As<ListInterface>();
  ASSERT_EQ(sessions->GetCount(), 4);
  int total = 0;
  for (auto it = sessions->Iterate(); it->HasNext();) {
    total += sessions->Get(it->Next())->GetObject("Articles")->As<ListInterface>()->GetCount();
  }
  EXPECT_EQ(total, 60);
  EXPECT_EQ(sessions->GetTail()->Id(), r.session);
  EXPECT_EQ(f->GetObject("WhatsNew")->As<ListInterface>()->GetCount(), 4);
}

TEST_F(PostingFillTest, StopsWhereTheAdministratorHasAPassword) {
  ASSERT_TRUE(WriteAdminDigest(site_, Md5Hex("root")));
  PostingFillResult r = FillPostings(site_, {.articles = 5, .sessions = 1});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "the fill stopped with LoginAdmin");
}

}  // namespace
}  // namespace nimbex
