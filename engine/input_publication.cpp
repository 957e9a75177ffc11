// Scripts read input as globals that are republished on request, never through queries.
#include "engine/natives.h"
#include "engine/process_objects.h"
#include "platform/platform.h"

namespace sorrel {

// Last published pointer position, in the window's coordinates; -1 on both axes whenever there is
// no window, which is also the value before the first publication.
std::int32_t mousex = -1;
std::int32_t mousey = -1;
bool mouse1 = false;
bool mouse2 = false;
bool mouse3 = false;

namespace {

// The platform has a flag for minus as well; scripts never had a global for it.
struct KeyGlobal {
  const char* name;
  const bool* flag;
};

// Holds addresses, not values: each publication reads every flag through its pointer after
// sd_updateKeyboardState, so scripts get the state of that moment.
const KeyGlobal kKeyGlobals[] = {
    {"SORREL_KEY_RETURN", &keyreturn}, {"SORREL_KEY_UP", &keyup},
    {"SORREL_KEY_DOWN", &keydown},     {"SORREL_KEY_LEFT", &keyleft},
    {"SORREL_KEY_RIGHT", &keyright},   {"SORREL_KEY_A", &keya},
    {"SORREL_KEY_B", &keyb},           {"SORREL_KEY_C", &keyc},
    {"SORREL_KEY_D", &keyd},           {"SORREL_KEY_E", &keye},
    {"SORREL_KEY_F", &keyf},           {"SORREL_KEY_G", &keyg},
    {"SORREL_KEY_H", &keyh},           {"SORREL_KEY_I", &keyi},
    {"SORREL_KEY_J", &keyj},           {"SORREL_KEY_K", &keyk},
    {"SORREL_KEY_L", &keyl},           {"SORREL_KEY_M", &keym},
    {"SORREL_KEY_N", &keyn},           {"SORREL_KEY_O", &keyo},
    {"SORREL_KEY_P", &keyp},           {"SORREL_KEY_Q", &keyq},
    {"SORREL_KEY_R", &keyr},           {"SORREL_KEY_S", &keys},
    {"SORREL_KEY_T", &keyt},           {"SORREL_KEY_U", &keyu},
    {"SORREL_KEY_V", &keyv},           {"SORREL_KEY_W", &keyw},
    {"SORREL_KEY_X", &keyx},           {"SORREL_KEY_Y", &keyy},
    {"SORREL_KEY_Z", &keyz},           {"SORREL_KEY_1", &key1},
    {"SORREL_KEY_2", &key2},           {"SORREL_KEY_3", &key3},
    {"SORREL_KEY_4", &key4},           {"SORREL_KEY_5", &key5},
    {"SORREL_KEY_6", &key6},           {"SORREL_KEY_7", &key7},
    {"SORREL_KEY_8", &key8},           {"SORREL_KEY_9", &key9},
    {"SORREL_KEY_0", &key0},           {"SORREL_KEY_BACK", &keyback},
    {"SORREL_KEY_DELETE", &keydelete}, {"SORREL_KEY_SPACE", &keyspace},
};

// Touch-bar buttons are numbered from 1 on the platforms that have them.
constexpr int kTouchBarButtons = 4;

}  // namespace

// Scripts see new input only when this runs: at registration, after Metal.spawnWindow and on each
// Metal.updateInput. It sets the C++ mirrors first and then pushes every global, so both always
// agree.
void publishInputGlobals() {
  sd_updateKeyboardState();
  if (win != nullptr) {
    int x = -1;
    int y = -1;
    sd_getMousePosition(win, &x, &y);
    mousex = x;
    mousey = y;
    // Platform buttons 0, 1 and 2 become SORREL_MOUSE_1, _2 and _3.
    mouse1 = sd_getMouseButtonState(win, 0);
    mouse2 = sd_getMouseButtonState(win, 1);
    mouse3 = sd_getMouseButtonState(win, 2);
  } else {
    // With no window every pointer global is reset, so a killed window leaves no stale position or
    // held button behind.
    mousex = -1;
    mousey = -1;
    mouse1 = mouse2 = mouse3 = false;
  }
  engine.pushVariable("SORREL_MOUSE_1", Variable(mouse1));
  engine.pushVariable("SORREL_MOUSE_2", Variable(mouse2));
  engine.pushVariable("SORREL_MOUSE_3", Variable(mouse3));
  engine.pushVariable("SORREL_MOUSE_X", Variable(mousex));
  engine.pushVariable("SORREL_MOUSE_Y", Variable(mousey));
  // Every key global is pushed on each call, pressed or not.
  for (const KeyGlobal& key : kKeyGlobals) engine.pushVariable(key.name, Variable(*key.flag));
  // Buttons 1 through 4. Without a window each is published as false, so all four globals exist on
  // every platform.
  for (int i = 1; i <= kTouchBarButtons; ++i) {
    const bool pressed = win != nullptr && sd_getTouchBarButtonState(win, i);
    engine.pushVariable("SORREL_TOUCHBAR_" + std::to_string(i), Variable(pressed));
  }
}

// Ignores its arguments; the republished globals are the only result.
Variable updateInput(const std::vector<Variable>&) {
  publishInputGlobals();
  return noReturn();
}

}  // namespace sorrel
