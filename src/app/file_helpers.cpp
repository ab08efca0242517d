// Attached-file entries of items and the stored files behind them.
#include "app/file_helpers.h"

#include <memory>

#include "app/system_object.h"
#include "base/error_key.h"
#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"

namespace nimbex {

PersistentItem* AttachUpload(SystemObject& system, PersistentItem* files, UploadedFile& upload,
                             std::string_view module, bool store) {
  ListInterface* list = files != nullptr ? files->As<ListInterface>() : nullptr;
  if (list == nullptr) ThrowError("ErrorObjectNotFound");
  PersistentItem* entry = NewItemLike("Object", files);
  if (!list->Add(entry)) ThrowError("ErrorObjectCreate");
  upload.SplitContentType();
  entry->SetDate("Date", system.today());
  entry->SetTimeStamp("TimeStamp", system.now());
  entry->SetValue("FileName", upload.file_name);
  entry->SetString("Type", upload.major_type);
  entry->SetString("SubType", upload.sub_type);
  if (store) {
    UploadedFile pending = upload;
    pending.stored_path = std::string(module);
    pending.stored_date = system.today();
    pending.stored_number = entry->Id();
    system.attachments().AddUpload(pending);
  }
  return entry;
}

void AttachFiles(SystemObject& system, PersistentItem* item, std::string_view module, bool store) {
  std::vector<UploadedFile>& uploads = system.request().uploads.files;
  if (uploads.empty()) return;
  PersistentItem* files = GetChild(item, "Files", kKindList, "List");
  for (UploadedFile& upload : uploads) AttachUpload(system, files, upload, module, store);
}

void RemoveFiles(SystemObject& system, PersistentItem* item, std::string_view module) {
  PersistentItem* files = item != nullptr ? item->GetObject("Files") : nullptr;
  ListInterface* list = files != nullptr ? files->As<ListInterface>() : nullptr;
  if (list == nullptr) return;
  for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();) {
    int32_t id = it->Next();
    PersistentItem* entry = list->Get(id);
    if (entry == nullptr) continue;
    system.attachments().AddDelete(
        DatedAttachmentPath(module, entry->GetProperty("Date").AsDate(), id));
  }
}

}  // namespace nimbex
