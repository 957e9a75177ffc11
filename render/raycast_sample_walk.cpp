// One sample's walk: a ray from the camera (or a packet lane handed over) stepped cell by cell,
// layered through see-through texels and bounced off mirrors until an opaque hit, the stop
// opacity, the greatest distance or the map's edge ends it. The road every sample can take; the
// packets in raycast_packet_walk.cpp only take the common cases faster.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "render/raycast_surfaces.h"
#include "render/raycaster.h"

namespace sorrel::raycast_internal {

// The camera ray of a sample, ready to walk.
inline void Raycaster::startSampleRay(Ray& r, const Column& column, const Row& row) const {
  Vec3 d = column.across + row.up;
  d = d / vectorLength(d);
  if (std::fabs(d.x) < kDirectionEpsilon)
    d.x = std::signbit(d.x) ? -kDirectionEpsilon : kDirectionEpsilon;
  if (std::fabs(d.z) < kDirectionEpsilon)
    d.z = std::signbit(d.z) ? -kDirectionEpsilon : kDirectionEpsilon;
  startWalk(r, start_, d, tile_);
}

// Out of line: the packet's own walk keeps its registers where a packet falls back to samples.
void Raycaster::sample(std::int32_t x, std::int32_t y, const Column& column, const Row& row,
                       std::vector<TransparentLayer>& layers) const {
  Ray r;
  startSampleRay(r, column, row);
  layers.clear();
  trace(x, y, column, row, r, 0, layers);
}

// Walks r, a ray from the camera (its quad tests take the camera's terms until a bounce), and
// writes the sample's colour. `known`, when not null, holds lights the walk may need (of
// packet lane `lane`).
void Raycaster::trace(std::int32_t x, std::int32_t y, const Column& column, const Row& row, Ray& r,
                      std::int64_t walked, std::vector<TransparentLayer>& layers, LaneLights* known,
                      int lane, LateHit* late, const MirrorBounce* bounced) const {
  float distOffset = bounced != nullptr ? bounced->distOffset : 0.0f;
  std::int32_t bounces = bounced != nullptr ? 1 : 0;
  // A packet lane hands over the layers it met on its way; the walk goes on from their opacity.
  float opacity = bounced != nullptr ? 0.0f : opacityOf(layers);
  bool ignore[4] = {false, false, false, false};
  std::uint8_t rejected = 0;
  // Only a layer makes the walk more opaque, and the walk tests the opacity there: a walk handed
  // over already opaque has spent its steps.
  // Loop turns left to the walk, counted down: no bound to fetch at every turn.
  std::int64_t turnsLeft = walkStepBound_ - (opacity < kStopOpacity ? walked : walkStepBound_);
  bool finalHit = false;
  Hit hit;
  const std::uint8_t* hitTexel = nullptr;  // of the final hit
  // Mirror texels passed on the way, lit once the walk has ended, and only when the fog leaves
  // something of them to see.
  MirrorTexel mirrors[kWaitingMirrors];
  int waiting = 0;
  if (bounced != nullptr) mirrors[waiting++] = bounced->mirror;

  // Held in a local: the walk's stores through r would make the loop fetch it again. The map's
  // sides are compared from memory: held in registers, they cost the walk more than the loads.
  const CellInfo* const cells = world_.cells.data();
  // Unsigned, a negative cell index compares as too large: one test per axis.
  while (static_cast<std::uint32_t>(r.cx) < static_cast<std::uint32_t>(map_.w) &&
         static_cast<std::uint32_t>(r.cz) < static_cast<std::uint32_t>(map_.h) &&
         distOffset + r.tEnter < maxDistance_) {
    if (--turnsLeft < 0) break;
    const float tExit = std::min(r.tMaxX, r.tMaxZ);
    const CellInfo& info = cells[cellIndex(r.cx, r.cz)];
    const VelvoImage* image = nullptr;
    if (!findHit(r, tExit, info, ignore, rejected, bounces == 0, hit) ||
        (image = world_.textures.at(textureIndexOf(hit))) == nullptr) {
      advance(r);
      // Each step of the walk enters a cell it never met before: its ignore flags start over.
      std::fill(ignore, ignore + 4, false);
      rejected = 0;
      continue;
    }
    const std::int32_t texture = textureIndexOf(hit);
    const std::uint8_t* texel =
        gridTexel<false>(texelGrids_[static_cast<std::size_t>(texture)], image, hit.u, hit.v);
    const std::uint8_t a = texel[3];
    if (a < 255) {
      if (a > 0) {
        const float alpha = kAlphaOf[a];
        layers.push_back({texel[0], texel[1], texel[2], alpha, distOffset + hit.t});
        opacity += (1.0f - opacity) * alpha;
      }
      ignore[familyOf(hit.surface)] = true;
      rejected |= hit.blindFace;
      r.tEnter = hit.t;
      // Only a layer makes the walk more opaque: the loop's opacity test, where it can change.
      if (!(opacity < kStopOpacity)) break;
      continue;
    }
    r.tEnter = hit.t;
    hitTexel = texel;
    if (image->reflectionPixels == nullptr) {
      finalHit = true;
      break;
    }
    const std::uint8_t* mirror =
        gridTexel<true>(reflectionGrids_[static_cast<std::size_t>(texture)], image, hit.u,
                        hit.v);
    // Such a mirror texel ends the walk as an opaque one, lit where it was hit.
    if ((mirror[0] == 0 && mirror[1] == 0 && mirror[2] == 0) || bounces >= maxRaytrace_) {
      finalHit = true;
      break;
    }
    const float w = kAlphaOf[mirror[3]] * reflectionIntensity_;
    if (waiting == kWaitingMirrors)
      litMirrors(mirrors, waiting, layers.data(), fogGrowth(column, row), known, lane);
    const Vec3 point = r.o + r.d * hit.t;
    mirrors[waiting++] = {layers.size(), point.x, point.y, point.z, texel, mirror};
    layers.push_back({0, 0, 0, 1.0f - w, distOffset + hit.t});
    const Vec3 n = normalOf(hit);
    Vec3 reflected = r.d - n * (2.0f * dotProduct(r.d, n));
    const float length = vectorLength(reflected);
    if (length > 0.0f) reflected = reflected / length;
    const Vec3 origin = (r.o + r.d * hit.t) + reflected * kBounceOffset;
    distOffset += hit.t;
    startWalk(r, origin, reflected, tile_);
    opacity = 0.0f;
    std::fill(ignore, ignore + 4, false);
    rejected = 0;
    turnsLeft = walkStepBound_;
    ++bounces;
  }

  // A final hit ends the walk at its t: one distance fogs the hit and the result.
  const float k = fogGrowth(column, row);
  const float distance = distOffset + r.tEnter;
  // Every blend step stores bytes, as the channels always have been.
  Channels c = fogByteChannels_;
  const float f = fogFraction(k, distance);
  // Full fog at the end paints the fog colour whatever lies under it: nothing needs light.
  if (f != 1.0f) {
    // Most walks bounce off no mirror: no call for an empty list.
    if (waiting != 0) litMirrors(mirrors, waiting, layers.data(), k, known, lane);
    if (finalHit && late != nullptr && bounces > 0 &&
        layers.size() <= static_cast<std::size_t>(LateHit::kMostLayers)) {
      late->waiting = true;
      late->texel = hitTexel;
      const Vec3 point = r.o + r.d * hit.t;
      late->px = point.x;
      late->py = point.y;
      late->pz = point.z;
      late->k = k;
      late->distance = distance;
      late->x = x;
      late->y = y;
      late->count = static_cast<int>(layers.size());
      std::copy(layers.begin(), layers.end(), late->layers);
      return;
    }
    if (finalHit) c = foggedHit(litTexel(hitTexel, lightOf(r.o + r.d * hit.t, known, lane)), f);
    c = underLayers(c, layers.data(), layers.size(), k);
  }
  writeBlock(x, y, fogged(c, fogChannels_, f).packed());
}

// Colours the layers of the waiting mirror texels and empties the list. A layer its own fog
// hides entirely keeps no colour: it blends in as the fog colour whatever it holds.
inline void Raycaster::litMirrors(const MirrorTexel* mirrors, int& waiting,
                                  TransparentLayer* layers, float k, LaneLights* known,
                                  int lane) const {
  for (int i = 0; i < waiting; ++i) {
    const MirrorTexel& m = mirrors[i];
    TransparentLayer& layer = layers[m.layer];
    if (fullyFogged(k, layer.distance)) continue;
    const std::uint32_t lit =
        litTexel(m.texel, lightOf({m.x, m.y, m.z}, known, lane));
    // Each channel lit times the mirror's, over 255: the three in one go.
    const std::uint32_t shown =
        (Channels::ofPacked(lit) * Channels::ofPacked(packedTexel(m.mirror)) / 255.0f).packed();
    layer.r = byteOf(shown, 0);
    layer.g = byteOf(shown, 1);
    layer.b = byteOf(shown, 2);
  }
  waiting = 0;
}

}  // namespace sorrel::raycast_internal
