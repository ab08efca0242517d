// The forum's stored classes and the head of an article.
#include "modules/forum/forum_classes.h"

#include <memory>

#include "base/text.h"
#include "odb/class_table.h"

namespace nimbex {
namespace {

constexpr size_t kHeadBytes = 20;

template <class T>
std::unique_ptr<PersistentItem> Make(Database* db, const char* name) {
  return std::make_unique<T>(db, name);
}

[[maybe_unused]] const bool kRegistered = RegisterClass("ForumSessions", Make<ForumSessions>) &&
                                          RegisterClass("ForumArticles", Make<ForumArticles>) &&
                                          RegisterClass("ForumWhatsNew", Make<ForumWhatsNew>) &&
                                          RegisterClass("ForumArticle", Make<ForumArticle>) &&
                                          RegisterClass("ForumList", Make<List>);

}  // namespace

bool ForumSessions::Admit(PersistentItem* item) {
  if (item->Id() == 0 && !item->Attach()) return false;
  if (Relation::Admit(item)) return true;
  item->Delete();  // a new session that cannot join belongs nowhere
  return false;
}

bool ForumSessions::Release(PersistentItem* member) {
  if (!Relation::Release(member)) return false;
  // With mirroring off the session itself is leaving (being deleted): nothing more to do.
  if (!mirroring() || member == nullptr || member->deleted()) return true;
  return member->Delete();
}

std::string ContentsHead(std::string_view contents) {
  if (contents.size() <= kHeadBytes) return std::string(contents);
  // Walked from the start: a second byte can carry a lead byte's value, so the 20th byte
  // alone does not tell whether it starts a character.
  size_t n = 0;
  while (n < kHeadBytes) n += IsShiftJisLead(static_cast<unsigned char>(contents[n])) ? 2 : 1;
  return std::string(contents.substr(0, n));
}

const Value& ForumArticle::GetProperty(std::string_view name) {
  if (EqualsNoCase(name, "Head")) {
    computed_ = Value::String(ContentsHead(Object::GetProperty("Contents").ToText()));
    return computed_;
  }
  return Object::GetProperty(name);
}

}  // namespace nimbex
