// Touch, mouse and key events injected through QtTest, and the virtual buttons they press. The
// window is 960 x 540 with logical size 960 x 544 and no frame: content 768 x 432 at (96, 0),
// picture 762 x 432 at (99, 0). Expected positions were computed separately.

#include <gtest/gtest.h>

#include <QKeyEvent>

#include "window_support.h"

namespace {

using namespace platform_test;

// Every key flag with its name, in declaration order.
struct Flag {
  const char* name;
  bool* flag;
};
const Flag kFlags[] = {
    {"return", &keyreturn}, {"up", &keyup}, {"down", &keydown}, {"left", &keyleft},
    {"right", &keyright}, {"a", &keya}, {"b", &keyb}, {"c", &keyc}, {"d", &keyd}, {"e", &keye},
    {"f", &keyf}, {"g", &keyg}, {"h", &keyh}, {"i", &keyi}, {"j", &keyj}, {"k", &keyk},
    {"l", &keyl}, {"m", &keym}, {"n", &keyn}, {"o", &keyo}, {"p", &keyp}, {"q", &keyq},
    {"r", &keyr}, {"s", &keys}, {"t", &keyt}, {"u", &keyu}, {"v", &keyv}, {"w", &keyw},
    {"x", &keyx}, {"y", &keyy}, {"z", &keyz}, {"1", &key1}, {"2", &key2}, {"3", &key3},
    {"4", &key4}, {"5", &key5}, {"6", &key6}, {"7", &key7}, {"8", &key8}, {"9", &key9},
    {"0", &key0}, {"minus", &keyminus}, {"back", &keyback}, {"delete", &keydelete},
    {"space", &keyspace},
};

// Names of the flags that are set, so a failure shows every stray flag at once.
std::string setFlags() {
  std::string names;
  for (const Flag& f : kFlags) {
    if (*f.flag) names += std::string(names.empty() ? "" : " ") + f.name;
  }
  return names;
}

struct Pointer {
  int x, y;
  bool b0, b1, b2;
  bool operator==(const Pointer&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Pointer& p) {
  return os << "(" << p.x << "," << p.y << " buttons " << p.b0 << p.b1 << p.b2 << ")";
}

Pointer pointer(SorrelDedavozuWindow* window) {
  Pointer p{};
  sd_getMousePosition(window, &p.x, &p.y);
  p.b0 = sd_getMouseButtonState(window, 0);
  p.b1 = sd_getMouseButtonState(window, 1);
  p.b2 = sd_getMouseButtonState(window, 2);
  return p;
}

class InputTest : public testing::Test {
 protected:
  void SetUp() override {
    window = makeWindow(960, 540, 960, 544);
    // Qt keeps registered touch devices for the process; one is enough.
    static QTouchDevice* const shared = QTest::createTouchDevice();
    device = shared;
  }
  void TearDown() override { sd_destroyWindow(window); }

  // A key event as the platform delivers it.
  void key(QEvent::Type type, int code, bool autoRepeat = false) {
    QKeyEvent event(type, code, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(window, &event);
  }

  SorrelDedavozuWindow* window = nullptr;
  QTouchDevice* device = nullptr;
};

TEST_F(InputTest, TouchPositionIsReportedInLogicalPixelsAtThePictureEdges) {
  EXPECT_EQ(pointer(window), (Pointer{0, 0, false, false, false}));
  QTest::touchEvent(window, device).press(0, QPoint(99, 0), window);
  EXPECT_EQ(pointer(window), (Pointer{0, 0, true, false, false}));
  QTest::touchEvent(window, device).move(0, QPoint(860, 431), window);
  EXPECT_EQ(pointer(window), (Pointer{959, 543, true, false, false}));
  QTest::touchEvent(window, device).move(0, QPoint(300, 200), window);
  EXPECT_EQ(pointer(window), (Pointer{253, 252, true, false, false}));
  // In the letterbox beside the picture but inside the content area: clamped to the edge.
  QTest::touchEvent(window, device).move(0, QPoint(97, 10), window);
  EXPECT_EQ(pointer(window), (Pointer{0, 13, true, false, false}));
  // Below the content area: the touch is ignored, the position stays.
  QTest::touchEvent(window, device).move(0, QPoint(300, 500), window);
  EXPECT_EQ(pointer(window), (Pointer{0, 13, false, false, false}));
  QTest::touchEvent(window, device).move(0, QPoint(500, 100), window);
  // Lifting the only finger clears the buttons and keeps the last position.
  QTest::touchEvent(window, device).release(0, QPoint(500, 100), window);
  EXPECT_EQ(pointer(window), (Pointer{505, 126, false, false, false}));
}

TEST_F(InputTest, FingerOnAButtonAndFingerInTheContentBothCount) {
  sd_dedavozu_register_key(window, "SORREL_KEY_Enter", "OK", 50, 90);  // (453, 459, 54, 54)
  sd_dedavozu_register_key(window, "Mouse Shift", "Shift", 10, 90);    // (69, 459, 54, 54)

  QTest::touchEvent(window, device).press(0, QPoint(480, 486), window);
  QTest::touchEvent(window, device)
      .move(0, QPoint(480, 486), window)
      .press(1, QPoint(300, 200), window);
  EXPECT_EQ(pointer(window), (Pointer{253, 252, true, false, false}));
  sd_updateKeyboardState();
  EXPECT_EQ(setFlags(), "return");

  // A second finger on "mouse_shift" turns the pointer press into button 1 and sets no flag.
  QTest::touchEvent(window, device)
      .move(0, QPoint(480, 486), window)
      .move(1, QPoint(500, 100), window)
      .press(2, QPoint(96, 486), window);
  EXPECT_EQ(pointer(window), (Pointer{505, 126, false, true, false}));
  sd_updateKeyboardState();
  EXPECT_EQ(setFlags(), "return");

  QTest::touchEvent(window, device)
      .release(0, QPoint(480, 486), window)
      .release(1, QPoint(500, 100), window)
      .release(2, QPoint(96, 486), window);
  EXPECT_EQ(pointer(window), (Pointer{505, 126, false, false, false}));
  sd_updateKeyboardState();
  EXPECT_EQ(setFlags(), "");
}

TEST_F(InputTest, LaterButtonWinsWhereButtonsOverlap) {
  sd_dedavozu_register_key(window, "a", "A", 50, 50);  // (453, 243, 54, 54)
  sd_dedavozu_register_key(window, "b", "B", 52, 50);  // (472, 243, 54, 54)
  QTest::touchEvent(window, device).press(0, QPoint(490, 270), window);
  sd_updateKeyboardState();
  EXPECT_EQ(setFlags(), "b");
  // Edges belong to the button: (453, 243) is only in "a".
  QTest::touchEvent(window, device).move(0, QPoint(453, 243), window);
  sd_updateKeyboardState();
  EXPECT_EQ(setFlags(), "a");
  // The button took the touch, so the pointer is not down.
  EXPECT_FALSE(sd_getMouseButtonState(window, 0));
}

TEST_F(InputTest, UprightTouchesMapThroughTheRotation) {
  window->setGeometry(0, 0, 540, 960);
  for (int i = 0; i < 100 && window->width() != 540; ++i) sd_updateWindow(window);
  ASSERT_EQ(window->height(), 960);
  // Device (200, 659) shows canvas (959 - 659, 200) = (300, 200).
  QTest::touchEvent(window, device).press(0, QPoint(200, 659), window);
  EXPECT_EQ(pointer(window), (Pointer{253, 252, true, false, false}));
  sd_dedavozu_register_key(window, "left", "<", 50, 90);  // canvas (453, 459, 54, 54)
  QTest::touchEvent(window, device).move(0, QPoint(486, 479), window);
  sd_updateKeyboardState();
  EXPECT_EQ(setFlags(), "left");
}

TEST_F(InputTest, MouseLeftButtonDrivesPointerAndButtons) {
  sd_dedavozu_register_key(window, "z", "Z", 50, 90);
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
  EXPECT_EQ(pointer(window), (Pointer{253, 252, true, false, false}));
  // Pressing a button holds it without moving the pointer or pressing pointer buttons.
  QTest::mouseMove(window, QPoint(480, 486));
  sd_updateKeyboardState();
  EXPECT_EQ(setFlags(), "z");
  EXPECT_EQ(pointer(window), (Pointer{253, 252, false, false, false}));
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(480, 486));
  sd_updateKeyboardState();
  EXPECT_EQ(setFlags(), "");
  // Without the left button the pointer still follows inside the content area.
  QTest::mouseMove(window, QPoint(500, 100));
  EXPECT_EQ(pointer(window), (Pointer{505, 126, false, false, false}));
  // Other buttons do not press.
  QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, QPoint(300, 200));
  EXPECT_EQ(pointer(window), (Pointer{253, 252, false, false, false}));
  QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, QPoint(300, 200));
  // Outside content and buttons: nothing is down and the position stays.
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_EQ(pointer(window), (Pointer{253, 252, false, false, false}));
}

TEST_F(InputTest, EveryKeyCodeSetsItsOwnFlagOnly) {
  struct Case {
    int code;
    const char* flags;
  };
  const Case cases[] = {
      {Qt::Key_Return, "return"}, {Qt::Key_Enter, "return"}, {Qt::Key_Up, "up"},
      {Qt::Key_Down, "down"},     {Qt::Key_Left, "left"},    {Qt::Key_Right, "right"},
      {Qt::Key_A, "a"},           {Qt::Key_M, "m"},          {Qt::Key_Z, "z"},
      {Qt::Key_0, "0"},           {Qt::Key_5, "5"},          {Qt::Key_9, "9"},
      {Qt::Key_Minus, "minus"},   {Qt::Key_Backspace, "back"}, {Qt::Key_Delete, "delete"},
      {Qt::Key_Space, "space"},   {Qt::Key_Escape, ""},      {Qt::Key_F1, ""},
      {Qt::Key_Plus, ""},         {Qt::Key_BracketLeft, ""},
  };
  for (const Case& c : cases) {
    key(QEvent::KeyPress, c.code);
    sd_updateKeyboardState();
    EXPECT_EQ(setFlags(), c.flags) << "key " << std::hex << c.code;
    key(QEvent::KeyRelease, c.code);
    sd_updateKeyboardState();
    EXPECT_EQ(setFlags(), "");
  }
  // Through the platform's own key path as well.
  QTest::keyPress(window, Qt::Key_Q);
  QTest::keyPress(window, Qt::Key_7);
  sd_updateKeyboardState();
  EXPECT_EQ(setFlags(), "q 7");
  QTest::keyRelease(window, Qt::Key_Q);
  sd_updateKeyboardState();
  EXPECT_EQ(setFlags(), "7");
}

TEST_F(InputTest, AutoRepeatIsIgnoredAndAReleaseEndsEveryPress) {
  key(QEvent::KeyPress, Qt::Key_B, true);
  sd_updateKeyboardState();
  EXPECT_EQ(setFlags(), "");
  key(QEvent::KeyPress, Qt::Key_B);
  key(QEvent::KeyPress, Qt::Key_B);
  EXPECT_EQ(window->heldKeys, std::vector<int>{Qt::Key_B});
  // The repeat's release is ignored too, so the key stays held.
  key(QEvent::KeyRelease, Qt::Key_B, true);
  sd_updateKeyboardState();
  EXPECT_EQ(setFlags(), "b");
  key(QEvent::KeyRelease, Qt::Key_B);
  sd_updateKeyboardState();
  EXPECT_EQ(setFlags(), "");
}

TEST_F(InputTest, FlagsFollowOnlyTheActiveWindowAndOnlyWhenRecomputed) {
  key(QEvent::KeyPress, Qt::Key_Up);
  EXPECT_EQ(setFlags(), "");  // events alone change no flag
  sd_updateKeyboardState();
  EXPECT_EQ(setFlags(), "up");
  sd_destroyWindow(window);
  window = nullptr;
  sd_updateKeyboardState();
  EXPECT_EQ(setFlags(), "");
}

TEST_F(InputTest, VirtualButtonNamesMapToTheirFlags) {
  struct Case {
    const char* key;
    const char* flags;
  };
  const Case cases[] = {
      {"enter", "return"},    {"RETURN", "return"},   {"Up", "up"},         {"down", "down"},
      {"left", "left"},       {"right", "right"},     {"sorrel-key-q", "q"}, {"4", "4"},
      {"minus", "minus"},     {"back", "back"},       {"BackSpace", "back"}, {"delete", "delete"},
      {"del", "delete"},      {"space", "space"},     {"Back Space", ""},    {"mouse_shift", ""},
      {"ab", ""},             {"", ""},
  };
  for (const Case& c : cases) {
    // One button at a time at the same place; re-registering under a new key adds a button, so
    // each case gets a fresh window.
    SorrelDedavozuWindow* w = makeWindow(960, 540, 960, 544);
    sd_dedavozu_register_key(w, c.key, "", 50, 90);
    QTest::touchEvent(w, device).press(0, QPoint(480, 486), w);
    sd_updateKeyboardState();
    EXPECT_EQ(setFlags(), c.flags) << "button '" << c.key << "'";
    QTest::touchEvent(w, device).release(0, QPoint(480, 486), w);
    sd_destroyWindow(w);
  }
}

TEST_F(InputTest, RegisteringAKeyAgainUpdatesAndReleasesTheButton) {
  sd_dedavozu_register_key(window, "up", "U1", 10, 10);
  sd_dedavozu_register_key(window, "x", nullptr, 90, 10);
  QTest::touchEvent(window, device).press(0, QPoint(96, 54), window);
  ASSERT_TRUE(window->buttons[0].pressed);
  sd_dedavozu_register_key(window, "UP", "U2", 50, 90);
  ASSERT_EQ(window->buttons.size(), 2u);
  EXPECT_EQ(window->buttons[0].key, "up");
  EXPECT_EQ(window->buttons[0].label, "U2");
  EXPECT_EQ(window->buttons[0].xPercent, 50);
  EXPECT_EQ(window->buttons[0].yPercent, 90);
  EXPECT_FALSE(window->buttons[0].pressed);
  EXPECT_EQ(window->buttons[1].label, "");
  sd_dedavozu_register_key(window, nullptr, nullptr, 0, 0);
  EXPECT_EQ(window->buttons.back().key, "");
}

TEST(VirtualButtons, QueuedButtonsReachEveryLaterWindow) {
  sd_dedavozu_register_key(nullptr, "up", "U1", 10, 10);
  sd_dedavozu_register_key(nullptr, "SORREL_KEY_Enter", "Go", 50, 90);
  sd_dedavozu_register_key(nullptr, "Up", "U2", 20, 30);  // same key queued twice

  // A game registering its keys every frame before it has a window queues one button per key.
  for (int frame = 0; frame < 1000; ++frame) {
    sd_dedavozu_register_key(nullptr, "UP", "U2", 20, 30);
    sd_dedavozu_register_key(nullptr, "enter", "Go", 50, 90);
  }
  EXPECT_EQ(sorrel::platform::pendingButtonCount(), 2u);

  SorrelDedavozuWindow* first = makeWindow(960, 540, 960, 544);
  ASSERT_EQ(first->buttons.size(), 2u);
  EXPECT_EQ(first->buttons[0].key, "up");
  EXPECT_EQ(first->buttons[0].label, "U2");  // the later entry's values
  EXPECT_EQ(first->buttons[0].xPercent, 20);
  EXPECT_EQ(first->buttons[0].yPercent, 30);
  EXPECT_EQ(first->buttons[1].key, "enter");

  // A queued button works like any other.
  QTest::mousePress(first, Qt::LeftButton, Qt::NoModifier, QPoint(480, 486));
  sd_updateKeyboardState();
  EXPECT_TRUE(keyreturn);
  QTest::mouseRelease(first, Qt::LeftButton, Qt::NoModifier, QPoint(480, 486));

  sd_dedavozu_register_key(first, "x", "X", 90, 90);
  sd_destroyWindow(first);
  SorrelDedavozuWindow* second = makeWindow(960, 540, 960, 544);
  ASSERT_EQ(second->buttons.size(), 2u);  // the queue again, without the first window's own
  EXPECT_EQ(second->buttons[0].label, "U2");
  EXPECT_EQ(second->buttons[1].key, "enter");
  sd_destroyWindow(second);
}

TEST(VirtualButtons, ButtonsAreDrawnAtTheirPlace) {
  SorrelDedavozuWindow* window = makeWindow(960, 540, 960, 544);
  sd_dedavozu_register_key(window, "up", "", 50, 90);  // (453, 459, 54, 54), pen 8
  OwnedImage canvas(sd_captureWindow(window));
  const Rgba white{255, 255, 255, 255};
  const Rgba black{0, 0, 0, 255};
  EXPECT_EQ(pixel(*canvas, 455, 461), white);   // in the outline
  EXPECT_EQ(pixel(*canvas, 504, 510), white);
  EXPECT_EQ(pixel(*canvas, 480, 486), black);   // hollow inside
  EXPECT_EQ(pixel(*canvas, 451, 486), black);   // outside
  EXPECT_EQ(pixel(*canvas, 508, 486), black);
  sd_destroyWindow(window);
}

}  // namespace
