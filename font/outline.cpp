// Points, affine transforms and the outline builder with quadratic-curve flattening.
#include "font/internal/font_engine.h"

namespace sd::font {

namespace {

// A curve is flat enough once its control point lies within 0.35 pixels of the chord's midpoint:
// the error stays well below one of the rasteriser's quarter-pixel samples.
constexpr double kFlatnessPixels = 0.35;
// 2^10 = 1024 segments at most per curve, whatever the control points.
constexpr int kMaxFlattenDepth = 10;

}  // namespace

Point midpoint(Point p, Point q) { return {(p.x + q.x) * 0.5, (p.y + q.y) * 0.5}; }

Point transform_point(const AffineTransform& t, Point p) {
  return {t.a * p.x + t.b * p.y + t.e, t.c * p.x + t.d * p.y + t.f};
}

Point transform_vector(const AffineTransform& t, Point v) {
  return {t.a * v.x + t.b * v.y, t.c * v.x + t.d * v.y};
}

AffineTransform compose_transform(const AffineTransform& t, double a, double b, double c, double d,
                                  double e, double f) {
  // The right-hand transform applies first: translating by e = 1 and then scaling by t.a = 2 gives
  // a result e of 2, so x = 0 maps to 2.
  return {t.a * a + t.b * c, t.a * b + t.b * d,       t.c * a + t.d * c,
          t.c * b + t.d * d, t.a * e + t.b * f + t.e, t.c * e + t.d * f + t.f};
}

void OutlineBuilder::move_to(Point p) {
  // Every call counts a step, even one that adds no segment; once past the limit, calls are
  // ignored.
  if (++steps_ > kMaxOutlineSteps) return;
  // Moving while a contour is open first closes it with a line back to its start, which counts as
  // another step.
  if (contourOpen_ && !(current_ == contourStart_)) line_to(contourStart_);
  contourStart_ = p;
  current_ = p;
  contourOpen_ = true;
  update_bounds(p);
}

void OutlineBuilder::line_to(Point p) {
  if (++steps_ > kMaxOutlineSteps) return;
  if (!contourOpen_) {
    move_to(p);
    return;
  }
  // A repeated point adds no zero-length segment but still updates the bounds.
  if (p == current_) {
    update_bounds(p);
    return;
  }
  segments_.push_back({current_, p});
  current_ = p;
  update_bounds(p);
}

void OutlineBuilder::close_contour() {
  // After overflow the outline is left as it stands, open contour included.
  if (overflowed()) return;
  if (contourOpen_ && !(current_ == contourStart_)) segments_.push_back({current_, contourStart_});
  contourOpen_ = false;
  // The pen returns to the contour's start, so a following line_to opens a new contour there.
  current_ = contourStart_;
}

void OutlineBuilder::update_bounds(Point p) {
  // The first point sets all four bounds at once.
  if (!hasBounds_) {
    minX_ = maxX_ = p.x;
    minY_ = maxY_ = p.y;
    hasBounds_ = true;
    return;
  }
  if (p.x < minX_) minX_ = p.x;
  if (p.x > maxX_) maxX_ = p.x;
  if (p.y < minY_) minY_ = p.y;
  if (p.y > maxY_) maxY_ = p.y;
}

void flatten_quadratic(OutlineBuilder& builder, Point p0, Point p1, Point p2) {
  flatten_quadratic_recursive(builder, p0, p1, p2, 0);
}

void flatten_quadratic_recursive(OutlineBuilder& builder, Point p0, Point p1, Point p2,
                                 int depth) {
  if (builder.overflowed()) return;
  const Point m = midpoint(p0, p2);
  const double dx = p1.x - m.x;
  const double dy = p1.y - m.y;
  // The depth cap ends subdivision after 10 halvings even when the curve is not yet flat.
  if (dx * dx + dy * dy <= kFlatnessPixels * kFlatnessPixels || depth >= kMaxFlattenDepth) {
    builder.line_to(p2);
    return;
  }
  // Halving at t = 0.5: c lies on the curve and splits it into two quadratics with controls a and
  // b.
  const Point a = midpoint(p0, p1);
  const Point b = midpoint(p1, p2);
  const Point c = midpoint(a, b);
  flatten_quadratic_recursive(builder, p0, a, c, depth + 1);
  flatten_quadratic_recursive(builder, c, b, p2, depth + 1);
}

}  // namespace sd::font
