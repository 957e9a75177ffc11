#include "platform/internal/qt_text.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cstring>
#include <string>

#include "common/file_reading.h"
#include "image/image.h"
#include "platform/internal/dedavozu_window.h"
#include "platform/internal/landscape_geometry.h"

namespace {

// Used when no file was given or Qt found no family in it.
constexpr const char* kFallbackFamily = "Sans Serif";
// Space around the text so antialiased edges and overhanging glyphs are not cut off.
constexpr int kMargin = 2;
// Qt takes font data as a QByteArray, whose size is an int; no font file comes near this.
constexpr std::uint64_t kMaxFontFileBytes = std::uint64_t{1} << 30;

int pixelSizeFor(float pixelSize) {
  return std::max(1, sorrel::platform::roundToInt(static_cast<double>(pixelSize)));
}

}  // namespace

DedavozuFont* dedavozu_font_load(const char* path, float pixelSize) {
  sorrel::platform::ensureApplication();
  auto* font = new DedavozuFont;
  QString family;
  if (path != nullptr && path[0] != '\0') {
    // Read by the common reader, not by Qt from the path: Qt's own open of a FIFO blocks for ever.
    // A file that cannot be read gives the fallback family, as a file without fonts does.
    std::string bytes;
    if (sorrel::readWholeFile(path, bytes, kMaxFontFileBytes) && !bytes.empty()) {
      font->applicationFontId = QFontDatabase::addApplicationFontFromData(
          QByteArray(bytes.data(), static_cast<int>(bytes.size())));
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(font->applicationFontId);
    if (!families.isEmpty()) family = families.first();
  }
  font->font = QFont(family.isEmpty() ? QString(kFallbackFamily) : family, -1, -1, false);
  font->font.setPixelSize(pixelSizeFor(pixelSize));
  return font;
}

void dedavozu_font_resize(DedavozuFont* font, float pixelSize) {
  if (font != nullptr) font->font.setPixelSize(pixelSizeFor(pixelSize));
}

VelvoImage* dedavozu_font_render(DedavozuFont* font, const char* text, int red, int green, int blue,
                                 double alpha) {
  if (font == nullptr || text == nullptr) return nullptr;
  const QString s = QString::fromUtf8(text);
  const QFontMetrics metrics(font->font);
  const QRect bounds = metrics.boundingRect(s);
  const std::int64_t wide = std::max<std::int64_t>(1, std::int64_t{bounds.width()} + 2 * kMargin);
  const std::int64_t high = std::max<std::int64_t>(1, std::int64_t{metrics.height()} + 2 * kMargin);
  // Text past the canvas limit (a 2000-pixel font and a long line) is no image: null, as for a
  // null font, instead of gigabytes of pixels or the allocator's exception.
  if (!sd::png::canvas_within_limit(static_cast<std::uint64_t>(wide),
                                    static_cast<std::uint64_t>(high))) {
    return nullptr;
  }
  const int w = static_cast<int>(wide);
  const int h = static_cast<int>(high);
  QImage image(w, h, QImage::Format_RGBA8888);
  if (image.isNull()) return nullptr;
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setFont(font->font);
    painter.setPen(QColor(std::clamp(red, 0, 255), std::clamp(green, 0, 255),
                          std::clamp(blue, 0, 255),
                          std::clamp(sorrel::platform::roundToInt(alpha), 0, 255)));
    painter.drawText(QPoint(kMargin - bounds.left(), metrics.ascent() + kMargin), s);
  }
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
  auto* pixels = new std::uint8_t[rowBytes * static_cast<std::size_t>(h)];
  for (int y = 0; y < h; ++y) {
    std::memcpy(pixels + rowBytes * static_cast<std::size_t>(y), image.constScanLine(y), rowBytes);
  }
  auto* result = new VelvoImage;
  result->width = w;
  result->height = h;
  result->pixels = pixels;
  return result;
}

void dedavozu_font_free(DedavozuFont* font) {
  if (font == nullptr) return;
  if (font->applicationFontId >= 0) QFontDatabase::removeApplicationFont(font->applicationFontId);
  delete font;
}
