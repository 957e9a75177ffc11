// The script API as the start script finds it: module tables, global functions, constants and the
// input globals, published once before the start script runs. Modules of subsystems still to come
// join the order below as they arrive.
#include "bridge/bridge.h"
#include "engine/natives.h"
#include "engine/process_objects.h"
#include "engine/velvo_render_natives.h"
#include "platform/platform.h"

namespace sorrel {
namespace {

// Every module table and global goes into the one interpreter under a script-visible name.
void publish(const std::string& name, const Variable& value) { engine.pushVariable(name, value); }

}  // namespace

// Script-visible names on the left; several differ from the native's C++ name, such as getTitle
// and setTitle.
std::vector<ModuleEntry> metalModuleEntries() {
  return {
      {"renderImage", renderImage},
      {"updateInput", updateInput},
      {"forceUpdate", forceUpdate},
      {"getTitle", getName},
      {"getWindow", getWindow},
      {"clearTouchBar", clearTouchBarButtons},
      {"setTouchBarButton", setTouchBarButton},
      {"setTouchBarButtonImage", setTouchBarButtonImage},
      {"setTitle", renameWindow},
      {"clearBuffer", clearBuffer},
      {"checkClose", checkClose},
      {"killWindow", killWindow},
      {"spawnWindow", spawnWindow},
  };
}

std::vector<ModuleEntry> dedavozuModuleEntries() {
  return {
      {"key", registerDedavozuButton},
      {"orientation", dedavozuOrientation},
  };
}

std::vector<ModuleEntry> sorrelModuleEntries() {
  return {
      {"runScript", runSorrelScript},
      {"getVar", getSorrelVariable},
      {"setVar", setSorrelVariable},
      {"getGlobalTime", getGlobalClock},
      {"getClock", getFrameClock},
      {"sleep", sleepForMs},
      {"checkButton", checkBoundsBinding},
      {"pushButton", pushButtonBinding},
      {"clearButtons", clearButtonsBinding},
      {"checksum", checksumBinding},
      {"getPath", getRuntimePath},
      {"hostLog", hostLog},
      {"readFile", readFileBinding},
  };
}

std::vector<ModuleEntry> fontModuleEntries() {
  return {
      {"renderText", renderText},
      {"resizeFont", resizeFont},
      {"killFont", killFont},
      {"loadFont", loadFont},
  };
}

// Global functions that scripts call without a module prefix.
void registerGlobalHelpers() {
  engine.pushFunction("add", addNative);
  engine.pushFunction("dFeet", dFeetNative);
  engine.pushFunction("dMetres", dMetresNative);
  engine.pushFunction("calcHeight", calcHeightNative);
}

// Runs once, before the start script. Module tables come first, then the global helpers, constants
// and input globals, so the start script finds everything already in place.
void registerFunctions() {
  bindRubyScriptEngineInterop();
  bindLuaScriptEngineInterop();
  // On a platform without a window, scripts find no Metal global, so none of the window natives
  // are reachable there.
  if (sd_has_window()) publish("Metal", makeModule("Metal", metalModuleEntries()));
  publish("Dedavozu", makeModule("Dedavozu", dedavozuModuleEntries()));
  publish("Sorrel", makeModule("Sorrel", sorrelModuleEntries()));
  publish("Ruby", makeModule("Ruby", rubyModuleEntries()));
  publish("Lua", makeModule("Lua", luaModuleEntries()));
  publish("Audio", makeModule("Audio", audioModuleEntries()));
  publish("AI", makeModule("AI", aiModuleEntries()));
  publish("Font", makeModule("Font", fontModuleEntries()));
  publish("Kiln", makeModule("Kiln", kilnModuleEntries()));
  {
    // Velvo's entries come from the renderer, projection and image files, in that order.
    std::vector<ModuleEntry> velvo = velvoRenderEntries();
    // The temporaries' entries are moved onto the renderer's list. A name repeated across the
    // three lists keeps the earliest entry, since makeModule skips duplicates.
    for (ModuleEntry& entry : velvoProjectionEntries()) velvo.push_back(std::move(entry));
    for (ModuleEntry& entry : velvoImageEntries()) velvo.push_back(std::move(entry));
    publish("Velvo", makeModule("Velvo", velvo));
  }
  publish("GLFW", makeModule("GLFW", glfwModuleEntries()));
  registerGlobalHelpers();
  pushGlobalConstants();
  // Published last so that SORREL_MOUSE_*, the key globals and the touch-bar globals exist before
  // the first Metal.updateInput. Without a window they hold -1 and false.
  publishInputGlobals();
}

}  // namespace sorrel
