// The address book's key order, letter groups, row set, card and class registrations.
#include "modules/address/address_index.h"

#include <algorithm>
#include <array>

#include "odb/class_table.h"
#include "odb/database.h"

namespace nimbex {
namespace {

constexpr std::array<std::string_view, 10> kSettingNames = {
    "Rows", "Head", "Tail", "SearchText", "SearchNum", "SearchAND", "Prev", "Next", "First", "GID"};

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length of the character starting at `i`: a Shift_JIS lead byte with its second byte is one.
size_t CharLength(std::string_view s, size_t i) {
  return IsShiftJisLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

int CompareKeys(const Value& a, const Value& b) {
  return CompareAddressText(a.string_view(), b.string_view());
}

// The key range of letter group g: [lower, upper), an empty bound being the index's end.
struct GroupRange {
  std::string lower;
  std::string upper;
};
GroupRange RangeOfGroup(int32_t group) {
  group = std::clamp(group, 1, kLastLetterGroup);
  if (group == kLastLetterGroup) return {" ", ""};
  std::string lower = group == 1 ? "" : std::string(1, static_cast<char>('a' + group - 1));
  std::string upper = group == 26 ? " " : std::string(1, static_cast<char>('a' + group));
  return {lower, upper};
}

template <class T>
std::unique_ptr<PersistentItem> Make(Database* db, const char* class_name) {
  return std::make_unique<T>(db, class_name);
}
std::unique_ptr<PersistentItem> MakeNode(Database* db, const char*) {
  return std::make_unique<MapNode>(db, &kAddressKey);
}
std::unique_ptr<PersistentItem> MakeCard(Database* db, const char*) {
  return std::make_unique<AddressCard>(db);
}

[[maybe_unused]] const bool kRegistered = RegisterClass("AddressMap", Make<AddressMap>) &&
                                          RegisterClass("AddressRelation", Make<AddressRelation>) &&
                                          RegisterClass("AddressNode", MakeNode) &&
                                          RegisterClass("AddressCard", MakeCard);

}  // namespace

const MapKeyType kAddressKey{"AddressNode",    ValueType::kString, CompareKeys,
                             kStringKey.write, kStringKey.read,    kStringKey.size};

int CompareAddressText(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[j]);
    bool x_letter = IsAsciiLetter(x);
    bool y_letter = IsAsciiLetter(y);
    if (x_letter != y_letter) return x_letter ? -1 : 1;
    if (x_letter) {
      x = static_cast<unsigned char>(ToLowerAscii(static_cast<char>(x)));
      y = static_cast<unsigned char>(ToLowerAscii(static_cast<char>(y)));
      if (x != y) return x < y ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    std::string_view cx = a.substr(i, CharLength(a, i));
    std::string_view cy = b.substr(j, CharLength(b, j));
    if (int c = cx.compare(cy); c != 0) {
      // Unsigned bytes: string_view compares chars through char_traits<char>, which orders
      // them as unsigned char.
      return c < 0 ? -1 : 1;
    }
    i += cx.size();
    j += cy.size();
  }
  if (i == a.size() && j == b.size()) return 0;
  return i == a.size() ? -1 : 1;
}

int32_t LetterGroupOf(std::string_view name) {
  if (name.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(ToLowerAscii(name[0]));
  return c >= 'a' && c <= 'z' ? c - 'a' + 1 : kLastLetterGroup;
}

std::string AddressDisplayName(std::string_view last, std::string_view first,
                               std::string_view middle) {
  std::string name(last);
  name += ", ";
  name += first;
  name += ' ';
  name += middle;
  return name;
}

// ---- the card ----

const Value& AddressCard::GetProperty(std::string_view name) {
  if (EqualsNoCase(name, "Name")) {
    name_ = Value::String(AddressDisplayName(Record::GetProperty("LastName").ToText(),
                                             Record::GetProperty("FirstName").ToText(),
                                             Record::GetProperty("MiddleName").ToText()));
    return name_;
  }
  if (EqualsNoCase(name, "CID")) {
    int32_t group = LetterGroupOf(GetProperty("Name").string_view());
    cid_ = group == 0 ? Value() : Value::Integer(group);
    return cid_;
  }
  return Record::GetProperty(name);
}

// ---- the row set ----

AddressRowSet::AddressRowSet(KeyedMap* map) : IdRowList(map->database()), map_(map), plain_(map) {}

bool AddressRowSet::IsSetting(std::string_view name) {
  for (std::string_view s : kSettingNames) {
    if (EqualsNoCase(name, s)) return true;
  }
  return false;
}

const Value& AddressRowSet::GetProperty(std::string_view name) {
  if (EqualsNoCase(name, "Head")) return head_;
  if (EqualsNoCase(name, "Rows")) return rows_;
  if (EqualsNoCase(name, "First")) return first_;
  if (EqualsNoCase(name, "GID")) return gid_;
  if (EqualsNoCase(name, "Prev") || EqualsNoCase(name, "Next")) {
    if (ByKey()) return plain_.GetProperty(name);
    ids();
    return EqualsNoCase(name, "Prev") ? prev_ : next_;
  }
  return plain_.GetProperty(name);
}

bool AddressRowSet::SetValue(std::string_view name, const Value& value) {
  if (value.type() == ValueType::kObjectRef) return false;
  if (EqualsNoCase(name, "Prev") || EqualsNoCase(name, "Next")) return false;
  built_ = false;
  if (EqualsNoCase(name, "First")) {
    first_ = value;
    return true;
  }
  if (EqualsNoCase(name, "GID")) {
    gid_ = value;
    return true;
  }
  if (EqualsNoCase(name, "Head")) {
    head_ = value;
    // The common row set pages by key only; a letter group is this set's own.
    return plain_.SetValue(name, value.is_string() ? value : Value());
  }
  if (EqualsNoCase(name, "Rows")) rows_ = value;
  return plain_.SetValue(name, value);
}

bool AddressRowSet::ByKey() const {
  bool letter_group = !head_.IsEmpty() && !head_.is_string();
  return !letter_group && first_.AsInteger() == 0 && gid_.AsInteger() == 0 && !plain_.searching();
}

bool AddressRowSet::IsWholeLetterGroup() {
  return !head_.IsEmpty() && !head_.is_string() && rows_.AsInteger() <= 0 &&
         first_.AsInteger() == 0 && !plain_.searching() && !plain_.GetProperty("Tail").is_string();
}

bool AddressRowSet::Contains(int32_t id) {
  return IsWholeLetterGroup() ? Get(id) != nullptr : IdRowList::Contains(id);
}

PersistentItem* AddressRowSet::Get(int32_t id) {
  if (!IsWholeLetterGroup()) return IdRowList::Get(id);
  PersistentItem* card = Load(id);
  if (card == nullptr || !PassesGroup(id)) return nullptr;
  // The index holds a card under its display name (the name index) or its company (the
  // company index): the one of the two that lies in the group and is an entry of the map.
  const GroupRange range = RangeOfGroup(head_.AsInteger());
  for (std::string_view field : {"Name", "Company"}) {
    std::string key = card->GetProperty(field).ToText();
    if (key.empty() || CompareAddressText(key, range.lower) < 0) continue;
    if (!range.upper.empty() && CompareAddressText(key, range.upper) >= 0) continue;
    if (map_->Contains(Value::String(key), id)) return card;
  }
  return nullptr;
}

const std::vector<int32_t>& AddressRowSet::ids() {
  if (ByKey()) return plain_.ids();
  if (plain_.searching()) {
    // The common row set keeps its search result; paging through it is cheap.
    std::vector<int32_t> matches;
    for (int32_t id : plain_.ids()) {
      if (PassesGroup(id)) matches.push_back(id);
    }
    PageThrough(matches);
    return ids_;
  }
  if (!built_ || built_version_ != map_->version()) BuildByPosition();
  return ids_;
}

bool AddressRowSet::PassesGroup(int32_t id) {
  int32_t gid = gid_.AsInteger();
  if (gid == 0) return true;
  PersistentItem* card = Load(id);
  return card != nullptr && card->GetProperty("GID").AsInteger() == gid;
}

void AddressRowSet::PageThrough(const std::vector<int32_t>& matches) {
  const int32_t first = std::max(0, first_.AsInteger());
  const int32_t rows = rows_.AsInteger();
  ids_.clear();
  prev_.SetEmpty();
  next_.SetEmpty();
  size_t begin = std::min(matches.size(), static_cast<size_t>(first));
  size_t end =
      rows > 0 ? std::min(matches.size(), begin + static_cast<size_t>(rows)) : matches.size();
  ids_.assign(matches.begin() + static_cast<std::ptrdiff_t>(begin),
              matches.begin() + static_cast<std::ptrdiff_t>(end));
  if (first > 0 && rows > 0) prev_ = Value::Integer(std::max(0, first - rows));
  if (end < matches.size()) next_ = Value::Integer(static_cast<int32_t>(end));
}

void AddressRowSet::BuildByPosition() {
  built_ = true;
  built_version_ = map_->version();
  ids_.clear();
  prev_.SetEmpty();
  next_.SetEmpty();
  walked_ = 0;
  const int32_t first = std::max(0, first_.AsInteger());
  const int32_t rows = rows_.AsInteger();
  std::string lower;
  std::string upper;  // exclusive; empty for the end of the index
  bool group = !head_.IsEmpty() && !head_.is_string();
  if (group) {
    GroupRange range = RangeOfGroup(head_.AsInteger());
    lower = range.lower;
    upper = range.upper;
  } else if (head_.is_string()) {
    lower = std::string(head_.string_view());
  }
  const Value& tail = plain_.GetProperty("Tail");
  MapCursor c(map_);
  bool ok = lower.empty() ? c.SeekFirst() : c.SeekAtOrAfter(Value::String(lower));
  int32_t matched = 0;
  for (; ok; ok = c.Next()) {
    std::string_view key = c.key().string_view();
    if (!upper.empty() && CompareAddressText(key, upper) >= 0) break;
    if (tail.is_string() && CompareAddressText(key, tail.string_view()) > 0) break;
    ++walked_;
    int32_t id = c.id();
    if (!PassesGroup(id)) continue;
    if (matched++ < first) continue;
    if (rows > 0 && static_cast<int32_t>(ids_.size()) == rows) {
      next_ = Value::Integer(first + rows);
      break;
    }
    if (c.Member() != nullptr) ids_.push_back(id);
  }
  if (first > 0 && rows > 0) prev_ = Value::Integer(std::max(0, first - rows));
}

}  // namespace nimbex
