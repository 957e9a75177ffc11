#pragma once
// Text drawn by Qt: a font registered from a file, one line rendered into a new image.

#include <QFont>

#include "render/velvo_image.h"

struct DedavozuFont {
  QFont font;                   // used for measuring and drawing
  int applicationFontId = -1;   // this font's own registration of its file; -1 when none
};

DedavozuFont* dedavozu_font_load(const char* path, float pixelSize);
void dedavozu_font_resize(DedavozuFont* font, float pixelSize);
VelvoImage* dedavozu_font_render(DedavozuFont* font, const char* text, int red, int green, int blue,
                                 double alpha);
void dedavozu_font_free(DedavozuFont* font);
