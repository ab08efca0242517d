// Our POSIX layer for the few operating-system services the program needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nimbex::platform {

// Outcome of opening a file with sharing rules.
enum class OpenResult { kOk, kNotFound, kSharingViolation, kExists, kFailed };

// Opens `path` and takes a shared (readers) or exclusive (writer) lock without waiting.
// A lock held by another process in a conflicting mode gives kSharingViolation.
// On kOk `*fd` holds the descriptor; the lock is released when it is closed.
OpenResult OpenShared(const std::string& path, int* fd);                        // read-only
OpenResult OpenExclusive(const std::string& path, int* fd);                     // read-write
OpenResult CreateExclusive(const std::string& path, int* fd, int mode = 0640);  // new file

// Free bytes for an unprivileged user on the file system holding `path`, if it can be read.
std::optional<uint64_t> FreeDiskSpace(const std::string& path);

void SleepMilliseconds(int ms);
int ProcessId();

// The system directory of the original platform; there is none here.
std::optional<std::string> WindowsDirectory();

// The whole content of the file at `path`; nullopt when it cannot be opened or a read
// fails. A regular file is read with one read of its size and one more byte, which meets
// its end.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Current working directory, or "" when it cannot be read.
std::string CurrentDirectory();

// Text that names the running boot of the machine: it changes when the machine restarts and
// never while it runs. nullopt when the system does not say.
std::optional<std::string> BootId();

}  // namespace nimbex::platform
