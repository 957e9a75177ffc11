// The renderer's Velvo natives: settings and camera, map conversion with its failure order,
// lights, and a frame rendered through the natives alone.
#include <cmath>
#include <limits>

#include "engine/velvo_render_natives.h"
#include "render/live_images.h"
#include "render/renderer_settings.h"
#include "render/world.h"
#include "test_support.h"

namespace {

using namespace engine_test;
using sorrel::VariableTable;

Variable arr(std::vector<Variable> values) { return Variable(std::move(values)); }
// Keys are strings, so a table keyed "1", "2" stands in for a script table that setMap must read
// like an array.
Variable tbl(std::initializer_list<std::pair<const std::string, Variable>> entries) {
  return Variable(VariableTable(entries));
}
// Each float becomes its own element, so nums({x, 16, 16}) is a three-number corner as setMap and
// setQuads read it.
Variable nums(std::initializer_list<float> values) {
  std::vector<Variable> out;
  for (float v : values) out.emplace_back(v);
  return arr(std::move(out));
}
// The outer array has w entries and each inner one h copies of value, so grid(2, 3, v) becomes an
// IntGrid of two rows of three and a quad grid of the same 2 x 3 shape.
Variable grid(int w, int h, int value) {
  std::vector<Variable> rows;
  for (int i = 0; i < w; ++i) {
    std::vector<Variable> row(static_cast<std::size_t>(h), Variable(value));
    rows.push_back(arr(std::move(row)));
  }
  return arr(std::move(rows));
}
Variable quad(float x, int texture) {
  return tbl({{"tl", nums({x, 16, 16})}, {"tr", nums({x, 48, 16})}, {"br", nums({x, 48, 0})},
              {"bl", nums({x, 16, 0})}, {"texture", Variable(texture)}});
}

// Getters such as getPlayerPosition return several values at once. A result that is not a
// multi-value still comes back as a one-element vector, so every getter can be compared the same
// way.
std::vector<int> ints(const Variable& result) {
  std::vector<int> out;
  const auto* values = sorrel::multiValuesPtr(result);
  if (values == nullptr) return {result.intValue()};
  for (const Variable& v : *values) out.push_back(v.intValue());
  return out;
}

// Every test starts from the built-in settings and an empty world and leaves them so.
class VelvoRenderNatives : public ::testing::Test {
 protected:
  // The sorrel settings and world are globals shared by all tests, so each test resets them on
  // entry and again on exit.
  void SetUp() override { reset(); }
  void TearDown() override {
    reset();
    // reset runs first and empties textures, which may hold pointers to these images, before the
    // images are freed.
    for (VelvoImage* image : made_) sorrel::freeVelvoImage(image);
  }
  static void reset() {
    using namespace sorrel;
    // These are the values the first test reads back: position 24, 24, accuracy 4 and, since hFOV
    // is in radians, a field of view of 90 degrees.
    AllowedThreads = 6;
    step = 4;
    tileSize = 16;
    maxDistance = 160;
    playerx = playery = 24;
    cameraHeightOffset = 6;
    hFOV = 1.5708f;
    reflectionIntensity = 0.15f;
    maxRaytrace = 2;
    minBright = 0.25f;
    maxBright = 1;
    cameraangle = cameratilt = 0;
    fogR = fogG = 0;
    // A blue fog is what an empty map renders as, as the frame test checks with 0, 0, 255.
    fogB = 255;
    for (IntGrid* g : {&walls, &roofs, &floors, &roofsOff, &floorsOff}) g->clear();
    textures.clear();
    faces.clear();
    quadGrid.clear();
    lights.clear();
  }
  // The byte casts only matter for out-of-range arguments; every call here passes 0..255. Each
  // image is kept in made_ so TearDown can free it.
  VelvoImage* image(int w, int h, int r, int g, int b, int a) {
    made_.push_back(sorrel::createSolidColourImage(w, h, static_cast<std::uint8_t>(r),
                                                   static_cast<std::uint8_t>(g),
                                                   static_cast<std::uint8_t>(b),
                                                   static_cast<std::uint8_t>(a)));
    return made_.back();
  }
  std::vector<VelvoImage*> made_;
};

// Every getter truncates toward zero and reports through intValue, so fractional settings read
// back as whole numbers.
TEST_F(VelvoRenderNatives, SettersAndTruncatingGetters) {
  EXPECT_EQ(ints(sorrel::getPlayerPosition({})), (std::vector<int>{24, 24}));
  EXPECT_EQ(sorrel::getFov({}).intValue(), 90);  // 1.5708 / 0.0174533 = 90.00017
  EXPECT_EQ(sorrel::getAccuracy({}).intValue(), 4);

  // One argument sets the height alone. With a second argument the stored value becomes the Float
  // 5.5, not an Int.
  sorrel::setPlayerHeight({Variable(5)});
  EXPECT_EQ(sorrel::getPlayerHeight({}).floatValue(), 5.0f);
  sorrel::setPlayerHeight({Variable(5), Variable(6)});
  const Variable height = sorrel::getPlayerHeight({});
  ASSERT_EQ(height.type, VarType::Float);
  EXPECT_EQ(height.floatValue(), 5.5f);

  // Each setter returns nil. The getter is then read once, so a case checks the conversion in both
  // directions.
  struct Case {
    sorrel::NativeFunction set, get;
    Variable value;
    int expected;
  } cases[] = {
      {sorrel::setPlayerRotation, sorrel::getPlayerRotation, Variable(1.9f), 1},
      {sorrel::setPlayerRotation, sorrel::getPlayerRotation, Variable(-0.5f), 0},
      {sorrel::setTilt, sorrel::getTilt, Variable(-1.5f), -1},
      {sorrel::setRenderDistance, sorrel::getRenderDistance, Variable(99.9f), 99},
      {sorrel::setRenderDistance, sorrel::getRenderDistance, Variable(3e38f), INT32_MAX},
      // The single-precision product and quotient give 59.999996 and 119.99...
      {sorrel::setFov, sorrel::getFov, Variable(60), 59},
      {sorrel::setFov, sorrel::getFov, Variable(90), 90},
      {sorrel::setFov, sorrel::getFov, Variable(120), 119},
      {sorrel::setAccuracy, sorrel::getAccuracy, Variable(2.7f), 2},
      {sorrel::setAccuracy, sorrel::getAccuracy, Variable(true), 1},
  };
  // Truncation, not flooring: -0.5 reads back as 0 and -1.5 as -1. 3e38 saturates at INT32_MAX
  // instead of overflowing, and true is taken as 1.
  for (const Case& c : cases) {
    EXPECT_EQ(c.set({c.value}).type, VarType::Nil);
    EXPECT_EQ(c.get({}).intValue(), c.expected);
  }

  // A thread count of 0 is stored as given, with no lower bound.
  sorrel::setThreading({Variable(0)});
  EXPECT_EQ(sorrel::AllowedThreads, 0);
  sorrel::setFog({Variable(300), Variable(-5), Variable(12.5f)});
  EXPECT_EQ(sorrel::fogR, 300.0f);  // stored unclamped
  EXPECT_EQ(sorrel::fogG, -5.0f);
  sorrel::setLightLevel({Variable(0.5f), Variable(2)});
  EXPECT_EQ(sorrel::minBright, 0.5f);
  EXPECT_EQ(sorrel::maxBright, 2.0f);
  // setSize, setReflection and setRaytrace store their argument directly; a depth of -1 is kept as
  // -1.
  sorrel::setSize({Variable(32)});
  sorrel::setReflection({Variable(0.5f)});
  sorrel::setRaytrace({Variable(-1)});
  EXPECT_EQ(sorrel::tileSize, 32.0f);
  EXPECT_EQ(sorrel::reflectionIntensity, 0.5f);
  EXPECT_EQ(sorrel::maxRaytrace, -1);
}

TEST_F(VelvoRenderNatives, MovingTheCamera) {
  // dontMovePlayer only predicts. At rotation 0, a forward 2.7 lands at x 26.7, which is reported
  // truncated as 26, while playerx stays 24.
  EXPECT_EQ(ints(sorrel::dontMovePlayer({Variable(2.7f), Variable(true)})),
            (std::vector<int>{26, 24}));
  EXPECT_EQ(sorrel::playerx, 24.0f);
  // true means forward, which at rotation 0 runs along x.
  sorrel::movePlayer({Variable(2), Variable(true)});
  EXPECT_EQ(ints(sorrel::getPlayerPosition({})), (std::vector<int>{26, 24}));
  // false means sideways, which at rotation 0 runs along y.
  sorrel::movePlayer({Variable(2), Variable(false)});
  EXPECT_EQ(ints(sorrel::getPlayerPosition({})), (std::vector<int>{26, 26}));
  sorrel::movePlayer({Variable(1), Variable()});  // nil: sideways
  EXPECT_EQ(ints(sorrel::getPlayerPosition({})), (std::vector<int>{26, 27}));
  sorrel::movePlayer({Variable(1), Variable(0)});  // 0 is truthy: forward
  EXPECT_EQ(ints(sorrel::getPlayerPosition({})), (std::vector<int>{27, 27}));
  // After a quarter turn forward runs along +y, so y goes 27 to 29. x moves only by 2 ×
  // cos(1.5707964f) ≈ -8.7e-8, within the 1e-5 margin.
  sorrel::setPlayerRotation({Variable(1.5707964f)});
  sorrel::movePlayer({Variable(2), Variable(true)});
  EXPECT_NEAR(sorrel::playery, 29.0f, 1e-5f);
  EXPECT_NEAR(sorrel::playerx, 27.0f, 1e-5f);
}

TEST_F(VelvoRenderNatives, MovesInEveryDirectionAtTwoRotations) {
  // Forward is (cos, sin) of the rotation, sideways (-sin, cos): a quarter turn swaps the axes and
  // sends a sideways move down x. cos of the float quarter turn is -4.4e-8, far below the margin.
  struct Case {
    // forward chooses between the (cos, sin) and (-sin, cos) directions; x and y are the expected
    // landing point.
    float rotation, distance;
    bool forward;
    float x, y;
  };
  // Sideways at a quarter turn is (-1, ~0), so +3 lands at x 21 and -3 at x 27.
  const Case cases[] = {
      {0, 3, true, 27, 24},          {0, -3, true, 21, 24},
      {0, 3, false, 24, 27},         {0, -3, false, 24, 21},
      {1.5707964f, 3, true, 24, 27}, {1.5707964f, -3, true, 24, 21},
      {1.5707964f, 3, false, 21, 24}, {1.5707964f, -3, false, 27, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << " distance " << c.distance
                                    << (c.forward ? " forward" : " sideways"));
    // Position is reset per case because movePlayer in the previous case changed it.
    sorrel::playerx = 24;
    sorrel::playery = 24;
    sorrel::setPlayerRotation({Variable(c.rotation)});
    const Args args = {Variable(c.distance), Variable(c.forward)};
    // The exact ints work even at the quarter turn: 24 + 3 × -4.4e-8 rounds back to exactly 24 in
    // float, where the spacing near 24 is about 1.9e-6.
    EXPECT_EQ(ints(sorrel::dontMovePlayer(args)),
              (std::vector<int>{static_cast<int>(c.x), static_cast<int>(c.y)}));
    // The prediction must leave the stored position untouched before the real move below.
    EXPECT_EQ(sorrel::playerx, 24.0f);
    sorrel::movePlayer(args);
    EXPECT_NEAR(sorrel::playerx, c.x, 1e-5f);
    EXPECT_NEAR(sorrel::playery, c.y, 1e-5f);
  }
}

TEST_F(VelvoRenderNatives, KitMessagesAndPartialStores) {
  using sorrel::NativeFunction;
  // Messages use the script-facing names, such as Velvo.threads for setThreading, with arguments
  // counted from 1.
  struct Case {
    NativeFunction native;
    Args args;
    std::string message;
  } cases[] = {
      {sorrel::setPlayerHeight, {}, "Velvo.setPlayerHeight: missing argument 1"},
      {sorrel::setPlayerHeight, {Variable(), Variable("a")},
       "Velvo.setPlayerHeight: offset must be numeric"},
      {sorrel::setPlayerHeight, {Variable("a")}, "Velvo.setPlayerHeight: height must be numeric"},
      {sorrel::setThreading, {Variable("x")}, "Velvo.threads: count must be numeric"},
      {sorrel::setFog, {Variable(1), Variable(2)}, "Velvo.fog: missing argument 3"},
      {sorrel::movePlayer, {Variable(1)}, "Velvo.movePlayer: missing argument 2"},
      {sorrel::dontMovePlayer, {Variable("far"), Variable(true)},
       "Velvo.dontMovePlayer: distance must be numeric"},
      {sorrel::setFov, {Variable()}, "Velvo.setFov: fov must be numeric"},
      {sorrel::setSize, {}, "Velvo.setSize: missing argument 1"},
      {sorrel::setRaytrace, {Variable("2")}, "Velvo.setRaytrace: depth must be numeric"},
      {sorrel::raycast, {}, "Velvo.raycast: missing argument 1"},
      {sorrel::raycast, {Variable(5)}, "Velvo.raycast: output must be a pointer"},
      {sorrel::spawnLight,
       {Variable(1), Variable(2), Variable(3), Variable(4), Variable(5), Variable(6)},
       "Velvo.spawnLight: missing argument 7"},
      {sorrel::spawnLight,
       {Variable(1), Variable(2), Variable(3), Variable(4.5f), Variable("g"), Variable(6),
        Variable(7)},
       "Velvo.spawnLight: g must be numeric"},
      {sorrel::setQuads, {}, "Velvo.setQuads: missing argument 1"},
      {sorrel::setLightLevel, {Variable(0.3f), Variable("x")},
       "Velvo.setLightLevel: max must be numeric"},
      {sorrel::setPlayerPosition, {Variable(3), Variable()},
       "Velvo.setPlayerPosition: y must be numeric"},
  };
  // Each native is called and the message it raises is compared. A nil height beside a non-numeric
  // offset reports the offset, and a light with fractional r gets as far as its g check.
  for (const Case& c : cases) EXPECT_EQ(errorOf([&] { c.native(c.args); }), c.message);
  // The values read before the failing one stay set; a failed light is not added.
  EXPECT_EQ(sorrel::minBright, 0.3f);
  // setPlayerPosition(3, nil) stored x before rejecting y.
  EXPECT_EQ(sorrel::playerx, 3.0f);
  // The offset stays at its reset value 6, so the rejected offset was not stored.
  EXPECT_EQ(sorrel::cameraHeightOffset, 6.0f);
  EXPECT_TRUE(sorrel::lights.empty());
  // Null output and an image without pixels draw nothing.
  EXPECT_EQ(sorrel::raycast({Variable()}).type, VarType::Nil);
}

// The script's (x, y, z) maps to internal (x, tileSize - z, y), and colour bytes map to 0..1.
TEST_F(VelvoRenderNatives, LightsInInternalCoordinates) {
  sorrel::spawnLight({Variable(10), Variable(20), Variable(4), Variable(255), Variable(0),
                      Variable(128), Variable(32)});
  ASSERT_EQ(sorrel::lights.size(), 1u);
  const sorrel::LightSource& light = sorrel::lights[0];
  EXPECT_EQ(light.position.x, 10.0f);
  // Tile size 16 minus the third argument 4 gives 12.
  EXPECT_EQ(light.position.y, 12.0f);
  // Internal z comes from the second argument, 20.
  EXPECT_EQ(light.position.z, 20.0f);
  EXPECT_EQ(light.colour.x, 1.0f);
  EXPECT_EQ(light.colour.y, 0.0f);
  // 128 / 255 is not exact in float, hence the ULP-tolerant comparison.
  EXPECT_FLOAT_EQ(light.colour.z, 128.0f / 255.0f);
  // The radius is stored unscaled.
  EXPECT_EQ(light.radius, 32.0f);
  // clearLights removes every light, leaving the list empty.
  sorrel::clearLights({});
  EXPECT_TRUE(sorrel::lights.empty());
}

TEST_F(VelvoRenderNatives, SetMapConvertsGridsTexturesAndQuads) {
  VelvoImage* tex = image(4, 4, 1, 2, 3, 255);
  // Rows as a table keyed "1", "2" and as arrays; a corner as a table of three numbers.
  const Variable walls = tbl({{"1", nums({1, 0, 2})}, {"2", nums({0, 3.9f, 0})}});
  // A corner may be a table keyed "1".."3" as well as an array of three numbers.
  const Variable corner = tbl({{"1", Variable(1)}, {"2", Variable(2)}, {"3", Variable(3)}});
  const Variable q = tbl({{"tl", corner}, {"tr", nums({17, 2, 3})}, {"br", nums({17, 20, 3})},
                          {"bl", nums({1, 20, 3})}, {"texture", Variable(1)}});
  // Arguments are walls, four more grids of the same shape, textures with element 0 nil, and the
  // quads list.
  sorrel::setMap({walls, grid(2, 3, 1), grid(2, 3, 1), grid(2, 3, 0), grid(2, 3, 0),
                  arr({Variable(), ptr(tex), Variable()}), arr({q})});
  // Walls come out as two rows of three, truncated per cell.
  EXPECT_EQ(sorrel::walls, (sorrel::IntGrid{{1, 0, 2}, {0, 3, 0}}));
  // Nil texture entries are kept as nullptr, so texture index 1 in a quad names tex.
  EXPECT_EQ(sorrel::textures, (std::vector<VelvoImage*>{nullptr, tex, nullptr}));
  ASSERT_EQ(sorrel::faces.size(), 1u);
  // {1, 2, 3} with tile 16 is the internal point (1, 13, 2).
  EXPECT_EQ(sorrel::faces[0].corners[0].x, 1.0f);
  EXPECT_EQ(sorrel::faces[0].corners[0].y, 13.0f);
  EXPECT_EQ(sorrel::faces[0].corners[0].z, 2.0f);
  // The quad's texture number is kept as the same index into textures.
  EXPECT_EQ(sorrel::faces[0].texture, 1);
  // x 1..17 and z 2..20 reach cells 0..1 on both axes of the 2 x 3 map.
  const std::vector<std::int32_t> listed{0};
  // The quad grid takes the walls' shape: two outer entries of three cells.
  ASSERT_EQ(sorrel::quadGrid.size(), 2u);
  ASSERT_EQ(sorrel::quadGrid[0].size(), 3u);
  EXPECT_EQ(sorrel::quadGrid[1][1], listed);
  // z only reaches 20, which ends in cell 1, so cell 2 lists nothing.
  EXPECT_TRUE(sorrel::quadGrid[1][2].empty());
}

TEST_F(VelvoRenderNatives, SetMapFailsInArgumentOrderAndKeepsWhatCameBefore) {
  VelvoImage* tex = image(4, 4, 1, 2, 3, 255);
  // A complete map of 2 x 2 grids, two texture entries and one quad, so a good setMap leaves
  // exactly one face.
  const Variable good[7] = {grid(2, 2, 1), grid(2, 2, 2), grid(2, 2, 3), grid(2, 2, 0),
                            grid(2, 2, 0), arr({Variable(), ptr(tex)}), arr({quad(8, 1)})};
  // A copy of good with at most one argument swapped; -1 swaps none.
  auto args = [&](int replace, const Variable& with) {
    Args a(good, good + 7);
    if (replace >= 0) a[static_cast<std::size_t>(replace)] = with;
    return a;
  };
  // ASSERT_EQ inside the lambda only returns from the lambda, so a failure here is reported but
  // the calling test continues.
  auto resetWorld = [&] {
    sorrel::setMap(args(-1, Variable()));
    ASSERT_EQ(sorrel::faces.size(), 1u);
  };

  resetWorld();
  // resize truncates to 6 or pads with nil to 8. Both fail on the count before any grid is
  // touched, so walls keeps its two rows.
  for (std::size_t count : {6u, 8u}) {
    Args a = args(-1, Variable());
    a.resize(count);
    EXPECT_EQ(errorOf([&] { sorrel::setMap(a); }), "Velvo.setMap: expected 7 arguments");
    EXPECT_EQ(sorrel::walls.size(), 2u);
  }

  // Walls of nil: an empty map; the quad grid is not rebuilt.
  resetWorld();
  sorrel::setMap(args(0, Variable()));
  EXPECT_TRUE(sorrel::walls.empty());
  // The quad grid keeps the 2 x 2 shape of the previous map even though walls is now empty.
  EXPECT_EQ(sorrel::quadGrid.size(), 2u);

  // argument is a 0-based index into Args, while the messages count from 1: index 5 is "argument 6
  // (textures)". An empty message means the call must succeed.
  struct Case {
    int argument;
    Variable value;
    std::string message;
  } cases[] = {
      {1, arr({nums({1}), Variable(4)}), ""},  // a number row is an empty row
      {5, arr({ptr(tex)}),
       "Velvo.setMap: argument 6 (textures) must be a table with first element nil, followed by "
       "image pointers or nil"},
      {5, arr({Variable(), Variable(3)}),
       "Velvo.setMap: argument 6 (textures) must be a table with first element nil, followed by "
       "image pointers or nil"},
      {6, arr({tbl({{"tl", nums({0, 0, 0})}, {"tr", nums({0, 0, 0})}, {"br", nums({0, 0, 0})},
                    {"bl", nums({0, 0, 0})}})}),
       "Velvo.setMap: argument 7 (quads) must be a table of quad tables"},
      {6, arr({tbl({{"tl", nums({0, 0, 0, 0})}, {"tr", nums({0, 0, 0})}, {"br", nums({0, 0, 0})},
                    {"bl", nums({0, 0, 0})}, {"texture", Variable(1)}})}),
       "Velvo.setMap: argument 7 (quads) must be a table of quad tables"},
      {6, arr({arr({nums({0, 0, 0}), nums({0, 0, 0}), nums({0, 0, 0}), nums({0, 0, 0})})}),
       "Velvo.setMap: argument 7 (quads) must be a table of quad tables"},
      {2, arr({arr({Variable(1), Variable("x")})}), "Velvo.setMap: grid value must be numeric"},
      {6, arr({tbl({{"tl", nums({0, 0, 0})}, {"tr", arr({Variable(0), Variable("y"), Variable(0)})},
                    {"br", nums({0, 0, 0})}, {"bl", nums({0, 0, 0})}, {"texture", Variable(1)}})}),
       "Velvo.setMap: quad coordinate must be numeric"},
      {6, arr({tbl({{"tl", nums({0, 0, 0})}, {"tr", nums({0, 0, 0})}, {"br", nums({0, 0, 0})},
                    {"bl", nums({0, 0, 0})}, {"texture", Variable("t")}})}),
       "Velvo.setMap: texture must be numeric"},
  };
  // Every case starts from the good map so the preserved counts can be checked against it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    resetWorld();
    const Args a = args(c.argument, c.value);
    if (c.message.empty()) {
      sorrel::setMap(a);
      continue;
    }
    EXPECT_EQ(errorOf([&] { sorrel::setMap(a); }), c.message);
    // Containers after the failing one keep their content; the quad grid is not rebuilt.
    if (c.argument < 6) {
      EXPECT_EQ(sorrel::faces.size(), 1u);
    }
    EXPECT_EQ(sorrel::quadGrid.size(), 2u);
  }

  // A texture argument whose first element is a pointer fails after the grids: grids replaced,
  // textures emptied, quads kept.
  resetWorld();
  // A textures list whose first element is a pointer, together with a 3 x 3 walls grid, shows how
  // far setMap got before failing.
  Args a = args(5, arr({ptr(tex)}));
  a[0] = grid(3, 3, 1);
  EXPECT_NE(errorOf([&] { sorrel::setMap(a); }), "");
  // The grids are stored before textures are validated, so the new 3 x 3 walls remain.
  EXPECT_EQ(sorrel::walls.size(), 3u);
  // The texture list is emptied before the bad first element is found, so no old entries survive.
  EXPECT_TRUE(sorrel::textures.empty());
  EXPECT_EQ(sorrel::faces.size(), 1u);
  // The quad grid still has the old 2 x 2 shape, not the new 3 x 3.
  EXPECT_EQ(sorrel::quadGrid.size(), 2u);

  // An empty textures table or a non-container fails before the list is touched.
  for (const Variable& empty : {arr({}), Variable(7)}) {
    resetWorld();
    EXPECT_NE(errorOf([&] { sorrel::setMap(args(5, empty)); }), "");
    // Both the empty table and the number 7 fail before the texture list changes, so it keeps the
    // two entries from resetWorld.
    EXPECT_EQ(sorrel::textures.size(), 2u);
  }
  // One nil element is a list of one null entry.
  resetWorld();
  sorrel::setMap(args(5, arr({Variable()})));
  EXPECT_EQ(sorrel::textures, (std::vector<VelvoImage*>{nullptr}));
}

TEST_F(VelvoRenderNatives, SetQuadsNamesItsOwnShapeFailure) {
  // A 4 x 4 map with no quads, so setQuads adds faces to an empty list.
  sorrel::setMap({grid(4, 4, 0), grid(4, 4, 0), grid(4, 4, 0), grid(4, 4, 0), grid(4, 4, 0),
                  arr({Variable()}), arr({})});
  sorrel::setQuads({arr({quad(8, 1), quad(40, 1)})});
  // The two quads become faces 0 and 1.
  EXPECT_EQ(sorrel::faces.size(), 2u);
  // x 40 falls in cell 2 (40 / 16 = 2.5) and z 16..48 crosses cell 2. The x-8 quad, face 0, is in
  // cell 0, so the cell lists only 1.
  EXPECT_EQ(sorrel::quadGrid[2][2], (std::vector<std::int32_t>{1}));
  // A shape failure names setQuads and its own argument 1.
  EXPECT_EQ(errorOf([&] { sorrel::setQuads({arr({arr({})})}); }),
            "Velvo.setQuads: argument 1 (quads) must be a table of quad tables");
  // A non-numeric texture inside setQuads is reported under the setMap name.
  EXPECT_EQ(errorOf([&] {
              sorrel::setQuads({arr({tbl({{"tl", nums({0, 0, 0})}, {"tr", nums({0, 0, 0})},
                                          {"br", nums({0, 0, 0})}, {"bl", nums({0, 0, 0})},
                                          {"texture", Variable("t")}})})});
            }),
            "Velvo.setMap: texture must be numeric");
}

// A game frame through the natives alone: size, map, camera, light, render distance, raycast.
TEST_F(VelvoRenderNatives, FrameRenderedThroughTheNatives) {
  // Byte values 202, 102, 42 make the expected lit pixel easy to trace.
  VelvoImage* wall = image(4, 4, 202, 102, 42, 255);
  VelvoImage* floor = image(4, 4, 40, 180, 90, 255);
  // Starts fully transparent, so the alpha 255 read back below was written by raycast.
  VelvoImage* frame = image(2, 2, 0, 0, 0, 0);
  std::vector<Variable> rows;
  for (int x = 0; x < 4; ++x) {
    std::vector<Variable> row;
    // Border cells of the 4 x 4 map are wall 1, which textures index 1 maps to the wall image; the
    // interior 2 x 2 is open.
    for (int z = 0; z < 4; ++z) row.emplace_back((x == 0 || x == 3 || z == 0 || z == 3) ? 1 : 0);
    rows.push_back(arr(std::move(row)));
  }
  sorrel::setSize({Variable(16)});
  // The second and third grids use texture 2, the floor image, across the whole map.
  sorrel::setMap({arr(rows), grid(4, 4, 2), grid(4, 4, 2), grid(4, 4, 0), grid(4, 4, 0),
                  arr({Variable(), ptr(wall), ptr(floor)}), arr({})});
  // 24 / 16 = 1.5 and 26 / 16 = 1.625 put the camera in open cell (1, 1). At rotation 0 it looks
  // along +x toward the wall cells starting at x 48.
  sorrel::setPlayerPosition({Variable(24), Variable(26)});
  sorrel::setPlayerRotation({Variable(0)});
  sorrel::setRenderDistance({Variable(1e12f)});  // no fog: the lit texel alone
  sorrel::setAccuracy({Variable(1)});
  sorrel::setThreading({Variable(6)});
  // A white light 8 from where the centre ray meets the far wall, radius 16: 0.25 + 0.5.
  sorrel::spawnLight({Variable(40), Variable(26), Variable(6), Variable(255), Variable(255),
                      Variable(255), Variable(16)});
  EXPECT_EQ(sorrel::raycast({ptr(frame)}).type, VarType::Nil);
  const std::uint8_t* p = sorrel::getPixel(frame, 1, 1);
  // The wall colour 202, 102, 42 times 0.75 gives 151.5, 76.5, 31.5, truncated to 151, 76, 31,
  // with full alpha.
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{151, 76, 31, 255}));

  // Without a map the initial fog colour fills the frame.
  sorrel::setMap({Variable(), Variable(), Variable(), Variable(), Variable(),
                  arr({Variable()}), arr({})});
  sorrel::raycast({ptr(frame)});
  // Pixels are packed four bytes each, so i * 4 walks all four pixels of the 2 x 2 frame.
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* q = frame->pixels + i * 4;
    EXPECT_EQ((std::vector<int>{q[0], q[1], q[2], q[3]}), (std::vector<int>{0, 0, 255, 255}));
  }

  // A pointer that is not a live image (here a plain record the engine never listed) is never
  // written: it reads like nil.
  VelvoImage stranger;
  // 64 bytes, a 4 x 4 RGBA buffer, all set to 7 so any write shows.
  std::vector<std::uint8_t> strangerPixels(4 * 4 * 4, 7);
  stranger.width = 4;
  stranger.height = 4;
  stranger.pixels = strangerPixels.data();
  EXPECT_EQ(sorrel::raycast({ptr(&stranger)}).type, VarType::Nil);
  // Every byte is still 7, so the raycast wrote nothing into the unlisted record.
  for (std::uint8_t byte : strangerPixels) EXPECT_EQ(byte, 7);
}

}  // namespace
