// TrueType files: table directory, cmap lookups, glyf outlines (simple and composite), metrics.
#include "font/internal/truetype_backend.h"

#include <algorithm>
#include <exception>
#include <new>

namespace sd::font {

namespace {

// Code points whose glyph index is remembered; a lookup is cheap, so starting over costs little.
constexpr std::size_t kMaxCachedGlyphIndexes = 4096;
// The directory header takes 12 bytes; each table record takes 16, with its offset read at +8 and
// its length at +12.
constexpr std::size_t kDirectoryOffset = 12;
constexpr std::size_t kTableRecordSize = 16;
// numberOfContours and the stored glyph bounds, which are skipped.
constexpr std::size_t kGlyphHeaderSize = 10;
// Lengths of the fixed parts of head, hhea and maxp that the backend reads.
constexpr std::size_t kHeadBytes = 54;
constexpr std::size_t kHheaBytes = 36;
constexpr std::size_t kMaxpBytes = 6;
// Field positions inside head, hhea and maxp.
constexpr std::size_t kHeadUnitsPerEm = 18;
constexpr std::size_t kHeadIndexToLocFormat = 50;
constexpr std::size_t kHheaAscender = 4;
constexpr std::size_t kHheaDescender = 6;
constexpr std::size_t kHheaLineGap = 8;
constexpr std::size_t kHheaNumberOfHMetrics = 34;
constexpr std::size_t kMaxpNumGlyphs = 4;
// Format 4: the fixed fields before the endCode array; a subtable shorter than the header plus
// one segment's four words cannot map anything.
constexpr std::size_t kFormat4HeaderBytes = 14;
constexpr std::uint16_t kFormat4MinLength = 16;
// The format 12 header holds its length at +4 and nGroups at +12; each group holds a start code,
// an end code and a start glyph.
constexpr std::size_t kFormat12HeaderBytes = 16;
constexpr std::size_t kFormat12GroupBytes = 12;
// Format 4 maps 16-bit codes only; anything above goes to format 12 directly.
constexpr std::uint32_t kLastBmpCodepoint = 0xFFFF;
// Composite glyphs nest components; past this depth a file is looping or broken.
constexpr int kMaxCompositeDepth = 11;
// Components drawn for one glyph over all nesting levels. Real fonts use a handful; the bound
// keeps a file whose composites fan out level after level from taking exponential time.
constexpr int kMaxComponentsPerGlyph = 1 << 16;
// Component scales are 2.14 fixed-point numbers.
constexpr double kF2Dot14 = 16384.0;

// Simple-glyph flag bits.
constexpr std::uint8_t kOnCurve = 0x01;
constexpr std::uint8_t kXShort = 0x02;
constexpr std::uint8_t kYShort = 0x04;
constexpr std::uint8_t kRepeat = 0x08;
// Its meaning depends on the short bit: with it, the one-byte delta is positive; without it, the
// coordinate repeats the previous one.
constexpr std::uint8_t kXSameOrPositive = 0x10;
constexpr std::uint8_t kYSameOrPositive = 0x20;

// Composite-glyph flag bits.
constexpr std::uint16_t kArgsAreWords = 0x0001;
// Without this bit the arguments are point numbers, and append_composite_glyph refuses the glyph.
constexpr std::uint16_t kArgsAreXYValues = 0x0002;
constexpr std::uint16_t kHaveScale = 0x0008;
constexpr std::uint16_t kMoreComponents = 0x0020;
constexpr std::uint16_t kHaveXYScale = 0x0040;
constexpr std::uint16_t kHaveTwoByTwo = 0x0080;
constexpr std::uint16_t kHaveInstructions = 0x0100;
constexpr std::uint16_t kScaledComponentOffset = 0x0800;

// A decoded glyph point; on-curve midpoints are added between neighbouring off-curve points before
// flattening.
struct ContourPoint {
  Point p;
  bool onCurve = false;
};

// The low 16 bits as a signed value, as glyf coordinates are stored.
std::int16_t truncate_to_s16(std::int64_t value) {
  // For example 40000 becomes -25536, so running coordinate sums wrap as 16-bit values do.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF));
}

}  // namespace

// Copies the record only when the tag is present and leaves record untouched otherwise.
bool TrueTypeBackend::assign_table(std::uint32_t tag, TableRecord& record) const {
  const auto it = tables.find(tag);
  if (it == tables.end()) return false;
  record = it->second;
  return true;
}

// On any false return the backend keeps whatever was parsed up to that point; only a failed copy
// leaves the previous state as it was.
bool TrueTypeBackend::load(const Bytes& bytes) {
  try {
    // The copy can throw, for instance std::bad_alloc for a huge file; that is caught before any
    // state is cleared.
    data = bytes;
  } catch (const std::exception&) {
    return false;
  }
  tables.clear();
  locaOffsets.clear();
  format4 = Format4Map{};
  format12Groups.clear();
  glyphIndexCache.clear();

  if (data.size() < kDirectoryOffset) return false;
  const std::uint32_t version = read_u32_be(data, 0);
  // Only these two sfnt versions are accepted; any other file is refused.
  if (version != 0x00010000u && version != make_tag('t', 'r', 'u', 'e')) return false;
  const std::uint16_t numTables = read_u16_be(data, 4);
  // All records must fit after the header: 10 tables need bytes 12 to 172.
  if (!can_read(data, kDirectoryOffset, std::size_t{numTables} * kTableRecordSize)) return false;
  for (std::size_t i = 0; i < numTables; ++i) {
    const std::size_t record = kDirectoryOffset + kTableRecordSize * i;
    const std::uint32_t tag = read_u32_be(data, record);
    TableRecord table{read_u32_be(data, record + 8), read_u32_be(data, record + 12)};
    // Every table range is checked against the file, so table offsets read later start inside the
    // data.
    if (!can_read(data, table.offset, table.length)) return false;
    // A repeated tag keeps the last record.
    tables[tag] = table;
  }
  if (!assign_table(make_tag('c', 'm', 'a', 'p'), cmap) ||
      !assign_table(make_tag('g', 'l', 'y', 'f'), glyf) ||
      !assign_table(make_tag('l', 'o', 'c', 'a'), loca) ||
      !assign_table(make_tag('h', 'e', 'a', 'd'), head) ||
      !assign_table(make_tag('h', 'h', 'e', 'a'), hhea) ||
      !assign_table(make_tag('h', 'm', 't', 'x'), hmtx) ||
      !assign_table(make_tag('m', 'a', 'x', 'p'), maxp)) {
    return false;
  }
  if (!can_read(data, head.offset, kHeadBytes) || !can_read(data, hhea.offset, kHheaBytes) ||
      !can_read(data, maxp.offset, kMaxpBytes)) {
    return false;
  }
  // Zero is refused because the layout and glyph cache divide by units per em.
  unitsPerEm = read_u16_be(data, head.offset + kHeadUnitsPerEm);
  if (unitsPerEm == 0) return false;
  indexToLocFormat = read_s16_be(data, head.offset + kHeadIndexToLocFormat);
  ascentUnits = read_s16_be(data, hhea.offset + kHheaAscender);
  // Stored as a positive distance: a descender of -200 becomes 200, so ascent + descent + line gap
  // gives the line height.
  descentUnits = truncate_to_s16(-static_cast<std::int64_t>(read_s16_be(data, hhea.offset + kHheaDescender)));
  lineGapUnits = read_s16_be(data, hhea.offset + kHheaLineGap);
  numberOfHMetrics = read_u16_be(data, hhea.offset + kHheaNumberOfHMetrics);
  numGlyphs = read_u16_be(data, maxp.offset + kMaxpNumGlyphs);
  // At least one hmtx record is needed, since horizontal_metrics falls back to record
  // numberOfHMetrics - 1.
  if (numGlyphs < 1 || numberOfHMetrics < 1) return false;
  return load_loca() && load_cmap();
}

// loca holds numGlyphs + 1 offsets so that each glyph's end is the next glyph's start; each offset
// must lie within glyf.
bool TrueTypeBackend::load_loca() {
  const std::size_t count = std::size_t{numGlyphs} + 1;
  const bool longOffsets = indexToLocFormat != 0;
  const std::size_t entryBytes = longOffsets ? 4 : 2;
  if (!can_read(data, loca.offset, count * entryBytes)) return false;
  locaOffsets.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = loca.offset + i * entryBytes;
    const std::uint32_t value =
        longOffsets ? read_u32_be(data, at) : static_cast<std::uint32_t>(read_u16_be(data, at)) * 2u;
    if (value > glyf.length) return false;
    locaOffsets[i] = value;
  }
  return true;
}

// Only platforms 0 and 3 with formats 4 and 12 are used; loading fails unless one such subtable is
// accepted.
bool TrueTypeBackend::load_cmap() {
  if (!can_read(data, cmap.offset, 4)) return false;
  const std::uint16_t numTables = read_u16_be(data, cmap.offset + 2);
  if (!can_read(data, std::size_t{cmap.offset} + 4, std::size_t{numTables} * 8)) return false;
  for (std::size_t i = 0; i < numTables; ++i) {
    const std::size_t record = std::size_t{cmap.offset} + 4 + 8 * i;
    const std::uint16_t platformId = read_u16_be(data, record);
    const std::uint16_t encodingId = read_u16_be(data, record + 2);
    const std::uint32_t subtable = read_u32_be(data, record + 4);
    // Subtable offsets count from the start of cmap.
    if (subtable >= cmap.length) continue;
    const std::size_t at = std::size_t{cmap.offset} + subtable;
    // The offset must fit 32 bits because the consider functions take it as uint32.
    if (!can_read(data, at, 2) || at > UINT32_MAX) continue;
    if (platformId != 0 && platformId != 3) continue;
    const std::uint16_t format = read_u16_be(data, at);
    if (format == 4) consider_format4(static_cast<std::uint32_t>(at), encodingId);
    if (format == 12) consider_format12(static_cast<std::uint32_t>(at), encodingId);
  }
  return format4.present || !format12Groups.empty();
}

// Positions are kept relative to the subtable start; with segCountX2 = 8 the arrays begin at 14,
// 24, 32 and 40 and glyph IDs at 48.
void TrueTypeBackend::consider_format4(std::uint32_t offset, std::uint16_t encodingId) {
  if (!can_read(data, offset, 8)) return;
  const std::uint16_t length = read_u16_be(data, std::size_t{offset} + 2);
  if (length < kFormat4MinLength || !can_read(data, offset, length)) return;
  const std::uint16_t segCountX2 = read_u16_be(data, std::size_t{offset} + 6);
  if (segCountX2 == 0 || segCountX2 % 2 != 0) return;
  const std::size_t endCodes = kFormat4HeaderBytes;
  const std::size_t startCodes = endCodes + segCountX2 + 2;  // past the reserved word
  const std::size_t idDeltas = startCodes + segCountX2;
  const std::size_t idRangeOffsets = idDeltas + segCountX2;
  const std::size_t glyphIds = idRangeOffsets + segCountX2;
  if (!can_read(data, offset, glyphIds) || glyphIds > length) return;
  // The first accepted format 4 subtable is kept; a later one replaces it only when its encoding
  // ID is 1.
  if (format4.present && encodingId != 1) return;
  format4.offset = offset;
  format4.segCount = static_cast<std::uint16_t>(segCountX2 / 2);
  format4.endCodes = static_cast<std::uint16_t>(endCodes);
  format4.startCodes = static_cast<std::uint16_t>(startCodes);
  format4.idDeltas = static_cast<std::uint16_t>(idDeltas);
  format4.idRangeOffsets = static_cast<std::uint16_t>(idRangeOffsets);
  format4.glyphIds = static_cast<std::uint16_t>(glyphIds);
  format4.length = length;
  format4.present = true;
}

void TrueTypeBackend::consider_format12(std::uint32_t offset, std::uint16_t encodingId) {
  if (!can_read(data, offset, kFormat12HeaderBytes)) return;
  const std::uint32_t length = read_u32_be(data, std::size_t{offset} + 4);
  if (length <= 15 || !can_read(data, offset, length)) return;
  const std::uint32_t nGroups = read_u32_be(data, std::size_t{offset} + 12);
  const std::size_t first = std::size_t{offset} + kFormat12HeaderBytes;
  if (!can_read(data, first, std::size_t{nGroups} * kFormat12GroupBytes)) return;
  // Likewise, a later format 12 subtable replaces the groups only when its encoding ID is 10 or 4.
  if (!format12Groups.empty() && encodingId != 10 && encodingId != 4) return;
  format12Groups.clear();
  // The byte check above bounds nGroups, so this reservation cannot exceed the file's size over
  // 12.
  format12Groups.reserve(nGroups);  // checked against the bytes present above
  for (std::size_t i = 0; i < nGroups; ++i) {
    const std::size_t at = first + i * kFormat12GroupBytes;
    format12Groups.push_back(
        {read_u32_be(data, at), read_u32_be(data, at + 4), read_u32_be(data, at + 8)});
  }
}

// Codes up to 0xFFFF try format 4 first; a zero result, or a larger code, falls back to format 12.
// Every result, zero included, is cached, and the cache is emptied at once when it reaches 4096
// entries.
std::uint16_t TrueTypeBackend::glyph_index_for_codepoint(std::uint32_t codepoint) {
  const auto cached = glyphIndexCache.find(codepoint);
  if (cached != glyphIndexCache.end()) return cached->second;
  std::uint16_t glyph = 0;
  if (codepoint <= kLastBmpCodepoint && format4.present) {
    glyph = lookup_format4(static_cast<std::uint16_t>(codepoint));
  }
  if (glyph == 0 && !format12Groups.empty()) glyph = lookup_format12(codepoint);
  if (glyphIndexCache.size() >= kMaxCachedGlyphIndexes) glyphIndexCache.clear();
  glyphIndexCache[codepoint] = glyph;
  return glyph;
}

// Takes the first segment that ends at or after the code; a code below that segment's start is
// unmapped.
std::uint16_t TrueTypeBackend::lookup_format4(std::uint16_t code) const {
  const std::size_t base = format4.offset;
  for (std::size_t i = 0; i < format4.segCount; ++i) {
    const std::uint16_t endCode = read_u16_be(data, base + format4.endCodes + 2 * i);
    if (endCode < code) continue;
    const std::uint16_t startCode = read_u16_be(data, base + format4.startCodes + 2 * i);
    if (code < startCode) return 0;
    const std::uint16_t idDelta = read_u16_be(data, base + format4.idDeltas + 2 * i);
    const std::size_t rangeWord = base + format4.idRangeOffsets + 2 * i;
    const std::uint16_t idRangeOffset = read_u16_be(data, rangeWord);
    // The sum wraps at 16 bits: code 0x41 with idDelta 0xFFE3 gives glyph 36.
    if (idRangeOffset == 0) return static_cast<std::uint16_t>(code + idDelta);
    // idRangeOffset counts bytes from its own word: a word at 1000 holding 8, with the code 3 past
    // startCode, reads from 1014.
    const std::size_t at = rangeWord + idRangeOffset + 2 * std::size_t{std::uint16_t(code - startCode)};
    if (!can_read(data, at, 2)) return 0;
    const std::uint16_t glyph = read_u16_be(data, at);
    // A zero entry stays unmapped; idDelta is not added to it.
    if (glyph == 0) return 0;
    return static_cast<std::uint16_t>(glyph + idDelta);
  }
  return 0;
}

// Binary search over groups assumed ascending by code; a hit returns startGlyphId plus the code's
// distance from startCharCode, truncated to 16 bits.
std::uint16_t TrueTypeBackend::lookup_format12(std::uint32_t code) const {
  std::size_t low = 0;
  std::size_t high = format12Groups.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const Format12Group& group = format12Groups[middle];
    if (code < group.startCharCode) {
      high = middle;
    } else if (code > group.endCharCode) {
      low = middle + 1;
    } else {
      return static_cast<std::uint16_t>(group.startGlyphId + (code - group.startCharCode));
    }
  }
  return 0;
}

// The first numberOfHMetrics records hold an advance and a bearing; glyphs after them reuse the
// last advance and read a bare bearing. With 3 records, glyph 5 takes record 2's advance and its
// bearing at hmtx + 16.
bool TrueTypeBackend::horizontal_metrics(std::uint16_t glyph, std::uint16_t& advanceWidth,
                                         std::int16_t& leftSideBearing) const {
  if (numberOfHMetrics == 0) return false;
  // An out-of-range glyph index uses glyph 0's metrics.
  const std::size_t g = glyph < numGlyphs ? glyph : 0;
  const std::size_t record = std::min<std::size_t>(g, numberOfHMetrics - 1u);
  const std::size_t at = std::size_t{hmtx.offset} + 4 * record;
  if (!can_read(data, at, 4)) return false;
  advanceWidth = read_u16_be(data, at);
  if (g < numberOfHMetrics) {
    leftSideBearing = read_s16_be(data, at + 2);
    return true;
  }
  const std::size_t bearing = std::size_t{hmtx.offset} + 4 * std::size_t{numberOfHMetrics} +
                              2 * (g - numberOfHMetrics);
  if (!can_read(data, bearing, 2)) return false;
  leftSideBearing = read_s16_be(data, bearing);
  return true;
}

// Equal neighbouring loca offsets give length 0, which append_glyph_outline treats as an empty
// glyph.
bool TrueTypeBackend::glyph_span(std::uint16_t glyph, std::size_t& offset,
                                 std::size_t& length) const {
  if (glyph >= numGlyphs || std::size_t{glyph} + 1 >= locaOffsets.size()) return false;
  const std::uint32_t a = locaOffsets[glyph];
  const std::uint32_t b = locaOffsets[std::size_t{glyph} + 1];
  if (b < a || b > glyf.length) return false;
  offset = std::size_t{glyf.offset} + a;
  length = b - a;
  return true;
}

// True with nothing added means an empty glyph; false means the outline is unusable, and rasterize
// then draws nothing.
bool TrueTypeBackend::append_glyph_outline(std::uint16_t glyph, const AffineTransform& transform,
                                           OutlineBuilder& builder, int depth) const {
  if (builder.overflowed()) return false;
  std::size_t offset = 0;
  std::size_t length = 0;
  if (!glyph_span(glyph, offset, length) || length == 0) return true;
  if (!can_read(data, offset, kGlyphHeaderSize)) return false;
  const std::int16_t numberOfContours = read_s16_be(data, offset);
  if (numberOfContours < 0) {
    // The component budget is reset only at the top level, so it spans the whole nesting tree of
    // one glyph.
    if (depth == 0) componentsLeft = kMaxComponentsPerGlyph;
    return append_composite_glyph(offset, length, transform, builder, depth);
  }
  return append_simple_glyph(offset, length, numberOfContours, transform, builder);
}

// Reads contour end points, skips instructions, expands flags, reads all x deltas and then all y
// deltas, and turns each contour into lines and flattened quadratics.
bool TrueTypeBackend::append_simple_glyph(std::size_t offset, std::size_t length,
                                          std::int16_t numberOfContours,
                                          const AffineTransform& transform,
                                          OutlineBuilder& builder) const {
  // Zero contours draw nothing.
  if (numberOfContours == 0 || !can_read(data, offset, length)) return true;
  const std::size_t contours = static_cast<std::size_t>(numberOfContours);
  std::size_t pos = offset + kGlyphHeaderSize;
  if (!can_read(data, pos, 2 * contours)) return false;
  std::vector<std::uint16_t> endPoints(contours);
  for (std::size_t i = 0; i < contours; ++i) endPoints[i] = read_u16_be(data, pos + 2 * i);
  pos += 2 * contours;
  // The last end point fixes the number of points; each end point is checked against it in the
  // contour loop below.
  const std::size_t pointCount = std::size_t{endPoints.back()} + 1;

  if (!can_read(data, pos, 2)) return false;
  const std::uint16_t instructionLength = read_u16_be(data, pos);
  pos += 2;
  if (!can_read(data, pos, instructionLength)) return false;
  pos += instructionLength;

  std::vector<std::uint8_t> flags;
  flags.reserve(pointCount);
  while (flags.size() < pointCount) {
    if (!can_read(data, pos, 1)) return false;
    const std::uint8_t flag = data[pos++];
    flags.push_back(flag);
    if (flag & kRepeat) {
      if (!can_read(data, pos, 1)) return false;
      std::size_t repeat = data[pos++];
      // Repeats past the last point would never be used.
      repeat = std::min(repeat, pointCount - flags.size());
      flags.insert(flags.end(), repeat, flag);
    }
  }

  std::vector<Point> points(pointCount);
  // Coordinates are deltas from the previous point: a short delta is one byte with its sign from
  // the second bit, otherwise a set bit means no change and a clear bit a signed 16-bit delta.
  auto read_axis = [&](std::uint8_t shortBit, std::uint8_t sameOrPositiveBit, bool isX) {
    std::int64_t value = 0;
    for (std::size_t i = 0; i < pointCount; ++i) {
      const std::uint8_t flag = flags[i];
      if (flag & shortBit) {
        if (!can_read(data, pos, 1)) return false;
        const std::int64_t delta = data[pos++];
        value += (flag & sameOrPositiveBit) ? delta : -delta;
      } else if (!(flag & sameOrPositiveBit)) {
        if (!can_read(data, pos, 2)) return false;
        value += read_s16_be(data, pos);
        pos += 2;
      }
      (isX ? points[i].x : points[i].y) = truncate_to_s16(value);
    }
    return true;
  };
  // All x deltas come before all y deltas, so the order of these calls is fixed.
  if (!read_axis(kXShort, kXSameOrPositive, true)) return false;
  if (!read_axis(kYShort, kYSameOrPositive, false)) return false;

  std::vector<ContourPoint> list;
  std::size_t start = 0;
  for (std::size_t contour = 0; contour < contours; ++contour) {
    if (builder.overflowed()) return false;
    const std::size_t end = endPoints[contour];
    if (end < start || end >= pointCount) return false;
    list.clear();
    // Between two consecutive off-curve points an on-curve midpoint is inserted, including between
    // the last point and the first.
    for (std::size_t i = start; i <= end; ++i) {
      const bool on = flags[i] & kOnCurve;
      list.push_back({points[i], on});
      const std::size_t next = i == end ? start : i + 1;
      if (!on && !(flags[next] & kOnCurve)) {
        list.push_back({midpoint(points[i], points[next]), true});
      }
    }
    // A contour that starts off-curve gets an on-curve start: the last point when it is on-curve,
    // else the midpoint of the last and first points.
    if (!list.front().onCurve) {
      const ContourPoint& last = list.back();
      const Point implied = last.onCurve ? last.p : midpoint(last.p, list.front().p);
      list.insert(list.begin(), ContourPoint{implied, true});
    }
    // Repeating the start closes the walk, so the final segment or curve ends where the contour
    // began.
    list.push_back({list.front().p, true});

    builder.move_to(transform_point(transform, list.front().p));
    std::size_t i = 0;
    // An on-curve next point gives a line; an off-curve one is the control point of a quadratic
    // ending at the point after it.
    while (i + 1 < list.size()) {
      if (list[i + 1].onCurve) {
        builder.line_to(transform_point(transform, list[i + 1].p));
        i += 1;
        continue;
      }
      if (i + 2 >= list.size()) break;
      flatten_quadratic(builder, transform_point(transform, list[i].p),
                        transform_point(transform, list[i + 1].p),
                        transform_point(transform, list[i + 2].p));
      i += 2;
    }
    builder.close_contour();
    start = end + 1;
  }
  return true;
}

// Walks component records, each with flags, a glyph index, offsets and an optional scale or
// matrix, and draws each component through the composed transform by recursing.
bool TrueTypeBackend::append_composite_glyph(std::size_t offset, std::size_t length,
                                             const AffineTransform& transform,
                                             OutlineBuilder& builder, int depth) const {
  if (depth > kMaxCompositeDepth) return false;
  std::size_t pos = offset + kGlyphHeaderSize;
  for (;;) {
    // The record must also start inside this glyph's span, which stops a walk past its end.
    if (!can_read(data, pos, 4) || pos > offset + length) return false;
    // componentsLeft is shared across every nesting level and reset only at the top level.
    if (--componentsLeft < 0) return false;
    const std::uint16_t flags = read_u16_be(data, pos);
    const std::uint16_t glyph = read_u16_be(data, pos + 2);
    pos += 4;

    double dx = 0.0;
    double dy = 0.0;
    if (flags & kArgsAreWords) {
      if (!can_read(data, pos, 4)) return false;
      dx = read_s16_be(data, pos);
      dy = read_s16_be(data, pos + 2);
      pos += 4;
    } else {
      if (!can_read(data, pos, 2)) return false;
      dx = static_cast<std::int8_t>(data[pos]);
      dy = static_cast<std::int8_t>(data[pos + 1]);
      pos += 2;
    }
    if (!(flags & kArgsAreXYValues)) return false;  // point matching is not supported

    double a = 1.0, b = 0.0, c = 0.0, d = 1.0;
    if (flags & kHaveScale) {
      if (!can_read(data, pos, 2)) return false;
      // 2.14 values: 8192 means 0.5 and 16384 means 1.0.
      a = d = read_s16_be(data, pos) / kF2Dot14;
      pos += 2;
    } else if (flags & kHaveXYScale) {
      if (!can_read(data, pos, 4)) return false;
      a = read_s16_be(data, pos) / kF2Dot14;
      d = read_s16_be(data, pos + 2) / kF2Dot14;
      pos += 4;
    } else if (flags & kHaveTwoByTwo) {
      if (!can_read(data, pos, 8)) return false;
      const double m1 = read_s16_be(data, pos) / kF2Dot14;
      const double m2 = read_s16_be(data, pos + 2) / kF2Dot14;
      const double m3 = read_s16_be(data, pos + 4) / kF2Dot14;
      const double m4 = read_s16_be(data, pos + 6) / kF2Dot14;
      // m2 goes to c and m3 to b, matching the offset scaling below, where x uses a and b and y
      // uses c and d.
      a = m1;
      b = m3;
      c = m2;
      d = m4;
      pos += 8;
    }
    // With this flag the offset passes through the component's matrix: a scale of 0.5 turns dx =
    // 100 into 50.
    if (flags & kScaledComponentOffset) {
      const double sx = a * dx + b * dy;
      const double sy = c * dx + d * dy;
      dx = sx;
      dy = sy;
    }
    const AffineTransform component = compose_transform(transform, a, b, c, d, dx, dy);
    if (!append_glyph_outline(glyph, component, builder, depth + 1)) return false;

    // Instruction bytes are skipped, never run.
    if (flags & kHaveInstructions) {
      if (!can_read(data, pos, 2)) return false;
      const std::uint16_t instructionLength = read_u16_be(data, pos);
      pos += 2;
      if (!can_read(data, pos, instructionLength)) return false;
      pos += instructionLength;
    }
    if (!(flags & kMoreComponents)) return true;
  }
}

// Missing metrics give an empty bitmap one em wide; a failed outline gives one with the glyph's
// own advance.
GlyphBitmap TrueTypeBackend::rasterize(std::uint32_t codepoint, double scale) {
  const std::uint16_t glyph = glyph_index_for_codepoint(codepoint);
  std::uint16_t advanceWidth = 0;
  std::int16_t leftSideBearing = 0;
  GlyphBitmap empty;
  if (!horizontal_metrics(glyph, advanceWidth, leftSideBearing)) {
    // For example 2048 units per em at scale 0.015625 advance 32 pixels.
    empty.advance = unitsPerEm * scale;
    return empty;
  }
  const double advance = advanceWidth * scale;
  empty.advance = advance;
  OutlineBuilder builder;
  try {
    // A uniform scale with no offset maps font units to pixels; y still points up, as
    // rasterize_outline expects.
    if (!append_glyph_outline(glyph, AffineTransform{scale, 0, 0, scale, 0, 0}, builder, 0)) {
      return empty;
    }
    return rasterize_outline(builder, advance);
  } catch (const std::bad_alloc&) {
    return empty;  // an outline too large to hold draws nothing
  }
}

}  // namespace sd::font
