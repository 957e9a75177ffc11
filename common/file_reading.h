#pragma once
// The one whole-file reader of the engine. Every function that takes a path goes through here, so a
// directory, a FIFO, a device or a failing disk gives that function's own failure instead of a
// blocked process, an endless read, an escaped stream exception or "std::bad_alloc".

#include <cstdint>
#include <string>
#include <vector>

namespace sorrel {

// A file this size is no asset, script or model any reader here handles; refusing it before
// allocating keeps a mistaken path (a disk image, a log) from taking the machine's memory. It is
// well above the largest image file our writers make (an uncompressed 16384x16384 canvas).
constexpr std::uint64_t kMaxReadFileBytes = std::uint64_t{1} << 32;

enum class FileReadError : std::uint8_t {
  None = 0,
  OpenFailed = 1,      // missing, no permission, bad name: systemError says which
  Directory = 2,
  NotRegularFile = 3,  // FIFO, socket, device: reading one could block or never end
  TooLarge = 4,        // above the caller's byte limit
  ReadFailed = 5,      // the file opened but a read failed: systemError says why
  OutOfMemory = 6,
};

struct FileReadStatus {
  FileReadError error = FileReadError::None;
  int systemError = 0;  // errno of the failed call, 0 when no system call failed
  explicit operator bool() const noexcept { return error == FileReadError::None; }
};

// Reads the whole regular file at `path` into `out` (replaced; left empty on failure). Never
// throws and never blocks on a FIFO. A null path is OpenFailed.
FileReadStatus readWholeFile(const char* path, std::string& out,
                             std::uint64_t maxBytes = kMaxReadFileBytes) noexcept;
FileReadStatus readWholeFile(const char* path, std::vector<std::uint8_t>& out,
                             std::uint64_t maxBytes = kMaxReadFileBytes) noexcept;
inline FileReadStatus readWholeFile(const std::string& path, std::string& out,
                                    std::uint64_t maxBytes = kMaxReadFileBytes) noexcept {
  return readWholeFile(path.c_str(), out, maxBytes);
}
inline FileReadStatus readWholeFile(const std::string& path, std::vector<std::uint8_t>& out,
                                    std::uint64_t maxBytes = kMaxReadFileBytes) noexcept {
  return readWholeFile(path.c_str(), out, maxBytes);
}

// True when `path` names a regular file (after symlinks): the test a path search uses to pick a
// candidate, so it never settles on a directory of the same name.
bool isRegularFile(const char* path) noexcept;
inline bool isRegularFile(const std::string& path) noexcept { return isRegularFile(path.c_str()); }

// The reason in words, for messages that add it after the path: "Is a directory",
// "not a regular file", "file too large", or the system's text for systemError.
std::string describeFileReadError(FileReadStatus status);

}  // namespace sorrel
