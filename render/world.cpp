// The world's process-wide containers and the small operations on them.
#include "render/world.h"

#include "render/live_images.h"
#include "render/renderer_settings.h"

namespace sorrel {

IntGrid walls;
IntGrid roofs;
IntGrid floors;
IntGrid roofsOff;
IntGrid floorsOff;
std::vector<VelvoImage*> textures;
std::vector<Quad> faces;
QuadGrid quadGrid;
std::vector<LightSource> lights;

// The index is tested for sign before it is cast to size_t, so a negative index is rejected
// instead of wrapping to a huge unsigned value; index 0 is rejected with them because it means no
// texture.
const VelvoImage* validTexture(const std::vector<VelvoImage*>& list, std::int32_t index) {
  if (index <= 0 || static_cast<std::size_t>(index) >= list.size()) return nullptr;
  VelvoImage* image = list[static_cast<std::size_t>(index)];
  // Listing is checked before the record is read: a killed image's memory is gone.
  if (image == nullptr || !isLiveVelvoImage(image)) return nullptr;
  if (image->pixels == nullptr || image->width < 1 || image->height < 1) return nullptr;
  return image;
}

TextureTable::TextureTable(const std::vector<VelvoImage*>& list) : images_(list.size()) {
  // Slot 0 and every slot the test refuses keep the null from images_(list.size()); the i <=
  // INT32_MAX bound keeps the cast index in range, so any entries past it stay null as well.
  for (std::size_t i = 1; i < list.size() && i <= INT32_MAX; ++i) {
    images_[i] = validTexture(list, static_cast<std::int32_t>(i));
  }
}

LightSource makeLight(float x, float y, float height, std::int32_t r, std::int32_t g,
                      std::int32_t b, float intensity, float tile) {
  LightSource light;
  light.position = internalPoint(x, y, height, tile);
  // Each channel is scaled so 255 becomes 1.0: r = 128 gives 128 / 255 ≈ 0.502; values outside
  // 0..255 pass through unclamped.
  light.colour = {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
                  static_cast<float>(b) / 255.0f};
  light.radius = intensity;
  return light;
}

void buildQuadGrid(std::int32_t w, std::int32_t h, float tile) {
  quadGrid = makeQuadGrid(faces, w, h, tile);
}

void rebuildQuadGridForWalls() {
  const MapSize size = mapSizeOf(walls);
  if (size.w >= 1 && size.h >= 1) buildQuadGrid(size.w, size.h, tileSize);
}

}  // namespace sorrel
