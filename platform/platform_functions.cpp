// The sd_ functions of the window, input, text and capabilities: fixed answers and one-line
// forwarders, so the engine host reaches the platform without any Qt header.

#include <chrono>
#include <thread>

#include "platform/internal/dedavozu_window.h"
#include "platform/internal/qt_text.h"
#include "platform/platform.h"

// Fixed answers for this build; none of them reads the window or any other runtime state.
bool sd_has_window() { return true; }
bool sd_has_metal_window() { return true; }
bool sd_has_quartz_window() { return false; }
// The audio backend exists; on this platform it keeps only a playback clock.
bool sd_has_mixer() { return true; }
bool sd_has_font() { return true; }
bool sd_png_requires_postprocess() { return false; }
int sd_lua_version_major() { return 5; }
int sd_lua_version_minor() { return 4; }
int sd_lua_version_patch() { return 8; }
// Only major and minor count: 5 + 4 / 10.0 gives 5.4, and the patch number 8 is left out.
double sd_lua_version_number() {
  return static_cast<double>(sd_lua_version_major()) +
         static_cast<double>(sd_lua_version_minor()) / 10.0;
}

// From here each function passes its arguments unchanged to the window layer, so null handles and
// failures are dealt with there, not here.
SorrelDedavozuWindow* sd_createWindow(const char* title, int width, int height) {
  return createWindow(title, width, height);
}
void sd_closeWindow(SorrelDedavozuWindow* window) { closeWindow(window); }
void sd_destroyWindow(SorrelDedavozuWindow* window) { destroyWindow(window); }
char* sd_getWindowTitle(SorrelDedavozuWindow* window) { return getWindowTitle(window); }
void sd_getWindowSize(SorrelDedavozuWindow* window, int* width, int* height) {
  getWindowSize(window, width, height);
}
void sd_setWindowSize(SorrelDedavozuWindow* window, int width, int height) {
  setWindowSize(window, width, height);
}
void sd_setWindowTitle(SorrelDedavozuWindow* window, const char* title) {
  setWindowTitle(window, title);
}
void sd_pushImage(SorrelDedavozuWindow* window, const VelvoImage* image) {
  pushImage(window, image);
}
void sd_updateWindow(SorrelDedavozuWindow* window) { updateWindow(window); }
bool sd_windowShouldClose(SorrelDedavozuWindow* window) { return windowShouldClose(window); }
void sd_clearWindow(SorrelDedavozuWindow* window, std::uint8_t red, std::uint8_t green,
                    std::uint8_t blue) {
  clearWindow(window, red, green, blue);
}
VelvoImage* sd_captureWindow(SorrelDedavozuWindow* window) { return captureWindow(window); }

void sd_getMousePosition(SorrelDedavozuWindow* window, int* x, int* y) {
  getMousePosition(window, x, y);
}
bool sd_getMouseButtonState(SorrelDedavozuWindow* window, int button) {
  return getMouseButtonState(window, button);
}
// The global key flags change only through this call, so reading them without calling it first
// gives the previous state.
void sd_updateKeyboardState() { updateKeyboardState(); }
void sd_dedavozu_register_key(SorrelDedavozuWindow* window, const char* key, const char* label,
                              int xPercent, int yPercent) {
  // The register_key name reaches the window layer as an on-screen virtual button; key, label and
  // the percentages pass through unchecked here.
  dedavozuRegisterVirtualButton(window, key, label, xPercent, yPercent);
}
bool sd_dedavozu_left_orientation(SorrelDedavozuWindow* window) {
  return dedavozuIsLeftOrientation(window);
}

void sd_setTouchBarButtonText(SorrelDedavozuWindow* window, int index, const char* text) {
  setTouchBarButtonText(window, index, text);
}
void sd_setTouchBarButtonImage(SorrelDedavozuWindow* window, int index, const VelvoImage* image) {
  setTouchBarButtonImage(window, index, image);
}
bool sd_getTouchBarButtonState(SorrelDedavozuWindow* window, int index) {
  return getTouchBarButtonState(window, index);
}
void sd_clearTouchBar(SorrelDedavozuWindow* window) { clearTouchBar(window); }

// Never returns null: a null, empty or unreadable path gives the fallback family, and the size is
// rounded and kept at least 1, so 0.4 becomes 1. Free with sd_font_free, which also removes a font
// registered from the file's bytes.
DedavozuFont* sd_font_load(const char* path, float pixelSize) {
  return dedavozu_font_load(path, pixelSize);
}
void sd_font_resize(DedavozuFont* font, float pixelSize) { dedavozu_font_resize(font, pixelSize); }
VelvoImage* sd_font_render(DedavozuFont* font, const char* text, int red, int green, int blue,
                           double alpha) {
  // Null for a null font, null text or a canvas over the limit; colours are clamped to 0..255 and
  // alpha rounded then clamped, so 300.6 draws as 255. The image has a two-pixel margin on every
  // side.
  return dedavozu_font_render(font, text, red, green, blue, alpha);
}
void sd_font_free(DedavozuFont* font) { dedavozu_font_free(font); }

// Zero or negative durations return at once without sleeping.
void sd_sleep_ms(int milliseconds) {
  // sleep_for sleeps on after an interrupted sleep until the whole time has passed.
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
