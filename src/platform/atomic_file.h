// Whole files written so that a reader, or the next process after a crash, finds the old
// file or the new one and never a part of either; and files removed for good.
//
// Every step (each write, flush, rename, link, removal and directory flush) first passes
// the disk-operation gate, which the storage layer's fault switch takes over, so that the
// crash tests can stop the process at any one of them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace nimbex::platform {

// Called before each step; false makes the step fail (errno EIO). It may end the process.
using DiskOperationGate = bool (*)();
void SetDiskOperationGate(DiskOperationGate gate);
// Passes the gate: true when the step may go ahead.
bool PassDiskOperationGate();

// Writes what `fill` writes to `fd` (false: it failed) into a fresh temporary file beside
// `path`, flushes it, renames it over `path` and flushes the directory. On failure the old
// file is untouched and the temporary file gone.
bool ReplaceFileWith(const std::string& path, int mode, const std::function<bool(int fd)>& fill);
bool ReplaceFile(const std::string& path, std::string_view bytes, int mode);
// Replaces `target` by a copy of `source`, with the source's permissions.
bool ReplaceFileByCopy(const std::string& source, const std::string& target);

enum class CreateOnceResult { kCreated, kExists, kFailed };
// As ReplaceFile, but only when `path` does not exist yet: the complete file is linked into
// place, which fails if another process made one meanwhile (kExists; that file stays).
CreateOnceResult CreateFileOnce(const std::string& path, std::string_view bytes, int mode);
// Links the complete, flushed file `built` to `path` and removes the name `built`; the
// directory is flushed when the link was made. kExists leaves `path` as it was.
CreateOnceResult LinkIntoPlace(const std::string& built, const std::string& path);

// Renames the complete, flushed file `from` to `to` in the same directory, replacing what
// was there, and flushes the directory. On failure `from` is removed.
bool RenameDurably(const std::string& from, const std::string& to);

// Removes `path` and flushes its directory; a file already gone counts as removed.
bool RemoveFileDurably(const std::string& path);

// Writes all of `bytes` to `fd` at its current position, as one gated step.
bool WriteAllBytes(int fd, std::string_view bytes);

}  // namespace nimbex::platform
