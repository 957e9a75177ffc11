// The VMG image file: writer (through a temporary file) and bounds-checked reader.
#include "render/vmg_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/file_reading.h"
#include "render/live_images.h"

namespace sorrel {
namespace {

constexpr char kVmgExtension[] = ".vmg";
constexpr std::size_t kVmgExtensionLength = sizeof(kVmgExtension) - 1;
// Each side is stored as a signed 64-bit little-endian value.
constexpr std::size_t kSideBytes = 8;
// Appended to the target's name for the file being written; mkstemp fills in the X's.
constexpr char kTemporarySuffix[] = ".XXXXXX";

bool wellFormedSides(std::int64_t width, std::int64_t height) {
  if (width < 0 || height < 0) return false;
  return (width == 0) == (height == 0);
}

// Closes the stream it holds on every path.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

bool writeSide(std::FILE* file, std::int32_t side) {
  const std::uint64_t value = static_cast<std::uint64_t>(static_cast<std::int64_t>(side));
  std::uint8_t bytes[kSideBytes];
  for (std::size_t i = 0; i < kSideBytes; ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return std::fwrite(bytes, 1, kSideBytes, file) == kSideBytes;
}

bool writeBytes(std::FILE* file, const std::uint8_t* data, std::size_t count) {
  return count == 0 || std::fwrite(data, 1, count, file) == count;
}

// Reads the bytes of a whole file, never past their end.
class VmgReader {
 public:
  explicit VmgReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  // The low 32 bits of a stored side, as the record holds it.
  bool side(std::int32_t& out) {
    std::uint8_t bytes[kSideBytes];
    if (!take(bytes, kSideBytes)) return false;
    std::uint32_t low = 0;
    for (std::size_t i = 0; i < 4; ++i) low |= std::uint32_t{bytes[i]} << (8 * i);
    out = static_cast<std::int32_t>(low);
    return true;
  }

  // Pixels of a width x height map: null with `ok` for no area; false when the sides are
  // malformed or promise more bytes than are left, checked before anything is allocated.
  bool pixels(std::int32_t width, std::int32_t height, std::unique_ptr<std::uint8_t[]>& out) {
    if (!wellFormedSides(width, height)) return false;
    const std::uint64_t count = std::uint64_t(width) * std::uint64_t(height) * 4;
    if (count == 0) return true;
    if (count > bytes_.size() - position_) return false;
    out.reset(new (std::nothrow) std::uint8_t[count]);
    return out != nullptr && take(out.get(), count);
  }

 private:
  bool take(std::uint8_t* into, std::uint64_t count) {
    if (count > bytes_.size() - position_) return false;
    std::memcpy(into, bytes_.data() + position_, count);
    position_ += count;
    return true;
  }

  const std::vector<std::uint8_t>& bytes_;
  std::size_t position_ = 0;
};

}  // namespace

bool hasVMGExtension(const char* path) {
  if (path == nullptr) return false;
  const std::size_t length = std::strlen(path);
  return length >= kVmgExtensionLength &&
         std::memcmp(path + length - kVmgExtensionLength, kVmgExtension, kVmgExtensionLength) == 0;
}

bool saveVelvoImage(const VelvoImage* image, const char* path) {
  if (image == nullptr || !hasVMGExtension(path)) return false;
  if (!wellFormedSides(image->width, image->height)) return false;
  if (image->width > 0 && image->pixels == nullptr) return false;
  if (!wellFormedSides(image->reflectionWidth, image->reflectionHeight)) return false;
  if (image->reflectionWidth > 0 && image->reflectionPixels == nullptr) return false;

  std::string temporary;
  try {
    temporary = std::string(path) + kTemporarySuffix;
  } catch (const std::bad_alloc&) {
    return false;
  }
  const int descriptor = ::mkstemp(temporary.data());
  if (descriptor < 0) return false;
  // mkstemp makes the file private; give it the mode an ordinary new file would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(descriptor, 0666 & ~mask);
  FileHandle file(::fdopen(descriptor, "wb"));
  if (!file) {
    ::close(descriptor);
    std::remove(temporary.c_str());
    return false;
  }
  const std::size_t pixelBytes =
      static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4;
  const std::size_t reflectionBytes = static_cast<std::size_t>(image->reflectionWidth) *
                                      static_cast<std::size_t>(image->reflectionHeight) * 4;
  bool written = writeSide(file.get(), image->width) && writeSide(file.get(), image->height) &&
                 writeBytes(file.get(), image->pixels, pixelBytes) &&
                 writeSide(file.get(), image->reflectionWidth) &&
                 writeSide(file.get(), image->reflectionHeight) &&
                 writeBytes(file.get(), image->reflectionPixels, reflectionBytes);
  written = std::fflush(file.get()) == 0 && written;
  written = std::fclose(file.release()) == 0 && written;
  if (!written || std::rename(temporary.c_str(), path) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

VelvoImage* loadVelvoImage(const char* path) {
  if (!hasVMGExtension(path)) return nullptr;
  std::vector<std::uint8_t> bytes;
  if (!readWholeFile(path, bytes)) return nullptr;
  VmgReader reader(bytes);

  std::int32_t width = 0;
  std::int32_t height = 0;
  std::unique_ptr<std::uint8_t[]> pixels;
  if (!reader.side(width) || !reader.side(height) || !reader.pixels(width, height, pixels)) {
    return nullptr;
  }
  std::int32_t reflectionWidth = 0;
  std::int32_t reflectionHeight = 0;
  std::unique_ptr<std::uint8_t[]> reflection;
  if (!reader.side(reflectionWidth) || !reader.side(reflectionHeight) ||
      !reader.pixels(reflectionWidth, reflectionHeight, reflection)) {
    return nullptr;
  }
  auto* image = new (std::nothrow) VelvoImage;
  if (image == nullptr) return nullptr;
  image->width = width;
  image->height = height;
  image->pixels = pixels.release();
  image->reflectionWidth = reflectionWidth;
  image->reflectionHeight = reflectionHeight;
  image->reflectionPixels = reflection.release();
  try {
    listVelvoImage(image);
  } catch (const std::bad_alloc&) {
    return nullptr;  // listVelvoImage has freed it
  }
  return image;
}

}  // namespace sorrel
