// A row's samples, four neighbouring columns at a time: their rays walk the grid together while
// they share cells and step the same ways, and each lane's plane, wall or step-face hit is found
// and shaded in lanes where the cell allows; anything else hands a lane to the sample walk.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/band_runner.h"
#include "render/raycast_lane_surfaces.h"
#include "render/raycaster.h"

namespace sorrel::raycast_internal {

namespace {

// Ordinary samples meet fewer translucent texels than this and never allocate.
constexpr std::size_t kReservedLayers = 8;

// Each thread's layer list, reused from sample to sample.
thread_local std::vector<TransparentLayer> transparentLayersTL;

}  // namespace

// Samples part `part` of `parts` of row y's columns (columnsOfPart, whole packets). Out of
// line: inlined into renderScene, its loop is a register short and keeps x on the stack.
void Raycaster::renderRow(std::int64_t y, std::int32_t part, std::int32_t parts) const {
  std::vector<TransparentLayer>& layers = transparentLayersTL;
  layers.reserve(kReservedLayers);
  const float ndcY = 2.0f * static_cast<float>(y) / static_cast<float>(height_) - 1.0f;
  const double ry = ndcY;
  const Row row{up_ * (aspect_ * ndcY), ry * ry};
  const ColumnRange range = columnsOfPart(static_cast<std::int64_t>(columns_.size()),
                                          kPacketLanes, part, parts);
  std::size_t c = static_cast<std::size_t>(range.begin);
  const std::size_t end = static_cast<std::size_t>(range.end);
  // A sample's x is its column index times step_, worked out afresh for each sample: one
  // register fewer held across the calls.
  const auto xOf = [this](std::size_t column) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(column) * step_);
  };
  for (; c + kPacketLanes <= end; c += kPacketLanes)
    samplePacket(xOf(c), static_cast<std::int32_t>(y), c, row, layers);
  for (; c < end; ++c)
    sample(xOf(c), static_cast<std::int32_t>(y), columns_[c], row, layers);
}

// Samples kPacketLanes neighbouring columns of a row, from column index c: their rays walk
// together while they share cells where each lane either meets nothing or only quads the packet
// handles itself, then each goes on alone with the layers it met.
inline void Raycaster::samplePacket(std::int32_t x, std::int32_t y, std::size_t c, const Row& row,
                                    std::vector<TransparentLayer>& layers) const {
  PacketRays p;
  if (!startPacket(c, row, p)) {
    for (int lane = 0; lane < kPacketLanes; ++lane) {
      sample(x, y, columns_[c + static_cast<std::size_t>(lane)], row, layers);
      x += static_cast<std::int32_t>(step_);
    }
    return;
  }
  PacketLayers lanes;
  int active = kAllLanes;
  std::int32_t cx = start_.cx, cz = start_.cz;
  LaneMask tookX = {0, 0, 0, 0};
  bool apart = false;
  bool atPlane = false, atWall = false, atFaces = false, atLower = false;
  Lanes planeT;
  std::int64_t cells = 0;
  // The walk's step bound less the most loop turns a lane took beyond one per cell (only
  // quadCellLanes adds any).
  std::int64_t stepLimit = walkStepBound_;
  const Vec3 o = start_.o;
  // Held in locals, so the loop does not fetch them again after each store to p.
  const Lanes maxDistance = Lanes{} + maxDistance_;
  const std::uint32_t mapW = static_cast<std::uint32_t>(map_.w);
  const std::uint32_t mapH = static_cast<std::uint32_t>(map_.h);
  const CellInfo* const table = world_.cells.data();
  // Negated once here: past the call in the loop the compiler must read p's deltas afresh, and
  // negated them again at every step.
  const Lanes minusDeltaX = -p.tDeltaX, minusDeltaZ = -p.tDeltaZ;
  // The distances the steps change, held here and written to p only ahead of the calls that
  // read them there: a store at every step otherwise, the call in the loop taking p.
  Lanes tEnter = p.tEnter, tMaxX = p.tMaxX, tMaxZ = p.tMaxZ;
  // The rays walk together, as the sample loop would one at a time (the same float steps per
  // lane), through the cells where every lane finds nothing or only quads quadCellLanes
  // handles. The walk stops ahead of a cell the loop must test itself (a wall block, step
  // faces, a plane some lane may hit, a stop condition) or after a step the lanes took along
  // different axes (apart, tookX telling which). Only the active lanes count. One loop with
  // quadCellLanes inside: the lanes' fixed fields are fetched once for the whole walk.
  for (;;) {
    // The sample loop's own tests, ahead of each cell: inside the map, short of the greatest
    // distance (the distance offset is still 0), within the step bound.
    if (static_cast<std::uint32_t>(cx) >= mapW || static_cast<std::uint32_t>(cz) >= mapH)
      break;
    if ((laneBits(tEnter < maxDistance) & active) != active) break;
    if (cells >= stepLimit) break;
    const CellInfo& info = table[cellIndex(cx, cz)];
    if (info.wall > 0) {
      atWall = !info.hasQuads();
      break;
    }
    const Lanes tExit = laneMin(tMaxZ, tMaxX);
    // A plane distance within the ray's stretch of the cell may be a hit.
    if (info.upperTexture > 0) {
      const Lanes t = (info.upperLevel - o.y) / p.dy;
      if ((laneBits(t > tEnter + upperMarginLanes_ && t <= tExit) & active) != 0) {
        atPlane = true;
        planeT = t;
        break;
      }
    }
    if (info.lowerTexture > 0) {
      const Lanes t = (info.lowerLevel - o.y) / p.dy;
      if ((laneBits(t > 0.0f && t <= tExit) & active) != 0) {
        atPlane = true;
        atLower = true;
        planeT = t;
        break;
      }
    }
    // A lane whose search finds no quad ahead of its exit meets none here, as in quadPass.
    bool quadCell = false;
    if (info.hasQuads()) {
      const LaneQuads quads = laneQuadSearch(info, o, p, tEnter, tExit, active);
      if (quads.found != 0) {
        p.tEnter = tEnter;
        p.tMaxX = tMaxX;
        p.tMaxZ = tMaxZ;
        active = quadCellLanes(lanes, x, y, c, row, p, cx, cz, cells, active, quads, layers);
        if (active == 0) return;
        stepLimit = walkStepBound_ - mostExtraSteps(lanes, active);
        quadCell = true;
      }
    }
    if (!quadCell) {
      // Both families' face bits in one load.
      std::uint16_t faces;
      static_assert(sizeof info.renderFaces == sizeof faces);
      std::memcpy(&faces, info.renderFaces, sizeof faces);
      if (faces != 0 && stepFaceHits(info, sidesOf(cx, cz), world_.cells.levelsOf(info), o, p,
                                     tEnter, tExit, active)) {
        atFaces = true;
        break;
      }
    }
    ++cells;
    // Only a parting step's axes are read after the walk: written then alone, tookX needs no
    // store and no flag at every step.
    LaneMask took;
    if (!stepPacket(p, tEnter, tMaxX, tMaxZ, minusDeltaX, minusDeltaZ, active, cx, cz, took)) {
      tookX = took;
      apart = true;
      break;
    }
  }
  p.tEnter = tEnter;
  p.tMaxX = tMaxX;
  p.tMaxZ = tMaxZ;
  const int finished = atPlane   ? finishPlaneHits(x, y, c, row, p, cx, cz, active, lanes,
                                                   atLower, planeT)
                       : atWall  ? finishWallHits(x, y, c, row, p, cx, cz, active, lanes)
                       : atFaces ? finishStepFaceHits(x, y, c, row, p, cx, cz, active, lanes)
                                 : 0;
  if (!apart && active == kAllLanes && finished == 0 && mirrorWall(cx, cz)) {
    handOverAtMirror(x, y, c, row, p, cx, cz, cells, lanes, layers);
    return;
  }
  for (int rest = active & ~finished; rest != 0; rest &= rest - 1) {
    const int lane = std::countr_zero(static_cast<unsigned>(rest));
    // Lanes that parted ways took their own last step.
    Ray r = laneRay(p, lane, cx + (apart && tookX[lane] != 0 ? p.stepX : 0),
                    cz + (apart && tookX[lane] == 0 ? p.stepZ : 0));
    handOver(x, y, c, row, r, cells, lane, lanes, layers);
  }
}

inline std::int64_t Raycaster::mostExtraSteps(const PacketLayers& lanes, int active) {
  std::int64_t most = 0;
  for (int lane = 0; lane < kPacketLanes; ++lane)
    if ((active & (1 << lane)) != 0) most = std::max(most, lanes.extraSteps[lane]);
  return most;
}

// Whether cell (cx, cz) is a wall block of the map with a mirror texture. A packet may stop
// outside the map.
inline bool Raycaster::mirrorWall(std::int32_t cx, std::int32_t cz) const {
  if (static_cast<std::uint32_t>(cx) >= static_cast<std::uint32_t>(map_.w) ||
      static_cast<std::uint32_t>(cz) >= static_cast<std::uint32_t>(map_.h))
    return false;
  // A wall of 0 or below is no texture, and flags 0 where it is read as unsigned.
  const std::uint32_t wall = static_cast<std::uint32_t>(cell(cx, cz).wall);
  return wall < mirrorTextures_.size() && mirrorTextures_[wall] != 0;
}

// The packet's common step to the next cell, the sample loop's advance() per lane; false when
// the active lanes took it along different axes (tookX tells which). minusDeltaX and
// minusDeltaZ are -p.tDeltaX and -p.tDeltaZ, negated once by the walk.
inline bool Raycaster::stepPacket(const PacketRays& p, Lanes& tEnter, Lanes& tMaxX, Lanes& tMaxZ,
                                  Lanes minusDeltaX, Lanes minusDeltaZ, int active,
                                  std::int32_t& cx, std::int32_t& cz, LaneMask& tookX) {
  tookX = tMaxX < tMaxZ;
  tEnter = laneMin(tMaxX, tMaxZ);  // tookX ? tMaxX : tMaxZ
  // t - (-delta) is t + delta, and t - (+0) is t even for -0: a mask and a subtraction in place
  // of each select.
  tMaxX -= reinterpret_cast<Lanes>(tookX & reinterpret_cast<LaneMask>(minusDeltaX));
  tMaxZ -= reinterpret_cast<Lanes>(~tookX & reinterpret_cast<LaneMask>(minusDeltaZ));
  const int bits = laneBits(tookX) & active;
  if (bits == active) {
    cx += p.stepX;
  } else if (bits == 0) {
    cz += p.stepZ;
  } else {
    return false;
  }
  return true;
}

// startSampleRay for every lane, the same float steps; false when some ray needs what the
// packet walk does not do (a direction component near zero, rays stepping different ways).
inline bool Raycaster::startPacket(std::size_t c, const Row& row, PacketRays& p) const {
  Lanes ax, ay, az;
  std::memcpy(&ax, &acrossX_[c], sizeof ax);
  std::memcpy(&ay, &acrossY_[c], sizeof ay);
  std::memcpy(&az, &acrossZ_[c], sizeof az);
  const Lanes x = ax + row.up.x;
  const Lanes y = ay + row.up.y;
  const Lanes z = az + row.up.z;
  const Lanes squared = x * x + y * y + z * z;
  const Lanes length = laneLengths(squared);
  p.dx = x / length;
  p.dy = y / length;
  p.dz = z / length;
  // |d| by the sign bit: it differs from a select only in the sign of -0 and of NaN, which
  // reach nothing but comparisons (-0 fails the test below; NaN fails every one).
  const Lanes absX = laneAbs(p.dx);
  const Lanes absY = laneAbs(p.dy);
  const Lanes absZ = laneAbs(p.dz);
  const int positiveX = laneBits(p.dx > 0.0f);
  const int positiveZ = laneBits(p.dz > 0.0f);
  // A lane at exactly kDirectionEpsilon in x or z would step by FLT_MAX there: lone rays take
  // those, so every lane's step below is tile / |d|.
  // (bits + 1) & kAllLanes is 1 or 0 for lanes all one way, 2 or more for mixed ones.
  if (laneBits(absX <= kDirectionEpsilon || absY < kDirectionEpsilon ||
               absZ <= kDirectionEpsilon) != 0 ||
      (((positiveX + 1) & kAllLanes) | ((positiveZ + 1) & kAllLanes)) > 1)
    return false;
  p.invX = 1.0f / p.dx;
  p.invY = 1.0f / p.dy;
  p.invZ = 1.0f / p.dz;
  // 1 or -1 from the lanes' one sign, without a branch.
  p.stepX = (positiveX & 1) * 2 - 1;
  p.stepZ = (positiveZ & 1) * 2 - 1;
  p.tDeltaX = tile_ / absX;
  p.tDeltaZ = tile_ / absZ;
  const Lanes tx = start_.toBoundaryX[positiveX & 1] / p.dx;
  const Lanes tz = start_.toBoundaryZ[positiveZ & 1] / p.dz;
  p.tMaxX = pick(tx >= 0.0f, tx, Lanes{} + FLT_MAX);
  p.tMaxZ = pick(tz >= 0.0f, tz, Lanes{} + FLT_MAX);
  p.tEnter = Lanes{};
  return true;
}

// The packet has stopped on entering cell (cx, cz), a cell with no wall block where some lane
// may meet a plane. Unless a lane may meet a quad first, the sample loop would test nothing
// before the planes, so each lane's plane hit is found here by the loop's float steps, and a
// lane whose texel there is opaque and no mirror is shaded and written at once. Returns the
// lanes done; the others walk on alone from the cell's entry, as if this had not been tried.
// Only active lanes are tried; each is shaded under the layers it carries.
// The walk stopped for the plane at distances planeT: the upper one unless atLower, when it
// found no active lane meeting the upper plane within its stretch.
inline int Raycaster::finishPlaneHits(std::int32_t x, std::int32_t y, std::size_t c, const Row& row,
                                      const PacketRays& p, std::int32_t cx, std::int32_t cz,
                                      int active, const PacketLayers& lanes, bool atLower,
                                      Lanes planeT) const {
  const CellInfo& info = cell(cx, cz);
  const CellSides cs = sidesOf(cx, cz);
  const Vec3 o = start_.o;
  const Lanes tExit = laneMin(p.tMaxZ, p.tMaxX);
  if (info.hasQuads()) {
    const LaneMask inCell = boxHits(p, cellQuadBoxLanes_[world_.cells.quadListOf(info)], tExit);
    if ((laneBits(inCell) & active) != 0 && quadHits(info, o, p, tExit, inCell, active))
      return 0;
  }
  // planeHits per lane: the upper plane where it is met, else the lower. The hit points,
  // o + d x t per lane, are made once for the t each lane ends with: the box tests, u and v
  // and the light take them.
  LaneMask upper = LaneMask{}, lower = LaneMask{};
  Lanes t = planeT;
  Lanes hx = o.x + p.dx * t;
  Lanes hz = o.z + p.dz * t;
  if (!atLower) upper = t > p.tEnter + kUpperPlaneMargin && t <= tExit && insideBox(cs, hx, hz);
  // Lanes that met the upper plane never test the lower: when that is every active one, the
  // lower plane's lanes are all clear.
  if (info.lowerTexture > 0 && (laneBits(upper) & active) != active) {
    const Lanes tl = atLower ? planeT : (info.lowerLevel - o.y) / p.dy;
    if (!atLower) {
      t = pick(upper, t, tl);
      hx = o.x + p.dx * t;
      hz = o.z + p.dz * t;
    }
    // The lanes that test the lower plane have t = tl.
    lower = ~upper & (tl > 0.0f && tl <= tExit) & insideBox(cs, hx, hz);
  }
  const int hits = laneBits(upper | lower) & active;
  if (hits == 0) return 0;
  const Lanes hy = o.y + p.dy * t;
  const Lanes u = (hx - cs.x0) / tile_;
  const Lanes v = (hz - cs.z0) / tile_;
  const int upperHits = laneBits(upper) & hits;
  // Only the planes some lane met are looked up.
  const VelvoImage* upperImage =
      upperHits != 0 ? world_.textures.at(info.upperTexture) : nullptr;
  const VelvoImage* lowerImage =
      upperHits != hits ? world_.textures.at(info.lowerTexture) : nullptr;
  int done = 0;
  LaneMask colours = {};
  const VelvoImage* shared =
      upperHits == hits ? upperImage : (upperHits == 0 ? lowerImage : nullptr);
  const std::int32_t sharedTexture = upperHits == hits ? info.upperTexture : info.lowerTexture;
  std::int32_t offsets[kPacketLanes];
  if (shared == nullptr ||
      !texelOffsetLanes(texelGrids_[static_cast<std::size_t>(sharedTexture)], u, v, offsets)) {
    for (int lane = 0; lane < kPacketLanes; ++lane) {
      if ((hits & (1 << lane)) == 0) continue;
      const VelvoImage* image = upper[lane] != 0 ? upperImage : lowerImage;
      if (image == nullptr || image->reflectionPixels != nullptr) continue;
      const std::uint8_t* texel = textureTexel(image, u[lane], v[lane]);
      colours = withLane(colours, lane, static_cast<std::int32_t>(packedTexel(texel)));
      if (texel[3] == 255) done |= 1 << lane;
    }
  } else if (shared->reflectionPixels == nullptr) {
    done = opaqueTexels(shared->pixels, offsets, colours) & hits;
  }
  // A mirror floor or see-through texels leave every lane to the walk.
  if (done == 0) return 0;
  lightAndShade(x, y, c, row, colours, hx, hy, hz, t, done, lanes);
  return done;
}

// The packet has stopped on entering cell (cx, cz), a wall block without quads, where the
// sample loop tests the wall's sides first. Each lane's side is found here by the loop's float
// steps, and a lane that meets it within the wall's height, on an opaque texel of a texture
// without a mirror map, is shaded and written at once. Returns the lanes done; the others walk
// on alone from the cell's entry, as if this had not been tried.
inline int Raycaster::finishWallHits(std::int32_t x, std::int32_t y, std::size_t c, const Row& row,
                                     const PacketRays& p, std::int32_t cx, std::int32_t cz,
                                     int active, const PacketLayers& lanes) const {
  const CellInfo& info = cell(cx, cz);
  const CellSides cs = sidesOf(cx, cz);
  const VelvoImage* image = world_.textures.at(info.wall);
  if (image == nullptr || image->reflectionPixels != nullptr) return 0;
  const Vec3 o = start_.o;
  Lanes t;
  LaneMask side;
  wallSideLanes(p, cs, t, side);
  // The hit points, o + d x t per lane: the height test, u and v and the light take them.
  const Lanes hx = o.x + p.dx * t;
  const Lanes hy = o.y + p.dy * t;
  const Lanes hz = o.z + p.dz * t;
  const int hits =
      laneBits(side >= 0 && hy >= -kCellTolerance && hy <= tile_ + kCellTolerance) & active;
  if (hits == 0) return 0;
  // wallUV per lane.
  const Lanes u = clampUnit(pick(side >= 2, (hx - cs.x0) / tile_, (hz - cs.z0) / tile_));
  const Lanes v = clampUnit(hy / tile_);
  LaneMask colours = {};
  std::int32_t offsets[kPacketLanes];
  int done = 0;
  if (texelOffsetLanes(texelGrids_[static_cast<std::size_t>(info.wall)], u, v, offsets)) {
    done = opaqueTexels(image->pixels, offsets, colours) & hits;
  } else {
    for (int lane = 0; lane < kPacketLanes; ++lane) {
      if ((hits & (1 << lane)) == 0) continue;
      const std::uint8_t* texel = textureTexel(image, u[lane], v[lane]);
      if (texel[3] < 255) continue;
      colours = withLane(colours, lane, static_cast<std::int32_t>(packedTexel(texel)));
      done |= 1 << lane;
    }
  }
  if (done == 0) return 0;
  lightAndShade(x, y, c, row, colours, hx, hy, hz, t, done, lanes);
  return done;
}

// The packet has stopped on entering cell (cx, cz) because some lane meets one of its step faces,
// and the packet's walk found no wall block, plane or quad an active lane meets there first: the
// sample loop's first turn in the cell comes down to the first step-face pass, upper faces then
// lower.
// Each lane's face is found here by stepFace's float steps, and a lane whose texel there is
// opaque and no mirror is shaded and written at once. Returns the lanes done; the others walk on
// alone from the cell's entry, as if this had not been tried. Out of line: few packets stop
// at step faces, and samplePacket's walk keeps its registers.
int Raycaster::finishStepFaceHits(std::int32_t x, std::int32_t y, std::size_t c, const Row& row,
                                  const PacketRays& p, std::int32_t cx, std::int32_t cz, int active,
                                  const PacketLayers& lanes) const {
  const CellInfo& info = cell(cx, cz);
  const CellSides cs = sidesOf(cx, cz);
  const FaceLevels& levels = world_.cells.levelsOf(info);
  const Vec3 o = start_.o;
  const Lanes tExit = laneMin(p.tMaxZ, p.tMaxX);
  const Lanes from = p.tEnter - kCellTolerance;
  const Lanes to = tExit + kCellTolerance;
  const float sides[4] = {cs.x0, cs.x1, cs.z0, cs.z1};
  // Per lane: its face's t, u and v, and the texture of the face's owner.
  LaneMask found = LaneMask{};
  Lanes t = Lanes{}, u = Lanes{}, v = Lanes{};
  LaneMask texture = LaneMask{};
  for (int family = 0; family < 2; ++family) {
    for (unsigned faces = info.renderFaces[family] & 0xfu; faces != 0; faces &= faces - 1) {
      const int index = std::countr_zero(faces);
      const bool alongX = index < 2;
      const Lanes ts = (sides[index] - (alongX ? o.x : o.z)) / (alongX ? p.dx : p.dz);
      const Lanes along = alongX ? o.z + p.dz * ts : o.x + p.dx * ts;
      const float sideStart = alongX ? cs.z0 : cs.x0;
      const float sideEnd = alongX ? cs.z1 : cs.x1;
      const float lo = levels.renderLo(family, index);
      const float hi = levels.renderHi(family, index);
      const Lanes hy = o.y + p.dy * ts;
      const LaneMask take = ~found & (ts >= from && ts <= to && ts <= FLT_MAX &&
                            along >= sideStart - kCellTolerance &&
                            along <= sideEnd + kCellTolerance && hy >= lo - kCellTolerance &&
                            hy <= hi + kCellTolerance);
      if ((laneBits(take) & active) == 0) continue;
      // Neighbours x - 1, x + 1, z - 1, z + 1 by index.
      const bool neighbourOwns = info.ownedByNeighbour(family, index);
      const CellInfo& owner =
          neighbourOwns ? cell(cx + (alongX ? (index == 0 ? -1 : 1) : 0),
                               cz + (alongX ? 0 : (index == 2 ? -1 : 1)))
                        : info;
      found |= take;
      t = pick(take, ts, t);
      u = pick(take, (along - sideStart) * invTile_, u);
      v = pick(take, (hy - lo) * invTile_, v);
      texture = pick(take, LaneMask{} + (family == 0 ? owner.upperTexture : owner.lowerTexture),
                     texture);
    }
  }
  const int hits = laneBits(found) & active;
  if (hits == 0) return 0;
  LaneMask colours = {};
  int done = 0;
  for (int lane = 0; lane < kPacketLanes; ++lane) {
    if ((hits & (1 << lane)) == 0) continue;
    const VelvoImage* image = world_.textures.at(texture[lane]);
    if (image == nullptr || image->reflectionPixels != nullptr) continue;
    const std::uint8_t* texel = gridTexel<false>(
        texelGrids_[static_cast<std::size_t>(texture[lane])], image, u[lane], v[lane]);
    if (texel[3] < 255) continue;
    colours = withLane(colours, lane, static_cast<std::int32_t>(packedTexel(texel)));
    done |= 1 << lane;
  }
  if (done == 0) return 0;
  lightAndShade(x, y, c, row, colours, o.x + p.dx * t, o.y + p.dy * t, o.z + p.dz * t, t, done,
                lanes);
  return done;
}

}  // namespace sorrel::raycast_internal
