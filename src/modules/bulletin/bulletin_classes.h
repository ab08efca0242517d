// The stored classes of the bulletin board: the article lists and the article.
#pragma once

#include <string_view>

#include "modules/posting/posting.h"
#include "odb/list.h"
#include "odb/name_index.h"
#include "odb/object.h"
#include "odb/reference_list.h"

namespace nimbex {

// The boards ("BulletinBoards") are a plain List under a class name of their own, which
// gives pages their method "Readable".

// Every article of every board, newest first; owns the articles.
class BulletinArticles : public NewestFirst<List> {
 public:
  BulletinArticles(Database* database, const char* class_name = "BulletinArticles")
      : NewestFirst<List>(database, class_name) {}
};

// One board's articles, newest first: the board's relation "Articles" (type 2), whose
// members point back to the board through their relation "Board".
class BulletinBoardArticles : public NewestFirst<Relation> {
 public:
  BulletinBoardArticles(Database* database, const char* class_name = "BulletinBoardArticles")
      : NewestFirst<Relation>(database, class_name) {}
};

// Every article by the order of posting: keys are the article ids, zero-padded to ten
// digits (ids only grow), so the newest articles are in the last leaf and "what's new" is
// read without the whole list of articles. It neither owns nor links the articles. Stored
// form: the NameIndex's.
class BulletinNewest : public NameIndex {
 public:
  BulletinNewest(Database* database, const char* class_name = "BulletinNewest")
      : NameIndex(database, class_name) {}
  static std::string KeyOf(int32_t id);
  // The answer of its script method; lives as long as the index.
  ResultList& result() { return result_; }

 private:
  ResultList result_;
};

// An article, with the computed "FollowSubject" and "FollowContents" of a reply.
class BulletinArticle : public Object {
 public:
  BulletinArticle(Database* database, const char* class_name = "BulletinArticle")
      : Object(database), class_name_(class_name) {}
  const char* ClassName() const override { return class_name_; }
  const Value& GetProperty(std::string_view name) override;

 private:
  const char* class_name_;
  Value computed_;  // the last computed property, which a caller reads at once
};

// "Re: " before a subject unless it begins with exactly those four characters.
std::string FollowSubject(std::string_view subject);
// "> " before every line of a text (lines end at LF; a last line without one counts).
std::string FollowContents(std::string_view contents);

}  // namespace nimbex
