// The window under the offscreen platform: what it shows (checked against the flushed screen
// pixels), close requests and the frame, clear colour and logical size rules.

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "window_support.h"

namespace {

using namespace platform_test;

// The screen pixels the last presentation flushed.
QImage grab(SorrelDedavozuWindow* window) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(window->winId())
      .toImage()
      .convertToFormat(QImage::Format_RGBA8888);
}

Rgba qtPixel(const QImage& image, int x, int y) {
  const uchar* p = image.constScanLine(y) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Frame corners land on the picture corners, the picture sits in the documented rectangle and the
// letterbox around it is black.
void expectLetterboxedFrame(const VelvoImage& canvas, const QRect& picture, int frameWidth,
                            int frameHeight) {
  const Rgba black{0, 0, 0, 255};
  EXPECT_EQ(pixel(canvas, picture.left(), picture.top()), Frame::at(0, 0));
  EXPECT_EQ(pixel(canvas, picture.right(), picture.top()), Frame::at(frameWidth - 1, 0));
  EXPECT_EQ(pixel(canvas, picture.left(), picture.bottom()), Frame::at(0, frameHeight - 1));
  EXPECT_EQ(pixel(canvas, picture.right(), picture.bottom()),
            Frame::at(frameWidth - 1, frameHeight - 1));
  EXPECT_EQ(pixel(canvas, picture.left() - 1, picture.top()), black);
  EXPECT_EQ(pixel(canvas, picture.right() + 1, picture.bottom()), black);
  EXPECT_EQ(pixel(canvas, picture.left(), picture.bottom() + 1), black);
}

TEST(WindowPresentation, LandscapeScreenShowsTheCapturedCanvasOneToOne) {
  SorrelDedavozuWindow* window = makeWindow(960, 540);
  Frame frame(320, 200);
  sd_dedavozu_register_key(window, "up", "Up", 50, 90);
  sd_pushImage(window, &frame.image);
  sd_updateWindow(window);

  OwnedImage canvas(sd_captureWindow(window));
  ASSERT_NE(canvas, nullptr);
  ASSERT_EQ(canvas->width, 960);
  ASSERT_EQ(canvas->height, 540);
  EXPECT_EQ(canvas->reflectionWidth, 0);
  EXPECT_EQ(canvas->reflectionPixels, nullptr);
  // 320 x 200 at scale 2.16 into the 768 x 432 content area at (96, 0).
  expectLetterboxedFrame(*canvas, QRect(134, 0, 691, 432), 320, 200);
  // The button outline is white; its top edge runs through (480, 459 + pen inset).
  EXPECT_EQ(pixel(*canvas, 480, 463), (Rgba{255, 255, 255, 255}));

  const QImage screen = grab(window);
  ASSERT_EQ(screen.size(), QSize(960, 540));
  int mismatches = 0;
  for (int y = 0; y < 540; ++y) {
    for (int x = 0; x < 960; ++x) mismatches += qtPixel(screen, x, y) != pixel(*canvas, x, y);
  }
  EXPECT_EQ(mismatches, 0);
  sd_destroyWindow(window);
}

TEST(WindowPresentation, UprightScreenShowsTheCanvasTurnedAQuarter) {
  SorrelDedavozuWindow* window = makeWindow(540, 960);
  ASSERT_TRUE(sd_dedavozu_left_orientation(window));  // the offscreen screen is plain landscape
  Frame frame(320, 200);
  sd_dedavozu_register_key(window, "a", "A", 10, 90);
  sd_pushImage(window, &frame.image);
  sd_updateWindow(window);

  OwnedImage canvas(sd_captureWindow(window));
  ASSERT_NE(canvas, nullptr);
  ASSERT_EQ(canvas->width, 960);
  ASSERT_EQ(canvas->height, 540);
  expectLetterboxedFrame(*canvas, QRect(134, 0, 691, 432), 320, 200);

  // Turned by -90 degrees: device pixel (x, y) shows canvas pixel (959 - y, x), so the canvas's
  // top left corner is at the device's bottom left.
  const QImage screen = grab(window);
  ASSERT_EQ(screen.size(), QSize(540, 960));
  int mismatches = 0;
  for (int y = 0; y < 960; ++y) {
    for (int x = 0; x < 540; ++x) mismatches += qtPixel(screen, x, y) != pixel(*canvas, 959 - y, x);
  }
  EXPECT_EQ(mismatches, 0);
  sd_destroyWindow(window);
}

TEST(WindowPresentation, CanvasIsRebuiltWhenTheWindowChangesSize) {
  SorrelDedavozuWindow* window = makeWindow(960, 540);
  Frame frame(320, 200);
  sd_pushImage(window, &frame.image);
  sd_updateWindow(window);
  window->setGeometry(0, 0, 800, 600);
  for (int i = 0; i < 100 && window->width() != 800; ++i) sd_updateWindow(window);
  sd_updateWindow(window);
  const QImage screen = grab(window);
  ASSERT_EQ(screen.size(), QSize(800, 600));
  // Content 640 x 480 at (80, 0); the 320 x 200 frame doubles to 640 x 400 at (80, 40).
  EXPECT_EQ(qtPixel(screen, 80, 40), Frame::at(0, 0));
  EXPECT_EQ(qtPixel(screen, 719, 439), Frame::at(319, 199));
  EXPECT_EQ(qtPixel(screen, 80, 39), (Rgba{0, 0, 0, 255}));
  sd_destroyWindow(window);
}

TEST(WindowPresentation, ClearColourFillsTheLogicalFrameAreaUntilAFrameArrives) {
  SorrelDedavozuWindow* window = makeWindow(960, 540);
  sd_setWindowSize(window, 960, 544);
  sd_clearWindow(window, 10, 20, 30);
  OwnedImage canvas(sd_captureWindow(window));
  const Rgba clearColour{10, 20, 30, 255};
  const Rgba black{0, 0, 0, 255};
  // 762 x 432 at (99, 0); the rest of the canvas is black.
  EXPECT_EQ(pixel(*canvas, 99, 0), clearColour);
  EXPECT_EQ(pixel(*canvas, 860, 431), clearColour);
  EXPECT_EQ(pixel(*canvas, 98, 0), black);
  EXPECT_EQ(pixel(*canvas, 861, 0), black);
  EXPECT_EQ(pixel(*canvas, 99, 432), black);
  EXPECT_EQ(pixel(*canvas, 0, 539), black);

  // Logical sizes below 1 count as 1: a square picture.
  sd_setWindowSize(window, 0, -4);
  canvas.reset(sd_captureWindow(window));
  EXPECT_EQ(pixel(*canvas, 264, 0), clearColour);
  EXPECT_EQ(pixel(*canvas, 695, 431), clearColour);
  EXPECT_EQ(pixel(*canvas, 263, 0), black);
  EXPECT_EQ(pixel(*canvas, 696, 0), black);
  sd_destroyWindow(window);
}

TEST(WindowPresentation, InvalidFramesLeaveThePreviousFrame) {
  SorrelDedavozuWindow* window = makeWindow(960, 540);
  Frame frame(320, 200);
  sd_pushImage(window, &frame.image);
  // The window keeps its own copy: changing the caller's pixels changes nothing shown.
  frame.bytes.assign(frame.bytes.size(), 0);

  Frame other(4, 4);
  VelvoImage noPixels = other.image;
  noPixels.pixels = nullptr;
  VelvoImage zeroWidth = other.image;
  zeroWidth.width = 0;
  VelvoImage negativeHeight = other.image;
  negativeHeight.height = -1;
  for (const VelvoImage* bad : {static_cast<const VelvoImage*>(nullptr),
                                static_cast<const VelvoImage*>(&noPixels),
                                static_cast<const VelvoImage*>(&zeroWidth),
                                static_cast<const VelvoImage*>(&negativeHeight)}) {
    sd_pushImage(window, bad);
  }
  sd_clearWindow(window, 200, 0, 0);  // a pushed frame wins over the clear colour
  OwnedImage canvas(sd_captureWindow(window));
  expectLetterboxedFrame(*canvas, QRect(134, 0, 691, 432), 320, 200);
  sd_destroyWindow(window);
}

TEST(WindowPresentation, CaptureWorksBeforeTheWindowWasEverExposed) {
  SorrelDedavozuWindow* window = sd_createWindow(nullptr, 10, 10);
  OwnedImage canvas(sd_captureWindow(window));
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->width, std::max(window->width(), window->height()));
  EXPECT_EQ(canvas->height, std::min(window->width(), window->height()));
  sd_destroyWindow(window);
}

TEST(WindowClose, CloseRequestsAreNotedButTheWindowStays) {
  SorrelDedavozuWindow* window = makeWindow(960, 540);
  EXPECT_FALSE(sd_windowShouldClose(window));
  QCloseEvent request;
  QCoreApplication::sendEvent(window, &request);
  EXPECT_TRUE(sd_windowShouldClose(window));
  sd_updateWindow(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(sd_windowShouldClose(window));

  SorrelDedavozuWindow* second = makeWindow(960, 540);
  sd_closeWindow(second);
  sd_updateWindow(second);
  EXPECT_TRUE(sd_windowShouldClose(second));
  EXPECT_TRUE(second->isVisible());
  OwnedImage canvas(sd_captureWindow(second));
  EXPECT_NE(canvas, nullptr);
  sd_destroyWindow(second);
  sd_destroyWindow(window);
}

TEST(WindowTitle, StoredTitleIsReturnedAsAMallocCopy) {
  SorrelDedavozuWindow* window = sd_createWindow(nullptr, 1, 1);
  char* title = sd_getWindowTitle(window);
  EXPECT_STREQ(title, "SorrelDawn");
  std::free(title);
  sd_setWindowTitle(window, "Gr\xC3\xBC\xC3\x9F" "e");
  title = sd_getWindowTitle(window);
  EXPECT_STREQ(title, "Gr\xC3\xBC\xC3\x9F" "e");
  std::free(title);
  EXPECT_EQ(window->QWindow::title(), QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e"));
  sd_setWindowTitle(window, nullptr);
  EXPECT_EQ(window->QWindow::title(), QString("SorrelDawn"));

  int w = -7, h = -7;
  sd_getWindowSize(window, &w, &h);
  EXPECT_EQ(w, window->width());  // the device size, not the logical 1 x 1
  EXPECT_EQ(h, window->height());
  sd_getWindowSize(window, nullptr, nullptr);
  sd_destroyWindow(window);
}

TEST(Application, NumberTextStaysInTheCLocaleOnceQtStarts) {
  // Qt takes the locale from the environment; pick one with a decimal comma to see it.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 missing";
  std::setlocale(LC_ALL, "C");
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  sd_updateWindow(nullptr);  // makes the application even without a window
  ASSERT_NE(QCoreApplication::instance(), nullptr);
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "de_DE.UTF-8");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", 1.5);
  EXPECT_STREQ(text, "1.5");
}

}  // namespace
