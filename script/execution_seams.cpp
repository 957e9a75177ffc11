// Stand-ins for the coroutine scheduler until it exists. Delete each
// definition here when its real one lands.
#include <stdexcept>

#include "script/sorrel_script.h"

namespace sorrel {

void SorrelScript::startCoroutine(const std::shared_ptr<ScriptCallable>&, const Variable*,
                                  std::size_t) {
  throw std::runtime_error("decay functions are not supported yet");
}

void SorrelScript::rethrowPendingCoroutineException() {
  if (!parkedCoroutineException) return;
  std::exception_ptr parked = parkedCoroutineException;
  parkedCoroutineException = nullptr;
  std::rethrow_exception(parked);
}

void SorrelScript::serviceScheduledCoroutineTurnNoThrow() {}

}  // namespace sorrel
