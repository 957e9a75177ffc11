#pragma once
// The engine host's natives, the registration steps and the start-up helpers. Every native takes
// the argument vector and returns one value; module tables are built from them in registration.

#include <string>
#include <vector>

#include "ai/ai_requests.h"
#include "engine/binding_kit.h"

namespace sorrel::audio {
struct Track;
}

namespace sorrel {

// ---- Registration (registration.cpp, global_constants.cpp, input_publication.cpp) -------------
void registerFunctions();
void registerGlobalHelpers();
void pushGlobalConstants();
void publishInputGlobals();
std::vector<ModuleEntry> metalModuleEntries();
std::vector<ModuleEntry> dedavozuModuleEntries();
std::vector<ModuleEntry> sorrelModuleEntries();
std::vector<ModuleEntry> fontModuleEntries();
std::vector<ModuleEntry> audioModuleEntries();
std::vector<ModuleEntry> aiModuleEntries();
std::vector<ModuleEntry> kilnModuleEntries();
// Velvo's entries come from several files; the table is their concatenation.
std::vector<ModuleEntry> velvoProjectionEntries();
std::vector<ModuleEntry> velvoImageEntries();
std::vector<ModuleEntry> glfwModuleEntries();
// The one native behind both Velvo.loadPNG and GLFW.loadPNG.
Variable loadPNG(const std::vector<Variable>& args);

// Last published pointer state.
extern std::int32_t mousex, mousey;
extern bool mouse1, mouse2, mouse3;

// ---- Global functions ---------------------------------------------------------------------------
Variable addNative(const std::vector<Variable>& args);
Variable dFeetNative(const std::vector<Variable>& args);
Variable dMetresNative(const std::vector<Variable>& args);
Variable calcHeightNative(const std::vector<Variable>& args);

// ---- Metal ------------------------------------------------------------------------------------
Variable spawnWindow(const std::vector<Variable>& args);
Variable renderImage(const std::vector<Variable>& args);
Variable forceUpdate(const std::vector<Variable>& args);
Variable checkClose(const std::vector<Variable>& args);
Variable killWindow(const std::vector<Variable>& args);
Variable getName(const std::vector<Variable>& args);
Variable renameWindow(const std::vector<Variable>& args);
Variable getWindow(const std::vector<Variable>& args);
Variable clearBuffer(const std::vector<Variable>& args);
Variable clearTouchBarButtons(const std::vector<Variable>& args);
Variable setTouchBarButton(const std::vector<Variable>& args);
Variable setTouchBarButtonImage(const std::vector<Variable>& args);
Variable updateInput(const std::vector<Variable>& args);

// ---- Dedavozu and Font ----------------------------------------------------------------------
Variable registerDedavozuButton(const std::vector<Variable>& args);
Variable dedavozuOrientation(const std::vector<Variable>& args);
Variable loadFont(const std::vector<Variable>& args);
Variable resizeFont(const std::vector<Variable>& args);
Variable renderText(const std::vector<Variable>& args);
Variable killFont(const std::vector<Variable>& args);
bool isLiveFont(const void* pointer);

// ---- Sorrel -------------------------------------------------------------------------------------
Variable runSorrelScript(const std::vector<Variable>& args);
Variable getSorrelVariable(const std::vector<Variable>& args);
Variable setSorrelVariable(const std::vector<Variable>& args);
Variable getGlobalClock(const std::vector<Variable>& args);
Variable getFrameClock(const std::vector<Variable>& args);
Variable sleepForMs(const std::vector<Variable>& args);
Variable checkBoundsBinding(const std::vector<Variable>& args);
Variable pushButtonBinding(const std::vector<Variable>& args);
Variable clearButtonsBinding(const std::vector<Variable>& args);
Variable checksumBinding(const std::vector<Variable>& args);
Variable getRuntimePath(const std::vector<Variable>& args);
Variable hostLog(const std::vector<Variable>& args);
Variable readFileBinding(const std::vector<Variable>& args);
std::int32_t checkbounds(std::int32_t x, std::int32_t y);
std::int32_t calculateChecksum(const std::string& text);
Variable sorrelBootHardware(const std::vector<Variable>& args);
Variable doNothing(const std::vector<Variable>& args);

// ---- Audio (audio_module.cpp, audio_find_frequency.cpp) -------------------------------------
Variable OpenAudio(const std::vector<Variable>& args);
Variable PlayAudio(const std::vector<Variable>& args);
Variable PauseAudio(const std::vector<Variable>& args);
Variable FreeAudio(const std::vector<Variable>& args);
Variable ClearAudio(const std::vector<Variable>& args);
Variable SaveAudio(const std::vector<Variable>& args);
Variable FormAudio(const std::vector<Variable>& args);
Variable AddAudio(const std::vector<Variable>& args);
Variable TrimAudio(const std::vector<Variable>& args);
Variable PitchAudio(const std::vector<Variable>& args);
Variable SpeedAudio(const std::vector<Variable>& args);
Variable FindAudioFrequency(const std::vector<Variable>& args);
// The track a script's pointer names, or null when it is no track opened or formed and not freed.
audio::Track* liveAudioTrack(void* pointer);
// Milliseconds of a frame position, rounded half up: an int, or a float past the int range.
Variable audioOffsetVariable(std::uint64_t frame, std::uint32_t rate);

// ---- AI (ai_module.cpp) -----------------------------------------------------------------------
Variable aiDefaultDict(const std::vector<Variable>& args);
Variable aiGenerate(const std::vector<Variable>& args);
Variable aiGenerateAsync(const std::vector<Variable>& args);
Variable aiCheckJob(const std::vector<Variable>& args);
Variable aiGenerateText(const std::vector<Variable>& args);
Variable aiSaveModel(const std::vector<Variable>& args);
Variable aiLoadModel(const std::vector<Variable>& args);
// Nested tables: context -> next character -> count.
Variable aiModelToVariable(const AIModel& model);
// False (model untouched) for anything but a table; ints count, floats truncate with saturation,
// bools are 1 or 0, other values and rows without counts are skipped.
bool aiModelFromVariable(const Variable& value, AIModel& model);
// Request arguments in order: textInput, filePath, retrain, skipTraining, model, saveModel,
// modelPath, genLength, escapeCharacter, dataSize; errors name the given native.
AIRequest parseAIRequest(const std::vector<Variable>& args, const char* function);

// ---- Start-up (start_script.cpp) --------------------------------------------------------------
// Argument zero up to and including its last "/", else "./".
std::string runtimeDirectory(int argc, const char* const* argv);
// The first start-script candidate that opens, else "lua.ss".
std::string chooseStartScript(const std::string& runtimeDir);
// A backslash before every backslash and single quote; LF and CR as \n and \r.
std::string escapeForSingleQuotes(const std::string& text);
// The one-statement script that runs the start script.
std::string startScriptStatement(const std::string& scriptPath);

}  // namespace sorrel
