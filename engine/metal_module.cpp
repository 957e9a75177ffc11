// Metal: the game window. Thin bindings over the platform's window functions; without a window
// every native does nothing after its argument checks.
#include "engine/natives.h"
#include "engine/process_objects.h"
#include "platform/platform.h"
#include "render/live_images.h"

namespace sorrel {

// Set by spawnWindow and nulled by killWindow. Every native checks it before calling the platform.
SorrelDedavozuWindow* win = nullptr;

namespace {

// Scripts hold images as raw pointers; only a listed image with pixels is trusted, so a freed or
// foreign pointer is refused instead of read.
const VelvoImage* validImage(void* pointer) {
  // Membership in the live set is checked before the cast, so the pointer is dereferenced only
  // once it is known to be listed.
  if (!isLiveVelvoImage(pointer)) return nullptr;
  const auto* image = static_cast<const VelvoImage*>(pointer);
  return image->pixels != nullptr ? image : nullptr;
}

// Does not return null: a bad image raises a binding error, so callers pass the result straight
// on.
const VelvoImage* requireTouchBarImage(const Variable& v, const char* function) {
  const VelvoImage* image = validImage(pointerValue(v, function, "image"));
  if (image == nullptr) bindingError(function, "touch bar image must be a valid image");
  return image;
}

}  // namespace

// An existing window is retitled and resized rather than replaced by a second. windowTitle is
// stored first, so Metal.getTitle reports it even if creation yields no window. Input is
// republished at the end so the pointer globals reflect the new window.
Variable spawnWindow(const std::vector<Variable>& args) {
  constexpr const char* kName = "Metal.spawnWindow";
  const std::int32_t width = integerValue(requireArg(args, 0, kName), kName, "width");
  const std::int32_t height = integerValue(requireArg(args, 1, kName), kName, "height");
  std::string title = stringValue(requireArg(args, 2, kName), kName, "title");
  windowTitle = std::move(title);
  if (win != nullptr) {
    sd_setWindowTitle(win, windowTitle.c_str());
    sd_setWindowSize(win, width, height);
  } else {
    // If this returns null, win stays null and the later natives do nothing.
    win = sd_createWindow(windowTitle.c_str(), width, height);
  }
  publishInputGlobals();
  return noReturn();
}

Variable renderImage(const std::vector<Variable>& args) {
  constexpr const char* kName = "Metal.renderImage";
  // The image is checked even without a window, so a bad pointer is an error either way.
  const VelvoImage* image = validImage(pointerValue(requireArg(args, 0, kName), kName, "image"));
  if (image == nullptr) bindingError(kName, "image must be a valid image");
  if (win != nullptr) sd_pushImage(win, image);
  return noReturn();
}

Variable forceUpdate(const std::vector<Variable>&) {
  if (win != nullptr) sd_updateWindow(win);
  return noReturn();
}

Variable checkClose(const std::vector<Variable>&) {
  // With no window this reads as not closing, false.
  return Variable(win != nullptr && sd_windowShouldClose(win));
}

Variable killWindow(const std::vector<Variable>&) {
  if (win != nullptr) {
    // win is nulled straight after destruction so no later native reaches the destroyed handle.
    sd_destroyWindow(win);
    win = nullptr;
  }
  return noReturn();
}

Variable getName(const std::vector<Variable>&) { return Variable(windowTitle); }

Variable renameWindow(const std::vector<Variable>& args) {
  constexpr const char* kName = "Metal.setTitle";
  windowTitle = stringValue(requireArg(args, 0, kName), kName, "title");
  if (win != nullptr) sd_setWindowTitle(win, windowTitle.c_str());
  return noReturn();
}

// The capture is added to the live-image set so that renderImage and the touch-bar natives accept
// its pointer. Returns nothing when there is no window or the capture fails.
Variable getWindow(const std::vector<Variable>&) {
  if (win == nullptr) return noReturn();
  VelvoImage* image = sd_captureWindow(win);
  if (image == nullptr) return noReturn();
  listVelvoImage(image);
  return Variable(static_cast<void*>(image));
}

Variable clearBuffer(const std::vector<Variable>& args) {
  constexpr const char* kName = "Metal.clearBuffer";
  // Only the low eight bits of each component count: 256 is 0 and -1 is 255.
  const auto r = static_cast<std::uint8_t>(integerValue(requireArg(args, 0, kName), kName, "r"));
  const auto g = static_cast<std::uint8_t>(integerValue(requireArg(args, 1, kName), kName, "g"));
  const auto b = static_cast<std::uint8_t>(integerValue(requireArg(args, 2, kName), kName, "b"));
  if (win != nullptr) sd_clearWindow(win, r, g, b);
  return noReturn();
}

Variable clearTouchBarButtons(const std::vector<Variable>&) {
  if (win != nullptr) sd_clearTouchBar(win);
  return noReturn();
}

// The second argument picks the mode. A plain string is the label; "space" and nil give an empty
// label. "active" takes its label or image from a third argument and gives an empty label without
// one. A pointer sets the button's image.
Variable setTouchBarButton(const std::vector<Variable>& args) {
  constexpr const char* kName = "Metal.setTouchBarButton";
  const std::int32_t button = integerValue(requireArg(args, 0, kName), kName, "button");
  if (args.size() < 2) bindingError(kName, "expected button index and label or mode");
  const Variable& input = args[1];
  std::string label;
  switch (input.type) {
    case VarType::String: {
      const std::string& text = input.stringValue();
      if (text == "space") break;
      if (text != "active") {
        label = text;
        break;
      }
      // "active" with no third argument falls through to an empty label.
      if (args.size() < 3) break;
      if (args[2].type == VarType::String) {
        label = args[2].stringValue();
        break;
      }
      const VelvoImage* image = requireTouchBarImage(args[2], kName);
      if (win != nullptr) sd_setTouchBarButtonImage(win, button, image);
      return noReturn();
    }
    case VarType::Pointer: {
      const VelvoImage* image = requireTouchBarImage(input, kName);
      if (win != nullptr) sd_setTouchBarButtonImage(win, button, image);
      return noReturn();
    }
    case VarType::Nil:
      break;
    default:
      bindingError(kName, "touch bar input must be a string, image, or nil");
  }
  // Reached by "space", nil, plain labels, and "active" with a string or no third argument.
  if (win != nullptr) sd_setTouchBarButtonText(win, button, label.c_str());
  return noReturn();
}

// Same as the pointer form of setTouchBarButton, but the image argument is required.
Variable setTouchBarButtonImage(const std::vector<Variable>& args) {
  constexpr const char* kName = "Metal.setTouchBarButtonImage";
  const std::int32_t button = integerValue(requireArg(args, 0, kName), kName, "button");
  const VelvoImage* image = requireTouchBarImage(requireArg(args, 1, kName), kName);
  if (win != nullptr) sd_setTouchBarButtonImage(win, button, image);
  return noReturn();
}

}  // namespace sorrel
