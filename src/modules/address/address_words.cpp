// Word keys of card texts, the stored word index "AddressWords" and the search that reads it.
#include "modules/address/address_words.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_set>

#include "base/text.h"
#include "modules/address/address_index.h"
#include "odb/class_table.h"
#include "odb/database.h"

namespace nimbex {
namespace {

constexpr std::array<std::string_view, 10> kSearchSettings = {
    "SearchText", "SearchNum", "GID", "Com", "First", "Rows", "Prev", "Next", "Found", "Limited"};

// The texts of a card that a search looks at.
constexpr std::array<std::string_view, 3> kSearchedFields = {"Name", "Company", "Mail"};

enum class CharClass { kSeparator, kWord, kJapanese };

struct CharAt {
  size_t length;
  CharClass kind;
};

bool IsAsciiWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The character starting at byte `i` of `s`. A lead byte without its second byte separates.
CharAt CharacterAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (IsShiftJisLead(c)) {
    return i + 1 < s.size() ? CharAt{2, CharClass::kJapanese} : CharAt{1, CharClass::kSeparator};
  }
  if (c >= 0xA1 && c <= 0xDF) return {1, CharClass::kJapanese};  // half-width katakana
  return {1, IsAsciiWordByte(c) ? CharClass::kWord : CharClass::kSeparator};
}

// A run of characters of one class: bytes [begin, end), and where each character starts.
struct Run {
  CharClass kind;
  size_t begin;
  size_t end;
  std::vector<size_t> starts;
};

// The word runs and Japanese runs of `text`, in order.
std::vector<Run> RunsOf(std::string_view text) {
  std::vector<Run> runs;
  for (size_t i = 0; i < text.size();) {
    CharAt c = CharacterAt(text, i);
    if (c.kind != CharClass::kSeparator) {
      if (runs.empty() || runs.back().kind != c.kind || runs.back().end != i) {
        runs.push_back(Run{c.kind, i, i, {}});
      }
      runs.back().starts.push_back(i);
      runs.back().end = i + c.length;
    }
    i += c.length;
  }
  return runs;
}

// The key of the word run `run`, and whether it holds the whole run.
std::pair<std::string, bool> WordKey(std::string_view text, const Run& run) {
  size_t length = run.end - run.begin;
  bool whole = length <= kMaxWordKeyBytes;
  return {ToLowerAscii(text.substr(run.begin, std::min(length, kMaxWordKeyBytes))), whole};
}

// The key of the Japanese characters from start `k` of `run` on.
std::string JapaneseKey(std::string_view text, const Run& run, size_t k) {
  size_t last = std::min(run.starts.size(), k + kJapaneseKeyChars);
  size_t end = last < run.starts.size() ? run.starts[last] : run.end;
  return std::string(text.substr(run.starts[k], end - run.starts[k]));
}

void SortDistinct(std::vector<std::string>* keys) {
  std::sort(keys->begin(), keys->end());
  keys->erase(std::unique(keys->begin(), keys->end()), keys->end());
}

// True when `query` stands in `text` from byte `at` on, character by character.
bool MatchesAt(std::string_view text, size_t at, std::string_view query) {
  size_t j = 0;
  while (j < query.size()) {
    if (at >= text.size()) return false;
    CharAt q = CharacterAt(query, j);
    CharAt t = CharacterAt(text, at);
    if (q.length != t.length) return false;
    if (q.length == 1) {
      if (ToLowerAscii(query[j]) != ToLowerAscii(text[at])) return false;
    } else if (query.substr(j, 2) != text.substr(at, 2)) {
      return false;
    }
    j += q.length;
    at += t.length;
  }
  return true;
}

// Calls `visit` with the id of each entry of `words` that `lookup` names, in key order,
// while it returns true.
template <class Visit>
void WalkLookup(KeyedMap* words, const WordLookup& lookup, Visit visit) {
  MapCursor c(words);
  for (bool ok = c.SeekAtOrAfter(Value::String(lookup.key)); ok; ok = c.Next()) {
    std::string_view key = c.key().string_view();
    if (lookup.exact ? key != lookup.key : !key.starts_with(lookup.key)) return;
    if (!visit(c.id())) return;
  }
}

[[maybe_unused]] const bool kRegistered =
    RegisterClass("AddressWords", [](Database* db, const char* class_name) {
      return std::unique_ptr<PersistentItem>(std::make_unique<AddressWords>(db, class_name));
    });

}  // namespace

void AddWordKeys(std::string_view text, std::vector<std::string>* keys) {
  for (const Run& run : RunsOf(text)) {
    if (run.kind == CharClass::kWord) {
      keys->push_back(WordKey(text, run).first);
      continue;
    }
    for (size_t k = 0; k < run.starts.size(); ++k) keys->push_back(JapaneseKey(text, run, k));
  }
  SortDistinct(keys);
}

std::vector<std::string> CardWordKeys(PersistentItem* card) {
  std::vector<std::string> keys;
  for (std::string_view field : kSearchedFields) {
    AddWordKeys(card->GetProperty(field).ToText(), &keys);
  }
  return keys;
}

std::vector<WordLookup> WordLookupsOf(std::string_view query) {
  std::vector<WordLookup> lookups;
  for (const Run& run : RunsOf(query)) {
    WordLookup lookup;
    if (run.kind == CharClass::kWord) {
      auto [key, whole] = WordKey(query, run);
      lookup.key = std::move(key);
      // A word the query goes on after ends there in the card too.
      lookup.exact = whole && run.end < query.size();
    } else {
      lookup.key = JapaneseKey(query, run, 0);
    }
    lookups.push_back(std::move(lookup));
  }
  return lookups;
}

bool MatchesAtWordStart(std::string_view text, std::string_view query) {
  if (query.empty()) return false;
  const bool word_start_only = CharacterAt(query, 0).kind == CharClass::kWord;
  bool after_word = false;
  for (size_t i = 0; i < text.size();) {
    CharAt c = CharacterAt(text, i);
    if (!(word_start_only && after_word) && MatchesAt(text, i, query)) return true;
    after_word = c.kind == CharClass::kWord;
    i += c.length;
  }
  return false;
}

bool UpdateCardWords(MapInterface* words, PersistentItem* card,
                     const std::vector<std::string>& old_keys, bool removing) {
  std::vector<std::string> new_keys;
  if (!removing) new_keys = CardWordKeys(card);
  std::vector<std::string> gone;
  std::vector<std::string> added;
  std::set_difference(old_keys.begin(), old_keys.end(), new_keys.begin(), new_keys.end(),
                      std::back_inserter(gone));
  std::set_difference(new_keys.begin(), new_keys.end(), old_keys.begin(), old_keys.end(),
                      std::back_inserter(added));
  for (const std::string& key : gone) {
    if (!words->Remove(Value::String(key), card->Id())) return false;
  }
  for (const std::string& key : added) {
    if (!words->Insert(Value::String(key), card)) return false;
  }
  return true;
}

// ---- the search ----

AddressSearch::AddressSearch(KeyedMap* words) : IdRowList(words->database()), words_(words) {}

bool AddressSearch::IsSetting(std::string_view name) {
  for (std::string_view s : kSearchSettings) {
    if (EqualsNoCase(name, s)) return true;
  }
  return false;
}

Value* AddressSearch::Setting(std::string_view name) {
  if (EqualsNoCase(name, "SearchText")) return &search_text_;
  if (EqualsNoCase(name, "SearchNum")) return &search_num_;
  if (EqualsNoCase(name, "GID")) return &gid_;
  if (EqualsNoCase(name, "Com")) return &com_;
  if (EqualsNoCase(name, "First")) return &first_;
  if (EqualsNoCase(name, "Rows")) return &rows_;
  return nullptr;
}

const Value& AddressSearch::GetProperty(std::string_view name) {
  if (Value* setting = Setting(name)) return *setting;
  const Value* result = nullptr;
  if (EqualsNoCase(name, "Prev")) result = &prev_;
  if (EqualsNoCase(name, "Next")) result = &next_;
  if (EqualsNoCase(name, "Found")) result = &found_;
  if (EqualsNoCase(name, "Limited")) result = &limited_;
  if (result == nullptr) return Value::Null();
  ids();
  return *result;
}

bool AddressSearch::SetValue(std::string_view name, const Value& value) {
  Value* setting = Setting(name);
  if (setting == nullptr || value.type() == ValueType::kObjectRef) return false;
  *setting = value;
  built_ = false;
  return true;
}

const std::vector<int32_t>& AddressSearch::ids() {
  if (!built_ || built_version_ != words_->version()) Build();
  return ids_;
}

void AddressSearch::Build() {
  built_ = true;
  built_version_ = words_->version();
  ids_.clear();
  prev_.SetEmpty();
  next_.SetEmpty();
  limited_.SetEmpty();
  found_ = Value::Integer(0);
  cards_read_ = 0;
  const std::string query = search_text_.ToText();
  // The lookup with the fewest entries, counted up to kProbeEntries each.
  const std::vector<WordLookup> lookups = WordLookupsOf(query);
  const WordLookup* lookup = nullptr;
  int32_t fewest = 0;
  for (const WordLookup& l : lookups) {
    int32_t entries = 0;
    WalkLookup(words_, l, [&](int32_t) { return ++entries < kProbeEntries; });
    if (lookup == nullptr || entries < fewest) {
      lookup = &l;
      fewest = entries;
    }
  }
  if (lookup == nullptr) return;

  // The cards under its keys, each once.
  const int32_t limit = search_num_.AsInteger();
  std::vector<int32_t> candidates;
  std::unordered_set<int32_t> seen;
  WalkLookup(words_, *lookup, [&](int32_t id) {
    if (!seen.insert(id).second) return true;
    if (limit > 0 && static_cast<int32_t>(candidates.size()) == limit) {
      limited_ = Value::Integer(1);
      return false;
    }
    candidates.push_back(id);
    return true;
  });

  struct Match {
    std::string order;
    std::string name;
    int32_t id;
  };
  std::vector<Match> matches;
  const int32_t gid = gid_.AsInteger();
  const bool by_company = com_.AsInteger() != 0;
  for (int32_t id : candidates) {
    PersistentItem* card = Load(id);
    if (card == nullptr) continue;
    ++cards_read_;
    if (gid != 0 && card->GetProperty("GID").AsInteger() != gid) continue;
    bool found = false;
    for (std::string_view field : kSearchedFields) {
      if (MatchesAtWordStart(card->GetProperty(field).ToText(), query)) found = true;
    }
    if (!found) continue;
    std::string name = card->GetProperty("Name").ToText();
    std::string order = by_company ? card->GetProperty("Company").ToText() : name;
    matches.push_back(Match{std::move(order), std::move(name), id});
  }
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    if (int c = CompareAddressText(a.order, b.order); c != 0) return c < 0;
    if (int c = CompareAddressText(a.name, b.name); c != 0) return c < 0;
    return a.id < b.id;
  });
  found_ = Value::Integer(static_cast<int32_t>(matches.size()));

  const size_t first = static_cast<size_t>(std::max(0, first_.AsInteger()));
  const int32_t rows = rows_.AsInteger();
  const size_t begin = std::min(matches.size(), first);
  const size_t end =
      rows > 0 ? std::min(matches.size(), begin + static_cast<size_t>(rows)) : matches.size();
  for (size_t i = begin; i < end; ++i) ids_.push_back(matches[i].id);
  if (first > 0 && rows > 0)
    prev_ = Value::Integer(std::max(0, static_cast<int32_t>(first) - rows));
  if (end < matches.size()) next_ = Value::Integer(static_cast<int32_t>(end));
}

// ---- the stored index ----

AddressWords::AddressWords(Database* database, const char* class_name)
    : KeyedMap(database, &kStringKey, class_name) {}

AddressSearch* AddressWords::search() {
  if (!search_) search_ = std::make_unique<AddressSearch>(this);
  return search_.get();
}

const Value& AddressWords::GetProperty(std::string_view name) {
  return AddressSearch::IsSetting(name) ? search()->GetProperty(name) : KeyedMap::GetProperty(name);
}

bool AddressWords::SetValue(std::string_view name, const Value& value) {
  return AddressSearch::IsSetting(name) ? search()->SetValue(name, value)
                                        : KeyedMap::SetValue(name, value);
}

PersistentItem* AddressWords::GetObject(std::string_view name) {
  return EqualsNoCase(name, "RowSet") ? search() : KeyedMap::GetObject(name);
}

bool AddressWords::Admit(const Value&, PersistentItem* item) {
  // The card is the book's: it is only referred to here.
  return item->Id() != 0;
}

}  // namespace nimbex
