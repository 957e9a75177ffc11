// The sd_ttf_ functions: font handles and the rendering of multi-line text into image records.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>

#include "common/saturating.h"
#include "font/font.h"
#include "font/internal/text_layout.h"

namespace sd::font {

namespace {

// 64 M pixels (256 MiB of RGBA) per rendered text; a larger canvas comes only from absurd sizes
// or runaway text and is refused rather than risking the process.
constexpr std::int64_t kMaxCanvasPixels = std::int64_t{1} << 26;
// Below one pixel per em nothing legible remains; the size also divides nothing by zero.
constexpr float kMinPixelSize = 1.0f;
// Line feeds split lines; carriage returns are dropped, so "a\r\nb" gives two lines.
constexpr std::uint32_t kLineFeed = 0x0A;
constexpr std::uint32_t kCarriageReturn = 0x0D;

// The handle is cast without any check of what it points to.
FontHandle* as_handle(void* font) { return static_cast<FontHandle*>(font); }

}  // namespace

// Four zeroed bytes, so even empty text gives a non-null pixel buffer.
VelvoImage* make_empty_image() {
  auto image = std::make_unique<VelvoImage>();
  image->pixels = new std::uint8_t[4]();
  return image.release();
}

}  // namespace sd::font

using sd::font::FontHandle;

extern "C" {

void* sd_ttf_font_load_memory(const void* data, std::size_t size, float pixelSize) {
  if (data == nullptr || size == 0) return nullptr;
  try {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The caller's memory is read only during this call; the handle keeps nothing that points into
    // it.
    const sd::font::Bytes copy(bytes, bytes + size);
    std::unique_ptr<sd::font::FontBackend> backend = sd::font::create_backend(copy);
    if (!backend) return nullptr;
    auto handle = std::make_unique<FontHandle>();
    handle->backend = std::move(backend);
    // Sizes below 1 are raised to 1; NaN also gives 1, as the comparison with it is false.
    handle->pixelSize = std::max(sd::font::kMinPixelSize, pixelSize);
    return handle.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

void* sd_ttf_font_load(const char* path, float pixelSize) {
  sd::font::Bytes bytes;
  if (!sd::font::read_file_bytes(path, bytes)) return nullptr;
  return sd_ttf_font_load_memory(bytes.data(), bytes.size(), pixelSize);
}

void sd_ttf_font_resize(void* font, float pixelSize) {
  FontHandle* handle = sd::font::as_handle(font);
  if (handle == nullptr || !handle->backend) return;
  handle->pixelSize = std::max(sd::font::kMinPixelSize, pixelSize);
  // The cache is keyed by code point alone, so glyphs drawn at the old size must go.
  handle->glyphCache.clear();
}

// Deleting a null handle does nothing.
void sd_ttf_font_free(void* font) { delete sd::font::as_handle(font); }

VelvoImage* sd_ttf_font_render(void* font, const char* text, int red, int green, int blue,
                               double alpha) {
  using namespace sd::font;
  FontHandle* handle = as_handle(font);
  if (handle == nullptr || !handle->backend || text == nullptr) return nullptr;
  try {
    // Empty text gives an empty image rather than null.
    if (text[0] == '\0') return make_empty_image();

    const std::vector<std::uint32_t> codepoints = decode_utf8(text);
    // One line exists from the start, so text without a line feed is one line and "a\n" gives two,
    // the second empty.
    std::vector<std::vector<std::uint32_t>> lines(1);
    for (const std::uint32_t cp : codepoints) {
      if (cp == kLineFeed) {
        lines.emplace_back();
      } else if (cp != kCarriageReturn) {
        lines.back().push_back(cp);
      }
    }
    // Cleared before layout, never during it, so the glyph pointers layout_line stores stay valid
    // for this whole render; 4000 cached plus 200 code points exceeds 4096 and starts over.
    if (handle->glyphCache.size() + codepoints.size() > kMaxCachedGlyphs) handle->glyphCache.clear();
    handle->glyphCache.reserve(handle->glyphCache.size() + codepoints.size());
    std::vector<LineLayout> layouts;
    layouts.reserve(lines.size());
    std::int64_t width = 1;
    std::int64_t height = 0;
    for (const auto& line : lines) {
      layouts.push_back(layout_line(handle, line));
      width = std::max<std::int64_t>(width, layouts.back().width);
      height += layouts.back().height;
      // Checked after each line so the running sum cannot grow without bound.
      if (height > kMaxCanvasPixels) return nullptr;
    }
    height = std::max<std::int64_t>(height, 1);
    // Compared by division so that width * height is never formed when it would be too large.
    if (width > kMaxCanvasPixels / height) return nullptr;

    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(width * height), 0);
    std::int64_t lineTop = 0;
    for (const LineLayout& layout : layouts) {
      for (const GlyphPlacement& placement : layout.glyphs) {
        const GlyphBitmap& glyph = *placement.glyph;
        if (glyph.width <= 0 || glyph.height <= 0) continue;
        for (std::int64_t gy = 0; gy < glyph.height; ++gy) {
          // placement.y counts down from the line's top, and lineTop accumulates the heights of
          // earlier lines.
          const std::int64_t cy = lineTop + placement.y + gy;
          if (cy < 0 || cy >= height) continue;
          for (std::int64_t gx = 0; gx < glyph.width; ++gx) {
            const std::int64_t cx = placement.x + gx;
            if (cx < 0 || cx >= width) continue;
            const int c = glyph.coverage[static_cast<std::size_t>(gy * glyph.width + gx)];
            if (c == 0) continue;
            std::uint8_t& v = canvas[static_cast<std::size_t>(cy * width + cx)];
            // Overlapping glyphs combine as coverage over coverage: v = 100 and c = 128 give 100 *
            // 127 / 255 + 128 = 177, and the result never passes 255.
            v = static_cast<std::uint8_t>(v * (255 - c) / 255 + c);
          }
        }
      }
      lineTop += layout.height;
    }

    const auto r = static_cast<std::uint8_t>(std::clamp(red, 0, 255));
    const auto g = static_cast<std::uint8_t>(std::clamp(green, 0, 255));
    const auto b = static_cast<std::uint8_t>(std::clamp(blue, 0, 255));
    // Alpha is rounded, saturated to the int64 range, then clamped: 300.4 gives 255 and -3 gives
    // 0.
    const int a = static_cast<int>(
        std::clamp<std::int64_t>(sorrel::saturatingCast<std::int64_t>(std::round(alpha)), 0, 255));

    auto image = std::make_unique<VelvoImage>();
    // Held by unique_ptr until released, so an exception in between frees the pixels.
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[canvas.size() * 4]);
    for (std::size_t i = 0; i < canvas.size(); ++i) {
      pixels[4 * i] = r;
      pixels[4 * i + 1] = g;
      pixels[4 * i + 2] = b;
      // Coverage is scaled by alpha: coverage 255 at alpha 128 gives 128.
      pixels[4 * i + 3] = static_cast<std::uint8_t>(canvas[i] * a / 255);
    }
    // Both sizes are at most 2^26 here, so they fit int32.
    image->width = static_cast<std::int32_t>(width);
    image->height = static_cast<std::int32_t>(height);
    image->pixels = pixels.release();
    return image.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // extern "C"
