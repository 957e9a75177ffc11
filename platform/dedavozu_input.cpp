// Touch, mouse, keys and virtual buttons: Qt input events become the polled pointer state of the
// window, and the held keys and pressed buttons of the active window become the key flags.

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTouchEvent>
#include <algorithm>
#include <cstring>

#include "platform/internal/dedavozu_window.h"
#include "platform/platform.h"

// These flags are rebuilt from scratch by each updateKeyboardState call, from the active window
// only.
bool keyreturn = false, keyup = false, keydown = false, keyleft = false, keyright = false;
bool keya = false, keyb = false, keyc = false, keyd = false, keye = false, keyf = false,
     keyg = false, keyh = false, keyi = false, keyj = false, keyk = false, keyl = false,
     keym = false, keyn = false, keyo = false, keyp = false, keyq = false, keyr = false,
     keys = false, keyt = false, keyu = false, keyv = false, keyw = false, keyx = false,
     keyy = false, keyz = false;
bool key1 = false, key2 = false, key3 = false, key4 = false, key5 = false, key6 = false,
     key7 = false, key8 = false, key9 = false, key0 = false;
bool keyminus = false, keyback = false, keydelete = false, keyspace = false;

namespace sorrel::platform {
namespace {

// A button with this key modifies the pointer instead of acting as a key.
constexpr const char* kMouseShiftKey = "mouse_shift";
constexpr const char* kKeyPrefix = "sorrel_key_";

// Indexed by letter minus 'a', so 'c' maps to index 2 and keyc.
bool* const kLetterFlags[26] = {&keya, &keyb, &keyc, &keyd, &keye, &keyf, &keyg, &keyh, &keyi,
                                &keyj, &keyk, &keyl, &keym, &keyn, &keyo, &keyp, &keyq, &keyr,
                                &keys, &keyt, &keyu, &keyv, &keyw, &keyx, &keyy, &keyz};
// Indexed by digit minus '0', so key0 comes first.
bool* const kDigitFlags[10] = {&key0, &key1, &key2, &key3, &key4,
                               &key5, &key6, &key7, &key8, &key9};

struct NamedKey {
  const char* name;
  bool* flag;
};
// Virtual button names of the keys that are not a single letter or digit.
const NamedKey kNamedKeys[] = {
    {"return", &keyreturn}, {"enter", &keyreturn},     {"up", &keyup},
    {"down", &keydown},     {"left", &keyleft},        {"right", &keyright},
    {"minus", &keyminus},   {"back", &keyback},        {"backspace", &keyback},
    {"delete", &keydelete}, {"del", &keydelete},       {"space", &keyspace},
};

struct QtKey {
  int code;
  bool* flag;
};
// Return and Enter both set keyreturn. Qt codes not listed here and not a letter or digit are
// ignored.
const QtKey kQtKeys[] = {
    {Qt::Key_Return, &keyreturn}, {Qt::Key_Enter, &keyreturn},  {Qt::Key_Up, &keyup},
    {Qt::Key_Down, &keydown},     {Qt::Key_Left, &keyleft},     {Qt::Key_Right, &keyright},
    {Qt::Key_Minus, &keyminus},   {Qt::Key_Backspace, &keyback}, {Qt::Key_Delete, &keydelete},
    {Qt::Key_Space, &keyspace},
};

// Holds buttons registered while no window is given. It is never cleared, so every later window
// gets these buttons.
std::vector<DedavozuButton> gPendingButtons;

// Together the three tables reach every flag, so no flag keeps a value from an earlier update.
void resetKeyState() {
  for (const NamedKey& k : kNamedKeys) *k.flag = false;
  for (bool* flag : kLetterFlags) *flag = false;
  for (bool* flag : kDigitFlags) *flag = false;
}

// A one-character name sets a flag only for a lowercase letter or a digit. A longer name sets a
// flag only on an exact match in kNamedKeys, so "backspace" sets keyback and an unknown name sets
// nothing.
void applyNormalizedKey(const std::string& name) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'a' && c <= 'z') *kLetterFlags[c - 'a'] = true;
    if (c >= '0' && c <= '9') *kDigitFlags[c - '0'] = true;
    return;
  }
  for (const NamedKey& k : kNamedKeys) {
    if (name == k.name) *k.flag = true;
  }
}

void applyQtKey(int code) {
  if (code >= Qt::Key_A && code <= Qt::Key_Z) {
    // Qt's letter key codes equal the ASCII capitals, so adding 32 gives the lowercase name, for
    // example Key_A → "a". Digit key codes equal the ASCII digits.
    applyNormalizedKey(std::string(1, static_cast<char>(code + 32)));
    return;
  }
  if (code >= Qt::Key_0 && code <= Qt::Key_9) {
    applyNormalizedKey(std::string(1, static_cast<char>(code)));
    return;
  }
  for (const QtKey& k : kQtKeys) {
    if (code == k.code) *k.flag = true;
  }
}

// Null texts become an empty name or label.
std::string orEmpty(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

// Folds ASCII capitals to lowercase and dashes and spaces to underscores, then strips one leading
// prefix. For example, "Sorrel-Key A" becomes "sorrel_key_a" and then "a".
std::string normalizeKeyCode(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (c == '-' || c == ' ') {
      out.push_back('_');
    } else {
      // ASCII only: the process locale must not decide what a key name means.
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
    }
  }
  if (out.rfind(kKeyPrefix, 0) == 0) out.erase(0, std::strlen(kKeyPrefix));
  return out;
}

std::size_t pendingButtonCount() { return gPendingButtons.size(); }

void appendPendingButtons(SorrelDedavozuWindow* window) {
  if (window == nullptr) return;
  // The queue stays: every window made later gets the same buttons.
  for (const DedavozuButton& b : gPendingButtons) {
    window->registerButton(b.key.c_str(), b.label.c_str(), b.xPercent, b.yPercent);
  }
}

}  // namespace sorrel::platform

using namespace sorrel::platform;

// A key equal after normalizing, such as "Space" and "space", updates the existing button in
// place. It keeps its place in the draw order and is released.
void SorrelDedavozuWindow::registerButton(const char* key, const char* label, int xPercent,
                                          int yPercent) {
  const std::string name = normalizeKeyCode(orEmpty(key));
  for (DedavozuButton& b : buttons) {
    if (b.key == name) {
      b.label = orEmpty(label);
      b.xPercent = xPercent;
      b.yPercent = yPercent;
      b.pressed = false;
      return;
    }
  }
  buttons.push_back(DedavozuButton{name, orEmpty(label), xPercent, yPercent, false});
}

QPoint SorrelDedavozuWindow::mapDeviceToLandscape(const QPointF& point) const {
  return sorrel::platform::mapDeviceToLandscape(point, width(), height(), isLeftOrientation());
}

int SorrelDedavozuWindow::buttonAt(const QPoint& point, const DedavozuGeometry& g) const {
  // Later buttons are drawn on top, so they win where buttons overlap.
  for (int i = static_cast<int>(buttons.size()) - 1; i >= 0; --i) {
    // Passing false to contains counts points on a button's edge as inside it. The function
    // returns -1 when no button is hit.
    if (buttonRect(buttons[static_cast<std::size_t>(i)], g).contains(point, false)) return i;
  }
  return -1;
}

bool SorrelDedavozuWindow::anyMouseShiftPressed() const {
  return std::any_of(buttons.begin(), buttons.end(), [](const DedavozuButton& b) {
    return b.pressed && b.key == kMouseShiftKey;
  });
}

void SorrelDedavozuWindow::updateMouseFromLandscapePoint(const QPoint& point,
                                                         const DedavozuGeometry& g) {
  const QPoint logical = landscapeToLogical(point, g.image, logicalWidth, logicalHeight);
  mouseX = logical.x();
  mouseY = logical.y();
}

// While a mouse_shift button is held, a pointer press reports as button 1 instead of 0. Button 2
// is always false here.
void SorrelDedavozuWindow::updateMouseButtons(bool pointerDown) {
  const bool shift = anyMouseShiftPressed();
  mouseButtons[0] = pointerDown && !shift;
  mouseButtons[1] = pointerDown && shift;
  mouseButtons[2] = false;
}

// Button presses are rebuilt from every touch point that is not released. Touches on a button
// press it, and touches in the content area move the pointer, with the last such touch setting the
// position. If no touch is in the content area, the position is kept and the pointer reads as up.
void SorrelDedavozuWindow::handleTouch(QTouchEvent* event) {
  if (event == nullptr) return;
  for (DedavozuButton& b : buttons) b.pressed = false;
  const DedavozuGeometry g = landscapeGeometry();
  bool down = false;
  QPoint last(0, 0);
  for (const QTouchEvent::TouchPoint& touch : event->touchPoints()) {
    if (touch.state() == Qt::TouchPointReleased) continue;
    const QPoint p = mapDeviceToLandscape(touch.pos());
    const int i = buttonAt(p, g);
    if (i >= 0) {
      buttons[static_cast<std::size_t>(i)].pressed = true;
    } else if (g.content.contains(p, false)) {
      down = true;
      last = p;
    }
  }
  if (down) updateMouseFromLandscapePoint(last, g);
  updateMouseButtons(down);
  event->accept();
}

// A button is pressed only while the left button is held over it. Hovering over the content area
// moves the pointer even with no button down. Outside both, the position is kept and all mouse
// buttons read as up.
void SorrelDedavozuWindow::handleMouse(QMouseEvent* event) {
  if (event == nullptr) return;
  const bool down = (event->buttons() & Qt::LeftButton) != 0;
  const DedavozuGeometry g = landscapeGeometry();
  const QPoint p = mapDeviceToLandscape(event->localPos());
  for (DedavozuButton& b : buttons) b.pressed = false;
  const int i = buttonAt(p, g);
  if (i >= 0 && down) {
    buttons[static_cast<std::size_t>(i)].pressed = true;
    updateMouseButtons(false);
  } else if (g.content.contains(p, false)) {
    updateMouseFromLandscapePoint(p, g);
    updateMouseButtons(down);
  } else {
    updateMouseButtons(false);
  }
  event->accept();
}

void SorrelDedavozuWindow::handleKey(QKeyEvent* event, bool pressed) {
  // Auto-repeat is skipped and presses are deduplicated, so each held code appears once and a
  // single release removes it.
  if (event == nullptr || event->isAutoRepeat()) return;
  const int code = event->key();
  if (pressed) {
    if (std::find(heldKeys.begin(), heldKeys.end(), code) == heldKeys.end()) {
      heldKeys.push_back(code);
    }
  } else {
    heldKeys.erase(std::remove(heldKeys.begin(), heldKeys.end(), code), heldKeys.end());
  }
}

// With no active window every flag stays false. mouse_shift buttons change the pointer instead, so
// they set no key.
void updateKeyboardState() {
  resetKeyState();
  const SorrelDedavozuWindow* window = activeWindow();
  if (window == nullptr) return;
  for (const int code : window->heldKeys) applyQtKey(code);
  for (const DedavozuButton& b : window->buttons) {
    if (b.pressed && b.key != kMouseShiftKey) applyNormalizedKey(b.key);
  }
}

void getMousePosition(SorrelDedavozuWindow* window, int* x, int* y) {
  // With no window the position reads as -1, -1.
  if (x != nullptr) *x = window != nullptr ? window->mouseX : -1;
  if (y != nullptr) *y = window != nullptr ? window->mouseY : -1;
}

bool getMouseButtonState(SorrelDedavozuWindow* window, int button) {
  // Only buttons 0 to 2 exist; any other index reads as not pressed.
  if (window == nullptr || button < 0 || button >= 3) return false;
  return window->mouseButtons[button];
}

void dedavozuRegisterVirtualButton(SorrelDedavozuWindow* window, const char* key,
                                   const char* label, int xPercent, int yPercent) {
  // A non-null window registers the button directly and skips the queue. A queued button starts
  // unpressed.
  if (window != nullptr) {
    window->registerButton(key, label, xPercent, yPercent);
    return;
  }
  // Equal keys merge in the queue as they would in a window (the first place, the last label and
  // position), so a script registering its keys every frame before any window keeps one each.
  std::string name = normalizeKeyCode(orEmpty(key));
  for (DedavozuButton& b : gPendingButtons) {
    if (b.key == name) {
      b.label = orEmpty(label);
      b.xPercent = xPercent;
      b.yPercent = yPercent;
      return;
    }
  }
  gPendingButtons.push_back(
      DedavozuButton{std::move(name), orEmpty(label), xPercent, yPercent, false});
}

bool dedavozuIsLeftOrientation(SorrelDedavozuWindow* window) {
  // The application is ensured before any screen is queried. Without a window, every
  // primary-screen orientation other than the two inverted ones counts as left, and no primary
  // screen counts as not left.
  ensureApplication();
  if (window != nullptr) return window->isLeftOrientation();
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return false;
  const Qt::ScreenOrientation o = primary->orientation();
  return o != Qt::InvertedPortraitOrientation && o != Qt::InvertedLandscapeOrientation;
}

// This platform has no touch bar.
void setTouchBarButtonText(SorrelDedavozuWindow*, int, const char*) {}
// These touch-bar entries do nothing, and a touch-bar button always reads as not pressed.
void setTouchBarButtonImage(SorrelDedavozuWindow*, int, const VelvoImage*) {}
bool getTouchBarButtonState(SorrelDedavozuWindow*, int) { return false; }
void clearTouchBar(SorrelDedavozuWindow*) {}
