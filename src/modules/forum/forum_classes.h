// The stored classes of the forum: the session and article lists, the article.
#pragma once

#include <string>
#include <string_view>

#include "odb/list.h"
#include "odb/object.h"
#include "odb/reference_list.h"

namespace nimbex {

// The forums ("ForumList") are a plain List under a class name of their own, which gives
// pages their method "Readable".

// A forum's sessions in the order they were opened: the forum's relation "Sessions"
// (type 2), whose members point back through their relation "Forum". Unlike a plain
// Relation it owns them: adding attaches a new session, removing one deletes it.
class ForumSessions : public Relation {
 public:
  ForumSessions(Database* database, const char* class_name = "ForumSessions")
      : Relation(database, class_name) {}
  ResultList& result() { return result_; }

 protected:
  bool Admit(PersistentItem* item) override;
  bool Release(PersistentItem* member) override;

 private:
  ResultList result_;
};

// A session's articles in the order they were posted; owns them.
class ForumArticles : public List {
 public:
  ForumArticles(Database* database, const char* class_name = "ForumArticles")
      : List(database, class_name) {}
  ResultList& result() { return result_; }

 private:
  ResultList result_;
};

// A forum's most recently active sessions, the latest first. It only refers to them: they
// stay in (and belong to) the forum's "Sessions".
class ForumWhatsNew : public ReferenceList {
 public:
  ForumWhatsNew(Database* database, const char* class_name = "ForumWhatsNew")
      : ReferenceList(database, class_name) {}
};

// An article, with the computed "Head" of its contents.
class ForumArticle : public Object {
 public:
  ForumArticle(Database* database, const char* class_name = "ForumArticle")
      : Object(database), class_name_(class_name) {}
  const char* ClassName() const override { return class_name_; }
  const Value& GetProperty(std::string_view name) override;

 private:
  const char* class_name_;
  Value computed_;  // the last computed property, which a caller reads at once
};

// The first 20 bytes of a text, one more when the 20th is the first byte of a two-byte
// Shift_JIS character; a shorter text whole.
std::string ContentsHead(std::string_view contents);

}  // namespace nimbex
