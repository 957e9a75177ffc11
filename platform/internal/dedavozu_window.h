#pragma once
// The Dedavozu window: a frameless full-screen raster QWindow that shows the last pushed frame
// letterboxed into an always-landscape canvas, draws the virtual buttons over it and turns Qt input
// events into the polled pointer and key state. Events arrive only inside updateWindow.

#include <QImage>
#include <QPainter>
#include <QWindow>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/internal/landscape_geometry.h"
#include "render/velvo_image.h"

class QBackingStore;
class QKeyEvent;
class QMouseEvent;
class QTouchEvent;

// An on-screen button that acts as a key (or, named "mouse_shift", as a pointer modifier).
struct DedavozuButton {
  std::string key;    // normalised key name
  std::string label;  // UTF-8 text drawn in the button
  int xPercent = 0;   // centre in percent of the canvas width, stored unclamped
  int yPercent = 0;   // centre in percent of the canvas height
  bool pressed = false;  // held at the last touch or mouse event
};

using sorrel::platform::DedavozuGeometry;

class SorrelDedavozuWindow : public QWindow {
 public:
  SorrelDedavozuWindow(const char* title, int width, int height);
  ~SorrelDedavozuWindow() override;

  bool event(QEvent* event) override;

  void setLogicalSize(int width, int height);
  void setSourceImage(const VelvoImage* image);
  void clear(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  void present();
  QImage renderLandscapeCanvas() const;
  VelvoImage* capture() const;
  bool isLeftOrientation() const;
  DedavozuGeometry landscapeGeometry() const;
  QRect buttonRect(const DedavozuButton& button, const DedavozuGeometry& g) const;
  void drawButtons(QPainter& painter, const DedavozuGeometry& g) const;

  // Input (dedavozu_input.cpp).
  void registerButton(const char* key, const char* label, int xPercent, int yPercent);
  QPoint mapDeviceToLandscape(const QPointF& point) const;
  int buttonAt(const QPoint& point, const DedavozuGeometry& g) const;
  bool anyMouseShiftPressed() const;
  void updateMouseFromLandscapePoint(const QPoint& point, const DedavozuGeometry& g);
  void updateMouseButtons(bool pointerDown);
  void handleTouch(QTouchEvent* event);
  void handleMouse(QMouseEvent* event);
  void handleKey(QKeyEvent* event, bool pressed);

  std::string title;
  int logicalWidth = 1;   // pointer coordinate space, and frame size while none was pushed
  int logicalHeight = 1;
  bool shouldClose = false;
  std::uint8_t clearRed = 0, clearGreen = 0, clearBlue = 0;  // picture area before any frame
  int mouseX = 0, mouseY = 0;           // pointer in logical pixels
  bool mouseButtons[3] = {false, false, false};
  std::vector<int> heldKeys;            // Qt key codes in press order, each once
  std::vector<DedavozuButton> buttons;  // registration order, one per normalised key
  std::vector<std::uint8_t> sourcePixels;  // private copy of the last pushed frame
  int sourceWidth = 0, sourceHeight = 0;
  QBackingStore* backingStore = nullptr;

 private:
  // Paints the canvas into `canvas` in the given format, reallocating it only when the window size
  // changed: every frame is presented, and a screen-sized allocation per frame is measurable.
  void renderLandscapeCanvasInto(QImage& canvas, QImage::Format format) const;
  // Paints the whole canvas of geometry g into an image of exactly its size.
  void paintLandscapeCanvas(QImage& canvas, const DedavozuGeometry& g) const;
  QImage presentCanvas;
};

// Window backend; the sd_ functions forward here one to one.
SorrelDedavozuWindow* createWindow(const char* title, int width, int height);
void closeWindow(SorrelDedavozuWindow* window);
void destroyWindow(SorrelDedavozuWindow* window);
char* getWindowTitle(SorrelDedavozuWindow* window);
void getWindowSize(SorrelDedavozuWindow* window, int* width, int* height);
void setWindowSize(SorrelDedavozuWindow* window, int width, int height);
void setWindowTitle(SorrelDedavozuWindow* window, const char* title);
void pushImage(SorrelDedavozuWindow* window, const VelvoImage* image);
void updateWindow(SorrelDedavozuWindow* window);
bool windowShouldClose(SorrelDedavozuWindow* window);
void clearWindow(SorrelDedavozuWindow* window, std::uint8_t red, std::uint8_t green,
                 std::uint8_t blue);
VelvoImage* captureWindow(SorrelDedavozuWindow* window);

void updateKeyboardState();
void getMousePosition(SorrelDedavozuWindow* window, int* x, int* y);
bool getMouseButtonState(SorrelDedavozuWindow* window, int button);
void dedavozuRegisterVirtualButton(SorrelDedavozuWindow* window, const char* key,
                                   const char* label, int xPercent, int yPercent);
bool dedavozuIsLeftOrientation(SorrelDedavozuWindow* window);
void setTouchBarButtonText(SorrelDedavozuWindow* window, int index, const char* text);
void setTouchBarButtonImage(SorrelDedavozuWindow* window, int index, const VelvoImage* image);
bool getTouchBarButtonState(SorrelDedavozuWindow* window, int index);
void clearTouchBar(SorrelDedavozuWindow* window);

namespace sorrel::platform {

// Creates the Qt application on first need; it is never destroyed.
void ensureApplication();
// The window whose input updateKeyboardState reads.
SorrelDedavozuWindow* activeWindow();
void setActiveWindow(SorrelDedavozuWindow* window);
// Hands a freshly created window the buttons queued while no window was given.
void appendPendingButtons(SorrelDedavozuWindow* window);
// Buttons queued for windows made later: one per distinct key.
std::size_t pendingButtonCount();
std::string normalizeKeyCode(const std::string& name);

}  // namespace sorrel::platform
