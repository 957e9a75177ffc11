// Recognising an image format from its leading bytes, and the TGA header test that stands in for a magic.

#include <algorithm>
#include <cstring>

#include "image/image.h"
#include "image/internal/byte_io.h"
#include "image/internal/format_readers.h"

namespace sd::png {
namespace {

// Leading bytes of the formats that have them; TGA has none and is recognised by its header or footer.
constexpr std::uint8_t kBmpMagic[2] = {'B', 'M'};
constexpr std::uint8_t kJpegMagic[3] = {0xFF, 0xD8, 0xFF};
constexpr char kXcfMagic[] = "gimp xcf ";
// The magic's length without its terminating null, so only these nine bytes are compared.
constexpr std::size_t kXcfMagicLength = 9;
// The shortest XCF header: the magic, its version text and the terminating byte.
constexpr std::size_t kXcfMinimumSize = 14;

// TGA header and footer layout.
constexpr std::size_t kTgaHeaderBytes = 18;
// The last 18 bytes of the 26-byte footer hold the 17-character signature and a zero byte, which
// is why the signature is read at size - kTgaHeaderBytes.
constexpr std::size_t kTgaFooterBytes = 26;
constexpr char kTgaFooterSignature[] = "TRUEVISION-XFILE.";
constexpr std::size_t kTgaFooterSignatureLength = 17;

bool starts_with(const std::uint8_t* data, std::size_t size, const std::uint8_t* magic, std::size_t length) {
  return size >= length && std::memcmp(data, magic, length) == 0;
}

}  // namespace

// TGA has no magic, so either a footer signature or a plausible header is accepted. The header
// must have a colour-map flag of 0 or 1, a known image type and nonzero sides. Its map fields must
// agree with the flag, its depth must suit the type, and at least one byte must follow the id and
// colour map.
bool looks_like_tga(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < kTgaHeaderBytes) return false;
  // A trailing zero and the signature just before it mark a footer, and that is enough on its own.
  if (size >= kTgaFooterBytes && data[size - 1] == 0 &&
      std::memcmp(data + size - kTgaHeaderBytes, kTgaFooterSignature, kTgaFooterSignatureLength) == 0) {
    return true;
  }
  const std::uint32_t id_length = data[0];
  const std::uint32_t map_type = data[1];
  const std::uint32_t image_type = data[2];
  const std::uint32_t map_length = read_u16_le(data + 5);
  const std::uint32_t map_entry_bits = data[7];
  const std::uint32_t width = read_u16_le(data + 12);
  const std::uint32_t height = read_u16_le(data + 14);
  const std::uint32_t depth = data[16];
  if (map_type > 1) return false;
  const bool known_type = image_type == 1 || image_type == 2 || image_type == 3 || image_type == 9 ||
                          image_type == 10 || image_type == 11;
  if (!known_type || width == 0 || height == 0) return false;
  if (map_type == 0 && map_length != 0) return false;
  if (map_type == 1 && (map_length == 0 || (map_entry_bits != 15 && map_entry_bits != 16 &&
                                            map_entry_bits != 24 && map_entry_bits != 32))) {
    return false;
  }
  // Types 9 to 11 are the run-length forms of 1 to 3, so subtracting 8 lets one depth check serve
  // both. Type 2 allows 15 to 32 bits, while types 1 and 3 allow only 8 or 16.
  const std::uint32_t base_type = image_type > 7 ? image_type - 8 : image_type;
  if (base_type == 2) {
    if (depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
  } else if (depth != 8 && depth != 16) {
    return false;
  }
  std::size_t map_bytes;
  std::size_t before_pixels;
  // Map entries round up to whole bytes: 15-bit entries take 2 bytes each, so 256 of them take
  // 512.
  if (!checked_mul(map_length, (map_entry_bits + 7) / 8, map_bytes) ||
      !checked_add(kTgaHeaderBytes + id_length, map_bytes, before_pixels)) {
    return false;
  }
  // Strictly greater, so at least one byte must remain after the header, id and colour map.
  return size > before_pixels;
}

// Signatures are tried in a fixed order and the first match wins. The TGA header test runs last
// because it accepts bytes by plausibility rather than by a magic.
ImageFormat detect_format(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0) return ImageFormat::Unknown;
  if (starts_with(data, size, kSignature.data(), kSignature.size())) return ImageFormat::Png;
  if (starts_with(data, size, kBmpMagic, sizeof kBmpMagic)) return ImageFormat::Bmp;
  if (starts_with(data, size, kJpegMagic, sizeof kJpegMagic)) return ImageFormat::Jpeg;
  // XCF needs kXcfMinimumSize bytes, not just the nine-byte magic, before it is recognised.
  if (size >= kXcfMinimumSize && std::memcmp(data, kXcfMagic, kXcfMagicLength) == 0) return ImageFormat::Xcf;
  if (starts_with(data, size, kVrnSignature.data(), kVrnSignature.size())) return ImageFormat::Vrn;
  if (looks_like_tga(data, size)) return ImageFormat::Tga;
  return ImageFormat::Unknown;
}

}  // namespace sd::png
