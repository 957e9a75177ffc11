// The raycast renderer's entry: a render's set-up (the camera, the per-column and per-quad terms
// every sample shares) and the sharing of sample rows among pooled threads. The walk itself lives
// in raycast_packet_walk.cpp and the files it names.
#include "render/raycast.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/saturating.h"
#include "render/band_runner.h"
#include "render/live_images.h"
#include "render/raycast_lighting.h"
#include "render/raycast_setup.h"
#include "render/raycaster.h"
#include "render/renderer_settings.h"

namespace sorrel::raycast_internal {

Raycaster::Raycaster(const WorldView& world, VelvoImage* output, Vec3 origin, float yaw,
                     float tilt)
    : world_(world), output_(output), origin_(origin) {
  tile_ = world.tileSize;
  invTile_ = 1.0f / tile_;
  const double y = static_cast<double>(yaw);
  const double p = static_cast<double>(tilt);
  const float cy = static_cast<float>(std::cos(y));
  const float sy = static_cast<float>(std::sin(y));
  const float ct = static_cast<float>(std::cos(p));
  const float st = static_cast<float>(std::sin(p));
  width_ = output->width;
  height_ = output->height;
  aspect_ = (static_cast<float>(height_) / static_cast<float>(width_)) * hFOV;
  forward_ = {cy * ct, st, sy * ct};
  right_ = {-sy, 0.0f, cy};
  up_ = {-cy * st, ct, -sy * st};
  map_ = world.cells.size();
  xSides_ = world.cells.xSides();
  zSides_ = world.cells.zSides();
  start_ = walkStartAt(origin_, tile_);
  walkStepBound_ = (static_cast<std::int64_t>(map_.w) + map_.h + 2) * kMaxSurfacesPerCell;
  fog_ = {fogR, fogG, fogB};
  fogBytes_[0] = channel(fogR);
  fogBytes_[1] = channel(fogG);
  fogBytes_[2] = channel(fogB);
  fogByteChannels_ = Channels::ofPacked(packedOf(fogBytes_));
  fogChannels_ = Channels::of(fog_.x, fog_.y, fog_.z);
  prepareQuadsFromCamera();
  prepareTexelGrids();
}

// Each texture's texel grid, and its mirror's reflection map's, for the packets' lookups: the
// images keep their sizes while a render runs, so their sides are tested once here rather than
// at every lookup.
inline void Raycaster::prepareTexelGrids() {
  texelGrids_.assign(world_.textures.size(), TexelGrid{});
  reflectionGrids_.assign(world_.textures.size(), TexelGrid{});
  mirrorTextures_.assign(world_.textures.size(), 0);
  for (std::size_t i = 0; i < texelGrids_.size(); ++i) {
    const VelvoImage* image = world_.textures.at(static_cast<std::int32_t>(i));
    if (image == nullptr) continue;
    texelGrids_[i] = texelGridOf(image->width, image->height);
    if (image->reflectionPixels != nullptr) {
      reflectionGrids_[i] = texelGridOf(image->reflectionWidth, image->reflectionHeight);
      mirrorTextures_[i] = 1;
    }
  }
}

// The camera's terms of every quad and of every cell's quad box: every sample's quad tests
// would otherwise take them again.
inline void Raycaster::prepareQuadsFromCamera() {
  quadLanes_.resize(world_.quads.size());
  for (std::size_t i = 0; i < world_.quads.size(); ++i)
    quadLanes_[i] = quadLanesFrom(world_.quads[i], origin_);
  if (world_.quads.empty()) return;  // then no cell lists a quad
  // By the table's QuadCell records, which neighbouring cells with the same quads share: a
  // frame's memory follows the changes of the quad lists, not the cells they cover.
  const std::size_t records = world_.cells.quadCellCount();
  cellQuadBoxes_.assign(records, QuadBoxFromCamera{});
  for (std::size_t i = 0; i < records; ++i) {
    const CellTable::QuadCell& info = world_.cells.quadCellAt(i);
    QuadBoxFromCamera& box = cellQuadBoxes_[i];
    box.lo[0] = info.minX - origin_.x;
    box.hi[0] = info.maxX - origin_.x;
    box.lo[1] = info.minY - origin_.y;
    box.hi[1] = info.maxY - origin_.y;
    box.lo[2] = info.minZ - origin_.z;
    box.hi[2] = info.maxZ - origin_.z;
  }
  cellQuadBoxLanes_.resize(cellQuadBoxes_.size());
  for (std::size_t i = 0; i < cellQuadBoxes_.size(); ++i) {
    for (int axis = 0; axis < 3; ++axis) {
      cellQuadBoxLanes_[i].lo[axis] = Lanes{} + cellQuadBoxes_[i].lo[axis];
      cellQuadBoxLanes_[i].hi[axis] = Lanes{} + cellQuadBoxes_[i].hi[axis];
    }
  }
}

// What a sample needs of its column, the same for every row: computed once per render.
void Raycaster::prepareColumns() {
  columns_.clear();
  acrossX_.clear();
  acrossY_.clear();
  acrossZ_.clear();
  columnSquares_.clear();
  const std::size_t count = static_cast<std::size_t>((width_ + step_ - 1) / step_);
  columns_.reserve(count);
  acrossX_.reserve(count);
  acrossY_.reserve(count);
  acrossZ_.reserve(count);
  columnSquares_.reserve(count);
  for (std::int64_t x = 0; x < width_; x += step_) {
    const float ndcX = 2.0f * static_cast<float>(x) / static_cast<float>(width_) - 1.0f;
    const double rx = ndcX;
    columns_.push_back({forward_ + right_ * (hFOV * ndcX), rx * rx});
    acrossX_.push_back(columns_.back().across.x);
    acrossY_.push_back(columns_.back().across.y);
    acrossZ_.push_back(columns_.back().across.z);
    columnSquares_.push_back(rx * rx);
  }
}

// Samples every step-th row in [y0, y1), every step-th column of each.
void Raycaster::renderRows(std::int64_t y0, std::int64_t y1) const {
  for (std::int64_t y = y0; y < y1; y += step_) renderRow(y, 0, 1);
}

}  // namespace sorrel::raycast_internal

namespace sorrel {
namespace {

using raycast_internal::channel;
using raycast_internal::Raycaster;

// Render threads are kept until the process ends; beyond this many they would only hold memory,
// as no machine the engine runs on has as many cores.
constexpr std::int64_t kMaxRenderThreads = 256;

// The time each sample row took in the last threaded frame, which the next one cuts its rows
// by: a game draws much the same view frame after frame.
struct RowTimes {
  std::mutex lock;  // renders on several threads at once take turns here
  std::vector<float> perRow;
};

RowTimes& lastRowTimes() {
  static RowTimes times;
  return times;
}

void fillWithFog(VelvoImage* output) {
  const std::uint8_t rgba[4] = {channel(fogR), channel(fogG), channel(fogB), 255};
  const std::size_t count =
      static_cast<std::size_t>(output->width) * static_cast<std::size_t>(output->height);
  for (std::size_t i = 0; i < count; ++i) std::copy(rgba, rgba + 4, output->pixels + i * 4);
}


}  // namespace

void renderScene(float cameraX, float cameraY, float yaw, float tilt, const IntGrid& wallGrid,
                 const IntGrid& lowerTextures, const IntGrid& upperTextures,
                 const IntGrid& lowerOffsets, const IntGrid& upperOffsets,
                 const std::vector<VelvoImage*>& textureList, VelvoImage* output,
                 const std::vector<LightSource>& lightList, float minLight, float maxLight) {
  if (output == nullptr || output->pixels == nullptr || output->width < 1 ||
      output->height < 1 || step < 1)
    return;
  const float tile = tileSize;
  if (!usableTileSize(tile)) {
    fillWithFog(output);
    return;
  }
  const std::int64_t height = output->height;
  const std::int64_t sampleRows = (height + step - 1) / step;
  const bool threaded = AllowedThreads >= 2 && sampleRows >= 2;
  // More threads than sample rows would find no row to take.
  const std::int32_t threads = static_cast<std::int32_t>(
      std::min<std::int64_t>({AllowedThreads, sampleRows, kMaxRenderThreads}));
  // The kept threads wake while this thread does the set-up, not after it.
  if (threaded) readyPooledThreads(threads);
  const TextureTable table(textureList);
  const std::shared_ptr<const RaycastSetUp> setUp =
      raycastSetUp(wallGrid, lowerTextures, upperTextures, lowerOffsets, upperOffsets, tile, faces,
                   quadGrid, table, lightList, sampleRows * ((output->width + step - 1) / step));
  const WorldView world{wallGrid,     lowerTextures, upperTextures, lowerOffsets,
                        upperOffsets, table,         setUp->cells,  faces,
                        quadGrid,     lightList,     tile,          &setUp->shadowHints};
  const std::int32_t cellX = saturatingCast<std::int32_t>(cameraX / tile);
  const std::int32_t cellZ = saturatingCast<std::int32_t>(cameraY / tile);
  const float eyeY =
      tile + static_cast<float>(gridCell(lowerOffsets, cellX, cellZ)) - cameraHeightOffset;
  Raycaster caster(world, output, {cameraX, eyeY, cameraY}, yaw, tilt);
  caster.step_ = step;
  caster.minBright_ = minLight;
  caster.maxBright_ = maxLight;
  caster.maxDistance_ = maxDistance;
  caster.reflectionIntensity_ = reflectionIntensity;
  caster.maxRaytrace_ = maxRaytrace;
  caster.prepareColumns();

  if (!threaded) {
    caster.renderRows(0, height);
    return;
  }
  // Rows cost very different amounts (sky against a floor full of lit quads), and a row whose
  // blocks were last written by another core costs more again: each thread draws its own stretch
  // of rows, the same from frame to frame, cut by the last frame's times, and helps with the
  // others' once done (RowStretches). Each item writes only its own blocks, so the bytes do not
  // depend on which thread drew it.
  std::vector<float> rowCosts;
  RowTimes& last = lastRowTimes();
  {
    std::lock_guard<std::mutex> hold(last.lock);
    rowCosts = last.perRow;
  }
  RowStretches stretches(sampleRows, threads, rowCosts);
  std::vector<float> itemTimes(static_cast<std::size_t>(stretches.count()), 0.0f);
  shareOnPooledThreads(threads, [&](std::int32_t place) {
    RowStretches::Item item{};
    while (stretches.take(place, item)) {
      const auto start = std::chrono::steady_clock::now();
      caster.renderRow(item.part.row * step, item.part.part, item.part.parts);
      itemTimes[static_cast<std::size_t>(item.index)] =
          std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - start)
              .count();
    }
  });
  rowCosts.assign(static_cast<std::size_t>(sampleRows), 0.0f);
  for (std::int64_t i = 0; i < stretches.count(); ++i) {
    rowCosts[static_cast<std::size_t>(stretches.rowOf(i))] +=
        itemTimes[static_cast<std::size_t>(i)];
  }
  std::lock_guard<std::mutex> hold(last.lock);
  last.perRow = std::move(rowCosts);
}

void raycastWorld(VelvoImage* output) {
  renderScene(playerx, playery, cameraangle, cameratilt, walls, roofs, floors, floorsOff,
              roofsOff, textures, output, lights, minBright, maxBright);
}

}  // namespace sorrel
