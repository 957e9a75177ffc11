#pragma once
// The platform layer as the engine sees it: plain C functions over opaque handles, so that callers
// need no Qt or codec header. None of them throws; a null handle makes a function do nothing or
// give its neutral answer, and failures come back as false, 0 or null. Window, input and text
// functions belong to the thread that first created the Qt application (the main thread).

#include <cstdint>

#include "render/velvo_image.h"

class SorrelDedavozuWindow;
struct DedavozuFont;

extern "C" {

// Capabilities of this build.
bool sd_has_window();
bool sd_has_metal_window();
bool sd_has_quartz_window();
bool sd_has_mixer();
bool sd_has_font();
bool sd_png_requires_postprocess();
int sd_lua_version_major();
int sd_lua_version_minor();
int sd_lua_version_patch();
double sd_lua_version_number();

// The full-screen landscape window. Buffers and records returned belong to the caller.
SorrelDedavozuWindow* sd_createWindow(const char* title, int width, int height);
void sd_closeWindow(SorrelDedavozuWindow* window);
void sd_destroyWindow(SorrelDedavozuWindow* window);
char* sd_getWindowTitle(SorrelDedavozuWindow* window);  // malloc'd
void sd_getWindowSize(SorrelDedavozuWindow* window, int* width, int* height);
void sd_setWindowSize(SorrelDedavozuWindow* window, int width, int height);
void sd_setWindowTitle(SorrelDedavozuWindow* window, const char* title);
void sd_pushImage(SorrelDedavozuWindow* window, const VelvoImage* image);
void sd_updateWindow(SorrelDedavozuWindow* window);
bool sd_windowShouldClose(SorrelDedavozuWindow* window);
void sd_clearWindow(SorrelDedavozuWindow* window, std::uint8_t red, std::uint8_t green,
                    std::uint8_t blue);
VelvoImage* sd_captureWindow(SorrelDedavozuWindow* window);

// Pointer, keys and on-screen virtual buttons.
void sd_getMousePosition(SorrelDedavozuWindow* window, int* x, int* y);
bool sd_getMouseButtonState(SorrelDedavozuWindow* window, int button);
void sd_updateKeyboardState();
void sd_dedavozu_register_key(SorrelDedavozuWindow* window, const char* key, const char* label,
                              int xPercent, int yPercent);
bool sd_dedavozu_left_orientation(SorrelDedavozuWindow* window);

// This platform has no touch bar: accepted and ignored.
void sd_setTouchBarButtonText(SorrelDedavozuWindow* window, int index, const char* text);
void sd_setTouchBarButtonImage(SorrelDedavozuWindow* window, int index, const VelvoImage* image);
bool sd_getTouchBarButtonState(SorrelDedavozuWindow* window, int index);
void sd_clearTouchBar(SorrelDedavozuWindow* window);

// Qt text: one line of text into a new image.
DedavozuFont* sd_font_load(const char* path, float pixelSize);
void sd_font_resize(DedavozuFont* font, float pixelSize);
VelvoImage* sd_font_render(DedavozuFont* font, const char* text, int red, int green, int blue,
                           double alpha);
void sd_font_free(DedavozuFont* font);

// Image files: width x height x 4 bytes of straight-alpha RGBA8, top row first. sd_load_png reads
// every format the codecs recognise and returns an array-new buffer.
bool sd_save_png(const char* path, const std::uint8_t* rgba, int width, int height);
bool sd_save_bmp(const char* path, const std::uint8_t* rgba, int width, int height);
bool sd_save_tga(const char* path, const std::uint8_t* rgba, int width, int height);
bool sd_save_jpeg(const char* path, const std::uint8_t* rgba, int width, int height);
bool sd_save_jpg(const char* path, const std::uint8_t* rgba, int width, int height);
bool sd_save_xcf(const char* path, const std::uint8_t* rgba, int width, int height);
bool sd_save_vrn(const char* path, const std::uint8_t* rgba, int width, int height);
std::uint8_t* sd_load_png(const char* path, int* width, int* height);

void sd_sleep_ms(int milliseconds);

}  // extern "C"

// Key flags, recomputed only by sd_updateKeyboardState and read directly by the engine host.
extern bool keyreturn, keyup, keydown, keyleft, keyright;
extern bool keya, keyb, keyc, keyd, keye, keyf, keyg, keyh, keyi, keyj, keyk, keyl, keym, keyn,
    keyo, keyp, keyq, keyr, keys, keyt, keyu, keyv, keyw, keyx, keyy, keyz;
extern bool key1, key2, key3, key4, key5, key6, key7, key8, key9, key0;
extern bool keyminus, keyback, keydelete, keyspace;
