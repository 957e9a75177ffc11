// Kiln: geometry queries for game logic on quads given as script tables (the same tables the
// world takes), answered in script coordinates (x, y, height).
#include <cmath>
#include <limits>

#include "engine/natives.h"
#include "engine/world_conversion.h"
#include "render/kiln_geometry.h"
#include "render/renderer_settings.h"

namespace sorrel {
namespace {

constexpr double kPi = 3.141592653589793;
// A box is made of exactly this many faces.
constexpr std::uint64_t kBoxFaces = 6;

// Arrays and tables both count as quad lists. Any other type is refused before a length is taken.
bool isContainer(const Variable& v) { return v.type == VarType::Array || v.type == VarType::Table; }

// Returns true when the bearing from (x2, y2) towards (x1, y1) lies within fov degrees of
// direction, on either side. It compares cosines, so fov is a half-angle. For example, with fov 45
// a point dead ahead gives cos 0 = 1 > 0.707 and is true; exactly 45 degrees off is false because
// of the strict >.
Variable faceRange(const std::vector<Variable>& args) {
  constexpr const char* kName = "Kiln.visible";
  const double x1 = floatValue(requireArg(args, 0, kName), kName, "x1");
  const double x2 = floatValue(requireArg(args, 1, kName), kName, "x2");
  const double y1 = floatValue(requireArg(args, 2, kName), kName, "y1");
  const double y2 = floatValue(requireArg(args, 3, kName), kName, "y2");
  const double direction = floatValue(requireArg(args, 4, kName), kName, "direction");
  const double fov = floatValue(requireArg(args, 5, kName), kName, "fov");
  return Variable(std::cos(std::atan2(y1 - y2, x1 - x2) - direction * kPi / 180) >
                  std::cos(fov * kPi / 180));
}

// Answers in script height, tileSize minus the quad's internal height at (x, y). If tileSize were
// 64, an internal 16 would return 48. It returns nothing when the point is off the quad.
Variable faceHeight(const std::vector<Variable>& args) {
  constexpr const char* kName = "Kiln.height";
  Quad quad;
  if (!convertQuadValue(requireArg(args, 0, kName), quad, kName, false)) {
    bindingError(kName, "argument 1 (quad) must be a quad table");
  }
  const float x = floatValue(requireArg(args, 1, kName), kName, "x");
  const float y = floatValue(requireArg(args, 2, kName), kName, "y");
  float h = 0;
  if (!heightOnQuadAtXY(quad, x, y, h)) return noReturn();
  return Variable(tileSize - h);
}

// The centre of the bounding box of every corner of every quad; false when an element is missing
// or no quad table. Conversion messages name Kiln.centre, whoever asks.
bool quadTableCentre(const Variable& value, Vec3& centre) {
  CornerBounds bounds;
  const std::uint64_t count = containerLength(value);
  for (std::uint64_t i = 1; i <= count; ++i) {
    // An index past the int32 range cannot be looked up, so such a table fails rather than being
    // read with a truncated index.
    if (i > std::uint64_t(std::numeric_limits<std::int32_t>::max())) return false;
    const Variable* element = getIndexedValuePtr(value, static_cast<std::int32_t>(i));
    Quad quad;
    // One missing or malformed element fails the whole table; no partial centre is returned.
    if (element == nullptr || !convertQuadValue(*element, quad, "Kiln.centre", false)) return false;
    bounds.add(quad);
  }
  // Covers the zero-count case: no corners, no centre.
  if (bounds.empty) return false;
  centre = bounds.centre();
  return true;
}

// Returns x, y and height as three values. Internally the quad's y axis is tileSize minus height
// and its z is script y, so the order is swapped back here.
Variable faceCentre(const std::vector<Variable>& args) {
  constexpr const char* kName = "Kiln.centre";
  constexpr const char* kMessage = "argument 1 (quads) must be a table of quad tables";
  const Variable& quads = requireArg(args, 0, kName);
  if (!isContainer(quads)) bindingError(kName, kMessage);
  // An empty container is not an error; it yields three nils.
  if (containerLength(quads) == 0) return returnValues({Variable(), Variable(), Variable()});
  Vec3 centre;
  if (!quadTableCentre(quads, centre)) bindingError(kName, kMessage);
  return returnValues({Variable(centre.x), Variable(centre.z), Variable(tileSize - centre.y)});
}

// Whether the point lies inside the box of six faces; `valid` says whether the box could be read.
bool quadBoxContainsPoint(const Variable& box, Vec3 point, const char* function, bool& valid) {
  // Starts false so that every early return reports an unreadable box.
  valid = false;
  // Exactly six elements are required; five or seven faces make the box unreadable.
  if (containerLength(box) != kBoxFaces) return false;
  Vec3 centre;
  if (!quadTableCentre(box, centre)) return false;
  valid = true;
  // Each face is converted a second time here, after the centre pass. The point is inside only if
  // no face has it beyond, relative to the centre, so the first face it lies past ends the test.
  for (std::int32_t i = 1; i <= static_cast<std::int32_t>(kBoxFaces); ++i) {
    const Variable* element = getIndexedValuePtr(box, i);
    Quad face;
    if (element == nullptr || !convertQuadValue(*element, face, function, false)) {
      valid = false;
      return false;
    }
    // Leaves valid true: the box was readable and the point is outside.
    if (pointBeyondFace(face, centre, point)) return false;
  }
  return true;
}

Variable faceContains(const std::vector<Variable>& args) {
  constexpr const char* kName = "Kiln.contains";
  const Variable& box = requireArg(args, 0, kName);
  if (!isContainer(box)) bindingError(kName, "argument 1 (box) must be a table of 6 quad tables");
  const float x = floatValue(requireArg(args, 1, kName), kName, "x");
  const float y = floatValue(requireArg(args, 2, kName), kName, "y");
  const float z = floatValue(requireArg(args, 3, kName), kName, "z");
  bool valid = false;
  // Script (x, y, z) becomes internal (x, tileSize - z, y), the same mapping Kiln.centre undoes.
  const bool inside = quadBoxContainsPoint(box, {x, tileSize - z, y}, kName, valid);
  if (valid) return Variable(inside);
  // Six elements that failed to read mean a bad face; any other length gets the count message.
  if (containerLength(box) == kBoxFaces) {
    bindingError(kName, "argument 1 (box) must be a table of 6 valid quad tables");
  }
  bindingError(kName, "argument 1 (box) must be a table of 6 quad tables");
}

}  // namespace

// Script names map to natives; makeModule keeps the first of any repeated name.
std::vector<ModuleEntry> kilnModuleEntries() {
  return {
      {"visible", faceRange},
      {"height", faceHeight},
      {"centre", faceCentre},
      {"contains", faceContains},
  };
}

}  // namespace sorrel
