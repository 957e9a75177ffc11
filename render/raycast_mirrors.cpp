// Packets at mirror wall blocks: the lanes' sides are found together, their bounces taken in
// lanes, and the points they will need light at lit four at once, before each lane goes on
// alone in the sample walk. Apart from the packet walk, which rarely meets a mirror.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "render/raycast_lane_surfaces.h"
#include "render/raycaster.h"

namespace sorrel::raycast_internal {

// The whole packet goes on alone from entering mirror wall block (cx, cz): the lanes' points
// on its sides are lit together where their walks need them, and the final hits past their
// bounces wait (LateHit) to be lit together once all four are known. Out of line:
// samplePacket's own walk keeps its registers.
void Raycaster::handOverAtMirror(std::int32_t x, std::int32_t y, std::size_t c, const Row& row,
                                 const PacketRays& p, std::int32_t cx, std::int32_t cz,
                                 std::int64_t cells, const PacketLayers& lanes,
                                 std::vector<TransparentLayer>& layers) const {
  LateHit late[kPacketLanes];
  int waiting = 0;
  const CellInfo& info = cell(cx, cz);
  const VelvoImage* image = world_.textures.at(info.wall);
  MirrorBounce bounce[kPacketLanes];
  int bouncing = 0;
  const MirrorSideHits hits = mirrorSideHits(p, info, cx, cz);
  // No lane bounces in a plain block, nor where the walks may not bounce.
  // The loop's own opacity and distance tests ahead of the turn, the lanes' at once: the packet
  // adds up each lane's opacity as the walk would, layer by layer, and the distance offset is
  // still 0.
  Lanes opacity;
  std::memcpy(&opacity, lanes.opacity, sizeof opacity);
  const int turning =
      info.renderPlain || maxRaytrace_ <= 0
          ? 0
          : hits.met & laneBits(opacity < kStopOpacity && 0.0f + p.tEnter < maxDistance_);
  for (int rest = turning; rest != 0; rest &= rest - 1) {
    const int lane = std::countr_zero(static_cast<unsigned>(rest));
    if (mirrorTurn(image, cells + lanes.extraSteps[lane], lanes, lane, hits, bounce[lane]))
      bouncing |= 1 << lane;
  }
  BouncedRays bounced;
  // Not cleared first: each lane's ray is set whole below, from its bounce or from the packet.
  union LaneRays {
    LaneRays() {}
    Ray ray[kPacketLanes];
  } rays;
  if (bouncing != 0) {
    bounceLanes(p, hits, bounced);
    bouncedRays(bounced, rays.ray);
  }
  // Where every lane meets a side, the loop mostly lights each lane's point there (the
  // mirror's texel, or the final hit where it does not bounce).
  LaneLights known;
  // Does nothing, but says the rays may leave samplePacket by address here: told they do not,
  // GCC keeps more of them in registers through samplePacket's walk, which then spills and
  // costs some 2M instructions a frame more.
  asm volatile("" : : "r"(&p));
  if (hits.found == kAllLanes) {
    pointsOfLanes(hits.x, hits.y, hits.z, known.point);
    known.state = LaneLights::State::kPlaced;
  }
  for (int lane = 0; lane < kPacketLanes; ++lane) {
    const bool bouncer = (bouncing & (1 << lane)) != 0;
    Ray& r = rays.ray[lane];
    // Made in its slot: assigned, the ray is made aside and then copied over.
    if (!bouncer) ::new (static_cast<void*>(&r)) Ray(laneRay(p, lane, cx, cz));
    handOver(x, y, c, row, r, cells, lane, lanes, layers, &known,
             &late[lane], bouncer ? &bounce[lane] : nullptr);
    if (late[lane].waiting) waiting |= 1 << lane;
  }
  if (waiting == 0) return;
  // The reflected rays of one mirror side mostly end near each other.
  Vec3 light[kPacketLanes];
  if (waiting == kAllLanes) {
    Lanes red, green, blue;
    light4(Lanes{late[0].px, late[1].px, late[2].px, late[3].px},
           Lanes{late[0].py, late[1].py, late[2].py, late[3].py},
           Lanes{late[0].pz, late[1].pz, late[2].pz, late[3].pz}, red, green, blue);
    // Under as many layers as a packet lane carries, the four are shaded together as the
    // packet's own final hits (one fog fraction of the distance fogs the hit and the result).
    if (std::max({late[0].count, late[1].count, late[2].count, late[3].count}) <= kLaneLayers) {
      PacketLayers under;
      for (int lane = 0; lane < kPacketLanes; ++lane) {
        // All of a lane's slots in one fixed copy (no call); those past count go unread.
        static_assert(LateHit::kMostLayers >= kLaneLayers);
        std::memcpy(under.at[lane], late[lane].layers, sizeof under.at[lane]);
      }
      // The lanes shadeLanes loads whole are stored whole: a wide load of lanes stored one at
      // a time would wait for the stores.
      const LaneMask counts = {late[0].count, late[1].count, late[2].count, late[3].count};
      std::memcpy(under.count, &counts, sizeof counts);
      const LaneMask colours = {static_cast<std::int32_t>(packedTexel(late[0].texel)),
                                static_cast<std::int32_t>(packedTexel(late[1].texel)),
                                static_cast<std::int32_t>(packedTexel(late[2].texel)),
                                static_cast<std::int32_t>(packedTexel(late[3].texel))};
      const Lanes t = {late[0].distance, late[1].distance, late[2].distance, late[3].distance};
      shadeLanes(x, y, c, row, colours, red, green, blue, t, kAllLanes, under);
      return;
    }
    for (int lane = 0; lane < kPacketLanes; ++lane)
      light[lane] = {red[lane], green[lane], blue[lane]};
  }
  for (int lane = 0; lane < kPacketLanes; ++lane) {
    if ((waiting & (1 << lane)) == 0) continue;
    const LateHit& h = late[lane];
    if (waiting != kAllLanes) light[lane] = lightOf({h.px, h.py, h.pz}, &known, lane);
    const float f = fogFraction(h.k, h.distance);
    Channels shade = foggedHit(litTexel(h.texel, light[lane]), f);
    shade = underLayers(shade, h.layers, static_cast<std::size_t>(h.count), h.k);
    writeBlock(h.x, h.y, fogged(shade, fogChannels_, f).packed());
  }
}

// nearestWallSide and wallUV per lane for a packet entering mirror wall block (cx, cz) `info`.
inline Raycaster::MirrorSideHits Raycaster::mirrorSideHits(const PacketRays& p,
                                                           const CellInfo& info, std::int32_t cx,
                                                           std::int32_t cz) const {
  const Vec3 o = start_.o;
  MirrorSideHits hits;
  const CellSides cs = sidesOf(cx, cz);
  const LaneMask found = wallSideLanes(p, cs, hits.t, hits.side);
  const Lanes hx = o.x + p.dx * hits.t, hz = o.z + p.dz * hits.t, hy = o.y + p.dy * hits.t;
  hits.x = hx;
  hits.y = hy;
  hits.z = hz;
  hits.found = laneBits(found);
  LaneMask met = found & (hy >= -kCellTolerance) & (hy <= tile_ + kCellTolerance);
  // findHit tests the quads first: a lane that meets their box goes the general way.
  if (info.hasQuads())
    met &= ~boxHits(p, cellQuadBoxLanes_[world_.cells.quadListOf(info)],
                    laneMin(p.tMaxZ, p.tMaxX));
  hits.met = laneBits(met);
  hits.u = pick(hits.side >= 2, clampUnit((hx - cs.x0) / tile_),
                clampUnit((hz - cs.z0) / tile_));
  hits.v = clampUnit(hy / tile_);
  hits.offsetsMade =
      hits.met != 0 &&
      texelOffsetLanes(texelGrids_[static_cast<std::size_t>(info.wall)], hits.u, hits.v,
                       hits.texel) &&
      texelOffsetLanes(reflectionGrids_[static_cast<std::size_t>(info.wall)], hits.u, hits.v,
                       hits.mirror);
  return hits;
}

// The sample loop's first turn of packet lane `lane`, entering a mirror wall block (the wall
// texture `image`) that is not plain, walks that may bounce, short of the stop opacity and the
// greatest distance, having walked `walked` turns with its `lanes` layers, where it meets a
// side (`hits`): true when it bounces there (trace's own steps), `bounce` then holding the
// mirror's layer, texel and point; bounceLanes then takes the bounce. False when the loop must
// take the turn itself.
inline bool Raycaster::mirrorTurn(const VelvoImage* image, std::int64_t walked,
                                  const PacketLayers& lanes, int lane, const MirrorSideHits& hits,
                                  MirrorBounce& bounce) const {
  if (walked + 1 > walkStepBound_) return false;
  const float u = hits.u[lane], v = hits.v[lane];
  const std::uint8_t* texel =
      hits.offsetsMade ? image->pixels + hits.texel[lane] : textureTexel(image, u, v);
  if (texel[3] != 255) return false;
  const std::uint8_t* mirror =
      hits.offsetsMade ? image->reflectionPixels + hits.mirror[lane]
                       : wrappedTexel(image->reflectionPixels, image->reflectionWidth,
                                      image->reflectionHeight, u, v);
  if (mirror[0] == 0 && mirror[1] == 0 && mirror[2] == 0) return false;
  const float w = kAlphaOf[mirror[3]] * reflectionIntensity_;
  bounce.mirror.layer = static_cast<std::size_t>(lanes.count[lane]);
  bounce.mirror.x = hits.x[lane];
  bounce.mirror.y = hits.y[lane];
  bounce.mirror.z = hits.z[lane];
  bounce.mirror.texel = texel;
  bounce.mirror.mirror = mirror;
  bounce.distOffset = 0.0f + hits.t[lane];
  bounce.layer = {0, 0, 0, 1.0f - w, bounce.distOffset};
  return true;
}

// Lane `lane` of b as the sample loop's ray, ready to walk.
inline Ray Raycaster::bouncedRay(const BouncedRays& b, int lane) {
  Ray r;
  r.o = {b.ox[lane], b.oy[lane], b.oz[lane]};
  r.d = {b.dx[lane], b.dy[lane], b.dz[lane]};
  r.px = b.px[lane] != 0;
  r.py = b.py[lane] != 0;
  r.pz = b.pz[lane] != 0;
  r.inv = {b.invX[lane], b.invY[lane], b.invZ[lane]};
  r.cx = b.cx[lane];
  r.cz = b.cz[lane];
  r.stepX = b.stepX[lane];
  r.stepZ = b.stepZ[lane];
  r.tDeltaX = b.deltaX[lane];
  r.tDeltaZ = b.deltaZ[lane];
  r.tMaxX = b.maxX[lane];
  r.tMaxZ = b.maxZ[lane];
  r.tEnter = 0.0f;
  return r;
}

// Every lane of b as bouncedRay makes it, into rays.
inline void Raycaster::bouncedRays(const BouncedRays& b, Ray (&rays)[kPacketLanes]) {
#if defined(SORREL_SSE2_LANES)
  // Four fields at a time, the ray's consecutive 4-byte fields from `offset`: the lanes turned
  // into rows, one row a ray's, by a transposition rather than a gather per field and lane.
  const auto fields = [&rays](std::size_t offset, Lanes a, Lanes b1, Lanes c, Lanes d) {
    __m128 r0 = reinterpret_cast<__m128>(a), r1 = reinterpret_cast<__m128>(b1),
           r2 = reinterpret_cast<__m128>(c), r3 = reinterpret_cast<__m128>(d);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    const __m128 rows[kPacketLanes] = {r0, r1, r2, r3};
    for (int lane = 0; lane < kPacketLanes; ++lane)
      std::memcpy(reinterpret_cast<unsigned char*>(&rays[lane]) + offset, &rows[lane],
                  sizeof rows[lane]);
  };
  static_assert(std::is_trivially_copyable_v<Ray> && sizeof(bool) == 1);
  static_assert(offsetof(Ray, o) == 0 && offsetof(Ray, d) == 12 && offsetof(Ray, inv) == 24 &&
                offsetof(Ray, px) == 36 && offsetof(Ray, py) == 37 && offsetof(Ray, pz) == 38 &&
                offsetof(Ray, cx) == 40 && offsetof(Ray, cz) == 44 &&
                offsetof(Ray, stepX) == 48 && offsetof(Ray, stepZ) == 52 &&
                offsetof(Ray, tDeltaX) == 56 && offsetof(Ray, tDeltaZ) == 60 &&
                offsetof(Ray, tMaxX) == 64 && offsetof(Ray, tMaxZ) == 68 &&
                offsetof(Ray, tEnter) == 72);
  const auto asLanes = [](LaneMask m) { return reinterpret_cast<Lanes>(m); };
  LaneMask cx, cz;
  std::memcpy(&cx, b.cx, sizeof cx);
  std::memcpy(&cz, b.cz, sizeof cz);
  // The three flags as bytes 1 or 0, and a zero byte where the fields' padding lies.
  const LaneMask flags = (b.px & 1) | ((b.py & 1) << 8) | ((b.pz & 1) << 16);
  fields(0, b.ox, b.oy, b.oz, b.dx);
  fields(16, b.dy, b.dz, b.invX, b.invY);
  fields(32, b.invZ, asLanes(flags), asLanes(cx), asLanes(cz));
  fields(48, asLanes(b.stepX), asLanes(b.stepZ), b.deltaX, b.deltaZ);
  for (int lane = 0; lane < kPacketLanes; ++lane) {
    rays[lane].tMaxX = b.maxX[lane];
    rays[lane].tMaxZ = b.maxZ[lane];
    rays[lane].tEnter = 0.0f;
  }
#else
  for (int lane = 0; lane < kPacketLanes; ++lane) rays[lane] = bouncedRay(b, lane);
#endif
}

// The bounces of the lanes off their mirror sides (mirrorTurn), taken together: each lane's
// reflected direction and new walk start as trace and startWalk take them, the same float
// steps lane by lane. Only the bouncing lanes' figures are read.
inline void Raycaster::bounceLanes(const PacketRays& p, const MirrorSideHits& hits,
                                   BouncedRays& b) const {
  // Sides 0 to 3 face -x, +x, -z, +z.
  const Lanes minus = Lanes{} - 1.0f, plus = Lanes{} + 1.0f;
  const Lanes nx = pick(hits.side == 0, minus, pick(hits.side == 1, plus, Lanes{}));
  const Lanes ny = Lanes{};
  const Lanes nz = pick(hits.side == 2, minus, pick(hits.side == 3, plus, Lanes{}));
  const Lanes twice = 2.0f * (p.dx * nx + p.dy * ny + p.dz * nz);
  Lanes rx = p.dx - nx * twice, ry = p.dy - ny * twice, rz = p.dz - nz * twice;
  const Lanes length = laneLengths(rx * rx + ry * ry + rz * rz);
  const LaneMask scaled = length > 0.0f;
  rx = pick(scaled, rx / length, rx);
  ry = pick(scaled, ry / length, ry);
  rz = pick(scaled, rz / length, rz);
  const Lanes ox = hits.x + rx * kBounceOffset, oy = hits.y + ry * kBounceOffset,
              oz = hits.z + rz * kBounceOffset;
  b.ox = ox;
  b.oy = oy;
  b.oz = oz;
  b.dx = rx;
  b.dy = ry;
  b.dz = rz;
  // walkCellOf's cells and the boundaries the steps head for, lane by lane.
  const Lanes cellX = ox / tile_, cellZ = oz / tile_;
  Lanes boundaryX, boundaryZ;
  std::int32_t (&cx)[kPacketLanes] = b.cx;
  std::int32_t (&cz)[kPacketLanes] = b.cz;
  bool boundariesMade = false;
#if defined(SORREL_SSE2_LANES)
  const LaneMask cellsX =
      reinterpret_cast<LaneMask>(saturatingInt32s(reinterpret_cast<__m128>(cellX)));
  const LaneMask cellsZ =
      reinterpret_cast<LaneMask>(saturatingInt32s(reinterpret_cast<__m128>(cellZ)));
  std::memcpy(cx, &cellsX, sizeof cx);
  std::memcpy(cz, &cellsZ, sizeof cz);
  // toBoundary's sum converts alike in 32 bits, short of the topmost cell (a true mask is -1).
  if (laneBits((cellsX == INT32_MAX) | (cellsZ == INT32_MAX)) == 0) {
    boundaryX = __builtin_convertvector(cellsX - (rx > 0.0f), Lanes) * tile_ - ox;
    boundaryZ = __builtin_convertvector(cellsZ - (rz > 0.0f), Lanes) * tile_ - oz;
    boundariesMade = true;
  }
#endif
  for (int lane = 0; lane < kPacketLanes && !boundariesMade; ++lane) {
    cx[lane] = saturatingCast<std::int32_t>(cellX[lane]);
    cz[lane] = saturatingCast<std::int32_t>(cellZ[lane]);
    boundaryX[lane] = toBoundary(cx[lane], rx[lane] > 0.0f ? 1 : 0, tile_, ox[lane]);
    boundaryZ[lane] = toBoundary(cz[lane], rz[lane] > 0.0f ? 1 : 0, tile_, oz[lane]);
  }
  // d > 0 ? 1 : -1, a true mask being -1.
  b.stepX = ((rx > 0.0f) & 2) - 1;
  b.stepZ = ((rz > 0.0f) & 2) - 1;
  b.px = laneAbs(rx) < kDirectionEpsilon;
  b.py = laneAbs(ry) < kDirectionEpsilon;
  b.pz = laneAbs(rz) < kDirectionEpsilon;
  b.invX = pick(b.px, Lanes{}, 1.0f / rx);
  b.invY = pick(b.py, Lanes{}, 1.0f / ry);
  b.invZ = pick(b.pz, Lanes{}, 1.0f / rz);
  const Lanes most = Lanes{} + FLT_MAX;
  b.deltaX = pick(laneAbs(rx) > kDirectionEpsilon, tile_ / laneAbs(rx), most);
  b.deltaZ = pick(laneAbs(rz) > kDirectionEpsilon, tile_ / laneAbs(rz), most);
  const Lanes tx = boundaryX / rx, tz = boundaryZ / rz;
  b.maxX = pick(tx >= 0.0f, tx, most);
  b.maxZ = pick(tz >= 0.0f, tz, most);
}

}  // namespace sorrel::raycast_internal
