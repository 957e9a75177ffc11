// The coverage rasteriser (4 x 4 samples, non-zero winding) and the edge trimmer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/saturating.h"
#include "font/internal/font_engine.h"

namespace sd::font {

namespace {

constexpr int kSamplesPerAxis = 4;
constexpr int kSamplesPerPixel = kSamplesPerAxis * kSamplesPerAxis;
// A glyph bitmap above 4096 x 4096 pixels comes only from absurd sizes or broken outlines; such a
// glyph draws nothing rather than taking gigabytes and minutes.
constexpr std::int64_t kMaxGlyphPixels = std::int64_t{1} << 24;
// Sample rows crossed by each edge, summed over a glyph: the rows' edge tests. A real outline at the
// largest bitmap stays under a few million; many long edges stacked over every row would take
// minutes, so such a glyph draws nothing.
constexpr std::uint64_t kMaxEdgeTests = std::uint64_t{1} << 27;

double sample_x(std::int32_t left, std::int32_t column, int i) {
  return static_cast<double>(left) + column + 0.125 + 0.25 * i;
}

double sample_y(std::int32_t top, std::int32_t row, int j) {
  return static_cast<double>(top) - row - 0.125 - 0.25 * j;
}

// Whether the edge counts for a ray at height y, and its direction: +1 upward, -1 downward.
int crossing_direction(const LineSegment& s, double y) {
  if (s.from.y == s.to.y) return 0;
  if (s.from.y <= y && y < s.to.y) return 1;
  if (s.to.y <= y && y < s.from.y) return -1;
  return 0;
}

double crossing_x(const LineSegment& s, double y) {
  return s.from.x + (y - s.from.y) * (s.to.x - s.from.x) / (s.to.y - s.from.y);
}

// Integral pixel bound of an outline coordinate, or false when it does not fit an int32.
bool pixel_bound(double value, std::int64_t& out) {
  if (!std::isfinite(value)) return false;
  constexpr double kLow = static_cast<double>(std::numeric_limits<std::int32_t>::min());
  constexpr double kHigh = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  if (value < kLow || value > kHigh) return false;
  out = sorrel::saturatingCast<std::int64_t>(value);
  return true;
}

}  // namespace

int point_winding(const std::vector<LineSegment>& segments, double x, double y) {
  int winding = 0;
  for (const LineSegment& s : segments) {
    const int direction = crossing_direction(s, y);
    if (direction != 0 && crossing_x(s, y) > x) winding += direction;
  }
  return winding;
}

GlyphBitmap rasterize_outline(const OutlineBuilder& builder, double advance) {
  GlyphBitmap bitmap;
  bitmap.advance = advance;
  const std::vector<LineSegment>& segments = builder.segments();
  if (segments.empty() || !builder.has_bounds() || builder.overflowed()) return bitmap;
  // A NaN never widens the bounds, so an edge with one would slip past the range checks below.
  for (const LineSegment& s : segments) {
    if (!std::isfinite(s.from.x) || !std::isfinite(s.from.y) || !std::isfinite(s.to.x) ||
        !std::isfinite(s.to.y)) {
      return bitmap;
    }
  }

  std::int64_t minX = 0, maxX = 0, minY = 0, maxY = 0;
  if (!pixel_bound(std::floor(builder.min_x()), minX) ||
      !pixel_bound(std::ceil(builder.max_x()), maxX) ||
      !pixel_bound(std::floor(builder.min_y()), minY) ||
      !pixel_bound(std::ceil(builder.max_y()), maxY)) {
    return bitmap;
  }
  // One pixel of margin on every side; 64-bit so that the margin and the spans cannot overflow.
  const std::int64_t left = minX - 1;
  const std::int64_t right = maxX + 1;
  const std::int64_t bottom = minY - 1;
  const std::int64_t top = maxY + 1;
  const std::int64_t width = std::max<std::int64_t>(0, right - left);
  const std::int64_t height = std::max<std::int64_t>(0, top - bottom);
  if (width < 1 || height < 1) return bitmap;
  if (left < std::numeric_limits<std::int32_t>::min() ||
      top > std::numeric_limits<std::int32_t>::max() || width > kMaxGlyphPixels / height) {
    return bitmap;
  }

  bitmap.left = static_cast<std::int32_t>(left);
  bitmap.top = static_cast<std::int32_t>(top);
  bitmap.width = static_cast<std::int32_t>(width);
  bitmap.height = static_cast<std::int32_t>(height);

  // Scanline form of point_winding: sample rows run downward, an edge is active while a row lies
  // in its vertical span, and per row the active crossings are sorted once; the winding at a
  // sample is the sum over crossings to its right. Same edges, same crossing arithmetic, same
  // comparison, so every sample gets exactly point_winding's answer. Between two neighbouring
  // crossings the winding is constant, so each such span is added to the row at once: a row
  // costs its crossings plus its width, not a test per sample, which keeps broken outlines as
  // wide as the limit allows from taking seconds per glyph.
  std::vector<std::size_t> byTop;  // non-horizontal edges, highest upper end first
  byTop.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const LineSegment& s = segments[i];
    if (s.from.y != s.to.y && !std::isnan(s.from.y) && !std::isnan(s.to.y)) byTop.push_back(i);
  }
  auto upper = [&](std::size_t i) { return std::max(segments[i].from.y, segments[i].to.y); };
  auto lower = [&](std::size_t i) { return std::min(segments[i].from.y, segments[i].to.y); };
  std::uint64_t edgeTests = 0;
  for (const std::size_t i : byTop) {
    edgeTests += sorrel::saturatingCast<std::uint64_t>((upper(i) - lower(i)) * kSamplesPerAxis) + 1;
    if (edgeTests > kMaxEdgeTests) {
      GlyphBitmap nothing;
      nothing.advance = advance;
      return nothing;
    }
  }
  bitmap.coverage.assign(static_cast<std::size_t>(width * height), 0);
  std::sort(byTop.begin(), byTop.end(),
            [&](std::size_t p, std::size_t q) { return upper(p) > upper(q); });

  const std::size_t columns = static_cast<std::size_t>(width);
  const std::size_t samples = columns * kSamplesPerAxis;
  auto sampleAt = [&](std::size_t s) {
    return sample_x(bitmap.left, static_cast<std::int32_t>(s / kSamplesPerAxis),
                    static_cast<int>(s % kSamplesPerAxis));
  };
  // The first sample a crossing at x counts as passed for (x <= sample), or `samples`: the estimate
  // may be one off through rounding, the exact comparisons settle it.
  auto firstSampleAtOrAfter = [&](double x) {
    const double estimate = std::ceil((x - static_cast<double>(bitmap.left) - 0.125) * kSamplesPerAxis);
    std::size_t s = 0;
    if (estimate >= static_cast<double>(samples)) {
      s = samples;
    } else if (estimate > 0) {
      s = static_cast<std::size_t>(sorrel::saturatingCast<std::int64_t>(estimate));
    }
    while (s > 0 && sampleAt(s - 1) >= x) --s;
    while (s < samples && sampleAt(s) < x) ++s;
    return s;
  };
  std::vector<std::uint8_t> hits(columns);    // samples counted one by one in partly covered pixels
  std::vector<std::int32_t> fullRuns(columns + 1);  // +1/-1 where runs of whole sample columns start/end
  auto addSamples = [&](std::size_t from, std::size_t to) {
    std::size_t column = from / kSamplesPerAxis;
    const std::size_t endColumn = to / kSamplesPerAxis;
    if (column == endColumn) {
      hits[column] = static_cast<std::uint8_t>(hits[column] + (to - from));
      return;
    }
    if (const std::size_t offset = from % kSamplesPerAxis; offset != 0) {
      hits[column] = static_cast<std::uint8_t>(hits[column] + (kSamplesPerAxis - offset));
      ++column;
    }
    if (column < endColumn) {
      ++fullRuns[column];
      --fullRuns[endColumn];
    }
    if (const std::size_t rest = to % kSamplesPerAxis; rest != 0) {
      hits[endColumn] = static_cast<std::uint8_t>(hits[endColumn] + rest);
    }
  };

  std::size_t nextEdge = 0;
  std::vector<std::size_t> active;
  std::vector<std::pair<double, int>> crossings;
  for (std::int32_t row = 0; row < bitmap.height; ++row) {
    std::fill(hits.begin(), hits.end(), 0);
    std::fill(fullRuns.begin(), fullRuns.end(), 0);
    for (int j = 0; j < kSamplesPerAxis; ++j) {
      const double y = sample_y(bitmap.top, row, j);
      while (nextEdge < byTop.size() && upper(byTop[nextEdge]) > y) active.push_back(byTop[nextEdge++]);
      std::erase_if(active, [&](std::size_t i) { return lower(i) > y; });
      crossings.clear();
      int total = 0;
      for (const std::size_t i : active) {
        const LineSegment& s = segments[i];
        const int direction = crossing_direction(s, y);
        if (direction == 0) continue;
        const double x = crossing_x(s, y);
        if (std::isnan(x)) continue;  // never to the right of anything
        crossings.emplace_back(x, direction);
        total += direction;
      }
      std::sort(crossings.begin(), crossings.end(),
                [](const auto& p, const auto& q) { return p.first < q.first; });
      // Samples before crossing k have passed crossings 0 .. k-1.
      std::size_t spanStart = 0;
      int passedSum = 0;
      for (std::size_t k = 0; k <= crossings.size(); ++k) {
        const std::size_t spanEnd = k < crossings.size() ? firstSampleAtOrAfter(crossings[k].first) : samples;
        if (total - passedSum != 0 && spanEnd > spanStart) addSamples(spanStart, spanEnd);
        spanStart = std::max(spanStart, spanEnd);
        if (k < crossings.size()) passedSum += crossings[k].second;
      }
    }
    std::uint8_t* out = bitmap.coverage.data() + static_cast<std::size_t>(row) * columns;
    std::int32_t fullSampleColumns = 0;
    for (std::size_t column = 0; column < columns; ++column) {
      fullSampleColumns += fullRuns[column];
      const int count = hits[column] + fullSampleColumns * kSamplesPerAxis;
      out[column] = static_cast<std::uint8_t>(count * 255 / kSamplesPerPixel);
    }
  }
  return bitmap;
}

void trim_transparent_edges(GlyphBitmap& bitmap) {
  if (bitmap.width < 1 || bitmap.height < 1 || bitmap.coverage.empty()) return;
  const std::size_t width = static_cast<std::size_t>(bitmap.width);
  const std::size_t height = static_cast<std::size_t>(bitmap.height);
  if (bitmap.coverage.size() != width * height) return;
  auto rowEmpty = [&](std::size_t row) {
    const std::uint8_t* p = bitmap.coverage.data() + row * width;
    return std::all_of(p, p + width, [](std::uint8_t v) { return v == 0; });
  };
  std::size_t topRows = 0;
  while (topRows < height && rowEmpty(topRows)) ++topRows;
  if (topRows == height) {
    bitmap.width = bitmap.height = 0;
    bitmap.left = bitmap.top = 0;
    bitmap.coverage.clear();
    return;
  }
  std::size_t bottomRows = 0;
  while (rowEmpty(height - 1 - bottomRows)) ++bottomRows;
  const std::size_t firstRow = topRows;
  const std::size_t endRow = height - bottomRows;
  auto columnEmpty = [&](std::size_t column) {
    for (std::size_t row = firstRow; row < endRow; ++row) {
      if (bitmap.coverage[row * width + column] != 0) return false;
    }
    return true;
  };
  std::size_t leftColumns = 0;
  while (columnEmpty(leftColumns)) ++leftColumns;
  std::size_t rightColumns = 0;
  while (columnEmpty(width - 1 - rightColumns)) ++rightColumns;

  const std::size_t newWidth = width - leftColumns - rightColumns;
  const std::size_t newHeight = endRow - firstRow;
  std::vector<std::uint8_t> trimmed(newWidth * newHeight);
  for (std::size_t row = 0; row < newHeight; ++row) {
    const std::uint8_t* from = bitmap.coverage.data() + (firstRow + row) * width + leftColumns;
    std::copy(from, from + newWidth, trimmed.begin() + static_cast<std::ptrdiff_t>(row * newWidth));
  }
  bitmap.coverage = std::move(trimmed);
  bitmap.left += static_cast<std::int32_t>(leftColumns);
  bitmap.top -= static_cast<std::int32_t>(topRows);
  bitmap.width = static_cast<std::int32_t>(newWidth);
  bitmap.height = static_cast<std::int32_t>(newHeight);
}

}  // namespace sd::font
