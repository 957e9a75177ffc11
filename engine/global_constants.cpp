// The global constants scripts find at start: platform capabilities, the Lua version, the
// datatype codes of Sorrel.setVar, the nominal screen and the visual-novel scene vocabulary.
#include <string>

#include "engine/natives.h"
#include "engine/process_objects.h"
#include "platform/platform.h"

namespace sorrel {
namespace {

// Each constant goes to the engine through pushVariable, in the order of the calls below.
void constant(const std::string& name, const Variable& value) { engine.pushVariable(name, value); }

// Scene numbering runs in its own blocks; SORREL_RENDER_n and SORREL_RENDER_Sn share n.
constexpr int kTempSlots = 10;
// 13 layers produce SORREL_RENDER_1 to _13, and SORREL_RENDER_S1 to _S13 carry the same numbers 1
// to 13.
constexpr int kRenderLayers = 13;
constexpr int kWeatherLayerSlots = 5;
constexpr int kInactiveFlags = 4;
constexpr int kCharacterSlots = 4;
// The four characters take 15 to 18, which fits between SORREL_TEXT_SLIDE_LEFT (14) and
// SORREL_PARALLAX (19).
constexpr int kFirstCharacter = 15;
constexpr int kOptionSlots = 3;
// The three options take 31 to 33.
constexpr int kFirstOption = 31;  // 30 was never used

}  // namespace

void pushGlobalConstants() {
  // These three flags query the platform once, when the constants are pushed.
  constant("METAL_ENABLED", Variable(sd_has_metal_window()));
  constant("QUARTZ_ENABLED", Variable(sd_has_quartz_window()));
  constant("MIXER_ENABLED", Variable(sd_has_mixer()));
  constant("SORRELSCRIPT_ENABLED", Variable(true));
  constant("MIXER_SKIP_SLIDE", Variable(false));
  constant("SORRELBOOT_ENABLED", Variable(false));
  constant("SORRELBOOT_ARCH", Variable(""));
  constant("LUA_VERSION_MAJOR", Variable(sd_lua_version_major()));
  constant("LUA_VERSION_MINOR", Variable(sd_lua_version_minor()));
  constant("LUA_VERSION_PATCH", Variable(sd_lua_version_patch()));
  // The version number is pushed as a float, while the major, minor and patch parts above are
  // pushed as they come.
  constant("LUA_VERSION", Variable(static_cast<float>(sd_lua_version_number())));
  constant("SORREL_SCRIPT", Variable("visual-novel.ss"));
  constant("SORREL_GAME_NAME", Variable("Sorrel Dawn Testing"));
  // SORREL_INT to SORREL_POINTER are the datatype codes 0 to 5.
  constant("SORREL_INT", Variable(0));
  constant("SORREL_FLOAT", Variable(1));
  constant("SORREL_BOOL", Variable(2));
  constant("SORREL_STRING", Variable(3));
  constant("SORREL_FUNCTION", Variable(4));
  constant("SORREL_POINTER", Variable(5));
  // The nominal screen is 960 by 544, and its Y constant is pushed before its X constant.
  constant("SORREL_SCREEN_Y", Variable(544));
  constant("SORREL_SCREEN_X", Variable(960));
  constant("SORREL_SCREEN_CULL_FAR", Variable(100));
  constant("SORREL_SCREEN_CULL_NEAR", Variable(0));
  constant("SORREL_SCREEN_FOV", Variable(90));
  constant("debugger", Variable(false));
  constant("debuggerdeep", Variable(false));
  constant("textframebuffer", Variable(false));
  constant("checksumBypass", Variable(false));
  constant("SORREL_PROCESSOR_NAME", Variable(0));
  constant("SORREL_PROCESSOR", Variable(0));
  constant("SORREL_OS_PLATFORM", Variable(0));
  constant("SORREL_OS_VERSION", Variable(0));
  constant("SORREL_ENGINE_VERSION", Variable("v1.0"));
  constant("SORREL_ENGINE_POSTFIX", Variable("Release"));
  constant("SORREL_FRAMERATE", Variable(41));
  constant("SORREL_FEMALE", Variable(false));
  constant("SORREL_AUDIO_OFFSET", Variable(0));
  constant("SORREL_AUDIO_PLAYING", Variable(false));
  constant("SORREL_MOUSE_NIL", Variable(0));
  constant("SORREL_MOUSE_LEFT", Variable(1));
  constant("SORREL_MOUSE_MIDDLE", Variable(2));
  constant("SORREL_MOUSE_RIGHT", Variable(3));
  // This pushes SORREL_TMP0 to SORREL_TMP9, each set to 0.
  for (int i = 0; i < kTempSlots; ++i) constant("SORREL_TMP" + std::to_string(i), Variable(0));
  // The two render slots start at -1, not at 0 like the TMP slots.
  constant("SORREL_RENDER_TMP", Variable(-1));
  constant("SORREL_RENDER_TMP2", Variable(-1));
  for (int i = 1; i <= kRenderLayers; ++i) {
    constant("SORREL_RENDER_" + std::to_string(i), Variable(i));
    constant("SORREL_RENDER_S" + std::to_string(i), Variable(i));
  }
  constant("SORREL_RENDER_SKIP_PARALLAX", Variable(false));
  constant("SORREL_WEATHER_LAYER", Variable(-1));
  constant("SORREL_WEATHER_CLEAR", Variable(0));
  constant("SORREL_WEATHER_LEAF", Variable(1));
  // The weather image slots and path slots are both numbered 1 to 5 and start at 0.
  for (int i = 1; i <= kWeatherLayerSlots; ++i) {
    constant("SORREL_WEATHER_LAYER_IMAGE" + std::to_string(i), Variable(0));
  }
  for (int i = 1; i <= kWeatherLayerSlots; ++i) {
    constant("SORREL_WEATHER_LAYER_PATH" + std::to_string(i), Variable(0));
  }
  // These codes run from 1 to 8 with no repeats, but they are not in numeric order.
  constant("SORREL_GREYSCALE", Variable(1));
  constant("SORREL_INACTIVE", Variable(2));
  constant("SORREL_COLOUR_INVERT", Variable(4));
  constant("SORREL_COLOUR_FILL", Variable(5));
  constant("SORREL_AETHER_INVERT", Variable(3));
  constant("SORREL_AETHER_CLEANUP", Variable(6));
  constant("SORREL_AETHER_FILL", Variable(7));
  constant("SORREL_AETHER_SET", Variable(8));
  for (int i = 1; i <= kInactiveFlags; ++i) {
    constant("SORREL_INACTIVE_" + std::to_string(i), Variable(false));
  }
  // The layer codes 1 to 5 reuse numbers from the codes above, so a value only means something
  // within its own set.
  constant("SORREL_LAYER_FRAMEBUFFER", Variable(1));
  constant("SORREL_LAYER_BACKGROUND", Variable(2));
  constant("SORREL_LAYER_CHARACTER", Variable(3));
  constant("SORREL_LAYER_FOREGROUND", Variable(4));
  constant("SORREL_LAYER_SUPERGROUND", Variable(5));
  // The scene vocabulary begins here at 10 and runs without gaps up to 29, apart from the boolean
  // SORREL_PARALLAX_UIFG.
  constant("SORREL_SKIP", Variable(10));
  constant("SORREL_IMAGE", Variable(11));
  constant("SORREL_TEXT", Variable(12));
  constant("SORREL_TEXT_SLIDE_RIGHT", Variable(13));
  constant("SORREL_TEXT_SLIDE_LEFT", Variable(14));
  for (int i = 0; i < kCharacterSlots; ++i) {
    constant("SORREL_CHARACTER" + std::to_string(i + 1), Variable(kFirstCharacter + i));
  }
  constant("SORREL_PARALLAX", Variable(19));
  constant("SORREL_PARALLAX_UIFG", Variable(false));
  constant("SORREL_BACKGROUND", Variable(20));
  constant("SORREL_INTERFACE", Variable(21));
  constant("SORREL_MESSAGE", Variable(22));
  constant("SORREL_DATE", Variable(23));
  constant("SORREL_TIME", Variable(24));
  // Replaces the interpreter's own name string: scene scripts use it as a scene-part number.
  constant("SORREL_NAME", Variable(25));
  constant("SORREL_TITLE", Variable(26));
  constant("SORREL_LOCATION", Variable(27));
  constant("SORREL_REGION", Variable(28));
  constant("SORREL_WEATHER", Variable(29));
  for (int i = 0; i < kOptionSlots; ++i) {
    constant("SORREL_OPTION_" + std::to_string(i + 1), Variable(kFirstOption + i));
  }
  // The menus and game states fill 50 to 58.
  constant("SORREL_MENU_MAIN", Variable(50));
  constant("SORREL_MENU_PAUSE", Variable(51));
  constant("SORREL_MENU_SAVE", Variable(52));
  constant("SORREL_MENU_OPTION", Variable(53));
  // SORREL_GAME_VISUAL_NOVEL and SORREL_GAME_TARGET share 54, so both compare equal.
  constant("SORREL_GAME_VISUAL_NOVEL", Variable(54));
  constant("SORREL_GAME_TARGET", Variable(54));
  constant("SORREL_CREDIT", Variable(55));
  constant("SORREL_GAME_NEW", Variable(56));
  constant("SORREL_GAME_LOAD", Variable(57));
  constant("SORREL_RENDER_EXIT", Variable(58));
  // Forgiving spellings that old scripts used.
  constant("fasle", Variable(false));
  // Each misspelling resolves to the boolean it resembles.
  constant("flase", Variable(false));
  constant("flse", Variable(false));
  constant("tre", Variable(true));
  constant("tue", Variable(true));
  constant("ture", Variable(true));
}

}  // namespace sorrel
