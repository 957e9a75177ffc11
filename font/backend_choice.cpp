// The choice of backend from a font file's first bytes.
#include <exception>
#include <new>

#include "font/internal/font_engine.h"
#include "font/internal/truetype_backend.h"
#include "font/internal/type1_backend.h"

namespace sd::font {

namespace {

constexpr std::uint8_t kType1SegmentMarker = 0x80;
constexpr std::uint8_t kType1TextStart = '%';

}  // namespace

std::unique_ptr<FontBackend> create_backend(const Bytes& data) {
  try {
    // The first four bytes are read as a big-endian version; 0x00010000 or the tag 'true' selects
    // TrueType.
    if (data.size() >= 4) {
      const std::uint32_t version = read_u32_be(data, 0);
      if (version == 0x00010000u || version == make_tag('t', 'r', 'u', 'e')) {
        auto trueType = std::make_unique<TrueTypeBackend>();
        // A TrueType load that fails falls through to the Type 1 test rather than giving up.
        if (trueType->load(data)) return trueType;
      }
    }
    // 0x80 starts the segmented form, '%' the text form.
    if (!data.empty() && (data[0] == kType1SegmentMarker || data[0] == kType1TextStart)) {
      auto type1 = std::make_unique<Type1Backend>();
      if (type1->load(data)) return type1;
    }
  } catch (const std::bad_alloc&) {
  }
  // Reached when neither backend accepts the data or an allocation fails.
  return nullptr;
}

}  // namespace sd::font
