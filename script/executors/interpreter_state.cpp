// Construction of a bare interpreter; the full constructor also registers the builtin library.
#include "script/sorrel_script.h"

namespace sorrel {

SorrelScript::SorrelScript(BareInterpreter) {}

std::string SorrelScript::keyToString(const Variable& key) const { return tableKeyText(key); }

}  // namespace sorrel
