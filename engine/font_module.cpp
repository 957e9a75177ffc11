// Font: platform fonts held by scripts as pointers, and text rendered into new listed images.
#include <unordered_set>

#include "engine/natives.h"
#include "platform/platform.h"
#include "render/live_images.h"

namespace sorrel {
namespace {

// Fonts loaded and not yet freed. A pointer a script hands back that is not listed here (freed,
// or never a font) counts as a null font, so it is never dereferenced.
std::unordered_set<DedavozuFont*>& liveFonts() {
  static std::unordered_set<DedavozuFont*> fonts;
  return fonts;
}

DedavozuFont* liveFont(void* pointer) {
  auto* font = static_cast<DedavozuFont*>(pointer);
  return liveFonts().count(font) != 0 ? font : nullptr;
}

}  // namespace

bool isLiveFont(const void* pointer) {
  return liveFont(const_cast<void*>(pointer)) != nullptr;
}

Variable loadFont(const std::vector<Variable>& args) {
  constexpr const char* kName = "Font.loadFont";
  const std::string path = stringValue(requireArg(args, 0, kName), kName, "path");
  const float size = floatValue(requireArg(args, 1, kName), kName, "size");
  DedavozuFont* font = sd_font_load(path.c_str(), size);
  if (font == nullptr) return noReturn();
  try {
    liveFonts().insert(font);
  } catch (...) {
    sd_font_free(font);  // unlisted, no script could ever free it
    throw;
  }
  return Variable(static_cast<void*>(font));
}

Variable resizeFont(const std::vector<Variable>& args) {
  constexpr const char* kName = "Font.resizeFont";
  DedavozuFont* font = liveFont(pointerValue(requireArg(args, 0, kName), kName, "font"));
  const float size = floatValue(requireArg(args, 1, kName), kName, "size");
  sd_font_resize(font, size);
  return noReturn();
}

Variable renderText(const std::vector<Variable>& args) {
  constexpr const char* kName = "Font.renderText";
  const std::string text = stringValue(requireArg(args, 0, kName), kName, "text");
  DedavozuFont* font = liveFont(pointerValue(requireArg(args, 1, kName), kName, "font"));
  const std::int32_t r = integerValue(requireArg(args, 2, kName), kName, "r");
  const std::int32_t g = integerValue(requireArg(args, 3, kName), kName, "g");
  const std::int32_t b = integerValue(requireArg(args, 4, kName), kName, "b");
  const std::int32_t a = integerValue(requireArg(args, 5, kName), kName, "a");
  VelvoImage* image = sd_font_render(font, text.c_str(), r, g, b, static_cast<double>(a));
  if (image == nullptr) return noReturn();
  listVelvoImage(image);
  return Variable(static_cast<void*>(image));
}

Variable killFont(const std::vector<Variable>& args) {
  constexpr const char* kName = "Font.killFont";
  DedavozuFont* font = liveFont(pointerValue(requireArg(args, 0, kName), kName, "font"));
  if (font != nullptr) {
    liveFonts().erase(font);
    sd_font_free(font);
  }
  return noReturn();
}

}  // namespace sorrel
