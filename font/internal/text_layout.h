#pragma once
// Font handles, UTF-8 decoding and line layout behind the sd_ttf_ functions; exposed for tests.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "font/internal/font_engine.h"

struct VelvoImage;

namespace sd::font {

// A game drawing text of many scripts keeps at most this many glyph bitmaps per font (one each at
// the current size); past it a render starts the cache over before it takes any glyph.
inline constexpr std::size_t kMaxCachedGlyphs = 4096;

struct FontHandle {
  std::unique_ptr<FontBackend> backend;
  float pixelSize = 12.0f;  // em size in pixels
  // Every glyph rasterised at the current size; node-based, so pointers into it stay valid until
  // the cache is emptied.
  std::unordered_map<std::uint32_t, GlyphBitmap> glyphCache;
};

struct GlyphPlacement {
  const GlyphBitmap* glyph = nullptr;  // an entry of the glyph cache
  std::int32_t x = 0;  // left column of the bitmap in the line
  std::int32_t y = 0;  // top row of the bitmap, counted downward from the line's top
};

struct LineLayout {
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::vector<GlyphPlacement> glyphs;  // one per code point, in order
};

const GlyphBitmap* cached_glyph(FontHandle* font, std::uint32_t codepoint);
std::vector<std::uint32_t> decode_utf8(const char* text);
LineLayout layout_line(FontHandle* font, const std::vector<std::uint32_t>& codepoints);
VelvoImage* make_empty_image();

}  // namespace sd::font
