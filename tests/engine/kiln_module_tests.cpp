// Kiln's geometry queries on small quads and boxes given as script tables.
#include "render/renderer_settings.h"
#include "test_support.h"

namespace {

using namespace engine_test;

// Finds the entry by exact name and calls it with the arguments. An unknown name records a test
// failure and returns nil, so the caller keeps running.
Variable kiln(const std::string& key, const Args& args) {
  for (const auto& [name, function] : sorrel::kilnModuleEntries()) {
    if (name == key) return function(args);
  }
  ADD_FAILURE() << "no Kiln entry " << key;
  return Variable();
}

// A corner is an array of three floats in script order: x, y, height.
Variable point(float x, float y, float height) {
  return Variable(std::vector<Variable>{Variable(x), Variable(y), Variable(height)});
}

// A quad table in script coordinates (x, y, height) per corner, without a texture.
Variable quad(const Variable& tl, const Variable& tr, const Variable& br, const Variable& bl) {
  sorrel::VariableTable t;
  t["tl"] = tl;
  t["tr"] = tr;
  t["br"] = br;
  t["bl"] = bl;
  return Variable(std::move(t));
}

// An axis-aligned rectangle with corners (x0,y0), (x1,y0), (x1,y1), (x0,y1), all at one height.
Variable flatQuad(float x0, float y0, float x1, float y1, float height) {
  return quad(point(x0, y0, height), point(x1, y0, height), point(x1, y1, height),
              point(x0, y1, height));
}

// The six faces of the box from (0, 0, 0) to (1, 1, 1), corners in mixed orders.
Variable unitCube() {
  // The bottom face lies at height 0 and the top at height 1, with its corners in reverse order.
  // The four sides lie at x 0, x 1, y 0 and y 1.
  std::vector<Variable> faces = {
      flatQuad(0, 0, 1, 1, 0),
      flatQuad(1, 1, 0, 0, 1),
      quad(point(0, 0, 0), point(0, 1, 0), point(0, 1, 1), point(0, 0, 1)),
      quad(point(1, 0, 0), point(1, 0, 1), point(1, 1, 1), point(1, 1, 0)),
      quad(point(0, 0, 0), point(1, 0, 0), point(1, 0, 1), point(0, 0, 1)),
      quad(point(0, 1, 1), point(1, 1, 1), point(1, 1, 0), point(0, 1, 0)),
  };
  return Variable(std::move(faces));
}

TEST(Kiln, Visible) {
  struct Case {
    float x1, x2, y1, y2, direction, fov;
    bool visible;
  };
  // With a field of view of 0, nothing is visible. The last two cases share positions and fov 45
  // and differ only in direction: 46 is visible and 44 is not.
  for (const Case& c : std::vector<Case>{{10, 0, 0, 0, 0, 45, true},
                                         {0, 10, 0, 0, 0, 90, false},
                                         {10, 0, 0, 0, 0, 0, false},
                                         {0, 0, 10, 0, 90, 1, true},
                                         {0, 0, 10, 0, 46, 45, true},
                                         {0, 0, 10, 0, 44, 45, false}}) {
    EXPECT_EQ(kiln("visible", {Variable(c.x1), Variable(c.x2), Variable(c.y1), Variable(c.y2),
                               Variable(c.direction), Variable(c.fov)})
                  .boolValue(),
              c.visible)
        << c.x1 << " " << c.y1 << " " << c.direction << " " << c.fov;
  }
  // Only two of the six arguments are given, so the first missing one is reported as argument 3.
  EXPECT_EQ(errorOf([] {
              kiln("visible", {Variable(1), Variable(2)});
            }),
            "Kiln.visible: missing argument 3");
}

TEST(Kiln, Height) {
  const Variable flat = flatQuad(0, 0, 10, 10, 5);
  EXPECT_FLOAT_EQ(kiln("height", {flat, Variable(3.0f), Variable(4.0f)}).floatValue(), 5.0f);
  // x 11 lies outside the 0..10 quad, so the result is nil rather than a height.
  EXPECT_TRUE(kiln("height", {flat, Variable(11.0f), Variable(4.0f)}).isNil());
  // A slope from height 0 at x = 0 to height 8 at x = 10: a quarter of the way up is 2.
  const Variable slope = quad(point(0, 0, 0), point(10, 0, 8), point(10, 10, 8), point(0, 10, 0));
  // x 2.5 is a quarter of the 10-wide span, so the height is 8 × 0.25 = 2; y does not affect it.
  EXPECT_FLOAT_EQ(kiln("height", {slope, Variable(2.5f), Variable(7.0f)}).floatValue(), 2.0f);
  EXPECT_EQ(errorOf([] {
              kiln("height", {Variable(3), Variable(1), Variable(1)});
            }),
            "Kiln.height: argument 1 (quad) must be a quad table");
  const Variable wordy =
      quad(point(0, 0, 0), point(1, 0, 0), point(1, 1, 0),
           Variable(std::vector<Variable>{Variable("a"), Variable(1), Variable(1)}));
  // A string coordinate inside an otherwise valid quad gives the coordinate message, not the
  // quad-table one.
  EXPECT_EQ(errorOf([&] {
              kiln("height", {wordy, Variable(1), Variable(1)});
            }),
            "Kiln.height: quad coordinate must be numeric");
}

TEST(Kiln, Centre) {
  const std::vector<Variable> none =
      kiln("centre", {Variable(sorrel::VariableTable{})}).multi()->values;
  ASSERT_EQ(none.size(), 3u);
  EXPECT_TRUE(none[0].isNil() && none[1].isNil() && none[2].isNil());
  EXPECT_EQ(errorOf([] { kiln("centre", {Variable(4)}); }),
            "Kiln.centre: argument 1 (quads) must be a table of quad tables");
  // A table whose element is not a quad gets the same message as a non-table.
  EXPECT_EQ(errorOf([] { kiln("centre", {Variable(std::vector<Variable>{Variable(4)})}); }),
            "Kiln.centre: argument 1 (quads) must be a table of quad tables");
  // Corners span x 0..10, y 2..6, heights 1..9: the centre is (5, 4, 5).
  const Variable quads(std::vector<Variable>{flatQuad(0, 2, 4, 6, 1), flatQuad(6, 2, 10, 3, 9)});
  const std::vector<Variable> c = kiln("centre", {quads}).multi()->values;
  EXPECT_FLOAT_EQ(c[0].floatValue(), 5);
  EXPECT_FLOAT_EQ(c[1].floatValue(), 4);
  EXPECT_FLOAT_EQ(c[2].floatValue(), 5);
}

TEST(Kiln, Contains) {
  const Variable cube = unitCube();
  struct Case {
    float x, y, z;
    bool inside;
  };
  // Points just beyond a face are still accepted (1.00005 is inside, 1.001 is not), and the corner
  // (0,0,0) counts as inside.
  for (const Case& c : std::vector<Case>{{0.5f, 0.5f, 0.5f, true},
                                         {1.00005f, 0.5f, 0.5f, true},
                                         {1.001f, 0.5f, 0.5f, false},
                                         {0.5f, -0.001f, 0.5f, false},
                                         {0.5f, 0.5f, 1.001f, false},
                                         {0.0f, 0.0f, 0.0f, true}}) {
    EXPECT_EQ(kiln("contains", {cube, Variable(c.x), Variable(c.y), Variable(c.z)}).boolValue(),
              c.inside)
        << c.x << " " << c.y << " " << c.z;
  }
  // Five faces fail the count check; adding a non-quad as the sixth fails the validity check
  // instead.
  std::vector<Variable> five = *cube.array();
  five.pop_back();
  EXPECT_EQ(errorOf([&] {
              kiln("contains", {Variable(five), Variable(0.5f), Variable(0.5f), Variable(0.5f)});
            }),
            "Kiln.contains: argument 1 (box) must be a table of 6 quad tables");
  five.push_back(Variable("not a quad"));
  EXPECT_EQ(errorOf([&] {
              kiln("contains", {Variable(five), Variable(0.5f), Variable(0.5f), Variable(0.5f)});
            }),
            "Kiln.contains: argument 1 (box) must be a table of 6 valid quad tables");
  // A non-table box gets the count message.
  EXPECT_EQ(errorOf([] {
              kiln("contains", {Variable(true), Variable(0), Variable(0), Variable(0)});
            }),
            "Kiln.contains: argument 1 (box) must be a table of 6 quad tables");
}

}  // namespace
