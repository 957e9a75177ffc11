#pragma once
// Screen placement for scripts that draw geometry of their own: one world point to integer screen
// offsets, and the camera-space test and depth key of a quadrilateral face for far-to-near
// sorting. Single precision throughout, as the scripts' tuned constants expect.

#include <cstdint>

namespace sorrel {

// The camera of a point projection; z is a height.
struct PointCamera {
  float x;
  float y;
  float eyeHeight;
  float yaw;
  float tilt;
};

struct ScreenOffset {
  std::int32_t x;
  std::int32_t y;
};

ScreenOffset projectPoint(float x, float y, float z, float focus, const PointCamera& camera);

struct FacePoint {
  float x;
  float y;
  float z;
};

// The sorting camera: position and the cosines and sines of yaw, tilt and roll.
struct FaceCamera {
  FacePoint position;
  float cy, sy, ct, st, cr, sr;
  FaceCamera(float x, float y, float z, float yaw, float tilt, float roll);
};

// Corners in the order top-left, top-right, bottom-left, bottom-right. True with the face's mean
// camera depth when every corner lies in front of the camera and the face turns its front to it.
bool faceDepthKey(const FacePoint corners[4], const FaceCamera& camera, float& key);

}  // namespace sorrel
