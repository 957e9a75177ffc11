// Velvo's projection natives: the projection rasteriser over the world, one point to screen
// offsets, and the far-to-near sort of a script's own quadrilateral faces.
#include <algorithm>
#include <limits>

#include "engine/natives.h"
#include "render/live_images.h"
#include "render/point_projection.h"
#include "render/projection_rasteriser.h"
#include "render/renderer_settings.h"
#include "render/world.h"

namespace sorrel {
namespace {

// The camera position and the yaw, tilt and roll follow the faces.
constexpr std::size_t kSortArguments = 7;

Variable projection(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.projection";
  void* pointer = pointerValue(requireArg(args, 0, kName), kName, "output");
  // An unlisted pointer draws nothing, like nil.
  VelvoImage* output = isLiveVelvoImage(pointer) ? static_cast<VelvoImage*>(pointer) : nullptr;
  renderProjectionScene(playerx, playery, cameraangle, cameratilt, walls, roofs, floors, floorsOff,
                        roofsOff, textures, faces, output);
  return noReturn();
}

Variable velvoProject(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.project";
  const float x = floatValue(requireArg(args, 0, kName), kName, "x");
  const float y = floatValue(requireArg(args, 1, kName), kName, "y");
  const float z = floatValue(requireArg(args, 2, kName), kName, "z");
  const float focus = floatValue(requireArg(args, 3, kName), kName, "focus");
  const ScreenOffset offset =
      projectPoint(x, y, z, focus, {playerx, playery, cameraHeightOffset, cameraangle, cameratilt});
  return returnValues({Variable(offset.x), Variable(offset.y)});
}

// Reads one corner: false (the face is skipped) when it is not a table with x, y and z; a
// coordinate that is there but not a number fails the call.
bool readCorner(const Variable& face, const char* key, FacePoint& out) {
  constexpr const char* kName = "Velvo.sortVertex";
  const Variable* corner = getFieldValuePtr(face, key);
  if (corner == nullptr || tablePtr(*corner) == nullptr) return false;
  const Variable* x = getFieldValuePtr(*corner, "x");
  const Variable* y = getFieldValuePtr(*corner, "y");
  const Variable* z = getFieldValuePtr(*corner, "z");
  if (x == nullptr || y == nullptr || z == nullptr) return false;
  out = {floatValue(*x, kName, "x"), floatValue(*y, kName, "y"), floatValue(*z, kName, "z")};
  return true;
}

Variable velvoSort(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.sortVertex";
  if (args.size() < kSortArguments) bindingError(kName, "expected 7 arguments");
  const float camX = floatValue(args[1], kName, "camX");
  const float camY = floatValue(args[2], kName, "camY");
  const float camZ = floatValue(args[3], kName, "camZ");
  const float yaw = floatValue(args[4], kName, "yaw");
  const float tilt = floatValue(args[5], kName, "tilt");
  const float roll = floatValue(args[6], kName, "roll");
  const FaceCamera camera(camX, camY, camZ, yaw, tilt, roll);

  struct Record {
    float key;
    std::int32_t index;
  };
  std::vector<Record> records;
  const Variable& list = args[0];
  const std::uint64_t count = containerLength(list);
  static constexpr const char* kCornerKeys[4] = {"topleft", "topright", "bottomleft",
                                                 "bottomright"};
  for (std::uint64_t i = 1;
       i <= count && i <= std::uint64_t(std::numeric_limits<std::int32_t>::max()); ++i) {
    const Variable* face = getIndexedValuePtr(list, static_cast<std::int32_t>(i));
    if (face == nullptr || tablePtr(*face) == nullptr) continue;
    FacePoint corners[4];
    bool complete = true;
    for (int k = 0; k < 4 && complete; ++k)
      complete = readCorner(*face, kCornerKeys[k], corners[k]);
    float key = 0;
    if (!complete || !faceDepthKey(corners, camera, key)) continue;
    records.push_back({key, static_cast<std::int32_t>(i)});
  }
  // faceDepthKey never yields NaN, so the comparison is a strict weak order.
  std::sort(records.begin(), records.end(),
            [](const Record& a, const Record& b) { return a.key > b.key; });
  std::vector<Variable> sorted;
  sorted.reserve(records.size());
  for (const Record& record : records) sorted.push_back(*getIndexedValuePtr(list, record.index));
  return Variable(std::move(sorted));
}

}  // namespace

std::vector<ModuleEntry> velvoProjectionEntries() {
  return {
      {"project", velvoProject},
      {"projection", projection},
      {"sortVertex", velvoSort},
  };
}

}  // namespace sorrel
