// The glyph cache, UTF-8 decoding and the layout of one line of text.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/saturating.h"
#include "font/internal/text_layout.h"

namespace sd::font {

namespace {

// Pushed in place of a lead byte that starts no sequence, or of a sequence cut short by a byte
// that is not a continuation byte.
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// Saturates into int32 range rather than wrapping, e.g. 3000000000 becomes 2147483647 and
// -3000000000 becomes -2147483648.
std::int32_t clamp_to_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Rasterises a code point only on its first request, at pixelSize / units_per_em, and returns a
// pointer into glyphCache; layout_line keeps these pointers in the glyphs it returns.
const GlyphBitmap* cached_glyph(FontHandle* font, std::uint32_t codepoint) {
  const auto found = font->glyphCache.find(codepoint);
  if (found != font->glyphCache.end()) return &found->second;
  // For example a pixelSize of 32 with 2048 units per em gives a scale of 0.015625.
  const double scale = static_cast<double>(font->pixelSize) / font->backend->units_per_em();
  GlyphBitmap glyph = font->backend->rasterize(codepoint, scale);
  return &font->glyphCache.emplace(codepoint, std::move(glyph)).first->second;
}

// A null pointer gives an empty vector; otherwise bytes are read up to the terminating zero.
std::vector<std::uint32_t> decode_utf8(const char* text) {
  std::vector<std::uint32_t> codepoints;
  if (text == nullptr) return codepoints;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::size_t pos = 0;
  while (bytes[pos] != 0) {
    const unsigned char lead = bytes[pos];
    if (lead < 0x80) {
      codepoints.push_back(lead);
      ++pos;
      continue;
    }
    // The lead byte picks the length: 110xxxxx takes one continuation byte, 1110xxxx two and
    // 11110xxx three; a stray continuation byte or a byte from 0xF8 up becomes one replacement
    // character.
    int continuation = 0;
    std::uint32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
      continuation = 1;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      continuation = 2;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      continuation = 3;
      value = lead & 0x07;
    } else {
      codepoints.push_back(kReplacementCharacter);
      ++pos;
      continue;
    }
    bool complete = true;
    // The terminating zero is not a continuation byte, so the walk never passes it.
    for (int i = 1; i <= continuation; ++i) {
      const unsigned char next = bytes[pos + static_cast<std::size_t>(i)];
      if ((next & 0xC0) != 0x80) {
        complete = false;
        break;
      }
      // Each continuation byte adds six bits: C3 A9 gives 3 * 64 + 0x29 = 0xE9.
      value = value * 64 + (next & 0x3F);
    }
    if (complete) {
      codepoints.push_back(value);
      pos += 1 + static_cast<std::size_t>(continuation);
    } else {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded again on
      // the next pass.
      codepoints.push_back(kReplacementCharacter);
      ++pos;
    }
  }
  return codepoints;
}

// A font without a backend gives an empty layout; otherwise every code point gets a glyph,
// including glyphs with no ink.
LineLayout layout_line(FontHandle* font, const std::vector<std::uint32_t>& codepoints) {
  LineLayout layout;
  if (font == nullptr || !font->backend) return layout;
  const FontBackend& backend = *font->backend;
  const double scale = static_cast<double>(font->pixelSize) / backend.units_per_em();
  const bool nearest = backend.metric_rounding();
  // metric_rounding picks round-to-nearest, otherwise the ceiling: 11.2 becomes 11 or 12.
  auto round_metric = [nearest](double v) {
    return std::int64_t{sorrel::saturatingCast<std::int32_t>(nearest ? std::round(v) : std::ceil(v))};
  };
  const std::int64_t baseline = std::max<std::int64_t>(1, round_metric(backend.ascent() * scale));
  const std::int64_t lineHeight = std::max<std::int64_t>(
      1, round_metric((backend.ascent() + backend.descent() + backend.line_gap()) * scale));

  // Pixel positions are saturated to int32 and combined in 64 bits, so that advances from a
  // hostile font or size cannot overflow on the way; such a line is refused when it is drawn.
  struct Placed {
    const GlyphBitmap* glyph;
    std::int64_t x;
    std::int64_t y;
  };
  std::vector<Placed> placed;
  placed.reserve(codepoints.size());
  double pen = 0.0;
  // These starting values hold only while no glyph has ink; the first inked glyph replaces them,
  // and the line box comes back through advanceWidth and lineHeight below.
  std::int64_t minX = 0, minY = 0, maxX = 0, maxY = lineHeight;
  bool inked = false;
  for (const std::uint32_t codepoint : codepoints) {
    const GlyphBitmap* glyph = cached_glyph(font, codepoint);
    // The pen keeps its fraction and is floored per glyph, so advances of 7.6 put glyphs at 0, 7
    // and 15 instead of 0, 7 and 14.
    const std::int64_t x = std::int64_t{sorrel::saturatingCast<std::int32_t>(std::floor(pen))} + glyph->left;
    // top is measured upward from the baseline and y grows downward: a baseline of 24 and a top of
    // 20 give y = 4.
    const std::int64_t y = baseline - glyph->top;
    placed.push_back({glyph, x, y});
    if (glyph->width > 0 && glyph->height > 0) {
      if (!inked) {
        minX = x;
        minY = y;
        maxX = x + glyph->width;
        maxY = y + glyph->height;
        inked = true;
      } else {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x + glyph->width);
        maxY = std::max(maxY, y + glyph->height);
      }
    }
    pen += glyph->advance;
  }
  const std::int64_t advanceWidth =
      std::max<std::int64_t>(1, sorrel::saturatingCast<std::int32_t>(std::ceil(pen)));
  // Ink left of or above the origin moves every glyph: a first glyph whose left is -2 gives shiftX
  // = 2, and the width grows by the same 2.
  const std::int64_t shiftX = std::max<std::int64_t>(0, -minX);
  const std::int64_t shiftY = std::max<std::int64_t>(0, -minY);
  // The width covers both the pen's advance and the rightmost ink, after the shift.
  layout.width = clamp_to_i32(std::max<std::int64_t>(
      1, std::max(advanceWidth + shiftX, maxX + shiftX)));
  layout.height = clamp_to_i32(std::max<std::int64_t>(
      1, std::max(lineHeight + shiftY, maxY + shiftY)));
  layout.glyphs.reserve(placed.size());
  for (const Placed& p : placed) {
    layout.glyphs.push_back({p.glyph, clamp_to_i32(p.x + shiftX), clamp_to_i32(p.y + shiftY)});
  }
  return layout;
}

}  // namespace sd::font
