#pragma once
// The one whole-file writer of the engine, the reader's counterpart: a save never blocks on a
// FIFO, never swaps a device or directory for a plain file, never leaves a good file half
// overwritten, and a full disk or any failed step is a false result.

#include <cstddef>
#include <string>

namespace sorrel {

// How a save ended. OpenFailed: no file could be made beside the target (a missing or unwritable
// folder), which writers report apart from a write that failed once started or was refused.
enum class FileWriteResult { Written, OpenFailed, WriteFailed };

// Writes `size` bytes to a new file beside `path`, then renames it over `path`. An existing
// target that is not a regular file (directory, FIFO, device) is refused (WriteFailed) before
// anything is written. Never throws.
FileWriteResult writeWholeFileResult(const char* path, const void* data, std::size_t size) noexcept;
inline FileWriteResult writeWholeFileResult(const std::string& path, const void* data,
                                            std::size_t size) noexcept {
  return writeWholeFileResult(path.c_str(), data, size);
}

inline bool writeWholeFile(const char* path, const void* data, std::size_t size) noexcept {
  return writeWholeFileResult(path, data, size) == FileWriteResult::Written;
}
inline bool writeWholeFile(const std::string& path, const void* data, std::size_t size) noexcept {
  return writeWholeFile(path.c_str(), data, size);
}

}  // namespace sorrel
