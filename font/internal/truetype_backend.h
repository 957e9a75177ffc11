#pragma once
// The outline source for TrueType files with quadratic glyf outlines: table directory, cmap
// formats 4 and 12, simple and composite glyphs, horizontal metrics. No hinting, no kerning.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "font/internal/font_engine.h"

namespace sd::font {

struct TableRecord {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// Array positions are relative to the subtable.
struct Format4Map {
  std::uint32_t offset = 0;  // absolute position of the subtable
  std::uint16_t segCount = 0;
  std::uint16_t endCodes = 0;
  std::uint16_t startCodes = 0;
  std::uint16_t idDeltas = 0;
  std::uint16_t idRangeOffsets = 0;
  std::uint16_t glyphIds = 0;
  std::uint16_t length = 0;
  bool present = false;
};

struct Format12Group {
  std::uint32_t startCharCode = 0;
  std::uint32_t endCharCode = 0;
  std::uint32_t startGlyphId = 0;
};

class TrueTypeBackend final : public FontBackend {
 public:
  bool load(const Bytes& bytes) override;
  GlyphBitmap rasterize(std::uint32_t codepoint, double scale) override;
  double units_per_em() const override { return unitsPerEm; }
  double ascent() const override { return ascentUnits; }
  double descent() const override { return descentUnits > 0 ? descentUnits : 0; }
  double line_gap() const override { return lineGapUnits > 0 ? lineGapUnits : 0; }
  bool metric_rounding() const override { return false; }

  // Reachable for tests; the engine itself goes through rasterize.
  std::uint16_t glyph_index_for_codepoint(std::uint32_t codepoint);
  bool horizontal_metrics(std::uint16_t glyph, std::uint16_t& advanceWidth,
                          std::int16_t& leftSideBearing) const;
  bool append_glyph_outline(std::uint16_t glyph, const AffineTransform& transform,
                            OutlineBuilder& builder, int depth) const;
  std::uint16_t glyph_count() const { return numGlyphs; }

 private:
  bool assign_table(std::uint32_t tag, TableRecord& record) const;
  bool load_loca();
  bool load_cmap();
  void consider_format4(std::uint32_t offset, std::uint16_t encodingId);
  void consider_format12(std::uint32_t offset, std::uint16_t encodingId);
  std::uint16_t lookup_format4(std::uint16_t code) const;
  std::uint16_t lookup_format12(std::uint32_t code) const;
  bool glyph_span(std::uint16_t glyph, std::size_t& offset, std::size_t& length) const;
  bool append_simple_glyph(std::size_t offset, std::size_t length, std::int16_t numberOfContours,
                           const AffineTransform& transform, OutlineBuilder& builder) const;
  bool append_composite_glyph(std::size_t offset, std::size_t length,
                              const AffineTransform& transform, OutlineBuilder& builder,
                              int depth) const;

  Bytes data;  // a private copy of the whole file
  std::unordered_map<std::uint32_t, TableRecord> tables;
  TableRecord cmap, glyf, loca, head, hhea, hmtx, maxp;
  std::uint16_t unitsPerEm = 0;
  std::int16_t ascentUnits = 0;
  std::int16_t descentUnits = 0;  // the negated hhea descender
  std::int16_t lineGapUnits = 0;
  std::int16_t indexToLocFormat = 0;  // 0 short offsets, else long
  std::uint16_t numGlyphs = 0;
  std::uint16_t numberOfHMetrics = 0;
  std::vector<std::uint32_t> locaOffsets;  // numGlyphs + 1 offsets into glyf
  Format4Map format4;
  std::vector<Format12Group> format12Groups;
  // Misses included; started over past kMaxCachedGlyphIndexes so text of ever new code points
  // cannot grow it without bound.
  std::unordered_map<std::uint32_t, std::uint16_t> glyphIndexCache;
  // Components the glyph being built may still draw; reset by each outermost glyph.
  mutable int componentsLeft = 0;
};

}  // namespace sd::font
