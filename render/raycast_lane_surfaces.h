// The surface tests of one cell for the four lanes of a packet: the same float steps as the
// single ray's tests in raycast_surfaces.h, lane by lane, for the packet walk, its see-through
// cells and its mirror hand-over alike. Inline, as those loops run them per cell. Internal to
// the renderer.
#pragma once

#include <cfloat>
#include <cstdint>

#include "render/raycaster.h"

namespace sorrel::raycast_internal {

// nearestWallSide per lane for a packet entering wall block `info` (no direction component of
// a packet is 0): the lanes that meet a side, with its t and index (t 0 and side -1 for the
// others). A later side only when strictly nearer.
inline LaneMask Raycaster::wallSideLanes(const PacketRays& p, const CellSides& info, Lanes& t,
                                         LaneMask& side) const {
  const Vec3 o = start_.o;
  const Lanes tExit = laneMin(p.tMaxZ, p.tMaxX);
  const Lanes from = p.tEnter - kCellTolerance;
  const Lanes to = tExit + kCellTolerance;
  const float planes[4] = {info.x0, info.x1, info.z0, info.z1};
  side = LaneMask{} - 1;
  t = Lanes{};
  for (int s = 0; s < 4; ++s) {
    const bool alongX = s < 2;
    const Lanes ts = (planes[s] - (alongX ? o.x : o.z)) / (alongX ? p.dx : p.dz);
    const Lanes other = alongX ? o.z + p.dz * ts : o.x + p.dx * ts;
    const float lo = alongX ? info.z0 : info.x0;
    const float hi = alongX ? info.z1 : info.x1;
    const LaneMask take = ts >= from && ts <= to && other >= lo - kCellTolerance &&
                          other <= hi + kCellTolerance && (side < 0 || ts < t);
    t = pick(take, ts, t);
    side = pick(take, LaneMask{} + s, side);
  }
  return side >= 0;
}

// quadHidden of each lane's quad in `quads` at once, for a cell with no wall block and no step
// faces, where only its planes can hide one: the same float steps. Bit n set when lane n's is
// hidden (meaningless for a lane without a quad).
inline int Raycaster::planesHideQuads(const CellInfo& info, const CellSides& sides,
                                      const PacketRays& p, const LaneQuads& quads) const {
  // std::min(r.tMaxX, r.tMaxZ), std::min(tExit + kCellTolerance, limit).
  const Lanes tExit = laneMin(p.tMaxZ, p.tMaxX);
  const Lanes maxT = laneMin(quads.t + kCellTolerance, tExit + kCellTolerance);
  const Lanes minT = p.tEnter + kUpperPlaneMargin;
  LaneMask hidden = LaneMask{};
  if (info.upperTexture > 0) hidden |= planeLanes(sides, p, info.upperLevel, minT, maxT);
  if (info.lowerTexture > 0) hidden |= planeLanes(sides, p, info.lowerLevel, minT, maxT);
  return laneBits(hidden);
}

// planeHit per lane for rays from the camera, widened by kCellTolerance. The walk found no
// lane's plane within its stretch of the cell, so a hiding plane is rare: the hit points are
// only made when some lane's t falls in range.
inline LaneMask Raycaster::planeLanes(const CellSides& info, const PacketRays& p, float level,
                                      Lanes minT, Lanes maxT) const {
  const Vec3 o = start_.o;
  const Lanes t = (level - o.y) / p.dy;
  const LaneMask inRange = t > minT && t <= maxT;
  if (laneBits(inRange) == 0) return inRange;
  const Lanes hx = o.x + p.dx * t;
  const Lanes hz = o.z + p.dz * t;
  return inRange && hx >= info.x0 - kCellTolerance && hx <= info.x1 + kCellTolerance &&
         hz >= info.z0 - kCellTolerance && hz <= info.z1 + kCellTolerance;
}

// planeHit's box test per lane: the hit point's x and z within the cell's sides.
inline LaneMask Raycaster::insideBox(const CellSides& info, Lanes hx, Lanes hz) {
  return hx >= info.x0 && hx <= info.x1 && hz >= info.z0 && hz <= info.z1;
}

// True when the first step-face pass (stepFace, either family, no limit) finds a face of the
// cell for some lane, by the same float steps. The flag-blind pass finds none where it does not.
inline bool Raycaster::stepFaceHits(const CellInfo& info, const CellSides& sides,
                                    const FaceLevels& levels, Vec3 o, const PacketRays& p,
                                    Lanes tEnter, Lanes tExit, int active) {
  const std::uint8_t either = info.renderFaces[0] | info.renderFaces[1];
  const Lanes from = tEnter - kCellTolerance;
  const Lanes to = tExit + kCellTolerance;
  for (int index = 0; index < 4; ++index) {
    if ((either & (1u << index)) == 0) continue;
    const bool alongX = index < 2;
    const float planes[4] = {sides.x0, sides.x1, sides.z0, sides.z1};
    const float plane = planes[index];
    const Lanes t = (plane - (alongX ? o.x : o.z)) / (alongX ? p.dx : p.dz);
    const Lanes along = alongX ? o.z + p.dz * t : o.x + p.dx * t;
    const float sideStart = alongX ? sides.z0 : sides.x0;
    const float sideEnd = alongX ? sides.z1 : sides.x1;
    const LaneMask onSide = t >= from && t <= to && t <= FLT_MAX &&
                            along >= sideStart - kCellTolerance &&
                            along <= sideEnd + kCellTolerance;
    if ((laneBits(onSide) & active) == 0) continue;
    const Lanes hy = o.y + p.dy * t;
    for (int family = 0; family < 2; ++family) {
      if ((info.renderFaces[family] & (1u << index)) == 0) continue;
      const float lo = levels.renderLo(family, index);
      const float hi = levels.renderHi(family, index);
      if ((laneBits(onSide && hy >= lo - kCellTolerance && hy <= hi + kCellTolerance) &
           active) != 0)
        return true;
    }
  }
  return false;
}

// True when quadPass may find a quad for some lane in the cell: a triangle hit within the
// lane's stretch, tested as quadPass tests it while it has found none.
// inCell: the lanes that meet the cell's box (to tExit).
inline bool Raycaster::quadHits(const CellInfo& info, Vec3 o, const PacketRays& p, Lanes tExit,
                                LaneMask inCell, int active) const {
  const std::int32_t* list = world_.cells.quadsOf(info);
  const Lanes yA = o.y + p.dy * p.tEnter;
  const Lanes yB = o.y + p.dy * tExit;
  // std::min(yA, yB) and std::max(yA, yB).
  const Lanes bandLo = laneMin(yB, yA) - cellToleranceLanes_;
  const Lanes bandHi = laneMax(yB, yA) + cellToleranceLanes_;
  // std::min(bestT, tExit) with no quad found yet.
  const Lanes boxEnd = laneMin(tExit, Lanes{} + FLT_MAX);
  // The test of the cell's box has answered a lone quad's.
  const std::uint32_t count = world_.cells.quadCountOf(info);
  const bool boxAnswered = loneQuadAnswered(count, tExit, active);
  for (std::uint32_t i = 0; i < count; ++i) {
    const QuadLanes& q = quadLanes_[static_cast<std::size_t>(list[i])];
    LaneMask tested = !(bandLo > q.maxY || bandHi < q.minY);
    tested &= boxAnswered ? inCell : boxHits(p, q.box, boxEnd);
    if ((laneBits(tested) & active) == 0) continue;
    if ((laneBits(tested && (triangleHits(p, q, 0) || triangleHits(p, q, 1))) & active) != 0)
      return true;
  }
  return false;
}

// rayTriangleIntersectPrecomputed per lane, t above kDirectionEpsilon as well.
inline LaneMask Raycaster::triangleHits(const PacketRays& p, const QuadLanes& q, int triangle) {
  Lanes t, u, v;
  return triangleLanes(p, q, triangle, t, u, v) && t > kDirectionEpsilon && t < FLT_MAX;
}

// Each lane's nearest quad of the cell, as quadPass's search finds it before its hiding tests:
// the same tests and float steps in the same order, a later hit taken only when nearer.
inline Raycaster::LaneQuads Raycaster::laneQuadSearch(const CellInfo& info, Vec3 o,
                                                      const PacketRays& p, Lanes tEnter,
                                                      Lanes tExit, int active) const {
  // The best so far in locals, made the result only at the end: kept in the result itself,
  // they would be stored at every quad cell.
  Lanes bestT = Lanes{} + FLT_MAX, bestU = Lanes{}, bestV = Lanes{};
  LaneMask bestQuad = LaneMask{} - 1;
  const LaneQuads none{bestT, bestU, bestV, bestQuad};
  if (!info.hasQuads()) return none;
  const LaneMask inCell = boxHits(p, cellQuadBoxLanes_[world_.cells.quadListOf(info)], tExit);
  if ((laneBits(inCell) & active) == 0) return none;
  const std::int32_t* list = world_.cells.quadsOf(info);
  const Lanes yA = o.y + p.dy * tEnter;
  const Lanes yB = o.y + p.dy * tExit;
  const Lanes bandLo = laneMin(yB, yA) - cellToleranceLanes_;
  const Lanes bandHi = laneMax(yB, yA) + cellToleranceLanes_;
  // The test of the cell's box above has answered a lone quad's.
  const std::uint32_t count = world_.cells.quadCountOf(info);
  const bool boxAnswered = loneQuadAnswered(count, tExit, active);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t index = list[i];
    const QuadLanes& q = quadLanes_[static_cast<std::size_t>(index)];
    LaneMask tested = inCell & ~((bandLo > q.maxY) | (bandHi < q.minY));
    if ((laneBits(tested) & active) == 0) continue;
    // std::min(bestT, tExit).
    if (!boxAnswered) {
      tested &= boxHits(p, q.box, laneMin(tExit, bestT));
      if ((laneBits(tested) & active) == 0) continue;
    }
    // triangleLanes' own test of t above kTriangleEpsilon is quadPass's above
    // kDirectionEpsilon.
    static_assert(kTriangleEpsilon == kDirectionEpsilon);
    Lanes t, a, b;
    LaneMask take = tested & triangleLanes(p, q, 0, t, a, b);
    take &= t < bestT;
    bestT = pick(take, t, bestT);
    bestQuad = pick(take, LaneMask{} + index, bestQuad);
    bestU = pick(take, a + b, bestU);
    bestV = pick(take, b, bestV);
    take = tested & triangleLanes(p, q, 1, t, a, b);
    take &= t < bestT;
    bestT = pick(take, t, bestT);
    bestQuad = pick(take, LaneMask{} + index, bestQuad);
    bestU = pick(take, a, bestU);
    bestV = pick(take, a + b, bestV);
  }
  // A lane's sign bit is set where no quad was taken: laneBits reads it from the index itself.
  return {bestT, bestU, bestV, bestQuad, laneBits(bestT < tExit) & ~laneBits(bestQuad) & active};
}

// True when a cell's one quad needs no box test of its own after the cell's box test to tExit:
// that box is the quad's, and with no quad found yet the quad's test would run to
// std::min(FLT_MAX, tExit), which is tExit in every active lane below FLT_MAX.
inline bool Raycaster::loneQuadAnswered(std::uint32_t quadCount, Lanes tExit, int active) {
  return quadCount == 1 && (laneBits(tExit < FLT_MAX) & active) == active;
}

}  // namespace sorrel::raycast_internal
