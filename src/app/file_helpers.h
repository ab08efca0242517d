// The attached-file list of an item: recording the request's uploads, removing stored files.
#pragma once

#include <string_view>

namespace nimbex {

class PersistentItem;
class SystemObject;
struct UploadedFile;

// Records one upload as a new entry of the list `files`: an Object with "Date",
// "TimeStamp", "FileName", "Type" and "SubType". With `store`, the bytes are written at
// commit to file/<module>/<yyyymmdd>/<entry id>. Returns the entry. Throws
// "ErrorObjectCreate" when the list refuses it.
PersistentItem* AttachUpload(SystemObject& system, PersistentItem* files, UploadedFile& upload,
                             std::string_view module, bool store);

// Records every uploaded file of the request on `item`'s child list "Files" (made as a
// List when missing): one Object per upload, in upload order, with "Date", "TimeStamp",
// "FileName", "Type" and "SubType". With `store`, the bytes are written at commit to
// file/<module>/<yyyymmdd>/<entry id>. Nothing happens when the request has no uploads.
// Throws "ErrorObjectNotFound" or "ErrorObjectCreate" as the access helpers do.
void AttachFiles(SystemObject& system, PersistentItem* item, std::string_view module, bool store);

// Lists the stored file of every entry of `item`'s "Files" for deletion at commit. The
// list and its entries stay; they go with the item.
void RemoveFiles(SystemObject& system, PersistentItem* item, std::string_view module);

}  // namespace nimbex
