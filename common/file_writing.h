#pragma once
// The one whole-file writer of the engine, the reader's counterpart: a save never blocks on a
// FIFO, never swaps a device or directory for a plain file, never leaves a good file half
// overwritten, and a full disk or any failed step is a false result.

#include <cstddef>
#include <string>

namespace sorrel {

// Writes `size` bytes to a new file beside `path`, then renames it over `path`. An existing
// target that is not a regular file (directory, FIFO, device) is refused before anything is
// written. Never throws.
bool writeWholeFile(const char* path, const void* data, std::size_t size) noexcept;
inline bool writeWholeFile(const std::string& path, const void* data, std::size_t size) noexcept {
  return writeWholeFile(path.c_str(), data, size);
}

}  // namespace sorrel
