// See-through layers in packets: a packet stopped at a cell with quads takes each lane's turns
// there (layering see-through texels, as the sample walk would), and the lanes' final colours
// are lit, blended under their layers and fogged together. Apart from the packet walk, which
// only stops here: what a lane shows is settled in this file, how the lanes move in that one.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "render/raycast_lane_surfaces.h"
#include "render/raycast_surfaces.h"
#include "render/raycaster.h"

namespace sorrel::raycast_internal {

// The packet has stopped on entering cell (cx, cz) because some lane may meet a quad there.
// Each active lane takes the sample loop's turns in the cell, the same tests in the same order:
// an opaque texel (no mirror) ends the lane, a see-through one adds its layer and the cell is
// tested again past it. Returns the lanes the cell shows nothing more, to walk on together; a
// lane that meets a mirror goes on alone from the cell's entry with the layers it brought (the
// loop finds this cell's again).
int Raycaster::quadCellLanes(PacketLayers& lanes, std::int32_t x, std::int32_t y, std::size_t c,
                             const Row& row, const PacketRays& p, std::int32_t cx, std::int32_t cz,
                             std::int64_t cells, int active, const LaneQuads& quads,
                             std::vector<TransparentLayer>& layers) const {
  const CellInfo& info = cell(cx, cz);
  // The packet's walk found no plane an active lane meets in this cell from its entry on; with
  // no wall and no step faces either, the cell's other tests find nothing there, nor from any
  // later start in the cell.
  const bool onlyQuads = info.wall <= 0 && (info.renderFaces[0] | info.renderFaces[1]) == 0;
  // There only the planes can hide a lane's quad: the lanes are tested together.
  const int hidden = onlyQuads ? planesHideQuads(info, sidesOf(cx, cz), p, quads) : 0;
  // When the lanes there show one quad, its texels are looked up for them all at once.
  const int shown = onlyQuads ? quads.found & ~hidden & active : 0;
  const VelvoImage* sharedImage = nullptr;
  std::int32_t offsets[kPacketLanes];
  if (shown != 0) {
    const std::int32_t quad = quads.quad[std::countr_zero(static_cast<unsigned>(shown))];
    if ((laneBits(quads.quad == quad) & shown) == shown) {
      const std::int32_t texture = world_.quads[static_cast<std::size_t>(quad)].texture;
      const VelvoImage* image = world_.textures.at(texture);
      if (image != nullptr && texelOffsetLanes(texelGrids_[static_cast<std::size_t>(texture)],
                                               quads.u, quads.v, offsets))
        sharedImage = image;
    }
  }
  int walkOn = 0, lit = 0;
  // The lit lanes' texels and distances.
  LaneMask colours = {};
  Lanes hitT = {};
  const auto light = [&](int lane, const std::uint8_t* texel, float t) {
    colours = withLane(colours, lane, static_cast<std::int32_t>(packedTexel(texel)));
    hitT = withLane(hitT, lane, t);
    lit |= 1 << lane;
  };
  // The lanes left for the general turns below, with the layers each brought.
  int general = active;
  int keptCounts[kPacketLanes];
  float keptOpacities[kPacketLanes];
  // Where only quads count, the first turn meets the shown quad or nothing, and a lane past a
  // see-through one meets nothing more unless its quad lay ahead of its entry: those turns in
  // a loop of their own, without the general turn's state.
  if (onlyQuads) {
    general = 0;
    walkOn = active & ~shown;
    const int passed =
        sharedImage != nullptr && sharedImage->reflectionPixels == nullptr
            ? passSeeThroughLanes(p, quads, sharedImage->pixels, offsets, cells, shown, lanes)
            : 0;
    walkOn |= passed;
    for (int rest = shown & ~passed; rest != 0; rest &= rest - 1) {
      const int lane = std::countr_zero(static_cast<unsigned>(rest));
      const int kept = lanes.count[lane];
      const float keptOpacity = lanes.opacity[lane];
      const bool fromShared = sharedImage != nullptr;
      const VelvoImage* image =
          fromShared ? sharedImage
                     : world_.textures.at(
                           world_.quads[static_cast<std::size_t>(quads.quad[lane])].texture);
      if (image == nullptr) {
        walkOn |= 1 << lane;
        continue;
      }
      const std::uint8_t* texel =
          fromShared ? image->pixels + static_cast<std::size_t>(offsets[lane])
                     : textureTexel(image, quads.u[lane], quads.v[lane]);
      const std::uint8_t a = texel[3];
      const float t = quads.t[lane];
      if (a == 255 && image->reflectionPixels == nullptr) {
        light(lane, texel, t);
        continue;
      }
      if (a == 255 || (a > 0 && lanes.count[lane] == kLaneLayers)) {
        Ray entered = laneRay(p, lane, cx, cz);
        handOver(x, y, c, row, entered, cells, lane, lanes, layers);
        continue;
      }
      if (a > 0) {
        const float alpha = kAlphaOf[a];
        // The search takes only t above kDirectionEpsilon: 0 + t is t.
        lanes.at[lane][lanes.count[lane]++] = {texel[0], texel[1], texel[2], alpha, t};
        lanes.opacity[lane] += (1.0f - lanes.opacity[lane]) * alpha;
      }
      // The loop's 0 + t compares as t.
      if (!(lanes.opacity[lane] < kStopOpacity && t < maxDistance_) ||
          cells + lanes.extraSteps[lane] + 2 > walkStepBound_) {
        writeLayered(x + static_cast<std::int32_t>(step_) * lane, y,
                     fogGrowth(columns_[c + static_cast<std::size_t>(lane)], row),
                     fogByteChannels_, lanes, lane, t);
        continue;
      }
      if (t >= p.tEnter[lane]) {
        walkOn |= 1 << lane;
        lanes.extraSteps[lane] += 1;
        continue;
      }
      general |= 1 << lane;
      keptCounts[lane] = kept;
      keptOpacities[lane] = keptOpacity;
    }
  }
  for (int rest = general; rest != 0; rest &= rest - 1) {
    const int lane = std::countr_zero(static_cast<unsigned>(rest));
    const int kept = onlyQuads ? keptCounts[lane] : lanes.count[lane];
    const float keptOpacity = onlyQuads ? keptOpacities[lane] : lanes.opacity[lane];
    // A quads-only lane takes its second turn from its quad.
    float tEnter = onlyQuads ? quads.t[lane] : p.tEnter[lane];
    // The lane as the sample loop's ray, made when a test or the hand-over needs it; tEnter is
    // its entry.
    std::optional<Ray> r;
    const auto rayFrom = [&](float entry) -> Ray& {
      if (!r) r.emplace(laneRay(p, lane, cx, cz));
      r->tEnter = entry;
      return *r;
    };
    const float tExit = std::min(p.tMaxX[lane], p.tMaxZ[lane]);
    bool ignore[4] = {false, false, false, false};
    std::uint8_t rejected = 0;
    Hit hit;
    // Loop turns in this cell beyond the first; the packet's walk has checked the first may be
    // taken.
    std::int64_t turns = 0;
    // The first turn's quad pass comes from the lanes' search: its quad unless hidden, else
    // the rest of the cell's tests (findHit told to skip the quads). A lane of a quads-only
    // cell comes here for its second turn, past its quad.
    bool found;
    if (onlyQuads) {
      ignore[kQuads] = true;
      turns = 1;
      found = findHit(rayFrom(tEnter), tExit, info, ignore, rejected, true, hit);
    } else if ((quads.found & (1 << lane)) != 0 &&
               !quadHidden(rayFrom(tEnter), tExit, info, kNoIgnore, quads.t[lane])) {
      hit.surface = Surface::kQuad;
      hit.blindFace = 0;
      hit.quad = quads.quad[lane];
      hit.t = quads.t[lane];
      hit.u = quads.u[lane];
      hit.v = quads.v[lane];
      found = true;
    } else {
      const bool skipQuads[4] = {true, false, false, false};
      found = findHit(rayFrom(tEnter), tExit, info, skipQuads, 0, true, hit);
    }
    for (;; found = onlyQuads && !ignore[kWalls] && !ignore[kUpper] && !ignore[kLower] &&
                    tEnter >= p.tEnter[lane]
                        ? false
                        : findHit(rayFrom(tEnter), tExit, info, ignore, rejected, true, hit)) {
      if (!found) {
        walkOn |= 1 << lane;
        break;
      }
      const VelvoImage* image = world_.textures.at(textureIndexOf(hit));
      if (image == nullptr) {
        walkOn |= 1 << lane;
        break;
      }
      const std::uint8_t* texel = textureTexel(image, hit.u, hit.v);
      const std::uint8_t a = texel[3];
      if (a == 255 && image->reflectionPixels == nullptr) {
        light(lane, texel, hit.t);
        break;
      }
      if (a == 255 || (a > 0 && lanes.count[lane] == kLaneLayers)) {
        lanes.count[lane] = kept;
        lanes.opacity[lane] = keptOpacity;
        handOver(x, y, c, row, rayFrom(p.tEnter[lane]), cells, lane, lanes, layers);
        break;
      }
      if (a > 0) {
        const float alpha = kAlphaOf[a];
        lanes.at[lane][lanes.count[lane]++] = {texel[0], texel[1], texel[2], alpha, 0.0f + hit.t};
        lanes.opacity[lane] += (1.0f - lanes.opacity[lane]) * alpha;
      }
      ignore[familyOf(hit.surface)] = true;
      rejected |= hit.blindFace;
      tEnter = hit.t;
      // The loop's own tests ahead of its next turn.
      if (!(lanes.opacity[lane] < kStopOpacity && 0.0f + tEnter < maxDistance_) ||
          cells + lanes.extraSteps[lane] + turns + 2 > walkStepBound_) {
        writeLayered(x + static_cast<std::int32_t>(step_) * lane, y,
                     fogGrowth(columns_[c + static_cast<std::size_t>(lane)], row),
                     fogByteChannels_, lanes, lane, tEnter);
        break;
      }
      ++turns;
    }
    if ((walkOn & (1 << lane)) != 0) lanes.extraSteps[lane] += turns;
  }
  if (lit != 0) {
    // Opaque texels end their lanes, lit as the loop lights its final hit.
    const Vec3 o = start_.o;
    lightAndShade(x, y, c, row, colours, o.x + p.dx * hitT, o.y + p.dy * hitT, o.z + p.dz * hitT,
                  hitT, lit, lanes);
  }
  return walkOn;
}

// The common first turn of quadCellLanes' quads-only cells, for the `shown` lanes together:
// a lane whose texel (at `offsets` in `pixels`) is see-through, with room left for its layer,
// that stays under the stop opacity and whose quad lies past its entry takes its layer and walks
// on, while no lane's walk nears the step bound. Returns those lanes; the others are
// untouched, for the turn lane by lane. The same float steps per lane.
inline int Raycaster::passSeeThroughLanes(const PacketRays& p, const LaneQuads& quads,
                                          const std::uint8_t* pixels,
                                          const std::int32_t (&offsets)[kPacketLanes],
                                          std::int64_t cells, int shown,
                                          PacketLayers& lanes) const {
  std::uint32_t words[kPacketLanes];
  for (int lane = 0; lane < kPacketLanes; ++lane)
    std::memcpy(&words[lane], pixels + static_cast<std::size_t>(offsets[lane]), 4);
  // Built lane by lane: one load of the four words just stored would wait for the stores.
  const LaneMask alphaByte = {static_cast<std::int32_t>(alphaOfTexelWord(words[0])),
                              static_cast<std::int32_t>(alphaOfTexelWord(words[1])),
                              static_cast<std::int32_t>(alphaOfTexelWord(words[2])),
                              static_cast<std::int32_t>(alphaOfTexelWord(words[3]))};
  // Counts and opacities are stored whole below, so the next cell's loads find them at once.
  LaneMask counts;
  std::memcpy(&counts, lanes.count, sizeof counts);
  Lanes opacity;
  std::memcpy(&opacity, lanes.opacity, sizeof opacity);
  const Lanes alpha = {kAlphaOf[alphaOfTexelWord(words[0])], kAlphaOf[alphaOfTexelWord(words[1])],
                       kAlphaOf[alphaOfTexelWord(words[2])], kAlphaOf[alphaOfTexelWord(words[3])]};
  const Lanes grown = opacity + (1.0f - opacity) * alpha;
  // cells + extraSteps + 2 > walkStepBound_ for no lane, tested for all four at once (a lane
  // out of the packet only makes the test stricter).
  const std::int64_t most =
      std::max(std::max(lanes.extraSteps[0], lanes.extraSteps[1]),
               std::max(lanes.extraSteps[2], lanes.extraSteps[3]));
  if (cells + most + 2 > walkStepBound_) return 0;
  const LaneMask go = laneMaskOf(shown) && alphaByte > 0 && alphaByte < 255 &&
                      counts != kLaneLayers && grown < kStopOpacity &&
                      quads.t < maxDistance_ && quads.t >= p.tEnter;
  const int passed = laneBits(go);
  // Loaded once: the layers' stores might otherwise change quads.t, to be read again per lane.
  const Lanes distances = quads.t;
  const auto pass = [&](int lane) {
    TransparentLayer& layer = lanes.at[lane][counts[lane]];
    // r, g, b in one store with the texel's alpha byte in the padding after them.
    std::memcpy(&layer, &words[lane], 4);
    static_assert(offsetof(TransparentLayer, alpha) == 4);
    layer.alpha = alpha[lane];
    // The search takes only t above kDirectionEpsilon: 0 + t is t.
    layer.distance = distances[lane];
    lanes.extraSteps[lane] += 1;
  };
  // Mostly all four pass: then lane by lane in straight code, not a loop over the set bits.
  if (passed == kAllLanes) {
    pass(0), pass(1), pass(2), pass(3);
  } else {
    for (int rest = passed; rest != 0; rest &= rest - 1)
      pass(std::countr_zero(static_cast<unsigned>(rest)));
  }
  // go is -1 in the passing lanes: their counts grow by one, their opacities are the grown.
  const LaneMask grownCounts = counts - go;
  std::memcpy(lanes.count, &grownCounts, sizeof grownCounts);
  const Lanes grownOpacity = pick(go, grown, opacity);
  std::memcpy(lanes.opacity, &grownOpacity, sizeof grownOpacity);
  return passed;
}

// A lane's colour under its layers, nearest last as the loop blends them, written fogged by
// where its walk ended; k is the lane's fog growth.
inline void Raycaster::writeLayered(std::int32_t x, std::int32_t y, float k, Channels colour,
                                    const PacketLayers& lanes, int lane, float end) const {
  writeFogged(x, y, underLayers(colour, lanes.at[lane], lanes.count[lane], k), k, 0.0f + end);
}

// The opaque final hits of a packet's lanes in `done`, each its texel's colour (as packedTexel
// gives it) under its light (lanes of its channels, as lightAt4 gives it) at its distance t,
// written as hitColour then writeLayered write them. With SSE2 the four lanes take each
// channel's float steps together, in the scalar order; a lane under layers blends them alone.
// Colours, light and t come in registers: lanes stored one at a time and loaded whole would
// make the load wait for the stores.
void Raycaster::shadeLanes(std::int32_t x, std::int32_t y, std::size_t c, const Row& row,
                           LaneMask colours, Lanes lightRed, Lanes lightGreen, Lanes lightBlue,
                           Lanes t, int done, const PacketLayers& lanes) const {
#if defined(SORREL_SSE2_LANES)
  const __m128 lightR = reinterpret_cast<__m128>(lightRed);
  const __m128 lightG = reinterpret_cast<__m128>(lightGreen);
  const __m128 lightB = reinterpret_cast<__m128>(lightBlue);
  // fogGrowth of each lane, rooted in double as there.
  const __m128d rowSquared = _mm_set1_pd(row.ndcSquared);
  const __m128d scale = _mm_set1_pd(kCornerScale);
  const double* squares = columnSquares_.data() + c;
  const __m128d near =
      _mm_mul_pd(_mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(squares), rowSquared)), scale);
  const __m128d far =
      _mm_mul_pd(_mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(squares + 2), rowSquared)), scale);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 k =
      _mm_add_ps(one, _mm_mul_ps(reinterpret_cast<__m128>(fogGrowthLanes_),
                                 _mm_movelh_ps(_mm_cvtpd_ps(near), _mm_cvtpd_ps(far))));
  const __m128i counts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.count));
  const int layered =
      ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(counts, _mm_setzero_si128()))) & done;
  const __m128i packed = reinterpret_cast<__m128i>(colours);
  const __m128i byteMask = _mm_set1_epi32(0xff);
  const __m128 texelR = _mm_cvtepi32_ps(_mm_and_si128(packed, byteMask));
  const __m128 texelG = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(packed, 8), byteMask));
  const __m128 texelB = _mm_cvtepi32_ps(_mm_srli_epi32(packed, 16));
  const __m128 litR = byteLanes(_mm_mul_ps(texelR, lightR));
  const __m128 litG = byteLanes(_mm_mul_ps(texelG, lightG));
  const __m128 litB = byteLanes(_mm_mul_ps(texelB, lightB));
  // hitColour's fog and writeFogged's take the same fraction: both fog by 0 + t.
  const __m128 distance = _mm_add_ps(_mm_setzero_ps(), reinterpret_cast<__m128>(t));
  const __m128 f =
      _mm_min_ps(_mm_div_ps(_mm_mul_ps(k, distance), _mm_set1_ps(maxDistance_)), one);
  const __m128 keep = _mm_sub_ps(one, f);
  // The fog colour's channels spread from the one register that holds them.
  const __m128 fog = fogChannels_.v;
  const __m128 fogR = _mm_mul_ps(_mm_shuffle_ps(fog, fog, _MM_SHUFFLE(0, 0, 0, 0)), f);
  const __m128 fogG = _mm_mul_ps(_mm_shuffle_ps(fog, fog, _MM_SHUFFLE(1, 1, 1, 1)), f);
  const __m128 fogB = _mm_mul_ps(_mm_shuffle_ps(fog, fog, _MM_SHUFFLE(2, 2, 2, 2)), f);
  __m128 shownR = byteLanes(_mm_add_ps(_mm_mul_ps(litR, keep), fogR));
  __m128 shownG = byteLanes(_mm_add_ps(_mm_mul_ps(litG, keep), fogG));
  __m128 shownB = byteLanes(_mm_add_ps(_mm_mul_ps(litB, keep), fogB));
  if (layered != 0) underLayerLanes(lanes, layered, k, shownR, shownG, shownB);
  const __m128i outR = byteInts(_mm_add_ps(_mm_mul_ps(shownR, keep), fogR));
  const __m128i outG = byteInts(_mm_add_ps(_mm_mul_ps(shownG, keep), fogG));
  const __m128i outB = byteInts(_mm_add_ps(_mm_mul_ps(shownB, keep), fogB));
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
  const __m128i out = _mm_or_si128(_mm_or_si128(outR, _mm_slli_epi32(outG, 8)),
                                   _mm_or_si128(_mm_slli_epi32(outB, 16), opaque));
  if (done == kAllLanes && step_ == 1) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output_->pixels + (y * width_ + x) * 4), out);
    return;
  }
  alignas(16) std::uint32_t words[kPacketLanes];
  _mm_store_si128(reinterpret_cast<__m128i*>(words), out);
  for (int lane = 0; lane < kPacketLanes; ++lane) {
    if ((done & (1 << lane)) != 0)
      writeBlock(x + static_cast<std::int32_t>(step_) * lane, y, words[lane]);
  }
#else
  for (int lane = 0; lane < kPacketLanes; ++lane) {
    if ((done & (1 << lane)) == 0) continue;
    const float k = fogGrowth(columns_[c + static_cast<std::size_t>(lane)], row);
    writeLayered(x + static_cast<std::int32_t>(step_) * lane, y, k,
                 hitColour(litColour(static_cast<std::uint32_t>(colours[lane]),
                                     {lightRed[lane], lightGreen[lane], lightBlue[lane]}),
                           k, 0.0f + t[lane]),
                 lanes, lane, t[lane]);
  }
#endif
}

// underLayers of the lanes in `layered` together, k their fog growth: each channel takes its
// float steps in lanes, in the scalar order. Layer i of every lane that has one, the farthest
// first; a lane without one takes alpha 0, which gives its colour back unchanged (whole bytes,
// times 1, plus 0).
#if defined(SORREL_SSE2_LANES)
inline void Raycaster::underLayerLanes(const PacketLayers& lanes, int layered, __m128 k,
                                       __m128& red, __m128& green, __m128& blue) const {
  // Each lane's layer count, 0 for a lane not in `layered`.
  const __m128i bits = _mm_setr_epi32(1, 2, 4, 8);
  const __m128i in = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(layered), bits), bits);
  alignas(16) int counts[kPacketLanes];
  _mm_store_si128(reinterpret_cast<__m128i*>(counts),
                  _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.count)),
                                in));
  const int most = std::max(std::max(counts[0], counts[1]), std::max(counts[2], counts[3]));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 maxDistance = _mm_set1_ps(maxDistance_);
  static_assert(sizeof(TransparentLayer) == 12 && offsetof(TransparentLayer, alpha) == 4 &&
                offsetof(TransparentLayer, distance) == 8);
  const __m128i byteMask = _mm_set1_epi32(0xff);
  for (int i = most; i-- > 0;) {
    // Each lane's layer as (colour bytes, alpha, distance, 0), turned into three columns.
    __m128 rows[kPacketLanes];
    for (int lane = 0; lane < kPacketLanes; ++lane) {
      if (counts[lane] <= i) {
        rows[lane] = _mm_setzero_ps();
        continue;
      }
      // Colour bytes and alpha in the low half, the distance above it: the layer's 12 bytes.
      const TransparentLayer& layer = lanes.at[lane][i];
      rows[lane] = _mm_movelh_ps(
          _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&layer))),
          _mm_load_ss(&layer.distance));
    }
    const __m128 w01a01 = _mm_unpacklo_ps(rows[0], rows[1]);
    const __m128 w23a23 = _mm_unpacklo_ps(rows[2], rows[3]);
    const __m128 d01 = _mm_unpackhi_ps(rows[0], rows[1]);
    const __m128 d23 = _mm_unpackhi_ps(rows[2], rows[3]);
    const __m128i words = _mm_castps_si128(_mm_movelh_ps(w01a01, w23a23));
    const __m128 a = _mm_movehl_ps(w23a23, w01a01);
    const __m128 distance = _mm_movelh_ps(d01, d23);
    const __m128 f = _mm_min_ps(_mm_div_ps(_mm_mul_ps(distance, k), maxDistance), one);
    const __m128 keep = _mm_sub_ps(one, f);
    const __m128 behind = _mm_sub_ps(one, a);
    // The layer's colour fogged by its own distance, then blended over what lies behind it.
    const auto blend = [&](__m128 shown, int shift, float fog) {
      const __m128 own =
          _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(words, shift), byteMask));
      const __m128 lc =
          byteLanes(_mm_add_ps(_mm_mul_ps(own, keep), _mm_mul_ps(_mm_set1_ps(fog), f)));
      return byteLanes(_mm_add_ps(_mm_mul_ps(lc, a), _mm_mul_ps(shown, behind)));
    };
    red = blend(red, 0, fog_.x);
    green = blend(green, 8, fog_.y);
    blue = blend(blue, 16, fog_.z);
  }
}
#endif

}  // namespace sorrel::raycast_internal
