// Attachment files under file/: written and deleted at commit, sent to the browser on request.
#include "app/attachments.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/response.h"
#include "base/error_key.h"
#include "base/site_layout.h"
#include "base/text.h"
#include "platform/atomic_file.h"

namespace nimbex {
namespace {

namespace fs = std::filesystem;

constexpr size_t kSendChunk = 64 * 1024;

fs::path FileRoot(const std::string& base_directory) {
  return fs::path(SiteFileDirectory(base_directory));
}

// "%04d%02d%02d" of a date, the name of a dated folder.
std::string DateFolderName(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
  return buf;
}

// The directory exists or is made now; anything else ends the request.
void EnsureDirectoryOrThrow(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) ThrowError("ErrorFileAttach");
}

// Removes one listed file; a path that leaves its directory, or names no file, is skipped.
void DeleteStoredFile(const fs::path& root, std::string_view relative) {
  fs::path target = root;
  size_t start = 0;
  while (true) {
    const size_t slash = relative.find('/', start);
    const std::string_view part = relative.substr(start, slash - start);
    if (!IsPlainPathPart(part)) return;
    target /= part;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  if (ec || fs::is_directory(status)) return;
  platform::RemoveFileDurably(target.string());  // a file already gone is not an error
}

// The place of an upload's file, its folders made; nothing for an upload that names none.
std::optional<fs::path> UploadTargetOrThrow(const fs::path& root, const UploadedFile& file) {
  const bool has_folder = file.stored_folder > 0;
  if (file.stored_path.empty() || file.stored_number <= 0) return std::nullopt;
  if (!has_folder && !file.stored_date.IsValid()) return std::nullopt;
  if (!IsPlainPathPart(file.stored_path)) ThrowError("ErrorFileAttach");
  const fs::path directory = root / file.stored_path;
  EnsureDirectoryOrThrow(directory);
  const fs::path folder = directory / (has_folder ? std::to_string(file.stored_folder)
                                                  : DateFolderName(file.stored_date));
  EnsureDirectoryOrThrow(folder);
  return folder / std::to_string(file.stored_number);
}

bool IsAttrChar(unsigned char c) {
  // RFC 8187 attr-char: ALPHA / DIGIT / "!#$&+-.^_`|~"
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool IsPlainPathPart(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  return part.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string DatedAttachmentPath(std::string_view directory, const Date& date, int32_t number) {
  return std::string(directory) + "/" + DateFolderName(date) + "/" + std::to_string(number);
}

std::string FolderAttachmentPath(std::string_view directory, int32_t folder, int32_t number) {
  return std::string(directory) + "/" + std::to_string(folder) + "/" + std::to_string(number);
}

uint64_t AttachmentStore::PendingBytes() const {
  uint64_t total = 0;
  for (const UploadedFile& file : uploads_) total += static_cast<uint64_t>(file.size());
  return total;
}

void AttachmentStore::StageFiles(const std::string& base_directory, const UploadStore& store) {
  const fs::path root = FileRoot(base_directory);
  root_ = root.string();
  // Taken out first: a throw leaves nothing half-pending for a later call.
  std::vector<UploadedFile> pending = std::move(uploads_);
  uploads_.clear();
  try {
    for (const UploadedFile& file : pending) {
      std::optional<fs::path> target = UploadTargetOrThrow(root, file);
      if (!target) continue;
      StagedFile staged{target->string() + ".part", target->string()};
      errno = 0;
      if (!store.WriteToPath(file, staged.temporary)) {
        const bool full = errno == ENOSPC || errno == EDQUOT;
        std::error_code ec;
        fs::remove(staged.temporary, ec);  // a half-written file is never left behind
        ThrowError(full ? "ErrorDiskFull" : "ErrorFileAttach");
      }
      staged_.push_back(std::move(staged));
    }
  } catch (...) {
    DiscardStaged();
    throw;
  }
}

void AttachmentStore::PublishStaged() {
  const fs::path root(root_);
  for (const std::string& relative : deletes_) DeleteStoredFile(root, relative);
  deletes_.clear();
  std::vector<StagedFile> staged = std::move(staged_);
  staged_.clear();
  bool all_moved = true;
  for (const StagedFile& file : staged) {
    if (!platform::RenameDurably(file.temporary, file.target)) all_moved = false;
  }
  if (!all_moved) ThrowError("ErrorFileAttach");
}

void AttachmentStore::DiscardStaged() {
  for (const StagedFile& file : staged_) {
    std::error_code ec;
    fs::remove(file.temporary, ec);
  }
  staged_.clear();
  deletes_.clear();
  uploads_.clear();
}

void AttachmentStore::CommitFiles(const std::string& base_directory, const UploadStore& store) {
  StageFiles(base_directory, store);
  PublishStaged();
}

std::string ContentDisposition(std::string_view file_name) {
  if (file_name.empty()) return "attachment";
  std::string out = "attachment; filename=\"";
  for (size_t i = 0; i < file_name.size(); ++i) {
    const auto c = static_cast<unsigned char>(file_name[i]);
    // A two-byte Shift_JIS character becomes one '_': its second byte may look like ASCII.
    if (IsShiftJisLead(c) && i + 1 < file_name.size()) ++i;
    const bool plain = c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    out += plain ? file_name[i] : '_';
  }
  out += "\"; filename*=";
  out += IsAscii(file_name) ? "UTF-8''" : "Shift_JIS''";
  for (const char ch : file_name) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAttrChar(c)) {
      out += ch;
    } else {
      AppendPercentEscape(out, c);
    }
  }
  return out;
}

std::string SafeContentType(std::string_view content_type) {
  constexpr std::string_view kFallback = "application/octet-stream";
  if (content_type.find('/') == std::string_view::npos) return std::string(kFallback);
  for (const char ch : content_type) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f) return std::string(kFallback);
  }
  return std::string(content_type);
}

namespace {

void WriteDownloadHeaders(Response& response, std::string_view file_name,
                          std::string_view content_type) {
  response.WriteHeaderLine("Content-Disposition", ContentDisposition(file_name));
  response.WriteContentType(SafeContentType(content_type));
}

}  // namespace

void SendBytes(Response& response, std::string_view bytes, std::string_view file_name,
               std::string_view content_type) {
  WriteDownloadHeaders(response, file_name, content_type);
  response.Write(bytes);
}

void SendFile(Response& response, const std::string& base_directory,
              const std::vector<std::string>& path_parts, std::string_view file_name,
              std::string_view content_type) {
  if (path_parts.empty()) ThrowError("ErrorFileNotFound");
  fs::path target = FileRoot(base_directory);
  for (const std::string& part : path_parts) {
    if (!IsPlainPathPart(part)) ThrowError("ErrorFileNotFound");
    target /= part;
  }
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) ThrowError("ErrorFileNotFound");
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(target.c_str(), "rb"));
  if (!in) ThrowError("ErrorFileNotFound");

  WriteDownloadHeaders(response, file_name, content_type);
  std::string buffer(kSendChunk, '\0');
  while (true) {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (n == 0) break;
    response.Write(std::string_view(buffer.data(), n));
  }
}

}  // namespace nimbex
