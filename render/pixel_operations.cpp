// In-place image operations: dither, ASCII art, mirror, colour processors, skew, gap fill,
// bilinear enlargement, crop and blit.
#include "render/pixel_operations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "common/saturating.h"
#include "render/band_runner.h"
#include "render/renderer_settings.h"

namespace sorrel {
namespace {

// Darkest first: 40 levels of ink for the ASCII printer.
constexpr char kAsciiGradient[] = " .`\",;li~_?]}1(|/fjxuczYJCQOmwpbka*MW8B$";
constexpr std::int32_t kAsciiGradientLevels = 40;
// Ties the level count to the string plus its terminator, so neither can change alone; the 39.0 in
// asciiArtText is that count less one.
static_assert(sizeof(kAsciiGradient) == kAsciiGradientLevels + 1);
// A character cell is half again as tall as it is wide.
constexpr double kCharacterAspect = 1.5;

// Dither noise: a multiplicative hash of the position, then one step of a linear congruential
// generator, so the pattern depends only on where a pixel is.
constexpr std::uint32_t kDitherHashX = 92837111u;
constexpr std::uint32_t kDitherHashY = 689287499u;
constexpr std::uint32_t kDitherLcgMultiplier = 1664525u;
constexpr std::uint32_t kDitherLcgIncrement = 1013904223u;

// Below this many pixels a blit costs less than starting threads.
constexpr std::int64_t kBlitThreadThreshold = 180000;
// Rotations within this much of a whole turn count as none, so the copy path is taken.
constexpr float kUnrotatedTolerance = 1e-5f;
constexpr float kUnrotatedHigh = 359.999f;
constexpr float kFullTurn = 360.0f;
// Degrees to radians as the engine has always rounded it.
constexpr float kBlitDegreesToRadians = 0.017453292f;

// Below this a skew triangle counts as degenerate.
constexpr float kSkewMinArea = 1e-5f;

// Sides are widened to size_t before multiplying, so two int32 sides cannot overflow the product;
// callers pass non-negative sides.
std::size_t byteCount(std::int64_t width, std::int64_t height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

bool hasPixels(const VelvoImage* image) {
  return image != nullptr && image->pixels != nullptr && image->width > 0 && image->height > 0;
}

std::uint8_t* pixelAt(const VelvoImage* image, std::int64_t x, std::int64_t y) {
  // No bounds check: every caller here clamps or tests its coordinates first, and the int64
  // product keeps y * width from overflowing.
  return image->pixels + (y * image->width + x) * 4;
}

// Installs a new pixel buffer of the given size; the record itself never moves.
void replacePixels(VelvoImage* image, std::unique_ptr<std::uint8_t[]> pixels, std::int32_t width,
                   std::int32_t height) {
  // The old buffer is deleted before the new pointer is stored; the record's address stays the
  // same, so its entry in the live-image set still holds.
  delete[] image->pixels;
  image->pixels = pixels.release();
  image->width = width;
  image->height = height;
}

std::uint8_t unitToByte(float v) {
  // Clamped before scaling, so 1.2 becomes 255 and -0.3 becomes 0.
  const float clamped = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  return saturatingCast<std::uint8_t>(clamped * 255.0f);
}

// Runs work over `rows` on the calling thread when one thread is asked for, else in bands.
template <typename Work>
void runBandsOrHere(std::int32_t rows, std::int32_t threads, BandCut cut, EmptyBands empty,
                    bool hereWhenOne, const Work& work) {
  // With hereWhenOne, a request for one thread or fewer runs every row on the calling thread;
  // runRowBands would start a worker even for a single band.
  if (threads <= 1 && hereWhenOne) {
    work(0, rows);
    return;
  }
  runRowBands(rows, threads, cut, empty, work);
}

// A private copy of an image's pixels, for operations that read and write one image.
struct PixelCopy {
  VelvoImage record;
  std::unique_ptr<std::uint8_t[]> bytes;
  // The copied record keeps the source's sides; its pixels point at the private copy and its
  // reflection buffer is cleared, so nothing done through the copy reaches the source's buffers.
  explicit PixelCopy(const VelvoImage* source) : record(*source) {
    const std::size_t n = byteCount(source->width, source->height);
    bytes.reset(new std::uint8_t[n]);
    std::memcpy(bytes.get(), source->pixels, n);
    record.pixels = bytes.get();
    record.reflectionPixels = nullptr;
  }
  // The record's pointer is cleared in the destructor body, before the members are destroyed;
  // bytes then frees the buffer.
  ~PixelCopy() { record.pixels = nullptr; }
};

}  // namespace

float greyValue(float r, float g, float b) {
  // Each channel is weighted by the product of two renderer settings and the sum is divided by 3;
  // with every weight 1 this is the plain mean. The scale is the caller's: asciiArtText passes
  // bytes, processVelvoImagePixels passes 0-1 values.
  return ((r * gred1) * gred2 + (g * ggreen1) * ggreen2 + (b * gblue1) * gblue2) / 3.0f;
}

bool ditherImage(VelvoImage* image, std::int32_t amount, bool upscale,
                 std::int32_t allowedThreads) {
  if (image == nullptr) return false;
  // Upscaling comes before the noise and needs pixels (false without them); a call without upscale
  // returns true untouched when there are no pixels or amount is below 1.
  if (upscale) {
    if (!hasPixels(image)) return false;
    const std::int64_t newWidth = std::int64_t{image->width} * 2;
    const std::int64_t newHeight = std::int64_t{image->height} * 2;
    if (newWidth > std::numeric_limits<std::int32_t>::max() ||
        newHeight > std::numeric_limits<std::int32_t>::max()) {
      return false;
    }
    std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[byteCount(newWidth, newHeight)]);
    for (std::int64_t y = 0; y < newHeight; ++y) {
      for (std::int64_t x = 0; x < newWidth; ++x) {
        // Each target pixel copies source (x / 2, y / 2), so every source pixel becomes a 2 x 2
        // block.
        std::memcpy(bigger.get() + (y * newWidth + x) * 4, pixelAt(image, x / 2, y / 2), 4);
      }
    }
    replacePixels(image, std::move(bigger), static_cast<std::int32_t>(newWidth),
                  static_cast<std::int32_t>(newHeight));
  }
  if (amount < 1 || !hasPixels(image)) return true;

  // 2 x amount + 1 reaches 2^32 - 1 at most, so it fits unsigned.
  const std::uint32_t modulus = 2u * static_cast<std::uint32_t>(amount) + 1u;
  const std::int32_t height = image->height;
  const std::int32_t width = image->width;
  // Threads are capped by the height; allowedThreads of 0 or less means one, still run as a band
  // on a worker thread.
  std::int32_t threads = allowedThreads > 0 ? std::min(allowedThreads, height) : 1;
  threads = std::max(threads, 1);
  runRowBands(height, threads, BandCut::kCeiling, EmptyBands::kGetThread,
              [&](std::int32_t start, std::int32_t end) {
                for (std::int32_t y = start; y < end; ++y) {
                  for (std::int32_t x = 0; x < width; ++x) {
                    // The noise depends only on x, y and amount, never on the band, so the result
                    // is the same for any thread count; the uint32 products wrap.
                    const std::uint32_t h = ((static_cast<std::uint32_t>(x) * kDitherHashX) ^
                                             (static_cast<std::uint32_t>(y) * kDitherHashY)) *
                                                kDitherLcgMultiplier +
                                            kDitherLcgIncrement;
                    // h % modulus lies in [0, 2 * amount], so the noise lies in [-amount, amount]:
                    // amount 3 gives modulus 7 and noise -3 to 3. The same noise goes into all
                    // four channels, alpha included, each clamped to a byte.
                    const std::int64_t noise = std::int64_t{h % modulus} - amount;
                    std::uint8_t* p = pixelAt(image, x, y);
                    for (int c = 0; c < 4; ++c) {
                      p[c] =
                          static_cast<std::uint8_t>(std::clamp<std::int64_t>(p[c] + noise, 0, 255));
                    }
                  }
                }
              });
  return true;
}

bool asciiArtText(const VelvoImage* image, std::int32_t width, std::int32_t height,
                  std::string& out) {
  out.clear();
  if (!hasPixels(image) || width <= 0 || height <= 0) return false;
  // The text area is width columns by height rows of 1.5 units each; the image is scaled to fit
  // and centred. A 100 x 50 image in 40 x 10 characters gives th 15, scale 0.3, dw 30, dh 15, ox
  // 5, oy 0, so columns 0-4 and 35-39 stay blank.
  const double tw = width;
  const double th = height * kCharacterAspect;
  const double scale = std::min(tw / image->width, th / image->height);
  const double dw = scale * image->width;
  const double dh = scale * image->height;
  const double ox = (tw - dw) / 2;
  const double oy = (th - dh) / 2;
  for (std::int32_t r = 0; r < height; ++r) {
    for (std::int32_t c = 0; c < width; ++c) {
      const double px = c + 0.5;
      const double py = r * kCharacterAspect + 0.75;
      if (!(ox <= px && px < ox + dw && oy <= py && py < oy + dh)) {
        out.push_back(' ');
        continue;
      }
      // The cell-centre sample point is mapped back to image pixels, clamped to the image and
      // rounded to the nearest pixel.
      const double sx = std::clamp((px - ox) / scale, 0.0, double(image->width - 1));
      const double sy = std::clamp((py - oy) / scale, 0.0, double(image->height - 1));
      const std::uint8_t* p = pixelAt(image, saturatingCast<std::int32_t>(std::round(sx)),
                                      saturatingCast<std::int32_t>(std::round(sy)));
      const float grey = greyValue(p[0], p[1], p[2]);
      // Grey on a 0-255 scale maps to one of 40 levels, rounded; the clamp holds when the grey
      // weights push it outside that range.
      const std::int32_t level = std::clamp(
          saturatingCast<std::int32_t>((grey * 39.0) / 255.0 + 0.5), 0, kAsciiGradientLevels - 1);
      out.push_back(kAsciiGradient[level]);
    }
    // Every row ends in a newline, so the text has height lines of width characters each.
    out.push_back('\n');
  }
  return true;
}

void printAsciiArt(const VelvoImage* image, std::int32_t width, std::int32_t height) {
  std::string text;
  if (!asciiArtText(image, width, height, text)) {
    std::cerr << "Invalid input parameters." << std::endl;
    return;
  }
  std::cout << text << std::flush;
}

void mirrorVelvoImage(VelvoImage* image, bool horizontal) {
  if (!hasPixels(image)) return;
  const std::int64_t width = image->width;
  const std::int64_t height = image->height;
  if (horizontal) {
    for (std::int64_t y = 0; y < height; ++y) {
      // l and r move inward and stop when they meet, so the middle column of an odd width stays
      // put.
      for (std::int64_t l = 0, r = width - 1; l < r; ++l, --r) {
        std::swap_ranges(pixelAt(image, l, y), pixelAt(image, l, y) + 4, pixelAt(image, r, y));
      }
    }
    return;
  }
  // Whole rows are swapped pairwise for the first height / 2 rows; an odd height leaves its middle
  // row in place.
  for (std::int64_t y = 0; y < height / 2; ++y) {
    std::swap_ranges(pixelAt(image, 0, y), pixelAt(image, 0, y) + width * 4,
                     pixelAt(image, 0, height - 1 - y));
  }
}

void processVelvoImagePixels(VelvoImage* image, std::int32_t mode, float r, float g, float b,
                             float /*a*/) {
  if (!hasPixels(image)) {
    std::cerr << "Invalid image\n" << std::flush;
    return;
  }
  // Modes outside 1 to 8 leave the image untouched; within them every pixel is decoded to 0-1,
  // changed and re-encoded through unitToByte, so values past 1 (as mode 8 can give) are clamped.
  if (mode < 1 || mode > 8) return;
  const std::size_t count = byteCount(image->width, image->height) / 4;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = image->pixels + i * 4;
    float R = p[0] / 255.0f;
    float G = p[1] / 255.0f;
    float B = p[2] / 255.0f;
    float A = p[3] / 255.0f;
    switch (mode) {
      // Modes 1 and 2 skip fully transparent pixels: 1 sets all three channels to the grey, 2
      // moves each halfway toward it.
      case 1:
        if (A > 0) R = G = B = greyValue(R, G, B);
        break;
      case 2:
        if (A > 0) {
          const float q = greyValue(R, G, B);
          R = (R + q) / 2;
          G = (G + q) / 2;
          B = (B + q) / 2;
        }
        break;
      case 3:
        // Mode 3 leaves a black image whose alpha is the inverse of the old one.
        A = 1 - A;
        R = G = B = 0;
        break;
      case 4:
        R = 1 - R;
        G = 1 - G;
        B = 1 - B;
        break;
      case 5:
        // Mode 5 sets every pixel's colour to r, g, b on the 0-1 scale and keeps alpha.
        R = r;
        G = g;
        B = b;
        break;
      case 6:
        A = 1;
        break;
      case 7:
        // Mode 7 gives fully transparent pixels the colour r, g, b, then makes every pixel opaque.
        if (A == 0) {
          R = r;
          G = g;
          B = b;
        }
        A = 1;
        break;
      case 8:
        // Mode 8 divides alpha out of partly transparent pixels: R 0.25 at A 0.5 becomes 0.5.
        if (A > 0 && A < 1) {
          R /= A;
          G /= A;
          B /= A;
        }
        break;
      default:
        break;
    }
    p[0] = unitToByte(R);
    p[1] = unitToByte(G);
    p[2] = unitToByte(B);
    p[3] = unitToByte(A);
  }
}

void skewImage(std::int32_t ltx, std::int32_t lty, std::int32_t rtx, std::int32_t rty,
               std::int32_t lbx, std::int32_t lby, std::int32_t rbx, std::int32_t rby,
               const VelvoImage* input, VelvoImage* output, std::int32_t allowedThreads) {
  if (!hasPixels(input) || !hasPixels(output)) return;
  const float lx = static_cast<float>(ltx), ly = static_cast<float>(lty);
  const float tx = static_cast<float>(rtx), ty = static_cast<float>(rty);
  const float bx = static_cast<float>(lbx), by = static_cast<float>(lby);
  const float qx = static_cast<float>(rbx), qy = static_cast<float>(rby);
  // The quad is split into triangles (lt, rt, lb) and (rt, rb, lb), whose signed areas follow the
  // corner winding. A triangle below the minimum area gets a zero inverse and is skipped; with
  // both below it nothing is drawn.
  const float area1 = edgeFunction(lx, ly, tx, ty, bx, by);
  const float area2 = edgeFunction(tx, ty, qx, qy, bx, by);
  if (std::fabs(area1) < kSkewMinArea && std::fabs(area2) < kSkewMinArea) return;
  const float inv1 = std::fabs(area1) < kSkewMinArea ? 0.0f : 1.0f / area1;
  const float inv2 = std::fabs(area2) < kSkewMinArea ? 0.0f : 1.0f / area2;

  // Bands write the output while reading the input: one image as both would race.
  std::unique_ptr<PixelCopy> copy;
  if (input == output) {
    copy = std::make_unique<PixelCopy>(input);
    input = &copy->record;
  }
  const std::int32_t inW = input->width;
  const std::int32_t inH = input->height;
  const float wMax = static_cast<float>(inW - 1);
  const float hMax = static_cast<float>(inH - 1);
  const std::int32_t outW = output->width;
  auto copyFrom = [&](float sx, float sy, std::uint8_t* dst) {
    const std::int32_t ix = std::clamp(saturatingCast<std::int32_t>(std::round(sx)), 0, inW - 1);
    const std::int32_t iy = std::clamp(saturatingCast<std::int32_t>(std::round(sy)), 0, inH - 1);
    std::memcpy(dst, pixelAt(input, ix, iy), 4);
  };
  // threads is at least 1; there is no calling-thread shortcut here, so even one band runs on a
  // worker thread.
  const std::int32_t threads = std::max(1, std::min(allowedThreads, output->height));
  runRowBands(output->height, threads, BandCut::kCeiling, EmptyBands::kSkip,
              [&](std::int32_t start, std::int32_t end) {
                for (std::int32_t y = start; y < end; ++y) {
                  const float py = static_cast<float>(y);
                  for (std::int32_t x = 0; x < outW; ++x) {
                    const float px = static_cast<float>(x);
                    std::uint8_t* dst = pixelAt(output, x, y);
                    if (inv1 != 0.0f) {
                      // Dividing by the signed area makes u, v, w the weights of lt, rt and lb for
                      // either winding, all non-negative only inside; the source point (v * wMax,
                      // w * hMax) sends lt to (0, 0), rt to (wMax, 0) and lb to (0, hMax).
                      const float u = edgeFunction(px, py, tx, ty, bx, by) * inv1;
                      const float v = edgeFunction(lx, ly, px, py, bx, by) * inv1;
                      const float w = 1.0f - u - v;
                      if (u >= 0 && v >= 0 && w >= 0) {
                        copyFrom(v * wMax, w * hMax, dst);
                        continue;
                      }
                    }
                    if (inv2 != 0.0f) {
                      // Here u, v, w weigh rt, rb and lb; x = (u + v) * wMax and y = (v + w) *
                      // hMax send rt to (wMax, 0), rb to (wMax, hMax) and lb to (0, hMax). Pixels
                      // outside both triangles keep their old value.
                      const float u = edgeFunction(px, py, qx, qy, bx, by) * inv2;
                      const float v = edgeFunction(tx, ty, px, py, bx, by) * inv2;
                      const float w = 1.0f - u - v;
                      if (u >= 0 && v >= 0 && w >= 0) {
                        copyFrom(u * wMax + v * wMax, v * hMax + w * hMax, dst);
                      }
                    }
                  }
                }
              });
}

void bilinearInPlace(VelvoImage* image, std::int32_t step, std::int32_t allowedThreads) {
  // Pixels with x and y both multiples of step are anchors and stay; every other pixel is
  // interpolated from the four anchors around it. Only anchors are read and they are never
  // written, so bands working in place never read each other's output; step 1 changes nothing.
  if (!hasPixels(image) || step < 1 || allowedThreads < 1) return;
  const std::int64_t width = image->width;
  const std::int64_t height = image->height;
  const std::int32_t threads = std::min(allowedThreads, hardwareThreads());
  runBandsOrHere(image->height, threads, BandCut::kBalanced, EmptyBands::kSkip, true,
                 [&](std::int32_t start, std::int32_t end) {
                   for (std::int64_t y = start; y < end; ++y) {
                     const std::int64_t y0 = (y / step) * step;
                     std::int64_t y1 = y0 + step;
                     // Past the last anchor the next one would lie outside the image, so y1 falls
                     // back to y0 and fy to 0.
                     if (y1 >= height) y1 = y0;
                     const float fy =
                         y1 == y0 ? 0.0f : static_cast<float>(y - y0) / static_cast<float>(y1 - y0);
                     for (std::int64_t x = 0; x < width; ++x) {
                       if (x % step == 0 && y % step == 0) continue;
                       const std::int64_t x0 = (x / step) * step;
                       // With step 4 and width 10, x 5 has x0 4, x1 8 and fx 0.25; x 9 has x0 8
                       // and x1 12, which is out, so x1 becomes 8, fx 0, and the last anchor
                       // column is copied.
                       std::int64_t x1 = x0 + step;
                       if (x1 >= width) x1 = x0;
                       const float fx =
                           x1 == x0 ? 0.0f
                                    : static_cast<float>(x - x0) / static_cast<float>(x1 - x0);
                       const std::uint8_t* p00 = pixelAt(image, x0, y0);
                       const std::uint8_t* p10 = pixelAt(image, x1, y0);
                       const std::uint8_t* p01 = pixelAt(image, x0, y1);
                       const std::uint8_t* p11 = pixelAt(image, x1, y1);
                       std::uint8_t* dst = pixelAt(image, x, y);
                       for (int c = 0; c < 4; ++c) {
                         const float top = (1.0f - fx) * p00[c] + p10[c] * fx;
                         const float bottom = (1.0f - fx) * p01[c] + p11[c] * fx;
                         const float value = (1.0f - fy) * top + bottom * fy;
                         dst[c] = saturatingCast<std::uint8_t>(std::round(value));
                       }
                     }
                   }
                 });
}

void upscaleVelvoImage(VelvoImage* image, float factor, std::int32_t allowedThreads) {
  // The negated tests also reject a NaN factor, and an infinite one through the side check below;
  // a factor of 1 or less leaves the image as it is.
  if (!(factor > 1.0f) || !hasPixels(image)) return;
  const float scaledWidth = static_cast<float>(image->width) * factor;
  const float scaledHeight = static_cast<float>(image->height) * factor;
  // A side past the int32 range cannot be held by the record.
  constexpr float kSideLimit = 2147483648.0f;
  if (!(scaledWidth < kSideLimit) || !(scaledHeight < kSideLimit)) return;
  const std::int32_t newWidth = saturatingCast<std::int32_t>(scaledWidth);
  const std::int32_t newHeight = saturatingCast<std::int32_t>(scaledHeight);
  // The new buffer is zeroed; every band reads the old pixels, which are only replaced after
  // runBandsOrHere has joined them.
  std::unique_ptr<std::uint8_t[]> destination(new std::uint8_t[byteCount(newWidth, newHeight)]());
  const std::int32_t oldW = image->width;
  const std::int32_t oldH = image->height;
  const std::int32_t threads = std::min(allowedThreads, newHeight);
  std::uint8_t* out = destination.get();
  runBandsOrHere(
      newHeight, threads, BandCut::kBalanced, EmptyBands::kSkip, true,
      [&](std::int32_t start, std::int32_t end) {
        for (std::int32_t y = start; y < end; ++y) {
          // Pixel centres line up: with factor 2, y 3 maps to 3.5 / 2 - 0.5 = 1.25, giving y0 1,
          // y1 2 and fy 0.25.
          const float sy = (static_cast<float>(y) + 0.5f) / factor - 0.5f;
          const std::int32_t y0 = std::clamp(saturatingCast<std::int32_t>(sy), 0, oldH - 1);
          const std::int32_t y1 = std::clamp(saturatingCast<std::int32_t>(sy) + 1, 0, oldH - 1);
          const float fy = sy - static_cast<float>(y0);
          for (std::int32_t x = 0; x < newWidth; ++x) {
            const float sx = (static_cast<float>(x) + 0.5f) / factor - 0.5f;
            const std::int32_t x0 = std::clamp(saturatingCast<std::int32_t>(sx), 0, oldW - 1);
            const std::int32_t x1 = std::clamp(saturatingCast<std::int32_t>(sx) + 1, 0, oldW - 1);
            const float fx = sx - static_cast<float>(x0);
            const float w00 = (1.0f - fx) * (1.0f - fy);
            const float w10 = fx * (1.0f - fy);
            const float w01 = fy * (1.0f - fx);
            const float w11 = fx * fy;
            const std::uint8_t* p00 = pixelAt(image, x0, y0);
            const std::uint8_t* p10 = pixelAt(image, x1, y0);
            const std::uint8_t* p01 = pixelAt(image, x0, y1);
            const std::uint8_t* p11 = pixelAt(image, x1, y1);
            std::uint8_t* dst = out + (std::int64_t{y} * newWidth + x) * 4;
            for (int c = 0; c < 4; ++c) {
              const float sum = p00[c] * w00 + p10[c] * w10 + p01[c] * w01 + p11[c] * w11;
              dst[c] = saturatingCast<std::uint8_t>(sum);
            }
          }
        }
      });
  replacePixels(image, std::move(destination), newWidth, newHeight);
}

void trimVelvoImage(VelvoImage* image, std::int32_t width, std::int32_t height,
                    std::int32_t allowedThreads) {
  if (!hasPixels(image) || width < 1 || height < 1) return;
  // Only shrinking is done: a requested side larger than the image, or the same size, leaves it
  // untouched; otherwise the top-left width x height block is kept.
  if (image->width < width || image->height < height) return;
  if (image->width == width && image->height == height) return;
  std::unique_ptr<std::uint8_t[]> destination(new std::uint8_t[byteCount(width, height)]);
  std::uint8_t* out = destination.get();
  const std::int32_t threads = std::min(allowedThreads, height);
  runBandsOrHere(height, threads, BandCut::kBalanced, EmptyBands::kSkip, true,
                 [&](std::int32_t start, std::int32_t end) {
                   for (std::int64_t y = start; y < end; ++y) {
                     // Row y of the result is the first width pixels of source row y.
                     std::memcpy(out + y * width * 4, pixelAt(image, 0, y),
                                 static_cast<std::size_t>(width) * 4);
                   }
                 });
  replacePixels(image, std::move(destination), width, height);
}

namespace {

void writeBlitPixel(std::uint8_t* dst, const std::uint8_t* src, bool blend) {
  if (!blend) {
    std::memcpy(dst, src, 4);
    return;
  }
  // Blending: alpha 0 changes nothing and 255 copies; otherwise colour is (src * a + dst * (255 -
  // a)) / 255 truncated, and alpha is a + dst - a * dst / 255 capped at 255. With a 128, src 200
  // and dst 100 the colour is 38300 / 255 = 150.
  const std::int32_t a = src[3];
  if (a == 0) return;
  if (a == 255) {
    std::memcpy(dst, src, 4);
    return;
  }
  for (int c = 0; c < 3; ++c)
    dst[c] = static_cast<std::uint8_t>((src[c] * a + dst[c] * (255 - a)) / 255);
  dst[3] = static_cast<std::uint8_t>(std::min(255, a + dst[3] - (a * dst[3]) / 255));
}

std::int32_t blitThreads(std::int64_t work, std::int32_t rows, std::int32_t allowedThreads) {
  // Below kBlitThreadThreshold pixels one thread is used, otherwise allowedThreads capped by the
  // hardware count; the result is then kept between 1 and rows. A 300 x 300 blit (90000 pixels)
  // runs on one thread, as does any call with allowedThreads 0.
  std::int32_t threads = 1;
  if (work >= kBlitThreadThreshold)
    threads = std::min(allowedThreads, std::max(1, hardwareThreads()));
  return std::max(1, std::min(threads, std::max(0, rows)));
}

}  // namespace

void blitVelvoImage(VelvoImage* target, const VelvoImage* image, std::int32_t x, std::int32_t y,
                    bool blend, float scale, float rotation, std::int32_t allowedThreads) {
  if (!hasPixels(target) || !hasPixels(image)) return;
  if (!std::isfinite(scale) || !std::isfinite(rotation)) return;
  if (scale == 0.0f) return;
  std::unique_ptr<PixelCopy> copy;
  // Drawing an image onto itself reads from a private copy, as the bands write the target while
  // reading the source.
  if (target == image) {
    copy = std::make_unique<PixelCopy>(image);
    image = &copy->record;
  }
  float r = std::fmod(rotation, kFullTurn);
  // fmod keeps the sign of the rotation, so -90 stays -90 and is moved to 270.
  if (r < 0) r += kFullTurn;
  const bool unrotated = r < kUnrotatedTolerance || r > kUnrotatedHigh;
  const std::int64_t tw = target->width;
  const std::int64_t th = target->height;
  const std::int32_t iw = image->width;
  const std::int32_t ih = image->height;

  if (scale == 1.0f && unrotated) {
    // Copy path: each source pixel lands at (x + sx, y + sy), and pixels falling outside the
    // target are skipped one by one.
    const std::int32_t threads = blitThreads(std::int64_t{iw} * ih, ih, allowedThreads);
    runBandsOrHere(ih, threads, BandCut::kCeiling, EmptyBands::kSkip, true,
                   [&](std::int32_t start, std::int32_t end) {
                     for (std::int64_t sy = start; sy < end; ++sy) {
                       const std::int64_t ty = y + sy;
                       if (ty < 0 || ty >= th) continue;
                       for (std::int64_t sx = 0; sx < iw; ++sx) {
                         const std::int64_t tx = x + sx;
                         if (tx < 0 || tx >= tw) continue;
                         writeBlitPixel(pixelAt(target, tx, ty), pixelAt(image, sx, sy), blend);
                       }
                     }
                   });
    return;
  }

  const float fx = static_cast<float>(x);
  const float fy = static_cast<float>(y);
  const float dw = scale * static_cast<float>(iw);
  const float dh = scale * static_cast<float>(ih);
  // The drawn rectangle is (x, y) plus scale times the image size; rotation turns it about its
  // centre (cx, cy), and the box of its four turned corners bounds the pixels scanned.
  const float cx = fx + dw / 2;
  const float cy = fy + dh / 2;
  float c = 1.0f;
  float s = 0.0f;
  float minX = fx, maxX = fx + dw, minY = fy, maxY = fy + dh;
  if (!unrotated) {
    const float angle = rotation * kBlitDegreesToRadians;
    c = std::cos(angle);
    s = std::sin(angle);
    const float xs[4] = {fx, fx + dw, fx, fx + dw};
    const float ys[4] = {fy, fy, fy + dh, fy + dh};
    minX = minY = std::numeric_limits<float>::infinity();
    maxX = maxY = -std::numeric_limits<float>::infinity();
    for (int k = 0; k < 4; ++k) {
      const float px = cx + (xs[k] - cx) * c - (ys[k] - cy) * s;
      const float py = cy + (xs[k] - cx) * s + (ys[k] - cy) * c;
      minX = std::min(minX, px);
      maxX = std::max(maxX, px);
      minY = std::min(minY, py);
      maxY = std::max(maxY, py);
    }
  }
  // floor and ceil keep partly covered pixels, and the box is clipped to the target; a box wholly
  // off the target gives area 0 and nothing is drawn.
  const std::int64_t x0 = std::max<std::int64_t>(0, saturatingCast<std::int32_t>(std::floor(minX)));
  const std::int64_t x1 = std::min<std::int64_t>(tw, saturatingCast<std::int32_t>(std::ceil(maxX)));
  const std::int64_t y0 = std::max<std::int64_t>(0, saturatingCast<std::int32_t>(std::floor(minY)));
  const std::int64_t y1 = std::min<std::int64_t>(th, saturatingCast<std::int32_t>(std::ceil(maxY)));
  const std::int64_t rows = std::max<std::int64_t>(0, y1 - y0);
  const std::int64_t area = std::max<std::int64_t>(0, x1 - x0) * rows;
  if (area == 0) return;
  const float halfW = static_cast<float>(iw) / 2;
  const float halfH = static_cast<float>(ih) / 2;
  const std::int32_t threads = blitThreads(area, static_cast<std::int32_t>(rows), allowedThreads);
  runBandsOrHere(static_cast<std::int32_t>(rows), threads, BandCut::kCeiling, EmptyBands::kSkip,
                 true, [&](std::int32_t start, std::int32_t end) {
                   for (std::int64_t ty = y0 + start; ty < y0 + end; ++ty) {
                     for (std::int64_t tx = x0; tx < x1; ++tx) {
                       float sxf;
                       float syf;
                       if (unrotated) {
                         sxf = (static_cast<float>(tx) - fx) / scale;
                         // Unrotated, scale 2 with fx 10 maps tx 15 to 2.5, which rounds to source
                         // pixel 3.
                         syf = (static_cast<float>(ty) - fy) / scale;
                       } else {
                         const float dx = static_cast<float>(tx) - cx;
                         const float dy = static_cast<float>(ty) - cy;
                         // Each target pixel is turned back about the centre, divided by scale and
                         // offset by half the image size to find its source pixel.
                         sxf = (dx * c + dy * s) / scale + halfW;
                         syf = (-dx * s + dy * c) / scale + halfH;
                       }
                       const std::int32_t sx = saturatingCast<std::int32_t>(std::round(sxf));
                       const std::int32_t sy = saturatingCast<std::int32_t>(std::round(syf));
                       // Target pixels whose source falls outside the image, such as the box
                       // corners beyond a turned rectangle, are skipped.
                       if (sx < 0 || sy < 0 || sx >= iw || sy >= ih) continue;
                       writeBlitPixel(pixelAt(target, tx, ty), pixelAt(image, sx, sy), blend);
                     }
                   }
                 });
}

}  // namespace sorrel
