// Point projection and the face test behind the far-to-near vertex sort.
#include "render/point_projection.h"

#include <algorithm>
#include <cmath>

#include "common/saturating.h"

namespace sorrel {
namespace {

// A point at exactly the eye's depth would divide by zero; it is pushed just off it instead.
constexpr float kLeastDepth = 0.0001f;

}  // namespace

ScreenOffset projectPoint(float x, float y, float z, float focus, const PointCamera& camera) {
  const float c = std::cos(camera.yaw);
  const float s = std::sin(camera.yaw);
  const float ct = std::cos(camera.tilt);
  const float st = std::sin(camera.tilt);
  const float dx = x - camera.x;
  const float dy = y - camera.y;
  const float dz = z - camera.eyeHeight;
  const float X = dx * c - dy * s;
  const float Y = dx * s + dy * c;
  const float Yt = Y * ct - dz * st;
  float Z = Y * st + dz * ct;
  if (Z == 0.0f) Z = kLeastDepth;
  return {saturatingCast<std::int32_t>((focus / Z) * X),
          saturatingCast<std::int32_t>((focus / Z) * Yt)};
}

FaceCamera::FaceCamera(float x, float y, float z, float yaw, float tilt, float roll)
    : position{x, y, z},
      cy(std::cos(yaw)),
      sy(std::sin(yaw)),
      ct(std::cos(tilt)),
      st(std::sin(tilt)),
      cr(std::cos(roll)),
      sr(std::sin(roll)) {}

bool faceDepthKey(const FacePoint corners[4], const FaceCamera& camera, float& key) {
  FacePoint view[4];
  for (int k = 0; k < 4; ++k) {
    const float dx = corners[k].x - camera.position.x;
    const float dy = corners[k].y - camera.position.y;
    const float dz = corners[k].z - camera.position.z;
    const float A = camera.cy * dx - camera.sy * dy;
    const float B = camera.sy * dx + camera.cy * dy;
    const float C = camera.ct * B - camera.st * dz;
    const float D = camera.st * B + camera.ct * dz;
    const float E = camera.cr * A - camera.sr * C;
    const float F = camera.sr * A + camera.cr * C;
    view[k] = {E, F, D};
  }
  const float nearest = std::min({view[0].z, view[1].z, view[2].z, view[3].z});
  // Written as "not above 0" so that a NaN depth drops the face too and never reaches the sort.
  if (!(nearest > 0.0f)) return false;
  const FacePoint m = {(view[0].x + view[1].x + view[2].x + view[3].x) / 4,
                       (view[0].y + view[1].y + view[2].y + view[3].y) / 4,
                       (view[0].z + view[1].z + view[2].z + view[3].z) / 4};
  const FacePoint u = {view[1].x - view[0].x, view[1].y - view[0].y, view[1].z - view[0].z};
  const FacePoint v = {view[2].x - view[0].x, view[2].y - view[0].y, view[2].z - view[0].z};
  const FacePoint n = {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  const float facing = -m.x * n.x + -m.y * n.y + -m.z * n.z;
  if (!(facing > 0.0f)) return false;
  key = m.z;
  return !std::isnan(key);
}

}  // namespace sorrel
