#include "common/file_reading.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sorrel {
namespace {

// A file whose reported size is 0 (most of /proc) may still hold bytes; reading in steps of this
// size finds them without a large allocation up front.
constexpr std::size_t kUnsizedReadStepBytes = std::size_t{64} << 10;

class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

FileReadStatus failure(FileReadError error, int systemError = 0) noexcept {
  return FileReadStatus{error, systemError};
}

FileReadStatus classify(const struct stat& info) noexcept {
  if (S_ISDIR(info.st_mode)) return failure(FileReadError::Directory, EISDIR);
  if (!S_ISREG(info.st_mode)) return failure(FileReadError::NotRegularFile);
  return {};
}

template <typename Buffer>
FileReadStatus readInto(const char* path, Buffer& out, std::uint64_t maxBytes) noexcept {
  out.clear();
  if (path == nullptr) return failure(FileReadError::OpenFailed, ENOENT);
  // Checked before opening so a device is never opened (opening some has effects); checked again
  // on the descriptor in case the path was replaced in between.
  struct stat info {};
  if (::stat(path, &info) != 0) return failure(FileReadError::OpenFailed, errno);
  if (FileReadStatus kind = classify(info); !kind) return kind;
  // Non-blocking so a path swapped for a FIFO cannot hang the open.
  Descriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return failure(FileReadError::OpenFailed, errno);
  if (::fstat(file.get(), &info) != 0) return failure(FileReadError::ReadFailed, errno);
  if (FileReadStatus kind = classify(info); !kind) return kind;

  const std::uint64_t limit =
      std::min<std::uint64_t>(maxBytes, std::numeric_limits<std::size_t>::max() / 2);
  const std::uint64_t reported = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  if (reported > limit) return failure(FileReadError::TooLarge);
  try {
    // One byte past the reported size, so a file read in one go also sees its end in one go.
    std::size_t capacity = static_cast<std::size_t>(reported) + 1;
    if (reported == 0) capacity = static_cast<std::size_t>(std::min<std::uint64_t>(
                           kUnsizedReadStepBytes, limit + 1));
    out.resize(capacity);
    std::size_t used = 0;
    for (;;) {
      if (used == out.size()) {
        if (used > limit) {
          out.clear();
          return failure(FileReadError::TooLarge);
        }
        const std::uint64_t grown = std::min<std::uint64_t>(std::uint64_t{used} * 2, limit + 1);
        out.resize(static_cast<std::size_t>(grown));
      }
      const ssize_t n = ::read(file.get(), out.data() + used, out.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        out.clear();
        return failure(FileReadError::ReadFailed, error);
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    if (used > limit) {
      out.clear();
      return failure(FileReadError::TooLarge);
    }
    out.resize(used);
  } catch (const std::bad_alloc&) {
    out.clear();
    return failure(FileReadError::OutOfMemory, ENOMEM);
  } catch (const std::length_error&) {
    out.clear();
    return failure(FileReadError::OutOfMemory, ENOMEM);
  }
  return {};
}

}  // namespace

FileReadStatus readWholeFile(const char* path, std::string& out, std::uint64_t maxBytes) noexcept {
  return readInto(path, out, maxBytes);
}

FileReadStatus readWholeFile(const char* path, std::vector<std::uint8_t>& out,
                             std::uint64_t maxBytes) noexcept {
  return readInto(path, out, maxBytes);
}

bool isRegularFile(const char* path) noexcept {
  struct stat info {};
  return path != nullptr && ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

std::string describeFileReadError(FileReadStatus status) {
  switch (status.error) {
    case FileReadError::None: return "";
    case FileReadError::Directory: return "Is a directory";
    case FileReadError::NotRegularFile: return "not a regular file";
    case FileReadError::TooLarge: return "file too large";
    case FileReadError::OutOfMemory: return "not enough memory";
    case FileReadError::OpenFailed:
    case FileReadError::ReadFailed: break;
  }
  return status.systemError != 0 ? std::strerror(status.systemError) : "read failed";
}

}  // namespace sorrel
