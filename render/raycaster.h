// The raycaster of one render: its set-up and the declarations of its walk, whose parts live in
// the files named at each group below. Internal to the renderer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/raycast_types.h"

namespace sorrel::raycast_internal {

class Raycaster {
 public:
  Raycaster(const WorldView& world, VelvoImage* output, Vec3 origin, float yaw, float tilt);
  void prepareTexelGrids();
  void prepareQuadsFromCamera();
  void prepareColumns();
  void renderRows(std::int64_t y0, std::int64_t y1) const;
  [[gnu::noinline]] void renderRow(std::int64_t y, std::int32_t part, std::int32_t parts) const;

  std::int64_t step_ = 1;
  float minBright_ = 0.0f, maxBright_ = 0.0f, maxDistance_ = 0.0f, reflectionIntensity_ = 0.0f;
  std::int32_t maxRaytrace_ = 0;

 private:
  // What each packet lane carries while the packet walks: the see-through layers it met, its
  // opacity, and the loop turns it took beyond one per cell (a cell tested again past a layer).
  // Lane by lane in arrays, so the lanes' counts and opacities load together.
  struct PacketLayers {
    TransparentLayer at[kPacketLanes][kLaneLayers];
    int count[kPacketLanes] = {};
    float opacity[kPacketLanes] = {};
    std::int64_t extraSteps[kPacketLanes] = {};
  };

  // The quads of a cell the lanes meet first (before quadPass's hiding tests).
  struct LaneQuads {
    Lanes t, u, v;
    LaneMask quad;
    int found = 0;  // lanes with a quad ahead of their cell exit
  };

  // A mirror texel a walk bounced off, waiting for its light: its layer's colour is the texel
  // lit at the point, tinted by the mirror. The point is plain floats (a Vec3 would be zeroed):
  // every walk holds a list of these, and most never fill a slot.
  struct MirrorTexel {
    std::size_t layer;
    float x, y, z;
    const std::uint8_t* texel;
    const std::uint8_t* mirror;
  };
  // Walks bounce up to maxRaytrace times; with this many texels waiting they are lit at once, so
  // the list stays on the stack.
  static constexpr int kWaitingMirrors = 4;

  // A walk's first turn in a mirror wall block when it bounces there: the walk goes on from the
  // bounced ray with the mirror's layer and texel (trace's own steps for that turn).
  struct MirrorBounce {
    float distOffset = 0.0f;
    TransparentLayer layer;
    MirrorTexel mirror;
  };

  // What the sample loop's first turn in a mirror wall block finds of the block's sides for the
  // packet's lanes entering it: the lanes (bits) that meet a side (found), those of them that
  // miss the block's quad box and meet it within the wall's height (met), and where (t, side,
  // the point x, y, z, and u, v as nearestWallSide and wallUV give them).
  struct MirrorSideHits {
    int found = 0, met = 0;
    Lanes t, x, y, z, u, v;
    LaneMask side;
    // The lanes' texels of the wall texture and of its reflection map as offsets in their
    // pixels, when offsetsMade (texelOffsetLanes).
    bool offsetsMade = false;
    std::int32_t texel[kPacketLanes], mirror[kPacketLanes];
  };

  // The bounced rays of a packet's lanes, as startWalk starts them, lane by lane.
  struct BouncedRays {
    Lanes ox, oy, oz, dx, dy, dz, invX, invY, invZ, deltaX, deltaZ, maxX, maxZ;
    LaneMask px, py, pz, stepX, stepZ;
    std::int32_t cx[kPacketLanes], cz[kPacketLanes];
  };

  // A final hit whose light waits for the other lanes' (handOverAtMirror): what trace shades
  // and writes once it has the light.
  struct LateHit {
    static constexpr int kMostLayers = 8;
    // The rest is written where waiting is set, and read only then: a hand-over makes four.
    bool waiting = false;
    const std::uint8_t* texel;
    float px, py, pz;
    float k, distance;
    std::int32_t x, y;
    int count;
    TransparentLayer layers[kMostLayers];
  };

  // A texture's sides for texelOffsetLanes, tested once per render: usable when it has an image
  // whose sides are powers of two, small enough for 31-bit offsets.
  struct TexelGrid {
    float width = 0.0f, height = 0.0f;
    std::int32_t widthMask = 0, heightMask = 0, shift = 0;
    bool usable = false;
  };

  // ---- Surface tests of one cell (raycast_surfaces.h) ----------------------------------------
  [[gnu::always_inline]] bool nearestWallSide(const Ray& r, float tExit,
                                              std::int32_t& side, float& t) const;
  static bool sideAcross(float component, float origin, float lo, float hi, float otherComponent,
                         float otherOrigin, float otherLo, float otherHi, float from, float to,
                         std::int32_t first, std::int32_t& side, float& t);
  void wallUV(const Ray& r, std::int32_t side, float t, float& u,
              float& v) const;
  bool stepFace(const Ray& r, float tExit, const CellInfo& info, bool upper, bool firstPass,
                float limit, Hit& hit, std::uint8_t rejected = 0) const;
  bool planeHit(const Ray& r, float y, float minT, float maxT, float widen,
                float& t) const;
  bool meetsQuadBox(const Ray& r, float tExit, const CellInfo& info, bool fromCamera) const;
  bool quadPass(const Ray& r, float tExit, const CellInfo& info, const bool ignore[4],
                bool fromCamera, Hit& hit) const;
  bool quadHidden(const Ray& r, float tExit, const CellInfo& info, const bool ignore[4],
                  float bestT) const;
  [[gnu::always_inline]] bool findHit(const Ray& r, float tExit, const CellInfo& info,
                                      const bool ignore[4], std::uint8_t rejected,
                                      bool fromCamera, Hit& hit) const;
  bool planeHits(const Ray& r, float tExit, const CellInfo& info, const bool ignore[4],
                 Hit& hit) const;
  std::int32_t textureIndexOf(const Hit& hit) const;
  Vec3 normalOf(const Hit& hit) const;

  // ---- The same tests for a packet's lanes (raycast_lane_surfaces.h) -------------------------
  LaneMask wallSideLanes(const PacketRays& p, const CellSides& info, Lanes& t,
                         LaneMask& side) const;
  int planesHideQuads(const CellInfo& info, const CellSides& sides, const PacketRays& p,
                      const LaneQuads& quads) const;
  LaneMask planeLanes(const CellSides& info, const PacketRays& p, float level, Lanes minT,
                      Lanes maxT) const;
  static LaneMask insideBox(const CellSides& info, Lanes hx, Lanes hz);
  static bool stepFaceHits(const CellInfo& info, const CellSides& sides, const FaceLevels& levels,
                           Vec3 o, const PacketRays& p, Lanes tEnter, Lanes tExit, int active);
  bool quadHits(const CellInfo& info, Vec3 o, const PacketRays& p, Lanes tExit, LaneMask inCell,
                int active) const;
  static LaneMask triangleHits(const PacketRays& p, const QuadLanes& q, int triangle);
  LaneQuads laneQuadSearch(const CellInfo& info, Vec3 o, const PacketRays& p, Lanes tEnter,
                           Lanes tExit, int active) const;
  static bool loneQuadAnswered(std::uint32_t quadCount, Lanes tExit, int active);

  // ---- One sample's walk (raycast_sample_walk.cpp) -------------------------------------------
  void startSampleRay(Ray& r, const Column& column, const Row& row) const;
  [[gnu::noinline]] void sample(std::int32_t x, std::int32_t y, const Column& column,
                                const Row& row, std::vector<TransparentLayer>& layers) const;
  void trace(std::int32_t x, std::int32_t y, const Column& column, const Row& row, Ray& r,
             std::int64_t walked, std::vector<TransparentLayer>& layers,
             LaneLights* known = nullptr, int lane = 0, LateHit* late = nullptr,
             const MirrorBounce* bounced = nullptr) const;
  void litMirrors(const MirrorTexel* mirrors, int& waiting, TransparentLayer* layers, float k,
                  LaneLights* known, int lane) const;

  // ---- A row's packets of rays walked together (raycast_packet_walk.cpp) ---------------------
  void samplePacket(std::int32_t x, std::int32_t y, std::size_t c, const Row& row,
                    std::vector<TransparentLayer>& layers) const;
  static std::int64_t mostExtraSteps(const PacketLayers& lanes, int active);
  bool mirrorWall(std::int32_t cx, std::int32_t cz) const;
  static bool stepPacket(const PacketRays& p, Lanes& tEnter, Lanes& tMaxX, Lanes& tMaxZ,
                         Lanes minusDeltaX, Lanes minusDeltaZ, int active, std::int32_t& cx,
                         std::int32_t& cz, LaneMask& tookX);
  bool startPacket(std::size_t c, const Row& row, PacketRays& p) const;
  // Inlined into samplePacket: out of line they cost the still benchmark world over 1 % more
  // instructions.
  [[gnu::always_inline]] int finishPlaneHits(std::int32_t x, std::int32_t y, std::size_t c,
                                             const Row& row, const PacketRays& p, std::int32_t cx,
                                             std::int32_t cz, int active, const PacketLayers& lanes,
                                             bool atLower, Lanes planeT) const;
  [[gnu::always_inline]] int finishWallHits(std::int32_t x, std::int32_t y, std::size_t c,
                                            const Row& row, const PacketRays& p, std::int32_t cx,
                                            std::int32_t cz, int active,
                                            const PacketLayers& lanes) const;
  [[gnu::noinline]] int finishStepFaceHits(std::int32_t x, std::int32_t y, std::size_t c,
                                           const Row& row, const PacketRays& p, std::int32_t cx,
                                           std::int32_t cz, int active,
                                           const PacketLayers& lanes) const;

  // ---- See-through layers and shading of packet lanes (raycast_see_through.cpp) --------------
  int quadCellLanes(PacketLayers& lanes, std::int32_t x, std::int32_t y, std::size_t c,
                    const Row& row, const PacketRays& p, std::int32_t cx, std::int32_t cz,
                    std::int64_t cells, int active, const LaneQuads& quads,
                    std::vector<TransparentLayer>& layers) const;
  int passSeeThroughLanes(const PacketRays& p, const LaneQuads& quads,
                          const std::uint8_t* pixels, const std::int32_t (&offsets)[kPacketLanes],
                          std::int64_t cells, int shown, PacketLayers& lanes) const;
  void writeLayered(std::int32_t x, std::int32_t y, float k, Channels colour,
                    const PacketLayers& lanes, int lane, float end) const;
  void shadeLanes(std::int32_t x, std::int32_t y, std::size_t c, const Row& row, LaneMask colours,
                  Lanes lightRed, Lanes lightGreen, Lanes lightBlue, Lanes t, int done,
                  const PacketLayers& lanes) const;
#if defined(SORREL_SSE2_LANES)
  void underLayerLanes(const PacketLayers& lanes, int layered, __m128 k,
                       __m128& red, __m128& green, __m128& blue) const;
#endif

  // ---- Packets at mirror walls (raycast_mirrors.cpp) -----------------------------------------
  [[gnu::noinline]] void handOverAtMirror(std::int32_t x, std::int32_t y, std::size_t c,
                                          const Row& row, const PacketRays& p, std::int32_t cx,
                                          std::int32_t cz, std::int64_t cells,
                                          const PacketLayers& lanes,
                                          std::vector<TransparentLayer>& layers) const;
  MirrorSideHits mirrorSideHits(const PacketRays& p, const CellInfo& info, std::int32_t cx,
                                std::int32_t cz) const;
  bool mirrorTurn(const VelvoImage* image, std::int64_t walked, const PacketLayers& lanes,
                  int lane, const MirrorSideHits& hits, MirrorBounce& bounce) const;
  static Ray bouncedRay(const BouncedRays& b, int lane);
  static void bouncedRays(const BouncedRays& b, Ray (&rays)[kPacketLanes]);
  void bounceLanes(const PacketRays& p, const MirrorSideHits& hits, BouncedRays& b) const;

  // ---- Small steps shared by the walks, inline --------------------------------------------------

  const CellInfo& cell(std::int32_t cx, std::int32_t cz) const { return world_.cells.at(cx, cz); }
  // As CellTable::sidesOf, from the table's sides held here: a walk's tests read them often.
  CellSides sidesOf(std::int32_t cx, std::int32_t cz) const {
    return CellTable::sidesIn(xSides_, zSides_, cx, cz);
  }
  // Index of a cell inside the map in the per-cell tables.
  std::size_t cellIndex(std::int32_t cx, std::int32_t cz) const {
    return static_cast<std::size_t>(cx) * static_cast<std::size_t>(map_.h) +
           static_cast<std::size_t>(cz);
  }

  static Channels fogged(Channels c, Channels fog, float f) { return c * (1.0f - f) + fog * f; }

  // A packet lane as the sample loop's ray, entering cell (cx, cz).
  Ray laneRay(const PacketRays& p, int lane, std::int32_t cx, std::int32_t cz) const {
    Ray r;
    r.o = start_.o;
    r.d = {p.dx[lane], p.dy[lane], p.dz[lane]};
    r.inv = {p.invX[lane], p.invY[lane], p.invZ[lane]};
    r.stepX = p.stepX;
    r.stepZ = p.stepZ;
    r.cx = cx;
    r.cz = cz;
    r.tDeltaX = p.tDeltaX[lane];
    r.tDeltaZ = p.tDeltaZ[lane];
    r.tMaxX = p.tMaxX[lane];
    r.tMaxZ = p.tMaxZ[lane];
    r.tEnter = p.tEnter[lane];
    return r;
  }

  // lightAt4 on the render's world, whose hints and tile size renderScene has checked.
  void light4(Lanes px, Lanes py, Lanes pz, Lanes& red, Lanes& green, Lanes& blue) const {
    const LightInLanes light = lightAt4WithHints(world_, px, py, pz, minBright_, maxBright_);
    red = light.red;
    green = light.green;
    blue = light.blue;
  }
  void light4(const Vec3 (&points)[kPacketLanes], Vec3 (&light)[kPacketLanes]) const {
    const PointLanes lanes = lanesOfPoints(points);
    Lanes red, green, blue;
    light4(lanes.x, lanes.y, lanes.z, red, green, blue);
    pointsOfLanes(red, green, blue, light);
  }

  // lightAt at p, or lane's known light when p is its point.
  Vec3 lightOf(Vec3 p, LaneLights* known, int lane) const {
    if (known != nullptr && known->state == LaneLights::State::kPlaced) {
      light4(known->point, known->light);
      known->state = LaneLights::State::kLit;
    }
    if (known == nullptr || known->state != LaneLights::State::kLit ||
        !sameBits(p, known->point[lane]))
      return lightAt(world_, p, minBright_, maxBright_);
    return known->light[lane];
  }

  static bool sameBits(Vec3 a, Vec3 b) {
    return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
           std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
           std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(b.z);
  }

  // The sample loop takes a lane over at r's cell entry, with its layers; `known`, when not
  // null, holds lights its walk may need.
  void handOver(std::int32_t x, std::int32_t y, std::size_t c, const Row& row, Ray& r,
                std::int64_t cells, int lane, const PacketLayers& lanes,
                std::vector<TransparentLayer>& layers,
                LaneLights* known = nullptr, LateHit* late = nullptr,
                const MirrorBounce* bounced = nullptr) const {
    // Mostly none: clear and append costs less than assign.
    layers.clear();
    const int kept = lanes.count[lane];
    for (int i = 0; i < kept; ++i) layers.push_back(lanes.at[lane][i]);
    std::int64_t walked = cells + lanes.extraSteps[lane];
    if (bounced != nullptr) {
      layers.push_back(bounced->layer);
      walked = 0;
    }
    trace(x + static_cast<std::int32_t>(step_) * lane, y,
          columns_[c + static_cast<std::size_t>(lane)], row, r, walked, layers, known, lane, late,
          bounced);
  }

  // c seen through the layers in front of it, the farthest (last) first, each fogged by its own
  // distance.
  Channels underLayers(Channels c, const TransparentLayer* layers, std::size_t count,
                       float k) const {
    const Channels fog = fogChannels_;
    for (std::size_t i = count; i-- > 0;) {
      const TransparentLayer& layer = layers[i];
      const float f = std::min(1.0f, layer.distance * k / maxDistance_);
      const std::uint8_t own[3] = {layer.r, layer.g, layer.b};
      const Channels lc =
          Channels::ofPacked(fogged(Channels::ofPacked(packedOf(own)), fog, f).packed());
      c = Channels::ofPacked((lc * layer.alpha + c * (1.0f - layer.alpha)).packed());
    }
    return c;
  }

  // The light at the points of the lanes in `lanes`. Four neighbouring points mostly share a
  // light list, so a full packet sets up its shadow rays together; the light is the same as one
  // call per point.
  void lightLanes(const Vec3 (&points)[kPacketLanes], int lanes,
                  Vec3 (&light)[kPacketLanes]) const {
    if (lanes == kAllLanes) {
      light4(points, light);
      return;
    }
    for (int lane = 0; lane < kPacketLanes; ++lane)
      if ((lanes & (1 << lane)) != 0)
        light[lane] = lightAt(world_, points[lane], minBright_, maxBright_);
  }

  // The same for points held as lanes of their coordinates, which lightAt4 takes as they are.
  void lightLanes(Lanes px, Lanes py, Lanes pz, int lanes, Lanes& red, Lanes& green,
                  Lanes& blue) const {
    if (lanes == kAllLanes) {
      light4(px, py, pz, red, green, blue);
      return;
    }
    Vec3 points[kPacketLanes];
    pointsOfLanes(px, py, pz, points);
    Vec3 light[kPacketLanes] = {};
    lightLanes(points, lanes, light);
    for (int lane = 0; lane < kPacketLanes; ++lane) {
      red[lane] = light[lane].x;
      green[lane] = light[lane].y;
      blue[lane] = light[lane].z;
    }
  }

  // The lanes `done` ended on an opaque texel at (hx, hy, hz), t along their rays: lit at those
  // points and shaded. The tail of the lane roads for planes and wall blocks.
  void lightAndShade(std::int32_t x, std::int32_t y, std::size_t c, const Row& row,
                     LaneMask colours, Lanes hx, Lanes hy, Lanes hz, Lanes t, int done,
                     const PacketLayers& lanes) const {
    Lanes red, green, blue;
    lightLanes(hx, hy, hz, done, red, green, blue);
    shadeLanes(x, y, c, row, colours, red, green, blue, t, done, lanes);
  }

  // The grid of a width x height image.
  static TexelGrid texelGridOf(std::int32_t width, std::int32_t height) {
    TexelGrid grid;
    // Both sides powers of two, and offsets within 31 bits.
    if (width <= 0 || height <= 0 || ((width & (width - 1)) | (height & (height - 1))) != 0 ||
        static_cast<std::int64_t>(width) * height > (std::int64_t{1} << 29))
      return grid;
    grid.width = static_cast<float>(width);
    grid.height = static_cast<float>(height);
    grid.widthMask = width - 1;
    grid.heightMask = height - 1;
    grid.shift = std::countr_zero(static_cast<unsigned>(width));
    grid.usable = true;
    return grid;
  }

  // The byte offset in its image's pixels of wrappedTexel's texel for each lane at (u, v);
  // false (nothing written) when the grid is not usable.
  // Inline at each packet call: taken out of line it costs its callers more than it saves.
  [[gnu::always_inline]] static bool texelOffsetLanes(const TexelGrid& grid, Lanes u, Lanes v,
                                                      std::int32_t (&offsets)[kPacketLanes]) {
#if defined(SORREL_SSE2_LANES)
    if (!grid.usable) return false;
    const __m128i col = _mm_and_si128(
        saturatingInt32s(_mm_mul_ps(_mm_set1_ps(grid.width), reinterpret_cast<__m128>(u))),
        _mm_set1_epi32(grid.widthMask));
    const __m128i row = _mm_and_si128(
        saturatingInt32s(_mm_mul_ps(_mm_set1_ps(grid.height), reinterpret_cast<__m128>(v))),
        _mm_set1_epi32(grid.heightMask));
    // row x width + col, times 4 bytes.
    const __m128i index = _mm_add_epi32(_mm_sll_epi32(row, _mm_cvtsi32_si128(grid.shift)), col);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(offsets), _mm_slli_epi32(index, 2));
    return true;
#else
    (void)grid, (void)u, (void)v, (void)offsets;
    return false;
#endif
  }

  // wrappedTexel of the image's pixels, or of its reflection map's. Out of line: inlined into
  // gridTexel, its sides make every call pass the image's fields one by one.
  template <bool kReflection>
  [[gnu::noinline]] static const std::uint8_t* imageTexel(const VelvoImage* image, float u,
                                                          float v) {
    return kReflection ? wrappedTexel(image->reflectionPixels, image->reflectionWidth,
                                      image->reflectionHeight, u, v)
                       : wrappedTexel(image->pixels, image->width, image->height, u, v);
  }

  // wrappedTexel of the image's pixels, or of its reflection map's, by their grid: a usable one
  // wraps by masks and a shift, with no side tests and no division. Out of line: trace's walk
  // keeps its registers.
  template <bool kReflection>
  [[gnu::noinline]] static const std::uint8_t* gridTexel(const TexelGrid& grid,
                                                         const VelvoImage* image, float u,
                                                         float v) {
    if (!grid.usable) return imageTexel<kReflection>(image, u, v);
    const std::uint8_t* pixels = kReflection ? image->reflectionPixels : image->pixels;
    const std::int32_t col = saturatingCast<std::int32_t>(grid.width * u) & grid.widthMask;
    const std::int32_t row = saturatingCast<std::int32_t>(grid.height * v) & grid.heightMask;
    // Within 31 bits, as the grid is made only for such sides.
    return pixels + static_cast<std::size_t>((row << grid.shift) + col) * 4;
  }

  // The colours (as packedTexel gives them) of the four texels at texelOffsetLanes' `offsets` in
  // `pixels`, and the lanes whose texel is opaque. The offsets lie within the image in every
  // lane, so all four are read at once.
  static int opaqueTexels(const std::uint8_t* pixels, const std::int32_t (&offsets)[kPacketLanes],
                          LaneMask& colours) {
#if defined(SORREL_SSE2_LANES)
    std::uint32_t words[kPacketLanes];
    for (int lane = 0; lane < kPacketLanes; ++lane)
      std::memcpy(&words[lane], pixels + static_cast<std::size_t>(offsets[lane]), 4);
    const __m128i rgba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    colours = reinterpret_cast<LaneMask>(_mm_and_si128(rgba, _mm_set1_epi32(0xffffff)));
    return _mm_movemask_ps(_mm_castsi128_ps(
        _mm_cmpeq_epi32(_mm_srli_epi32(rgba, 24), _mm_set1_epi32(255))));
#else
    int opaque = 0;
    for (int lane = 0; lane < kPacketLanes; ++lane) {
      const std::uint8_t* texel = pixels + static_cast<std::size_t>(offsets[lane]);
      colours[lane] = static_cast<std::int32_t>(packedTexel(texel));
      if (texel[3] == 255) opaque |= 1 << lane;
    }
    return opaque;
#endif
  }

  // Whether fog at this distance is full, f = 1: then fogged() gives the fog colour whatever the
  // colour it fogs (times 0), so light there is never seen.
  bool fullyFogged(float k, float distance) const { return fogFraction(k, distance) == 1.0f; }

  // How much of the fog colour a colour at this distance takes, k being the sample's fog growth.
  float fogFraction(float k, float distance) const {
    return std::min(1.0f, k * distance / maxDistance_);
  }

  // How much faster than along the view's centre fog grows along a sample's ray.
  static float fogGrowth(const Column& column, const Row& row) {
    const float radius =
        static_cast<float>(std::sqrt(column.ndcSquared + row.ndcSquared) * kCornerScale);
    return 1.0f + kFogGrowth * radius;
  }

  // A final hit's lit texel, fogged by its distance along the (possibly bounced) ray.
  Channels hitColour(std::uint32_t lit, float k, float distance) const {
    return foggedHit(lit, fogFraction(k, distance));
  }
  Channels foggedHit(std::uint32_t lit, float f) const {
    return Channels::ofPacked(fogged(Channels::ofPacked(lit), fogChannels_, f).packed());
  }

  // The sample's colour after the layers, fogged once more by where the walk ended (an opaque hit
  // is fogged twice, as it always has been), written to its block.
  void writeFogged(std::int32_t x, std::int32_t y, Channels c, float k, float distance) const {
    const float f = fogFraction(k, distance);
    writeBlock(x, y, fogged(c, fogChannels_, f).packed());
  }

  // Colour bytes packed as packedOf packs them, written opaque over the sample's block.
  void writeBlock(std::int32_t x, std::int32_t y, std::uint32_t packedRgb) const {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const std::uint32_t word = (packedRgb & 0xffffffu) | 0xff000000u;
    std::uint8_t rgba[4];
    std::memcpy(rgba, &word, sizeof rgba);
#else
    const std::uint8_t rgba[4] = {byteOf(packedRgb, 0), byteOf(packedRgb, 1),
                                  byteOf(packedRgb, 2), 255};
#endif
    if (step_ == 1) {
      std::memcpy(output_->pixels + (y * width_ + x) * 4, rgba, sizeof rgba);
      return;
    }
    const std::int64_t xEnd = std::min<std::int64_t>(x + step_, width_);
    const std::int64_t yEnd = std::min<std::int64_t>(y + step_, height_);
    for (std::int64_t j = y; j < yEnd; ++j) {
      std::uint8_t* p = output_->pixels + (j * width_ + x) * 4;
      for (std::int64_t i = x; i < xEnd; ++i, p += 4) std::memcpy(p, rgba, sizeof rgba);
    }
  }

  const WorldView& world_;
  VelvoImage* output_;
  Vec3 origin_;
  WalkStart start_;
  float tile_ = 0.0f, invTile_ = 0.0f, aspect_ = 0.0f;
  std::int64_t width_ = 0, height_ = 0;
  Vec3 forward_, right_, up_, fog_;
  MapSize map_;
  const float* xSides_ = nullptr;
  const float* zSides_ = nullptr;
  std::vector<Column> columns_;
  // The columns' across vectors by component, for packets to load lanes from.
  std::vector<float> acrossX_, acrossY_, acrossZ_;
  // The columns' ndcSquared side by side, for the packets' fog growth to load in pairs.
  std::vector<double> columnSquares_;
  std::int64_t walkStepBound_ = 0;  // loop turns of one straight walk
  // kUpperPlaneMargin in every lane, read from here: as a constant, the packet walk builds it
  // afresh at every cell (a load and a shuffle) rather than give it a register.
  Lanes upperMarginLanes_ = Lanes{} + kUpperPlaneMargin;
  Lanes cellToleranceLanes_ = Lanes{} + kCellTolerance;  // likewise, for the quad searches
#if defined(SORREL_SSE2_LANES)
  Lanes fogGrowthLanes_ = Lanes{} + kFogGrowth;  // and for the packets' shading
#endif
  std::vector<QuadLanes> quadLanes_;             // by quad index
  std::vector<TexelGrid> texelGrids_;            // by texture index
  std::vector<TexelGrid> reflectionGrids_;       // by texture index, of the reflection maps
  std::vector<std::uint8_t> mirrorTextures_;     // by texture index: 1 where it has a mirror
  std::vector<QuadBoxFromCamera> cellQuadBoxes_;  // by the table's quad lists (quadListOf)
  std::vector<BoxLanes> cellQuadBoxLanes_;        // the same spread over the lanes
  std::uint8_t fogBytes_[3] = {0, 0, 0};
  Channels fogByteChannels_ = {}, fogChannels_ = {};  // the fog bytes, the fog colour
};

}  // namespace sorrel::raycast_internal
