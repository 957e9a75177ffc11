// Dedavozu: on-screen virtual buttons that act as keys, and the screen's orientation.
#include "engine/natives.h"
#include "engine/process_objects.h"
#include "platform/platform.h"

namespace sorrel {

Variable registerDedavozuButton(const std::vector<Variable>& args) {
  constexpr const char* kName = "Dedavozu.key";
  const std::string keyCode = stringValue(requireArg(args, 0, kName), kName, "keyCode");
  const std::string displayText = stringValue(requireArg(args, 1, kName), kName, "displayText");
  const std::int32_t x = integerValue(requireArg(args, 2, kName), kName, "x");
  const std::int32_t y = integerValue(requireArg(args, 3, kName), kName, "y");
  // Without a window the platform queues the button for every window made later.
  sd_dedavozu_register_key(win, keyCode.c_str(), displayText.c_str(), x, y);
  return noReturn();
}

Variable dedavozuOrientation(const std::vector<Variable>&) {
  return Variable(sd_dedavozu_left_orientation(win));
}

}  // namespace sorrel
