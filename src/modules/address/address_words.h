// The word index of an address book, kept by the card commands, and the text search over it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "odb/map_tree.h"
#include "odb/row_set.h"
#include "odb/value.h"

namespace nimbex {

// Words of a text, as the index keys them. A run of ASCII letters and digits is one word,
// keyed in lower case. In a run of Japanese characters (Shift_JIS pairs, half-width
// katakana) every character starts a word, keyed with the characters after it up to
// kJapaneseKeyChars; so any part of a Japanese name is found. Every other byte separates
// words. No key is longer than kMaxWordKeyBytes (a longer word is keyed by its beginning).
inline constexpr size_t kJapaneseKeyChars = 8;
inline constexpr size_t kMaxWordKeyBytes = 32;

// The distinct keys of `text`, sorted, added to `keys` (which stays sorted and distinct).
void AddWordKeys(std::string_view text, std::vector<std::string>* keys);

// The distinct keys of a card: of its "Name", "Company" and "Mail".
std::vector<std::string> CardWordKeys(PersistentItem* card);

// One way to look a search text up: every card that holds the text has a word that starts
// with `key` (or equals it when `exact`). A text has one such lookup per word in it, none
// when it holds no letter, digit or Japanese character; the search takes the one with the
// fewest entries.
struct WordLookup {
  std::string key;
  bool exact = false;
  bool operator==(const WordLookup&) const = default;
};
std::vector<WordLookup> WordLookupsOf(std::string_view query);

// True when `query` occurs in `text` (ASCII letters without regard to case, Shift_JIS pairs
// whole) at a place where a word starts; a query that does not start with an ASCII letter or
// digit may start at any character. This is what a text search of the book finds.
bool MatchesAtWordStart(std::string_view text, std::string_view query);

// The search over a word index: "SearchText" (the text), "SearchNum" (at most this many
// cards found by the index are read; 0: all), "GID" (only cards of that group), "Com"
// (non-zero: ordered by company, else by display name), "First" and "Rows" (the page: matches
// skipped, and at most this many shown; 0 or less: all). "Prev" and "Next" are the "First"
// values of the pages before and after (empty when there is none). "Found" is the number of
// matching cards, "Limited" is 1 when "SearchNum" stopped the index walk.
class AddressSearch : public IdRowList {
 public:
  // REQUIRES: `words` outlives the search.
  explicit AddressSearch(KeyedMap* words);

  static bool IsSetting(std::string_view name);
  const Value& GetProperty(std::string_view name) override;
  bool SetValue(std::string_view name, const Value& value) override;

  const std::vector<int32_t>& ids() override;
  // Cards read while building the last result (for measuring).
  int64_t cards_read() const { return cards_read_; }
  // Index entries at most counted for each lookup when choosing among them.
  static constexpr int32_t kProbeEntries = 100;

 private:
  void Build();
  // The settings, each under its own name.
  Value* Setting(std::string_view name);

  KeyedMap* words_;
  Value search_text_;
  Value search_num_;
  Value gid_;
  Value com_;
  Value first_;
  Value rows_;
  bool built_ = false;
  uint64_t built_version_ = 0;
  std::vector<int32_t> ids_;
  Value prev_;
  Value next_;
  Value found_;
  Value limited_;
  int64_t cards_read_ = 0;
};

// Stored class "AddressWords": a StringMap from word keys to the cards of one book. It only
// refers to its members (the book's "Cards" owns them): removing an entry leaves the card.
// Its "RowSet" is an AddressSearch, and the search settings set on the map reach it.
class AddressWords : public KeyedMap {
 public:
  AddressWords(Database* database, const char* class_name);

  const Value& GetProperty(std::string_view name) override;
  bool SetValue(std::string_view name, const Value& value) override;
  PersistentItem* GetObject(std::string_view name) override;

  AddressSearch* search();

 protected:
  bool Admit(const Value& key, PersistentItem* item) override;
  void Release(PersistentItem*) override {}

 private:
  std::unique_ptr<AddressSearch> search_;
};

// Brings the entries of `card` in `words` from `old_keys` (its keys before the change; none
// for a new card) to the card's present keys; with `removing`, takes all of them out. False
// when the map refused a change.
bool UpdateCardWords(MapInterface* words, PersistentItem* card,
                     const std::vector<std::string>& old_keys, bool removing = false);

}  // namespace nimbex
