#pragma once
// The common ground of the font engine: the outline source both backends implement, the byte and
// ASCII readers they share, points and transforms, the outline builder and the rasteriser.
// Outlines are in pixels with y growing upward; bitmaps are stored top row first.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace sd::font {

// ---- Byte and text readers ---------------------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kNotFound = std::numeric_limits<std::size_t>::max();

constexpr std::uint32_t make_tag(char a, char b, char c, char d) {
  return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) << 24) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 8) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(d));
}

// The whole file; `out` is empty after any failure.
bool read_file_bytes(const char* path, Bytes& out);

// True when [offset, offset + length) lies inside the data; cannot overflow.
inline bool can_read(const Bytes& data, std::size_t offset, std::size_t length) {
  return offset <= data.size() && length <= data.size() - offset;
}

// Each reader checks its own range as well and gives 0 outside the data, so a call site that
// forgot its can_read still cannot read out of bounds.
std::uint16_t read_u16_be(const Bytes& data, std::size_t offset);
std::int16_t read_s16_be(const Bytes& data, std::size_t offset);
std::uint32_t read_u32_be(const Bytes& data, std::size_t offset);
std::int32_t read_s32_be(const Bytes& data, std::size_t offset);
std::uint32_t read_u32_le(const Bytes& data, std::size_t offset);

bool is_space_byte(std::uint8_t byte);
void skip_spaces(const Bytes& data, std::size_t& pos);
bool parse_ascii_int(const Bytes& data, std::size_t& pos, int& out);
bool parse_ascii_double(const Bytes& data, std::size_t& pos, double& out);
std::size_t find_bytes(const Bytes& data, const char* text, std::size_t from);

// ---- Geometry ----------------------------------------------------------------------------------

struct Point {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point&) const = default;
};

struct LineSegment {
  Point from;
  Point to;
};

// (x, y) -> (a x + b y + e, c x + d y + f).
struct AffineTransform {
  double a = 1.0;
  double b = 0.0;
  double c = 0.0;
  double d = 1.0;
  double e = 0.0;
  double f = 0.0;
};

Point midpoint(Point p, Point q);
Point transform_point(const AffineTransform& t, Point p);
Point transform_vector(const AffineTransform& t, Point v);
// First (a, b, c, d, e, f), then t.
AffineTransform compose_transform(const AffineTransform& t, double a, double b, double c, double d,
                                  double e, double f);

// ---- Outlines ----------------------------------------------------------------------------------

// A real glyph, even at the largest bitmap the rasteriser takes, needs well under a hundred thousand
// pen steps; more come only from broken curves or composites repeating a big glyph, and such an
// outline draws nothing rather than taking gigabytes and minutes.
inline constexpr std::size_t kMaxOutlineSteps = std::size_t{1} << 19;

class OutlineBuilder {
 public:
  void move_to(Point p);
  void line_to(Point p);
  void close_contour();

  const std::vector<LineSegment>& segments() const { return segments_; }
  // Past kMaxOutlineSteps moves and lines the builder takes nothing more.
  bool overflowed() const { return steps_ > kMaxOutlineSteps; }
  bool has_bounds() const { return hasBounds_; }
  double min_x() const { return minX_; }
  double max_x() const { return maxX_; }
  double min_y() const { return minY_; }
  double max_y() const { return maxY_; }

 private:
  void update_bounds(Point p);

  std::vector<LineSegment> segments_;
  std::size_t steps_ = 0;
  bool contourOpen_ = false;
  bool hasBounds_ = false;
  Point contourStart_;
  Point current_;  // pen position
  double minX_ = 0.0;
  double maxX_ = 0.0;
  double minY_ = 0.0;
  double maxY_ = 0.0;
};

// The curve starts at the builder's pen position p0.
void flatten_quadratic(OutlineBuilder& builder, Point p0, Point p1, Point p2);
void flatten_quadratic_recursive(OutlineBuilder& builder, Point p0, Point p1, Point p2, int depth);

// ---- Rasteriser --------------------------------------------------------------------------------

struct GlyphBitmap {
  std::int32_t left = 0;    // pixel x of the left column, relative to the glyph origin
  std::int32_t top = 0;     // pixel y (upward) of the top edge, relative to the baseline
  std::int32_t width = 0;
  std::int32_t height = 0;
  double advance = 0.0;     // horizontal advance in pixels
  std::vector<std::uint8_t> coverage;  // width x height, 0..255, top row first
};

// Non-zero winding number of the point against the edges (ray toward +x).
int point_winding(const std::vector<LineSegment>& segments, double x, double y);
// 4 x 4 supersampled non-zero coverage with a one-pixel empty margin. An outline that does not fit
// the engine's glyph limits gives the empty bitmap with the advance.
GlyphBitmap rasterize_outline(const OutlineBuilder& builder, double advance);
void trim_transparent_edges(GlyphBitmap& bitmap);

// ---- Backends ----------------------------------------------------------------------------------

class FontBackend {
 public:
  virtual ~FontBackend() = default;
  virtual bool load(const Bytes& data) = 0;
  // The glyph of a Unicode code point at `scale` pixels per font unit.
  virtual GlyphBitmap rasterize(std::uint32_t codepoint, double scale) = 0;
  virtual double units_per_em() const = 0;
  virtual double ascent() const = 0;     // font units, positive upward
  virtual double descent() const = 0;    // font units, positive downward
  virtual double line_gap() const = 0;   // font units
  // true: the layout rounds pixel metrics to nearest; false: up.
  virtual bool metric_rounding() const = 0;
};

// The backend that the first bytes call for, loaded; null when none accepts the data.
std::unique_ptr<FontBackend> create_backend(const Bytes& data);

}  // namespace sd::font
