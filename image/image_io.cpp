// The public face: loading by detected format, whole-file loading and the save functions per format.

#include <new>
#include <stdexcept>
#include <utility>

#include "image/image.h"
#include "image/internal/byte_io.h"
#include "image/internal/format_readers.h"
#include "image/internal/png_decoder.h"

namespace sd::png {

// Walks the chunks and builds the decode tables from the header, palette and transparency data. It
// then decodes either the composed animation or the single IDAT image into RGBA8.
bool load_png_memory(const std::uint8_t* data, std::size_t size, Image& out) {
  // The chunk walk reads the caller's bytes in place, which outlive the decode.
  ParsedPng parsed;
  DecodeTables tables;
  if (!parse_png(data, size, parsed) || !build_decode_tables(parsed.header, parsed.palette, parsed.trns, tables)) {
    return false;
  }
  // An animated file that lists no frames is decoded as a still image from its IDAT data.
  std::vector<std::uint8_t> pixels;
  // A failed animation is not retried as a still image.
  const bool decoded = parsed.animated && !parsed.frames.empty()
                           ? decode_apng_squashed(parsed, tables, pixels)
                           : decode_png_frame(parsed.header, parsed.idat_spans, tables, pixels);
  if (!decoded) return false;
  // out is written only after decoding succeeds; the sizes come from the header, which for an
  // animation is also the canvas size.
  out.width = parsed.header.width;
  out.height = parsed.header.height;
  out.rgba = std::move(pixels);
  return true;
}

// Resets out, detects the format from the leading bytes and hands the data to that format's
// reader. Null, empty and Unknown input fail with an empty Image.
bool load_memory(const std::uint8_t* data, std::size_t size, Image& out) {
  out = Image{};
  if (data == nullptr || size == 0) return false;
  // Allocation failures caused by the input are a failed load, never an exception.
  try {
    bool ok = false;
    switch (detect_format(data, size)) {
      case ImageFormat::Png:
        ok = load_png_memory(data, size, out);
        break;
      case ImageFormat::Bmp:
        ok = load_bmp_memory(data, size, out);
        break;
      case ImageFormat::Tga:
        ok = load_tga_memory(data, size, out);
        break;
      case ImageFormat::Jpeg:
        ok = load_jpeg_memory(data, size, out);
        break;
      case ImageFormat::Xcf:
        ok = load_xcf_memory(data, size, out);
        break;
      case ImageFormat::Vrn:
        ok = load_vrn_memory(data, size, out);
        break;
      case ImageFormat::Unknown:
        break;
    }
    // A reader may have filled out before failing, so out is reset again here.
    if (!ok) out = Image{};
    return ok;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Reached only after a caught bad_alloc or length_error; whatever the reader had put in out is
  // cleared.
  out = Image{};
  return false;
}

// Reads the whole file into memory first. A failed read leaves out empty, just as a failed decode
// does.
bool load_file(const char* path, Image& out) {
  out = Image{};
  std::vector<std::uint8_t> bytes;
  if (!read_file(path, bytes)) return false;
  return load_memory(bytes.data(), bytes.size(), out);
}

// The format-neutral writer writes PNG.
bool save_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height) {
  return save_png_rgba8_file(path, rgba, width, height);
}
// Each per-format save forwards its arguments unchanged to that format's _impl function.
bool save_bmp_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height) {
  return save_bmp_rgba8_file_impl(path, rgba, width, height);
}
bool save_tga_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height) {
  return save_tga_rgba8_file_impl(path, rgba, width, height);
}
bool save_jpeg_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height) {
  return save_jpeg_rgba8_file_impl(path, rgba, width, height);
}
bool save_xcf_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height) {
  return save_xcf_rgba8_file_impl(path, rgba, width, height);
}
bool save_vrn_rgba8_file(const char* path, const std::uint8_t* rgba, int width, int height) {
  return save_vrn_rgba8_file_impl(path, rgba, width, height);
}

}  // namespace sd::png
