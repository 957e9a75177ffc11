// Metal, Dedavozu and Font natives and the input globals, on the offscreen platform. Events are
// posted, as a user's input would be, so they arrive only through Metal.forceUpdate.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QtTest/QtTest>

#include "platform/internal/dedavozu_window.h"
#include "platform/platform.h"
#include "render/live_images.h"
#include "test_support.h"

namespace {

using namespace engine_test;

// Every key global that publishInputGlobals is expected to define as a Bool.
const char* const kKeyGlobals[] = {
    "SORREL_KEY_RETURN", "SORREL_KEY_UP",    "SORREL_KEY_DOWN",  "SORREL_KEY_LEFT",
    "SORREL_KEY_RIGHT",  "SORREL_KEY_A",     "SORREL_KEY_B",     "SORREL_KEY_C",
    "SORREL_KEY_D",      "SORREL_KEY_E",     "SORREL_KEY_F",     "SORREL_KEY_G",
    "SORREL_KEY_H",      "SORREL_KEY_I",     "SORREL_KEY_J",     "SORREL_KEY_K",
    "SORREL_KEY_L",      "SORREL_KEY_M",     "SORREL_KEY_N",     "SORREL_KEY_O",
    "SORREL_KEY_P",      "SORREL_KEY_Q",     "SORREL_KEY_R",     "SORREL_KEY_S",
    "SORREL_KEY_T",      "SORREL_KEY_U",     "SORREL_KEY_V",     "SORREL_KEY_W",
    "SORREL_KEY_X",      "SORREL_KEY_Y",     "SORREL_KEY_Z",     "SORREL_KEY_1",
    "SORREL_KEY_2",      "SORREL_KEY_3",     "SORREL_KEY_4",     "SORREL_KEY_5",
    "SORREL_KEY_6",      "SORREL_KEY_7",     "SORREL_KEY_8",     "SORREL_KEY_9",
    "SORREL_KEY_0",      "SORREL_KEY_BACK",  "SORREL_KEY_DELETE", "SORREL_KEY_SPACE",
};
// Mouse buttons and touch bar buttons, also published as Bools.
const char* const kOtherBoolGlobals[] = {
    "SORREL_MOUSE_1",    "SORREL_MOUSE_2",    "SORREL_MOUSE_3",    "SORREL_TOUCHBAR_1",
    "SORREL_TOUCHBAR_2", "SORREL_TOUCHBAR_3", "SORREL_TOUCHBAR_4",
};

// A non-Bool value fails the expectation and returns false, so a missing global cannot pass an
// EXPECT_TRUE.
bool flag(const char* name) {
  const Variable v = global(name);
  EXPECT_EQ(v.type, VarType::Bool) << name;
  return v.type == VarType::Bool && v.boolValue();
}

// -999 is returned for a non-Int, so a wrong type cannot satisfy the -1 or 0 comparisons below.
int number(const char* name) {
  const Variable v = global(name);
  EXPECT_EQ(v.type, VarType::Int) << name;
  return v.type == VarType::Int ? v.intValue() : -999;
}

// Every test starts and ends without a window.
class WindowModuleTest : public testing::Test {
 protected:
  // The window is a global shared by all tests, so each test kills it to leave none behind.
  void TearDown() override { sorrel::killWindow({}); }

  // Opens the window and pins it to a known device size instead of the whole screen.
  void spawn(int width = 320, int height = 200, const char* title = "game") {
    // spawnWindow takes width, height and title, in that order.
    sorrel::spawnWindow({Variable(width), Variable(height), Variable(title)});
    // Like any ASSERT in a void helper, a failure returns only from spawn; the test goes on
    // without a window.
    ASSERT_NE(sorrel::win, nullptr);
    // Clearing the window state lets setGeometry apply the exact size.
    sorrel::win->setWindowState(Qt::WindowNoState);
    sorrel::win->setGeometry(0, 0, width, height);
    // Events are pumped through forceUpdate until the window is exposed at the requested width,
    // capped at 100 rounds so a window that never exposes cannot hang the test.
    for (int i = 0; i < 100 && (!sorrel::win->isExposed() || sorrel::win->width() != width); ++i) {
      sorrel::forceUpdate({});
    }
  }

  // postEvent takes ownership of the event and only queues it; it is handled when the queue is
  // processed.
  void post(QEvent* event) { QCoreApplication::postEvent(sorrel::win, event); }
};

TEST_F(WindowModuleTest, WithoutAWindowInputGlobalsAreNeutral) {
  sorrel::publishInputGlobals();
  // -1 marks a pointer with no window; after a spawn the same globals read 0.
  EXPECT_EQ(number("SORREL_MOUSE_X"), -1);
  EXPECT_EQ(number("SORREL_MOUSE_Y"), -1);
  for (const char* name : kKeyGlobals) EXPECT_FALSE(flag(name)) << name;
  for (const char* name : kOtherBoolGlobals) EXPECT_FALSE(flag(name)) << name;
  // Only the listed keys are published; there is no minus key global.
  EXPECT_EQ(sorrel::engine.globalSlots.count("SORREL_KEY_MINUS"), 0u);
  // Surplus arguments make no difference.
  EXPECT_EQ(sorrel::updateInput({Variable(1), Variable("x")}).type, VarType::Nil);
  EXPECT_EQ(number("SORREL_MOUSE_X"), -1);
}

TEST_F(WindowModuleTest, NativesWithoutAWindowOnlyCheckTheirArguments) {
  VelvoImage* image = sorrel::createSolidColourImage(2, 2, 1, 2, 3, 255);
  const Variable ptrImage(static_cast<void*>(image));
  // Without a window these calls validate arguments and return nil without drawing.
  EXPECT_EQ(sorrel::renderImage({ptrImage}).type, VarType::Nil);
  EXPECT_EQ(sorrel::forceUpdate({}).type, VarType::Nil);
  EXPECT_EQ(sorrel::clearBuffer({Variable(1), Variable(2), Variable(3)}).type, VarType::Nil);
  EXPECT_EQ(sorrel::clearTouchBarButtons({}).type, VarType::Nil);
  EXPECT_EQ(sorrel::setTouchBarButton({Variable(1), Variable("Play")}).type, VarType::Nil);
  EXPECT_EQ(sorrel::setTouchBarButtonImage({Variable(1), ptrImage}).type, VarType::Nil);
  // With no window there is no close request to report.
  EXPECT_FALSE(sorrel::checkClose({}).boolValue());
  // No window means no capture, so nil instead of an image pointer.
  EXPECT_EQ(sorrel::getWindow({}).type, VarType::Nil);
  // The title is stored even without a window and read back by getName.
  sorrel::renameWindow({Variable("stored")});
  EXPECT_EQ(sorrel::getName({}).stringValue(), "stored");
  EXPECT_EQ(sorrel::win, nullptr);
  sorrel::freeVelvoImage(image);
}

TEST_F(WindowModuleTest, ArgumentErrors) {
  VelvoImage* image = sorrel::createSolidColourImage(2, 2, 1, 2, 3, 255);
  // A copy of a live image's record, with the same pixels, at an address the live set never saw.
  VelvoImage unlisted = *image;  // has pixels, but was never handed out
  VelvoImage* freed = sorrel::createSolidColourImage(1, 1, 0, 0, 0, 0);
  // Only the address of freed is used below, to show the live-image check rejects it after
  // freeing.
  sorrel::freeVelvoImage(freed);
  // Listed but with no pixels, which renderImage still rejects.
  auto* empty = new VelvoImage;  // listed, no pixels
  sorrel::listVelvoImage(empty);
  const Variable good(static_cast<void*>(image));
  struct Case {
    Variable (*native)(const Args&);
    Args args;
    std::string message;
  };
  // A nil image reports "must be a valid image", while a non-pointer such as 5 reports "must be a
  // pointer".
  const Case cases[] = {
      {sorrel::spawnWindow, {Variable(1), Variable(2)}, "Metal.spawnWindow: missing argument 3"},
      {sorrel::spawnWindow, {Variable(), Variable(2), Variable("t")},
       "Metal.spawnWindow: width must be numeric"},
      {sorrel::spawnWindow, {Variable(1), Variable(2), Variable(3)},
       "Metal.spawnWindow: title must be a string"},
      {sorrel::renderImage, {Variable()}, "Metal.renderImage: image must be a valid image"},
      {sorrel::renderImage, {Variable(5)}, "Metal.renderImage: image must be a pointer"},
      {sorrel::renderImage, {Variable(static_cast<void*>(&unlisted))},
       "Metal.renderImage: image must be a valid image"},
      {sorrel::renderImage, {Variable(static_cast<void*>(freed))},
       "Metal.renderImage: image must be a valid image"},
      {sorrel::renderImage, {Variable(static_cast<void*>(empty))},
       "Metal.renderImage: image must be a valid image"},
      {sorrel::renameWindow, {}, "Metal.setTitle: missing argument 1"},
      {sorrel::clearBuffer, {Variable(1), Variable("2"), Variable(3)},
       "Metal.clearBuffer: g must be numeric"},
      {sorrel::setTouchBarButton, {}, "Metal.setTouchBarButton: missing argument 1"},
      {sorrel::setTouchBarButton, {Variable(1)},
       "Metal.setTouchBarButton: expected button index and label or mode"},
      {sorrel::setTouchBarButton, {Variable(1), Variable(2)},
       "Metal.setTouchBarButton: touch bar input must be a string, image, or nil"},
      {sorrel::setTouchBarButton, {Variable(1), Variable("active"), Variable()},
       "Metal.setTouchBarButton: touch bar image must be a valid image"},
      {sorrel::setTouchBarButton, {Variable(1), Variable("active"), Variable(3)},
       "Metal.setTouchBarButton: image must be a pointer"},
      {sorrel::setTouchBarButton, {Variable(1), Variable(static_cast<void*>(&unlisted))},
       "Metal.setTouchBarButton: touch bar image must be a valid image"},
      {sorrel::setTouchBarButtonImage, {Variable(1), Variable()},
       "Metal.setTouchBarButtonImage: touch bar image must be a valid image"},
      {sorrel::setTouchBarButtonImage, {Variable(1)},
       "Metal.setTouchBarButtonImage: missing argument 2"},
      {sorrel::registerDedavozuButton, {Variable("a"), Variable("A"), Variable(1)},
       "Dedavozu.key: missing argument 4"},
      {sorrel::registerDedavozuButton, {Variable(1), Variable("A"), Variable(1), Variable(1)},
       "Dedavozu.key: keyCode must be a string"},
      {sorrel::loadFont, {Variable(""), Variable("12")}, "Font.loadFont: size must be numeric"},
      {sorrel::resizeFont, {Variable(1), Variable(12)}, "Font.resizeFont: font must be a pointer"},
      {sorrel::renderText, {Variable("hi"), Variable(), Variable(1), Variable(2), Variable(3)},
       "Font.renderText: missing argument 6"},
      {sorrel::killFont, {Variable("f")}, "Font.killFont: font must be a pointer"},
  };
  // Each native raises its message as the script sees it, such as Metal.setTitle for renameWindow.
  for (const Case& c : cases) EXPECT_EQ(errorOf([&] { c.native(c.args); }), c.message);
  // Accepted forms of setTouchBarButton.
  for (const Args& args : {Args{Variable(1), Variable("space")}, Args{Variable(1), Variable()},
                           Args{Variable(1), Variable("active"), Variable("Play")},
                           Args{Variable(1), Variable("active")}, Args{Variable(1), good},
                           Args{Variable(1), Variable("active"), good}}) {
    EXPECT_EQ(sorrel::setTouchBarButton(args).type, VarType::Nil);
  }
  // getName reports the windowTitle global.
  EXPECT_EQ(sorrel::getName({}).stringValue(), sorrel::windowTitle);
  sorrel::freeVelvoImage(image);
  // empty was listed through listVelvoImage, so freeVelvoImage releases it like any image it
  // created.
  sorrel::freeVelvoImage(empty);
}

TEST_F(WindowModuleTest, SpawnTwiceKeepsOneWindowAndPublishesInput) {
  sorrel::spawnWindow({Variable(320), Variable(200), Variable("first")});
  SorrelDedavozuWindow* first = sorrel::win;
  ASSERT_NE(first, nullptr);
  // spawnWindow publishes the input globals, with the pointer at 0, 0.
  EXPECT_EQ(number("SORREL_MOUSE_X"), 0);
  EXPECT_EQ(number("SORREL_MOUSE_Y"), 0);
  sorrel::spawnWindow({Variable(640), Variable(400), Variable("second")});
  // A second spawn reuses the same window object instead of opening another.
  EXPECT_EQ(sorrel::win, first);
  EXPECT_EQ(sorrel::getName({}).stringValue(), "second");
  EXPECT_EQ(first->title, "second");
  // Logical size follows the latest spawn: 640 x 400.
  EXPECT_EQ(first->logicalWidth, 640);
  EXPECT_EQ(first->logicalHeight, 400);
  sorrel::killWindow({});
  EXPECT_EQ(sorrel::win, nullptr);
  EXPECT_EQ(sorrel::getName({}).stringValue(), "second");  // kept across killWindow
}

TEST_F(WindowModuleTest, FramesClearColourAndCapture) {
  spawn(320, 200);
  // Channels wrap to their low byte: 256 becomes 0, -1 becomes 255 and 300 becomes 300 - 256 = 44.
  sorrel::clearBuffer({Variable(256), Variable(-1), Variable(300)});
  EXPECT_EQ(sorrel::win->clearRed, 0);
  EXPECT_EQ(sorrel::win->clearGreen, 255);
  EXPECT_EQ(sorrel::win->clearBlue, 44);

  // The frame matches the window size, so the centre sample maps to one frame pixel.
  VelvoImage* frame = sorrel::createSolidColourImage(320, 200, 200, 10, 20, 255);
  sorrel::renderImage({Variable(static_cast<void*>(frame))});
  // The image is presented only once forceUpdate runs the frame.
  sorrel::forceUpdate({});
  // getWindow returns a new image holding the presented frame.
  const Variable captured = sorrel::getWindow({});
  ASSERT_EQ(captured.type, VarType::Pointer);
  auto* shot = static_cast<VelvoImage*>(captured.pointerValue());
  EXPECT_TRUE(sorrel::isLiveVelvoImage(shot));
  ASSERT_EQ(shot->width, 320);
  ASSERT_EQ(shot->height, 200);
  // Pixel (160, 100) is the centre of 320 x 200 and must equal the rendered frame colour.
  const std::uint8_t* centre = sorrel::getPixel(shot, 160, 100);
  EXPECT_EQ((std::array<int, 4>{centre[0], centre[1], centre[2], centre[3]}),
            (std::array<int, 4>{200, 10, 20, 255}));
  // The capture is the script's like any image: it can be freed through the live set.
  EXPECT_TRUE(sorrel::freeVelvoImage(shot));
  sorrel::freeVelvoImage(frame);
}

TEST_F(WindowModuleTest, CloseRequestsAreReportedAndTheWindowStays) {
  spawn();
  EXPECT_FALSE(sorrel::checkClose({}).boolValue());
  post(new QCloseEvent);
  EXPECT_FALSE(sorrel::checkClose({}).boolValue());  // not before the events are processed
  sorrel::forceUpdate({});
  // Once the event is processed the request is reported.
  EXPECT_TRUE(sorrel::checkClose({}).boolValue());
  // The close only sets the flag; the window stays open until killWindow.
  EXPECT_NE(sorrel::win, nullptr);
  sorrel::killWindow({});
  // With the window gone, checkClose reports false again.
  EXPECT_FALSE(sorrel::checkClose({}).boolValue());
}

TEST_F(WindowModuleTest, KeysReachTheGlobalsOnlyAfterForceUpdate) {
  spawn();
  post(new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier));
  post(new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier));
  // Before forceUpdate the presses have not been processed, so publishing shows nothing.
  sorrel::updateInput({});
  EXPECT_FALSE(flag("SORREL_KEY_A"));
  sorrel::forceUpdate({});
  EXPECT_FALSE(flag("SORREL_KEY_A"));  // the globals wait for the next publication
  sorrel::updateInput({});
  EXPECT_TRUE(flag("SORREL_KEY_A"));
  EXPECT_TRUE(flag("SORREL_KEY_SPACE"));
  EXPECT_FALSE(flag("SORREL_KEY_B"));
  // Only A is released; Space stays held.
  post(new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier));
  sorrel::forceUpdate({});
  sorrel::updateInput({});
  EXPECT_FALSE(flag("SORREL_KEY_A"));
  EXPECT_TRUE(flag("SORREL_KEY_SPACE"));
}

TEST_F(WindowModuleTest, PointerReachesTheGlobals) {
  spawn(320, 200);
  // The frame is letterboxed into the window, so only the ordering of positions is asserted.
  QTest::mousePress(sorrel::win, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
  sorrel::forceUpdate({});
  sorrel::updateInput({});
  // The first position is recorded to compare against the later move.
  const int x1 = number("SORREL_MOUSE_X");
  const int y1 = number("SORREL_MOUSE_Y");
  EXPECT_TRUE(flag("SORREL_MOUSE_1"));
  EXPECT_FALSE(flag("SORREL_MOUSE_2"));
  EXPECT_FALSE(flag("SORREL_MOUSE_3"));
  QTest::mouseMove(sorrel::win, QPoint(200, 150));
  sorrel::forceUpdate({});
  sorrel::updateInput({});
  // A move right and down must raise both coordinates while staying inside the 320 x 200 frame.
  EXPECT_GT(number("SORREL_MOUSE_X"), x1);
  EXPECT_GT(number("SORREL_MOUSE_Y"), y1);
  EXPECT_LT(number("SORREL_MOUSE_X"), 320);
  EXPECT_LT(number("SORREL_MOUSE_Y"), 200);
  QTest::mouseRelease(sorrel::win, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
  sorrel::forceUpdate({});
  sorrel::updateInput({});
  EXPECT_FALSE(flag("SORREL_MOUSE_1"));
  // Mouse input never sets the touch bar globals.
  for (const char* name : {"SORREL_TOUCHBAR_1", "SORREL_TOUCHBAR_4"}) EXPECT_FALSE(flag(name));
}

TEST_F(WindowModuleTest, VirtualButtonsQueuedBeforeTheWindowAndUpdatedByKey) {
  // Registered before any window exists and applied when spawn creates one.
  sorrel::registerDedavozuButton({Variable("Space"), Variable("Jump"), Variable(50), Variable(90)});
  spawn();
  ASSERT_EQ(sorrel::win->buttons.size(), 1u);
  // The key code "Space" is stored lowercased as "space".
  EXPECT_EQ(sorrel::win->buttons[0].key, "space");
  EXPECT_EQ(sorrel::win->buttons[0].xPercent, 50);  // a percentage, passed on as given
  // "space" matches the existing button, so label and position are replaced instead of a second
  // button being added.
  sorrel::registerDedavozuButton({Variable("space"), Variable("Hop"), Variable(20), Variable(80)});
  ASSERT_EQ(sorrel::win->buttons.size(), 1u);
  EXPECT_EQ(sorrel::win->buttons[0].label, "Hop");
  EXPECT_EQ(sorrel::win->buttons[0].xPercent, 20);
  EXPECT_EQ(sorrel::win->buttons[0].yPercent, 80);
  // A pressed virtual button shows as its key at the next publication.
  sorrel::win->buttons[0].pressed = true;
  sorrel::updateInput({});
  EXPECT_TRUE(flag("SORREL_KEY_SPACE"));
  // The orientation native answers with a Bool even on the offscreen platform.
  EXPECT_EQ(sorrel::dedavozuOrientation({}).type, VarType::Bool);
}

TEST_F(WindowModuleTest, FontsRenderListedImagesAndUnknownPointersCountAsNull) {
  // An empty path at size 16 still yields a font listed as live.
  const Variable font = sorrel::loadFont({Variable(""), Variable(16.0f)});
  ASSERT_EQ(font.type, VarType::Pointer);
  EXPECT_TRUE(sorrel::isLiveFont(font.pointerValue()));
  // Text, font, then red, green, blue and alpha, with red 300 and alpha -5 out of range.
  const Variable text = sorrel::renderText(
      {Variable("Hi"), font, Variable(300), Variable(0), Variable(0), Variable(-5)});
  ASSERT_EQ(text.type, VarType::Pointer);
  auto* image = static_cast<VelvoImage*>(text.pointerValue());
  EXPECT_TRUE(sorrel::isLiveVelvoImage(image));
  // At least 5 pixels wide for the two glyphs of "Hi".
  EXPECT_GE(image->width, 5);
  // Alpha -5 draws with alpha 0: nothing of the text is visible.
  bool anyVisible = false;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) anyVisible |= sorrel::getPixel(image, x, y)[3] != 0;
  }
  EXPECT_FALSE(anyVisible);
  EXPECT_TRUE(sorrel::freeVelvoImage(image));

  // Red 300 reaches at most 255 in opaque pixels. Text colour is clamped, not wrapped to 44 as
  // clearBuffer does.
  const Variable red = sorrel::renderText(
      {Variable("Hi"), font, Variable(300), Variable(0), Variable(0), Variable(255)});
  auto* redImage = static_cast<VelvoImage*>(red.pointerValue());
  int strongest = 0;
  for (int y = 0; y < redImage->height; ++y) {
    for (int x = 0; x < redImage->width; ++x) {
      const std::uint8_t* p = sorrel::getPixel(redImage, x, y);
      if (p[3] == 255) strongest = std::max(strongest, static_cast<int>(p[0]));
    }
  }
  EXPECT_EQ(strongest, 255);
  sorrel::freeVelvoImage(redImage);

  // Resizing a live font returns nil; so does a nil font, with no error.
  EXPECT_EQ(sorrel::resizeFont({font, Variable(30.0f)}).type, VarType::Nil);
  EXPECT_EQ(sorrel::resizeFont({Variable(), Variable(30.0f)}).type, VarType::Nil);
  const Args nilFont = {Variable("x"), Variable(), Variable(1), Variable(1), Variable(1),
                        Variable(1)};
  // A nil font renders nothing and returns nil rather than an image.
  EXPECT_EQ(sorrel::renderText(nilFont).type, VarType::Nil);
  // A pointer that is not a live font is never handed to the platform.
  int notAFont = 0;
  const Variable foreign(static_cast<void*>(&notAFont));
  EXPECT_EQ(sorrel::renderText({Variable("x"), foreign, Variable(1), Variable(1), Variable(1),
                                Variable(1)})
                .type,
            VarType::Nil);
  // resizeFont and killFont also ignore the unknown pointer.
  EXPECT_EQ(sorrel::resizeFont({foreign, Variable(3.0f)}).type, VarType::Nil);
  EXPECT_EQ(sorrel::killFont({foreign}).type, VarType::Nil);
  EXPECT_EQ(sorrel::killFont({Variable()}).type, VarType::Nil);
  // Killing the live font removes it from the live set.
  EXPECT_EQ(sorrel::killFont({font}).type, VarType::Nil);
  EXPECT_FALSE(sorrel::isLiveFont(font.pointerValue()));
  // Killed twice, or used after being killed: an unknown pointer, nothing happens.
  EXPECT_EQ(sorrel::killFont({font}).type, VarType::Nil);
  EXPECT_EQ(sorrel::renderText({Variable("x"), font, Variable(1), Variable(1), Variable(1),
                                Variable(1)})
                .type,
            VarType::Nil);
}

}  // namespace
