// The database object: open, create, load, commit and close.
//
// Object record (one per stored item, payload = the item's capacity; never change):
//   capacity   4       payload size of this record: a power of two, at least 64
//   id         4
//   class name 4 + n   length n, then n bytes
//   data       rest    written by the class's Write; the unused tail is left as it was
#include "odb/database.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "base/error_key.h"
#include "odb/class_table.h"
#include "odb/journal.h"
#include "odb/object.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"

namespace nimbex {

int32_t RecordCapacity(int64_t size) {
  int64_t capacity = 64;
  while (capacity < size) capacity <<= 1;
  return static_cast<int32_t>(capacity);
}

Database::Database() = default;

Database::~Database() { Close(); }

namespace {

void SetError(DatabaseError* error, DatabaseError value) {
  if (error != nullptr) *error = value;
}

DatabaseError FromOpenResult(platform::OpenResult r) {
  switch (r) {
    case platform::OpenResult::kOk:
      return DatabaseError::kNone;
    case platform::OpenResult::kNotFound:
      return DatabaseError::kNotFound;
    case platform::OpenResult::kSharingViolation:
      return DatabaseError::kSharingViolation;
    case platform::OpenResult::kExists:
      return DatabaseError::kExists;
    case platform::OpenResult::kFailed:
      break;
  }
  return DatabaseError::kFailed;
}

}  // namespace

// The file is built under a temporary name beside its final one and linked into place only
// once it is complete and committed, so a process that dies part-way never leaves a
// half-made database under the real name (a leftover temporary file is harmless).
bool Database::Create(const std::string& path, OpenMode mode, DatabaseError* error,
                      const Fill& fill) {
  Close();
  retired_.clear();
  retired_maps_.clear();
  if (mode != kModeReadWrite) {
    SetError(error, DatabaseError::kFailed);
    return false;
  }
  if (::access(path.c_str(), F_OK) == 0) {
    SetError(error, DatabaseError::kExists);
    return false;
  }
  const std::string building = path + ".new-" + std::to_string(platform::ProcessId());
  ::unlink(building.c_str());  // left by an earlier process of the same id
  platform::OpenResult r = file_.Create(building);
  if (r != platform::OpenResult::kOk) {
    SetError(error, FromOpenResult(r));
    return false;
  }
  path_ = building;
  mode_ = kModeReadWrite;
  bool ok = false;
  try {
    index_ = std::make_unique<ObjectIndex>(&file_);
    int32_t header = file_.Allocate(kIndexHeaderSize);
    if (header > 0) {
      index_->InitEmpty(header);
      PersistentItem* root = NewItem("Object");
      if (root != nullptr && root->Attach() && root->Id() == 1) {
        root_ = root->As<Object>();
        ok = (fill == nullptr || fill(*this)) && Commit();
      }
    }
  } catch (const ErrorKey&) {
    ok = false;
  }
  if (ok) {
    Close();
    // A journal left by an earlier file of this name goes first, durably: the new file may
    // get that file's inode number, and the journal would then be taken for its own.
    const std::string journal = JournalPath(path);
    if (::access(journal.c_str(), F_OK) == 0 &&
        !(RemoveFile(journal) && SyncDirectoryOf(journal))) {
      ::unlink(building.c_str());
      SetError(error, DatabaseError::kFailed);
      return false;
    }
    // A database made meanwhile by another process is never replaced.
    const platform::CreateOnceResult placed = platform::LinkIntoPlace(building, path);
    if (placed == platform::CreateOnceResult::kCreated && Open(path, mode, error)) return true;
    if (placed == platform::CreateOnceResult::kExists) {
      SetError(error, DatabaseError::kExists);
      return false;
    }
    // A complete database that is in place stays there, even when opening it failed.
    SetError(error, DatabaseError::kFailed);
    return false;
  }
  Retire();
  file_.Abandon();
  ::unlink(building.c_str());
  SetError(error, DatabaseError::kFailed);
  return false;
}

bool Database::Open(const std::string& path, OpenMode mode, DatabaseError* error) {
  Close();
  retired_.clear();
  retired_maps_.clear();
  if (mode == kModeClosed) {
    SetError(error, DatabaseError::kFailed);
    return false;
  }
  platform::OpenResult r = file_.Open(path, mode == kModeReadOnly);
  if (r != platform::OpenResult::kOk) {
    SetError(error, FromOpenResult(r));
    return false;
  }
  path_ = path;
  mode_ = mode;
  bool valid = false;
  try {
    if (file_.ReadHeader() && file_.first_record() != kNoBlock) {
      index_ = std::make_unique<ObjectIndex>(&file_);
      if (index_->Read(file_.first_record())) {
        PersistentItem* root = Load(1);
        root_ = root != nullptr ? root->As<Object>() : nullptr;
        valid = root_ != nullptr;
        ++root_changes_;
      }
    }
  } catch (const ErrorKey&) {
    valid = false;
  }
  if (!valid) {
    // Nothing is written back: a file we cannot read is left exactly as it was.
    Retire();
    file_.Abandon();
    SetError(error, DatabaseError::kInvalidFile);
    return false;
  }
  SetError(error, DatabaseError::kNone);
  return true;
}

void Database::Retire() {
  const size_t first = retired_.size();
  if (index_) index_->TakeAllItems(&retired_);
  for (auto& item : new_items_) {
    if (item) retired_.push_back(std::move(item));
  }
  for (auto& item : deleted_) {
    if (item) retired_.push_back(std::move(item));
  }
  for (size_t i = first; i < retired_.size(); ++i) retired_[i]->database_ = nullptr;
  // A retired list may still read its ids in place in the mapping.
  retired_maps_.push_back(file_.TakeMapping());
  new_items_.clear();
  deleted_.clear();
  changed_.clear();
  free_queue_.clear();
  index_.reset();
  root_ = nullptr;
  ++root_changes_;
  mode_ = kModeClosed;
}

void Database::Close() {
  if (!is_open()) return;
  Retire();
  try {
    file_.Close();
  } catch (const ErrorKey&) {
    // Only the header can be pending here; a commit has flushed everything else.
  }
}

size_t Database::changed_count() const {
  size_t n = 0;
  for (PersistentItem* item : changed_) n += item != nullptr;
  return n;
}

PersistentItem* Database::NewItem(std::string_view class_name) {
  if (!is_open()) return nullptr;
  std::unique_ptr<PersistentItem> item = CreateRegisteredItem(class_name, this);
  if (!item) return nullptr;
  item->list_position_ = static_cast<int32_t>(new_items_.size());
  new_items_.push_back(std::move(item));
  return new_items_.back().get();
}

int32_t Database::AddToIndex(PersistentItem* item) {
  if (!is_open() || item->database_ != this || item->id_ != 0) return 0;
  int32_t pos = item->list_position_;
  if (pos < 0 || static_cast<size_t>(pos) >= new_items_.size() || new_items_[pos].get() != item) {
    return 0;
  }
  int32_t id = index_->Add(new_items_[pos]);
  if (id == 0) return 0;
  item->list_position_ = -1;
  return id;
}

bool Database::RemoveFromIndex(PersistentItem* item) {
  if (!is_open() || item->database_ != this || item->id_ == 0 || item->deleted_) return false;
  std::unique_ptr<PersistentItem> owned;
  if (!index_->Remove(item->id_, &owned)) return false;
  if (item->list_position_ >= 0) changed_[item->list_position_] = nullptr;
  item->list_position_ = -1;
  if (item->record_address_ > 0) free_queue_.push_back(item->record_address_);
  item->deleted_ = true;
  item->changed_ = false;
  if (owned) deleted_.push_back(std::move(owned));
  return true;
}

void Database::MarkChanged(PersistentItem* item) {
  if (!is_open()) return;
  item->list_position_ = static_cast<int32_t>(changed_.size());
  changed_.push_back(item);
}

PersistentItem* Database::Load(int32_t id) {
  if (!is_open() || id <= 0) return nullptr;
  ObjectIndex::Slot slot;
  if (!index_->Find(id, &slot)) return nullptr;
  if (slot.item() != nullptr) return slot.item();
  int32_t address = slot.record();
  if (address <= 0) return nullptr;
  // The record is read in place from the file's mapping; only a record that a collected
  // write touches (or a file that could not be mapped) is copied. Not zeroed first: the
  // read fills it whole (a long list's record is large).
  int32_t payload = 0;
  const char* record = file_.ViewAllocated(address, &payload);
  int32_t head[3];  // capacity, id, class name length
  if (record != nullptr) {
    if (payload < 12) ThrowError("ErrorFile");
    std::memcpy(head, record, sizeof head);
  } else {
    std::optional<int32_t> allocated = file_.AllocatedPayload(address);
    if (!allocated || *allocated < 12) ThrowError("ErrorFile");
    payload = *allocated;
    file_.Read(address, head, sizeof head);
  }
  int32_t capacity = head[0];
  if (capacity < 12 || capacity > payload) ThrowError("ErrorFile");
  if (head[1] != id) return nullptr;
  int32_t name_length = head[2];
  if (name_length < 0 || name_length > capacity - 12) ThrowError("ErrorFile");
  const size_t body_size = static_cast<size_t>(capacity - 12);
  std::unique_ptr<char[]> copy;
  const char* body = record != nullptr ? record + 12 : nullptr;
  if (body == nullptr) {
    copy = std::make_unique_for_overwrite<char[]>(body_size);
    file_.Read(int64_t{address} + 12, copy.get(), body_size);
    body = copy.get();
  }
  std::string_view class_name(body, static_cast<size_t>(name_length));
  std::unique_ptr<PersistentItem> item = CreateRegisteredItem(class_name, this);
  if (!item) return nullptr;
  ByteReader in(body + name_length, body_size - static_cast<size_t>(name_length));
  if (!item->Read(in)) ThrowError("ErrorFile");
  item->id_ = id;
  item->capacity_ = capacity;
  item->record_address_ = address;
  PersistentItem* loaded = item.get();
  slot.leaf->SetItem(slot.index, std::move(item));
  ++items_loaded_;
  return loaded;
}

void Database::WriteItem(PersistentItem* item, int32_t capacity) {
  ByteWriter& out = record_buffer_;
  out.bytes().clear();
  out.PutI32(capacity);
  out.PutI32(item->id_);
  out.PutText(item->ClassName());
  item->Write(out);
  if (out.size() > static_cast<size_t>(capacity)) {
    // A class whose SerializedSize undercounts still gets a record that holds it all.
    if (out.size() > static_cast<size_t>(kMaxObjectSize)) ThrowError("ErrorFile");
    capacity = RecordCapacity(static_cast<int64_t>(out.size()));
    std::memcpy(out.bytes().data(), &capacity, 4);
  }
  if (item->record_address_ > 0) free_queue_.push_back(item->record_address_);
  int32_t address = file_.Allocate(capacity);
  if (address < 0) ThrowError("ErrorFile");
  index_->SetRecord(item->id_, address);
  file_.Write(address, out.bytes().data(), out.size());
  item->record_address_ = address;
  item->capacity_ = capacity;
  item->changed_ = false;
  item->list_position_ = -1;
  ++records_written_;
}

bool Database::Commit() {
  if (!is_writable()) return false;
  for (PersistentItem* item : changed_) {
    if (item == nullptr) continue;
    int64_t size = item->SerializedSize();
    if (size > kMaxObjectSize) ThrowError("ErrorObjectSize");
    item->capacity_ = RecordCapacity(size);
  }
  try {
    for (PersistentItem* item : changed_) {
      if (item != nullptr) WriteItem(item, item->capacity_);
    }
    changed_.clear();
    index_->Write();
    for (int32_t address : free_queue_) file_.Free(address);
    free_queue_.clear();
    file_.Flush();
  } catch (const ErrorKey& e) {
    Retire();
    file_.Abandon();
    if (e.key() == "ErrorFileSeek") throw;
    return false;
  }
  return true;
}

PersistentItem* Database::GetObject(std::string_view name) {
  return root_ != nullptr ? root_->GetObject(name) : nullptr;
}

bool Database::SetObject(std::string_view name, PersistentItem* item) {
  ++root_changes_;
  return root_ != nullptr && root_->SetObject(name, item);
}

bool Database::RemoveObject(std::string_view name) {
  ++root_changes_;
  return root_ != nullptr && root_->RemoveObject(name);
}

}  // namespace nimbex
