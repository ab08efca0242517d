// What the bulletin board and the forum share: boards private to a group, the poster of an
// article, the checks of their commands, and the newest-first article lists with their
// paging.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "odb/list.h"
#include "odb/reference_list.h"
#include "odb/value.h"

namespace nimbex {

class SystemObject;

// ---- who may read and write ----

// True when the visitor may read what a board (or forum) holds: it is not private
// ("Private" non-zero), or the visitor is logged in and a member of the group "GID".
bool MayRead(SystemObject& system, PersistentItem* board);

// MayRead, remembered per board for one walk over many articles.
class ReadableBoards {
 public:
  explicit ReadableBoards(SystemObject& system) : system_(system) {}
  bool MayRead(PersistentItem* board);

 private:
  SystemObject& system_;
  std::map<PersistentItem*, bool> known_;
};

// Throws "ErrorAccessDenied" unless MayRead.
void RequireReadableOrThrow(SystemObject& system, PersistentItem* board);
// Throws "LoginAdmin" unless the administrator state allows administration.
void RequireAdminOrThrow(SystemObject& system);
// Throws "ErrorAccessDenied" unless the visitor is the administrator or the logged-in user
// whose id the item's "UID" holds (a guest's post has none, so only the administrator).
void RequireOwnerOrAdminOrThrow(SystemObject& system, PersistentItem* item);

// ---- request fields ----

// The request field `name` when it holds an Integer; else throws `key`.
int32_t IdFieldOrThrow(SystemObject& system, std::string_view name, const char* key);
// The request field `name` when absent (0) or an Integer; else throws `key`.
int32_t OptionalIdFieldOrThrow(SystemObject& system, std::string_view name, const char* key);
// True for a value that is empty or only white space.
bool IsBlank(const Value& value);
// The time stamp of 00:00:00 on the date "DeleteDate" (value lookup, so the year, month
// and day fields of a form work); throws "ErrorDate" when it is not a valid date.
int32_t PurgeLimitOrThrow(SystemObject& system);
// Throws "ErrorFileAttach" when an uploaded file's name is not a plain file name.
void RequirePlainUploadNamesOrThrow(SystemObject& system);

// ---- what is written ----

// "Name", "TimeStamp", "Private" (1 only when both "Private" and "GID" are non-zero, else
// removed) and "GID" from the request; throws "ErrorNecessary" when the name is blank.
void SetBoardFieldsOrThrow(SystemObject& system, PersistentItem* board);
// "TimeStamp" of the request; for a logged-in poster "UID", "Name" and "Mail" of the user
// and "Group" from the request; for a guest, who must send a non-zero "Guest" (else
// "ErrorNotLogin"), "Name" and "Mail" from the request.
void SetPosterOrThrow(SystemObject& system, PersistentItem* article);

// ---- newest-first lists ----

// An article list kept newest first, which is the order of posting: adding puts the new
// member first. "Reverse" (in memory, for this request) set to 0 walks it oldest first.
template <class Base>
class NewestFirst : public Base {
 public:
  using Base::Base;

  bool Add(PersistentItem* item) override { return this->AddHead(item); }
  const Value& GetProperty(std::string_view name) override;
  bool SetValue(std::string_view name, const Value& value) override;
  std::unique_ptr<ListIterator> Iterate() override;

  bool newest_first() const { return newest_first_; }
  // The answer of the list's script methods; lives as long as the list.
  ResultList& result() { return result_; }

 private:
  bool newest_first_ = true;
  Value reverse_ = Value::Integer(1);
  ResultList result_;
};

// Walks a list from its last entry to its first, passing over members that cannot be
// loaded.
std::unique_ptr<ListIterator> IterateFromTail(List& list);

// The member at `position` counted from the list's first entry (or, with `from_head`
// false, from its last); nullptr past the end or when it cannot be loaded.
PersistentItem* MemberInOrder(List& list, bool from_head, int32_t position);

// Fills `out` with page `page` (1-based, clamped to the pages there are) of `size` members
// of the list, walked from its first entry (or from its last), and the figures "Page",
// "Pages", "Total" and, when there is such a page, "PrevPage" and "NextPage". Loads only
// the members of the page.
void FillPage(List& list, bool from_head, int32_t page, int32_t size, ResultList& out);

// The arguments of a page method: page number and size (default 20, at most 200).
void PageArguments(const std::vector<Value>& args, int32_t* page, int32_t* size);

template <class Base>
const Value& NewestFirst<Base>::GetProperty(std::string_view name) {
  if (EqualsNoCase(name, "Reverse")) return reverse_;
  return Base::GetProperty(name);
}

template <class Base>
bool NewestFirst<Base>::SetValue(std::string_view name, const Value& value) {
  if (!EqualsNoCase(name, "Reverse")) return Base::SetValue(name, value);
  newest_first_ = value.AsInteger() != 0;
  reverse_ = Value::Integer(newest_first_ ? 1 : 0);
  return true;
}

template <class Base>
std::unique_ptr<ListIterator> NewestFirst<Base>::Iterate() {
  return newest_first_ ? Base::Iterate() : IterateFromTail(*this);
}

}  // namespace nimbex
