// The os table: the script clock and the wall clock.
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "script/sorrel_script.h"

namespace sorrel {
namespace {

constexpr double kMicrosecondsPerSecond = 1000000.0;

}  // namespace

// Gives seconds since startTime on the steady clock, counted in microseconds and returned as a
// float, so 1.5 s reads 1.5. The float's resolution coarsens as the elapsed time grows.
Variable SorrelScript::clockFunction(const std::vector<Variable>& args) {
  if (!args.empty()) throw std::runtime_error("os['clock']() takes no arguments");
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - startTime)
                      .count();
  return Variable(static_cast<float>(static_cast<double>(us) / kMicrosecondsPerSecond));
}

// Gives whole seconds since the system clock's epoch, narrowed to a 32-bit Int.
Variable SorrelScript::timeFunction(const std::vector<Variable>& args) {
  if (!args.empty()) throw std::runtime_error("os['time']() takes no arguments");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return Variable(static_cast<std::int32_t>(seconds));
}

}  // namespace sorrel
