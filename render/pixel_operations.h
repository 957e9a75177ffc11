#pragma once
// In-place operations on images: dithering, ASCII art, mirroring, colour processors, mapping onto a
// quadrilateral, the gap fill of a coarse render, bilinear enlargement, cropping and the blit.
// They never look at the live-image set; the natives check their pointers first. Threaded ones
// take the renderer's thread limit (and the gap fill its sample step) as arguments, so they run
// alone in tests.

#include <cstdint>
#include <string>

#include "render/velvo_image.h"

namespace sorrel {

// The grey of a colour under the engine's fixed weights, in float, as the ASCII printer and colour
// processors 1 and 2 use it.
float greyValue(float r, float g, float b);

// Nearest 2x enlargement when `upscale`, then hashed noise in [-amount, amount] on all four
// channels. False (nothing changed) for an image without pixels that was asked to enlarge, or an
// enlargement whose side would pass the int32 range.
bool ditherImage(VelvoImage* image, std::int32_t amount, bool upscale, std::int32_t allowedThreads);

// The art as text (rows ending in a newline); false for invalid input.
bool asciiArtText(const VelvoImage* image, std::int32_t width, std::int32_t height,
                  std::string& out);
// Writes the art to standard output, or "Invalid input parameters." to standard error.
void printAsciiArt(const VelvoImage* image, std::int32_t width, std::int32_t height);

void mirrorVelvoImage(VelvoImage* image, bool horizontal);

// Modes 1-8 (greyscale, inactive, alpha invert, colour invert, colour fill, alpha cleanup, alpha
// fill, undo premultiplied alpha); the colour is in the unit range.
void processVelvoImagePixels(VelvoImage* image, std::int32_t mode, float r, float g, float b,
                             float a);

// Maps `input` onto the quadrilateral lt, rt, lb, rb of `output` (corners in output pixels).
// The same image as input and output reads from a copy taken first.
void skewImage(std::int32_t ltx, std::int32_t lty, std::int32_t rtx, std::int32_t rty,
               std::int32_t lbx, std::int32_t lby, std::int32_t rbx, std::int32_t rby,
               const VelvoImage* input, VelvoImage* output, std::int32_t allowedThreads);

// Fills every pixel between the samples of a render taken every `step` pixels bilinearly.
void bilinearInPlace(VelvoImage* image, std::int32_t step, std::int32_t allowedThreads);

// Bilinear enlargement by `factor` (above 1); channels clamped to 0-255.
void upscaleVelvoImage(VelvoImage* image, float factor, std::int32_t allowedThreads);

// Keeps the top-left width x height block.
void trimVelvoImage(VelvoImage* image, std::int32_t width, std::int32_t height,
                    std::int32_t allowedThreads);

// Draws `image` onto `target` at (x, y), scaled and turned by `rotation` degrees about the drawn
// box's centre; with `blend` the source alpha mixes over the target. Both images must have pixels.
// A non-finite scale or rotation draws nothing; the same image as target draws from a copy.
void blitVelvoImage(VelvoImage* target, const VelvoImage* image, std::int32_t x, std::int32_t y,
                    bool blend, float scale, float rotation, std::int32_t allowedThreads);

// Twice the signed area of the triangle a, b, c; shared with the projection rasteriser.
inline float edgeFunction(float ax, float ay, float bx, float by, float cx, float cy) {
  return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

}  // namespace sorrel
