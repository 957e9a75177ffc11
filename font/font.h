#pragma once
// The engine's own font engine as callers see it: TrueType and straight-line Type 1 fonts loaded
// into opaque handles, and lines of UTF-8 text rendered into new image records. None of these
// throws; null arguments and unusable fonts give null handles and null images.

#include <cstddef>

#include "render/velvo_image.h"

extern "C" {

// pixelSize is the em size in pixels; anything below 1 counts as 1.
void* sd_ttf_font_load_memory(const void* data, std::size_t size, float pixelSize);
void* sd_ttf_font_load(const char* path, float pixelSize);
// Changes the size and drops every cached glyph.
void sd_ttf_font_resize(void* font, float pixelSize);
// Text in one colour; '\n' starts a new line. The record and its pixels (array new) belong to the
// caller.
VelvoImage* sd_ttf_font_render(void* font, const char* text, int red, int green, int blue,
                               double alpha);
void sd_ttf_font_free(void* font);

}  // extern "C"
