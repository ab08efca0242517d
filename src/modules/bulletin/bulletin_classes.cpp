// The bulletin board's stored classes and the texts of a follow-up.
#include "modules/bulletin/bulletin_classes.h"

#include <cstdio>
#include <memory>
#include <string>

#include "base/text.h"
#include "odb/class_table.h"

namespace nimbex {
namespace {

template <class T>
std::unique_ptr<PersistentItem> Make(Database* db, const char* name) {
  return std::make_unique<T>(db, name);
}

[[maybe_unused]] const bool kRegistered =
    RegisterClass("BulletinArticles", Make<BulletinArticles>) &&
    RegisterClass("BulletinBoardArticles", Make<BulletinBoardArticles>) &&
    RegisterClass("BulletinArticle", Make<BulletinArticle>) &&
    RegisterClass("BulletinBoards", Make<List>) &&
    RegisterClass("BulletinNewest", Make<BulletinNewest>);

}  // namespace

std::string BulletinNewest::KeyOf(int32_t id) {
  char key[16];
  std::snprintf(key, sizeof key, "%010d", id);
  return key;
}

std::string FollowSubject(std::string_view subject) {
  constexpr std::string_view kPrefix = "Re: ";
  if (subject.substr(0, kPrefix.size()) == kPrefix) return std::string(subject);
  return std::string(kPrefix) + std::string(subject);
}

std::string FollowContents(std::string_view contents) {
  std::string out;
  while (!contents.empty()) {
    size_t lf = contents.find('\n');
    size_t end = lf == std::string_view::npos ? contents.size() : lf + 1;
    out += "> ";
    out += contents.substr(0, end);
    contents.remove_prefix(end);
  }
  return out;
}

const Value& BulletinArticle::GetProperty(std::string_view name) {
  if (EqualsNoCase(name, "FollowSubject")) {
    computed_ = Value::String(FollowSubject(Object::GetProperty("Subject").ToText()));
    return computed_;
  }
  if (EqualsNoCase(name, "FollowContents")) {
    computed_ = Value::String(FollowContents(Object::GetProperty("Contents").ToText()));
    return computed_;
  }
  return Object::GetProperty(name);
}

}  // namespace nimbex
