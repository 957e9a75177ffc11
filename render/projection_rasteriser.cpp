// The projection rasteriser: faces from the map grids, near-plane clipping, perspective-correct
// texturing with a depth buffer.
#include "render/projection_rasteriser.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/saturating.h"
#include "render/live_images.h"
#include "render/pixel_operations.h"
#include "render/renderer_settings.h"
#include "render/world.h"

namespace sorrel {
namespace {

// Faces are cut here, just in front of the eye, so no vertex is projected from behind it.
constexpr float kNearPlane = 0.02f;
// A projection scale below this would blow the image up toward infinity.
constexpr float kLeastProjectionScale = 1e-4f;
// Plane levels closer than this make no visible step face.
constexpr float kLeastStepHeight = 0.001f;
// An edge whose ends lie closer in depth than this is not cut (the crossing would divide by ~0).
constexpr float kLeastClipDepthDifference = 1e-8f;
// Triangles thinner than this on screen cover no pixel centre worth drawing.
constexpr float kLeastTriangleArea = 1e-6f;
// A clipped quad has at most five corners; room for a few more keeps the loop simple.
constexpr int kMaxClippedVertices = 8;

// Camera-space vertex: x along the camera's right, y along its up, z the depth along forward, plus
// the texture coordinates that the clipper carries along and interpolates at a cut.
struct CameraVertex {
  float x, y, z, u, v;
};

// Screen-space vertex in output pixels. It keeps 1/z, u/z and v/z because these vary linearly
// across the screen, unlike z, u and v, which drawTriangle recovers per pixel by dividing back.
struct RasterVertex {
  float x, y, z, invZ, uOverZ, vOverZ;
};

// The basis is built in renderProjectionScene. scaleX and scaleY are the x/z and y/z ratios that
// reach the image's edges.
struct Camera {
  Vec3 position;
  Vec3 forward, right, up;
  float scaleX, scaleY;
};

class Rasteriser {
 public:
  // The depth buffer holds one float per output pixel and starts at infinity, so the first opaque
  // texel at any finite depth wins. The output must have a positive size before this runs.
  Rasteriser(VelvoImage* output, const Camera& camera, float farLimit)
      : out_(output),
        camera_(camera),
        farLimit_(farLimit),
        depth_(static_cast<std::size_t>(output->width) * static_cast<std::size_t>(output->height),
               std::numeric_limits<float>::infinity()) {}

  // Corner 0 takes texture (0,0), corner 1 (1,0), corner 2 (1,1) and corner 3 (0,1), so the first
  // edge runs along the texture's top. No back-face test is made, so either winding draws.
  void drawQuad(const Vec3 corners[4], const VelvoImage* texture) {
    if (texture == nullptr) return;
    static constexpr float kU[4] = {0, 1, 1, 0};
    static constexpr float kV[4] = {0, 0, 1, 1};
    CameraVertex in[4];
    for (int k = 0; k < 4; ++k) {
      const Vec3 rel = corners[k] - camera_.position;
      in[k] = {dotProduct(rel, camera_.right), dotProduct(rel, camera_.up),
               dotProduct(rel, camera_.forward), kU[k], kV[k]};
    }
    // The polygon is cut against the near plane edge by edge. An edge a to b adds b when both ends
    // are in front; when it crosses, it adds the crossing point, plus b if b is the end in front.
    // Example: a.z 0.01 and b.z 0.03 give s = 0.5, a point at z 0.02 with halfway u and v. Each
    // edge adds at most two vertices, so four edges fit in eight.
    CameraVertex clipped[kMaxClippedVertices];
    int n = 0;
    for (int k = 0; k < 4; ++k) {
      const CameraVertex& a = in[k];
      const CameraVertex& b = in[(k + 1) % 4];
      const bool aIn = a.z >= kNearPlane;
      const bool bIn = b.z >= kNearPlane;
      if (aIn && bIn) {
        clipped[n++] = b;
      } else if (aIn != bIn && std::fabs(b.z - a.z) >= kLeastClipDepthDifference) {
        const float s = (kNearPlane - a.z) / (b.z - a.z);
        clipped[n++] = {a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, kNearPlane,
                        a.u + (b.u - a.u) * s, a.v + (b.v - a.v) * s};
        if (bIn) clipped[n++] = b;
      }
    }
    // Fewer than three survivors means the quad lies wholly behind the near plane.
    if (n < 3) return;
    RasterVertex projected[kMaxClippedVertices];
    for (int k = 0; k < n; ++k) projected[k] = project(clipped[k]);
    // The clipped polygon is drawn as a fan of triangles around its first vertex.
    for (int k = 1; k + 1 < n; ++k)
      drawTriangle(projected[0], projected[k], projected[k + 1], *texture);
  }

 private:
  // Perspective divide, then mapping from -1..1 to pixels, so an x/z equal to scaleX reaches the
  // right edge. Example: x 1, z 2 and scaleX 0.5 give 1/(2*0.5) = 1, so screen x = width. A larger
  // camera y gives a larger row.
  RasterVertex project(const CameraVertex& v) const {
    const float width = static_cast<float>(out_->width);
    const float height = static_cast<float>(out_->height);
    return {(v.x / (v.z * camera_.scaleX) + 1.0f) * 0.5f * width,
            (v.y / (v.z * camera_.scaleY) + 1.0f) * 0.5f * height,
            v.z,
            1.0f / v.z,
            v.u / v.z,
            v.v / v.z};
  }

  static float edge(float ax, float ay, float bx, float by, float cx, float cy) {
    return edgeFunction(ax, ay, bx, by, cx, cy);
  }

  // Fractional part in [0, 1), so texture coordinates repeat: 1.25 gives 0.25 and -0.25 gives
  // 0.75.
  static float wrapped(float t) {
    float f = t - std::floor(t);
    if (f < 0) f += 1.0f;
    return f;
  }

  void drawTriangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
                    const VelvoImage& texture) {
    // The signed doubled area. Its sign is the screen winding, and dividing by it turns the edge
    // weights into barycentric coordinates for either winding.
    const float area = edge(a.x, a.y, b.x, b.y, c.x, c.y);
    // A vertex that overflowed to infinity or NaN makes the area meaningless: nothing to draw.
    if (!std::isfinite(area) || std::fabs(area) < kLeastTriangleArea) return;
    const float inv = 1.0f / area;
    const std::int32_t width = out_->width;
    const std::int32_t height = out_->height;
    // Bounding box of the triangle, clamped to the image. saturatingCast keeps far-off vertices
    // from overflowing before the clamp.
    const std::int32_t minX =
        std::max(0, saturatingCast<std::int32_t>(std::floor(std::min({a.x, b.x, c.x}))));
    const std::int32_t maxX =
        std::min(width - 1, saturatingCast<std::int32_t>(std::ceil(std::max({a.x, b.x, c.x}))));
    const std::int32_t minY =
        std::max(0, saturatingCast<std::int32_t>(std::floor(std::min({a.y, b.y, c.y}))));
    const std::int32_t maxY =
        std::min(height - 1, saturatingCast<std::int32_t>(std::ceil(std::max({a.y, b.y, c.y}))));
    const std::int32_t tw = texture.width;
    const std::int32_t th = texture.height;
    for (std::int32_t py = minY; py <= maxY; ++py) {
      const float sy = static_cast<float>(py) + 0.5f;
      for (std::int32_t px = minX; px <= maxX; ++px) {
        const float sx = static_cast<float>(px) + 0.5f;
        float w0 = edge(sx, sy, b.x, b.y, c.x, c.y);
        float w1 = edge(sx, sy, c.x, c.y, a.x, a.y);
        float w2 = edge(sx, sy, a.x, a.y, b.x, b.y);
        // A pixel centre is inside when no two weights have opposite signs, which accepts both
        // windings. A zero weight counts as inside, so a pixel on a shared edge can be drawn by
        // both triangles, with the depth test deciding.
        const bool anyNegative = w0 < 0 || w1 < 0 || w2 < 0;
        const bool anyPositive = w0 > 0 || w1 > 0 || w2 > 0;
        if (anyNegative && anyPositive) continue;
        w0 *= inv;
        w1 *= inv;
        w2 *= inv;
        // 1/z interpolates linearly in screen space. Its reciprocal is the true depth, which must
        // lie past the near plane and no further than farLimit_.
        const float iz = a.invZ * w0 + b.invZ * w1 + c.invZ * w2;
        if (!(iz > 0)) continue;
        const float z = 1.0f / iz;
        if (!(z > kNearPlane) || z > farLimit_) continue;
        const std::size_t at = static_cast<std::size_t>(py) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(px);
        // Only strictly nearer pixels pass; at an equal depth, what was drawn first stays.
        if (!(z < depth_[at])) continue;
        // Perspective-correct texture coordinates: the interpolated u/z and v/z multiplied back by
        // the depth.
        const float u = z * (a.uOverZ * w0 + b.uOverZ * w1 + c.uOverZ * w2);
        const float v = z * (a.vOverZ * w0 + b.vOverZ * w1 + c.vOverZ * w2);
        // The clamp keeps the column inside the texture if rounding makes tw times the fraction
        // reach tw.
        const std::int32_t col = std::clamp(
            saturatingCast<std::int32_t>(static_cast<float>(tw) * wrapped(u)), 0, tw - 1);
        const std::int32_t row = std::clamp(
            saturatingCast<std::int32_t>(static_cast<float>(th) * wrapped(v)), 0, th - 1);
        const std::uint8_t* texel =
            texture.pixels + (static_cast<std::size_t>(row) * static_cast<std::size_t>(tw) +
                              static_cast<std::size_t>(col)) *
                                 4;
        std::uint8_t* pixel = out_->pixels + at * 4;
        // A fully transparent texel leaves the pixel alone. A partly transparent one blends over
        // it without writing depth, so later faces at any depth still draw there. Only an opaque
        // texel replaces the pixel and records its depth.
        if (texel[3] == 0) continue;
        if (texel[3] < 255) {
          blendPixelOver(pixel, texel);
          continue;
        }
        std::copy(texel, texel + 4, pixel);
        depth_[at] = z;
      }
    }
  }

  VelvoImage* out_;
  Camera camera_;
  float farLimit_;
  std::vector<float> depth_;
};

// A fog channel, clamped to 0-255 before it is narrowed to a byte.
std::uint8_t fogByte(float channel) {
  return saturatingCast<std::uint8_t>(clamp(channel, 0.0f, 255.0f));
}

}  // namespace

// Straight-alpha "over" compositing: the output alpha is sa + (1 - sa) * da, and each colour is
// the alpha-weighted mix divided by it. Example: a source at alpha 128 over an opaque pixel gives
// an output alpha of 1, and each channel is about half source and half destination.
void blendPixelOver(std::uint8_t* dst, const std::uint8_t* src) {
  const float sa = src[3] / 255.0f;
  if (sa <= 0) return;
  const float da = dst[3] / 255.0f;
  const float outA = sa + (1.0f - sa) * da;
  if (outA <= 0) {
    std::fill(dst, dst + 4, std::uint8_t{0});
    return;
  }
  for (int c = 0; c < 3; ++c) {
    const float s = src[c] / 255.0f;
    const float d = dst[c] / 255.0f;
    const float channel = (s * sa + d * da * (1.0f - sa)) / outA;
    dst[c] = saturatingCast<std::uint8_t>(clamp(channel * 255.0f, 0.0f, 255.0f));
  }
  dst[3] = saturatingCast<std::uint8_t>(clamp(outA * 255.0f, 0.0f, 255.0f));
}

void renderProjectionScene(float cameraX, float cameraY, float yaw, float tilt,
                           const IntGrid& walls, const IntGrid& roofs, const IntGrid& floors,
                           const IntGrid& floorsOff, const IntGrid& roofsOff,
                           const std::vector<VelvoImage*>& textures, const std::vector<Quad>& quads,
                           VelvoImage* output) {
  if (output == nullptr || output->pixels == nullptr || output->width <= 0 || output->height <= 0) {
    return;
  }
  // Every pixel starts as opaque fog, so anything no face covers, including space beyond
  // maxDistance, shows the fog colour.
  const std::uint8_t fog[4] = {fogByte(fogR), fogByte(fogG), fogByte(fogB), 255};
  const std::size_t count =
      static_cast<std::size_t>(output->width) * static_cast<std::size_t>(output->height);
  for (std::size_t i = 0; i < count; ++i) std::copy(fog, fog + 4, output->pixels + i * 4);

  const float tile = tileSize;
  const float cy = static_cast<float>(std::cos(static_cast<double>(yaw)));
  const float sy = static_cast<float>(std::sin(static_cast<double>(yaw)));
  const float ct = static_cast<float>(std::cos(static_cast<double>(tilt)));
  const float st = static_cast<float>(std::sin(static_cast<double>(tilt)));
  // The vertical scale is hFOV times height/width, which keeps pixels square: a 640x480 output
  // with hFOV 1 gets a scaleY of 0.75.
  const float aspect =
      (static_cast<float>(output->height) / static_cast<float>(output->width)) * hFOV;
  Camera camera;
  camera.scaleX = std::max(hFOV, kLeastProjectionScale);
  camera.scaleY = std::max(aspect, kLeastProjectionScale);
  // Forward turns by yaw in the x-z plane and tilts toward y. Right stays horizontal, and up
  // completes the basis, equalling world y at zero tilt.
  camera.forward = {cy * ct, st, sy * ct};
  camera.right = {-sy, 0.0f, cy};
  camera.up = {-cy * st, ct, -sy * st};
  // The eye height comes from the floorsOff value of the cell under the camera: tile plus that
  // offset, less cameraHeightOffset. cameraY feeds the second map axis, which is world z.
  const std::int32_t cellX = saturatingCast<std::int32_t>(cameraX / tile);
  const std::int32_t cellZ = saturatingCast<std::int32_t>(cameraY / tile);
  camera.position = {
      cameraX, tile + static_cast<float>(gridCell(floorsOff, cellX, cellZ)) - cameraHeightOffset,
      cameraY};

  const TextureTable table(textures);
  Rasteriser raster(output, camera, maxDistance);
  // Grid faces are drawn first and the extra quads after. Because of the depth buffer, the order
  // matters only where translucent texels blend. drawQuad skips any face whose texture looks up as
  // null.
  for (const ProjectionFace& face :
       projectionFaces(walls, roofs, floors, floorsOff, roofsOff, tile)) {
    raster.drawQuad(face.corners, table.at(face.texture));
  }
  for (const Quad& quad : quads) raster.drawQuad(quad.corners, table.at(quad.texture));
}

std::vector<ProjectionFace> projectionFaces(const IntGrid& walls, const IntGrid& roofs,
                                            const IntGrid& floors, const IntGrid& floorsOff,
                                            const IntGrid& roofsOff, float tile) {
  std::vector<ProjectionFace> faces;
  const MapSize map = mapSizeOf(walls);
  // Only wallAt checks bounds; the other lookups run on cells that the loops keep inside the size
  // of walls.
  auto inMap = [&](std::int32_t cx, std::int32_t cz) {
    return cx >= 0 && cz >= 0 && cx < map.w && cz < map.h;
  };
  auto wallAt = [&](std::int32_t cx, std::int32_t cz) {
    return inMap(cx, cz) ? gridCell(walls, cx, cz) : 0;
  };
  // World y grows down the screen. A top plane lies at 0, or at minus the roofsOff value where
  // floors is positive. A bottom plane lies at tile, or at tile plus the floorsOff value where
  // roofs is positive.
  auto topOf = [&](std::int32_t cx, std::int32_t cz) {
    return gridCell(floors, cx, cz) > 0 ? -static_cast<float>(gridCell(roofsOff, cx, cz)) : 0.0f;
  };
  auto bottomOf = [&](std::int32_t cx, std::int32_t cz) {
    return gridCell(roofs, cx, cz) > 0 ? tile + static_cast<float>(gridCell(floorsOff, cx, cz))
                                       : tile;
  };
  // Each face records its four corners and the grid value as its texture index.
  auto draw = [&](Vec3 a, Vec3 b, Vec3 c, Vec3 d, std::int32_t texture) {
    faces.push_back({{a, b, c, d}, texture});
  };
  // The texture of a step face: this cell's plane, else the neighbour's.
  auto stepTexture = [&](const IntGrid& grid, std::int32_t cx, std::int32_t cz, std::int32_t nx,
                         std::int32_t nz) {
    const std::int32_t own = gridCell(grid, cx, cz);
    return own > 0 ? own : gridCell(grid, nx, nz);
  };

  for (std::int32_t cx = 0; cx < map.w; ++cx) {
    for (std::int32_t cz = 0; cz < map.h; ++cz) {
      const float x0 = static_cast<float>(cx) * tile;
      const float x1 = static_cast<float>(cx + 1) * tile;
      const float z0 = static_cast<float>(cz) * tile;
      const float z1 = static_cast<float>(cz + 1) * tile;
      const float top = topOf(cx, cz);
      const float bottom = bottomOf(cx, cz);
      const std::int32_t wall = gridCell(walls, cx, cz);
      // A wall cell emits a side face only toward a neighbour that is not a wall, with cells
      // outside the map counting as open. The face spans from the cell's top to its bottom.
      if (wall > 0) {
        if (wallAt(cx - 1, cz) <= 0) {
          draw({x0, top, z0}, {x0, top, z1}, {x0, bottom, z1}, {x0, bottom, z0}, wall);
        }
        if (wallAt(cx + 1, cz) <= 0) {
          draw({x1, top, z1}, {x1, top, z0}, {x1, bottom, z0}, {x1, bottom, z1}, wall);
        }
        if (wallAt(cx, cz - 1) <= 0) {
          draw({x1, top, z0}, {x0, top, z0}, {x0, bottom, z0}, {x1, bottom, z0}, wall);
        }
        if (wallAt(cx, cz + 1) <= 0) {
          draw({x0, top, z1}, {x1, top, z1}, {x1, bottom, z1}, {x0, bottom, z1}, wall);
        }
      }
      // A positive floors value puts a textured plane at the cell's top level, and a positive
      // roofs value puts one at its bottom level.
      if (const std::int32_t upper = gridCell(floors, cx, cz); upper > 0) {
        draw({x0, top, z0}, {x1, top, z0}, {x1, top, z1}, {x0, top, z1}, upper);
      }
      if (const std::int32_t lower = gridCell(roofs, cx, cz); lower > 0) {
        draw({x0, bottom, z1}, {x1, bottom, z1}, {x1, bottom, z0}, {x0, bottom, z0}, lower);
      }
      // Step faces join neighbours whose top or bottom levels differ by more than
      // kLeastStepHeight. Only the +x and +z neighbours are checked, so each shared edge is
      // considered once. Example: tops of 0 and -3 give a face from y -3 to 0 on the shared edge.
      if (cx + 1 < map.w) {
        const float nTop = topOf(cx + 1, cz);
        if (std::fabs(top - nTop) > kLeastStepHeight) {
          const float lo = std::min(top, nTop), hi = std::max(top, nTop);
          draw({x1, lo, z0}, {x1, lo, z1}, {x1, hi, z1}, {x1, hi, z0},
               stepTexture(floors, cx, cz, cx + 1, cz));
        }
        const float nBottom = bottomOf(cx + 1, cz);
        if (std::fabs(bottom - nBottom) > kLeastStepHeight) {
          const float lo = std::min(bottom, nBottom), hi = std::max(bottom, nBottom);
          draw({x1, lo, z0}, {x1, lo, z1}, {x1, hi, z1}, {x1, hi, z0},
               stepTexture(roofs, cx, cz, cx + 1, cz));
        }
      }
      if (cz + 1 < map.h) {
        const float nTop = topOf(cx, cz + 1);
        if (std::fabs(top - nTop) > kLeastStepHeight) {
          const float lo = std::min(top, nTop), hi = std::max(top, nTop);
          draw({x0, lo, z1}, {x1, lo, z1}, {x1, hi, z1}, {x0, hi, z1},
               stepTexture(floors, cx, cz, cx, cz + 1));
        }
        const float nBottom = bottomOf(cx, cz + 1);
        if (std::fabs(bottom - nBottom) > kLeastStepHeight) {
          const float lo = std::min(bottom, nBottom), hi = std::max(bottom, nBottom);
          draw({x0, lo, z1}, {x1, lo, z1}, {x1, hi, z1}, {x0, hi, z1},
               stepTexture(roofs, cx, cz, cx, cz + 1));
        }
      }
    }
  }
  return faces;
}

}  // namespace sorrel
