// Overflow-checked sizes, bit-field scaling and the whole-file read and replacing write.

#include "image/internal/byte_io.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include "common/file_reading.h"

namespace sd::png {

bool checked_add(std::size_t a, std::size_t b, std::size_t& out) {
  if (a > SIZE_MAX - b) return false;
  out = a + b;
  return true;
}

bool checked_mul(std::size_t a, std::size_t b, std::size_t& out) {
  if (a != 0 && b > SIZE_MAX / a) return false;
  out = a * b;
  return true;
}

void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void append_u32_be(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}

void patch_u32_be(std::vector<std::uint8_t>& out, std::size_t offset, std::uint32_t v) {
  if (offset > out.size() || out.size() - offset < 4) return;
  write_u32_be(out.data() + offset, v);
}

std::uint32_t count_mask_shift(std::uint32_t mask) {
  std::uint32_t shift = 0;
  while (shift < 32 && (mask & (std::uint32_t{1} << shift)) == 0) ++shift;
  return shift == 32 ? 0 : shift;
}

std::uint32_t count_mask_bits(std::uint32_t mask) {
  std::uint32_t bits = 0;
  for (; mask != 0; mask &= mask - 1) ++bits;
  return bits;
}

std::uint8_t scale_masked_sample(std::uint32_t value, std::uint32_t mask) {
  if (mask == 0) return 0;
  // 64-bit throughout: a field of up to 32 bits times 255 does not fit in 32 bits.
  const std::uint64_t bits = count_mask_bits(mask);
  const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
  const std::uint64_t sample = (value & mask) >> count_mask_shift(mask);
  return static_cast<std::uint8_t>((sample * 255 + max / 2) / max);
}

std::uint8_t clamp_to_u8(int value) {
  return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

bool read_file(const char* path, std::vector<std::uint8_t>& bytes) {
  return static_cast<bool>(sorrel::readWholeFile(path, bytes));
}

bool write_bytes(std::FILE* file, const void* data, std::size_t n) {
  return n == 0 || std::fwrite(data, 1, n, file) == n;
}

namespace {

// Tries this many temporary names before giving up; each clash means another writer holds that name.
constexpr int kTempNameAttempts = 64;

// Opens a new file next to `path` that no other writer holds: exclusive creation refuses a name
// already taken, and the suffix mixes a process-wide counter with the clock so runs do not repeat.
std::FILE* open_unique_temp(const std::string& path, std::string& temp) {
  static std::atomic<std::uint64_t> counter{0};
  const auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    const std::uint64_t serial = counter.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t mix = (ticks ^ (serial * 0x9E3779B97F4A7C15ull)) & 0xFFFFFFFFFFFFull;
    temp = path + ".tmp" + std::to_string(serial) + "-" + std::to_string(mix);
    errno = 0;
    if (std::FILE* file = std::fopen(temp.c_str(), "wbx")) return file;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

}  // namespace

bool write_file_replacing(const char* path, const std::uint8_t* data, std::size_t size) {
  if (path == nullptr || (data == nullptr && size != 0)) return false;
  // Only a regular file is replaced: renaming over a device or a directory would swap the node
  // itself (as root, /dev/full would become a plain file), so such a target is a failed save.
  struct stat existing;
  if (::stat(path, &existing) == 0 && !S_ISREG(existing.st_mode)) return false;
  std::string temp;
  std::FILE* file;
  try {
    file = open_unique_temp(path, temp);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  if (file == nullptr) return false;
  const bool written = write_bytes(file, data, size) && std::fflush(file) == 0 && std::ferror(file) == 0;
  const bool closed = std::fclose(file) == 0;
  if (written && closed && std::rename(temp.c_str(), path) == 0) return true;
  std::remove(temp.c_str());
  return false;
}

}  // namespace sd::png
