// Stand-in for the fast function bodies until they exist. Delete the definition here when its
// real one lands.
#include "script/sorrel_script.h"

namespace sorrel {

// No body is recognised as a fast body yet, so every script function runs on its executor.
void SorrelScript::prepareFastCallableBody(ScriptCallable&) {}

}  // namespace sorrel
