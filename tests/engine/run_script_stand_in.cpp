// Stands in for the interpreter's script entry while it is still missing, so the registration
// tests link; never linked once the interpreter defines it.
#include <stdexcept>

#include "script/sorrel_script.h"

namespace sorrel {

void SorrelScript::runScript(const std::string&) {
  throw std::runtime_error("script entry not built yet");
}

}  // namespace sorrel
