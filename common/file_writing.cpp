#include "common/file_writing.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sorrel {
namespace {

// Tries this many temporary names before giving up; each clash means another writer holds that name.
constexpr int kTempNameAttempts = 64;

// Opens a new file next to `path` that no other writer holds: exclusive creation refuses a name
// already taken, and the suffix mixes a process-wide counter with the clock so runs do not repeat.
int openUniqueTemp(const std::string& path, std::string& temp) {
  static std::atomic<std::uint64_t> counter{0};
  const auto ticks =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    const std::uint64_t serial = counter.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t mix = (ticks ^ (serial * 0x9E3779B97F4A7C15ull)) & 0xFFFFFFFFFFFFull;
    temp = path + ".tmp" + std::to_string(serial) + "-" + std::to_string(mix);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool writeAll(int fd, const void* data, std::size_t size) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

FileWriteResult writeWholeFileResult(const char* path, const void* data, std::size_t size) noexcept {
  if (path == nullptr || (data == nullptr && size != 0)) return FileWriteResult::WriteFailed;
  // Only a regular file is replaced: renaming over a device or a directory would swap the node
  // itself (as root, /dev/full would become a plain file), and opening a FIFO blocks until a
  // reader comes, so such a target is a failed save.
  struct stat existing {};
  if (::stat(path, &existing) == 0 && !S_ISREG(existing.st_mode)) return FileWriteResult::WriteFailed;
  std::string temp;
  int fd = -1;
  try {
    fd = openUniqueTemp(path, temp);
  } catch (const std::bad_alloc&) {
    return FileWriteResult::WriteFailed;
  } catch (const std::length_error&) {
    return FileWriteResult::WriteFailed;
  }
  if (fd < 0) return FileWriteResult::OpenFailed;
  const bool written = writeAll(fd, data, size);
  const bool closed = ::close(fd) == 0;
  if (written && closed && std::rename(temp.c_str(), path) == 0) return FileWriteResult::Written;
  std::remove(temp.c_str());
  return FileWriteResult::WriteFailed;
}

}  // namespace sorrel
