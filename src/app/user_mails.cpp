// The "UserMails" index: its key and its lookup.
#include "app/user_mails.h"

#include "base/text.h"
#include "odb/database.h"
#include "odb/map_tree.h"
#include "odb/name_index.h"

namespace nimbex {

std::string MailKey(std::string_view mail) {
  size_t begin = 0, end = mail.size();
  while (begin < end && IsAsciiSpace(mail[begin])) ++begin;
  while (end > begin && IsAsciiSpace(mail[end - 1])) --end;
  std::string key;
  key.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const char c = mail[i];
    key += ToLowerAscii(c);
    if (IsShiftJisLead(static_cast<unsigned char>(c)) && i + 1 < end) key += mail[++i];
  }
  return key;
}

bool LooksLikeMailAddress(std::string_view text) {
  return text.find('@') != std::string_view::npos;
}

std::vector<int32_t> UsersWithMail(Database& main, std::string_view mail, size_t limit) {
  std::vector<int32_t> ids;
  const std::string key = MailKey(mail);
  auto* index = dynamic_cast<NameIndex*>(main.GetObject(kUserMailsIndex));
  if (key.empty() || index == nullptr) return ids;
  const Value wanted = Value::String(key);
  MapCursor at(index);
  for (bool ok = at.SeekAtOrAfter(wanted); ok && ids.size() < limit; ok = at.Next()) {
    if (at.key().ToText() != key) break;
    ids.push_back(at.id());
  }
  return ids;
}

}  // namespace nimbex
