// The window class, the Qt application and the window backend functions.

#include "platform/internal/dedavozu_window.h"

#include "platform/internal/canvas_rotation.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPen>
#include <QScreen>
#include <QTouchEvent>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace sorrel::platform {
namespace {

QGuiApplication* gApplication = nullptr;
SorrelDedavozuWindow* gActiveWindow = nullptr;

constexpr const char* kDefaultTitle = "SorrelDawn";

// A malloc'd copy with its terminating zero; null when malloc fails.
char* duplicateCString(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The canvas handed out by capture: straight-alpha RGBA8 like every image of the engine.
constexpr QImage::Format kCaptureFormat = QImage::Format_RGBA8888;
// The canvas kept for presentation: the raster engine's own format, so drawing it onto the
// backing store (turned or not) is a plain blit instead of a conversion of the whole screen per
// frame. The canvas is opaque everywhere (black under everything), so both formats hold the same
// colours.
constexpr QImage::Format kPresentFormat = QImage::Format_ARGB32_Premultiplied;

// Formats whose opaque pixels are one 0xffRRGGBB word: the raster engine's own, into which the
// canvas can be painted or copied directly.
bool isOpaqueArgb32(QImage::Format format) {
  return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
         format == QImage::Format_ARGB32_Premultiplied;
}

// A canvas image of exactly the landscape canvas size, reused when it already has that size.
void prepareCanvas(QImage& canvas, const DedavozuGeometry& g, QImage::Format format) {
  if (canvas.width() != g.canvasWidth || canvas.height() != g.canvasHeight ||
      canvas.format() != format) {
    canvas = QImage(g.canvasWidth, g.canvasHeight, format);
  }
}

}  // namespace

void ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  // Qt keeps references to argc and argv for the application's lifetime.
  static int argc = 1;
  static char appName[] = "SorrelDawn";
  static char* argv[] = {appName, nullptr};
  QCoreApplication::setAttribute(Qt::AA_SynthesizeMouseForUnhandledTouchEvents, true);
  gApplication = new QGuiApplication(argc, argv);
  // Qt adopts the whole locale of the environment; the interpreters' number text must not change
  // once the window exists.
  std::setlocale(LC_NUMERIC, "C");
}

SorrelDedavozuWindow* activeWindow() { return gActiveWindow; }
void setActiveWindow(SorrelDedavozuWindow* window) { gActiveWindow = window; }

}  // namespace sorrel::platform

using namespace sorrel::platform;

SorrelDedavozuWindow::SorrelDedavozuWindow(const char* title, int width, int height)
    : QWindow(static_cast<QWindow*>(nullptr)),
      title(title != nullptr ? title : kDefaultTitle),
      logicalWidth(std::max(1, width)),
      logicalHeight(std::max(1, height)),
      backingStore(new QBackingStore(this)) {
  setTitle(QString::fromStdString(this->title));
  setSurfaceType(QSurface::RasterSurface);
  setFlags(Qt::Window | Qt::FramelessWindowHint);
  QScreen* target = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (target != nullptr) setGeometry(target->geometry());
  showFullScreen();
}

SorrelDedavozuWindow::~SorrelDedavozuWindow() { delete backingStore; }

bool SorrelDedavozuWindow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
      handleMouse(static_cast<QMouseEvent*>(event));
      return true;
    case QEvent::KeyPress:
      handleKey(static_cast<QKeyEvent*>(event), true);
      return true;
    case QEvent::KeyRelease:
      handleKey(static_cast<QKeyEvent*>(event), false);
      return true;
    case QEvent::Close:
      // Only noted: the game decides when the window goes.
      shouldClose = true;
      return true;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      handleTouch(static_cast<QTouchEvent*>(event));
      return true;
    case QEvent::Expose:
      present();
      return true;
    default:
      return QWindow::event(event);
  }
}

void SorrelDedavozuWindow::setLogicalSize(int width, int height) {
  logicalWidth = std::max(1, width);
  logicalHeight = std::max(1, height);
}

void SorrelDedavozuWindow::setSourceImage(const VelvoImage* image) {
  if (image == nullptr || image->pixels == nullptr || image->width < 1 || image->height < 1) return;
  // A row longer than this cannot be described to Qt as one image line.
  constexpr std::int64_t kMaxRowBytes = std::numeric_limits<int>::max();
  const std::int64_t rowBytes = std::int64_t{image->width} * 4;
  if (rowBytes > kMaxRowBytes) return;
  const std::size_t bytes = static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(image->height);
  try {
    // assign keeps the buffer's capacity, so frames of one size never reallocate.
    sourcePixels.assign(image->pixels, image->pixels + bytes);
  } catch (const std::bad_alloc&) {
    // Keep the previous frame, as for any frame that cannot be taken.
    return;
  }
  sourceWidth = image->width;
  sourceHeight = image->height;
}

void SorrelDedavozuWindow::clear(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  clearRed = red;
  clearGreen = green;
  clearBlue = blue;
}

DedavozuGeometry SorrelDedavozuWindow::landscapeGeometry() const {
  const int frameWidth = sourceWidth < 1 ? logicalWidth : sourceWidth;
  const int frameHeight = sourceHeight < 1 ? logicalHeight : sourceHeight;
  return computeLandscapeGeometry(width(), height(), frameWidth, frameHeight);
}

QRect SorrelDedavozuWindow::buttonRect(const DedavozuButton& button,
                                       const DedavozuGeometry& g) const {
  return computeButtonRect(button.xPercent, button.yPercent, g);
}

void SorrelDedavozuWindow::drawButtons(QPainter& painter, const DedavozuGeometry& g) const {
  QFont font;
  font.setPixelSize(buttonLabelPixelSize(g.canvasHeight));
  painter.setFont(font);
  const int penWidth = buttonPenWidth(g.canvasHeight);
  const QColor white(255, 255, 255, 255);
  const QPen outline(QBrush(white), penWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
  // Half the pen lies outside the path; insetting by it keeps the outline inside the square.
  const int inset = (penWidth + 1) / 2;
  for (const DedavozuButton& button : buttons) {
    const QRect r = buttonRect(button, g);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r.adjusted(inset, inset, -inset, -inset));
    painter.setPen(white);
    painter.drawText(r.adjusted(penWidth, penWidth, -penWidth, -penWidth), Qt::AlignCenter,
                     QString::fromStdString(button.label));
  }
}

void SorrelDedavozuWindow::renderLandscapeCanvasInto(QImage& canvas,
                                                     QImage::Format format) const {
  const DedavozuGeometry g = landscapeGeometry();
  prepareCanvas(canvas, g, format);
  paintLandscapeCanvas(canvas, g);
}

void SorrelDedavozuWindow::paintLandscapeCanvas(QImage& canvas, const DedavozuGeometry& g) const {
  canvas.fill(Qt::black);
  QPainter painter(&canvas);
  painter.fillRect(g.content, Qt::black);
  if (!sourcePixels.empty() && sourceWidth > 0 && sourceHeight > 0) {
    // Wraps the private copy without copying it again.
    const QImage frame(sourcePixels.data(), sourceWidth, sourceHeight, sourceWidth * 4,
                       QImage::Format_RGBA8888);
    painter.drawImage(g.image, frame);
  } else {
    painter.fillRect(g.image, QColor(clearRed, clearGreen, clearBlue, 255));
  }
  drawButtons(painter, g);
}

QImage SorrelDedavozuWindow::renderLandscapeCanvas() const {
  QImage canvas;
  renderLandscapeCanvasInto(canvas, kCaptureFormat);
  return canvas;
}

void SorrelDedavozuWindow::present() {
  if (!isExposed() || width() < 1 || height() < 1) return;
  const QRect rect(0, 0, width(), height());
  backingStore->resize(rect.size());
  backingStore->beginPaint(QRegion(rect));
  QPaintDevice* device = backingStore->paintDevice();
  QImage* screenImage =
      device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
  const bool upright = width() < height();
  bool painted = false;
  if (!upright && screenImage != nullptr && screenImage->size() == rect.size() &&
      isOpaqueArgb32(screenImage->format())) {
    // A landscape window is the canvas one to one: paint it in place, no copy.
    paintLandscapeCanvas(*screenImage, landscapeGeometry());
    painted = true;
  } else {
    renderLandscapeCanvasInto(presentCanvas, kPresentFormat);
    // Held upright: the landscape canvas is turned a quarter so it still reads landscape.
    painted = upright && screenImage != nullptr &&
              copyTurnedQuarter(presentCanvas, *screenImage, isLeftOrientation());
  }
  if (!painted) {
    QPainter painter(device);
    if (upright) {
      if (isLeftOrientation()) {
        painter.translate(0, height());
        painter.rotate(-90);
      } else {
        painter.translate(width(), 0);
        painter.rotate(90);
      }
      painter.drawImage(QRect(0, 0, height(), width()), presentCanvas);
    } else {
      painter.drawImage(rect, presentCanvas);
    }
  }
  backingStore->endPaint();
  backingStore->flush(QRegion(rect), this, QPoint(0, 0));
}

VelvoImage* SorrelDedavozuWindow::capture() const {
  const QImage canvas = renderLandscapeCanvas();
  const int w = canvas.width();
  const int h = canvas.height();
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
  auto* pixels = new std::uint8_t[rowBytes * static_cast<std::size_t>(h)];
  for (int y = 0; y < h; ++y) {
    std::memcpy(pixels + rowBytes * static_cast<std::size_t>(y), canvas.constScanLine(y), rowBytes);
  }
  auto* image = new VelvoImage;
  image->width = w;
  image->height = h;
  image->pixels = pixels;
  return image;
}

bool SorrelDedavozuWindow::isLeftOrientation() const {
  QScreen* target = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (target == nullptr) return true;
  const Qt::ScreenOrientation o = target->orientation();
  return o != Qt::InvertedPortraitOrientation && o != Qt::InvertedLandscapeOrientation;
}

SorrelDedavozuWindow* createWindow(const char* title, int width, int height) {
  ensureApplication();
  auto* window = new SorrelDedavozuWindow(title, width, height);
  appendPendingButtons(window);
  setActiveWindow(window);
  return window;
}

void closeWindow(SorrelDedavozuWindow* window) {
  if (window == nullptr) return;
  window->shouldClose = true;
  window->close();
}

void destroyWindow(SorrelDedavozuWindow* window) {
  if (window == nullptr) return;
  if (activeWindow() == window) setActiveWindow(nullptr);
  delete window;
}

char* getWindowTitle(SorrelDedavozuWindow* window) {
  return duplicateCString(window != nullptr ? window->title : std::string());
}

void getWindowSize(SorrelDedavozuWindow* window, int* width, int* height) {
  if (width != nullptr) *width = window != nullptr ? window->width() : 0;
  if (height != nullptr) *height = window != nullptr ? window->height() : 0;
}

void setWindowSize(SorrelDedavozuWindow* window, int width, int height) {
  if (window != nullptr) window->setLogicalSize(width, height);
}

void setWindowTitle(SorrelDedavozuWindow* window, const char* title) {
  if (window == nullptr) return;
  window->title = title != nullptr ? title : kDefaultTitle;
  window->setTitle(QString::fromStdString(window->title));
}

void pushImage(SorrelDedavozuWindow* window, const VelvoImage* image) {
  if (window != nullptr) window->setSourceImage(image);
}

void updateWindow(SorrelDedavozuWindow* window) {
  ensureApplication();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (window == nullptr) return;
  window->present();
  setActiveWindow(window);
}

bool windowShouldClose(SorrelDedavozuWindow* window) {
  return window == nullptr || window->shouldClose;
}

void clearWindow(SorrelDedavozuWindow* window, std::uint8_t red, std::uint8_t green,
                 std::uint8_t blue) {
  if (window != nullptr) window->clear(red, green, blue);
}

VelvoImage* captureWindow(SorrelDedavozuWindow* window) {
  return window != nullptr ? window->capture() : nullptr;
}
