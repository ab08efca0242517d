// Attachment files under file/: written and deleted at commit, sent to the browser on request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/request.h"
#include "odb/value.h"

namespace nimbex {

class Response;

// A path part that stays inside its directory: non-empty, not "." or "..", and free of
// '/', '\\' and NUL.
bool IsPlainPathPart(std::string_view part);

// The relative paths of stored files: "%s/%04d%02d%02d/%d" (directory, date of the owning
// record, file number) and "%s/%d/%d" (directory, folder number, file number).
std::string DatedAttachmentPath(std::string_view directory, const Date& date, int32_t number);
std::string FolderAttachmentPath(std::string_view directory, int32_t folder, int32_t number);

// The attachment files a request adds and removes; nothing touches the disk before commit.
class AttachmentStore {
 public:
  // A stored file to delete, as a path relative to "file/".
  void AddDelete(std::string relative_path) { deletes_.push_back(std::move(relative_path)); }
  // An upload to write: `file` carries its place in stored_path (directory), stored_number
  // (file number) and either stored_folder (> 0) or a valid stored_date.
  void AddUpload(const UploadedFile& file) { uploads_.push_back(file); }

  // The commit of files comes in two steps around the databases' commit, so that a file
  // that cannot be written leaves nothing committed, and a failed commit leaves no file:
  //
  // StageFiles writes every pending upload under base_directory + "file/", taking its
  // bytes from `store`, beside its place under a temporary name ("<number>.part"). An
  // upload without a directory or a file number, or with neither folder nor valid date, is
  // skipped. Throws "ErrorFileAttach" when a directory cannot be used or created, when an
  // upload's directory is not a plain name, or when a file cannot be written
  // ("ErrorDiskFull" when the disk is full); every file it wrote is removed first.
  void StageFiles(const std::string& base_directory, const UploadStore& store);
  // After the databases committed: deletes the listed files (a path with a part that is
  // not plain is skipped), then gives each staged file its place. Throws "ErrorFileAttach"
  // when one cannot be moved there. Both lists are empty afterwards.
  void PublishStaged();
  // The databases did not commit: removes the staged files and forgets both lists.
  void DiscardStaged();
  // StageFiles, then PublishStaged.
  void CommitFiles(const std::string& base_directory, const UploadStore& store);
  // The bytes the pending uploads will take.
  uint64_t PendingBytes() const;

  const std::vector<std::string>& deletes() const { return deletes_; }
  const std::vector<UploadedFile>& uploads() const { return uploads_; }

  AttachmentStore() = default;
  // Staged files never outlive a request that did not publish them.
  ~AttachmentStore() { DiscardStaged(); }
  AttachmentStore(const AttachmentStore&) = delete;
  AttachmentStore& operator=(const AttachmentStore&) = delete;

 private:
  struct StagedFile {
    std::string temporary;
    std::string target;
  };

  std::vector<std::string> deletes_;
  std::vector<UploadedFile> uploads_;
  std::vector<StagedFile> staged_;
  std::string root_;  // the "file/" folder of the staged files
};

// The header value "attachment; filename=\"...\"; filename*=<charset>''..." for a stored
// file name. The quoted form is ASCII with '"', '\\', control and non-ASCII bytes as '_';
// the extended form percent-encodes the bytes as they are, labelled UTF-8 when they are
// ASCII and Shift_JIS otherwise (the system's own text encoding). An empty name gives
// "attachment".
std::string ContentDisposition(std::string_view file_name);

// The content type as a header may carry it: a type holding a control or non-ASCII byte,
// or no "/", becomes "application/octet-stream".
std::string SafeContentType(std::string_view content_type);

// Sends `bytes` as a download named `file_name`: the Content-Disposition and Content-Type
// headers (as SendFile writes them), then the bytes.
// REQUIRES: no header has been written to `response`.
void SendBytes(Response& response, std::string_view bytes, std::string_view file_name,
               std::string_view content_type);

// Sends the stored file base_directory + "file/" + the parts joined by "/" as a download:
// the Content-Disposition and Content-Type headers, then the file's bytes. Throws
// "ErrorFileNotFound", before anything is written, when a part is not plain or the path
// names no readable regular file.
// REQUIRES: no header has been written to `response`.
void SendFile(Response& response, const std::string& base_directory,
              const std::vector<std::string>& path_parts, std::string_view file_name,
              std::string_view content_type);

}  // namespace nimbex
